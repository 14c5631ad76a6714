/*
 * Loads a test certificate as an X509 and builds a connected TLS pair within one process. The two
 * handshake sides wait for each other, so accepting runs on its own thread while the constructor
 * connects; the join precedes any reading of the accept result. The destructor shuts down
 * whichever sockets were created, even after a failed handshake.
 */
#include "sslTestSupport.h"

#include <stdio.h>
#include <sys/socket.h>

#include <thread>

#include <openssl/pem.h>

namespace ssltest {

X509 *LoadX509(const TestCert &cert)
{
    FILE *f = fopen(cert.certFile.c_str(), "r");
    if (f == nullptr) {
        return nullptr;
    }
    X509 *x509 = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return x509;
}

EncryptedPair::EncryptedPair()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    server = SSL_New(fds[0], TRUE);
    client = SSL_New(fds[1], TRUE);
    bool accepted = false;
    std::thread acceptor([&] {
        accepted = SSL_Accept(server) && SSL_CompleteAccept(server);
        if (!accepted) {
            shutdown(fds[0], SHUT_RDWR);  // lets the client's handshake end
        }
    });
    bool connected = SSL_Connect(client);
    acceptor.join();
    ok = accepted && connected;
}

EncryptedPair::~EncryptedPair()
{
    if (client != nullptr) {
        SSL_Shutdown(client);
    }
    if (server != nullptr) {
        SSL_Shutdown(server);
    }
}

}  // namespace ssltest
