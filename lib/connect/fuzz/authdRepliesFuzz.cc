// Plays arbitrary bytes as the authentication daemon's side of a login and a VM connect:
// greeting, login replies, the connect reply (tickets included) and a start reply.
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cnx.h"
#include "cnxInt.h"
#include "ssl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The whole input must fit the socket's buffer: nobody reads concurrently.
    if (size > 65536) {
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return 0;
    }
    int bufSize = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
    if (write(fds[1], data, size) != (ssize_t)size) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    shutdown(fds[1], SHUT_WR);

    CnxConnection *conn = Cnx_NewConnection();
    conn->sock = fds[0];
    conn->sslSock = SSL_New(fds[0], FALSE);
    CnxAuthParams *params =
        CnxUtil_NewAuthParams("server.example", 902, "joe", "pw", "/vms/a.rux", NULL);
    char greeting[1024];
    if (CnxAuthdReadGreeting(conn, greeting, sizeof greeting)) {
        conn->useSSL = TRUE;  // as after the handshake, so that the login goes on
        if (CnxAuthdProtoAuthenticate(params, conn) && CnxAuthdProtoConnect(params, conn)) {
            CnxAuthdProtoReadStartResponse(conn, NULL);
        }
    }
    CnxUtil_FreeAuthParams(params);
    Cnx_FreeConnection(conn);
    close(fds[1]);
    return 0;
}
