// Session events from a private message bus: the test owns logind's and the screen saver's
// names on it, emits their signals and waits on the main run loop for the notifications.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "appKitSessionEvents.h"
#include "appKitWorkspace.h"
#include "cfRunLoop.h"
#include "foundationNotificationCenter.h"
#include "logLineCapture.h"
#include "notificationCenter.h"
#include "privateBus.h"
#include "testSupport.h"

// After the product's headers: GLib's MIN and MAX replace theirs quietly.
#include <gio/gio.h>

extern char **environ;

// GDBus's own threads hand over through locks the thread checker cannot see (testMain.cc).
extern "C" const int ombrixTsanIgnoresUninstrumentedLibraries = 1;

namespace {

using ombrix::test::LogLineCapture;
using ombrix::test::PrivateBus;
using ombrix::test::SandboxHome;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

const char kDidStart[] = "com.apple.screensaver.didstart";
const char kSystemReady[] =
    "Session events: sleep and wake from org.freedesktop.login1 on the system bus";
const char kSessionReady[] =
    "Session events: screen saver starts from org.freedesktop.ScreenSaver on the session bus";

// Records the names of the workspace notifications it is sent.
class Recorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "SessionEventsTestRecorder", &NSObject::Class(),
            {{"observed:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  static_cast<Recorder *>(self)->names.push_back(n->name());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> names;
};

// One client connection of the test's own.
class Peer {
public:
    explicit Peer(const std::string &address)
    {
        GError *error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(connection_, nullptr) << (error != nullptr ? error->message : "");
        g_clear_error(&error);
    }
    ~Peer()
    {
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    const char *uniqueName() const { return g_dbus_connection_get_unique_name(connection_); }
    GVariant *callBus(const char *method, GVariant *parameters)
    {
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        EXPECT_NE(reply, nullptr) << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return reply;
    }
    void own(const char *name)
    {
        GVariant *reply = callBus("RequestName", g_variant_new("(su)", name, 4u));
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        ASSERT_EQ(result, 1u) << name;  // the primary owner
    }
    bool hasOwner(const char *name)
    {
        GVariant *reply = callBus("NameHasOwner", g_variant_new("(s)", name));
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }
    // Emits to every connection (destination null) or one, then makes a round trip to the
    // bus, by which time the bus has passed the signal on.
    void emit(const char *destination, const char *path, const char *interface, const char *member,
              GVariant *parameters)
    {
        GError *error = nullptr;
        EXPECT_TRUE(g_dbus_connection_emit_signal(connection_, destination, path, interface, member,
                                                  parameters, &error))
            << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        g_variant_unref(callBus("GetId", nullptr));
    }
    // Every unique name on the bus but this connection's.
    std::vector<std::string> otherUniqueNames()
    {
        std::vector<std::string> names;
        GVariant *reply = callBus("ListNames", nullptr);
        GVariantIter *iter = nullptr;
        const char *name = nullptr;
        g_variant_get(reply, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) {
            if (name[0] == ':' && std::string(name) != uniqueName()) {
                names.push_back(name);
            }
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return names;
    }

private:
    GDBusConnection *connection_ = nullptr;
};

// Runs the main run loop until done() or a generous time-out; the result is done().
template <typename Done>
bool RunUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    return done();
}

class SessionEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFRunLoopGetCurrent();
        recorder_ = new Recorder;
        center_ = new NSNotificationCenter;
        for (const char *name :
             {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification}) {
            center_->addObserver(recorder_, sel_registerName("observed:"), name, nullptr);
        }
        distributedToken_ = foundation::DistributedNotificationCenter::defaultCenter().addObserver(
            [this](const std::string &name, const std::string &) {
                recorder_->names.push_back(name);
            },
            kDidStart);
    }
    void TearDown() override
    {
        foundation::DistributedNotificationCenter::defaultCenter().removeObserver(
            distributedToken_);
        center_->removeObserver(recorder_);
        center_->release();
        recorder_->release();
    }
    const std::vector<std::string> &observed() const { return recorder_->names; }

    SandboxHome home_;
    LogLineCapture log_;
    Recorder *recorder_ = nullptr;
    NSNotificationCenter *center_ = nullptr;
    int distributedToken_ = 0;
};

struct Signal {
    bool fromOwner;    // else from a connection that owns no name, sent to everyone and to
                       // each connection directly
    const char *type;  // GVariant text of the arguments
};

struct Case {
    const char *name;
    bool screenSaver;  // the screen saver's signal on the session bus, else logind's
    std::vector<Signal> signals;
    std::vector<std::string> expected;  // before the closing signal's notification
    bool malformedLine;
};

class SessionEventsCaseTest : public SessionEventsTest,
                              public ::testing::WithParamInterface<Case> {};

// A case's signals are followed by a well-formed one of the same name from its owner (a
// wake, or a screen saver start), whose notification closes what the case may have caused.
TEST_P(SessionEventsCaseTest, PostsWhatTheSignalsSay)
{
    const Case &c = GetParam();
    PrivateBus bus;
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    Peer owner(bus.address()), stranger(bus.address());
    owner.own("org.freedesktop.login1");
    owner.own("org.freedesktop.ScreenSaver");

    AppKitSessionEvents events(center_);
    events.start();
    ASSERT_TRUE(RunUntil([] {
        return LogLineCapture::Contains(kSystemReady) && LogLineCapture::Contains(kSessionReady);
    }));

    const char *path = c.screenSaver ? "/org/freedesktop/ScreenSaver" : "/org/freedesktop/login1";
    const char *interface =
        c.screenSaver ? "org.freedesktop.ScreenSaver" : "org.freedesktop.login1.Manager";
    const char *member = c.screenSaver ? "ActiveChanged" : "PrepareForSleep";
    for (const Signal &s : c.signals) {
        if (s.fromOwner) {
            owner.emit(nullptr, path, interface, member, g_variant_new_parsed(s.type));
            continue;
        }
        stranger.emit(nullptr, path, interface, member, g_variant_new_parsed(s.type));
        for (const std::string &name : stranger.otherUniqueNames()) {
            if (name != owner.uniqueName()) {
                stranger.emit(name.c_str(), path, interface, member, g_variant_new_parsed(s.type));
            }
        }
    }
    owner.emit(nullptr, path, interface, member,
               g_variant_new_parsed(c.screenSaver ? "(true,)" : "(false,)"));

    std::vector<std::string> expected = c.expected;
    expected.push_back(c.screenSaver ? kDidStart : NSWorkspaceDidWakeNotification);
    ASSERT_TRUE(RunUntil([&] { return observed().size() >= expected.size(); }));
    events.stop();
    EXPECT_EQ(observed(), expected);
    EXPECT_EQ(LogLineCapture::Count("ignored (a boolean expected)"), c.malformedLine ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SessionEventsCaseTest,
    ::testing::Values(
        Case{"Sleep", false, {{true, "(true,)"}}, {NSWorkspaceWillSleepNotification}, false},
        Case{"SleepThenWake",
             false,
             {{true, "(true,)"}, {true, "(false,)"}},
             {NSWorkspaceWillSleepNotification, NSWorkspaceDidWakeNotification},
             false},
        Case{"ScreenSaverOn", true, {{true, "(true,)"}}, {kDidStart}, false},
        Case{"ScreenSaverOffPostsNothing", true, {{true, "(false,)"}}, {}, false},
        Case{"SleepFromOtherSenderIgnored", false, {{false, "(true,)"}}, {}, false},
        Case{"ScreenSaverFromOtherSenderIgnored", true, {{false, "(true,)"}}, {}, false},
        Case{"SleepWithWrongArgumentsIgnoredAndLoggedOnce",
             false,
             {{true, "('yes',)"}, {true, "(true, true)"}},
             {},
             true},
        Case{"ScreenSaverWithWrongArgumentsIgnoredAndLoggedOnce",
             true,
             {{true, "(@u 1,)"}, {true, "()"}},
             {},
             true}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A stop while the buses are still being reached, and a start again on the same object, are
// clean.
TEST_F(SessionEventsTest, StartsAgainAfterStop)
{
    PrivateBus bus;
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    Peer owner(bus.address());
    owner.own("org.freedesktop.login1");
    AppKitSessionEvents events(center_);
    events.start();
    events.stop();
    events.start();
    ASSERT_TRUE(RunUntil([] { return LogLineCapture::Contains(kSystemReady); }));
    owner.emit(nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
               "PrepareForSleep", g_variant_new_parsed("(true,)"));
    ASSERT_TRUE(RunUntil([&] { return !observed().empty(); }));
    events.stop();
    EXPECT_EQ(observed(), std::vector<std::string>{NSWorkspaceWillSleepNotification});
}

// logind taking its name after the start is heard, and so is the next owner once it goes.
TEST_F(SessionEventsTest, FollowsTheNamesOwner)
{
    PrivateBus bus;
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    AppKitSessionEvents events(center_);
    events.start();
    ASSERT_TRUE(RunUntil(
        [] { return LogLineCapture::Contains(std::string(kSystemReady) + " (not running yet)"); }));
    auto first = std::make_unique<Peer>(bus.address());
    first->own("org.freedesktop.login1");
    first->emit(nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                "PrepareForSleep", g_variant_new_parsed("(true,)"));
    ASSERT_TRUE(RunUntil([&] { return observed().size() == 1; }));

    Peer second(bus.address());
    first.reset();  // its name passes to nobody, once the bus has seen the connection go
    ASSERT_TRUE(RunUntil([&] { return !second.hasOwner("org.freedesktop.login1"); }));
    second.own("org.freedesktop.login1");
    second.emit(nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                "PrepareForSleep", g_variant_new_parsed("(false,)"));
    ASSERT_TRUE(RunUntil([&] { return observed().size() == 2; }));
    events.stop();
    EXPECT_EQ(observed(), (std::vector<std::string>{NSWorkspaceWillSleepNotification,
                                                    NSWorkspaceDidWakeNotification}));
}

// Without a bus nothing is posted and each bus says once why.
TEST_F(SessionEventsTest, NoBusLogsOncePerBus)
{
    TempDir dir;
    const std::string absent = "unix:path=" + dir.file("absent");
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", absent.c_str());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", absent.c_str());
    AppKitSessionEvents events(center_);
    events.start();
    ASSERT_TRUE(RunUntil([] {
        return LogLineCapture::Contains("the system bus is not available") &&
               LogLineCapture::Contains("the session bus is not available");
    }));
    events.stop();
    EXPECT_EQ(LogLineCapture::Count("the system bus is not available"), 1u);
    EXPECT_EQ(LogLineCapture::Count("the session bus is not available"), 1u);
    EXPECT_TRUE(LogLineCapture::Contains("sleep and wake are not reported"));
    EXPECT_TRUE(observed().empty());
}

// No session bus address and no runtime folder: the session bus is not looked for.
TEST_F(SessionEventsTest, NoSessionAddressIsSaid)
{
    TempDir dir;
    const std::string absent = "unix:path=" + dir.file("absent");
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", absent.c_str());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    AppKitSessionEvents events(center_);
    events.start();
    ASSERT_TRUE(
        RunUntil([] { return LogLineCapture::Contains("Session events: no session bus"); }));
    events.stop();
    EXPECT_EQ(LogLineCapture::Count("Session events: no session bus"), 1u);
}

}  // namespace
