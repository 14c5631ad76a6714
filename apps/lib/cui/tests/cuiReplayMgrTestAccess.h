// The replay manager's members that tests set or read directly.
#pragma once

#include "cuiRecording.h"
#include "cuiReplayMgr.h"

namespace cui {

class ReplayMgrStateTestAccess {
public:
    // The manager owns recording from now on; it becomes the active one.
    static void AddActive(ReplayMgr &m, const utf::string &name, Recording *recording)
    {
        m.mRecordings[name] = recording;
        m.mActiveRecording = name;
    }
    static void SetActiveName(ReplayMgr &m, const utf::string &name) { m.mActiveRecording = name; }
    static void SetSpeed(ReplayMgr &m, int speed) { m.mSpeed = speed; }
    static void SetState(ReplayMgr &m, int state) { m.mState = state; }
    static void SetEndRequested(ReplayMgr &m, bool on) { m.mEndRequested = on; }
    static bool GetEndRequested(const ReplayMgr &m) { return m.mEndRequested; }
    static void SetSnapshotOpPending(ReplayMgr &m, bool on) { m.mSnapshotOpPending = on; }
    // A placed stop marker the VM has not reached yet.
    static void SetStopPending(ReplayMgr &m) { m.mStopPending = true; }
    static void SetDebuggerAttached(ReplayMgr &m, bool on) { m.mDebuggerAttached = on; }
    // A random access waiting for its stop marker, with every flag it may hold.
    static void SetWaitingForMarker(ReplayMgr &m)
    {
        m.mRandomAccess = true;
        m.mStopPending = true;
        m.mSnapshotOpPending = true;
    }
};

}  // namespace cui
