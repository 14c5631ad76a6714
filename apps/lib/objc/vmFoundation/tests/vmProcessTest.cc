#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logCapture.h"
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

}  // namespace
