// The workspace's active application: what the user's process table holds of the front
// process, under the keys callers read, and nothing when no running process is in front.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "appKitWorkspace.h"
#include "carbonProcesses.h"
#include "foundationValues.h"
#include "testSupport.h"

namespace {

using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

// An idle child process, killed when this goes.
class Child {
public:
    // The child stays in the loop because pause returns after any signal that is handled, and so
    // it never runs the test's code or this destructor. If fork fails, pid_ is -1 and End has
    // nothing to do.
    Child()
    {
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) {
                pause();
            }
        }
    }
    ~Child() { End(); }
    // Kills the child and then waits for it, since a killed child that nobody waits for keeps its
    // process id as a zombie. Setting pid_ to -1 makes a second call harmless: the destructor
    // after an explicit End cannot signal another process that has since been given the same id.
    void End()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The text under the key, "(none)" without one, "(not text)" for another kind of value.
std::string TextFor(NSDictionary *application, const char *key)
{
    id value = application->objectForKey(key);
    if (value == nullptr) {
        return "(none)";
    }
    // The class is checked first because the static_cast below checks nothing itself.
    if (!value->isKindOfClass(NSString::Class())) {
        return "(not text)";
    }
    return static_cast<NSString *>(value)->UTF8String();
}

// Each row brings a new child to the front, with or without registering it, and reads back the
// dictionary. The process id is expected in every row, even where the identity's keys are all
// absent.
TEST(AppKitWorkspaceActiveApplicationTest, TheFrontProcessGivesItsRegisteredIdentity)
{
    // The wanted name is the last part of the path without its extension: "/Applications/Text
    // Editor.app" gives "Text Editor". In "/opt/.hidden" the leading dot starts no extension, so
    // the name stays ".hidden". An empty path gives neither path nor name. Bytes that are not
    // UTF-8 do not make the registration fail; their keys are left out.
    const struct {
        const char *what;
        bool registers;
        const char *bundleIdentifier;
        const char *bundlePath;
        const char *wantIdentifier;
        const char *wantPath;
        const char *wantName;
    } cases[] = {
        {"a registered bundle", true, "com.example.editor", "/Applications/Text Editor.app",
         "com.example.editor", "/Applications/Text Editor.app", "Text Editor"},
        {"a folder without extension", true, "com.example.tool", "/opt/tools/tool",
         "com.example.tool", "/opt/tools/tool", "tool"},
        {"a name starting with a dot", true, "com.example.dot", "/opt/.hidden", "com.example.dot",
         "/opt/.hidden", ".hidden"},
        {"an identifier only", true, "com.example.bare", "", "com.example.bare", "(none)",
         "(none)"},
        {"texts that are not UTF-8", true, "com.example.\xff", "/Applications/\xc3(.app", "(none)",
         "(none)", "(none)"},
        {"a process that never registered", false, "", "", "(none)", "(none)", "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NSAutoreleasePool pool;
        TempDir runtime;
        // A new folder for each row starts with an empty process table, so no registration or
        // front process of an earlier row, or of the user's real session, is seen.
        ScopedEnv table("XDG_RUNTIME_DIR", runtime.path().c_str());
        Child child;
        ProcessSerialNumber psn = {};
        // The serial number is asked for before the child registers and must be given all the
        // same; the row that never registers depends on that.
        ASSERT_EQ(noErr, GetProcessForPID(child.pid(), &psn));
        if (c.registers) {
            ASSERT_EQ(noErr, Carbon_RegisterApplication(child.pid(), c.bundleIdentifier,
                                                        c.bundlePath, false, false));
        }
        ASSERT_EQ(noErr, SetFrontProcess(&psn));

        NSDictionary *application = NSWorkspace::sharedWorkspace()->activeApplication();
        // The dictionary and the id are asserted, not just expected, because the lines after them
        // dereference both.
        ASSERT_NE(nullptr, application);
        id pid = application->objectForKey("NSApplicationProcessIdentifier");
        ASSERT_NE(nullptr, pid);
        ASSERT_TRUE(pid->isKindOfClass(NSNumber::Class()));
        EXPECT_EQ(child.pid(), static_cast<NSNumber *>(pid)->intValue());
        EXPECT_EQ(c.wantIdentifier, TextFor(application, "NSApplicationBundleIdentifier"));
        EXPECT_EQ(c.wantPath, TextFor(application, "NSApplicationPath"));
        EXPECT_EQ(c.wantName, TextFor(application, "NSApplicationName"));
    }
}

// Goes through three states in order: no front process chosen, a running one, and the same one
// after it has ended.
TEST(AppKitWorkspaceActiveApplicationTest, NoneWithoutARunningFrontProcess)
{
    NSAutoreleasePool pool;
    TempDir runtime;
    ScopedEnv table("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_EQ(nullptr, NSWorkspace::sharedWorkspace()->activeApplication()) << "none made front";

    Child child;
    ProcessSerialNumber psn = {};
    ASSERT_EQ(noErr, GetProcessForPID(child.pid(), &psn));
    ASSERT_EQ(noErr, Carbon_RegisterApplication(child.pid(), "com.example.gone", "", false, false));
    ASSERT_EQ(noErr, SetFrontProcess(&psn));
    // Shows that the child was reported while it ran, so the null below can only come from its
    // end.
    ASSERT_NE(nullptr, NSWorkspace::sharedWorkspace()->activeApplication());
    // End also waits for the child, so its id is gone from the system, not held by a zombie, when
    // the workspace is asked again.
    child.End();
    EXPECT_EQ(nullptr, NSWorkspace::sharedWorkspace()->activeApplication()) << "front one ended";
}

}  // namespace
