// Stand-in for the management server: XML-RPC over HTTP or HTTPS on 127.0.0.1, for the
// management-server client's tests.
//
//   koru-server [options]      listens on 127.0.0.1, port 0; prints the port on line one
//
//   --fixture FILE      the server's data (see fixture.h)
//   --tls CERT KEY      HTTPS with this certificate and key
//   --client-ca FILE    require a client certificate issued by FILE
//   --max-tls 1.1       offer nothing newer than TLS 1.1 (security level 0)
//   --record DIR        write each request body to DIR/NNNN-<method>.xml
//   --control FILE      read before every request: lines "METHOD MODE [N]" (METHOD "*" for
//                       every call) that change the next replies; see koruReplies.cc
//   --dump FILE         write the data as it stands after every call
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "koruServer.h"

namespace {

struct Options {
    std::string fixture, cert, key, clientCa, maxTls, record, control, dump;
};

bool ParseArgs(int argc, char **argv, Options &opts)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto next = [&](std::string &out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--fixture") {
            ok = next(opts.fixture);
        } else if (arg == "--tls") {
            ok = next(opts.cert) && next(opts.key);
        } else if (arg == "--client-ca") {
            ok = next(opts.clientCa);
        } else if (arg == "--max-tls") {
            ok = next(opts.maxTls);
        } else if (arg == "--record") {
            ok = next(opts.record);
        } else if (arg == "--control") {
            ok = next(opts.control);
        } else if (arg == "--dump") {
            ok = next(opts.dump);
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "koru-server: bad argument %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

SSL_CTX *MakeTlsContext(const Options &opts)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == NULL || SSL_CTX_use_certificate_chain_file(ctx, opts.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, opts.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return NULL;
    }
    if (!opts.clientCa.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, opts.clientCa.c_str(), NULL) != 1) {
            ERR_print_errors_fp(stderr);
            return NULL;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, NULL);
    }
    if (opts.maxTls == "1.1") {
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    }
    return ctx;
}

int Listen(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, (struct sockaddr *)&addr, &len) != 0) {
        perror("koru-server: listen");
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    Options opts;
    if (!ParseArgs(argc, argv, opts)) {
        return 2;
    }
    koru::Server server;
    if (!server.Load(opts.fixture)) {
        return 2;
    }
    server.recordDir = opts.record;
    server.controlFile = opts.control;
    server.dumpFile = opts.dump;
    server.certFile = opts.cert;
    SSL_CTX *tls = NULL;
    if (!opts.cert.empty() && (tls = MakeTlsContext(opts)) == NULL) {
        return 2;
    }
    int port = 0;
    int listener = Listen(&port);
    if (listener < 0) {
        return 2;
    }
    printf("%d\n", port);
    fflush(stdout);
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Clients keep connections alive: each is served on its own thread.
        std::thread([fd, tls, &server] {
            koru::Connection conn(fd, tls);
            if (conn.Handshake()) {
                while (server.ServeOne(conn)) {
                }
            }
        }).detach();
    }
}
