// The request frames a local message port reads from a peer: the input is all the peer writes
// before it closes its side; the peer reads the replies only between turns of the port's loop,
// on the same thread. The callout answers a request with as many bytes as the low 19 bits of
// its msgid say, so replies outgrow the socket: the loop must never wait for the peer to read.
// The callout gets the whole frames of the input in order, and the peer gets a reply frame for
// each that asked for one, unless it was dropped for a frame the port refuses or for leaving
// more unread than the port holds.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfMessagePort.h"
#include "cfRuntime.h"
#include "fuzzSupport.h"

namespace {

const char kName[] = "fuzz.requests";
const size_t kMaxInput = 64 << 10;  // what the socket takes without a reader
const uint32 kMaxFrame = 64u << 20;
const size_t kMaxQueued = kMaxFrame + 4;

struct Request {
    int32 msgid;
    std::string data;
};

std::vector<Request> gSeen;

uint32 BigEndian(const uint8_t *p)
{
    return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3];
}

CFDataRef Callout(CFMessagePortRef, SInt32 msgid, CFDataRef data, void *)
{
    if (CFMessagePort_SenderPID() != getpid()) {
        abort();
    }
    gSeen.push_back(
        {msgid, std::string((const char *)CFDataGetBytePtr(data), (size_t)CFDataGetLength(data))});
    std::string reply((uint32)msgid & 0x7ffff, 'r');
    return CFDataCreate(NULL, (const uint8 *)reply.data(), (CFIndex)reply.size());
}

// The port, listening on this thread's loop, and its socket address.
struct sockaddr_un Open()
{
    fuzz::Prepare();
    std::string root = fuzz::ScratchFolder() + "/root";
    mkdir(root.c_str(), 0755);
    setenv("OMBRIX_ROOT", root.c_str(), 1);
    CFStringRef name = CFRuntime_CreateString(kName);
    CFMessagePortRef port = CFMessagePortCreateLocal(NULL, name, Callout, NULL, NULL);
    CFRelease(name);
    char *folder = CFMessagePort_Folder();
    struct sockaddr_un addr;
    if (port == NULL || folder == NULL ||
        !CFMessagePort_SocketAddress((std::string(folder) + "/" + kName).c_str(), &addr)) {
        abort();
    }
    free(folder);
    CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(NULL, port, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    return addr;  // the port lives as long as the process
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const struct sockaddr_un addr = Open();
    if (size > kMaxInput) {
        return 0;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (const struct sockaddr *)&addr, sizeof addr) != 0 ||
        (size > 0 && send(fd, data, size, MSG_NOSIGNAL) != (ssize_t)size) ||
        shutdown(fd, SHUT_WR) != 0) {
        abort();
    }
    gSeen.clear();
    // The port closes its end once it has read to the end and sent every reply, or earlier
    // when it refuses.
    std::string replies;
    static std::vector<char> buf(1 << 20);
    for (bool open = true; open;) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        ssize_t n;
        while ((n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0) {
            replies.append(buf.data(), n);
        }
        open = n < 0 && errno == EAGAIN;
    }
    close(fd);

    // The whole frames of the input, up to one the port refuses.
    // The whole frames of the input up to one the port refuses, and the replies they ask for.
    std::vector<Request> frames;
    std::string expected;
    bool refused = false;
    for (size_t at = 0; size - at >= 12;) {
        uint32 length = BigEndian(data + at + 8);
        refused = length > kMaxFrame;
        if (refused || size - at - 12 < length) {
            break;
        }
        int32 msgid = (int32)BigEndian(data + at);
        frames.push_back({msgid, std::string((const char *)data + at + 12, length)});
        if ((BigEndian(data + at + 4) & 1) != 0) {
            uint32 n = (uint32)msgid & 0x7ffff;
            expected += std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
            expected += std::string(n, 'r');
        }
        at += 12 + length;
    }
    // Only a peer that sent a frame the port refuses, or that may have left more unread than
    // the port holds, is cut short.
    bool whole = !refused && expected.size() <= kMaxQueued;
    if (gSeen.size() > frames.size() || (whole && gSeen.size() != frames.size()) ||
        replies.size() > expected.size() || (whole && replies.size() != expected.size()) ||
        expected.compare(0, replies.size(), replies) != 0) {
        abort();
    }
    for (size_t i = 0; i < gSeen.size(); i++) {
        if (gSeen[i].msgid != frames[i].msgid || gSeen[i].data != frames[i].data) {
            abort();
        }
    }
    return 0;
}
