#include "vmdeviceHardDisk.h"

#include "cuiDeviceMgr.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiScheduler.h"
#include "cuiText.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdeviceCtlr.h"

namespace cui {
namespace vmdevice {

namespace {

// Mode texts in mode order: DUDO's, then the remote API's.
const char *const kDudoModes[] = {"persistent",
                                  "undoable",
                                  "nonpersistent",
                                  "append",
                                  "independent-persistent",
                                  "independent-nonpersistent"};
constexpr int kModeCount = 6;
constexpr unsigned kRefreshDelayMs = 500;

int BusTypeOf(Controller *controller)
{
    return controller != nullptr && controller->GetBusType() == Controller::BUS_IDE ? 0 : 1;
}

}  // namespace

HardDisk::HardDisk(Controller *controller)
    : Device(controller != nullptr ? controller->GetDeviceMgr() : nullptr),
      ControlledDevice(controller),
      mDiskBusType(BusTypeOf(controller))
{
}

// The members the disk information gives start over: the copy refreshes on its own.
HardDisk::HardDisk(const HardDisk &other, Controller *controller)
    : sigc::trackable(),
      Device(other),
      ControlledDevice(other, controller),
      mUsesPhysicalDisk(other.mUsesPhysicalDisk),
      mFileName(other.mFileName),
      mPreallocated(other.mPreallocated),
      mSplit(other.mSplit),
      mCapacity(other.mCapacity),
      mDiskBusType(BusTypeOf(controller)),
      mMode(other.mMode),
      mHardwareVersion(other.mHardwareVersion),
      mWriteCaching(other.mWriteCaching),
      mHostDeviceName(other.mHostDeviceName),
      mUsesPartitions(other.mUsesPartitions),
      mBaseUrl(other.mBaseUrl),
      mRcFileName(other.mRcFileName),
      mWcFileName(other.mWcFileName),
      mBcFileName(other.mBcFileName),
      mBcUrl(other.mBcUrl)
{
}

HardDisk::~HardDisk() = default;

template <typename V>
bool HardDisk::Change(V &field, const V &value)
{
    if (field == value) {
        return false;
    }
    field = value;
    changed.emit();
    return true;
}

void HardDisk::ResetDefaultName()
{
    SetBusDefaultName("@&!*@*@(msg.cui.vmdevice.harddisk.nameNew)New Hard Disk (%s)",
                      "@&!*@*@(msg.cui.vmdevice.harddisk.name)Hard Disk (%s)",
                      "@&!*@*@(msg.cui.vmdevice.harddisk.names)Hard Disk %d (%s)", TYPE_DISK);
}

void HardDisk::Load(dudo::Ctx ctx, const utf::string &classPath)
{
    utf::string disk = classPath + "subclass/disk/";
    utf::string hostif = ctx[disk + "hostif/"];
    SetBaseUrl(ctx[disk + "baseUrl/"]);
    SetRcFileName(ctx[disk + "rcFileName/"]);
    SetWcFileName(ctx[disk + "wcFileName/"]);
    SetBcFileName(ctx[disk + "bcFileName/"]);
    SetBcUrl(ctx[disk + "bcUrl/"]);
    utf::string modeText = ctx[disk + "mode/"];
    int mode = -1;
    for (int i = 0; i < kModeCount && mode < 0; i++) {
        if (modeText == kDudoModes[i]) {
            mode = i;
        }
    }
    if (mode < 0) {
        Warning("Unrecognized disk mode \"%s\". Using \"persistent\".\n", modeText.c_str());
        mode = Persistent;
    }
    SetMode(mode);
    bool writeThrough = ctx[disk + "writethru/"];
    SetWriteCaching(!writeThrough);
    SetFileName(ctx[disk + "file/"]);
    if (hostif == "device") {
        SetUsesPhysicalDisk(true);
    } else if (hostif == "file") {
        SetUsesPhysicalDisk(false);
    }
}

void HardDisk::Save(dudo::Ctx ctx, const utf::string &classPath)
{
    ctx[classPath + "ctlrIx/"] = GetController()->GetIndex();
    ctx[classPath + "subclass/"] = utf::string("disk");
    utf::string disk = classPath + "subclass/disk/";
    ctx[disk + "file/"] = mFileName;
    ctx[disk + "baseUrl/"] = mBaseUrl;
    ctx[disk + "rcFileName/"] = mRcFileName;
    ctx[disk + "wcFileName/"] = mWcFileName;
    ctx[disk + "bcFileName/"] = mBcFileName;
    ctx[disk + "bcUrl/"] = mBcUrl;
    if (mUsesPhysicalDisk) {
        ctx[disk + "hostif/"] = utf::string("device");
    } else {
        ctx[disk + "hostif/"] = utf::string("file");
        ctx[disk + "hostif/file/flat/"] = mPreallocated;
        ctx[disk + "hostif/file/mono/"] = !mSplit;
        ctx[disk + "hostif/file/size/"] = utf::string(std::to_string(mCapacity).c_str());
    }
    if (mMode < 0 || mMode >= kModeCount) {
        NOT_REACHED();
    }
    ctx[disk + "mode/"] = utf::string(kDudoModes[mMode]);
    ctx[disk + "writethru/"] = !mWriteCaching;
}

void HardDisk::LoadQOR(const RemoteObject &) {}

void HardDisk::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type HardDisk::GetType() const
{
    return TYPE_DISK;
}

utf::string HardDisk::ModeText() const
{
    Host *host = GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetHost() : nullptr;
    if (host != nullptr && host->GetHostInfo()->CanSnapshot()) {
        switch (mMode) {
            case IndependentPersistent:
                return GetLocalString("@&!*@*@(msg.cui.vmdevice.hardDisk.persistent)Persistent");
            case IndependentNonpersistent:
                return GetLocalString(
                    "@&!*@*@(msg.cui.vmdevice.hardDisk.nonPersistent)Nonpersistent");
            default:
                return mPreallocated
                           ? GetLocalString(
                                 "@&!*@*@(msg.cui.vmdevice.hardDisk.preallocated)Preallocated")
                           : utf::string();
        }
    }
    switch (mMode) {
        case Persistent:
            return GetLocalString("@&!*@*@(msg.cui.vmdevice.hardDisk.persisdent)Persistent");
        case Undoable:
            return GetLocalString("@&!*@*@(msg.cui.vmdevice.hardDisk.undoable)Undoable");
        case Nonpersistent:
            return GetLocalString("@&!*@*@(msg.cui.vmdevice.hardDisk.nonPersistent)Nonpersistent");
        case Append:
            return GetLocalString("@&!*@*@(msg.cui.vmdevice.hardDisk.append)Append");
        case IndependentPersistent:
            return GetLocalString(
                "@&!*@*@(msg.cui.vmdevice.hardDisk.independentPersistent)Independent-persistent");
        case IndependentNonpersistent:
            return GetLocalString(
                "@&!*@*@(msg.cui.vmdevice.hardDisk.independentNonPersistent)"
                "Independent-nonpersistent");
        default:
            return utf::string();
    }
}

utf::string HardDisk::GetSummary()
{
    if (mUsesPhysicalDisk) {
        if (mUsesPartitions) {
            return GetLocalString("@&!*@*@(msg.cui.vmdevice.hardDisk.partitions)Using partitions");
        }
        return Format(
            GetLocalString("@&!*@*@(msg.cui.vmdevice.hardDisk.device)Using device %s").c_str(),
            mHostDeviceName.c_str());
    }
    if (!mCapacityKnown) {
        return utf::string();
    }
    utf::string mode = ModeText();
    utf::string summary = FormatSize(mCapacity);
    if (!mode.empty()) {
        summary += Format(" (%s)", mode.c_str());
    }
    return summary;
}

bool HardDisk::IsHotPluggable() const
{
    return IsAtLeast7() && GetController() != nullptr &&
           GetController()->GetBusType() == Controller::BUS_SCSI;
}

Device *HardDisk::Clone(Controller *controller) const
{
    return new HardDisk(*this, controller);
}

utf::string HardDisk::GetTypeKey() const
{
    return "disk";
}

void HardDisk::SetFileName(const utf::string &fileName)
{
    if (Change(mFileName, fileName)) {
        ScheduleInfoRefresh();
    }
}

void HardDisk::SetUsesPhysicalDisk(bool usesPhysicalDisk)
{
    if (Change(mUsesPhysicalDisk, usesPhysicalDisk)) {
        ScheduleInfoRefresh();
    }
}

void HardDisk::SetPreallocated(bool preallocated)
{
    Change(mPreallocated, preallocated);
}

void HardDisk::SetSplitIntoMultipleFiles(bool split)
{
    Change(mSplit, split);
}

void HardDisk::SetCapacity(uint64 capacity)
{
    mCapacityKnown = true;
    if (mCapacity == capacity) {
        return;
    }
    mCapacity = capacity;
    capacityChanged.emit();
    changed.emit();
}

void HardDisk::SetDiskBusType(int busType)
{
    if (mDiskBusType != busType) {
        mDiskBusType = busType;
        diskBusTypeChanged.emit();
    }
}

void HardDisk::SetDiskType(int diskType)
{
    if (mDiskType != diskType) {
        mDiskType = diskType;
        diskTypeChanged.emit();
    }
}

void HardDisk::SetMode(int mode)
{
    Change(mMode, mode);
}

void HardDisk::SetHardwareVersion(int hardwareVersion)
{
    Change(mHardwareVersion, hardwareVersion);
}

void HardDisk::SetWriteCaching(bool writeCaching)
{
    Change(mWriteCaching, writeCaching);
}

void HardDisk::SetBaseUrl(const utf::string &value)
{
    Change(mBaseUrl, value);
}

void HardDisk::SetRcFileName(const utf::string &value)
{
    Change(mRcFileName, value);
}

void HardDisk::SetWcFileName(const utf::string &value)
{
    Change(mWcFileName, value);
}

void HardDisk::SetBcFileName(const utf::string &value)
{
    Change(mBcFileName, value);
}

void HardDisk::SetBcUrl(const utf::string &value)
{
    Change(mBcUrl, value);
}

void HardDisk::ScheduleInfoRefresh()
{
    if (mInfoRefreshPending) {
        return;
    }
    mInfoRefreshPending = true;
    ScheduleCallback(sigc::mem_fun(*this, &HardDisk::RefreshInfo), kRefreshDelayMs);
}

// The disk-information query of the host's file system is not wired yet: the refresh only
// ends the pending mark, so the next change arms a new one.
void HardDisk::RefreshInfo()
{
    mInfoRefreshPending = false;
}

}  // namespace vmdevice
}  // namespace cui
