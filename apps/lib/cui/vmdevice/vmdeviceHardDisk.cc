/*
 * Keeps the model of a virtual hard disk: its file or host device, mode, caching and capacity,
 * loaded from a configuration or from a remote object. A change of the file name or of the
 * physical flag arms a delayed refresh, which asks the host's file system about the file and takes
 * capacity, type and layout from the answer. The refresh waits while the VM is busy, and is
 * dropped when the configuration the disk came from has since named another file. Edits through
 * most setters emit changed, whereas the host's answer emits only the signals for individual
 * properties.
 */
#include "vmdeviceHardDisk.h"

#include "cuiDeviceMgr.h"
#include "cuiDiskSize.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiHostInfo.h"
#include "cuiScheduler.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoError.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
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
// The last two use an underscore where the DUDO texts have a hyphen, so the tables are not
// interchangeable: mode 4 is "independent-persistent" above and "independent_persistent" here.
const char *const kRemoteModes[] = {"persistent",
                                    "undoable",
                                    "nonpersistent",
                                    "append",
                                    "independent_persistent",
                                    "independent_nonpersistent"};
// Must equal the length of both tables and of HardDisk::Mode, since the lookups and the range
// check in Save rely on it.
constexpr int kModeCount = 6;
constexpr unsigned kRefreshDelayMs = 500;

// Gives 0 for an IDE controller and 1 for other buses; no controller also gives 1, the default of
// mDiskBusType.
int BusTypeOf(Controller *controller)
{
    return controller != nullptr && controller->GetBusType() == Controller::BUS_IDE ? 0 : 1;
}

// The remote backings a disk can have, in the order they are tested.
enum class RemoteBacking { NONE, MAPPING, PARTITIONED, RAW, SPARSE, FLAT, OTHER };

RemoteBacking KindOf(GObject *backing)
{
    if (backing == nullptr) {
        return RemoteBacking::NONE;
    }
    // The partitioned kind derives from the raw one: the more derived type goes first.
    const std::pair<GType, RemoteBacking> kinds[] = {
        {tessel_qor_vm_device_virtual_disk_raw_disk_mapping_ver1_backing_info_get_type(),
         RemoteBacking::MAPPING},
        {tessel_qor_vm_device_virtual_disk_partitioned_raw_disk_ver2_backing_info_get_type(),
         RemoteBacking::PARTITIONED},
        {tessel_qor_vm_device_virtual_disk_raw_disk_ver2_backing_info_get_type(),
         RemoteBacking::RAW},
        {tessel_qor_vm_device_virtual_disk_sparse_ver1_backing_info_get_type(),
         RemoteBacking::SPARSE},
        {tessel_qor_vm_device_virtual_disk_sparse_ver2_backing_info_get_type(),
         RemoteBacking::SPARSE},
        {tessel_qor_vm_device_virtual_disk_flat_ver1_backing_info_get_type(), RemoteBacking::FLAT},
        {tessel_qor_vm_device_virtual_disk_flat_ver2_backing_info_get_type(), RemoteBacking::FLAT},
    };
    // The first match wins, and an object of a derived type also matches its base type, so the
    // order of the table decides the result.
    for (const auto &[type, kind] : kinds) {
        if (gmorel::IsA(backing, type)) {
            return kind;
        }
    }
    return RemoteBacking::OTHER;
}

// Raw and partitioned backings name the disk by a descriptor file, so they are handled before the
// general file backing; a kind with neither has an empty name.
utf::string RemoteFileName(GObject *backing, RemoteBacking kind)
{
    if (kind == RemoteBacking::RAW || kind == RemoteBacking::PARTITIONED) {
        return gmorel::GetStringProperty(backing, "descriptorFileName");
    }
    if (gmorel::IsA(backing, tessel_qor_vm_device_virtual_device_file_backing_info_get_type())) {
        return gmorel::GetStringProperty(backing, "fileName");
    }
    return utf::string();
}

// The index in the table is the mode value, so "append" gives 3; an unknown text is logged and
// read as Persistent, 0.
int RemoteMode(const utf::string &text)
{
    for (int i = 0; i < kModeCount; i++) {
        if (text == kRemoteModes[i]) {
            return i;
        }
    }
    Warning("Unrecognized remote disk mode \"%s\". Using \"persistent\".\n", text.c_str());
    return HardDisk::Persistent;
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

// Stores value and emits signal, not changed, when it differs.
static void ChangeAndSignal(bool &field, bool value, sigc::signal<void> &signal)
{
    if (field != value) {
        field = value;
        signal.emit();
    }
}

// The field is stored before the signal goes out, so handlers already read the new value. Setting
// an equal value emits nothing, and the result lets a caller such as SetFileName do more work only
// after a real change.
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
    // -1 means no match yet and also ends the loop at the first match; left at -1, it falls back
    // to Persistent below.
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
    // The configuration stores write-through, the opposite of the caching flag kept here.
    SetWriteCaching(!writeThrough);
    // These three members are the record that ConfigurationNamesThisFile later compares with the
    // configuration. They are set before SetFileName, because that call arms the refresh that uses
    // them.
    mLoadedFileName = ctx[disk + "file/"];
    mLoadedClassPath = ctx->GetAbsPath(classPath);
    mLoadedCtx = ctx;
    SetFileName(mLoadedFileName);
    // Any other text leaves the flag as it was.
    if (hostif == "device") {
        SetUsesPhysicalDisk(true);
    } else if (hostif == "file") {
        SetUsesPhysicalDisk(false);
    }
}

// The disk must have a controller, and its mode must lie in the range of Mode. The layout values
// are written only for a file-backed disk.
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
        // "mono" means one file, so it is the inverse of mSplit; Load reads none of flat, mono and
        // size back, and the disk information supplies them later.
        ctx[disk + "hostif/file/mono/"] = !mSplit;
        ctx[disk + "hostif/file/size/"] = utf::string(std::to_string(mCapacity).c_str());
    }
    // SetMode accepts any int, so the range is checked here before the mode indexes the table.
    if (mMode < 0 || mMode >= kModeCount) {
        NOT_REACHED();
    }
    ctx[disk + "mode/"] = utf::string(kDudoModes[mMode]);
    ctx[disk + "writethru/"] = !mWriteCaching;
}

// What the server sends is not trusted to be complete: a disk without a backing loads
// file-backed without a file, one with a backing of a kind not known here file-backed; both
// with a log line.
void HardDisk::LoadQOR(const RemoteObject &device)
{
    GObject *object = device ? device->gobj() : nullptr;
    RemoteObject backingObject = gmorel::GetObjectProperty(object, "backing");
    GObject *backing = backingObject ? backingObject->gobj() : nullptr;
    RemoteBacking kind = KindOf(backing);
    if (kind == RemoteBacking::NONE || kind == RemoteBacking::OTHER) {
        Log("A remote hard disk has %s backing; loading it as a file-backed disk\n",
            kind == RemoteBacking::NONE ? "no" : gmorel::TypeName(backing));
    }
    SetFileName(RemoteFileName(backing, kind));
    // These defaults hold for backings whose branch below reads no mode or caching, such as raw
    // and partitioned ones. The three flags are reset so that nothing remains from an earlier load
    // into the same object.
    utf::string modeText = "independent_persistent";
    bool writeThrough = false;
    mUsesPartitions = false;
    mPreallocated = false;
    mSplit = false;
    bool physical = kind == RemoteBacking::MAPPING || kind == RemoteBacking::RAW ||
                    kind == RemoteBacking::PARTITIONED;
    if (kind == RemoteBacking::MAPPING) {
        modeText = gmorel::GetOptionalStringProperty(backing, "diskMode").value_or(modeText);
        if (auto name = gmorel::GetOptionalStringProperty(backing, "deviceName")) {
            mHostDeviceName = *name;
        }
    } else if (kind == RemoteBacking::PARTITIONED) {
        mUsesPartitions = true;
    } else if (kind == RemoteBacking::SPARSE || kind == RemoteBacking::FLAT) {
        modeText = gmorel::GetStringProperty(backing, "diskMode");
        writeThrough = gmorel::GetOptionalBoolProperty(backing, "writeThrough").value_or(false);
        mSplit = gmorel::GetOptionalBoolProperty(backing, "split").value_or(false);
        // A flat backing counts as preallocated, a sparse one does not.
        mPreallocated = kind == RemoteBacking::FLAT;
    }
    SetUsesPhysicalDisk(physical);
    SetMode(RemoteMode(modeText));
    SetWriteCaching(!writeThrough);
    // The server gives kilobytes; a count that is no disk's size leaves the capacity unknown.
    std::optional<uint64> capacity =
        DiskBytesFromUnits(gmorel::GetInt64Property(object, "capacityInKB"), 1024, "capacityInKB");
    // With a factor of 1024, a capacity of 8388608 KB becomes 8589934592 bytes. It is stored
    // directly, so no capacityChanged is emitted here.
    mCapacity = capacity.value_or(0);
    // The property must also exist on the object's class; otherwise the capacity stays unknown and
    // the summary of a file-backed disk is empty.
    mCapacityKnown = capacity && object != nullptr &&
                     g_object_class_find_property(G_OBJECT_GET_CLASS(object), "capacityInKB");
    mHardwareVersion = 4;
}

void HardDisk::SaveQOR(RemoteObjectList &)
{
    NOT_IMPLEMENTED();
}

Device::Type HardDisk::GetType() const
{
    return TYPE_DISK;
}

// The text depends on whether the host can take snapshots. If it can, the independent modes get
// the plain names and the others show at most "Preallocated"; if not, each mode has its own name.
// Mode 4 thus reads "Persistent" on the first kind of host and "Independent-persistent" on the
// second.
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
    // An unknown capacity gives an empty summary, so that the initial 0 is not shown as a size.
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

// A disk without a controller is not hot-pluggable, and neither is one on a bus other than SCSI.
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
    // Only a real change arms a refresh, so setting the same name again causes no query.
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
    // Set before the comparison: SetCapacity(0) on a new disk makes the capacity known although no
    // signal is emitted.
    mCapacityKnown = true;
    if (mCapacity == capacity) {
        return;
    }
    mCapacity = capacity;
    capacityChanged.emit();
    changed.emit();
}

// Emits its own signal but not changed, as SetDiskType does too; OnDiskInfo relies on this when it
// reports what the host found.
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
    // Calls during the wait do not extend it: changes at 0, 200 and 400 ms lead to one refresh 500
    // ms after the first.
    if (mInfoRefreshPending) {
        return;
    }
    mInfoRefreshPending = true;
    ScheduleCallback(sigc::mem_fun(*this, &HardDisk::RefreshInfo), kRefreshDelayMs);
}

void HardDisk::RefreshInfo()
{
    // Cleared before the early returns, so that a later change can arm a new refresh even if this
    // one ends without a query.
    mInfoRefreshPending = false;
    Host *host = GetDeviceMgr() != nullptr ? GetDeviceMgr()->GetHost() : nullptr;
    if (host == nullptr || host->GetHostFS() == nullptr) {
        return;
    }
    VM *vm = GetVM();
    if (vm != nullptr && vm->GetBusy(VM::BUSY_VMHS, false)) {
        // Still pending: later changes share the refresh armed once the command has ended.
        mInfoRefreshPending = true;
        // RefreshInfo can also be called directly during the wait; the test keeps a second handler
        // from being connected.
        if (!mBusyWait.connected()) {
            mBusyWait = vm->stateChanged.connect(sigc::mem_fun(*this, &HardDisk::OnVMStateChanged));
        }
        return;
    }
    // Checked when the timer fires, not when it was armed, because the configuration may have
    // changed in between.
    if (ConfigurationNamesThisFile()) {
        host->GetHostFS()->GetDiskInfo(mFileName, vm, AbortSlot(),
                                       sigc::mem_fun(*this, &HardDisk::OnDiskInfo));
    }
}

void HardDisk::OnVMStateChanged()
{
    VM *vm = GetVM();
    if (vm != nullptr && vm->GetBusy(VM::BUSY_VMHS, false)) {
        return;
    }
    // The busy state is over or the VM is gone. The pending flag must be cleared first, since
    // ScheduleInfoRefresh returns at once while it is set; the query then follows after the usual
    // delay.
    mBusyWait.disconnect();
    mInfoRefreshPending = false;
    ScheduleInfoRefresh();
}

bool HardDisk::ConfigurationNamesThisFile() const
{
    // Only Load records a path, so a new, copied or remotely loaded disk has nothing to compare
    // and may always ask.
    if (mLoadedClassPath.empty()) {
        return true;
    }
    // The file's node lies below two one-ofs, the device's class and its subclass: a read below
    // a branch they no longer select (the device removed or changed since the load) is a fault
    // the store logs, so each is read first, from the top; a change between the reads still
    // ends in the catch.
    const size_t slash = mLoadedClassPath.rfind('/', mLoadedClassPath.size() - 2);
    // The search starts before the trailing slash, so it finds the one that separates the class
    // node from the class name. For "x/class/disk/", 13 characters long, slash is 7, classNode is
    // "x/class/" and className is the 4 characters "disk".
    const utf::string classNode = mLoadedClassPath.substr(0, slash + 1);
    const utf::string className =
        mLoadedClassPath.substr(slash + 1, mLoadedClassPath.size() - slash - 2);
    try {
        if (utf::string(mLoadedCtx[classNode]) != className ||
            utf::string(mLoadedCtx[mLoadedClassPath + "subclass/"]) != "disk") {
            return false;
        }
        const utf::string configured = mLoadedCtx[mLoadedClassPath + "subclass/disk/file/"];
        // The second comparison covers a disk whose file name was changed after loading and then
        // saved.
        return configured == mLoadedFileName || configured == mFileName;
    } catch (const dudo::Error &) {
        // The disk's node is gone with its configuration.
        return false;
    }
}

void HardDisk::OnDiskInfo(const DiskInfo *info)
{
    // A null answer leaves every member as it was, including whether the capacity is known.
    if (info == nullptr) {
        return;
    }
    // Assigned directly because SetCapacity would also emit changed.
    mCapacity = uint64(info->capacity);
    mCapacityKnown = true;
    SetDiskType(info->kind);
    if (info->kind == DISK_HOST_DEVICE) {
        // The kind tells which derived structure info points to, so each cast is valid only inside
        // its own branch.
        const auto *device = static_cast<const DeviceDiskInfo *>(info);
        mHostDeviceName = device->hostdev;
        mUsesPartitions = device->accessType == 1;
    } else if (info->kind == DISK_FILE) {
        const auto *file = static_cast<const FileDiskInfo *>(info);
        ChangeAndSignal(mPreallocated, file->flat, preallocatedChanged);
        ChangeAndSignal(mSplit, !file->mono, splitChanged);
        ChangeAndSignal(mBottomEmpty, file->bottomEmpty, bottomEmptyChanged);
    }
    SetDiskBusType(info->ctlrType);
    mHardwareVersion = info->hwVersion;
    // Emitted for each answer, even with an equal capacity, and last, so handlers find all the
    // members above already updated.
    capacityChanged.emit();
}

}  // namespace vmdevice
}  // namespace cui
