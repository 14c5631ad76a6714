// A scheduler for cui::ScheduleCallback on the Poll loop of the test's thread, installed for
// its lifetime (the slot it replaced comes back at destruction). Each callback is copied and
// runs once from a later loop turn after at least its delay; disconnecting the returned
// connection, or the death of a trackable the callback is bound to, cancels it. Without a
// loop, or for a delay the loop cannot wait, it warns and returns an empty connection. One made
// with install false serves only its owner's Schedule calls and leaves the slot as it is.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <memory>

#include "cuiScheduler.h"

namespace ombrix::test {

class LoopScheduler {
public:
    explicit LoopScheduler(bool install = true);
    // Callbacks still waiting are taken off the loop and never run.
    ~LoopScheduler();
    LoopScheduler(const LoopScheduler &) = delete;
    LoopScheduler &operator=(const LoopScheduler &) = delete;

    sigc::connection Schedule(const sigc::slot<void> &callback, unsigned int delayMs);
    size_t Pending() const { return mPending.size(); }

private:
    struct Timer {
        LoopScheduler *owner;
        sigc::slot<void> callback;
    };

    static void Fire(void *data);
    void Forget(Timer *timer);

    std::list<std::unique_ptr<Timer>> mPending;
    bool mInstalled;
    cui::ScheduleSlot mReplaced;
};

}  // namespace ombrix::test
