// HTTP responses from arbitrary bytes: a download whose every connection goes, through the
// proxy setting, to a loopback server that answers each request with the input. Redirects
// come back to the same server, and so does the tunnel of an https URL, asked for when the
// first byte is "S" (rarely: loading the trust store for the handshake takes a third of a
// second). The header helpers read the same bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "fuzzSupport.h"
#include "http.h"
#include "httpInt.h"
#include "httpTestPrefs.h"
#include "httpUtil.h"
#include "preference.h"

namespace {

// Answers every connection with the current response, then ends its side.
class LoopbackServer {
public:
    LoopbackServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, (struct sockaddr *)&addr, sizeof addr) != 0 ||
            listen(listener_, 16) != 0 ||
            getsockname(listener_, (struct sockaddr *)&addr, &len) != 0) {
            abort();
        }
        port_ = ntohs(addr.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    int port() const { return port_; }
    void SetResponse(std::string response)
    {
        std::lock_guard<std::mutex> hold(lock_);
        response_ = std::move(response);
    }

private:
    void Serve()
    {
        for (;;) {
            int fd = accept4(listener_, NULL, NULL, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            struct timeval tv = {2, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            Answer(fd);
            close(fd);
        }
    }
    void Answer(int fd)
    {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return;
            }
            request.append(buf, (size_t)n);
        }
        std::string response;
        {
            std::lock_guard<std::mutex> hold(lock_);
            response = response_;
        }
        size_t done = 0;
        while (done < response.size()) {
            ssize_t n = send(fd, response.data() + done, response.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            done += (size_t)n;
        }
        shutdown(fd, SHUT_WR);
        while (recv(fd, buf, sizeof buf, 0) > 0) {  // until the client is done
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::string response_;
};

LoopbackServer *Server()
{
    static LoopbackServer *server = [] {
        signal(SIGPIPE, SIG_IGN);
        fuzz::Prepare();
        HttpTestPrefs_Init();
        httpIoTimeoutSec = 5.0;
        LoopbackServer *s = new LoopbackServer();
        std::string proxy = "pref.http.proxy=127.0.0.1:" + std::to_string(s->port());
        Preference_SetFromString(proxy.c_str(), TRUE);
        return s;
    }();
    return server;
}

void ReadHeaderHelpers(const std::string &response)
{
    const char *buf = response.c_str();
    size_t len = response.size();
    int64 contentLength = 0;
    const char *value = NULL;
    uint64 first = 0, last = 0;
    HttpUtil_GetHeaderValue(buf, len, "Content-Length", &contentLength);
    HttpUtil_GetHeaderValue(buf, len, "Transfer-Encoding", &value);
    HttpUtil_GetHeaderValue(buf, len, "Connection", &value);
    HttpUtil_GetContentRange(buf, len, "Content-Range", &first, &last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LoopbackServer *server = Server();
    fuzz::Input in(data, size);
    bool https = in.Byte() == 'S';
    std::string response = in.Rest();
    ReadHeaderHelpers(response);
    server->SetResponse(response);

    FILE *file = tmpfile();
    if (file == NULL) {
        return 0;
    }
    int error = 0;
    Http_GetData(https ? "https://server.example/dir/file.rux" : "http://server.example/dir/a b",
                 file, &error);
    fclose(file);
    return 0;
}
