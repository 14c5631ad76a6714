#include "cuiHostInfoQOR.h"

#include "cuiHost.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

const int kIdeDisksPerController = 20;
const int kScsiDisksPerController = 21;

// The "max" of a count option held in the object property name.
int MaxOf(GObject *owner, const char *name)
{
    Glib::RefPtr<Glib::Object> count = gmorel::GetObjectProperty(owner, name);
    return count ? gmorel::GetIntProperty(count->gobj(), "max") : 0;
}

}  // namespace

HostInfoQOR::HostInfoQOR(Host *host, const Glib::RefPtr<Glib::Object> &hostSystem)
    : HostInfo(host), mHostSystem(hostSystem)
{
}

void HostInfoQOR::Load(const AbortSlot &, const DoneSlot &done)
{
    Glib::RefPtr<Glib::Object> options = GetHost()->GetServiceObject();
    Glib::RefPtr<Glib::Object> hardware =
        options ? gmorel::GetObjectProperty(options->gobj(), "hardwareOptions")
                : Glib::RefPtr<Glib::Object>();
    if (hardware) {
        mMaxDevices[DEV_USB_CTLR] = MaxOf(hardware->gobj(), "numUSBControllers");
        for (const auto &option :
             gmorel::GetObjectsProperty(hardware->gobj(), "virtualDeviceOption")) {
            ReadControllerOption(option->gobj());
        }
    }
    done();
}

// The last option of a kind wins.
void HostInfoQOR::ReadControllerOption(GObject *option)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(option,
                                   tessel_qor_vm_device_virtual_pcicontroller_option_get_type())) {
        mMaxDevices[DEV_NIC] = MaxOf(option, "numEthernetCards");
        mMaxDevices[DEV_SVGA] = MaxOf(option, "numVideoCards");
        mMaxDevices[DEV_AUDIO] = MaxOf(option, "numSoundCards");
    } else if (G_TYPE_CHECK_INSTANCE_TYPE(
                   option, tessel_qor_vm_device_virtual_scsicontroller_option_get_type())) {
        mMaxDevices[kScsiDisksPerController] = MaxOf(option, "numSCSIDisks");
        mMaxDevices[DEV_SCSI] = mMaxDevices[kScsiDisksPerController];
    } else if (G_TYPE_CHECK_INSTANCE_TYPE(
                   option, tessel_qor_vm_device_virtual_idecontroller_option_get_type())) {
        mMaxDevices[kIdeDisksPerController] = MaxOf(option, "numIDEDisks");
        mMaxDevices[DEV_IDE] = mMaxDevices[kIdeDisksPerController];
    } else if (G_TYPE_CHECK_INSTANCE_TYPE(
                   option, tessel_qor_vm_device_virtual_siocontroller_option_get_type())) {
        mMaxDevices[DEV_FLOPPY] = MaxOf(option, "numFloppyDrives");
        mMaxDevices[DEV_PARALLEL] = MaxOf(option, "numParallelPorts");
        mMaxDevices[DEV_SERIAL] = MaxOf(option, "numSerialPorts");
    }
}

int HostInfoQOR::GetOSType()
{
    Glib::RefPtr<Glib::Object> config = gmorel::GetObjectProperty(mHostSystem->gobj(), "config");
    Glib::RefPtr<Glib::Object> product = config
                                             ? gmorel::GetObjectProperty(config->gobj(), "product")
                                             : Glib::RefPtr<Glib::Object>();
    utf::string osType =
        product ? gmorel::GetStringProperty(product->gobj(), "osType") : utf::string();
    if (osType == "linux-x86" || osType == "linux-x64" || osType == "tavrix-x86" ||
        osType == "tavrix-x64") {
        return OS_POSIX;
    }
    if (osType == "win32-x86" || osType == "win32-x64") {
        return OS_WINDOWS;
    }
    return OS_OTHER;
}

int HostInfoQOR::GetMaxDevices(int deviceType)
{
    if (deviceType >= DEV_IDE && deviceType <= DEV_SVGA) {
        return mMaxDevices[deviceType];
    }
    if (deviceType == DEV_USB) {
        return 20;
    }
    Warning("Unknown maximum for device type %d\n", deviceType);
    return 255;
}

int HostInfoQOR::GetMaxDevicesPerController(int deviceType)
{
    if (deviceType == DEV_IDE) {
        return mMaxDevices[kIdeDisksPerController];
    }
    if (deviceType == DEV_SCSI) {
        return mMaxDevices[kScsiDisksPerController];
    }
    return 255;
}

// The remote back-end's other answers are not built yet.
int HostInfoQOR::GetProductType()
{
    NOT_IMPLEMENTED();
}
utf::string HostInfoQOR::GetHostName()
{
    NOT_IMPLEMENTED();
}
utf::string HostInfoQOR::GetProductName()
{
    NOT_IMPLEMENTED();
}
utf::string HostInfoQOR::GetProductVersion(bool)
{
    NOT_IMPLEMENTED();
}
utf::string HostInfoQOR::GetOSVersion()
{
    NOT_IMPLEMENTED();
}
int HostInfoQOR::GetPhysCPUCount()
{
    NOT_IMPLEMENTED();
}
int HostInfoQOR::GetCPUCount()
{
    NOT_IMPLEMENTED();
}
int HostInfoQOR::GetLogicalCPUCount()
{
    NOT_IMPLEMENTED();
}
void HostInfoQOR::GetMemoryLimits(int *, int *, int *, int *, int *)
{
    NOT_IMPLEMENTED();
}
int HostInfoQOR::GetMemorySize()
{
    NOT_IMPLEMENTED();
}
HostInfo::DeviceList HostInfoQOR::GetHostDevices(int)
{
    NOT_IMPLEMENTED();
}
void HostInfoQOR::GetRawSupport(const utf::string &, const RawSupportSlot &, const AbortSlot &)
{
    NOT_IMPLEMENTED();
}
void HostInfoQOR::GetHostPath(const utf::string &, const AbortSlot &, const HostPathSlot &)
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanEditSettings()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanCreateVM()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanUnregisterVM()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanRegisterVM()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanDeleteVM()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanSnapshot()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanShareFolders()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanUseRemoteCDROM()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::GetDefaultCDROMRaw()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanEditVMPrivateAccess()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanEditVMRunAsUser()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::CanEditVMStartupShutdown()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::GetPreTrestle4Disks()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::GetNetworkName()
{
    NOT_IMPLEMENTED();
}
bool HostInfoQOR::Supports64Bit()
{
    NOT_IMPLEMENTED();
}

}  // namespace cui
