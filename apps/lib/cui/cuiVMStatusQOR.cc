// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMStatusQOR.h"

#include <stdio.h>
#include <string.h>

#include "cuiText.h"
#include "cuiVMEditableQOR.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

// The raw-disk backings.
bool IsRawDiskBacking(GObject *backing)
{
    // Three separate types are tested because no single check here covers raw disks. A further
    // kind of raw backing has to be added to this chain, or HasRawDisks() will not count it.
    return gmorel::IsA(
               backing,
               tessel_qor_vm_device_virtual_disk_raw_disk_mapping_ver1_backing_info_get_type()) ||
           gmorel::IsA(backing,
                       tessel_qor_vm_device_virtual_disk_raw_disk_ver2_backing_info_get_type()) ||
           gmorel::IsA(
               backing,
               tessel_qor_vm_device_virtual_disk_partitioned_raw_disk_ver2_backing_info_get_type());
}

// Tells whether a disk's mode sets it apart as independent. Only the two exact spellings count:
// "independent_persistent" gives true, while "persistent" or an empty mode gives false.
bool IsIndependentBacking(GObject *backing)
{
    // The null test has to come first, because G_OBJECT_GET_CLASS dereferences its argument. The
    // property lookup then filters out backings that have no diskMode at all, such as those of
    // devices that are not disks; GObject warns when asked for a property its class lacks.
    if (backing == nullptr ||
        g_object_class_find_property(G_OBJECT_GET_CLASS(backing), "diskMode") == nullptr) {
        return false;
    }
    utf::string mode = gmorel::GetStringProperty(backing, "diskMode");
    return mode == "independent_nonpersistent" || mode == "independent_persistent";
}

// Borrows the C pointer without taking a reference, so the result is good only while the RefPtr it
// came from, or another owner, keeps the object alive. An empty RefPtr becomes nullptr here
// instead of being dereferenced.
GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

}  // namespace

// The fields have their default values before this body runs, so a handler that fires during
// construction finds valid state to compare with and overwrite.
VMStatusQOR::VMStatusQOR(const Glib::RefPtr<Glib::Object> &remoteVM, VM *vm)
    : VMStatus(vm), mRemoteVM(remoteVM)
{
    // This is the root of the chain of watches: OnConfigChanged() fetches the config object and
    // watches its properties, and their handlers do the same one level further down.
    gmorel::WatchProperty(mRemoteVM, "config", sigc::mem_fun(*this, &VMStatusQOR::OnConfigChanged));
    if (mRemoteVM) {
        // GObject stores this as a bare pointer and knows nothing of the C++ object's lifetime,
        // which is why the handler id is kept for the destructor.
        mLeaveHandler =
            g_signal_connect(mRemoteVM->gobj(), "leave", G_CALLBACK(&VMStatusQOR::OnLeave), this);
    }
    // The getters behind these signals return constants in this class, so no later change can
    // trigger them; this is the only place here that emits them.
    for (sigc::signal<void> *signal :
         {&cfgVersionChanged, &inVMTeamChanged, &connectionsChanged, &vncEnabledChanged,
          &vncPortChanged, &fullScreenOnAllHostDisplaysChanged, &deploymentPlatformChanged,
          &seamworkShowTaskbarChanged, &notificationAreaEnabledChanged, &seamworkShowBordersChanged,
          &seamworkShowBadgesChanged, &seamworkEnableLaunchMenuChanged,
          &guestOSInstalledStatusChanged}) {
        signal->emit();
    }
}

// Cuts the connections that would otherwise outlive the object: the GObject handler holding a bare
// this, and the device watches whose lambdas refer to signals of this object. Both are gone before
// the base class and its signals are destroyed.
VMStatusQOR::~VMStatusQOR()
{
    // A nonzero id also proves that mRemoteVM is set, because the constructor connects only in
    // that case; the dereference below relies on it.
    if (mLeaveHandler != 0) {
        g_signal_handler_disconnect(mRemoteVM->gobj(), mLeaveHandler);
    }
    for (sigc::connection &connection : mDeviceConnections) {
        connection.disconnect();
    }
}

// Forwards a property change straight to one of the interface's signals, for values that getters
// read on demand and that need no cached copy updated first.
sigc::connection VMStatusQOR::WatchSignal(const Glib::RefPtr<Glib::Object> &object,
                                          const char *name, sigc::signal<void> &signal)
{
    return gmorel::WatchProperty(object, name, signal.make_slot());
}

// Takes up the current config object and hangs the second level of watches on it. Handlers for the
// individual properties read through mConfig, so it must be assigned before any of them is
// registered.
void VMStatusQOR::OnConfigChanged()
{
    mConfig = gmorel::GetObjectProperty(Raw(mRemoteVM), "config");
    // Without a config there is nothing to watch. Only mConfig is cleared in this case: mFlags,
    // mHardware, the cached name and the other derived fields keep their last values.
    if (!mConfig) {
        return;
    }
    // The handler is a member pointer so that each property below can be paired with its own
    // method in one line.
    auto watch = [this](const char *name, void (VMStatusQOR::*handler)()) {
        gmorel::WatchProperty(mConfig, name, sigc::mem_fun(*this, handler));
    };
    watch("defaultPowerOps", &VMStatusQOR::OnDefaultPowerOpsChanged);
    watch("flags", &VMStatusQOR::OnFlagsChanged);
    watch("hardware", &VMStatusQOR::OnHardwareChanged);
    watch("ftInfo", &VMStatusQOR::OnFtInfoChanged);
    watch("guestId", &VMStatusQOR::OnGuestIdChanged);
    watch("name", &VMStatusQOR::OnNameChanged);
    watch("version", &VMStatusQOR::OnVersionChanged);
    WatchSignal(mConfig, "annotation", annotationChanged);
    // The path is taken once. After the first nonempty value a later config object no longer
    // changes it, while an empty answer leaves the field open for the next run to try again.
    if (mCfgPath.empty()) {
        mCfgPath = GetConfigText("files", "vmPathName");
    }
}

// Refetches the object GetPowerType() reads its settings from, then watches the new one. The
// assignment goes first so that a getter called from the signal sees the new object.
void VMStatusQOR::OnDefaultPowerOpsChanged()
{
    mDefaultPowerOps = gmorel::GetObjectProperty(Raw(mConfig), "defaultPowerOps");
    WatchSignal(mDefaultPowerOps, "", powerTypeChanged);
}

// Of the flags, only disableAcceleration has a signal here. GetMonitorType() reads
// runWithDebugInfo from the same object, but a change to that flag is not announced by this class.
void VMStatusQOR::OnFlagsChanged()
{
    mFlags = gmorel::GetObjectProperty(Raw(mConfig), "flags");
    WatchSignal(mFlags, "disableAcceleration", disableAccelerationChanged);
}

// Hardware changes feed three signals at once, since the device list is shown under several
// aspects; the separate watch on "device" rebuilds the per-device watches.
void VMStatusQOR::OnHardwareChanged()
{
    mHardware = gmorel::GetObjectProperty(Raw(mConfig), "hardware");
    // On a missing hardware object the results of the last device scan stay in place, since
    // OnDevicesChanged() is not called from here.
    if (!mHardware) {
        return;
    }
    WatchSignal(mHardware, "", devicesChanged);
    WatchSignal(mHardware, "", remoteDevicesChanged);
    WatchSignal(mHardware, "", usbDevicesChanged);
    gmorel::WatchProperty(mHardware, "device",
                          sigc::mem_fun(*this, &VMStatusQOR::OnDevicesChanged));
}

// GetFaultToleranceRole() reads the role from mFtInfo on each call, so a role change needs only
// the signal and no cached value.
void VMStatusQOR::OnFtInfoChanged()
{
    mFtInfo = gmorel::GetObjectProperty(Raw(mConfig), "ftInfo");
    WatchSignal(mFtInfo, "role", faultToleranceRoleChanged);
}

// Keeps the last known name when the server reports none, so GetName() does not fall back to empty
// once a name has been seen. An unchanged name emits nothing.
void VMStatusQOR::OnNameChanged()
{
    utf::string name = gmorel::GetStringProperty(Raw(mConfig), "name");
    if (!name.empty() && name != mName) {
        mName = name;
        nameChanged.emit();
    }
}

// Turns the server's guest identifier into the key GetGuestOS() returns by cutting off the last
// five characters: "otherGuest" has ten, so "other" remains. An empty identifier leaves the
// previous key alone.
void VMStatusQOR::OnGuestIdChanged()
{
    utf::string id = gmorel::GetStringProperty(Raw(mConfig), "guestId");
    if (id.empty()) {
        return;
    }
    // Server identifiers end in "Guest"; a shorter one cannot name a key.
    if (id.size() < 5) {
        Log("VMStatusQOR: guest identifier \"%s\" is too short; the guest OS stays \"%s\"\n",
            id.c_str(), mGuestOS.c_str());
        return;
    }
    // The length check above keeps this subtraction from wrapping below zero. An identifier of
    // exactly five characters gives an empty key.
    utf::string key = id.substr(0, id.size() - 5);
    if (key != mGuestOS) {
        mGuestOS = key;
        guestOSChanged.emit();
    }
}

// Parses a version such as "rux-8" into the number 8. Anything else leaves mHardwareVersion as it
// was, and only nonempty text that fails to parse is logged, since an absent version is an
// ordinary state.
void VMStatusQOR::OnVersionChanged()
{
    utf::string text = gmorel::GetStringProperty(Raw(mConfig), "version");
    int number = 0;
    char rest = 0;
    // The trailing %c is there to catch leftovers: "rux-8" converts one item and passes, "rux-8b"
    // converts two and is refused. "rux-0" converts one item but fails the test for a positive
    // number.
    if (sscanf(text.c_str(), "rux-%d%c", &number, &rest) != 1 || number <= 0) {
        if (!text.empty()) {
            Log("VMStatusQOR: hardware version \"%s\" is not understood; it stays %d\n",
                text.c_str(), mHardwareVersion.GetVersion());
        }
        return;
    }
    if (number == mHardwareVersion.GetVersion()) {
        return;
    }
    mHardwareVersion = HardwareVersion(number, GetProductCompatibility());
    hardwareVersionChanged.emit();
}

// A plain C callback, so the object arrives as the user data given to g_signal_connect. Nothing
// sets mPresent back to true: once the managed object has left, HasCfgVersion() stays false for
// the life of this status.
void VMStatusQOR::OnLeave(GObject *, gpointer self)
{
    auto *status = static_cast<VMStatusQOR *>(self);
    status->mPresent = false;
    status->cfgVersionNodeChanged.emit();
}

// Rebuilds everything derived from the device list: the watches on each device and its parts, and
// the three flags about raw disks, independent disks and VMI. It starts from scratch each time, so
// devices that have gone leave no watch or flag behind.
void VMStatusQOR::OnDevicesChanged()
{
    // Clearing the vector alone would not end the connections, as destroying a sigc::connection
    // does not disconnect it. Old watches would then go on emitting, and a device that stayed
    // would signal once more for every run.
    for (sigc::connection &connection : mDeviceConnections) {
        connection.disconnect();
    }
    mDeviceConnections.clear();
    // The flags are gathered in locals and stored after the loop, so the fields never hold a
    // half-finished scan.
    bool raw = false, independent = false, vmi = false;
    for (const Glib::RefPtr<Glib::Object> &device :
         gmorel::GetObjectsProperty(Raw(mHardware), "device")) {
        Glib::RefPtr<Glib::Object> connectable =
            gmorel::GetObjectProperty(device->gobj(), "connectable");
        Glib::RefPtr<Glib::Object> backing = gmorel::GetObjectProperty(device->gobj(), "backing");
        Glib::RefPtr<Glib::Object> info = gmorel::GetObjectProperty(device->gobj(), "deviceInfo");
        bool usb = gmorel::IsA(device->gobj(), tessel_qor_vm_device_virtual_usb_get_type());
        // Not bound to a trackable (whose bookkeeping grows with every connection): the
        // destructor and the next run drop them.
        auto keep = [this](const Glib::RefPtr<Glib::Object> &object, sigc::signal<void> &signal) {
            // The lambda holds the signal by reference, which is valid because the signals are
            // members of this object and the destructor disconnects first.
            mDeviceConnections.push_back(
                gmorel::WatchProperty(object, "", [&signal] { signal.emit(); }));
        };
        keep(device, devicesChanged);
        if (usb) {
            keep(device, usbDevicesChanged);
        }
        // Having a "connectable" part is what makes a device count for remoteDevicesChanged. A
        // disk with backing and info but no connectable gets three watches, all for
        // devicesChanged; a USB device with all three parts gets twelve, four for each signal.
        if (connectable) {
            keep(connectable, devicesChanged);
            keep(connectable, remoteDevicesChanged);
            keep(device, remoteDevicesChanged);
            if (usb) {
                keep(connectable, usbDevicesChanged);
            }
        }
        for (const Glib::RefPtr<Glib::Object> &part : {backing, info}) {
            // Either part may be absent, and an empty RefPtr must not be watched.
            if (!part) {
                continue;
            }
            keep(part, devicesChanged);
            if (connectable) {
                keep(part, remoteDevicesChanged);
            }
            if (usb) {
                keep(part, usbDevicesChanged);
            }
        }
        vmi = vmi || gmorel::IsA(device->gobj(), tessel_qor_vm_device_virtual_vmirom_get_type());
        raw = raw || IsRawDiskBacking(Raw(backing));
        independent = independent || IsIndependentBacking(Raw(backing));
    }
    mHasRawDisks = raw;
    mHasIndependentDisks = independent;
    // Only this flag has a signal of its own. mVmiPresent is updated before the emission, so a
    // listener that calls GetVmiPresent() gets the new value.
    if (vmi != mVmiPresent) {
        mVmiPresent = vmi;
        vmiPresentChanged.emit();
    }
}

// Looks the sub-object up on each call instead of caching it, so the text is as current as
// mConfig.
utf::string VMStatusQOR::GetConfigText(const char *sub, const char *name)
{
    Glib::RefPtr<Glib::Object> object = gmorel::GetObjectProperty(Raw(mConfig), sub);
    return gmorel::GetStringProperty(Raw(object), name);
}

// Allocates a new object on every call and keeps no pointer to it, so releasing it is up to the
// caller.
VMEditable *VMStatusQOR::NewEditable()
{
    return new VMEditableQOR(mVM, mRemoteVM);
}

bool VMStatusQOR::HasCfgVersion()
{
    return mPresent;
}

// Constant, so the power state of a remote VM cannot be learned from this method.
VMStatus::State VMStatusQOR::GetState()
{
    return STATE_NONE;
}

bool VMStatusQOR::IsTemplateVM()
{
    return false;
}

bool VMStatusQOR::IsReadOnlyCfg()
{
    return false;
}

bool VMStatusQOR::GetRoamingVMEnabled()
{
    return false;
}

bool VMStatusQOR::GetRoamingVMNeedsRecovery()
{
    return false;
}

bool VMStatusQOR::GetRoamingVMUseBackgroundSync()
{
    return false;
}

VMStatus::RoamingVMExitBehavior VMStatusQOR::GetRoamingVMExitBehavior()
{
    return ROAMING_EXIT_GO;
}

utf::string VMStatusQOR::GetCfgPath()
{
    return mCfgPath;
}

// Shows only whether the server lists log files: empty for none, otherwise a fixed localized text.
// The result is for display and must not be opened as a path.
utf::string VMStatusQOR::GetLogFilename()
{
    Glib::RefPtr<Glib::Object> layout = gmorel::GetObjectProperty(Raw(mRemoteVM), "layout");
    if (gmorel::GetTextsProperty(Raw(layout), "logFile").empty()) {
        return utf::string();
    }
    return GetLocalString("@&!*@*@(msg.cui.vmStatus.qor.unknown)Unknown");
}

int VMStatusQOR::GetPid()
{
    return -1;
}

// Here the context is the managed object's identifier, not a file; GetCfgPath() has the path of
// the configuration.
utf::string VMStatusQOR::GetCtxPath()
{
    return gmorel_managed_object_get_id(Raw(mRemoteVM));
}

utf::string VMStatusQOR::GetUuidBios()
{
    return gmorel::GetStringProperty(Raw(mConfig), "uuid");
}

utf::string VMStatusQOR::GetUuidLocation()
{
    return gmorel::GetStringProperty(Raw(mConfig), "locationId");
}

void VMStatusQOR::SetName(const utf::string &, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

utf::string VMStatusQOR::GetName()
{
    return mName;
}

utf::string VMStatusQOR::GetRedoLogDir()
{
    return GetConfigText("files", "suspendDirectory");
}

bool VMStatusQOR::GetSuspendDisabled()
{
    return false;
}

bool VMStatusQOR::GetSmcPresent()
{
    return false;
}

bool VMStatusQOR::GetIch7mPresent()
{
    return false;
}

bool VMStatusQOR::GetFirmware()
{
    return false;
}

bool VMStatusQOR::GetBuslogicNeeded()
{
    return false;
}

bool VMStatusQOR::GetLsilogicNeeded()
{
    return false;
}

int VMStatusQOR::GetDataCacheMaxRAIOSize()
{
    return 0;
}

BuildType VMStatusQOR::GetMonitorType()
{
    return gmorel::GetBoolProperty(Raw(mFlags), "runWithDebugInfo") ? BUILD_TYPE_DEBUG
                                                                    : BUILD_TYPE_RELEASE;
}

VMStatus::ExecutionMode VMStatusQOR::GetExecutionMode()
{
    return EXEC_AUTOMATIC;
}

bool VMStatusQOR::GetDebugStubAllow()
{
    return false;
}

bool VMStatusQOR::GetDisableAcceleration()
{
    return gmorel::GetBoolProperty(Raw(mFlags), "disableAcceleration");
}

bool VMStatusQOR::GetLogVmSample()
{
    return false;
}

int VMStatusQOR::GetMemTrimRate()
{
    return 0;
}

HostBufferMode VMStatusQOR::GetHardDiskHostBuffer()
{
    return HOST_BUFFER_MODE_AUTOMATIC;
}

PageAlignment VMStatusQOR::GetHardDiskPageAlignment()
{
    return PAGE_ALIGNMENT_UNKNOWN;
}

bool VMStatusQOR::GetCopyDisable()
{
    return false;
}

bool VMStatusQOR::GetPasteDisable()
{
    return false;
}

bool VMStatusQOR::GetDnDDisable()
{
    return false;
}

bool VMStatusQOR::GetDnDHostCapable()
{
    return false;
}

bool VMStatusQOR::GetDnDEnable()
{
    return false;
}

bool VMStatusQOR::GetDnDGuestHostCapable()
{
    return false;
}

bool VMStatusQOR::GetVirtualBattery()
{
    return false;
}

VMStatus::KeyboardFilter VMStatusQOR::GetKeyboardFilter()
{
    return KEYBOARD_FILTER_NONE;
}

bool VMStatusQOR::GetApplianceViewEnabled()
{
    return false;
}

bool VMStatusQOR::GetVassertEnabled()
{
    return false;
}

bool VMStatusQOR::GetReplaySupported()
{
    return false;
}

// Answers whether the operation is done the soft way. Operations 1 and 4 are never soft; 2, 3 and
// 5 look up power off, suspend and reset. With powerOffType "preset" and defaultPowerOffType
// "soft", operation 2 gives true.
bool VMStatusQOR::GetPowerType(int op)
{
    const char *property = nullptr;
    const char *fallback = nullptr;
    switch (op) {
        case 1:
        case 4:
            return false;
        case 2:
            property = "powerOffType";
            fallback = "defaultPowerOffType";
            break;
        case 3:
            property = "suspendType";
            fallback = "defaultSuspendType";
            break;
        case 5:
            property = "resetType";
            fallback = "defaultResetType";
            break;
        default:
            // The code after the switch relies on this not returning, since property and fallback
            // are still null for an unknown operation.
            NOT_IMPLEMENTED();
    }
    utf::string type = gmorel::GetStringProperty(Raw(mDefaultPowerOps), property);
    // "preset" defers to the matching default property, and a missing value is treated likewise.
    // If the default is empty too, the comparison below gives false.
    if (type.empty() || type == "preset") {
        type = gmorel::GetStringProperty(Raw(mDefaultPowerOps), fallback);
    }
    return type == "soft";
}

bool VMStatusQOR::GetAutoStartStop(AutoPowerKind)
{
    NOT_IMPLEMENTED();
}

VMStatus::UndoPointAction VMStatusQOR::GetUndoPointAction()
{
    return UNDO_DEFAULT;
}

void VMStatusQOR::Connect(const AbortSlot &, const DoneSlot &)
{
    NOT_REACHED();
}

void VMStatusQOR::CheckMissingFiles(const utf::string &, bool, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

void VMStatusQOR::ChangeVirtualHW(const HardwareVersion &, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

void VMStatusQOR::SetAnnotation(const utf::string &, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

utf::string VMStatusQOR::GetAnnotation()
{
    return gmorel::GetStringProperty(Raw(mConfig), "annotation");
}

int VMStatusQOR::GetCfgVersionNumber()
{
    return 8;
}

const HardwareVersion &VMStatusQOR::GetHardwareVersion()
{
    return mHardwareVersion;
}

// OnVersionChanged() passes this value on when it builds a new HardwareVersion, so changing it
// affects the versions stored from then on.
int VMStatusQOR::GetProductCompatibility()
{
    return 0;
}

void VMStatusQOR::SetGuestOS(const utf::string &, const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

utf::string VMStatusQOR::GetGuestOS()
{
    return mGuestOS;
}

void VMStatusQOR::SetInVMTeam(const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

// Completion is reported from inside this call, so the caller must be ready for done to run before
// the method returns.
void VMStatusQOR::ReleaseStaleLanSegments(const AbortSlot &, const DoneSlot &done)
{
    // A remote VM is in no team: there is nothing to release.
    if (done) {
        done();
    }
}

void VMStatusQOR::SetDeviceConfig(const AbortSlot &, const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

bool VMStatusQOR::GetInVMTeam()
{
    return false;
}

utf::string VMStatusQOR::GetBootOrder()
{
    return utf::string();
}

utf::string VMStatusQOR::GetHddOrder()
{
    return utf::string();
}

bool VMStatusQOR::GetGuiRestricted()
{
    return false;
}

bool VMStatusQOR::GetFullScreenAtPowerOn()
{
    return false;
}

ViewMode VMStatusQOR::GetViewModeAtPowerOn()
{
    return VIEW_MODE_WINDOWED;
}

bool VMStatusQOR::GetFullScreenOnAllHostDisplays()
{
    return false;
}

bool VMStatusQOR::GetExitAtPowerOff()
{
    return false;
}

bool VMStatusQOR::GetLegacyRepeatableResume()
{
    return false;
}

bool VMStatusQOR::GetPublishToHost()
{
    return true;
}

utf::string VMStatusQOR::GetHostPublishDirectory(bool)
{
    return utf::string();
}

bool VMStatusQOR::GetPublishToGuest()
{
    return false;
}

std::vector<VMStatus::Connection> VMStatusQOR::GetConnections()
{
    return {};
}

std::vector<utf::string> VMStatusQOR::GetReadmeFiles()
{
    return {};
}

std::list<utf::string> VMStatusQOR::GetDevicePaths(DeviceClass)
{
    return {};
}

bool VMStatusQOR::HasRawDisks()
{
    return mHasRawDisks;
}

bool VMStatusQOR::HasIndependentDisks()
{
    return mHasIndependentDisks;
}

bool VMStatusQOR::HasSuspendedDisk()
{
    return false;
}

// Refuses while the VM's recent tasks include a hardware upgrade. The list is read anew on each
// call, and a task counts by its presence alone: whether it is still running is not examined.
bool VMStatusQOR::CanUpgradeVirtualHW()
{
    for (const Glib::RefPtr<Glib::Object> &task :
         gmorel::GetObjectsProperty(Raw(mRemoteVM), "recentTask")) {
        // The method name is searched for as a substring, because the task's identifier may hold
        // more text around it.
        if (strstr(gmorel_managed_object_get_id(task->gobj()),
                   "qor.VirtualMachine.upgradeVirtualHardware") != nullptr) {
            return false;
        }
    }
    return true;
}

bool VMStatusQOR::IsNewCfg()
{
    return true;
}

// Both pointers are written without a check, so the caller must pass two valid ones.
void VMStatusQOR::GetPriority(int *grabbed, int *ungrabbed)
{
    *grabbed = 3;
    *ungrabbed = 3;
}

unsigned int VMStatusQOR::GetVncPort()
{
    return 0;
}

bool VMStatusQOR::GetVncEnabled()
{
    return false;
}

std::vector<uint8> VMStatusQOR::GetVncKey()
{
    return {};
}

ToolsUpgradePolicy VMStatusQOR::GetToolsUpgradePolicy()
{
    return TOOLS_UPGRADE_POLICY_USE_GLOBAL;
}

VMStatus::DeploymentPlatform VMStatusQOR::GetDeploymentPlatform()
{
    return DeploymentPlatform(0);
}

bool VMStatusQOR::GetVmiPresent()
{
    return mVmiPresent;
}

bool VMStatusQOR::GetSeamworkShowTaskbar()
{
    return false;
}

bool VMStatusQOR::GetNotificationAreaEnabled()
{
    return false;
}

std::map<utf::string, bool> VMStatusQOR::GetNotificationAreaItems()
{
    return {};
}

bool VMStatusQOR::GetSeamworkShowBorders()
{
    return false;
}

bool VMStatusQOR::GetSeamworkShowBadges()
{
    return false;
}

bool VMStatusQOR::GetSeamworkEnableLaunchMenu()
{
    return false;
}

bool VMStatusQOR::GetSeamworkUseCustomColor()
{
    return false;
}

Color VMStatusQOR::GetSeamworkCustomColor()
{
    return Color(0, 0, 0);
}

bool VMStatusQOR::GetWasGuestSeamworkCapable()
{
    return false;
}

utf::string VMStatusQOR::GetConfigBaseUrl()
{
    return utf::string();
}

bool VMStatusQOR::GetStreamPersistReadCaches()
{
    return false;
}

bool VMStatusQOR::GetStreamDeleteAtPowerOff()
{
    return false;
}

bool VMStatusQOR::IsManagedVMTemplate()
{
    return false;
}

utf::string VMStatusQOR::GetManagedVMId()
{
    return utf::string();
}

bool VMStatusQOR::IsManagedVM()
{
    return false;
}

bool VMStatusQOR::GetUsbDevInit()
{
    return false;
}

std::vector<RollingSnapshotTier> VMStatusQOR::GetRollingSnapshotTiers()
{
    return {};
}

uint64 VMStatusQOR::GetReplaySessionMaxMB()
{
    return 0;
}

void VMStatusQOR::SetKeyboardAndMouseProfile(const utf::string &, const AbortSlot &,
                                             const DoneSlot &)
{
    NOT_IMPLEMENTED();
}

utf::string VMStatusQOR::GetKeyboardAndMouseProfile()
{
    return utf::string();
}

// Folds the server's number into three answers: 1 stays 1, anything greater becomes 2, and zero, a
// negative number or absent information becomes 0. A role of 3 is therefore reported as 2.
int VMStatusQOR::GetFaultToleranceRole()
{
    if (!mFtInfo) {
        return 0;
    }
    int role = gmorel::GetIntProperty(mFtInfo->gobj(), "role");
    return role == 1 ? 1 : role > 1 ? 2 : 0;
}

VMStatus::GuestOSInstalledStatus VMStatusQOR::GetGuestOSInstalledStatus()
{
    return GOS_STATUS_UNKNOWN;
}

}  // namespace cui
