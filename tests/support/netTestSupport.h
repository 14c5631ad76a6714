// Network peers of the test suites, all on 127.0.0.1: loopback sockets, certificates made
// with the openssl tool, child processes with piped standard streams and openssl s_server.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testSupport.h"

namespace ombrix::test {

// A TCP socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);
// Whether something accepts connections on 127.0.0.1:port.
bool PortAccepts(int port);
// A listening socket on an ephemeral port of 127.0.0.1, or -1; *port receives the port.
int ListenLoopback(int *port, int backlog = 5);
// The local port a socket is bound to.
int LocalPort(int fd);
// A loopback port that refuses connections while the object lives: its socket is bound and
// never listens, so no other test can take the port meanwhile.
class RefusingPort {
public:
    RefusingPort() : RefusingPort(false) {}
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return port_; }

protected:
    // shareable: bound with SO_REUSEADDR, so a server that sets it too may listen on the port.
    explicit RefusingPort(bool shareable);

private:
    int fd_ = -1;
    int port_ = 0;
};
// A loopback port held for an outside server that binds it itself with SO_REUSEADDR
// (tinyproxy does): bound before the server starts and never listening, it lets the server
// listen on it while no other test can take it.
class HeldPort : public RefusingPort {
public:
    HeldPort() : RefusingPort(true) {}
};
void SetNonBlocking(int fd, bool nonBlocking);
// Reads until len bytes arrived, the peer closed or nothing came for 5 seconds.
std::string ReadExactly(int fd, size_t len);
// Writes all of data; the test fails when a write does not progress.
void WriteAll(int fd, const std::string &data);

// "XX:XX:..." as openssl x509 -fingerprint -sha1 prints it for a PEM certificate file.
std::string OpensslThumbprint(const std::string &certFile);

// An RSA certificate and its key in a temporary folder, made with openssl req -x509
// (self-signed, valid for two days) unless the kind says otherwise.
struct TestCert {
    enum Kind {
        SELF_SIGNED,
        EXPIRED,  // self-signed, valid for one day in 2000
    };
    explicit TestCert(const std::string &commonName = "localhost", Kind kind = SELF_SIGNED);
    // Signed by issuer's key; extensions are openssl extension lines (such as
    // "subjectAltName=IP:127.0.0.1").
    TestCert(const std::string &commonName, const TestCert &issuer,
             const std::string &extensions = "");
    TempDir dir;
    std::string certFile;
    std::string keyFile;
    std::string OpensslThumbprint() const { return ombrix::test::OpensslThumbprint(certFile); }
    std::string Pem() const { return ReadFile(certFile); }
};

// A child process with pipes on its standard input and output (standard error goes to
// /dev/null); killed on destruction.
class Child {
public:
    explicit Child(const std::vector<std::string> &argv);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Reads standard output until it holds needle (TRUE) or the time is up.
    bool WaitFor(const std::string &needle, int timeoutMs = 5000);
    // Reads what standard output holds now, without waiting; returns all read so far.
    const std::string &ReadAvailable();
    const std::string &output() const { return output_; }
    // Whether its standard output has ended (it exited or closed it).
    bool ended() const { return closed_; }
    void Write(const std::string &text);

private:
    bool ReadOnce(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
    bool closed_ = false;  // standard output ended
};

// openssl s_server for one connection (unless extra gives -naccept) on an ephemeral port of
// 127.0.0.1, echoing lines reversed, answering an HTTP GET with its status page and closing, or
// sending what the test writes to its standard input and keeping the connection until it is killed.
class OpensslServer {
public:
    enum Reply { REVERSED_LINES, STATUS_PAGE, FROM_STDIN };
    explicit OpensslServer(const TestCert &cert, const std::vector<std::string> &extra = {},
                           Reply reply = REVERSED_LINES);
    int port() const { return port_; }
    Child &child() { return child_; }

private:
    Child child_;
    int port_ = 0;
};

}  // namespace ombrix::test
