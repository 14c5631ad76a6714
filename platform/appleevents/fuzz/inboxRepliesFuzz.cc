// The reply a sender waiting on another application's inbox reads: the input is all that
// inbox writes back to the event (a length and the flat form of the answer) before it closes.
// An answer that is an Apple event is the sender's reply; an empty, short, cut or otherwise
// unreadable one is an error, and the sender gets no descriptor.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "appleEvents.h"
#include "cfMessagePort.h"
#include "fuzzSupport.h"

namespace {

#define kBundle "com.ombrix.fuzz.replies"
const size_t kMaxInput = 64 << 10;
// 64 MiB. An answer that announces more is expected to end the send with connectionInvalid,
// however many bytes follow.
const uint32 kMaxFrame = 64u << 20;

uint32 BigEndian(const uint8_t *p)
{
    return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3];
}

// A stream socket may hand over fewer bytes than asked for, so reading goes on until the buffer is
// full; an end or an error before that is false.
bool ReadAll(int fd, char *buf, size_t size)
{
    for (size_t done = 0; done < size;) {
        ssize_t n = read(fd, buf + done, size - done);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

// The other application's inbox, on a thread of its own: it reads each event whole and
// answers with the input.
class Inbox {
public:
    Inbox()
    {
        fuzz::Prepare();
        std::string root = fuzz::ScratchFolder() + "/root";
        mkdir(root.c_str(), 0755);
        setenv("OMBRIX_ROOT", root.c_str(), 1);
        char *folder = CFMessagePort_Folder();
        struct sockaddr_un addr;
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (folder == NULL ||
            !CFMessagePort_SocketAddress(
                (std::string(folder) + "/com.ombrix.appleevents." kBundle).c_str(), &addr) ||
            bind(listener_, (struct sockaddr *)&addr, sizeof addr) != 0 ||
            listen(listener_, 4) != 0) {
            abort();
        }
        free(folder);
        // The socket already listens here, so a sender can connect before the thread reaches
        // accept.
        std::thread([this] { Serve(); }).detach();  // lives as long as the process
    }

    // Must be called before the send it is meant for: Serve copies both strings once it has
    // accepted the connection.
    void SetAnswer(const uint8_t *data, size_t size, const std::string &event)
    {
        std::lock_guard<std::mutex> guard(lock_);
        answer_.assign((const char *)data, size);
        event_ = event;
    }

private:
    void Serve()
    {
        for (;;) {
            int c = accept(listener_, NULL, NULL);
            std::string answer, event;
            {
                // Copying under the lock keeps the slow socket work below outside it.
                std::lock_guard<std::mutex> guard(lock_);
                answer = answer_;
                event = event_;
            }
            // msgid 0, a reply wanted, the length and the flat form of the event.
            char header[12];
            std::string got(event.size(), '\0');
            const char wanted[12] = {0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     1,
                                     (char)(event.size() >> 24),
                                     (char)(event.size() >> 16),
                                     (char)(event.size() >> 8),
                                     (char)event.size()};
            // The request has to be exactly the header and the event's flat form; any other byte
            // is a failure of the sending side and stops the run.
            if (c < 0 || !ReadAll(c, header, sizeof header) || memcmp(header, wanted, 12) != 0 ||
                !ReadAll(c, got.data(), got.size()) || got != event) {
                abort();
            }
            if (!answer.empty()) {
                send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            // Ends the answer, so the sender sees a cut frame as cut and does not wait for more.
            // The loop then reads until the sender closes its side.
            shutdown(c, SHUT_WR);
            char rest;
            while (read(c, &rest, 1) > 0) {
            }
            close(c);
        }
    }

    int listener_ = -1;
    std::mutex lock_;
    std::string answer_;
    std::string event_;
};

// Made once and sent for every input, with return id 5 and transaction id 0, so one flat form
// serves all comparisons.
AppleEvent MakeEvent()
{
    AppleEvent event;
    AEBuildError error;
    if (AEBuildAppleEvent(AE_FOUR_CHAR('o', 'm', 'b', 'x'), AE_FOUR_CHAR('e', 'c', 'h', 'o'),
                          typeApplicationBundleID, kBundle, strlen(kBundle), 5, 0, &event, &error,
                          "'----':TEXT(@)", "ask") != noErr) {
        abort();
    }
    return event;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The inbox comes first: its constructor sets the environment and starts listening before any
    // event is sent.
    static Inbox inbox;
    static const AppleEvent event = MakeEvent();
    static const std::string flat = [] {
        Handle h = NULL;
        AppleEvents_Flatten(&event, &h);
        std::string bytes(*h, AppleEvents_HandleSize(h));
        DisposeHandle(h);
        return bytes;
    }();
    if (size > kMaxInput) {
        return 0;
    }
    inbox.SetAnswer(data, size, flat);
    AppleEvent reply;
    OSStatus status = AESendMessage(&event, &reply, kAEWaitReply, 60);

    // With fewer than four bytes there is no length to read, and 0 only stands in until the size
    // test below.
    uint32 length = size >= 4 ? BigEndian(data) : 0;
    // The outcome is worked out from the input alone. A length of 5 with 3 bytes after it gives
    // connectionInvalid, and a length of 0 gives errAECorruptData. Testing size < 4 first keeps
    // size - 4 from wrapping round. Bytes beyond the announced length do not matter.
    OSStatus expected = size < 4 || length > kMaxFrame || size - 4 < length ? connectionInvalid
                        : length == 0                                       ? errAECorruptData
                                                                            : noErr;
    AppleEvent answer = {typeNull, NULL};
    // A whole frame counts only if its body unflattens to an Apple event; a well-formed list or
    // number is still corrupt as an answer.
    if (expected == noErr && (AppleEvents_Unflatten(data + 4, length, &answer) != noErr ||
                              answer.descriptorType != typeAppleEvent)) {
        expected = errAECorruptData;
    }
    int32 err = 0;
    // An answer that carries errAEEventNotHandled turns into the status of the send, yet the
    // sender still gets the reply, which is why made covers both cases.
    if (expected == noErr &&
        AEGetParamPtr(&answer, keyErrorNumber, typeSInt32, NULL, &err, sizeof err, NULL) == noErr &&
        err == errAEEventNotHandled) {
        expected = errAEEventNotHandled;
    }
    AEDisposeDesc(&answer);
    bool made = expected == noErr || expected == errAEEventNotHandled;
    if (status != expected || reply.descriptorType != (made ? typeAppleEvent : typeNull)) {
        abort();
    }
    if (made) {
        Handle h = NULL;
        AppleEvents_Flatten(&reply, &h);
        // The reply must flatten to the very bytes of the frame's body, so nothing was lost or
        // altered on the way in.
        if ((size_t)AppleEvents_HandleSize(h) != length || memcmp(*h, data + 4, length) != 0) {
            abort();
        }
        DisposeHandle(h);
    }
    AEDisposeDesc(&reply);
    return 0;
}
