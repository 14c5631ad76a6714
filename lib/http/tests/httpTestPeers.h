// Test peers of the HTTP client, all on 127.0.0.1 with ephemeral ports: third-party servers
// and a proxy run as child processes, a scripted server in a thread, and test certificates.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netTestSupport.h"

struct ssl_ctx_st;

namespace httptest {

// A child process; killed (by its pid) and reaped on destruction.
class ChildServer {
public:
    // Starts argv and reads its merged output until portMarker shows, followed by the port
    // number; with portMarker empty, waits until fixedPort accepts connections.
    ChildServer(const std::vector<std::string> &argv, const std::string &portMarker,
                int fixedPort = 0);
    ~ChildServer();
    ChildServer(const ChildServer &) = delete;
    ChildServer &operator=(const ChildServer &) = delete;

    int port() const { return port_; }
    bool started() const { return port_ > 0; }
    // Everything the child printed so far (read on demand).
    std::string output();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int port_ = 0;
    std::string output_;
};

using ombrix::test::RefusingPort;
bool HaveProgram(const char *name);

// python3's http.server on an ephemeral port of 127.0.0.1, serving dir; the test fails when
// it does not start.
std::unique_ptr<ChildServer> StartPythonServer(const std::string &dir);

// One scripted connection: the server reads the request head, then sends the reply (or
// nothing, and holds the connection, when stall is set).
struct Reply {
    std::string bytes;
    bool stall = false;
    bool noCloseNotify = false;  // TLS: drop the connection without closing the session
};

// Serves replies in order, one per connection (the last one repeats), and records requests.
class ScriptedServer {
public:
    // With certPrefix (a certificate of MakeTestCertificates without ".pem"), connections
    // speak TLS with that certificate and its key.
    explicit ScriptedServer(std::vector<Reply> replies, const std::string &certPrefix = "");
    ~ScriptedServer();
    int port() const { return port_; }
    std::string url(const std::string &path = "/") const;
    std::vector<std::string> requests();

private:
    void Run();
    int listenFd_ = -1;
    ::ssl_ctx_st *tls_ = nullptr;
    int port_ = 0;
    std::vector<Reply> replies_;
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Certificates made with the openssl tool in dir: ca.pem (the test CA); server.pem/.key for
// 127.0.0.1 and localhost signed by the CA; other.pem/.key signed by the CA for another name;
// self.pem/.key self-signed for 127.0.0.1.
bool MakeTestCertificates(const std::string &dir);

}  // namespace httptest
