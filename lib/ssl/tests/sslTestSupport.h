// Test peers for the SSL layer: the shared network peers (certificates made with the openssl
// tool, openssl's own client and server as child processes) and an in-process pair of
// connected SSL sockets.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "netTestSupport.h"
#include "ssl.h"

namespace ssltest {

using ombrix::test::Child;
using ombrix::test::CommandOutput;
using ombrix::test::ConnectLoopback;
using ombrix::test::ListenLoopback;
using ombrix::test::OpensslServer;
using ombrix::test::SetNonBlocking;
using ombrix::test::TestCert;

// The certificate read with OpenSSL; the caller frees it.
X509 *LoadX509(const TestCert &cert);

// Two SSL sockets over a socket pair: the server accepted with the default context (whose
// certificate must be set), the client connected without verification.
struct EncryptedPair {
    EncryptedPair();
    ~EncryptedPair();
    bool ok = false;
    SSLSock client = nullptr;
    SSLSock server = nullptr;
};

}  // namespace ssltest
