#include "cuiHostInfoQOR.h"

#include <limits.h>

#include <algorithm>

#include "cuiHost.h"
#include "gmorelError.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

// Product types.
const int kDesktopProduct = 0;
const int kHostedServerProduct = 1;
const int kHypervisorProduct = 2;

const int kIdeDisksPerController = 20;
const int kScsiDisksPerController = 21;

// The object property name of owner; empty for an empty owner.
Glib::RefPtr<Glib::Object> ObjectOf(const Glib::RefPtr<Glib::Object> &owner, const char *name)
{
    return owner ? gmorel::GetObjectProperty(owner->gobj(), name) : Glib::RefPtr<Glib::Object>();
}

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

// The product description of the host's configuration, as the library holds it now; empty
// while the host carries none.
Glib::RefPtr<Glib::Object> HostInfoQOR::Product() const
{
    Glib::RefPtr<Glib::Object> config = ObjectOf(mHostSystem, "config");
    return ObjectOf(config, "product");
}

utf::string HostInfoQOR::ProductText(const char *name) const
{
    Glib::RefPtr<Glib::Object> product = Product();
    return product ? gmorel::GetStringProperty(product->gobj(), name) : utf::string();
}

int HostInfoQOR::CpuFigure(const char *name) const
{
    Glib::RefPtr<Glib::Object> cpu = ObjectOf(ObjectOf(mHostSystem, "hardware"), "cpuInfo");
    return cpu ? gmorel::GetIntProperty(cpu->gobj(), name) : 0;
}

int HostInfoQOR::GetProductType()
{
    utf::string line = ProductText("productLineId");
    if (line == "trq") {
        return kDesktopProduct;
    }
    if (line == "tarn") {
        return kHypervisorProduct;
    }
    if (line == "hollin") {
        return kHostedServerProduct;
    }
    Log("HostInfoQOR: unknown product line '%s', taken as a desktop product\n", line.c_str());
    return kDesktopProduct;
}

utf::string HostInfoQOR::GetHostName()
{
    return mHostSystem ? gmorel::GetStringProperty(mHostSystem->gobj(), "name") : utf::string();
}

utf::string HostInfoQOR::GetProductName()
{
    return ProductText("name");
}

utf::string HostInfoQOR::GetProductVersion(bool withBuild)
{
    utf::string version = ProductText("version");
    if (!withBuild) {
        return version;
    }
    return utf::string((std::string(version.c_str()) + "-" + ProductText("build").c_str()).c_str());
}

int HostInfoQOR::GetOSType()
{
    utf::string osType = ProductText("osType");
    if (osType == "linux-x86" || osType == "linux-x64" || osType == "quarlo-x86" ||
        osType == "quarlo-x64" || osType == "tavrix-x86" || osType == "tavrix-x64") {
        return OS_POSIX;
    }
    if (osType == "win32-x86" || osType == "win32-x64") {
        return OS_WINDOWS;
    }
    return OS_OTHER;
}

bool HostInfoQOR::Supports64Bit()
{
    utf::string osType = ProductText("osType");
    return osType == "linux-x64" || osType == "win32-x64";
}

int HostInfoQOR::GetPhysCPUCount()
{
    return CpuFigure("numCpuPackages");
}

int HostInfoQOR::GetCPUCount()
{
    return CpuFigure("numCpuCores");
}

int HostInfoQOR::GetLogicalCPUCount()
{
    return CpuFigure("numCpuThreads");
}

int HostInfoQOR::GetMemorySize()
{
    Glib::RefPtr<Glib::Object> hardware = ObjectOf(mHostSystem, "hardware");
    gint64 bytes = hardware ? gmorel::GetInt64Property(hardware->gobj(), "memorySize") : 0;
    if (bytes < 0) {
        Log("HostInfoQOR: memory size %" G_GINT64_FORMAT " is no size; read as 0\n", bytes);
        return 0;
    }
    return (int)std::min<gint64>(bytes / 1048576, INT_MAX);
}

void HostInfoQOR::GetRawSupport(const utf::string &, const RawSupportSlot &, const AbortSlot &abort)
{
    gmorel::AbortNotSupported(abort);
}

void HostInfoQOR::GetHostPath(const utf::string &, const AbortSlot &abort, const HostPathSlot &)
{
    gmorel::AbortNotSupported(abort);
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

// Not asked of a remote host.
utf::string HostInfoQOR::GetOSVersion()
{
    NOT_IMPLEMENTED();
}

}  // namespace cui
