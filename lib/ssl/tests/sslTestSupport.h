// Test peers for the SSL layer: certificates made with the openssl tool, openssl's own
// client and server as child processes, and an in-process pair of connected SSL sockets.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ssl.h"
#include "testSupport.h"

namespace ssltest {

using ombrix::test::CommandOutput;

// A self-signed RSA certificate and its key in a temporary folder.
struct TestCert {
    explicit TestCert(const std::string &commonName = "localhost");
    ombrix::test::TempDir dir;
    std::string certFile;
    std::string keyFile;
    // "XX:XX:..." as openssl x509 -fingerprint -sha1 prints it.
    std::string OpensslThumbprint() const;
    X509 *Load() const;  // the caller frees it
    std::string Pem() const;
};

// A child process with pipes on its standard input and output; killed on destruction.
class Child {
public:
    explicit Child(const std::vector<std::string> &argv);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Reads standard output until it holds needle (TRUE) or the time is up.
    bool WaitFor(const std::string &needle, int timeoutMs = 5000);
    const std::string &output() const { return output_; }
    void Write(const std::string &text);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
};

// openssl s_server on an ephemeral port of 127.0.0.1, echoing lines reversed.
class OpensslServer {
public:
    explicit OpensslServer(const TestCert &cert, const std::vector<std::string> &extra = {});
    int port() const { return port_; }
    Child &child() { return child_; }

private:
    Child child_;
    int port_ = 0;
};

// A TCP socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);
// A listening socket on an ephemeral port of 127.0.0.1; *port receives the port.
int ListenLoopback(int *port);
void SetNonBlocking(int fd, bool nonBlocking);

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
