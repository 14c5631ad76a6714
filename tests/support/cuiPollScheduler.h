// Deferred callbacks on the Poll default loop, as the UI's run-loop timer gives them: each
// slot runs once after its delay from a later turn of the loop; disconnecting the returned
// connection, or the death of an object the slot is bound to, cancels it.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <memory>

namespace ombrix::test {

class PollScheduler {
public:
    PollScheduler() = default;
    PollScheduler(const PollScheduler &) = delete;
    PollScheduler &operator=(const PollScheduler &) = delete;
    // Callbacks still waiting are removed from the loop and never run.
    ~PollScheduler();

    sigc::connection Schedule(const sigc::slot<void> &callback, unsigned delayMs);
    size_t Pending() const { return mPending.size(); }

private:
    struct Timer {
        PollScheduler *owner;
        sigc::slot<void> callback;
    };

    static void Fire(void *data);

    std::list<std::unique_ptr<Timer>> mPending;
};

}  // namespace ombrix::test
