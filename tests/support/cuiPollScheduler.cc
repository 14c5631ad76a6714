#include "cuiPollScheduler.h"

#include "pollRegistry.h"

namespace ombrix::test {

PollScheduler::~PollScheduler()
{
    for (const auto &timer : mPending) {
        Poll_CB_RTimeRemove(Fire, timer.get(), FALSE);
    }
}

sigc::connection PollScheduler::Schedule(const sigc::slot<void> &callback, unsigned delayMs)
{
    mPending.push_back(std::make_unique<Timer>(Timer{this, callback}));
    Timer *timer = mPending.back().get();
    Poll_CB_RTime(Fire, timer, (int)(delayMs * 1000), FALSE, nullptr);
    return sigc::connection(timer->callback);
}

void PollScheduler::Fire(void *data)
{
    Timer *timer = static_cast<Timer *>(data);
    PollScheduler *owner = timer->owner;
    // The callback runs as a copy once its timer is gone: it may schedule or cancel others.
    sigc::slot<void> callback = timer->callback;
    owner->mPending.remove_if([timer](const auto &t) { return t.get() == timer; });
    if (!callback.empty() && !callback.blocked()) {
        callback();
    }
}

}  // namespace ombrix::test
