// The Poll loop of a test program. Fixtures that keep one loop across tests take it from
// SharedPollLoop(); a test that needs a loop of its own, or none, holds an OwnPollLoop, which
// takes the shared loop down for that test (the next SharedPollLoop() brings it back). Every
// fixture of a program installs and exits the loop through these, so none exits a loop
// another still counts on, nor installs one over another's tables.
#pragma once

#include "onPoll.h"
#include "pollDefault.h"

namespace ombrix::test {

inline bool &SharedPollLoopUp()
{
    static bool up = false;
    return up;
}

// The shared loop's interface (the caller releases it), the loop installed when it is not up.
inline IDudoPoll *SharedPollLoop()
{
    if (!SharedPollLoopUp()) {
        Poll_InitDefaultLocked();
        SharedPollLoopUp() = true;
    }
    return DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
}

class OwnPollLoop {
public:
    // install: a fresh default loop for the holder (else no loop until Install).
    explicit OwnPollLoop(bool install = true)
    {
        if (SharedPollLoopUp()) {
            Poll_Exit();
            SharedPollLoopUp() = false;
        }
        if (install) {
            Install();
        }
    }
    ~OwnPollLoop() { Exit(); }
    OwnPollLoop(const OwnPollLoop &) = delete;
    OwnPollLoop &operator=(const OwnPollLoop &) = delete;

    void Install()
    {
        if (!mInstalled) {
            Poll_InitDefault();
            mInstalled = true;
        }
    }
    void Exit()
    {
        if (mInstalled) {
            Poll_Exit();
            mInstalled = false;
        }
    }

private:
    bool mInstalled = false;
};

}  // namespace ombrix::test
