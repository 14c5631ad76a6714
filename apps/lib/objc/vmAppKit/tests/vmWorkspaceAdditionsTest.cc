// The workspace: the dock's Spaces grid and the launch's argument checks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "carbonProcesses.h"
#include "foundationPropertyListFile.h"
#include "foundationUserDefaults.h"
#include "launchServices.h"
#include "privateBus.h"
#include "testSupport.h"
#include "vmProcess.h"
#include "vmWorkspaceAdditions.h"
#include "vmipcAppleEvent.h"

// After the product's headers: GLib's MIN and MAX replace theirs quietly.
#include <gio/gio.h>

namespace {

using ombrix::test::SandboxHome;

TEST(VMWorkspaceAdditionsTest, TheSpacesGridComesFromTheDockDomain)
{
    SandboxHome home;
    NSAutoreleasePool pool;
    // With Spaces off the stored 3 by 4 is ignored and the grid is 1 by 1. With Spaces on, a
    // missing or non-positive size falls back to 2.
    const struct {
        const char *name;
        bool write;
        int spaces, cols, rows;  // -1: key left out
        int wantCols, wantRows;
    } cases[] = {
        {"no dock domain", false, 0, 0, 0, 1, 1},      {"Spaces off", true, 0, 3, 4, 1, 1},
        {"Spaces on, no grid", true, 1, -1, -1, 2, 2}, {"Spaces on, 3 by 4", true, 1, 3, 4, 3, 4},
        {"Spaces on, bad grid", true, 1, 0, -3, 2, 2},
    };
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    for (const auto &c : cases) {
        // Each case starts from an empty domain, so no key of the case before can stand in for one
        // left out.
        defaults->removePersistentDomainForName("com.apple.dock");
        if (c.write) {
            NSMutableDictionary *dock = NSMutableDictionary::dictionary();
            dock->setObject(NSNumber::numberWithBool(c.spaces != 0), "workspaces");
            // Only -1 leaves the key out; the 0 and -3 of the bad grid are written as they are.
            if (c.cols != -1) {
                dock->setObject(NSNumber::numberWithInt(c.cols), "workspaces-cols");
            }
            if (c.rows != -1) {
                dock->setObject(NSNumber::numberWithInt(c.rows), "workspaces-rows");
            }
            ASSERT_TRUE(defaults->setPersistentDomain(dock, "com.apple.dock"));
        }
        // Zero is no expected answer, so a value the helper failed to set would show.
        int cols = 0, rows = 0;
        NSWorkspaceVMAppKitAdditions::currentWorkspaceLayoutColumns(&cols, &rows);
        EXPECT_EQ(c.wantCols, cols) << c.name;
        EXPECT_EQ(c.wantRows, rows) << c.name;
    }
}

TEST(VMWorkspaceAdditionsTest, ALaunchWithoutAUsablePathFailsAndClearsTheProcess)
{
    NSAutoreleasePool pool;
    const struct {
        const char *path;
        OSStatus status;
    } cases[] = {{"", -50}, {"relative/App.app", -37}};
    for (const auto &c : cases) {
        // Starts as a real process, so that the null checked below must come from the failed
        // launch.
        VMProcess *process = VMProcess::currentProcess();
        EXPECT_EQ(c.status, NSWorkspaceVMAppKitAdditions::launchAppWithPath(
                                NSString::stringWithUTF8String(c.path), true, false, nullptr,
                                nullptr, &process))
            << c.path;
        EXPECT_EQ(nullptr, process) << c.path;
    }
    // A null path gets the same status as an empty one, and the caller may pass null for the
    // process too.
    EXPECT_EQ(-50, NSWorkspaceVMAppKitAdditions::launchAppWithPath(nullptr, true, false, nullptr,
                                                                   nullptr, nullptr));
}

}  // namespace

namespace {

// Registrations are kept outside the fixture and would reach the next test, so TearDown forgets
// them.
class VMLaunchServicesTest : public testing::Test {
protected:
    void TearDown() override { LaunchServices_ForgetApplications(); }
    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
};

using Names = std::vector<std::string>;
using Workspace = NSWorkspaceVMAppKitAdditions;

TEST_F(VMLaunchServicesTest, HandlersOfSchemesAndDocumentsComeDefaultFirst)
{
    LaunchServices_RegisterURLHandler("vnc", "com.example.viewer");
    // Schemes compare without regard to case: this joins the handlers of "vnc", behind the one
    // registered first, which stays the default.
    LaunchServices_RegisterURLHandler("VNC", "com.example.other");
    LaunchServices_RegisterDocumentExtension("rux", "com.example.halvar");
    EXPECT_EQ("com.example.viewer",
              Workspace::bundleIdentifierOfDefaultApplicationForURLScheme("vnc"));
    EXPECT_EQ((Names{"com.example.viewer", "com.example.other"}),
              Workspace::bundleIdentifiersOfApplicationsForURLScheme("Vnc"));
    // Choosing a registered handler moves it to the front and keeps the other behind it.
    EXPECT_EQ(0, Workspace::setDefaultHandlerForURLScheme("vnc", "com.example.other"));
    EXPECT_EQ((Names{"com.example.other", "com.example.viewer"}),
              Workspace::bundleIdentifiersOfApplicationsForURLScheme("vnc"));
    // An application that never registered for the scheme is refused.
    EXPECT_EQ(kLSApplicationNotFoundErr,
              Workspace::setDefaultHandlerForURLScheme("vnc", "com.example.stranger"));
    EXPECT_EQ("", Workspace::bundleIdentifierOfDefaultApplicationForURLScheme("ftp"));

    // Only a real extension of the last path component counts, in either case. A name without a
    // dot, a dot in the directory and a name that is nothing but ".rux" all give no application.
    const struct {
        const char *path, *app;
    } files[] = {
        {"/vms/Win.rux", "com.example.halvar"},
        {"/vms/Win.RUX", "com.example.halvar"},
        {"/vms/rux", ""},
        {"/vms.rux/Win", ""},
        {"/vms/.rux", ""},
    };
    for (const auto &f : files) {
        EXPECT_EQ(f.app, Workspace::bundleIdentifierOfAssignedApplicationForFileOrURL(f.path))
            << f.path;
    }
    EXPECT_EQ("com.example.halvar",
              Workspace::bundleIdentifierOfDefaultApplicationForFileExtension("rux"));
}

TEST_F(VMLaunchServicesTest, BundleInfoIsReadOnlyFromApplications)
{
    const std::string app = home.path() + "/Viewer.app";
    // mkdir makes one level at a time, so the bundle comes before its Contents directory.
    ASSERT_EQ(0, mkdir(app.c_str(), 0755));
    ASSERT_EQ(0, mkdir((app + "/Contents").c_str(), 0755));
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSString::stringWithUTF8String("com.example.viewer"), "CFBundleIdentifier");
    CFPropertyListRef plist = NSPropertyListFromObject(info);
    ASSERT_TRUE(PropertyListFile_Write((app + "/Contents/Info.plist").c_str(), plist,
                                       kCFPropertyListXMLFormat_v1_0));
    EXPECT_EQ("com.example.viewer", Workspace::bundleIdentifierOfApplicationAtURL(app));
    // A trailing slash changes nothing.
    EXPECT_EQ("com.example.viewer", Workspace::bundleIdentifierOfApplicationAtURL(app + "/"));
    // The same bundle under another name is no application.
    const std::string folder = home.path() + "/Viewer";
    // The contents stay the same and only the ".app" ending goes, so the null below is due to the
    // name alone.
    ASSERT_EQ(0, rename(app.c_str(), folder.c_str()));
    EXPECT_EQ(nullptr, Workspace::bundleInfoDictionaryOfApplicationAtURL(folder));
    EXPECT_EQ("", Workspace::bundleIdentifierOfApplicationAtURL(home.path() + "/None.app"));
}

TEST_F(VMLaunchServicesTest, ASettingsPaneIsAskedForByItsIdentifierAsAValue)
{
    Workspace::openSystemPreferencesPane("com.apple.preference.sound");
    // Holds a quote, line breaks and script lines. It must arrive whole as one request, which
    // works only if the identifier is handed over as a value and not pasted into script text.
    Workspace::openSystemPreferencesPane("x\"\nend tell\ndo shell script \"id");
    EXPECT_EQ((Names{"com.apple.preference.sound", "x\"\nend tell\ndo shell script \"id"}),
              LaunchServices_SettingsPaneRequests());
}

// Started as the launched application (OMBRIX_TEST_LAUNCH_RECORD set), this program writes
// whether its launch properties asked for a quiet launch ('RfPA') and its documents, one a
// line, then waits to be killed.
int RecordLaunchIfAsked()
{
    // Unset in an ordinary test run, which then goes on to main as usual.
    const char *out = getenv("OMBRIX_TEST_LAUNCH_RECORD");
    if (out == nullptr) {
        return 0;
    }
    // The launch event has to be taken before it can be read as the current event.
    LaunchServices_TakeLaunchEvent();
    AppleEvent event;
    AEGetTheCurrentEvent(&event);
    AEDesc properties = {typeNull, nullptr};
    unsigned char quiet = 0;
    // Without launch properties, or without the key among them, quiet keeps its 0 and the record
    // says "RfPA=0".
    if (AEGetParamDesc(&event, keyAEPropData, typeWildCard, &properties) == noErr) {
        DescType type;
        Size size;
        AEGetParamPtr(&properties, AE_FOUR_CHAR('R', 'f', 'P', 'A'), typeBoolean, &type, &quiet, 1,
                      &size);
    }
    std::string text = std::string("RfPA=") + (quiet ? "1" : "0") + "\n";
    std::string cmdline = ombrix::test::ReadFile("/proc/self/cmdline");
    // The arguments in cmdline each end in a NUL. Starting at the first NUL skips the program's
    // name; each pass copies what lies between two of them. For "R", "/a", "/b" the NULs are at 1,
    // 4 and 7 of 8 bytes: the passes at 1 and 4 copy "/a" and "/b", and at 7 the loop ends, since
    // 7 + 1 is not below 8.
    for (size_t at = cmdline.find('\0'); at != std::string::npos && at + 1 < cmdline.size();
         at = cmdline.find('\0', at + 1)) {
        text += cmdline.substr(at + 1, cmdline.find('\0', at + 1) - at - 1) + "\n";
    }
    // Written under another name and renamed when complete, because the parent waits for the file
    // to exist and reads it at once.
    const std::string partial = std::string(out) + ".part";
    FILE *file = fopen(partial.c_str(), "w");
    if (file != nullptr) {
        fputs(text.c_str(), file);
        fclose(file);
        rename(partial.c_str(), out);
    }
    // pause returns after a handled signal, hence the loop. The function does not return here, so
    // the launched copy never gets to run tests.
    for (;;) {
        pause();
    }
}

// Exists for its initializer, which runs before main and so before GoogleTest reads the arguments,
// which here are documents.
[[maybe_unused]] const int launchRecorded = RecordLaunchIfAsked();

TEST_F(VMLaunchServicesTest, ALaunchedProgramReadsItsLaunchPropertiesAndReturnsAsAProcess)
{
    const std::string bundle = home.path() + "/Recorder.app";
    ASSERT_EQ(0, system(("mkdir -p '" + bundle + "/Contents/MacOS'").c_str()));
    char self[4096] = {};
    // readlink adds no terminator. The zeroed buffer and the one byte held back leave the path
    // terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The bundle's executable is a link to this very program, so launching the bundle runs
    // RecordLaunchIfAsked in a new process.
    ASSERT_EQ(0, symlink(self, (bundle + "/Contents/MacOS/Recorder").c_str()));
    LaunchServices_RegisterApplication("com.example.recorder", bundle.c_str());
    const struct {
        const char *name;
        bool quiet;
        const char *record;
    } cases[] = {
        {"quiet, with a document", true, "RfPA=1\n/vms/Win.rux\n/vms/My VM #1?%.rux\n"},
        {"no properties", false, "RfPA=0\n/vms/Win.rux\n/vms/My VM #1?%.rux\n"},
    };
    for (const auto &c : cases) {
        // One file per case: with a shared name the second wait would end at once on the first
        // case's record.
        const std::string record = home.path() + "/launch-" + (c.quiet ? "quiet" : "plain");
        // Set in the parent's environment, which the launched copy inherits.
        ombrix::test::ScopedEnv env("OMBRIX_TEST_LAUNCH_RECORD", record.c_str());
        NSMutableArray *documents = NSMutableArray::array();
        documents->addObject(NSString::stringWithUTF8String("file:///vms/Win.rux"));
        // An entry that is neither a path nor a file URL must not reach the program as an option.
        documents->addObject(NSString::stringWithUTF8String("--gtest_list_tests"));  // left out
        // A file URL's escapes are undone; one of another host names no file here.
        documents->addObject(
            NSURL::fileURLWithPath(NSString::stringWithUTF8String("/vms/My VM #1?%.rux")));
        documents->addObject(NSString::stringWithUTF8String("file://server.example/vms/x.rux"));
        VMProcess *process = nullptr;
        ASSERT_EQ(0, Workspace::launchAppWithPath(
                         NSString::stringWithUTF8String(bundle.c_str()), false, true,
                         c.quiet ? VMAppleEventQuietLaunchRecord() : nullptr, documents, &process))
            << c.name;
        ASSERT_NE(nullptr, process) << c.name;
        const pid_t pid = process->pid();
        // Asserted before the pid is used, because waitpid takes 0 and -1 to mean a group or any
        // child.
        ASSERT_GT(pid, 0) << c.name;
        struct stat st;
        // Polls each 10 ms, up to 1000 times, so it gives the copy about 10 s to write its record.
        for (int i = 0; i < 1000 && stat(record.c_str(), &st) != 0; i++) {
            usleep(10000);
        }
        EXPECT_EQ(c.record, ombrix::test::ReadFile(record)) << c.name;
        EXPECT_TRUE(process->kill()) << c.name;
        int status = 0;
        // Reaps the killed copy, which also shows that it was a direct child of this process.
        EXPECT_EQ(pid, waitpid(pid, &status, 0)) << c.name;
    }
    // One launch for each of the two cases.
    EXPECT_EQ(2, LaunchServices_LaunchCount(bundle.c_str()));
}

// An application counts as running while a process of the user's table holds its identifier.
TEST(VMWorkspaceAdditionsTest, AnApplicationRunsWhileTheTableHoldsItsIdentifier)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir runtime;
    // Points the process table at an empty directory, so applications of the real session do not
    // count.
    ombrix::test::ScopedEnv table("XDG_RUNTIME_DIR", runtime.path().c_str());
    NSString *self = NSString::stringWithUTF8String("com.example.self");
    EXPECT_FALSE(Workspace::isAppWithBundleIdentifierRunning(self));
    ASSERT_EQ(noErr, Carbon_RegisterApplication(0, "com.example.self", "/Applications/Self.app",
                                                false, false));
    EXPECT_TRUE(Workspace::isAppWithBundleIdentifierRunning(self));
    // The whole identifier must match; a leading part of it is not enough.
    EXPECT_FALSE(
        Workspace::isAppWithBundleIdentifierRunning(NSString::stringWithUTF8String("com.example")));
    EXPECT_FALSE(Workspace::isAppWithBundleIdentifierRunning(nullptr));
}

}  // namespace

namespace {

// A login manager of the test's own on a private bus: "GetSessionByPID" answers one session
// whose "Active" is what the test set; refuse makes it fail.
class FakeLogin1 {
public:
    FakeLogin1(const std::string &address, bool active, bool refuse)
        : active_(active), refuse_(refuse)
    {
        // Started in the body and not in the initializer list: thread_ is declared before lock_,
        // ready_ and owned_, which the thread uses and which must exist by then.
        thread_ = std::thread([this, address] { Run(address); });
        std::unique_lock<std::mutex> lock(lock_);
        // The condition also covers a thread that was done before the wait began, when its
        // notification would be missed.
        ready_.wait(lock, [this] { return owned_; });
    }
    ~FakeLogin1()
    {
        // Ends g_main_loop_run, after which the thread cleans up and can be joined. The members it
        // uses live until then.
        g_main_loop_quit(loop_);
        thread_.join();
    }

private:
    static constexpr const char *kXml =
        "<node>"
        " <interface name='org.freedesktop.login1.Manager'>"
        "  <method name='GetSessionByPID'><arg type='u' direction='in'/>"
        "   <arg type='o' direction='out'/></method>"
        " </interface>"
        " <interface name='org.freedesktop.login1.Session'>"
        "  <property name='Active' type='b' access='read'/>"
        " </interface>"
        "</node>";

    void Run(const std::string &address)
    {
        GMainContext *context = g_main_context_new();
        // GDBus delivers calls on the context that is the thread's default when an object is
        // registered. Pushing this one first brings them to the loop run below.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // The callbacks are plain C functions and capture nothing; the object reaches them as
        // data, the "this" given at registration. So one static table serves every instance.
        static const GDBusInterfaceVTable manager = {
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
               GVariant *, GDBusMethodInvocation *invocation, gpointer data) {
                if (static_cast<FakeLogin1 *>(data)->refuse_) {
                    g_dbus_method_invocation_return_dbus_error(
                        invocation, "org.freedesktop.login1.NoSessionForPID", "no session");
                    return;
                }
                // Must be the path at which the session object is registered below, as the caller
                // goes on to read "Active" there.
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(o)", "/org/freedesktop/login1/session/c1"));
            },
            nullptr,
            nullptr,
            {}};
        // The session has a property but no methods, so only the getter is set.
        static const GDBusInterfaceVTable session = {
            nullptr,
            [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
               GError **, gpointer data) -> GVariant * {
                return g_variant_new_boolean(static_cast<FakeLogin1 *>(data)->active_);
            },
            nullptr,
            {}};
        // The interfaces are indexed in the order of the XML: 0 is the manager, 1 the session.
        // Both objects are registered before the name is requested, so a caller that finds the
        // name finds them too.
        g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[0],
                                          &manager, this, nullptr, nullptr);
        g_dbus_connection_register_object(bus, "/org/freedesktop/login1/session/c1",
                                          info->interfaces[1], &session, this, nullptr, nullptr);
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        {
            // Set under the lock that the constructor's wait holds while it checks, so the change
            // cannot slip in between check and sleep.
            std::lock_guard<std::mutex> guard(lock_);
            owned_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        g_object_unref(bus);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // This and refuse_ are set before the thread starts and not changed later, so the callbacks
    // read them without the lock.
    bool active_;
    bool refuse_;
    // Made by the thread before it sets owned_ under the lock; the constructor waits for that, so
    // the destructor sees the finished pointer.
    GMainLoop *loop_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable ready_;
    bool owned_ = false;
};

}  // namespace

TEST(VMWorkspaceSessionTest, TheSessionIsActiveAsTheLoginManagerSays)
{
    {
        // A bus that cannot be reached counts as not active. The inner scope ends this setting
        // before the next one is made.
        ombrix::test::ScopedEnv none("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EXPECT_FALSE(NSWorkspaceVMAppKitAdditions::currentUserSessionIsActive());
    }
    ombrix::test::PrivateBus bus;
    ombrix::test::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    EXPECT_FALSE(NSWorkspaceVMAppKitAdditions::currentUserSessionIsActive());  // no manager
    // The last case has an active session that the manager refuses to name: the failed lookup
    // decides, and the answer is false.
    const struct {
        bool active, refuse, answer;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const auto &c : cases) {
        // Made anew for each case and gone at the end of the pass, so one manager at a time serves
        // the bus.
        FakeLogin1 login1(bus.address(), c.active, c.refuse);
        EXPECT_EQ(NSWorkspaceVMAppKitAdditions::currentUserSessionIsActive(), c.answer)
            << c.active << c.refuse;
    }
}
