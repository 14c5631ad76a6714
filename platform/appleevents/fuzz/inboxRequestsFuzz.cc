// An event as the inbox reads it from another process of this user: the input is the data of
// one request that asks for a reply, written before the sender closes its side. Handlers run
// for the 'ombx' class and for the 'echo' id of any class and copy the event's parameters into
// the reply. The inbox answers an event it can read with an 'aevt'/'ansr' event of the same
// return id, and anything else with an empty reply.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "appleEvents.h"
#include "cfMessagePort.h"
#include "fuzzSupport.h"

namespace {

const size_t kMaxInput = 60 << 10;  // with its reply, what the socket takes without a reader

OSErr Echo(const AppleEvent *event, AppleEvent *reply, SRefCon)
{
    if (!AppleEvents_CurrentSenderIsThisUser()) {
        abort();
    }
    long count = 0;
    AECountItems(event, &count);
    for (long i = 1; i <= count; i++) {
        AEKeyword keyword;
        AEDesc item;
        if (AEGetNthDesc(event, i, typeWildCard, &keyword, &item) == noErr) {
            AEPutParamDesc(reply, keyword, &item);
            AEDisposeDesc(&item);
        }
    }
    return noErr;
}

// The inbox on this thread's loop, and its socket address.
struct sockaddr_un Open()
{
    fuzz::Prepare();
    std::string root = fuzz::ScratchFolder() + "/root";
    mkdir(root.c_str(), 0755);
    setenv("OMBRIX_ROOT", root.c_str(), 1);
    AEInstallEventHandler(AE_FOUR_CHAR('o', 'm', 'b', 'x'), typeWildCard, Echo, NULL, false);
    AEInstallEventHandler(typeWildCard, AE_FOUR_CHAR('e', 'c', 'h', 'o'), Echo, NULL, false);
    char *folder = CFMessagePort_Folder();
    struct sockaddr_un addr;
    if (AppleEvents_OpenInbox(NULL, CFRunLoopGetCurrent()) != noErr || folder == NULL ||
        !CFMessagePort_SocketAddress(
            (std::string(folder) + "/com.ombrix.appleevents." + std::to_string(getpid())).c_str(),
            &addr)) {
        abort();
    }
    free(folder);
    return addr;
}

std::string BigEndian(uint32 v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const struct sockaddr_un addr = Open();
    if (size > kMaxInput) {
        return 0;
    }
    // msgid, flags (a reply wanted), length, data.
    std::string frame = BigEndian(0) + BigEndian(1) + BigEndian((uint32)size);
    frame.append((const char *)data, size);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (const struct sockaddr *)&addr, sizeof addr) != 0 ||
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t)frame.size() ||
        shutdown(fd, SHUT_WR) != 0) {
        abort();
    }
    std::string replies;
    char buf[65536];
    for (bool open = true; open;) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            replies.append(buf, n);
        }
        open = n < 0 && errno == EAGAIN;
    }
    close(fd);

    AppleEvent event, reply;
    bool readable = AppleEvents_Unflatten(data, size, &event) == noErr &&
                    event.descriptorType == typeAppleEvent;
    if (!readable) {
        if (replies != BigEndian(0)) {
            abort();
        }
        AEDisposeDesc(&event);
        return 0;
    }
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    if (replies.size() < 4 || replies.compare(0, 4, BigEndian((uint32)replies.size() - 4)) != 0 ||
        AppleEvents_Unflatten(replies.data() + 4, replies.size() - 4, &reply) != noErr ||
        AppleEvents_GetEventClassAndID(&reply, &eventClass, &eventID) != noErr ||
        eventClass != kCoreEventClass || eventID != kAEAnswer) {
        abort();
    }
    // The same return id: the flat forms carry it after the type, class and id.
    if (replies.compare(4 + 12, 4, (const char *)data + 12, 4) != 0) {
        abort();
    }
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);
    return 0;
}
