// The reply a remote message port reads: the input is all the other side writes back to a
// request before it closes. A reply is a big-endian length and as many bytes; the sender gets
// those bytes when they are all there and within the limit, and else a broken connection.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "cfMessagePort.h"
#include "cfRuntime.h"
#include "fuzzSupport.h"

namespace {

const char kName[] = "fuzz.replies";
const size_t kMaxInput = 64 << 10;  // what the socket takes without a reader
const uint32 kMaxFrame = 64u << 20;

uint32 BigEndian(const uint8_t *p)
{
    return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3];
}

// A plain socket listening under the name: the side that answers.
int Listen()
{
    fuzz::Prepare();
    std::string root = fuzz::ScratchFolder() + "/root";
    mkdir(root.c_str(), 0755);
    setenv("OMBRIX_ROOT", root.c_str(), 1);
    char *folder = CFMessagePort_Folder();
    struct sockaddr_un addr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (folder == NULL ||
        !CFMessagePort_SocketAddress((std::string(folder) + "/" + kName).c_str(), &addr) ||
        bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 4) != 0) {
        abort();
    }
    free(folder);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int listener = Listen();
    static CFStringRef name = CFRuntime_CreateString(kName);
    if (size > kMaxInput) {
        return 0;
    }
    CFMessagePortRef remote = CFMessagePortCreateRemote(NULL, name);
    int peer = remote != NULL ? accept(listener, NULL, NULL) : -1;
    if (peer < 0 || (size > 0 && send(peer, data, size, MSG_NOSIGNAL) != (ssize_t)size) ||
        shutdown(peer, SHUT_WR) != 0) {
        abort();
    }
    CFDataRef ask = CFDataCreate(NULL, (const uint8 *)"ask", 3);
    CFDataRef reply = NULL;
    SInt32 rc = CFMessagePortSendRequest(remote, 7, ask, 1.0, 1.0, kCFRunLoopDefaultMode, &reply);
    CFRelease(ask);

    // The request as it crossed the socket: msgid, flags (a reply wanted), length, data.
    const uint8_t request[] = {0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 3, 'a', 's', 'k'};
    uint8_t got[sizeof request + 1];
    size_t n = 0;
    for (ssize_t r;
         n < sizeof got && (r = recv(peer, got + n, sizeof got - n, MSG_DONTWAIT)) > 0;) {
        n += r;
    }
    if (n != sizeof request || memcmp(got, request, n) != 0) {
        abort();
    }

    uint32 length = size >= 4 ? BigEndian(data) : 0;
    bool whole = size >= 4 && length <= kMaxFrame && size - 4 >= length;
    if (rc != (whole ? kCFMessagePortSuccess : kCFMessagePortBecameInvalidError) ||
        CFMessagePortIsValid(remote) != whole) {
        abort();
    }
    if (whole && (length == 0 ? reply != NULL
                              : reply == NULL || (uint32)CFDataGetLength(reply) != length ||
                                    memcmp(CFDataGetBytePtr(reply), data + 4, length) != 0)) {
        abort();
    }
    if (reply != NULL) {
        CFRelease(reply);
    }
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
    close(peer);
    return 0;
}
