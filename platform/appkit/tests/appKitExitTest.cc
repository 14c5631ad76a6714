// The workspace's session-events thread at the process's end: caught in the middle of a log
// line as exit or the application's termination begins, it ends before the statics made
// before it go and before the delegate tears the libraries down.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "appKitApplication.h"
#include "appKitWorkspace.h"
#include "log.h"
#include "testSupport.h"

// After the product's headers: GLib's MIN and MAX replace theirs quietly.
#include <glib.h>

namespace {

using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

void Say(const char *text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// Holds the session worker in its second log line (the system bus's, from the reply to its
// connection: nothing else is left to dispatch then) until its context is woken with nothing
// to dispatch, which only the worker's stop does; then says it logged.
struct HeldLog {
    std::mutex lock;
    std::condition_variable changed;
    int workerLines = 0;
    bool inLog = false;

    static HeldLog &The()
    {
        static HeldLog &held = *new HeldLog;
        return held;
    }
    static void Log(const char *fmt, va_list args)
    {
        HeldLog &h = The();
        char line[512];
        vsnprintf(line, sizeof line, fmt, args);
        if (syscall(SYS_gettid) == getpid() || strncmp(line, "Session events:", 15) != 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> l(h.lock);
            if (++h.workerLines != 2) {
                return;
            }
            h.inLog = true;
            h.changed.notify_all();
        }
        GMainContext *context = g_main_context_get_thread_default();
        while (g_main_context_iteration(context, TRUE)) {
        }
        Say("worker logged\n");
    }
    void WaitInLog()
    {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return inLog; });
    }
};

// Says when the statics go that were made before the worker.
struct Sentinel {
    ~Sentinel() { Say("statics gone\n"); }
};

// No bus can be reached: the worker says so for the session bus at once, for the system bus
// once its connection failed.
class AppKitExitTest : public testing::Test {
protected:
    void StartHeldWorker()
    {
        Log_RegisterBasicFunctions(HeldLog::Log, HeldLog::Log);
        NSWorkspace::sharedWorkspace();
        HeldLog::The().WaitInLog();
    }
    TempDir dir_;
    ScopedEnv system_{"DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.file("none")).c_str()};
    ScopedEnv session_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
};

TEST_F(AppKitExitTest, ExitWaitsForTheWorkersLineBeforeTheStaticsMadeBeforeItGo)
{
    EXPECT_EXIT(
        {
            static Sentinel sentinel;
            StartHeldWorker();
            exit(0);
        },
        testing::ExitedWithCode(0), "worker logged\nstatics gone\n");
}

class TerminateRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitExitTestDelegate", &NSObject::Class(),
            {{"applicationWillTerminate:", "v@:@", [](id, NSInvocation &) {
                  Say("will terminate\n");
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

TEST_F(AppKitExitTest, TerminateEndsTheWorkerBeforeTheDelegateTearsDown)
{
    EXPECT_EXIT(
        {
            StartHeldWorker();
            NSApplication::sharedApplication()->setDelegate(new TerminateRecorder);
            NSApplication::sharedApplication()->terminate(nullptr);
        },
        testing::ExitedWithCode(0), "worker logged\nwill terminate\n");
}

}  // namespace
