/*
 * Collects a child's wait status with waitpid, either blocking in wait() or through a repeating
 * timer that asks without blocking until the child has ended. A child can be collected only once,
 * so a watch is used in one of the two ways and for one wait. WaitFor returns 0 only under
 * WNOHANG, for a child still running.
 */
#include "obxChildWatch.h"

#include <errno.h>
#include <sys/wait.h>

#include "vm_assert.h"

namespace {

const CFTimeInterval kPollSeconds = 0.1;

// waitpid, repeated while a signal interrupts it. A failure or another process is an
// internal error: the caller named a child that is not its own.
pid_t WaitFor(pid_t pid, int *status, int options)
{
    pid_t ended;
    do {
        ended = waitpid(pid, status, options);
    } while (ended == -1 && errno == EINTR);
    if (ended == -1 || (ended != 0 && ended != pid)) {
        Panic("OBXChildWatch: waitpid for %d failed: %d\n", (int)pid, ended == -1 ? errno : 0);
    }
    return ended;
}

}  // namespace

const NSClassInfo &OBXChildWatch::Class()
{
    static const NSClassInfo info("OBXChildWatch", &NSObject::Class(),
                                  {{"onTimer:", "v@:@", [](id self, NSInvocation &inv) {
                                        static_cast<OBXChildWatch *>(self)->onTimer(
                                            static_cast<NSTimer *>(inv.arguments()[0].object));
                                        return NSArgument();
                                    }}});
    return info;
}

bool OBXChildWatch::isSuccess(int status)
{
    // The low seven bits hold the ending signal and the next byte the exit code: exit code 1
    // arrives as 0x100 and a kill by signal 9 as 0x09, and both fail.
    return (status & 0x7F) == 0 && (status & ~0xFF) == 0;
}

OBXChildWatch *OBXChildWatch::initWithPid(pid_t pid)
{
    pid_ = pid;
    return this;
}

OBXChildWatch::~OBXChildWatch() = default;

int OBXChildWatch::wait()
{
    int status = 0;
    WaitFor(pid_, &status, 0);
    return status;
}

void OBXChildWatch::waitWithTarget(id target, SEL didEndSelector, NSDictionary *contextInfo)
{
    target_.reset(target);
    action_ = didEndSelector;
    args_.reset(contextInfo);
    timer_.reset(NSTimer::scheduledTimerWithTimeInterval(
        kPollSeconds, this, sel_registerName("onTimer:"), nullptr, true));
    // Fires at once, so for a child that has already ended the target is called before this method
    // returns.
    timer_->fire();
}

void OBXChildWatch::onTimer(NSTimer *)
{
    int status = 0;
    // The timer is tested first: after the end has been reported, another tick must not wait again
    // for a collected child, which would panic.
    if (!timer_ || WaitFor(pid_, &status, WNOHANG) == 0) {
        return;
    }
    // The timer holds the last reference to this watch when its owner has let it go.
    NSHolder<OBXChildWatch> self(this);
    // Everything is taken into locals before the call, so the target may drop or change the watch
    // while it handles the message.
    NSHolder<NSObject> target = std::move(target_);
    NSHolder<NSDictionary> args = std::move(args_);
    NSHolder<NSTimer> timer = std::move(timer_);
    timer->invalidate();
    NSInvocation call(action_, {NSArgument::Object(NSNumber::numberWithInt(status)),
                                NSArgument::Object(args.get())});
    call.invokeWithTarget(target.get());
}
