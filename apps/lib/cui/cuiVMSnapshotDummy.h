// The record behind the two entries the snapshot model adds to every populated tree: the root
// entry above the top-level snapshots and the you-are-here entry. It carries only its kind;
// asked for snapshot data it logs the request and answers a neutral value.
#pragma once

#include "cuiVMSnapshot.h"

namespace cui {

class VMSnapshotDummy : public VMSnapshot {
public:
    // kind: KIND_ROOT or KIND_YOU_ARE_HERE.
    explicit VMSnapshotDummy(int kind) : mKind(kind) {}
    ~VMSnapshotDummy() override;

    int GetKind() override { return mKind; }
    utf::string GetDisplayName() override;
    utf::string GetDescription() override;
    int GetCreateTime() override;
    int GetUID() override { return 0; }
    int GetPowerState() override;
    std::vector<utf::string> GetClones() override;
    bool HasClones() override;
    bool IsReplay() override { return false; }
    std::vector<utf::string> GetReplays() override { return {}; }
    utf::string GetReplaySessionName() override { return utf::string(); }
    bool HasIndependentDisks() override;
    int GetType() override;
    unsigned GetClientFlags() override;
    std::list<unsigned> GetTiers() override;
    std::vector<utf::string> GetFilenames() override;
    void SetInfo(const utf::string &, const utf::string &, unsigned,
                 const std::list<unsigned> &) override
    {
    }

private:
    void LogMisuse(const char *what) const;

    const int mKind;
};

}  // namespace cui
