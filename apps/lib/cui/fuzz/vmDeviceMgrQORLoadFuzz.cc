// A remote server's device records built from the input (types, keys, controller keys, unit
// numbers, labels, connect infos and backings of any kind and text), watched by the remote
// status and loaded into device lists by the remote device manager, then written back as
// change specifications. Nothing may stop the program, and no device may leave its list's
// places.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiError.h"
#include "cuiVM.h"
#include "cuiVMDeviceMgrQOR.h"
#include "cuiVMStatusQOR.h"
#include "fuzzSupport.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "unicode.h"
#include "vmdeviceCpu.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceIdeCtlr.h"
#include "vmdeviceMemory.h"
#include "vmdeviceNic.h"
#include "vmdeviceParallelPort.h"
#include "vmdeviceScsiCtlr.h"
#include "vmdeviceSerialPort.h"
#include "vmdeviceSound.h"
#include "vmdeviceUsb.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::DeviceList;
using cui::vmdevice::DeviceListBase;

// Reduces the byte modulo the table size, so each value names a type: with 17 entries, 20 gives
// index 3, the disk.
GType DeviceType(uint8_t choice)
{
    // Filled on the first call rather than at program start, so the type functions run after the
    // entry point's one-time initialisation.
    static const GType types[] = {
        tessel_qor_vm_device_virtual_device_get_type(),
        tessel_qor_vm_device_virtual_floppy_get_type(),
        tessel_qor_vm_device_virtual_cdrom_get_type(),
        tessel_qor_vm_device_virtual_disk_get_type(),
        tessel_qor_vm_device_virtual_scsipassthrough_get_type(),
        tessel_qor_vm_device_virtual_serial_port_get_type(),
        tessel_qor_vm_device_virtual_parallel_port_get_type(),
        tessel_qor_vm_device_virtual_usbcontroller_get_type(),
        tessel_qor_vm_device_virtual_usb_get_type(),
        tessel_qor_vm_device_virtual_machine_video_card_get_type(),
        tessel_qor_vm_device_virtual_e1000_get_type(),
        tessel_qor_vm_device_virtual_ruxnet3_get_type(),
        tessel_qor_vm_device_virtual_ensoniq1371_get_type(),
        tessel_qor_vm_device_virtual_idecontroller_get_type(),
        tessel_qor_vm_device_virtual_lsi_logic_controller_get_type(),
        tessel_qor_vm_device_para_virtual_scsicontroller_get_type(),
        tessel_qor_vm_device_virtual_vmirom_get_type(),
    };
    // The divisor follows the table, but adding or moving an entry changes which type an already
    // saved input selects.
    return types[choice % (sizeof types / sizeof types[0])];
}

// A backing of any family, its texts from the input; NULL for none.
GObject *NewBacking(fuzz::Input &in)
{
    // The inner array is static too, so the pointer the lambda returns stays valid; only the first
    // call fills it.
    static const GType *types = [] {
        static GType all[] = {
            0,
            tessel_qor_vm_device_virtual_disk_flat_ver2_backing_info_get_type(),
            tessel_qor_vm_device_virtual_disk_sparse_ver1_backing_info_get_type(),
            tessel_qor_vm_device_virtual_disk_raw_disk_mapping_ver1_backing_info_get_type(),
            tessel_qor_vm_device_virtual_disk_partitioned_raw_disk_ver2_backing_info_get_type(),
            tessel_qor_vm_device_virtual_cdrom_iso_backing_info_get_type(),
            tessel_qor_vm_device_virtual_cdrom_atapi_backing_info_get_type(),
            tessel_qor_vm_device_virtual_cdrom_remote_passthrough_backing_info_get_type(),
            tessel_qor_vm_device_virtual_floppy_image_backing_info_get_type(),
            tessel_qor_vm_device_virtual_floppy_remote_device_backing_info_get_type(),
            tessel_qor_vm_device_virtual_serial_port_pipe_backing_info_get_type(),
            tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type(),
            tessel_qor_vm_device_virtual_device_backing_info_get_type(),
        };
        return all;
    }();
    // The pointer has lost the array's size, so 13 must be kept equal to the number of entries,
    // the leading 0 included.
    GType type = types[in.Byte() % 13];
    if (type == 0) {
        return nullptr;
    }
    // The caller owns this reference and has to drop it.
    GObject *backing = (GObject *)g_object_new(type, nullptr);
    guint count = 0;
    // The list includes inherited properties, and its order decides which piece of input reaches
    // which property.
    GParamSpec **pspecs = g_object_class_list_properties(G_OBJECT_GET_CLASS(backing), &count);
    for (guint i = 0; i < count; i++) {
        // Properties of other types consume no input and keep what construction gave them.
        if (pspecs[i]->value_type == G_TYPE_STRING) {
            // The temporary string lives until the call returns, so its c_str() is good for the
            // whole g_object_set.
            g_object_set(backing, pspecs[i]->name, in.Piece().c_str(), nullptr);
        } else if (pspecs[i]->value_type == G_TYPE_BOOLEAN) {
            g_object_set(backing, pspecs[i]->name, in.Byte() & 1, nullptr);
        }
    }
    // Only the array is ours to free; the specs in it belong to the class.
    g_free(pspecs);
    return backing;
}

// Joins four bytes, the first one highest, in an unsigned value so that the shifts cannot
// overflow: 00 00 03 E8 gives 1000, FF FF FF FF gives -1.
int Int(fuzz::Input &in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        v = (v << 8) | in.Byte();
    }
    return int(v);
}

// Builds one device and returns it with a reference the caller owns. Input is read in separate
// statements, which fixes the order in which bytes are used.
GObject *NewRecord(fuzz::Input &in)
{
    static const int controllerKeys[] = {0, 200, 201, 1000, 1001, -1};
    GObject *device = (GObject *)g_object_new(DeviceType(in.Byte()), nullptr);
    // An odd byte takes any 32-bit key; an even one takes 1000 to 1003, so that records often
    // share a key or match a controller key below. Bytes 4 and 6 give 1002.
    int key = in.Byte() % 2 ? Int(in) : 1000 + in.Byte() % 4;
    int controllerKey = controllerKeys[in.Byte() % 6];
    int unit = Int(in);
    g_object_set(device, "key", key, "controllerKey", controllerKey, "unitNumber", unit, nullptr);
    // Bits 1 and 2 choose which parts exist; bits 4 and 8 count only along with 2. A value of 7
    // gives a description and a connect info with startConnected true and connected false.
    uint8_t parts = in.Byte();
    if (parts & 1) {
        // Two named strings, because the order in which function arguments are evaluated is not
        // fixed and would leave open which piece becomes the label.
        std::string label = in.Piece();
        std::string summary = in.Piece();
        GObject *info = (GObject *)g_object_new(tessel_qor_description_get_type(), "label",
                                                label.c_str(), "summary", summary.c_str(), nullptr);
        g_object_set(device, "deviceInfo", info, nullptr);
        // The device holds its own reference by now, so this drops the one from creation; the
        // connect info and backing below go the same way.
        g_object_unref(info);
    }
    if (parts & 2) {
        GObject *connect = (GObject *)g_object_new(
            tessel_qor_vm_device_virtual_device_connect_info_get_type(), "startConnected",
            (parts & 4) != 0, "connected", (parts & 8) != 0, nullptr);
        g_object_set(device, "connectable", connect, nullptr);
        g_object_unref(connect);
    }
    // A byte is consumed even when no backing is chosen; the property is then left unset.
    if (GObject *backing = NewBacking(in)) {
        g_object_set(device, "backing", backing, nullptr);
        g_object_unref(backing);
    }
    return device;
}

// A VM of no host whose status reads the fuzzed object.
class RemoteVM : public cui::VM {
public:
    RemoteVM() : VM(utf::string("/vm/#fuzz/")) {}
    // reset() clears the pointer before it deletes, so GetStatus() gives null while the status
    // goes, and the VM base it was built on is still alive.
    ~RemoteVM() override { status.reset(); }
    cui::VMStatus *GetStatus() override { return status.get(); }
    cui::Host *GetHost() const override { return nullptr; }
    cui::Host *GetHost() override { return nullptr; }
    // Null until the entry point fills it: the status needs the VM's address, so the VM has to
    // exist first.
    std::unique_ptr<cui::VMStatus> status;
};

// Every occupied place holds a device of that index (a device whose own load moved its index
// out of range has no place); every device can be written back.
void Check(DeviceListBase &list)
{
    for (int i = 0; i < int(list.GetMaxDevices()); i++) {
        Device *at = list.GetDeviceAt(i);
        if (at != nullptr && at->GetIndex() != i) {
            abort();
        }
    }
    for (Device *d : list.GetDevices()) {
        // Marks every device, so the write-back is also asked for those the load left unchanged.
        d->SetDirty(true);
    }
    cui::vmdevice::RemoteObjectList specs;
    // The specifications are dropped unread: SaveQOR has only to return or throw cui::Error, and
    // any other exception ends the run.
    try {
        list.SaveQOR(specs);
    } catch (const cui::Error &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    // The comma expression runs both initialisers once per process, before any record is made.
    static bool initialised = (Unicode_Init(0, NULL, NULL), gmorel::Init(), true);
    (void)initialised;
    fuzz::Input in(data, size);
    // The array takes over each record's creation reference and drops it when the array is freed.
    GPtrArray *devices = g_ptr_array_new_with_free_func(g_object_unref);
    // Gives 0 to 23 records; a byte of 50 gives 2, and 0 leaves the array empty.
    for (int n = in.Byte() % 24; n > 0; n--) {
        g_ptr_array_add(devices, NewRecord(in));
    }
    // Both numbers may be negative or huge, and are read after the records.
    int cpus = Int(in);
    int memoryMB = Int(in);
    GObject *hardware = (GObject *)g_object_new(tessel_qor_virtual_hardware_get_type(), "numCPU",
                                                cpus, "memoryMB", memoryMB, nullptr);
    GObject *config = (GObject *)g_object_new(tessel_qor_virtual_machine_config_info_get_type(),
                                              "hardware", hardware, nullptr);
    GObject *object =
        (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), "config", config, nullptr);
    {
        // Declaration order matters in this block: the lists use the manager and the manager the
        // VM, so they are destroyed in reverse, all before the object is released.
        RemoteVM vm;
        vm.status = std::make_unique<cui::VMStatusQOR>(gmorel::Wrap(object), &vm);
        // Set after the status watches: the device watches are made on the change.
        g_object_set(hardware, "device", devices, nullptr);
        cui::VMDeviceMgrQOR mgr(&vm, gmorel::Wrap(object), false);
        // The maxima are small next to 23 records, so an input can hold more devices of a kind
        // than places, such as three floppies for two.
        DeviceList<cui::vmdevice::Floppy> floppies(&mgr, Device::TYPE_FLOPPY, 2);
        DeviceList<cui::vmdevice::NIC> nics(&mgr, Device::TYPE_NIC, 4);
        DeviceList<cui::vmdevice::Serial> serials(&mgr, Device::TYPE_SERIAL, 4);
        DeviceList<cui::vmdevice::Parallel> parallels(&mgr, Device::TYPE_PARALLEL, 3);
        DeviceList<cui::vmdevice::IDECtlr> ide(&mgr, Device::TYPE_IDE_CTLR, 2);
        DeviceList<cui::vmdevice::SCSICtlr> scsi(&mgr, Device::TYPE_SCSI_CTLR, 4);
        DeviceList<cui::vmdevice::USBCtlr> usbCtlrs(&mgr, Device::TYPE_USB_CTLR, 1);
        DeviceList<cui::vmdevice::USBDevice> usb(&mgr, Device::TYPE_USB_DEV, 20);
        DeviceList<cui::vmdevice::Audio> audio(&mgr, Device::TYPE_AUDIO, 1);
        DeviceList<cui::vmdevice::Memory> memory(&mgr, Device::TYPE_MEMORY, 1);
        // Hides the outer integer of the same name, which has already gone into the hardware
        // object.
        DeviceList<cui::vmdevice::CPU> cpus(&mgr, Device::TYPE_VCPU, 1);
        for (DeviceListBase *list :
             std::vector<DeviceListBase *>{&floppies, &nics, &serials, &parallels, &ide, &scsi,
                                           &usbCtlrs, &usb, &audio, &memory, &cpus}) {
            // A refused load is not the end of the list: what it holds by then is still checked
            // and written back.
            try {
                list->Load();
            } catch (const cui::Error &) {
            }
            Check(*list);
        }
        // The result is ignored, and no try surrounds the call, so an exception from it would stop
        // the program.
        vm.status->HasRawDisks();
    }
    // Each parent holds its own reference to its child, so these calls only give up the creation
    // references.
    g_object_unref(object);
    g_object_unref(config);
    g_object_unref(hardware);
    g_ptr_array_unref(devices);
    return 0;
}
