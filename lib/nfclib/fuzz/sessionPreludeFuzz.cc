// The accepting side of a daemon-made session from arbitrary bytes: the peer's role line,
// then whatever follows. A stored session is removed again so that the list stays empty.
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "cnx.h"
#include "nfc.h"
#include "pollDefault.h"

namespace {

// The id from the session-id line the accepting side sent first.
std::string SentId(int fd)
{
    unsigned char prefix[4];
    char line[256];
    if (read(fd, prefix, 4) != 4 || prefix[3] < 11 ||
        read(fd, line, prefix[3]) != (ssize_t)prefix[3]) {
        return "";
    }
    return std::string(line + 10, prefix[3] - 11);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (signal(SIGPIPE, SIG_IGN), Nfc_Init(0, -1, -1, 1000, -1, -1, -1, NULL,
                                                             FALSE),
                         Poll_InitDefault(), true);
    (void)ready;
    if (size > 4096) {
        return 0;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return 0;
    }
    if (size > 0 && write(fds[1], data, size) != (ssize_t)size) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    shutdown(fds[1], SHUT_WR);
    CnxConnection *connection = Cnx_NewConnection();
    connection->fd = fds[0];
    Bool stored = Nfc_CreateAndStoreSession(&connection);
    std::string id = SentId(fds[1]);
    if (stored && !id.empty()) {
        Bool removed = FALSE;
        int32 most = 0;
        NfcSessionList_RemoveSession(id.c_str(), TRUE, &removed, &most);
    }
    if (connection != NULL) {
        Cnx_FreeConnection(connection);
    }
    close(fds[1]);
    return 0;
}
