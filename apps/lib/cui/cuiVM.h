// The VM object of the UI model, as far as the dialogs and messages of a VM need it: its DUDO
// path, the dialog manager of the window that shows it, and the count of message dialogs
// that hold its console's release-event flag.
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <optional>

#include "castrelWrappers.h"
#include "cuiGuestOSTable.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class DlgMgr;
class HardwareVersion;
class Host;
class RemoteDeviceMgr;
class VMEditable;
class VMKoru;
class VMPower;
class VMStatus;
namespace progress {
class ProgressMgr;
}

class VM : public sigc::trackable {
public:
    // dudoPath: the VM's root, ending in "/".
    explicit VM(const utf::string &dudoPath);
    VM(const VM &) = delete;
    VM &operator=(const VM &) = delete;
    // Emits destroying first, while every member is alive.
    virtual ~VM();

    utf::string GetDUDOPath() const { return mDUDOPath; }
    // The absolute path of the VM's "rux/remDev/#/" element whose "key/" is key; empty when
    // there is none.
    utf::string FindRemoteDevicePath(const utf::string &key);
    // The power back-end; null until the VM's creator gives it one, which the VM then owns.
    VMPower *GetPower() const { return mPower.get(); }
    void SetPower(std::unique_ptr<VMPower> power);
    // The path of the VM's configuration file; empty until the VM's status is known.
    virtual utf::string GetCfgPath() const { return utf::string(); }
    // The host of the VM's connection: the local host while the VM has no other.
    virtual Host *GetHost() const;
    // Null while no manager serves the VM.
    virtual DlgMgr *GetDlgMgr();
    // A manager that stops serving (its invalidated signal) is dropped.
    virtual void SetDlgMgr(DlgMgr *mgr);
    // Counted: true adds a hold, false removes one.
    void HoldReleaseEvent(bool hold);
    int GetReleaseEventHolds() const { return mReleaseEventHolds; }
    // The local host: every VM of this model is local.
    virtual Host *GetHost();
    // Made on first use.
    progress::ProgressMgr *GetProgressMgr();
    // The status aspect; null until the VM has one.
    virtual VMStatus *GetStatus() { return nullptr; }
    // The managed-VM aspect; null for a VM that has none.
    virtual VMKoru *GetKoru() { return nullptr; }
    // A counted copy of the VM's automation handle; empty while the VM is not open there.
    virtual castrel::Handle GetHandle() { return castrel::Handle(); }
    // A new editable configuration, owned by the caller; throws cui::Error when the VM's
    // configuration cannot be edited.
    virtual VMEditable *NewEditable();
    // Whether the VM can move to version; no limit is known of a VM without its guest model.
    virtual bool IsVirtualHWUpgradeAvailable(const HardwareVersion &version);
    // The descriptor of the VM's guest OS in its host's table; "other" when the lookup fails.
    virtual GuestOSInfo GetGuestOS();
    // The manager of the VM's client-side devices; null while there is none.
    RemoteDeviceMgr *GetRemoteDeviceMgr() const { return mRemoteDeviceMgr; }

    sigc::signal<void> destroying;

private:
    void OnDlgMgrInvalidated();

    utf::string mDUDOPath;
    DlgMgr *mDlgMgr = nullptr;
    sigc::connection mInvalidated;
    int mReleaseEventHolds = 0;
    std::unique_ptr<progress::ProgressMgr> mProgressMgr;
    std::unique_ptr<VMPower> mPower;
    // Made on first use, with the VM's root as its current path.
    std::optional<dudo::Ctx> mCtx;
    RemoteDeviceMgr *mRemoteDeviceMgr = nullptr;
};

}  // namespace cui
