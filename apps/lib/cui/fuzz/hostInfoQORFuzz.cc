// What a hostile server could say about a remote host: a host system with or without its
// configuration, product, hardware and processor descriptions, texts of any value, a memory
// size of any eight bytes, and default configuration options whose device options are of any
// kind (repeated, without counts, with any maximum). Every figure reads as one of its kind:
// product and system types the host model knows, no memory size below zero; nothing may stop
// the program.
//
// Input: a flags byte, the product's texts, the figures, then the device options.
#include <stdint.h>

#include <string>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiHostInfo.h"
#include "remoteHostFeed.h"

namespace {

using remotehost::Choice;
using remotehost::Number32;
using remotehost::Number64;
using remotehost::SetTaking;

const char *const kLines[] = {"trq", "tarn", "hollin", ""};
const char *const kOSTypes[] = {"linux-x86",  "linux-x64",  "quarlo-x86", "quarlo-x64",
                                "tavrix-x86", "tavrix-x64", "win32-x86",  "win32-x64", ""};

GObject *Count(fuzz::Input &in)
{
    return in.Byte() % 4 == 0 ? nullptr
                              : (GObject *)g_object_new(tessel_qor_int_option_get_type(), "max",
                                                        Number32(in), nullptr);
}

// One device option of a kind the host reads, or one it does not.
GObject *NewDeviceOption(fuzz::Input &in)
{
    GObject *option;
    switch (in.Byte() % 5) {
        case 0:
            option = (GObject *)g_object_new(
                tessel_qor_vm_device_virtual_pcicontroller_option_get_type(), nullptr);
            SetTaking(option, "numEthernetCards", Count(in));
            SetTaking(option, "numVideoCards", Count(in));
            SetTaking(option, "numSoundCards", Count(in));
            return option;
        case 1:
            option = (GObject *)g_object_new(
                tessel_qor_vm_device_virtual_scsicontroller_option_get_type(), nullptr);
            SetTaking(option, "numSCSIDisks", Count(in));
            return option;
        case 2:
            option = (GObject *)g_object_new(
                tessel_qor_vm_device_virtual_idecontroller_option_get_type(), nullptr);
            SetTaking(option, "numIDEDisks", Count(in));
            return option;
        case 3:
            option = (GObject *)g_object_new(
                tessel_qor_vm_device_virtual_siocontroller_option_get_type(), nullptr);
            SetTaking(option, "numFloppyDrives", Count(in));
            SetTaking(option, "numParallelPorts", Count(in));
            SetTaking(option, "numSerialPorts", Count(in));
            return option;
        default:
            return (GObject *)g_object_new(tessel_qor_int_option_get_type(), nullptr);
    }
}

void DescribeHost(GObject *hostSystem, uint8_t flags, fuzz::Input &in)
{
    g_object_set(hostSystem, "name", in.Piece().c_str(), nullptr);
    if (flags & 1) {
        GObject *config =
            (GObject *)g_object_new(tessel_qor_host_config_info_get_type(), nullptr);
        if (flags & 2) {
            std::string line = Choice(in, kLines), osType = Choice(in, kOSTypes);
            std::string name = in.Piece(), version = in.Piece(), build = in.Piece();
            SetTaking(config, "product",
                      (GObject *)g_object_new(tessel_qor_about_info_get_type(), "productLineId",
                                              line.c_str(), "osType", osType.c_str(), "name",
                                              name.c_str(), "version", version.c_str(), "build",
                                              build.c_str(), nullptr));
        }
        SetTaking(hostSystem, "config", config);
    }
    if (flags & 4) {
        GObject *hardware = (GObject *)g_object_new(tessel_qor_host_hardware_info_get_type(),
                                                    "memorySize", (gint64)Number64(in), nullptr);
        if (flags & 8) {
            SetTaking(hardware, "cpuInfo",
                      (GObject *)g_object_new(tessel_qor_host_cpu_info_get_type(),
                                              "numCpuPackages", Number32(in), "numCpuCores",
                                              Number32(in), "numCpuThreads", Number32(in),
                                              nullptr));
        }
        SetTaking(hostSystem, "hardware", hardware);
    }
}

GObject *NewConfigOption(uint8_t flags, fuzz::Input &in)
{
    GObject *option =
        (GObject *)g_object_new(tessel_qor_virtual_machine_config_option_get_type(), nullptr);
    if (flags & 16) {
        GObject *hardware =
            (GObject *)g_object_new(tessel_qor_virtual_hardware_option_get_type(), nullptr);
        SetTaking(hardware, "numUSBControllers", Count(in));
        GPtrArray *options = g_ptr_array_new_with_free_func(g_object_unref);
        for (int n = in.Byte() % 8; n > 0 && in.Left() > 0; n--) {
            g_ptr_array_add(options, NewDeviceOption(in));
        }
        remotehost::SetArrayTaking(hardware, "virtualDeviceOption", options);
        SetTaking(option, "hardwareOptions", hardware);
    }
    return option;
}

void Check(cui::HostInfo &info)
{
    int product = info.GetProductType();
    int os = info.GetOSType();
    if (product < 0 || product > 2 || os < cui::HostInfo::OS_POSIX ||
        os > cui::HostInfo::OS_OTHER || info.GetMemorySize() < 0) {
        __builtin_trap();
    }
    info.GetHostName();
    info.GetProductName();
    info.GetProductVersion(false);
    info.GetProductVersion(true);
    info.Supports64Bit();
    info.GetPhysCPUCount();
    info.GetCPUCount();
    info.GetLogicalCPUCount();
    for (int type = cui::HostInfo::DEV_VCPU; type <= cui::HostInfo::DEV_USB + 1; type++) {
        info.GetMaxDevices(type);
        info.GetMaxDevicesPerController(type);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    remotehost::Init();
    fuzz::Input in(data, size);
    remotehost::Server server;
    uint8_t flags = in.Byte();
    DescribeHost(server.hostSystem, flags, in);
    server.SetConfigOption(NewConfigOption(flags, in));
    bool endedOnce = false;
    cui::Host *host = server.Open(&endedOnce);
    if (!endedOnce || host == nullptr) {
        __builtin_trap();  // the load ended twice or never, or failed with an answer given
    }
    Check(*host->GetHostInfo());
    delete host;
    remotehost::Turn(2);
    return 0;
}
