// The authentication daemon's side of the line protocol from arbitrary bytes: its greeting,
// the replies to the login and to the connect command of each kind of connectee, and the
// answer to a VM start. The first byte picks the connectee; the rest is what the daemon sends.
// The proxy's HTTP status line parser reads the same bytes.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "cnx.h"
#include "cnxInt.h"
#include "fuzzSupport.h"
#include "ssl.h"

namespace {

CnxAuthParams *Params(uint8_t kind)
{
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, "user", "secret", NULL, NULL);
    switch (kind % 4) {
        case 0:
            CnxUtil_SetConnecteeServerd(params, "server-dudo");
            break;
        case 1:
            CnxUtil_SetConnecteeVM(params, "/vms/a.rux", NULL, (kind & 4) != 0, FALSE, 0);
            break;
        case 2:
            CnxUtil_SetConnecteeZorva(params, "arg");
            break;
        default:
            CnxUtil_SetConnecteeProxy(params, "service", (kind & 4) ? "session" : NULL);
            break;
    }
    return params;
}

// Writes what the daemon says and ends its side, so that reading past it sees the end.
bool SendAndHangUp(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
        if (n <= 0) {
            break;  // the socket buffer is full: the rest is cut
        }
        done += (size_t)n;
    }
    return shutdown(fd, SHUT_WR) == 0;
}

void Converse(CnxAuthParams *params, CnxConnection *conn)
{
    char greeting[CNX_LINE_SIZE];
    if (!CnxAuthdReadGreeting(conn, greeting, sizeof greeting) ||
        !CnxAuthdProtoAuthenticate(params, conn) || !CnxAuthdProtoConnect(params, conn)) {
        return;
    }
    CnxAuthdProtoStart(params, conn, TRUE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (signal(SIGPIPE, SIG_IGN), fuzz::Prepare(), true);
    (void)ready;
    cnxReadTimeoutMs = 2000;  // the daemon's end is closed: no read waits
    fuzz::Input in(data, size);
    CnxAuthParams *params = Params(in.Byte());
    std::string daemon = in.Rest();

    int status;
    char *reason = NULL;
    const char *error = NULL;
    if (CnxParseHttpStatus(daemon.c_str(), &status, &reason, &error)) {
        free(reason);
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        CnxUtil_FreeAuthParams(params);
        return 0;
    }
    CnxConnection *conn = Cnx_NewConnection();
    conn->sock = fds[0];
    conn->sslSock = SSL_New(fds[0], FALSE);
    if (SendAndHangUp(fds[1], daemon)) {
        Converse(params, conn);
    }
    Cnx_FreeConnection(conn);
    close(fds[1]);
    CnxUtil_FreeAuthParams(params);
    return 0;
}
