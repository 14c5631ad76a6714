// Record and replay of one VM's sessions.
#pragma once

#include <sigc++/sigc++.h>

namespace cui {

class VM;

class ReplayMgr : public sigc::trackable {
public:
    enum State { STATE_UNAVAILABLE = 0, STATE_RECORDING = 1, STATE_REPLAYING = 2 };

    explicit ReplayMgr(VM *vm);
    virtual ~ReplayMgr();

    State GetState() const { return STATE_UNAVAILABLE; }
    bool IsAvailable() const { return false; }
    bool IsCommandPending() const { return false; }
    bool IsStateChangePending() const { return false; }
    // A jump to another point of a recording.
    bool IsGotoInProgress() const { return false; }
    bool IsStopAtPending() const { return false; }
    bool IsDebuggerAttached() const { return false; }

    sigc::signal<void> stateChanged;

private:
    VM *mVM;
};

}  // namespace cui
