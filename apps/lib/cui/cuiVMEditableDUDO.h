// The editable configuration of a VM of the local host services: it loads every property from
// the VM's aspects, its sharing and appliance-view models and its DUDO tree, and writes the whole
// configuration as the nodes of one command's input. Subclasses decide where the nodes go and
// when they take effect. UI thread only.
#pragma once

#include <list>
#include <memory>

#include "cuiVMDeviceMgrDUDO.h"
#include "cuiVMEditable.h"
#include "cuiWeakPtr.h"
#include "dudoProxy.h"

namespace cui {

class VMEditableDUDO : public VMEditable {
public:
    ~VMEditableDUDO() override;

    VM *GetVM() const override { return mVM.Get(); }
    // Does nothing once the VM is gone. Read errors leave it with the properties read so far.
    void Load() override;
    DeviceMgr *GetDeviceMgr() override { return mDeviceMgr.get(); }
    // Writes every node below basePath followed by the values subtree's name. An enumerated
    // property outside its words throws cui::Error before anything is written; a failing
    // write throws dudo::Error and leaves the nodes written so far.
    virtual void WriteAll(const dudo::Ctx &ctx, const utf::string &basePath);

protected:
    // path1: the configuration root (empty for a VM still to be created); path2: the name of
    // its values subtree, "val/" or "cfgVal/".
    VMEditableDUDO(Host *host, VM *vm, const utf::string &path1, const utf::string &path2);

    const dudo::Ctx &GetCtx() const { return mCtx; }
    const utf::string &GetPath1() const { return mPath1; }
    const utf::string &GetPath2() const { return mPath2; }
    // True once a Load has run to its end.
    bool IsLoadComplete() const { return mLoadComplete; }

private:
    void LoadOptions(VM *vm, VMStatus &status);
    void LoadPresentSharedFolders(VM *vm);
    void LoadDisplayAndTools(VM *vm, VMStatus &status);
    void LoadManagedVM(VM *vm);
    void LoadLast(VM *vm, VMStatus &status);

    void WriteOptions(dudo::Ctx &ctx);
    void WriteSharing(dudo::Ctx &ctx);
    void WriteConsoleAndTools(dudo::Ctx &ctx);
    void WriteDevicesAndSnapshots(dudo::Ctx &ctx);
    void WriteLast(dudo::Ctx &ctx);
    bool CanEditStartupShutdown() const;

    dudo::Ctx mCtx;
    WeakPtr<VM> mVM;
    utf::string mPath1;
    utf::string mPath2;
    bool mGuestOSDirty = false;
    bool mLoadComplete = false;
    int32 mLoadedMemTrimRate = 30;
    bool mLoadedCopyDisable = false;
    bool mLoadedPasteDisable = false;
    // The values-root-relative paths of the shared-folder elements present at load.
    std::list<utf::string> mPresentSharedFolders;
    std::unique_ptr<VMDeviceMgrDUDO> mDeviceMgr;
};

}  // namespace cui
