// Loads a VM's DUDO device tree written from the input into device handles, then reads their
// properties and runs the lookups over them. The tree is what the configuration mapping and
// the VM process publish: classes, numbers and live entries may be anything the schema takes.
//
// Input: records of 7 bytes {target, node, kind, int32 value (little-endian)}. target 0-7 is a
// device element, 8-11 a live entry, 12 and up the execution state; kind even picks a text
// from the table below by value, kind odd writes value as a number.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelDevice.h"
#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelVM.h"
#include "castrelVMTreeFeed.h"

namespace {

const char *const kElementNodes[] = {
    "present",
    "class",
    "key",
    "name",
    "slotNum",
    "media",
    "class/nic/ix",
    "class/nic/hostif",
    "class/nic/hostif/pvn/pvnID",
    "class/ideDev/ctlrIx",
    "class/ideDev/ix",
    "class/ideDev/subclass",
    "class/scsiDev/ctlrIx",
    "class/scsiDev/ix",
    "class/scsiDev/subclass",
    "class/audio/emulation",
    "class/scsiCtlr/ix",
    "class/floppy/ix",
    "class/serial/ix",
    "class/parallel/ix",
    "class/pciPassthru/ix",
    "class/memory/sizeMb",
};
const char *const kLiveNodes[] = {"key", "connectState/val", "status"};
const char *const kTexts[] = {
    "nic",      "ideDev",    "scsiDev",    "audio",     "floppy",  "serial",
    "parallel", "scsiCtlr",  "usbCtlr",    "vmi",       "vmci",    "pciPassthru",
    "memory",   "vcpu",      "svga",       "disk",      "cdrom",   "passthru",
    "sb16",     "es1371",    "hdaudio",    "pvn",       "bridged", "nat",
    "seg",      "poweredOn", "poweredOff", "connected", "present", "removable",
    "fixed",    "ide1:0",    "ethernet0",  "1",         "0",       "",
};

using castrelfuzz::Count;
DudoDbH &db = castrelfuzz::treeDb;
DudoCtxH &writer = castrelfuzz::vmWriter;

void Start()
{
    static const bool started = [] {
        CastrelInitHandleTypes();
        return true;
    }();
    (void)started;
    castrelfuzz::DeclareVMTree();
}

void Write(const uint8_t *record)
{
    int32 value = (int32)((uint32)record[3] | (uint32)record[4] << 8 | (uint32)record[5] << 16 |
                          (uint32)record[6] << 24);
    std::string path;
    if (record[0] < 8) {
        path = "/vm/#1/rux/cfgState/val/dev/#" + std::to_string(record[0]) + "/" +
               kElementNodes[record[1] % Count(kElementNodes)];
    } else if (record[0] < 12) {
        path = "/vm/#1/rux/remDev/#" + std::to_string(record[0] - 8) + "/" +
               kLiveNodes[record[1] % Count(kLiveNodes)];
    } else {
        path = "/vm/#1/rux/execState/val";
    }
    std::string text =
        record[2] % 2 == 0 ? kTexts[(uint32)value % Count(kTexts)] : std::to_string(value);
    (void)Dudo_Set(writer, path.c_str(), text.c_str());
}

void ReadDevice(QuibHandle device)
{
    int32 number = 0;
    Bool flag = FALSE;
    char *text = NULL;
    for (int id : {DEVICE_UNIQUE_ID, DEVICE_CONTROLLER_SLOTNUM, DEVICE_CONTROLLER_BUSNUM,
                   DEVICE_CONTROLLER_TYPE, DEVICE_HOT_REMOVE_PENDING}) {
        (void)Quib_GetProperties(device, id, &number, 0);
    }
    for (int id : {DEVICE_CONNECTED, DEVICE_START_CONNECTED, DEVICE_HOT_REMOVE_ACTIVE}) {
        (void)Quib_GetProperties(device, id, &flag, 0);
    }
    for (int id : {DEVICE_NAME, DEVICE_SUMMARY, DEVICE_STATUS, DEVICE_CONNECTABLE}) {
        text = NULL;
        (void)Quib_GetProperties(device, id, &text, 0);
        free(text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Start();
    (void)Dudo_SetCurrentPath(writer, "/");
    (void)Dudo_Unset(writer, "/vm/#1");
    for (size_t at = 0; at + 7 <= size; at += 7) {
        Write(data + at);
    }
    QuibHandle vmHandle = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &vmHandle);
    if (record == NULL) {
        return 0;
    }
    CastrelVM *vm = (CastrelVM *)calloc(1, sizeof *vm);
    vm->vmHandleState = record;
    vm->ruxConnection = &vm->ownRuntime;
    record->typeState = vm;
    record->dudoPath = strdup("/vm/#1");
    if (Dudo_AllocCtx(db, &record->dudoContext) < 0) {
        abort();
    }
    for (int element = 0; element < 8; element++) {
        std::string path = "/vm/#1/rux/cfgState/val/dev/#" + std::to_string(element);
        QuibHandle device = 0;
        if (RUXIDeviceOpen(record, path.c_str(), &device) == QUIB_OK && device != 0) {
            ReadDevice(device);
        }
    }
    int32 count = 0;
    QuibHandle found = 0;
    (void)QuibVM_GetNumDevices(vmHandle, QUIB_CONTROLLER_IDE, 1, QUIB_DEVICE_TYPE_ANY, &count);
    (void)QuibVM_GetNumDevicesSimple(vmHandle, QUIB_DEVICE_TYPE_SOUND, &count);
    if (QuibVM_GetDevice(vmHandle, QUIB_CONTROLLER_NONE, 0, QUIB_DEVICE_TYPE_ANY, 0, &found) ==
        QUIB_OK) {
        Quib_ReleaseHandle(found);
    }
    (void)QuibVM_IsDevicePresent(vm, QUIB_DEVICE_TYPE_CDROM, FALSE, 1, 0);
    Bool nicFound = FALSE;
    int32 nicIndex = 0;
    (void)QuibVM_FindNICForPVN(vmHandle, "seg", &nicFound, &nicIndex);
    (void)RUXIDeviceGetFreeIndex(vm, QUIB_DEVICE_TYPE_NIC);
    for (uint32 i = 0; i < vm->numDevices; i++) {
        Quib_ReleaseHandle(vm->devices[i]);
    }
    free(vm->devices);
    record->typeState = NULL;
    free(vm);
    Quib_ReleaseHandle(vmHandle);
    CastrelReapHandles();
    return 0;
}
