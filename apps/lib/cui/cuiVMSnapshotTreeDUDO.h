// The snapshot tree of a local VM: it reads the tree the host services publish below the
// VM's "snapshot/" node and issues each snapshot operation as a command on the VM's
// "cmd/##/".
#pragma once

#include "castrelWrappers.h"
#include "cuiVMSnapshotTree.h"
#include "dudoProxy.h"

namespace cui {

class VM;

class VMSnapshotTreeDUDO : public VMSnapshotTree {
public:
    // Below the VM's node: the snapshot subtree, its stored snapshots and its MRU list.
    static const utf::string kSnapshotPath;
    static const utf::string kTreePath;
    static const utf::string kMRUPath;

    // Revert attempts made again while the VM is in use, and the delay before each.
    static constexpr int kRevertRetries = 10;
    static constexpr unsigned kRevertRetryDelayMs = 10;

    // cfgVersionChanged: emitted when "rux/cfgVersion/" takes a new value. Throws dudo::Error
    // when the watches cannot be set up.
    VMSnapshotTreeDUDO(const dudo::Ctx &ctx, const utf::string &vmPath,
                       const castrel::Handle &handle, VM *vm, sigc::signal<void> &cfgVersionChanged,
                       bool isManagedVM);
    ~VMSnapshotTreeDUDO() override;

    bool CanDoMulti() override { return mCanDoMulti; }
    Snapshot *Refresh(Snapshot *root, std::map<int, Snapshot *> &byUID,
                      const AbortSlot &abort) override;
    std::vector<int> GetMRUItems() override;
    unsigned long GetMaxMRUItems() override;
    bool GetNeedsConsolidate() override;
    void BeginCreateSnapshot(const AbortSlot &abort, const DoneSlot &done) override;
    void CreateSnapshot(const utf::string &name, const utf::string &description,
                        bool saveDeviceState, const AbortSlot &abort, const UIDSlot &done,
                        const MessageProgressSlot &progress) override;
    void CancelCreateSnapshot(const AbortSlot &abort, const DoneSlot &done) override;
    void RevertToSnapshot(int uid, bool suppressPowerOn, const AbortSlot &abort,
                          const UIDSlot &done, const MessageProgressSlot &progress) override;
    void ForkSnapshot(const std::vector<utf::string> &displayNames,
                      const std::vector<utf::string> &cfgFiles, bool disconnectRemovable,
                      const AbortSlot &abort, const UIDSlot &done,
                      const MessageProgressSlot &progress) override;
    void RemoveSnapshots(const std::list<int> &uids, const AbortSlot &abort,
                         const DoneSlot &done) override;
    void SetSnapshotInfo(int uid, const utf::string &name, const utf::string &description,
                         unsigned clientFlags, const std::list<unsigned> &tiers,
                         const AbortSlot &abort, const DoneSlot &done) override;
    void GetScreenshot(int uid, const AbortSlot &abort, const ScreenshotsSlot &done) override;
    void Consolidate(const AbortSlot &abort, const DoneSlot &done,
                     progress::ProgressListener::Ref *progressOut) override;
    void SetMRU(const std::vector<int> &uids, unsigned maxItems, const AbortSlot &abort,
                const DoneSlot &done) override;
    void CloneSnapshot(int uid, int cloneType, const utf::string &newDisplayName,
                       const utf::string &newCfgFile, const AbortSlot &abort,
                       const DoneSlot &done) override;
    void RefreshSnapshotState(const AbortSlot &abort, const DoneSlot &done) override;

    int GetRevertRetriesLeft() const { return mRevertRetries; }

private:
    void UpdateCanDoMulti();
    // False when the automation layer's refusal ends the refresh before DUDO is read.
    bool UpdateSnapshotCache(const AbortSlot &abort);
    void OnRevertDone(const dudoLayout::rpc::CmdImpl::Ref &cmd, const UIDSlot &done);
    void OnRevertError(const dudo::Error &error, int uid, bool suppressPowerOn,
                       const AbortSlot &abort, const UIDSlot &done,
                       const MessageProgressSlot &progress);
    void OnCreateIssueFailed(const Error &error, const AbortSlot &abort);

    dudo::Ctx mVmCtx;
    castrel::Handle mHandle;
    VM *mVM;
    bool mCanDoMulti = true;
    bool mIsManagedVM;
    int mRevertRetries = kRevertRetries;
};

}  // namespace cui
