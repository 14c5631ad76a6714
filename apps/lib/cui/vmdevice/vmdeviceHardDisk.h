// A hard disk, attached to a controller and backed by a disk file or a disk of the host.
#pragma once

#include <sigc++/sigc++.h>

#include <functional>

#include "cuiDiskInfo.h"
#include "cuiError.h"
#include "dudoLayoutCmd.h"
#include "vm_basic_types.h"
#include "vmdeviceControlledDevice.h"

namespace cui {

class DlgMgr;
class VM;
namespace vmdevice {

class HardDisk : public virtual ControlledDevice {
public:
    enum Mode : int {
        Persistent = 0,
        Undoable = 1,
        Nonpersistent = 2,
        Append = 3,
        IndependentPersistent = 4,
        IndependentNonpersistent = 5,
    };
    enum DiskType : int { DISK_FILE = 0, DISK_HOST_DEVICE = 1, DISK_UNKNOWN = 2 };

    // controller may be null; the device then has no manager either.
    explicit HardDisk(Controller *controller);
    ~HardDisk() override;

    void ResetDefaultName() override;
    void Load(dudo::Ctx ctx, const utf::string &classPath) override;
    void Save(dudo::Ctx ctx, const utf::string &classPath) override;
    void LoadQOR(const RemoteObject &device) override;
    void SaveQOR(RemoteObjectList &specs) override;
    Type GetType() const override;
    utf::string GetSummary() override;
    bool IsHotPluggable() const override;
    Device *Clone(Controller *controller) const override;
    utf::string GetTypeKey() const override;

    const utf::string &GetFileName() const { return mFileName; }
    void SetFileName(const utf::string &fileName);
    bool UsesPhysicalDisk() const { return mUsesPhysicalDisk; }
    void SetUsesPhysicalDisk(bool usesPhysicalDisk);
    bool IsPreallocated() const { return mPreallocated; }
    void SetPreallocated(bool preallocated);
    bool IsSplitIntoMultipleFiles() const { return mSplit; }
    void SetSplitIntoMultipleFiles(bool split);
    bool IsBottomEmpty() const { return mBottomEmpty; }
    uint64 GetCapacity() const { return mCapacity; }
    // Marks the capacity known even when it is unchanged.
    void SetCapacity(uint64 capacity);
    int GetDiskBusType() const { return mDiskBusType; }
    void SetDiskBusType(int busType);
    int GetDiskType() const { return mDiskType; }
    void SetDiskType(int diskType);
    int GetMode() const { return mMode; }
    void SetMode(int mode);
    int GetHardwareVersion() const { return mHardwareVersion; }
    void SetHardwareVersion(int hardwareVersion);
    bool GetWriteCaching() const { return mWriteCaching; }
    void SetWriteCaching(bool writeCaching);
    utf::string GetBaseUrl() const { return mBaseUrl; }
    void SetBaseUrl(const utf::string &value);
    utf::string GetRcFileName() const { return mRcFileName; }
    void SetRcFileName(const utf::string &value);
    utf::string GetWcFileName() const { return mWcFileName; }
    void SetWcFileName(const utf::string &value);
    utf::string GetBcFileName() const { return mBcFileName; }
    void SetBcFileName(const utf::string &value);
    utf::string GetBcUrl() const { return mBcUrl; }
    void SetBcUrl(const utf::string &value);

    // Arms one refresh of the file's properties half a second from now; later changes share it.
    void ScheduleInfoRefresh();
    // Asks the host's file system about the file; a failed query changes nothing. While the
    // host services run a command on the VM (a snapshot's or a disk's, which may remove or
    // rewrite its files) the refresh is armed again once the command has ended. A disk loaded from a
    // configuration that has named another file since asks nothing: its file may be gone (a
    // deleted snapshot's), and the reload that follows the change brings the disk of the new
    // file, which refreshes on its own.
    void RefreshInfo();
    // Takes the file's properties from the host's answer, with the disk's own signals only.
    void OnDiskInfo(const DiskInfo *info);

    // Commands of the local host's disk utility on the disk's file; the end arrives through
    // abort or done, either of which may be empty. The capacity is in 512-byte sectors.
    void Grow(uint64 capacity, int updateGeometry, bool withProgress, DlgMgr *dlgMgr,
              const AbortSlot &abort, const DoneSlot &done);
    // A preallocated or independent-nonpersistent disk is refused through abort.
    void Shrink(int shrinkMode, bool withProgress, DlgMgr *dlgMgr, const AbortSlot &abort,
                const DoneSlot &done);
    void Defragment(bool withProgress, DlgMgr *dlgMgr, const AbortSlot &abort,
                    const DoneSlot &done);
    void Migrate(int createType, bool withProgress, DlgMgr *dlgMgr, const AbortSlot &abort,
                 const DoneSlot &done);
    // Whether a new disk for this guest gets host-aligned geometry.
    static bool WantsHostAlignedGeometry(const utf::string &guestOS);

    sigc::signal<void> preallocatedChanged;
    sigc::signal<void> splitChanged;
    sigc::signal<void> bottomEmptyChanged;
    sigc::signal<void> capacityChanged;
    sigc::signal<void> diskBusTypeChanged;
    sigc::signal<void> diskTypeChanged;

protected:
    HardDisk(const HardDisk &other, Controller *controller);

private:
    // The command of op with "file/" and "vmPath/" written and the slots connected; not issued.
    dudoLayout::rpc::Cmd NewDiskCmd(const utf::string &op, const AbortSlot &abort,
                                    const DoneSlot &done);
    // Fills the command through fill, shows its progress when asked, then issues it. The
    // progress comes last so that a command dropped unissued leaves no progress behind; a
    // DUDO or path error goes to abort.
    void IssueDiskCmd(const utf::string &op, bool withProgress, const char *progressText,
                      DlgMgr *dlgMgr, const AbortSlot &abort, const DoneSlot &done,
                      const std::function<void(dudoLayout::rpc::Cmd &)> &fill);
    // The capacity of a successful grow, here and in the VM's live model.
    void OnGrowDone(uint64 capacity, DoneSlot done);
    // Panics unless the disk belongs to a VM of the local host: the commands run only there.
    void RequireLocalHost() const;
    // fileName as an absolute path of the host; relative names lie beside the configuration.
    utf::string AbsoluteFileName() const;
    // Whether the configuration this disk was loaded from names the file it was loaded with,
    // or the disk's own (saved) one; true for a disk not loaded from one.
    bool ConfigurationNamesThisFile() const;
    // Arms the refresh that waits for the host services' command once the VM is not busy.
    void OnVMStateChanged();
    VM *GetVM() const;

    // Stores value and emits changed when it differs; true when it did.
    template <typename V>
    bool Change(V &field, const V &value);
    utf::string ModeText() const;

    bool mUsesPhysicalDisk = false;
    utf::string mFileName;
    bool mPreallocated = false;
    bool mSplit = false;
    bool mBottomEmpty = false;
    uint64 mCapacity = 0;
    int mDiskBusType = 1;
    int mDiskType = DISK_UNKNOWN;
    int mMode = Persistent;
    int mHardwareVersion = -1;
    bool mWriteCaching = true;
    utf::string mHostDeviceName;
    bool mUsesPartitions = false;
    utf::string mBaseUrl;
    utf::string mRcFileName;
    utf::string mWcFileName;
    utf::string mBcFileName;
    utf::string mBcUrl;
    bool mInfoRefreshPending = false;
    bool mCapacityKnown = false;
    // Where Load read the file name (the device's class path), and the name it read; a copy
    // has none of its own.
    dudo::Ctx mLoadedCtx;
    utf::string mLoadedClassPath;
    utf::string mLoadedFileName;
    sigc::connection mBusyWait;
};

}  // namespace vmdevice
}  // namespace cui
