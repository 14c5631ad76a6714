#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfMessagePort.h"
#include "cfNumber.h"
#include "cfRuntime.h"
#include "cfSocket.h"
#include "logCapture.h"
#include "testSupport.h"
#include "vmipc.h"
#include "vmipcHandOver.h"

namespace {

const double kPatience = 30.0;  // seconds before a wait counts as a hang

// Runs the main loop until done() holds; FALSE when that takes longer than kPatience.
template <class Done>
bool RunUntil(Done done)
{
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + kPatience;
    while (!done()) {
        double left = deadline - CFAbsoluteTimeGetCurrent();
        if (left <= 0) {
            return false;
        }
        NSAutoreleasePool pool;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, left, true);
    }
    return true;
}

// Records every notification it is sent, and the end of a termination.
class Observer : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMIPCTestObserver", &NSObject::Class(),
            {{"onMessage:", "v@:@",
              [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  static_cast<Observer *>(self)->received.push_back(
                      {n->name(),
                       n->object() != nullptr ? static_cast<NSString *>(n->object())->UTF8String()
                                              : "-",
                       n->userInfo() != nullptr ? CFRetain(n->userInfo()->propertyList())
                                                : nullptr});
                  return NSArgument();
              }},
             {"onTerminated", "v@:", [](id self, NSInvocation &) {
                  static_cast<Observer *>(self)->terminated++;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    struct Received {
        std::string name;
        std::string object;
        CFTypeRef userInfo;
    };
    std::vector<Received> received;
    int terminated = 0;

    size_t count(const std::string &name) const
    {
        return (size_t)std::count_if(received.begin(), received.end(),
                                     [&](const Received &r) { return r.name == name; });
    }

    void clear()
    {
        for (auto &r : received) {
            if (r.userInfo != nullptr) {
                CFRelease(r.userInfo);
            }
        }
        received.clear();
    }

protected:
    ~Observer() override { clear(); }
};

NS_REGISTER_CLASS(Observer);

SEL OnMessage()
{
    return sel_registerName("onMessage:");
}

void Listen(id observer, const char *name, const char *object = nullptr)
{
    VMIPCRegistration row = {name, OnMessage(), object};
    VMIPC_Listen(observer, &row, 1);
}

// The client process of tests/support, talked to over its standard input and output.
class ClientProcess {
public:
    ClientProcess()
    {
        int in[2], out[2];
        EXPECT_EQ(0, pipe2(in, O_CLOEXEC));
        EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(OMBRIX_VMIPC_CLIENT, OMBRIX_VMIPC_CLIENT, (char *)NULL);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        fcntl(fromChild_, F_SETFL, O_NONBLOCK);
        CFSocketContext ctx = {0, this, NULL, NULL, NULL};
        socket_ = CFSocketCreateWithNative(NULL, fromChild_, kCFSocketReadCallBack, Readable, &ctx);
        CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, socket_, 0);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
        CFRelease(source);
        std::string ready = WaitForPrefix("ready ");
        psn = strtoull(ready.c_str() + 6, nullptr, 10);
    }
    ~ClientProcess()
    {
        if (pid_ > 0) {
            Send("quit");
            Reap();
        }
        CFSocketInvalidate(socket_);
        CFRelease(socket_);
        close(toChild_);
    }

    // Sends a command without waiting for its answer.
    void Send(const std::string &line)
    {
        std::string l = line + "\n";
        ASSERT_EQ((ssize_t)l.size(), write(toChild_, l.data(), l.size()));
    }
    // Sends a command and waits for its answer.
    void Command(const std::string &line)
    {
        Send(line);
        std::string word = line.substr(0, line.find(' '));
        WaitForPrefix("ok " + word);
    }
    // Waits for the next unread line that starts with prefix; the lines before it stay.
    std::string WaitForPrefix(const std::string &prefix)
    {
        std::string found;
        bool ok = RunUntil([&] {
            for (size_t i = 0; i < lines_.size(); i++) {
                if (lines_[i].rfind(prefix, 0) == 0) {
                    found = lines_[i];
                    lines_.erase(lines_.begin() + (long)i);
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(ok) << "no line \"" << prefix << "\" from the client";
        return found;
    }
    // The unread "got" lines, in order (consumed).
    std::vector<std::string> TakeGot()
    {
        ReadAvailable();
        std::vector<std::string> got;
        for (auto i = lines_.begin(); i != lines_.end();) {
            if (i->rfind("got ", 0) == 0) {
                got.push_back(*i);
                i = lines_.erase(i);
            } else {
                ++i;
            }
        }
        return got;
    }
    // Round trip through the server and back: every message the client got before is read
    // once this returns.
    void Sync(const char *name = "sync.marker")
    {
        Command(std::string("listen 0 ") + name + " -");
        RunUntil([&] { return Registered(name); });
        VMIPC_PostMessage(name, nullptr, nullptr);
        WaitForPrefix(std::string("got 0 ") + name);
        Command(std::string("unlisten 0 ") + name + " -");
    }
    void Kill9()
    {
        ::kill(pid_, SIGKILL);
        Reap();
    }
    pid_t pid() const { return pid_; }

    uint64 psn = 0;

private:
    static bool Registered(const char *name)
    {
        auto *server = As();
        NSAutoreleasePool pool;
        return server == nullptr ||
               !server
                    ->clientsForMessage(VMIPCMessage::messageWithName(
                        NSString::stringWithUTF8String(name), nullptr, nullptr))
                    .empty();
    }
    static VMIPCServer *As()
    {
        VMIPCCommon *e = VMIPC_Endpoint();
        return e != nullptr && e->isKindOfClass(VMIPCServer::Class())
                   ? static_cast<VMIPCServer *>(e)
                   : nullptr;
    }
    void Reap()
    {
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    void ReadAvailable()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(fromChild_, buf, sizeof buf)) > 0) {
            partial_.append(buf, (size_t)n);
        }
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
    }
    static void Readable(CFSocketRef, CFSocketCallBackType, CFDataRef, const void *, void *info)
    {
        static_cast<ClientProcess *>(info)->ReadAvailable();
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    CFSocketRef socket_ = nullptr;
    std::string partial_;
    std::vector<std::string> lines_;
};

VMIPCServer *Server()
{
    return static_cast<VMIPCServer *>(VMIPC_Endpoint());
}

class VMIPCTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFRunLoopGetCurrent();
        observer_ = new Observer;
    }
    void TearDown() override
    {
        Terminate();
        observer_->release();
    }
    // Terminates the endpoint, if any, and waits until its delegate is told.
    void Terminate()
    {
        if (VMIPC_Endpoint() != nullptr) {
            int before = observer_->terminated;
            VMIPC_Terminate(observer_, sel_registerName("onTerminated"));
            EXPECT_TRUE(RunUntil([&] { return observer_->terminated > before; }));
        }
    }
    void StartServer()
    {
        VMIPC_CreateServer();
        Listen(observer_, VM_IPC_ADD_LISTENER_NOTIFICATION);
        VMIPC_SetAllowIncomingMessages(true);
    }
    // A client that accepts messages and is registered for name (object: "-" for none).
    void Connect(ClientProcess &client, const std::string &name = "hello")
    {
        size_t adds = observer_->count(VM_IPC_ADD_LISTENER_NOTIFICATION);
        client.Command("listen 0 " VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION " -");
        client.Command("listen 0 " + name + " -");
        client.Command("allow 1");
        client.WaitForPrefix("got 0 " VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION);
        EXPECT_EQ(adds + 1, observer_->count(VM_IPC_ADD_LISTENER_NOTIFICATION));
    }

    ombrix::test::SandboxHome sandbox_;
    NSAutoreleasePool pool_;
    Observer *observer_ = nullptr;
};

TEST_F(VMIPCTest, APostReachesOwnObserversWithNoOtherProcess)
{
    VMIPC_CreateServer();
    Listen(observer_, "alone");
    VMIPC_PostMessage("alone", "x", nullptr);
    ASSERT_EQ(1u, observer_->received.size());
    EXPECT_EQ("x", observer_->received[0].object);
}

// Matching, in the poster's own process: which entries a message calls.
TEST_F(VMIPCTest, LocalMatchingOfNamesAndObjects)
{
    VMIPC_CreateServer();
    Observer *other = new Observer;
    Listen(observer_, "m");       // any object
    Listen(observer_, "m", "a");  // only "a"
    Listen(other, "m", "a");
    Listen(other, "n");
    struct Case {
        const char *object;
        size_t calls, otherCalls;
    } cases[] = {
        {"a", 2, 1},      // both of the first observer's entries, and the other's
        {"b", 1, 0},      // the entry without object only
        {nullptr, 1, 0},  // a message without object matches only entries without one
    };
    for (const Case &c : cases) {
        observer_->clear();
        other->clear();
        VMIPC_PostMessage("m", c.object, nullptr);
        EXPECT_EQ(c.calls, observer_->received.size()) << (c.object ? c.object : "nil");
        EXPECT_EQ(c.otherCalls, other->received.size()) << (c.object ? c.object : "nil");
    }
    // Removing without object removes every entry of the name, whatever its object.
    VMIPCRegistration row = {"m", OnMessage(), nullptr};
    VMIPC_Unlisten(observer_, &row, 1);
    EXPECT_TRUE(Server()->entriesForObserver(observer_).empty());
    EXPECT_EQ(2u, Server()->entriesForObserver(other).size());
    // Removing with an object leaves the entry without object.
    Listen(observer_, "m");
    Listen(observer_, "m", "a");
    VMIPCRegistration withObject = {"m", OnMessage(), "a"};
    VMIPC_Unlisten(observer_, &withObject, 1);
    VMIPCEntries left = Server()->entriesForObserver(observer_);
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(nullptr, left[0]->object());
    VMIPC_Unlisten(other, &row, 1);
    VMIPCRegistration n = {"n", OnMessage(), nullptr};
    VMIPC_Unlisten(other, &n, 1);
    other->release();
}

TEST_F(VMIPCTest, MessagePropertyListAndDescription)
{
    NSAutoreleasePool pool;
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSNumber::numberWithInt(7), "k");
    VMIPCMessage *full = VMIPCMessage::messageWithName(NSString::stringWithUTF8String("n"),
                                                       NSString::stringWithUTF8String("o"), info);
    VMIPCMessage *bare =
        VMIPCMessage::messageWithName(NSString::stringWithUTF8String("n"), nullptr, nullptr);
    EXPECT_EQ(3, full->propertyList()->count());
    EXPECT_EQ(1, bare->propertyList()->count());  // nil fields are left out
    EXPECT_EQ("\t\t name: n\n\n\t\t object: o\n\n\t\t info.k: 7\n", full->description());
    VMIPCMessage *back = (new VMIPCMessage)->initWithInfo(full->propertyList());
    EXPECT_EQ("o", back->object()->UTF8String());
    EXPECT_TRUE(CFEqual(info->propertyList(), back->userInfo()->propertyList()));
    back->release();
}

TEST_F(VMIPCTest, FirstIdIsOneAndIdsBelowOneAreDropped)
{
    // A bare port under the server's name sees the client's first record.
    struct Seen {
        std::vector<VMIPCWireRecord> records;
    } seen;
    CFMessagePortContext ctx = {0, &seen, NULL, NULL, NULL};
    CFMessagePortRef fake = CFMessagePortCreateLocal(
        NULL, CFSTR(VMIPC_SERVER_PORT_NAME),
        [](CFMessagePortRef, SInt32, CFDataRef data, void *info) -> CFDataRef {
            VMIPCWireRecord r;
            if (VMIPCWire_Decode(data, CFMessagePort_SenderPID(), &r)) {
                static_cast<Seen *>(info)->records.push_back(r);
            }
            return NULL;
        },
        &ctx, NULL);
    ASSERT_NE(nullptr, fake);
    CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(NULL, fake, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    {
        ClientProcess client;
        client.Command("listen 0 ping -");
        client.Command("allow 1");
        ASSERT_TRUE(RunUntil([&] { return !seen.records.empty(); }));
        EXPECT_EQ(1, seen.records[0].messageID);
        EXPECT_EQ(client.psn, seen.records[0].psn);

        struct Case {
            int32 id;
            const char *object;
        } sends[] = {{0, "zero"}, {-3, "negative"}, {1, "one"}, {1, "again"}, {2, "two"}};
        ProcessSerialNumber own;
        GetCurrentProcess(&own);
        CFStringRef port =
            CFRuntime_CreateString(VMIPC_ClientPortName(ProcessSerialNumber_FromInt64(client.psn)));
        for (const Case &c : sends) {
            NSAutoreleasePool pool;
            VMIPCMessage *m =
                VMIPCMessage::messageWithName(NSString::stringWithUTF8String("ping"),
                                              NSString::stringWithUTF8String(c.object), nullptr);
            CFDataRef data = VMIPCWire_Encode((CFDictionaryRef)m->propertyList()->propertyList(),
                                              ProcessSerialNumber_ToInt64(&own), c.id, true);
            CFMessagePortRef remote = CFMessagePortCreateRemote(NULL, port);
            ASSERT_NE(nullptr, remote);
            EXPECT_EQ(kCFMessagePortSuccess, CFMessagePortSendRequest(remote, 0, data, 1000, 1000,
                                                                      kCFRunLoopDefaultMode, NULL));
            CFMessagePortInvalidate(remote);
            CFRelease(remote);
            CFRelease(data);
        }
        CFRelease(port);
        // Sent synchronously: each was dispatched (or dropped) before its send returned.
        EXPECT_EQ((std::vector<std::string>{"got 0 ping one", "got 0 ping two"}), client.TakeGot());
    }
    for (auto &r : seen.records) {
        VMIPCWire_Clear(&r);
    }
    CFMessagePortInvalidate(fake);
    CFRelease(fake);
}

TEST_F(VMIPCTest, OneSendPerClientAndEachMatchingEntryCalled)
{
    StartServer();
    ClientProcess client;
    Connect(client, "m");
    client.Command("listen 0 m a");
    client.Command("listen 1 m a");
    client.Command("listen 1 other -");
    client.Sync();
    struct Case {
        const char *object;
        std::vector<std::string> got;
    } cases[] = {
        {"a", {"got 0 m a", "got 0 m a", "got 1 m a"}},
        {"b", {"got 0 m b"}},
        {nullptr, {"got 0 m -"}},
    };
    for (const Case &c : cases) {
        VMIPC_PostMessage("m", c.object, nullptr);
        client.Sync();
        EXPECT_EQ(c.got, client.TakeGot()) << (c.object ? c.object : "nil");
    }
    EXPECT_EQ(1u, Server()
                      ->clientsForMessage(VMIPCMessage::messageWithName(
                          NSString::stringWithUTF8String("m"), NSString::stringWithUTF8String("a"),
                          nullptr))
                      .size());
}

// The server removes what an entry without object matches: every registration of the name,
// whichever observer of the client made it; a client with registrations left stays known.
TEST_F(VMIPCTest, RemovalWithoutObjectOnTheServer)
{
    StartServer();
    ClientProcess client;
    Connect(client, "m");
    client.Command("listen 0 m a");
    client.Command("listen 1 m a");
    client.Command("unlisten 0 m -");
    client.Sync();
    NSAutoreleasePool pool;
    EXPECT_TRUE(
        Server()
            ->clientsForMessage(VMIPCMessage::messageWithName(
                NSString::stringWithUTF8String("m"), NSString::stringWithUTF8String("a"), nullptr))
            .empty());
    EXPECT_EQ(1u, Server()->clientCount());
}

TEST_F(VMIPCTest, ReRegistrationIsAnsweredOnlyAfterTheServerForgotTheClient)
{
    StartServer();
    ClientProcess client;
    Connect(client);
    // Known to the server: a further registration is not answered.
    client.Command("listen 0 more -");
    client.Sync();
    EXPECT_EQ(1u, Server()->clientCount());
    // Switched off, the client has the server drop all its registrations; switched on again,
    // it registers anew, which is answered, and it is sent what it observes.
    client.Command("allow 0");
    ASSERT_TRUE(RunUntil([] { return Server()->clientCount() == 0; }));
    client.Command("allow 1");
    client.WaitForPrefix("got 0 " VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION);
    VMIPC_PostMessage("hello", nullptr, nullptr);
    client.WaitForPrefix("got 0 hello -");
    client.Command("listen 0 once.more -");
    client.Sync();
    EXPECT_TRUE(client.TakeGot().empty());  // no second answer
}

TEST_F(VMIPCTest, ServerRestartMakesClientsRegisterAgainOnce)
{
    StartServer();
    ClientProcess client;
    Connect(client);
    int before = observer_->terminated;
    VMIPC_Terminate(observer_, sel_registerName("onTerminated"));
    ASSERT_TRUE(RunUntil([&] { return observer_->terminated > before; }));
    client.Command("post nobody -");  // sent nowhere: the client knows the server is gone

    observer_->clear();
    StartServer();
    Listen(observer_, "ping");
    client.WaitForPrefix("got 0 " VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION);
    VMIPC_PostMessage("hello", nullptr, nullptr);
    client.WaitForPrefix("got 0 hello -");
    // The client's records arrive in order: once its ping is here, a second registration
    // would be too.
    client.Command("post ping -");
    ASSERT_TRUE(RunUntil([&] { return observer_->count("ping") == 1; }));
    EXPECT_EQ(1u, observer_->count(VM_IPC_ADD_LISTENER_NOTIFICATION));
    EXPECT_EQ(1u, Server()->clientCount());
}

TEST_F(VMIPCTest, UserInformationRoundTripsEveryPropertyListType)
{
    StartServer();
    ClientProcess client;
    Connect(client);
    client.Command("echo echo");
    client.Sync();
    Listen(observer_, "echo.reply");

    int64 big = INT64_MIN;
    double pi = 3.25;
    const uint8 bytes[] = {0, 1, 0xfe, 0xff};
    CFMutableDictionaryRef info = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef nested = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    CFMutableArrayRef empty = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    CFMutableDictionaryRef inner = CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFTypeRef values[] = {
        CFRuntime_CreateString("text \xF0\x9F\x98\x80 and \xC3\xA9"),
        CFNumberCreate(NULL, kCFNumberSInt64Type, &big),
        CFNumberCreate(NULL, kCFNumberDoubleType, &pi),
        CFRetain(kCFBooleanTrue),
        CFRetain(kCFBooleanFalse),
        CFDataCreate(NULL, bytes, sizeof bytes),
        CFDataCreate(NULL, NULL, 0),
        CFRetain(empty),
        CFRetain(inner),
    };
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++) {
        CFStringRef key = CFRuntime_CreateString("k" + std::to_string(i));
        CFDictionarySetValue(info, key, values[i]);
        if (values[i] != inner) {
            CFArrayAppendValue(nested, values[i]);
        }
        CFRelease(key);
    }
    CFDictionarySetValue(inner, CFSTR("array"), nested);
    CFDictionarySetValue(info, CFSTR("nested"), inner);
    {
        NSAutoreleasePool pool;
        VMIPC_PostMessage("echo", "obj",
                          static_cast<NSDictionary *>(NSObjectFromPropertyList(info)));
    }
    ASSERT_TRUE(RunUntil([&] { return observer_->count("echo.reply") == 1; }));
    const auto &reply = observer_->received.back();
    EXPECT_EQ("obj", reply.object);
    ASSERT_NE(nullptr, reply.userInfo);
    EXPECT_TRUE(CFEqual(info, reply.userInfo));
    for (CFTypeRef v : values) {
        CFRelease(v);
    }
    CFRelease(nested);
    CFRelease(empty);
    CFRelease(inner);
    CFRelease(info);
}

TEST_F(VMIPCTest, ASynchronousPostReturnsAfterTheClientDispatched)
{
    StartServer();
    ClientProcess client;
    Connect(client, "slow");
    VMIPC_PostMessageSynchronously("slow", "now", nullptr);
    // The client printed its line before its reply went out: it is in the pipe already.
    EXPECT_EQ((std::vector<std::string>{"got 0 slow now"}), client.TakeGot());
}

// Answers each "ping" with a synchronous "pong" from inside the dispatch.
class PongOnPing : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMIPCTestPongOnPing", &NSObject::Class(),
                                      {{"onPing:", "v@:@", [](id self, NSInvocation &) {
                                            VMIPC_PostMessageSynchronously("pong", "back", nullptr);
                                            static_cast<PongOnPing *>(self)->pongsReturned++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int pongsReturned = 0;
};

NS_REGISTER_CLASS(PongOnPing);

// Kills the process unless disarmed within kPatience: a send that waits for a stalled peer
// returns only at the transport's time-out, or when the peer goes away.
class Watchdog {
public:
    explicit Watchdog(pid_t pid)
        : thread_([this, pid] {
              std::unique_lock<std::mutex> l(lock_);
              if (!changed_.wait_for(l, std::chrono::duration<double>(kPatience),
                                     [&] { return disarmed_; })) {
                  fired_ = true;
                  ::kill(pid, SIGKILL);
              }
          })
    {
    }
    ~Watchdog() { Disarm(); }
    // TRUE when it had fired.
    bool Disarm()
    {
        {
            std::lock_guard<std::mutex> l(lock_);
            disarmed_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        return fired_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// The client's synchronous "ping" waits until the server dispatched it; the server's observer
// answers with a synchronous "pong", which waits until the client dispatched that. Each side
// serves the other's message while it waits.
TEST_F(VMIPCTest, SynchronousSendsBothWaysDoNotWaitForEachOther)
{
    StartServer();
    ClientProcess client;
    Connect(client, "pong");
    auto *pong = new PongOnPing;
    VMIPCRegistration row = {"ping", sel_registerName("onPing:"), nullptr};
    VMIPC_Listen(pong, &row, 1);
    bool stalled;
    {
        Watchdog watchdog(client.pid());
        client.Send("postsync ping -");
        RunUntil([&] { return pong->pongsReturned > 0; });
        stalled = watchdog.Disarm();
    }
    EXPECT_FALSE(stalled) << "the synchronous sends waited for each other";
    EXPECT_EQ(1, pong->pongsReturned);
    if (stalled) {
        client.Kill9();
    } else {
        client.WaitForPrefix("ok postsync");
        // The pong was dispatched inside the client's wait, before its post returned.
        EXPECT_EQ((std::vector<std::string>{"got 0 pong back"}), client.TakeGot());
    }
    VMIPC_Unlisten(pong, &row, 1);
    pong->release();
}

// A synchronous send to a peer that never answers is under way when a message served
// meanwhile ends the process: the exit ends the request and joins its thread, so the peer
// finds the connection closed.
TEST_F(VMIPCTest, AnExitDuringASynchronousSendEndsTheRequest)
{
    static int listener;  // a raw peer: it takes the connection and never answers
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    char *folder = CFMessagePort_Folder();
    ASSERT_NE(folder, nullptr);
    std::string path = std::string(folder) + "/com.ombrix.test.deaf";
    free(folder);
    ASSERT_TRUE(CFMessagePort_SocketAddress(path.c_str(), &addr));
    ASSERT_EQ(bind(listener, (struct sockaddr *)&addr, sizeof addr), 0) << strerror(errno);
    ASSERT_EQ(listen(listener, 1), 0);
    int status = ombrix::test::ExitInChild(
        [] {
            VMIPCHandOver_Queue([] { exit(0); });
            VM_IPC_SendMessageToNamedPort(
                VMIPCMessage::messageWithName(NSString::stringWithUTF8String("deaf"), nullptr,
                                              nullptr),
                "com.ombrix.test.deaf", true);
            _exit(3);  // returned without the exit
        },
        [] {
            int peer = accept4(listener, NULL, NULL, SOCK_NONBLOCK);
            CHILD_REQUIRE(peer >= 0);
            char buf[4096];
            ssize_t n;
            while ((n = recv(peer, buf, sizeof buf, 0)) > 0) {
            }
            CHILD_REQUIRE(n == 0);  // closed, rather than EAGAIN: still open
            return 0;
        });
    ombrix::test::ExpectChildPassed(status, "");
    close(listener);
    unlink(path.c_str());
}

// Terminates the endpoint when sent a message.
class Terminator : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMIPCTestTerminator", &NSObject::Class(),
                                      {{"onMessage:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Terminator *>(self)->calls++;
                                            VMIPC_Terminate(nullptr, nullptr);
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int calls = 0;
};

NS_REGISTER_CLASS(Terminator);

// The first client's echo arrives while the synchronous post to it waits and terminates the
// server, which drops the clients the post has still to reach; the post goes on.
TEST_F(VMIPCTest, AnEndpointTerminatedWhileItsSynchronousPostWaits)
{
    StartServer();
    ClientProcess first, second;
    Connect(first, "ping");
    Connect(second, "ping");
    first.Command("echo ping");
    second.Command("echo ping");
    auto *terminator = new Terminator;
    Listen(terminator, "ping.reply");
    VMIPC_PostMessageSynchronously("ping", "now", nullptr);
    EXPECT_TRUE(RunUntil([] { return VMIPC_Endpoint() == nullptr; }));
    EXPECT_EQ(1, terminator->calls);
    size_t reached = 0;
    for (ClientProcess *client : {&first, &second}) {
        client->Command("post sync.marker -");  // after the ping, if it came
        reached += client->TakeGot().size();
    }
    EXPECT_EQ(2u, reached);
    terminator->release();
}

TEST_F(VMIPCTest, AClientKilledHardIsForgotten)
{
    StartServer();
    {
        ClientProcess client;
        Connect(client);
        ASSERT_EQ(1u, Server()->clientCount());
        ASSERT_EQ(1u, Server()->lastMessageIDs().count());
        client.Kill9();
        ASSERT_TRUE(RunUntil([] { return Server()->clientCount() == 0; }));
    }
    EXPECT_EQ(0u, Server()->lastMessageIDs().count());
    EXPECT_TRUE(Server()
                    ->clientsForMessage(VMIPCMessage::messageWithName(
                        NSString::stringWithUTF8String("hello"), nullptr, nullptr))
                    .empty());
    VMIPC_PostMessage("hello", nullptr, nullptr);  // nothing to send to, nothing to fail
}

TEST_F(VMIPCTest, ControlMessagesThatNameAnotherProcessAreDropped)
{
    ombrix::test::LogCapture log;
    StartServer();
    NSAutoreleasePool pool;
    // Posted here, so this process is the sender; it names its parent.
    ProcessSerialNumber parent;
    ASSERT_EQ(noErr, GetProcessForPID(getppid(), &parent));
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(VMNumberWithUInt64(parent.highLongOfPSN, parent.lowLongOfPSN), VMIPC_PARAM_PSN);
    VMIPC_PostMessage(VM_IPC_ADD_LISTENER_NOTIFICATION, nullptr, info);
    EXPECT_EQ(0u, Server()->clientCount());
    EXPECT_TRUE(log.contains("does not name its sender"));
}

// A port name another port holds: logged, the endpoint still says it accepts messages, and
// its termination is still told.
TEST_F(VMIPCTest, AServerPortThatIsTakenIsLogged)
{
    ombrix::test::LogCapture log;
    CFMessagePortRef holder =
        CFMessagePortCreateLocal(NULL, CFSTR(VMIPC_SERVER_PORT_NAME), NULL, NULL, NULL);
    ASSERT_NE(nullptr, holder);
    StartServer();
    EXPECT_TRUE(Server()->allowIncomingMessages());
    EXPECT_TRUE(
        log.contains("-[VMIPCMessageReceiver workerThreadStartReceiving:], listening for "
                     "messages failed"));
    // The main loop hears that the thread ended before anyone asked to terminate.
    ASSERT_TRUE(RunUntil([] { return !Server()->messageReceiver()->isReceiving(); }));
    Terminate();
    EXPECT_EQ(1, observer_->terminated);
    CFMessagePortInvalidate(holder);
    CFRelease(holder);
}

// Bytes that are no record are logged and ignored; a waiting sender still gets its reply.
TEST_F(VMIPCTest, UndecodableRecordsAreAnsweredAndIgnored)
{
    ombrix::test::LogCapture log;
    StartServer();
    CFMessagePortRef remote = CFMessagePortCreateRemote(NULL, CFSTR(VMIPC_SERVER_PORT_NAME));
    ASSERT_NE(nullptr, remote);
    const uint8 junk[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    CFDataRef data = CFDataCreate(NULL, junk, sizeof junk);
    EXPECT_EQ(kCFMessagePortSuccess,
              CFMessagePortSendRequest(remote, 0, data, 1000, 1000, kCFRunLoopDefaultMode, NULL));
    EXPECT_TRUE(log.contains("IPC: WorkerThreadOnMessageReceived: unable to parse remote message"));
    EXPECT_EQ(0u, Server()->lastMessageIDs().count());
    CFRelease(data);
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
}

TEST_F(VMIPCTest, SerialNumbersAsNumbers)
{
    NSAutoreleasePool pool;
    NSNumber *n = VMNumberWithUInt64(1, 2);
    int64 value = 0;
    CFNumberGetValue((CFNumberRef)n->propertyList(), kCFNumberSInt64Type, &value);
    EXPECT_EQ(4294967298, value);
    ProcessSerialNumber back = VMProcessSerialNumberFromNumber(n);
    EXPECT_EQ(1u, back.highLongOfPSN);
    EXPECT_EQ(2u, back.lowLongOfPSN);
    EXPECT_EQ(0u, VMProcessSerialNumberFromNumber(nullptr).lowLongOfPSN);
}

}  // namespace
