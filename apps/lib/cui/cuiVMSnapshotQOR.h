// One snapshot of a VM on a remote server, copied from an entry of the server's snapshot tree
// when the snapshot model rebuilds. Only SetInfo changes it afterwards, and only locally.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMSnapshot.h"

#include <glibmm/object.h>

#include <memory>
#include <vector>

namespace cui {

class Snapshot;

class VMSnapshotQOR : public VMSnapshot {
public:
    // entry: a snapshot-tree entry ("name", "description", "createTime", "state", "snapshot").
    explicit VMSnapshotQOR(const Glib::RefPtr<Glib::Object> &entry);
    ~VMSnapshotQOR() override;

    int GetKind() override { return KIND_SNAPSHOT; }
    utf::string GetDisplayName() override { return mName; }
    utf::string GetDescription() override { return mDescription; }
    int GetCreateTime() override { return mCreateTime; }
    int GetUID() override { return UIDFromObject(mObject); }
    int GetPowerState() override { return mPowerState; }
    std::vector<utf::string> GetClones() override { return {}; }
    bool HasClones() override { return false; }
    bool IsReplay() override { return false; }
    std::vector<utf::string> GetReplays() override { return {}; }
    utf::string GetReplaySessionName() override { return utf::string(); }
    bool HasIndependentDisks() override { return false; }
    int GetType() override { return TYPE_NORMAL; }
    unsigned GetClientFlags() override { return 0; }
    std::list<unsigned> GetTiers() override { return {}; }
    std::vector<utf::string> GetFilenames() override { return {}; }
    // Keeps name and description; the rest has no place on the server.
    void SetInfo(const utf::string &name, const utf::string &description, unsigned clientFlags,
                 const std::list<unsigned> &tiers) override;

    // The number after the last "-" of the object's reference (the whole reference without
    // one); 0 when none can be read or it does not fit an int, and for no object.
    static int UIDFromObject(const Glib::RefPtr<Glib::Object> &object);
    // The server's power-state number as this interface counts it; an unknown one reads as
    // powered off.
    static int PowerStateFromServer(int state);
    // The snapshot's managed object; empty when the entry named none.
    Glib::RefPtr<Glib::Object> GetObject() const { return mObject; }

    // Keeps node alive as long as this snapshot: the model's uid map holds one node per uid,
    // so a node whose uid a later entry took is owned here (with those it owned).
    void Adopt(Snapshot *node);

private:
    utf::string mName;
    utf::string mDescription;
    int mCreateTime = 0;
    int mPowerState = POWER_OFF;
    Glib::RefPtr<Glib::Object> mObject;
    std::vector<std::unique_ptr<Snapshot>> mAdopted;
};

}  // namespace cui
