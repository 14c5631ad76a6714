#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfMessagePort.h"
#include "cfRuntime.h"
#include "testSupport.h"

namespace {

struct Request {
    SInt32 msgid;
    std::string data;
    pid_t sender;
};

// A local port served by a thread of its own that answers "echo:", the request and padding
// bytes.
class Receiver {
public:
    explicit Receiver(const char *name, size_t padding = 0) : padding_(padding)
    {
        CFStringRef n = CFRuntime_CreateString(name);
        CFMessagePortContext ctx = {0, this, NULL, NULL, NULL};
        port = CFMessagePortCreateLocal(NULL, n, Callout, &ctx, NULL);
        CFRelease(n);
        if (port == NULL) {
            return;
        }
        thread_ = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> l(lock_);
        cv_.wait(l, [this] { return loop_ != NULL; });
    }
    ~Receiver() { Stop(); }

    void Stop()
    {
        if (port == NULL) {
            return;
        }
        {
            std::lock_guard<std::mutex> l(lock_);
            stopping_ = true;
            held_ = false;
            cv_.notify_all();
        }
        // Queued, so that a loop not yet running stops as soon as it runs.
        CFRunLoopPerformFunction(loop_, kCFRunLoopDefaultMode,
                                 [] { CFRunLoopStop(CFRunLoopGetCurrent()); });
        CFRunLoopWakeUp(loop_);
        thread_.join();
        CFRelease(loop_);
        CFMessagePortInvalidate(port);
        CFRelease(port);
        port = NULL;
    }

    // Waits until n requests arrived.
    std::vector<Request> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> l(lock_);
        cv_.wait(l, [&] { return requests_.size() >= n; });
        return requests_;
    }

    // The next requests wait in the callout until Release.
    void Hold()
    {
        std::lock_guard<std::mutex> l(lock_);
        held_ = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> l(lock_);
        held_ = false;
        cv_.notify_all();
    }

    CFMessagePortRef port = NULL;

private:
    static CFDataRef Callout(CFMessagePortRef, SInt32 msgid, CFDataRef data, void *info)
    {
        Receiver *r = (Receiver *)info;
        std::string bytes((const char *)CFDataGetBytePtr(data), CFDataGetLength(data));
        std::unique_lock<std::mutex> l(r->lock_);
        r->requests_.push_back({msgid, bytes, CFMessagePort_SenderPID()});
        r->cv_.notify_all();
        r->cv_.wait(l, [r] { return !r->held_; });
        // Built in one buffer: a test's replies of megabytes add up.
        std::string reply;
        reply.reserve(5 + bytes.size() + r->padding_);
        reply.append("echo:").append(bytes).append(r->padding_, 'p');
        return CFDataCreate(NULL, (const uint8 *)reply.data(), (CFIndex)reply.size());
    }

    void Run()
    {
        CFRunLoopSourceRef src = CFMessagePortCreateRunLoopSource(NULL, port, 0);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
        CFRelease(src);
        {
            std::lock_guard<std::mutex> l(lock_);
            loop_ = (CFRunLoopRef)CFRetain(CFRunLoopGetCurrent());  // outlives the thread
            cv_.notify_all();
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> l(lock_);
                if (stopping_) {
                    break;
                }
            }
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e6, false);
        }
    }

    const size_t padding_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
    CFRunLoopRef loop_ = NULL;
    bool stopping_ = false;
    bool held_ = false;
    std::thread thread_;
};

CFMessagePortRef Remote(const char *name)
{
    CFStringRef n = CFRuntime_CreateString(name);
    CFMessagePortRef p = CFMessagePortCreateRemote(NULL, n);
    CFRelease(n);
    return p;
}

SInt32 Send(CFMessagePortRef remote, SInt32 msgid, const std::string &bytes, bool reply,
            std::string *answer = nullptr, double rcvTimeout = 1000.0)
{
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes.data(), (CFIndex)bytes.size());
    CFDataRef back = NULL;
    SInt32 rc = CFMessagePortSendRequest(remote, msgid, data, 1000.0, rcvTimeout,
                                         reply ? kCFRunLoopDefaultMode : NULL, &back);
    CFRelease(data);
    if (back != NULL) {
        if (answer != nullptr) {
            *answer = std::string((const char *)CFDataGetBytePtr(back), CFDataGetLength(back));
        }
        CFRelease(back);
    }
    return rc;
}

// The socket address of a port's name.
struct sockaddr_un PortAddress(const char *name)
{
    char *folder = CFMessagePort_Folder();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", folder != NULL ? folder : "", name);
    free(folder);
    return addr;
}

// A plain socket connected to a port, for peers that do not behave.
int ConnectRaw(const char *name)
{
    struct sockaddr_un addr = PortAddress(name);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A field of /proc/self/status in kB.
long StatusKB(const char *field)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    size_t n = strlen(field);
    while (f != NULL && fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = atol(line + n + 1);
        }
    }
    if (f != NULL) {
        fclose(f);
    }
    return kb;
}

class CFMessagePortTest : public ::testing::Test {
protected:
    ombrix::test::SandboxHome sandbox_;
};

TEST_F(CFMessagePortTest, RequestsWithAndWithoutReplyFromAnotherProcess)
{
    Receiver receiver("com.ombrix.test.port");
    ASSERT_NE(receiver.port, nullptr);
    pid_t child = fork();
    if (child == 0) {
        CFMessagePortRef remote = Remote("com.ombrix.test.port");
        std::string answer;
        bool ok = remote != NULL && Send(remote, 0, "one-way", false) == kCFMessagePortSuccess &&
                  Send(remote, 7, "question", true, &answer) == kCFMessagePortSuccess &&
                  answer == "echo:question";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<Request> got = receiver.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msgid, 0);
    EXPECT_EQ(got[0].data, "one-way");
    EXPECT_EQ(got[1].msgid, 7);
    EXPECT_EQ(got[1].data, "question");
    EXPECT_EQ(got[0].sender, child);
    EXPECT_EQ(CFMessagePort_SenderPID(), 0);  // only inside a callout
}

TEST_F(CFMessagePortTest, NamesAreTakenOnceAndStaleSocketsReplaced)
{
    Receiver first("com.ombrix.test.once");
    ASSERT_NE(first.port, nullptr);
    Receiver second("com.ombrix.test.once");
    EXPECT_EQ(second.port, nullptr);  // a live port is never taken over
    first.Stop();
    Receiver third("com.ombrix.test.once");
    EXPECT_NE(third.port, nullptr);  // the name is free again

    // A socket file whose process ended: bound, never listened on, closed.
    char *folder = CFMessagePort_Folder();
    ASSERT_NE(folder, nullptr);
    std::string path = std::string(folder) + "/com.ombrix.test.stale";
    free(folder);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, (struct sockaddr *)&addr, sizeof addr), 0);
    close(fd);
    EXPECT_EQ(Remote("com.ombrix.test.stale"), nullptr);
    Receiver replaced("com.ombrix.test.stale");
    ASSERT_NE(replaced.port, nullptr);
    CFMessagePortRef remote = Remote("com.ombrix.test.stale");
    ASSERT_NE(remote, nullptr);
    std::string answer;
    EXPECT_EQ(Send(remote, 1, "x", true, &answer), kCFMessagePortSuccess);
    EXPECT_EQ(answer, "echo:x");
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
}

TEST_F(CFMessagePortTest, RefusedNamesAndFolders)
{
    const std::string names[] = {"", ".", "..", "a/b", "../escape", std::string(200, 'n')};
    for (const std::string &name : names) {
        Receiver r(name.c_str());
        EXPECT_EQ(r.port, nullptr) << name;
        EXPECT_EQ(Remote(name.c_str()), nullptr) << name;
    }
    EXPECT_EQ(Remote("com.ombrix.test.nobody"), nullptr);

    char *folder = CFMessagePort_Folder();
    ASSERT_NE(folder, nullptr);
    struct stat st;
    ASSERT_EQ(stat(folder, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(folder, 0755);  // open to others: refused rather than used
    Receiver open("com.ombrix.test.open");
    EXPECT_EQ(open.port, nullptr);
    chmod(folder, 0700);
    free(folder);
}

// The user's folder sits in the shared run folder: one that others could change, or that
// another user made first, is refused; missing ones are made, shared ones open to all only
// with the sticky bit.
TEST(CFMessagePortFolder, SharedRunFolderOthersCanChangeIsRefused)
{
    struct Case {
        const char *name;
        mode_t runMode;  // 0: no run folder yet
        uid_t runOwner;  // -1: the test's user
        bool accepted;
    } cases[] = {
        {"missing", 0, (uid_t)-1, true},
        {"own", 0755, (uid_t)-1, true},
        {"sticky and open to all", 01777, 0, true},
        {"open to all", 0777, (uid_t)-1, false},
        {"another user's", 0755, 65534, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runOwner != (uid_t)-1 && geteuid() != 0) {
            continue;  // only root can hand a folder to another user
        }
        ombrix::test::SandboxHome sandbox;
        std::string run = sandbox.path() + "/var/run/ombrix";
        if (c.runMode != 0) {
            ASSERT_EQ(0, mkdir((sandbox.path() + "/var").c_str(), 0755));
            ASSERT_EQ(0, mkdir((sandbox.path() + "/var/run").c_str(), 0755));
            ASSERT_EQ(0, mkdir(run.c_str(), 0700));
            ASSERT_EQ(0, chmod(run.c_str(), c.runMode));
            ASSERT_EQ(0, chown(run.c_str(), c.runOwner, -1));
        }
        char *folder = CFMessagePort_Folder();
        EXPECT_EQ(c.accepted, folder != nullptr);
        std::string own = run + "/" + std::to_string(getuid());
        struct stat st;
        if (c.accepted) {
            EXPECT_EQ(own, folder != nullptr ? folder : "");
            ASSERT_EQ(0, lstat(run.c_str(), &st));
            EXPECT_EQ(c.runMode != 0 ? c.runMode : 0755, st.st_mode & 07777);
        } else {
            EXPECT_NE(0, lstat(own.c_str(), &st));  // nothing made in a folder of others
            Receiver r("com.ombrix.test.shared");
            EXPECT_EQ(r.port, nullptr);
        }
        free(folder);
    }
}

TEST_F(CFMessagePortTest, TimeOutsCancelsAndAPeerThatGoesAway)
{
    // A request whose reply is held back ends at its time-out, or at once when another thread
    // cancels it without the port's lock, which the request holds.
    struct Case {
        const char *name;
        double rcvTimeout;
        bool cancel;
        SInt32 rc;
    } cases[] = {
        {"com.ombrix.test.slow", 0.05, false, kCFMessagePortReceiveTimeout},
        // Should the cancel not reach it, the request fails at its time-out instead.
        {"com.ombrix.test.cancelled", 60.0, true, kCFMessagePortBecameInvalidError},
    };
    for (const Case &c : cases) {
        Receiver receiver(c.name);
        ASSERT_NE(receiver.port, nullptr);
        CFMessagePortRef remote = Remote(c.name);
        ASSERT_NE(remote, nullptr);
        receiver.Hold();
        SInt32 rc = kCFMessagePortSuccess;
        std::thread sender([&] { rc = Send(remote, 1, "late", true, nullptr, c.rcvTimeout); });
        if (c.cancel) {
            receiver.WaitFor(1);
            CFMessagePort_Cancel(remote);
        }
        sender.join();
        EXPECT_EQ(rc, c.rc) << c.name;
        // Its late reply must not answer a later request: the port is done.
        EXPECT_FALSE(CFMessagePortIsValid(remote)) << c.name;
        EXPECT_EQ(Send(remote, 2, "next", true), kCFMessagePortIsInvalid) << c.name;
        receiver.Release();
        receiver.WaitFor(1);
        CFMessagePortInvalidate(remote);
        CFRelease(remote);
    }

    Receiver receiver("com.ombrix.test.slow");
    ASSERT_NE(receiver.port, nullptr);
    CFMessagePortRef remote = Remote("com.ombrix.test.slow");
    ASSERT_NE(remote, nullptr);
    receiver.Stop();
    // The listener and its connections are gone.
    EXPECT_EQ(Send(remote, 3, "after", true), kCFMessagePortBecameInvalidError);
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
}

TEST_F(CFMessagePortTest, OversizedRequestEndsTheConnection)
{
    Receiver receiver("com.ombrix.test.big");
    ASSERT_NE(receiver.port, nullptr);
    int fd = ConnectRaw("com.ombrix.test.big");
    ASSERT_GE(fd, 0);
    const char header[12] = {0, 0, 0, 0, 0, 0, 0, 1, 0x7f, (char)0xff, (char)0xff, (char)0xff};
    ASSERT_EQ(write(fd, header, sizeof header), 12);
    char c;
    EXPECT_EQ(read(fd, &c, 1), 0);  // closed without a reply
    close(fd);
}

// A reply longer than the limit ends the connection before anything is made for it.
TEST_F(CFMessagePortTest, AnOversizedReplyIsRefusedBeforeItsBufferIsMade)
{
    struct sockaddr_un addr = PortAddress("com.ombrix.test.boast");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(listener, (struct sockaddr *)&addr, sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // A peer that reads the request and claims a reply of the limit and one byte.
    std::thread peer([listener] {
        int c = accept(listener, NULL, NULL);
        char request[12 + 3];
        size_t got = 0;
        for (ssize_t n;
             got < sizeof request && (n = read(c, request + got, sizeof request - got)) > 0;) {
            got += n;
        }
        const char header[4] = {0x04, 0, 0, 0x01};
        send(c, header, sizeof header, MSG_NOSIGNAL);
        char rest;
        while (read(c, &rest, 1) > 0) {
        }
        close(c);
    });
    CFMessagePortRef remote = Remote("com.ombrix.test.boast");
    ASSERT_NE(remote, nullptr);
    FILE *reset = fopen("/proc/self/clear_refs", "w");
    bool measured = reset != NULL && fputs("5", reset) >= 0 && fclose(reset) == 0;
    long before = StatusKB("VmRSS");
    EXPECT_EQ(Send(remote, 1, "big", true), kCFMessagePortBecameInvalidError);
    long peak = StatusKB("VmHWM");
    EXPECT_FALSE(CFMessagePortIsValid(remote));
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
    peer.join();
    close(listener);
    if (measured && before > 0 && peak > 0) {
        EXPECT_LT(peak - before, 16 * 1024) << "kB made for a refused reply";
    }
}

// A peer that asks for replies and stops reading holds up no other sender: its replies wait
// in a bounded queue, and once that is full the peer is dropped.
TEST_F(CFMessagePortTest, APeerThatStopsReadingIsDroppedWithoutBlockingTheLoop)
{
    const size_t kPadding = 4u << 20;
    Receiver receiver("com.ombrix.test.deaf", kPadding);
    ASSERT_NE(receiver.port, nullptr);
    int deaf = ConnectRaw("com.ombrix.test.deaf");
    ASSERT_GE(deaf, 0);
    const char ask[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};  // msgid 1, wants a reply, empty
    ASSERT_EQ(write(deaf, ask, sizeof ask), 12);
    receiver.WaitFor(1);

    CFMessagePortRef remote = Remote("com.ombrix.test.deaf");
    ASSERT_NE(remote, nullptr);
    std::string answer;
    EXPECT_EQ(Send(remote, 2, "other", true, &answer), kCFMessagePortSuccess);
    EXPECT_EQ(answer.size(), 10 + kPadding);

    // More unread replies than the queue holds.
    const int kAsks = 24;
    for (int i = 0; i < kAsks; i++) {
        ASSERT_EQ(write(deaf, ask, sizeof ask), 12);
    }
    // Dropped while it still reads nothing; what the socket took is all it gets. The wait is
    // for the hang-up alone: the test's time limit ends a port that never drops the peer.
    struct pollfd hangup = {deaf, 0, 0};
    EXPECT_EQ(poll(&hangup, 1, -1), 1);
    EXPECT_NE(hangup.revents & POLLHUP, 0);
    std::vector<char> buf(1 << 20);
    size_t total = 0;
    for (ssize_t n; (n = recv(deaf, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;) {
        total += n;
    }
    EXPECT_LT(total, kAsks * kPadding);  // not every reply asked for
    close(deaf);

    // The port still serves others.
    EXPECT_EQ(Send(remote, 3, "still", true, &answer), kCFMessagePortSuccess);
    EXPECT_EQ(answer.substr(0, 10), "echo:still");
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
}

// A peer that closes its sending side after its last request still reads every reply it
// asked for, however long, and then the end.
TEST_F(CFMessagePortTest, APeerDoneSendingStillGetsItsReplies)
{
    const size_t kPadding = 1u << 20;
    Receiver receiver("com.ombrix.test.last", kPadding);
    ASSERT_NE(receiver.port, nullptr);
    int fd = ConnectRaw("com.ombrix.test.last");
    ASSERT_GE(fd, 0);
    const char asks[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(write(fd, asks, sizeof asks), 24);
    ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
    receiver.WaitFor(2);
    usleep(100 * 1000);  // the port sees the end before the replies are read
    std::string got;
    std::vector<char> buf(1 << 16);
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
        got.append(buf.data(), n);
    }
    close(fd);
    const std::string length = {0, 0x10, 0, 5};  // "echo:" and the padding
    std::string reply = length + "echo:" + std::string(kPadding, 'p');
    EXPECT_EQ(got.size(), 2 * reply.size());
    EXPECT_TRUE(got == reply + reply);
}

}  // namespace
