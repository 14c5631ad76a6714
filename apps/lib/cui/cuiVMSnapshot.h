// One node of a VM's snapshot tree as a back-end gives it to the snapshot model: a stored
// snapshot, or one of the model's own placeholder entries.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <vector>

#include "utfString.h"

namespace cui {

class VMSnapshot : public sigc::trackable {
public:
    enum Kind { KIND_SNAPSHOT = 0, KIND_ROOT = 1, KIND_YOU_ARE_HERE = 2 };
    // The snapshot's own power-state numbers.
    enum PowerState {
        POWER_UNDEFINED = 0,
        POWER_OFF = 1,
        POWER_ON = 2,
        POWER_SUSPENDED = 3,
    };
    enum Type { TYPE_NORMAL = 0, TYPE_SCREENSHOT = 1 };
    // Client flags: a snapshot never shown, and one taken automatically (shown only while the
    // tree shows autosaves). Other bits are carried along unchanged.
    static constexpr unsigned SNAPSHOT_FLAG_HIDDEN = 1;
    static constexpr unsigned SNAPSHOT_FLAG_AUTOSAVE = 8;

    VMSnapshot() = default;
    VMSnapshot(const VMSnapshot &) = delete;
    VMSnapshot &operator=(const VMSnapshot &) = delete;
    virtual ~VMSnapshot();

    virtual int GetKind() = 0;
    virtual utf::string GetDisplayName() = 0;
    virtual utf::string GetDescription() = 0;
    // Seconds since 1970.
    virtual int GetCreateTime() = 0;
    virtual int GetUID() = 0;
    virtual int GetPowerState() = 0;
    // The configuration files of the linked clones made from this snapshot.
    virtual std::vector<utf::string> GetClones() = 0;
    virtual bool HasClones() = 0;
    virtual bool IsReplay() = 0;
    virtual std::vector<utf::string> GetReplays() = 0;
    virtual utf::string GetReplaySessionName() = 0;
    virtual bool HasIndependentDisks() = 0;
    virtual int GetType() = 0;
    virtual unsigned GetClientFlags() = 0;
    virtual std::list<unsigned> GetTiers() = 0;
    virtual std::vector<utf::string> GetFilenames() = 0;
    // Changes the node's own copy only.
    virtual void SetInfo(const utf::string &displayName, const utf::string &description,
                         unsigned clientFlags, const std::list<unsigned> &tiers) = 0;
};

}  // namespace cui
