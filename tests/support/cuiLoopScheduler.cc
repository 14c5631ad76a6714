/*
 * Puts delayed slots on the Poll loop, each held in a heap entry of mPending whose address is the
 * loop's callback data. Schedule adds the entry, Fire drops it before running the slot, and the
 * destructor takes the rest off the loop, so no registration outlives its entry.
 */
#include "cuiLoopScheduler.h"

#include <limits.h>

#include "log.h"
#include "pollRegistry.h"

namespace ombrix::test {

LoopScheduler::LoopScheduler(bool install) : mInstalled(install), mReplaced(cui::ScheduleCallback)
{
    if (mInstalled) {
        cui::ScheduleCallback = sigc::mem_fun(*this, &LoopScheduler::Schedule);
    }
}

LoopScheduler::~LoopScheduler()
{
    if (mInstalled) {
        cui::ScheduleCallback = mReplaced;
    }
    for (const auto &timer : mPending) {
        Poll_CB_RTimeRemove(Fire, timer.get(), FALSE);
    }
}

sigc::connection LoopScheduler::Schedule(const sigc::slot<void> &callback, unsigned int delayMs)
{
    // The loop takes its delay in microseconds as an int.
    if (delayMs > INT_MAX / 1000) {
        // INT_MAX / 1000 is 2147483, so 2147483 ms still fits as 2147483000 us and 2147484 ms is
        // refused.
        Warning("LoopScheduler: cannot wait %u ms\n", delayMs);
        return sigc::connection();
    }
    mPending.push_back(std::make_unique<Timer>(Timer{this, callback}));
    Timer *timer = mPending.back().get();
    if (Poll_CB_RTime(Fire, timer, static_cast<int>(delayMs * 1000), FALSE, nullptr) !=
        OMBRIX_STATUS_SUCCESS) {
        Warning("LoopScheduler: no loop to run a callback on\n");
        mPending.pop_back();
        return sigc::connection();
    }
    // Tied to the stored copy, not the caller's slot: disconnecting empties that copy, which Fire
    // then skips, but Pending counts the entry until its delay is over.
    return sigc::connection(timer->callback);
}

void LoopScheduler::Forget(Timer *timer)
{
    mPending.remove_if([timer](const auto &t) { return t.get() == timer; });
}

void LoopScheduler::Fire(void *data)
{
    Timer *timer = static_cast<Timer *>(data);
    // The callback may schedule or cancel others, so it runs as a copy once its timer is gone.
    sigc::slot<void> callback = timer->callback;
    timer->owner->Forget(timer);
    if (!callback.empty() && !callback.blocked()) {
        callback();
    }
}

}  // namespace ombrix::test
