#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logCapture.h"
#include "testSupport.h"
#include "vmProcess.h"

namespace {

class DeathObserver : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMProcessTestObserver", &NSObject::Class(),
                                      {{"onDeath:", "v@:@", [](id self, NSInvocation &inv) {
                                            auto *o = static_cast<DeathObserver *>(self);
                                            o->calls++;
                                            o->last = inv.arguments()[0].object;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int calls = 0;
    id last = nullptr;
};

SEL OnDeath()
{
    return sel_registerName("onDeath:");
}

// A child that waits until it is killed; reaped by the test.
pid_t Sleeper()
{
    pid_t pid = fork();
    if (pid == 0) {
        for (;;) {
            pause();
        }
    }
    return pid;
}

VMProcess *ProcessOf(pid_t pid)
{
    ProcessSerialNumber psn;
    EXPECT_EQ(noErr, GetProcessForPID(pid, &psn));
    return VMProcess::processWithSerialNumber(psn);
}

bool RunUntil(const std::function<bool()> &done)
{
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + 30;
    while (!done() && CFAbsoluteTimeGetCurrent() < deadline) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, deadline - CFAbsoluteTimeGetCurrent(), true);
    }
    return done();
}

TEST(VMProcessTest, DeathIsToldToEveryObserverCallOnTheRunLoop)
{
    NSAutoreleasePool pool;
    pid_t child = Sleeper();
    VMProcess *process = ProcessOf(child);
    auto *twice = new DeathObserver;
    auto *removed = new DeathObserver;
    process->addObserverForProcessDeath(twice, OnDeath());
    process->addObserverForProcessDeath(twice, OnDeath());
    process->addObserverForProcessDeath(removed, OnDeath());
    process->removeObserverForProcessDeath(removed);
    EXPECT_EQ(child, process->pid());
    EXPECT_TRUE(process->kill());
    ASSERT_TRUE(RunUntil([&] { return twice->calls == 2; }));
    EXPECT_EQ(process, twice->last);
    EXPECT_EQ(0, removed->calls);
    waitpid(child, NULL, 0);
    EXPECT_FALSE(process->isValid());
    EXPECT_FALSE(process->kill());
    // Watching an ended process fails, logged; the observer is not added.
    ombrix::test::LogCapture log;
    process->addObserverForProcessDeath(removed, OnDeath());
    EXPECT_TRUE(log.contains("unable to register, ignoring request"));
    twice->release();
    removed->release();
}

TEST(VMProcessTest, IdentityAndTheCurrentProcess)
{
    NSAutoreleasePool pool;
    VMProcess *self = VMProcess::currentProcess();
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(self, VMProcess::currentProcess());
    EXPECT_EQ(getpid(), self->pid());
    EXPECT_TRUE(self->isEqual(ProcessOf(getpid())));
    EXPECT_FALSE(self->isEqual(ProcessOf(getppid())));
    EXPECT_EQ(nullptr, self->bundleIdentifier());
    // The same pid with another start time is another process, and not running.
    ProcessSerialNumber other = self->processSerialNumber();
    other.highLongOfPSN += 1;
    VMProcess *stranger = VMProcess::processWithSerialNumber(other);
    EXPECT_FALSE(stranger->isEqual(self));
    EXPECT_EQ(0, stranger->pid());
    EXPECT_FALSE(stranger->kill());
}

// Application processes registered in a table of the test's own, as a launcher registers
// what it starts.
class VMProcessTableTest : public testing::Test {
protected:
    struct App {
        pid_t pid;
        ProcessSerialNumber psn;
    };
    App Launch(const char *bundleId, const char *path, bool uiElement = false,
               bool backgroundOnly = false)
    {
        App app{Sleeper(), {}};
        children.push_back(app.pid);
        EXPECT_EQ(noErr, GetProcessForPID(app.pid, &app.psn));
        EXPECT_EQ(noErr,
                  Carbon_RegisterApplication(app.pid, bundleId, path, uiElement, backgroundOnly));
        return app;
    }
    void TearDown() override
    {
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
        }
    }
    ombrix::test::TempDir runtime;
    ombrix::test::ScopedEnv table{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    std::vector<pid_t> children;
    NSAutoreleasePool pool;
};

TEST_F(VMProcessTableTest, LookupsFindTheFirstOfTheRunningCopies)
{
    App first = Launch("com.example.tool", "/Applications/Tool.app");
    App second = Launch("com.example.tool", "/Applications/Tool.app");
    App other = Launch("com.example.other", "/Applications/Other Tool.app");
    VMProcess *found =
        VMProcess::processWithBundleIdentifier(NSString::stringWithUTF8String("com.example.tool"));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(first.pid, found->pid());
    EXPECT_EQ("com.example.tool", found->bundleIdentifier()->UTF8String());
    VMProcess *byURL = VMProcess::processWithURL(NSURL::URLWithString(
        NSString::stringWithUTF8String("file:///Applications/Other%20Tool.app")));
    ASSERT_NE(nullptr, byURL);
    EXPECT_EQ(other.pid, byURL->pid());
    EXPECT_EQ(nullptr, VMProcess::processWithBundleIdentifier(
                           NSString::stringWithUTF8String("com.example.none")));

    std::vector<pid_t> walked;
    VMProcessEnumerator *processes = VMProcess::processEnumerator();
    while (VMProcess *p = processes->nextObject()) {
        walked.push_back(p->pid());
    }
    EXPECT_EQ((std::vector<pid_t>{first.pid, second.pid, other.pid}), walked);

    // The first copy ends: the second is found, and the ended one's entry is passed over.
    ::kill(first.pid, SIGKILL);
    waitpid(first.pid, NULL, 0);
    found =
        VMProcess::processWithBundleIdentifier(NSString::stringWithUTF8String("com.example.tool"));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(second.pid, found->pid());
}

TEST_F(VMProcessTableTest, AUserInterfaceElementHasNoUI)
{
    const struct {
        bool uiElement;
        bool backgroundOnly;
        bool hasUI;
    } cases[] = {
        {false, false, true},
        {true, false, false},
        {false, true, false},
        {true, true, false},
    };
    for (const auto &c : cases) {
        App app =
            Launch("com.example.flags", "/Applications/Flags.app", c.uiElement, c.backgroundOnly);
        VMProcess *process = VMProcess::processWithSerialNumber(app.psn);
        EXPECT_EQ(c.hasUI, process->hasUI()) << c.uiElement << c.backgroundOnly;
        NSDictionary *info = process->info();
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(app.pid, static_cast<NSNumber *>(info->objectForKey("pid"))->intValue());
        EXPECT_EQ("/Applications/Flags.app", info->objectForKey("BundlePath")->description());
    }
}

TEST_F(VMProcessTableTest, TheActiveProcessIsTheOneLastActivated)
{
    App one = Launch("com.example.one", "/Applications/One.app");
    App two = Launch("com.example.two", "/Applications/Two.app");
    EXPECT_EQ(nullptr, VMProcess::activeProcess());
    VMProcess *first = VMProcess::processWithSerialNumber(one.psn);
    VMProcess *second = VMProcess::processWithSerialNumber(two.psn);
    first->activate();
    EXPECT_TRUE(first->isActiveApplication());
    second->activateForFrontWindow();
    EXPECT_TRUE(second->isActiveApplication());
    EXPECT_FALSE(first->isActiveApplication());
    EXPECT_EQ(two.pid, VMProcess::activeProcess()->pid());
    // An ended process cannot come to the front, and the front one ending leaves none.
    second->kill();
    waitpid(two.pid, NULL, 0);
    EXPECT_EQ(nullptr, VMProcess::activeProcess());
    ombrix::test::LogCapture log;
    second->activate();
    EXPECT_TRUE(log.contains("-[VMProcess activate], Error: -600"));
}

TEST_F(VMProcessTableTest, AnotherUsersProcessIsNotKilled)
{
    App app = Launch("com.example.root", "/Applications/Root.app");
    ProcessSerialNumber psn = app.psn;
    int status = ombrix::test::RunUnprivileged([psn] {
        NSAutoreleasePool pool;
        if (geteuid() == 0) {
            return ombrix::test::kChildSkipped;
        }
        VMProcess *process = VMProcess::processWithSerialNumber(psn);
        CHILD_REQUIRE(process->pid() != 0);
        CHILD_REQUIRE(!process->kill());
        CHILD_REQUIRE(KillProcess(&psn) == permErr);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "the test does not run as root");
    EXPECT_EQ(0, ::kill(app.pid, 0));
    // A number whose start time no longer matches names no process: the pid is spared.
    ProcessSerialNumber reused = app.psn;
    reused.highLongOfPSN ^= 1;
    EXPECT_EQ(procNotFound, KillProcess(&reused));
    EXPECT_EQ(0, ::kill(app.pid, 0));
    EXPECT_TRUE(VMProcess::processWithSerialNumber(app.psn)->kill());
}

TEST(VMProcessTest, SerialNumbersTravelAsOneNumber)
{
    NSAutoreleasePool pool;
    NSNumber *number = VMNumberWithUInt64(1, 2);
    EXPECT_EQ(4294967298LL, number->longLongValue());
    ProcessSerialNumber psn = VMProcessSerialNumberFromNumber(number);
    EXPECT_EQ(1u, psn.highLongOfPSN);
    EXPECT_EQ(2u, psn.lowLongOfPSN);
}

}  // namespace
