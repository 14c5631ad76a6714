// The commands that change a hard disk's file on the local host: grow, shrink, defragment and
// migrate, and the rule for host-aligned geometry of a new disk.
#include "vmdeviceHardDisk.h"

#include "config.h"
#include "cuiCnx.h"
#include "cuiDeviceMgr.h"
#include "cuiDlg.h"
#include "cuiErrorSlots.h"
#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiProgressListener.h"
#include "cuiProgressMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "vm_assert.h"

namespace cui {
namespace vmdevice {

namespace {

void CallAbort(const AbortSlot &abort, const Error &error)
{
    if (!abort.empty() && !abort.blocked()) {
        abort(false, error);
    }
}

}  // namespace

VM *HardDisk::GetVM() const
{
    return GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetVM() : nullptr;
}

void HardDisk::RequireLocalHost() const
{
    Host *host = GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetHost() : nullptr;
    if (host == nullptr || host->GetCnx() != GetLocalCnxImpl() || GetVM() == nullptr) {
        NOT_IMPLEMENTED();
    }
}

utf::string HardDisk::AbsoluteFileName() const
{
    FilePath *paths = GetDeviceMgr()->GetHost()->GetFilePath();
    if (paths->GetPathType(mFileName) == FilePath::PATH_TYPE_ABSOLUTE) {
        return paths->Normalize(mFileName);
    }
    utf::string cfgPath = GetVM()->GetStatus()->GetCfgPath();
    return paths->Resolve(paths->GetParent(cfgPath), mFileName);
}

dudoLayout::rpc::Cmd HardDisk::NewDiskCmd(const utf::string &op, const AbortSlot &abort,
                                          const DoneSlot &done)
{
    utf::string array = GetDeviceMgr()->GetHost()->GetDUDOPath() + "util/disk/cmd/##/";
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(array, op);
    cmd.In("file/") = AbsoluteFileName();
    cmd.In("vmPath/") = GetVM()->GetDUDOPath();
    cmd->mDoneSignal.connect(sigc::hide(done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    return cmd;
}

void HardDisk::IssueDiskCmd(const utf::string &op, bool withProgress, const char *progressText,
                            DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done,
                            const std::function<void(dudoLayout::rpc::Cmd &)> &fill)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewDiskCmd(op, abort, done);
        fill(cmd);
        if (withProgress) {
            progress::ProgressListener::Ref listener(new progress::ProgressListener(
                cmd.get().operator->(), GetLocalString(progressText), true));
            GetVM()->GetHost()->GetProgressMgr()->AddProgress(listener);
            if (dlgMgr != nullptr) {
                DlgMgr::ShowProgress(dlgMgr, listener);
            }
        }
        cmd->Invoke();
    } catch (const Error &e) {
        CallAbort(abort, e);
    }
}

void HardDisk::Grow(uint64 capacity, int updateGeometry, bool withProgress, DlgMgr *dlgMgr,
                    const AbortSlot &abort, const DoneSlot &done)
{
    RequireLocalHost();
    DoneSlot grown = sigc::bind(sigc::mem_fun(*this, &HardDisk::OnGrowDone), capacity, done);
    IssueDiskCmd("growDisk", withProgress,
                 "@&!*@*@(msg.cui.VM.GrowDisk.Progress)Expanding virtual disk...", dlgMgr, abort,
                 grown, [&](dudoLayout::rpc::Cmd &cmd) {
                     cmd.In("capacity/") = capacity;
                     cmd.In("updateGeometry/") = updateGeometry;
                 });
}

void HardDisk::OnGrowDone(uint64 capacity, DoneSlot done)
{
    uint64 bytes = capacity * 512;
    SetCapacity(bytes);
    // The edited copy and the VM's live model hold the same disk under one key.
    VM *vm = GetVM();
    if (!IsNew() && vm != nullptr && vm->GetDeviceMgr() != nullptr) {
        auto *live = dynamic_cast<HardDisk *>(vm->GetDeviceMgr()->FindDevice(GetKey()));
        if (live != nullptr) {
            live->SetCapacity(bytes);
        }
    }
    if (!done.empty() && !done.blocked()) {
        done();
    }
}

void HardDisk::Shrink(int shrinkMode, bool withProgress, DlgMgr *dlgMgr, const AbortSlot &abort,
                      const DoneSlot &done)
{
    if (mPreallocated) {
        CallAbort(abort, Error(GetLocalString("@&!*@*@(msg.cui.vm.disk.shrink.preallocated)You "
                                              "can't compact this virtual disk because it is "
                                              "preallocated.")));
        return;
    }
    if (mMode == IndependentNonpersistent) {
        CallAbort(abort,
                  Error(GetLocalString(
                      "@&!*@*@(msg.cui.vm.disk.shrink.independentNonpersistent)Independent "
                      "virtual disks in non-persistent mode cannot be compacted. Go to VM "
                      "Settings > Hard Disk > Advanced to change the mode of this virtual disk.")));
        return;
    }
    RequireLocalHost();
    IssueDiskCmd("shrinkDisk", withProgress,
                 "@&!*@*@(msg.cui.VM.Shrink.Progress)Compacting virtual disk...", dlgMgr, abort,
                 done, [&](dudoLayout::rpc::Cmd &cmd) { cmd.In("shrinkMode/") = shrinkMode; });
}

void HardDisk::Defragment(bool withProgress, DlgMgr *dlgMgr, const AbortSlot &abort,
                          const DoneSlot &done)
{
    RequireLocalHost();
    IssueDiskCmd("defragmentDisk", withProgress,
                 "@&!*@*@(msg.cui.VM.Defrag.Progress)Defragmenting virtual disk...", dlgMgr, abort,
                 done, [&](dudoLayout::rpc::Cmd &cmd) {
                     cmd.In("node/") = GetKey();
                     cmd.In("cfgFile/") = GetVM()->GetStatus()->GetCfgPath();
                     cmd.In("progress/") = withProgress;
                 });
}

void HardDisk::Migrate(int createType, bool withProgress, DlgMgr *dlgMgr, const AbortSlot &abort,
                       const DoneSlot &done)
{
    RequireLocalHost();
    IssueDiskCmd("migrateDisk", withProgress,
                 "@&!*@*@(msg.cui.VM.Migrate.Progress)Rebuilding virtual disk...", dlgMgr, abort,
                 done, [&](dudoLayout::rpc::Cmd &cmd) { cmd.In("createType/") = createType; });
}

bool HardDisk::WantsHostAlignedGeometry(const utf::string &guestOS)
{
    if (!Config_GetBool(TRUE, "hard-disk.createHostAlignedGeometry")) {
        return false;
    }
    for (const char *prefix : {"win2000", "winxp", "winnet"}) {
        if (guestOS.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace vmdevice
}  // namespace cui
