// The server's virtual devices, their backings and device-change specifications: records
// like every server type, in two families (devices, backings) so that is-a tests match.
// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "libgmorel.h"
#include "libgmorelInternal.h"

#include <glibmm/value.h>

// The binding reads and writes the operation as a boxed value of the enumeration itself;
// the template registers that type once for the whole program.
GType tessel_qor_vm_device_virtual_device_spec_operation_get_type(void)
{
    // The operation is not a record, so no GMOREL_SERVER_TYPE row declares it and this getter is
    // written by hand. NewProperty calls it for kind p, which makes the "operation" property of
    // TesselQorVmDeviceVirtualDeviceSpec a boxed property of exactly this type. Property and
    // binding must name the same GType: a value of another registration of the enumeration would
    // not fit the property when it is set. The first call registers the type and later calls
    // return the same number, so the order of callers does not matter.
    return Glib::Value<TesselQorVmDeviceVirtualDeviceSpecOperation>::value_type();
}

// Adds the common prefix and suffix of the getter's name: T(virtual_hardware, ...) defines
// tessel_qor_virtual_hardware_get_type. The parent is passed as a function, not as a GType, and
// GmorelRegisterType calls it while registering the child, so a parent is registered before its
// child whichever getter runs first. With nullptr the type derives straight from the record base.
// The name string must be unique in the program, because GObject refuses a second static type of
// the same name.
#define T(fn, name, parent, ...) \
    GMOREL_SERVER_TYPE(tessel_qor_##fn##_get_type, name, parent, __VA_ARGS__)
// Pastes the parent's name as well, so the third argument is a bare suffix: D(virtual_e1000, ...,
// virtual_ethernet_card) defines tessel_qor_vm_device_virtual_e1000_get_type with
// tessel_qor_vm_device_virtual_ethernet_card_get_type as its parent. That getter leads on to
// virtual_device, so an E1000 passes an is-a test for an Ethernet card and for a device. Because
// of the pasting, nullptr cannot be given here; the two family roots, virtual_device and
// virtual_device_backing_info, are declared with T for that reason.
#define D(fn, name, parent, ...) \
    T(vm_device_##fn, name, tessel_qor_vm_device_##parent##_get_type, __VA_ARGS__)

// A row lists just the properties its type adds, since those of the parents are inherited: a
// virtual disk has key, controllerKey and the rest of virtual_device, and adds capacityInKB. The
// letter before the colon fixes the C type that g_object_get and g_object_set expect, so an l
// property needs a gint64 and an i property a gint. Kind o accepts any GObject; the property
// itself does not check that a backing is a backing. A letter NewProperty does not know becomes an
// array property.
T(description, "TesselQorDescription", nullptr, "s:label", "s:summary")
T(vm_device_virtual_device_spec, "TesselQorVmDeviceVirtualDeviceSpec", nullptr, "o:device",
  "p:operation")
T(vm_device_virtual_device_connect_info, "TesselQorVmDeviceVirtualDeviceConnectInfo", nullptr,
  "b:startConnected", "b:connected", "b:allowGuestControl")
T(virtual_hardware, "TesselQorVirtualHardware", nullptr, "i:numCPU", "i:memoryMB", "a:device")

T(vm_device_virtual_device, "TesselQorVmDeviceVirtualDevice", nullptr, "i:key", "i:controllerKey",
  "i:unitNumber", "o:deviceInfo", "o:backing", "o:connectable")
D(virtual_cdrom, "TesselQorVmDeviceVirtualCdrom", virtual_device)
D(virtual_floppy, "TesselQorVmDeviceVirtualFloppy", virtual_device)
D(virtual_disk, "TesselQorVmDeviceVirtualDisk", virtual_device, "l:capacityInKB")
D(virtual_scsipassthrough, "TesselQorVmDeviceVirtualSCSIPassthrough", virtual_device)
D(virtual_serial_port, "TesselQorVmDeviceVirtualSerialPort", virtual_device, "b:yieldOnPoll")
D(virtual_parallel_port, "TesselQorVmDeviceVirtualParallelPort", virtual_device)
D(virtual_usbcontroller, "TesselQorVmDeviceVirtualUSBController", virtual_device,
  "b:autoConnectDevices", "b:ehciEnabled")
D(virtual_usb, "TesselQorVmDeviceVirtualUSB", virtual_device, "b:connected")
D(virtual_vmirom, "TesselQorVmDeviceVirtualVMIROM", virtual_device)
D(virtual_machine_video_card, "TesselQorVmDeviceVirtualMachineVideoCard", virtual_device,
  "l:videoRamSizeInKB")
D(virtual_ethernet_card, "TesselQorVmDeviceVirtualEthernetCard", virtual_device)
D(virtual_e1000, "TesselQorVmDeviceVirtualE1000", virtual_ethernet_card)
D(virtual_pcnet32, "TesselQorVmDeviceVirtualPCNet32", virtual_ethernet_card)
D(virtual_ruxnet, "TesselQorVmDeviceVirtualRuxnet", virtual_ethernet_card)
D(virtual_ruxnet2, "TesselQorVmDeviceVirtualRuxnet2", virtual_ruxnet)
D(virtual_ruxnet3, "TesselQorVmDeviceVirtualRuxnet3", virtual_ruxnet)
D(virtual_sound_card, "TesselQorVmDeviceVirtualSoundCard", virtual_device)
D(virtual_sound_blaster16, "TesselQorVmDeviceVirtualSoundBlaster16", virtual_sound_card)
D(virtual_ensoniq1371, "TesselQorVmDeviceVirtualEnsoniq1371", virtual_sound_card)
D(virtual_controller, "TesselQorVmDeviceVirtualController", virtual_device, "i:busNumber")
D(virtual_idecontroller, "TesselQorVmDeviceVirtualIDEController", virtual_controller)
D(virtual_scsicontroller, "TesselQorVmDeviceVirtualSCSIController", virtual_controller)
D(virtual_bus_logic_controller, "TesselQorVmDeviceVirtualBusLogicController",
  virtual_scsicontroller)
D(virtual_lsi_logic_controller, "TesselQorVmDeviceVirtualLsiLogicController",
  virtual_scsicontroller)
D(virtual_lsi_logic_sascontroller, "TesselQorVmDeviceVirtualLsiLogicSASController",
  virtual_scsicontroller)
D(para_virtual_scsicontroller, "TesselQorVmDeviceParaVirtualSCSIController", virtual_scsicontroller)

T(vm_device_virtual_device_backing_info, "TesselQorVmDeviceVirtualDeviceBackingInfo", nullptr)
D(virtual_device_device_backing_info, "TesselQorVmDeviceVirtualDeviceDeviceBackingInfo",
  virtual_device_backing_info, "s:deviceName", "b:useAutoDetect")
D(virtual_device_file_backing_info, "TesselQorVmDeviceVirtualDeviceFileBackingInfo",
  virtual_device_backing_info, "s:fileName")
D(virtual_device_pipe_backing_info, "TesselQorVmDeviceVirtualDevicePipeBackingInfo",
  virtual_device_backing_info, "s:pipeName")
D(virtual_device_remote_device_backing_info,
  "TesselQorVmDeviceVirtualDeviceRemoteDeviceBackingInfo", virtual_device_backing_info,
  "s:deviceName", "b:useAutoDetect")
D(virtual_serial_port_pipe_backing_info, "TesselQorVmDeviceVirtualSerialPortPipeBackingInfo",
  virtual_device_pipe_backing_info, "s:endPoint", "b:noRxLoss")
D(virtual_cdrom_atapi_backing_info, "TesselQorVmDeviceVirtualCdromAtapiBackingInfo",
  virtual_device_device_backing_info)
D(virtual_cdrom_passthrough_backing_info, "TesselQorVmDeviceVirtualCdromPassthroughBackingInfo",
  virtual_device_device_backing_info)
D(virtual_cdrom_iso_backing_info, "TesselQorVmDeviceVirtualCdromIsoBackingInfo",
  virtual_device_file_backing_info)
D(virtual_cdrom_remote_atapi_backing_info, "TesselQorVmDeviceVirtualCdromRemoteAtapiBackingInfo",
  virtual_device_remote_device_backing_info)
D(virtual_cdrom_remote_passthrough_backing_info,
  "TesselQorVmDeviceVirtualCdromRemotePassthroughBackingInfo",
  virtual_device_remote_device_backing_info)
D(virtual_floppy_device_backing_info, "TesselQorVmDeviceVirtualFloppyDeviceBackingInfo",
  virtual_device_device_backing_info)
D(virtual_floppy_image_backing_info, "TesselQorVmDeviceVirtualFloppyImageBackingInfo",
  virtual_device_file_backing_info)
D(virtual_floppy_remote_device_backing_info,
  "TesselQorVmDeviceVirtualFloppyRemoteDeviceBackingInfo",
  virtual_device_remote_device_backing_info)
D(virtual_disk_flat_ver1_backing_info, "TesselQorVmDeviceVirtualDiskFlatVer1BackingInfo",
  virtual_device_file_backing_info, "s:diskMode", "b:split", "b:writeThrough")
D(virtual_disk_flat_ver2_backing_info, "TesselQorVmDeviceVirtualDiskFlatVer2BackingInfo",
  virtual_device_file_backing_info, "s:diskMode", "b:split", "b:writeThrough")
D(virtual_disk_sparse_ver1_backing_info, "TesselQorVmDeviceVirtualDiskSparseVer1BackingInfo",
  virtual_device_file_backing_info, "s:diskMode", "b:split", "b:writeThrough")
D(virtual_disk_sparse_ver2_backing_info, "TesselQorVmDeviceVirtualDiskSparseVer2BackingInfo",
  virtual_device_file_backing_info, "s:diskMode", "b:split", "b:writeThrough")
D(virtual_disk_raw_disk_mapping_ver1_backing_info,
  "TesselQorVmDeviceVirtualDiskRawDiskMappingVer1BackingInfo", virtual_device_file_backing_info,
  "s:diskMode", "s:deviceName")
D(virtual_disk_raw_disk_ver2_backing_info, "TesselQorVmDeviceVirtualDiskRawDiskVer2BackingInfo",
  virtual_device_device_backing_info, "s:descriptorFileName")
D(virtual_disk_partitioned_raw_disk_ver2_backing_info,
  "TesselQorVmDeviceVirtualDiskPartitionedRawDiskVer2BackingInfo",
  virtual_disk_raw_disk_ver2_backing_info)
D(virtual_ethernet_card_network_backing_info,
  "TesselQorVmDeviceVirtualEthernetCardNetworkBackingInfo", virtual_device_device_backing_info)
D(virtual_ethernet_card_legacy_network_backing_info,
  "TesselQorVmDeviceVirtualEthernetCardLegacyNetworkBackingInfo",
  virtual_device_device_backing_info)
