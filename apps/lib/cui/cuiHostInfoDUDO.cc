/*
 * Answers questions about a host from its DUDO tree. The constructor points one context at the
 * host's path, and the getters read keys relative to it when they are called, so nothing is loaded
 * or cached here. Device lists come from walking the children of "dev/" and filtering by class,
 * and changes there raise devicesChanged. The two CD-ROM questions are commands whose output is
 * handed to the caller's slot.
 */
#include "cuiHostInfoDUDO.h"

#include "cuiDUDOCmdRow.h"
#include "cuiGlobal.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "vm_assert.h"

#include <algorithm>

namespace cui {

namespace {

// Why a DUDO error here is a fault of this code (DUDO_FAULT's reason).
const char kSchemaFault[] = "the host schema declares the devices subtree watched here";

// The class each device type lists, by code; null for the types without one.
const char *const kDeviceClasses[] = {
    "vcpu",   "scsiCtlr", "ideCtlr", "memory",   "RTC",     "ideDev", "scsiDev",
    "floppy", "nic",      "serial",  "parallel", "usbCtlr", "audio",  "svga",
};

// Offered as a fixed list with empty display names; GetHostDevices does not look whether the paths
// exist.
const char *const kMousePaths[] = {"/dev/mouse", "/dev/input/mice", "/dev/psaux", "/dev/psmouse"};

// Gives the part of the key below "cfgLimits/dev/", or null for a type without such a limit. IDE
// and SCSI use "maxCtlr", whose companion "maxPerCtlr" is read by GetMaxDevicesPerController.
const char *MaxDevicesKey(int deviceType)
{
    switch (deviceType) {
        case HostInfo::DEV_IDE:
            return "ideDev/maxCtlr/";
        case HostInfo::DEV_SCSI:
            return "scsiDev/maxCtlr/";
        case HostInfo::DEV_FLOPPY:
            return "floppy/max/";
        case HostInfo::DEV_NIC:
            return "nic/max/";
        case HostInfo::DEV_SERIAL:
            return "serial/max/";
        case HostInfo::DEV_PARALLEL:
            return "parallel/max/";
        case HostInfo::DEV_USB_CTLR:
            return "usbCtlr/max/";
        case HostInfo::DEV_AUDIO:
            return "audio/max/";
        case HostInfo::DEV_VMCI:
            return "vmciCtlr/max/";
        default:
            return nullptr;
    }
}

// The host's CD-ROM utility commands.
const DUDOCmdRow kGetRawSupport{"util/cdrom/cmd/##", "getRawSupport", {"device/"}};
// The one argument name pairs with the one value in the list that GetHostPath passes, so the two
// lists must stay in step.
const DUDOCmdRow kGetHostPath{"util/cdrom/cmd/##", "getHostPath", {"device/"}};

void ReadRawSupport(dudoLayout::rpc::CmdImpl::Ref cmd, HostInfo::RawSupportSlot done)
{
    done(bool(cmd->Out("rawSupport/")));
}

// The command's output holds just the host path. The device path asked for is bound in, so that
// the receiver can tell which question is answered.
void ReadHostPath(dudoLayout::rpc::CmdImpl::Ref cmd, utf::string devicePath,
                  HostInfo::HostPathSlot done)
{
    done(devicePath, utf::string(cmd->Out("hostPath/")));
}

}  // namespace

HostInfoDUDO::HostInfoDUDO(Host *host, const utf::string &path)
    : HostInfo(host), mPath(path), mCtx(NewCtx())
{
    // Has to come before the registration below, because "dev/" is relative to the current path.
    mCtx->SetCurrentPath(mPath);
    try {
        mCtx["dev/"].Register(devicesChanged.make_slot(), true);
    } catch (const dudo::Error &e) {
        // A failure to register is treated as a programming fault and is not passed on to whoever
        // creates the object.
        DUDO_FAULT(e, kSchemaFault);
    }
}

HostInfoDUDO::~HostInfoDUDO() = default;

// Nothing needs fetching ahead, so done is called before this returns and abort is not used.
void HostInfoDUDO::Load(const AbortSlot &, const DoneSlot &done)
{
    done();
}

int HostInfoDUDO::GetProductType()
{
    utf::string type = mCtx["setup/product/type/"];
    if (type == "hollin-server") {
        return 1;
    }
    if (type == "tarn-server") {
        return 2;
    }
    // Any other type, an empty one included, counts as the hosted product.
    return 0;
}

unsigned int HostInfoDUDO::GetUIVersion()
{
    return mCtx["setup/product/uiVersion/"];
}

utf::string HostInfoDUDO::GetDUDOPath()
{
    return mPath;
}

utf::string HostInfoDUDO::GetHostName()
{
    return mCtx["info/hostname/"];
}

utf::string HostInfoDUDO::GetProductName()
{
    return mCtx["setup/product/name/"];
}

utf::string HostInfoDUDO::GetProductVersion(bool withBuild)
{
    return mCtx[withBuild ? "setup/product/versionString/" : "setup/product/versionDotted/"];
}

int HostInfoDUDO::GetOSType()
{
    utf::string type = mCtx["info/os/type/"];
    if (type == "linux") {
        return OS_POSIX;
    }
    if (type == "win32") {
        return OS_WINDOWS;
    }
    // Values other than "linux" and "win32" end up here, and GetDiskType then skips its guess from
    // the device name.
    return OS_OTHER;
}

utf::string HostInfoDUDO::GetOSVersion()
{
    return mCtx["info/os/version/string/"];
}

int HostInfoDUDO::GetPhysCPUCount()
{
    return mCtx["info/physCpuNum/"];
}

int HostInfoDUDO::GetCPUCount()
{
    return mCtx["info/cpuNum/"];
}

int HostInfoDUDO::GetLogicalCPUCount()
{
    return mCtx["info/logCpuNum/"];
}

// Each of the five pointers is written without a check, so none may be null. The last value comes
// from the per-VM branch of the tree, the other four from the one for all VMs.
void HostInfoDUDO::GetMemoryLimits(int *minMb, int *maxMb, int *defaultMb, int *hostLimitMb,
                                   int *vmLimitMb)
{
    *minMb = mCtx["cfgLimits/allVMMemoryLimit/minMb/"];
    *maxMb = mCtx["cfgLimits/allVMMemoryLimit/maxMb/"];
    *defaultMb = mCtx["cfgLimits/allVMMemoryLimit/defaultMb/"];
    *hostLimitMb = mCtx["cfgLimits/allVMMemoryLimit/hostLimitMb/"];
    *vmLimitMb = mCtx["cfgLimits/perVMMemoryLimit/vmLimitMb/"];
}

int HostInfoDUDO::GetMemorySize()
{
    return mCtx["info/memory/sizeMb/"];
}

int HostInfoDUDO::GetMaxDevices(int deviceType)
{
    if (deviceType == DEV_USB) {
        // A fixed number; the tree is not read for USB devices.
        return 20;
    }
    const char *key = MaxDevicesKey(deviceType);
    if (key == nullptr) {
        // A null key must not reach the string concatenation below.
        NOT_IMPLEMENTED();
    }
    // For DEV_NIC the key becomes "cfgLimits/dev/nic/max/".
    return mCtx[utf::string("cfgLimits/dev/") + key];
}

int HostInfoDUDO::GetMaxDevicesPerController(int deviceType)
{
    if (deviceType == DEV_IDE) {
        return mCtx["cfgLimits/dev/ideDev/maxPerCtlr/"];
    }
    if (deviceType == DEV_SCSI) {
        return mCtx["cfgLimits/dev/scsiDev/maxPerCtlr/"];
    }
    NOT_IMPLEMENTED();
}

// Lists devices in the order of the tree. Disks and CD-ROM drives can sit on either bus, so they
// are found by two classes and a subclass; the other types go by one class from the table.
HostInfo::DeviceList HostInfoDUDO::GetHostDevices(int deviceType)
{
    DeviceList devices;
    if (deviceType == DEV_MOUSE) {
        for (const char *path : kMousePaths) {
            devices.emplace_back("", path);
        }
        return devices;
    }
    std::vector<utf::string> classes;
    utf::string subclass;
    if (deviceType == DEV_DISK || deviceType == DEV_CDROM) {
        classes = {"ideDev", "scsiDev"};
        subclass = deviceType == DEV_DISK ? "disk" : "cdrom";
    } else if (deviceType >= 0 && deviceType <= DEV_SVGA) {
        // DEV_SVGA is 13, the last index of the 14 entries in the table, so the range check keeps
        // the lookup inside it. DEV_VMCI and DEV_USB lie beyond and are not listed.
        classes = {kDeviceClasses[deviceType]};
    } else {
        NOT_IMPLEMENTED();
    }
    for (dudo::ChildIterator it(mCtx, "dev/#/"); it.IsValid(); ++it) {
        utf::string cls = mCtx[*it + "class/"];
        // An entry without a class is dropped here, before the class name becomes part of the
        // subclass key.
        if (cls.empty() || std::find(classes.begin(), classes.end(), cls) == classes.end()) {
            continue;
        }
        // The subclass is stored below the class, as in "class/scsiDev/subclass/". Asked for
        // DEV_CDROM, a scsiDev entry whose subclass is "disk" is skipped.
        if (!subclass.empty() &&
            utf::string(mCtx[*it + "class/" + cls + "/subclass/"]) != subclass) {
            continue;
        }
        devices.emplace_back(mCtx[*it + "name/"], mCtx[*it + "path/"]);
    }
    return devices;
}

int HostInfoDUDO::GetDiskType(const utf::string &devicePath)
{
    // The tree is asked first. A device with the right path but another class does not settle the
    // matter, and the search goes on.
    for (dudo::ChildIterator it(mCtx, "dev/#/"); it.IsValid(); ++it) {
        if (utf::string(mCtx[*it + "path/"]) != devicePath) {
            continue;
        }
        utf::string cls = mCtx[*it + "class/"];
        if (cls == "ideDev") {
            return DISK_IDE;
        }
        if (cls == "scsiDev") {
            return DISK_SCSI;
        }
    }
    if (GetOSType() == OS_POSIX) {
        // Seven characters cover the directory and the driver prefix: "/dev/sda" gives "/dev/sd"
        // and SCSI, "/dev/hdc" gives "/dev/hd" and IDE. "/dev/sr0" matches neither and gets the
        // warning. A shorter path is compared whole.
        std::string prefix = std::string(devicePath.c_str()).substr(0, 7);
        if (prefix == "/dev/hd") {
            return DISK_IDE;
        }
        if (prefix == "/dev/sd") {
            return DISK_SCSI;
        }
    }
    Warning("HostInfoDUDO::GetDiskType: Unable to determine bus type for host device '%s'\n",
            devicePath.c_str());
    // Callers expect one of the two; IDE is the bus every VM has.
    return DISK_IDE;
}

void HostInfoDUDO::GetRawSupport(const utf::string &devicePath, const RawSupportSlot &done,
                                 const AbortSlot &abort)
{
    IssueDUDOCmd(mPath, kGetRawSupport, {devicePath},
                 sigc::bind(sigc::ptr_fun(&ReadRawSupport), done), abort);
}

void HostInfoDUDO::GetHostPath(const utf::string &devicePath, const AbortSlot &abort,
                               const HostPathSlot &done)
{
    // The values are bound in the order of ReadHostPath's parameters, behind the command object
    // that comes with the reply.
    IssueDUDOCmd(mPath, kGetHostPath, {devicePath},
                 sigc::bind(sigc::ptr_fun(&ReadHostPath), devicePath, done), abort);
}

// The key brings its own closing slash: "newVM/" is read as "remoteCaps/newVM/". The flag is read
// anew on each call.
bool HostInfoDUDO::ReadFlag(const char *key)
{
    return mCtx[utf::string("remoteCaps/") + key];
}

bool HostInfoDUDO::CanEditSettings()
{
    return ReadFlag("editSettings/");
}
bool HostInfoDUDO::CanCreateVM()
{
    return ReadFlag("newVM/");
}
bool HostInfoDUDO::CanUnregisterVM()
{
    return ReadFlag("unregisterVM/");
}
bool HostInfoDUDO::CanRegisterVM()
{
    return ReadFlag("registerVM/");
}
bool HostInfoDUDO::CanDeleteVM()
{
    return ReadFlag("deleteVM/");
}
bool HostInfoDUDO::CanSnapshot()
{
    return ReadFlag("snapshot/");
}
bool HostInfoDUDO::CanShareFolders()
{
    return ReadFlag("sharedFolders/");
}
bool HostInfoDUDO::CanUseRemoteCDROM()
{
    return ReadFlag("remoteCDROM/");
}
bool HostInfoDUDO::GetDefaultCDROMRaw()
{
    return ReadFlag("defaultCDROMRaw/");
}
bool HostInfoDUDO::CanEditVMPrivateAccess()
{
    return ReadFlag("editVMPrivateAccess/");
}
bool HostInfoDUDO::CanEditVMRunAsUser()
{
    return ReadFlag("editVMRunAsUser/");
}
bool HostInfoDUDO::CanEditVMStartupShutdown()
{
    return ReadFlag("editVMStartupShutdown/");
}
bool HostInfoDUDO::GetPreTrestle4Disks()
{
    return ReadFlag("preTRQ4Disks/");
}
bool HostInfoDUDO::GetNetworkName()
{
    return ReadFlag("networkName/");
}

// A property of the host under "info/" and not a capability flag, so it does not go through
// ReadFlag.
bool HostInfoDUDO::Supports64Bit()
{
    return mCtx["info/supports64Bit/"];
}

// Holds for this back-end whatever the tree contains.
bool HostInfoDUDO::IsDUDOHost()
{
    return true;
}

}  // namespace cui
