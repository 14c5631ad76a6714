// A stored snapshot of a local VM: one element of the VM's "snapshot/tree/#/", read once at
// construction and answered from its own copy afterwards.
#pragma once

#include "cuiVMSnapshot.h"
#include "dudoProxy.h"

struct DudoReadView;

namespace cui {

class VMSnapshotDUDO : public VMSnapshot {
public:
    // ctx: a context inside the tree's read transaction, or one whose reads view (the
    // refresh's read view of the snapshot subtree, else null) serves; elementPath: absolute.
    // Keeps none. Throws InconsistentSnapshotTreeError for UID 0 and dudo::Error for a
    // failed read.
    VMSnapshotDUDO(const dudo::Ctx &ctx, const utf::string &elementPath,
                   DudoReadView *view = nullptr);
    ~VMSnapshotDUDO() override;

    int GetKind() override { return KIND_SNAPSHOT; }
    utf::string GetDisplayName() override { return displayName; }
    utf::string GetDescription() override { return description; }
    int GetCreateTime() override { return createTime; }
    int GetUID() override { return uid; }
    int GetPowerState() override { return powerState; }
    std::vector<utf::string> GetClones() override { return clones; }
    bool HasClones() override { return !clones.empty(); }
    bool IsReplay() override { return !replays.empty(); }
    std::vector<utf::string> GetReplays() override { return replays; }
    utf::string GetReplaySessionName() override { return replaySessionName; }
    bool HasIndependentDisks() override { return hasIndependentDisks; }
    int GetType() override { return type; }
    unsigned GetClientFlags() override { return clientFlags; }
    std::list<unsigned> GetTiers() override { return tiers; }
    std::vector<utf::string> GetFilenames() override { return filePaths; }
    void SetInfo(const utf::string &newDisplayName, const utf::string &newDescription,
                 unsigned newClientFlags, const std::list<unsigned> &newTiers) override;

    // Absolute paths of the next element at this level and of the first child; empty at
    // the end.
    const utf::string &GetSiblingPath() const { return siblingPath; }
    const utf::string &GetFirstChildPath() const { return firstChildPath; }

private:
    void ReadType(const utf::string &text);

    int uid = 0;
    utf::string siblingPath;
    utf::string firstChildPath;
    int type = TYPE_NORMAL;
    int powerState = POWER_UNDEFINED;
    unsigned clientFlags = 0;
    utf::string displayName;
    utf::string description;
    int createTime = 0;
    std::vector<utf::string> clones;
    std::vector<utf::string> replays;
    utf::string replaySessionName;
    bool hasIndependentDisks = false;
    std::list<unsigned> tiers;
    std::vector<utf::string> filePaths;
};

}  // namespace cui
