// Waits for a child process the caller started to end, blocking or by polling from the run
// loop, and hands its wait status on.
#pragma once

#include <sys/types.h>

#include "foundationTimer.h"
#include "foundationValues.h"

class OBXChildWatch : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Whether the child ended normally with exit code 0.
    static bool isSuccess(int status);

    OBXChildWatch *initWithPid(pid_t pid);
    // Blocks until the child ends; its wait status.
    int wait();
    // Polls every 0.1 s on the current run loop (at once first) and, once the child ended,
    // sends didEndSelector to the target with the wait status (a number) and the context.
    // Target and context stay retained until then; the watch keeps itself alive as long.
    void waitWithTarget(id target, SEL didEndSelector, NSDictionary *contextInfo);

protected:
    ~OBXChildWatch() override;

private:
    void onTimer(NSTimer *timer);

    pid_t pid_ = 0;
    NSHolder<NSTimer> timer_;
    NSHolder<NSObject> target_;
    SEL action_ = nullptr;
    NSHolder<NSDictionary> args_;
};
