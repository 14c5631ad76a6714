// The DUDO nodes of devices added to or removed from a VM working copy, written into the
// copy's configuration-change command.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "castrelVMDevices.h"

namespace {

const char kSource[] = "castrelDeviceDUDO";

QuibError LogError(QuibError err, const char *function, int line)
{
    return Quib_LogError(err, function, line, kSource, (unsigned long)Util_GetCurrentThreadId(),
                         NULL);
}

#define DUDO_ERROR(err, function) LogError((err), (function), __LINE__)

// A property the caller must give: absence is QUIB_E_MISSING_REQUIRED_PROPERTY.
QuibError RequiredRead(QuibHandle list, int id, void *out)
{
    QuibError err = Quib_GetProperties(list, id, out, 0);
    return err == QUIB_E_UNRECOGNIZED_PROPERTY || err == QUIB_E_NOT_FOUND
               ? QUIB_E_MISSING_REQUIRED_PROPERTY
               : err;
}

// A property the caller may give; *present tells whether it did.
template <typename T>
QuibError OptionalRead(QuibHandle list, int id, T *out, bool *present = NULL)
{
    QuibError err = present != NULL ? QuibPropertyList_GetIndexedProperties(list, id, 0, out, 0)
                                    : QuibPropertyList_GetProperties(list, id, out, 0);
    bool found = err == QUIB_OK;
    if (err == QUIB_E_UNRECOGNIZED_PROPERTY || err == QUIB_E_NOT_FOUND) {
        err = QUIB_OK;
    }
    if (present != NULL) {
        *present = found;
    }
    return err;
}

// A text read from a property list, freed with its holder.
struct OwnedText {
    char *text = NULL;
    ~OwnedText() { free(text); }
};

bool Ok(DudoRet ret)
{
    return ret >= 0;
}

// What a per-type writer needs besides the list.
struct Writer {
    CastrelHandleState *vmState;
    QuibHandle vmHandle;
    QuibHandle list;
    int32 deviceType;
    DudoCtxH context;
    char *path = NULL;  // class node, then subclass node
};

// Class name, node, common properties: the part every writer shares.
QuibError CreateNode(Writer *w, bool removable)
{
    char *className = NULL;
    QuibError err = RUXIDeviceGetDUDOClassName(w->deviceType, w->list, &className);
    if (err == QUIB_OK) {
        err = RUXIDeviceCreateAndSetDUDOPath(w->vmState, className, "", &w->path);
    }
    if (err == QUIB_OK) {
        err = CastrelWriteCommonDeviceProperties(w->vmState, w->list, className, removable);
    }
    free(className);
    return err;
}

QuibError ReadBusAndController(Writer *w, int32 *bus, int32 *controllerType)
{
    QuibError err = RequiredRead(w->list, DEVICE_CONTROLLER_BUSNUM, bus);
    return err != QUIB_OK ? err : RequiredRead(w->list, DEVICE_CONTROLLER_TYPE, controllerType);
}

// Disks, CD-ROMs and SCSI generic devices: a unit on a controller's bus.
QuibError WriteControllerUnit(Writer *w, const char *function, const char *subclass, bool removable,
                              bool scsiOnly)
{
    int32 bus = -1;
    int32 controllerType = QUIB_CONTROLLER_ANY;
    int32 slot = -1;
    QuibError err = ReadBusAndController(w, &bus, &controllerType);
    if (err == QUIB_OK && scsiOnly && controllerType != QUIB_CONTROLLER_SCSI) {
        err = QUIB_E_INVALID_PROPERTY_VALUE;
    }
    if (err == QUIB_OK) {
        err = RUXIDeviceCheckIfRoom(w->vmState, controllerType, bus, w->deviceType, NULL);
    }
    if (err == QUIB_OK) {
        err = RUXIDeviceGetSlotNum(w->vmHandle, controllerType, bus, w->list, &slot);
    }
    err = err != QUIB_OK ? err : CreateNode(w, removable);
    if (err != QUIB_OK) {
        return DUDO_ERROR(err, function);
    }
    if (!Ok(Dudo_SetInt(w->context, "ix", slot)) ||
        !Ok(Dudo_SetInt(w->context, "../../slotNum", slot)) ||
        !Ok(Dudo_SetInt(w->context, "ctlrIx", bus))) {
        return DUDO_ERROR(QUIB_E_DUDO, function);
    }
    return RUXIDeviceSetDUDOSubclass(w->vmState, subclass, &w->path);
}

QuibError CastrelWriteDiskProperties(Writer *w)
{
    QuibError err = WriteControllerUnit(w, "CastrelWriteDiskProperties", "disk", false, false);
    if (err != QUIB_OK) {
        return err;
    }
    OwnedText shares;
    bool hasShares = false;
    Bool writeThrough = FALSE;
    bool hasWriteThrough = false;
    err = OptionalRead(w->list, DISK_SCHEDULER_SHARES, &shares.text, &hasShares);
    err = err != QUIB_OK
              ? err
              : OptionalRead(w->list, DISK_WRITE_THROUGH, &writeThrough, &hasWriteThrough);
    if (err != QUIB_OK) {
        return DUDO_ERROR(err, "CastrelWriteDiskProperties");
    }
    if ((hasShares && !Ok(Dudo_Set(w->context, "sched/shares", shares.text))) ||
        (hasWriteThrough && !Ok(Dudo_SetBool(w->context, "writethru", writeThrough)))) {
        return DUDO_ERROR(QUIB_E_DUDO, "CastrelWriteDiskProperties");
    }
    return QUIB_OK;
}

QuibError CastrelWriteCDROMProperties(Writer *w)
{
    return WriteControllerUnit(w, "CastrelWriteCDROMProperties", "cdrom", true, false);
}

QuibError CastrelWriteSCSIPassthruProperties(Writer *w)
{
    return WriteControllerUnit(w, "CastrelWriteSCSIPassthruProperties", "passthru", true, true);
}

QuibError WriteScsiController(Writer *w)
{
    int32 bus = -1;
    OwnedText sharedBus;
    OwnedText emulation;
    int32 slot = -1;
    QuibError err = RequiredRead(w->list, CONTROLLER_BUS_NUMBER, &bus);
    err = err != QUIB_OK ? err : RequiredRead(w->list, SCSI_CONTROLLER_SHARED_BUS, &sharedBus.text);
    err = err != QUIB_OK ? err : RequiredRead(w->list, SCSI_CONTROLLER_EMULATION, &emulation.text);
    if (err == QUIB_OK && bus == -1) {
        err = QUIB_E_MISSING_REQUIRED_PROPERTY;
    }
    err = err != QUIB_OK
              ? err
              : RUXIDeviceCheckIfRoom(w->vmState, QUIB_CONTROLLER_NONE, 0, w->deviceType, NULL);
    err = err != QUIB_OK
              ? err
              : RUXIDeviceGetSlotNum(w->vmHandle, QUIB_CONTROLLER_NONE, 0, w->list, &slot);
    err = err != QUIB_OK ? err : CreateNode(w, false);
    if (err != QUIB_OK) {
        return err;
    }
    if (!Ok(Dudo_SetInt(w->context, "../../slotNum", slot)) ||
        !Ok(Dudo_SetInt(w->context, "ix", bus)) ||
        !Ok(Dudo_Set(w->context, "virtualDev", emulation.text)) ||
        !Ok(Dudo_Set(w->context, "sharedBus", sharedBus.text))) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibError CastrelWriteUsbControllerProperties(Writer *w)
{
    Bool autoconnect = FALSE;
    Bool ehci = FALSE;
    bool hasAutoconnect = false;
    bool hasEhci = false;
    QuibError err = RUXIDeviceCheckIfRoom(w->vmState, QUIB_CONTROLLER_NONE, 0, w->deviceType, NULL);
    err = err != QUIB_OK ? err : CreateNode(w, false);
    err = err != QUIB_OK ? err
                         : OptionalRead(w->list, USB_CONTROLLER_AUTOCONNECT_DEVICES, &autoconnect,
                                        &hasAutoconnect);
    err =
        err != QUIB_OK ? err : OptionalRead(w->list, USB_CONTROLLER_EHCI_ENABLED, &ehci, &hasEhci);
    if (err != QUIB_OK) {
        return err;
    }
    if ((hasAutoconnect && !Ok(Dudo_SetBool(w->context, "autoconnectDevices", autoconnect))) ||
        (hasEhci && !Ok(Dudo_SetBool(w->context, "ehci", ehci)))) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

// Floppies, serial and parallel ports: an index among their kind and a slot.
QuibError WriteIndexedPort(Writer *w, bool withSlot, int32 *outIndex, int32 *outSlot)
{
    *outIndex = -1;
    *outSlot = -1;
    QuibError err =
        RUXIDeviceCheckIfRoom(w->vmState, QUIB_CONTROLLER_NONE, 0, w->deviceType, outIndex);
    if (err == QUIB_OK && withSlot) {
        err = RUXIDeviceGetSlotNum(w->vmHandle, QUIB_CONTROLLER_NONE, 0, w->list, outSlot);
    }
    err = err != QUIB_OK ? err : CreateNode(w, true);
    if (err != QUIB_OK) {
        return err;
    }
    if (!Ok(Dudo_SetInt(w->context, "ix", *outIndex)) ||
        !Ok(Dudo_SetInt(w->context, "../../slotNum", *outSlot))) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibError WriteSerial(Writer *w)
{
    Bool yield = FALSE;
    bool hasYield = false;
    QuibError err = OptionalRead(w->list, SERIAL_PORT_YIELD, &yield, &hasYield);
    int32 index = -1;
    int32 slot = -1;
    err = err != QUIB_OK ? err : WriteIndexedPort(w, true, &index, &slot);
    if (err == QUIB_OK && hasYield && !Ok(Dudo_SetBool(w->context, "yieldCpuOnPoll", yield))) {
        err = QUIB_E_DUDO;
    }
    return err;
}

QuibError WriteNic(Writer *w)
{
    OwnedText emulation;
    OwnedText addressType;
    OwnedText address;
    Bool wakeOnLan = FALSE;
    int32 features = 1;
    int32 index = -1;
    bool hasAddress = false;
    QuibError err = OptionalRead(w->list, NIC_EMULATION, &emulation.text);
    err = err != QUIB_OK ? err : OptionalRead(w->list, NIC_ADDRESS_TYPE, &addressType.text);
    err = err != QUIB_OK ? err : OptionalRead(w->list, NIC_WAKEONLAN_PROPERTY, &wakeOnLan);
    err = err != QUIB_OK ? err : OptionalRead(w->list, NIC_FEATURES, &features);
    const char *type = addressType.text != NULL ? addressType.text : "generated";
    if (err == QUIB_OK) {
        if (strcasecmp(type, "static") == 0) {
            err = RequiredRead(w->list, NIC_ADDRESS, &address.text);
            hasAddress = err == QUIB_OK;
        } else {
            err = OptionalRead(w->list, NIC_ADDRESS, &address.text, &hasAddress);
        }
    }
    err = err != QUIB_OK ? err : OptionalRead(w->list, DEVICE_CONTROLLER_SLOTNUM, &index);
    err = err != QUIB_OK
              ? err
              : RUXIDeviceCheckIfRoom(w->vmState, QUIB_CONTROLLER_NONE, 0, w->deviceType, &index);
    err = err != QUIB_OK ? err : CreateNode(w, true);
    if (err != QUIB_OK) {
        return err;
    }
    const char *nicEmulation = emulation.text != NULL ? emulation.text : "vlance";
    if (!Ok(Dudo_SetInt(w->context, "ix", index)) ||
        !Ok(Dudo_SetInt(w->context, "../../slotNum", index)) ||
        !Ok(Dudo_Set(w->context, "emulation", nicEmulation)) ||
        !Ok(Dudo_Set(w->context, "addressType", type)) ||
        !Ok(Dudo_SetBool(w->context, "wakeOnLanEnabled", wakeOnLan)) ||
        !Ok(Dudo_SetInt(w->context, "features", features)) ||
        (hasAddress && !Ok(Dudo_Set(w->context, "address", address.text)))) {
        return QUIB_E_DUDO;
    }
    return QUIB_OK;
}

QuibError CastrelWriteSoundProperties(Writer *w)
{
    int32 slot = -1;
    OwnedText hostDevice;
    bool hasHostDevice = false;
    QuibError err = RUXIDeviceCheckIfRoom(w->vmState, QUIB_CONTROLLER_NONE, 0, w->deviceType, NULL);
    err = err != QUIB_OK
              ? err
              : RUXIDeviceGetSlotNum(w->vmHandle, QUIB_CONTROLLER_NONE, 0, w->list, &slot);
    err = err != QUIB_OK
              ? err
              : OptionalRead(w->list, DEVICE_HOST_DEVICE, &hostDevice.text, &hasHostDevice);
    err = err != QUIB_OK ? err : CreateNode(w, true);
    if (err != QUIB_OK) {
        return DUDO_ERROR(err, "CastrelWriteSoundProperties");
    }
    bool es1371 = w->deviceType == QUIB_DEVICE_TYPE_SOUND_ES1371;
    const char *emulation = es1371 ? "es1371" : "sb16";
    std::string hostdevNode = std::string("emulation/") + emulation + "/hostdev";
    if (!Ok(Dudo_SetInt(w->context, "../../slotNum", slot)) ||
        !Ok(Dudo_Set(w->context, "emulation", emulation)) ||
        (hasHostDevice && !Ok(Dudo_Set(w->context, hostdevNode.c_str(), hostDevice.text)))) {
        return DUDO_ERROR(QUIB_E_DUDO, "CastrelWriteSoundProperties");
    }
    return QUIB_OK;
}

QuibError WriteSingleFixed(Writer *w)
{
    QuibError err = RUXIDeviceCheckIfRoom(w->vmState, QUIB_CONTROLLER_NONE, 0, w->deviceType, NULL);
    return err != QUIB_OK ? err : CreateNode(w, false);
}

QuibError WriteVmci(Writer *w)
{
    Bool unrestricted = FALSE;
    QuibError err = OptionalRead(w->list, VMCI_DEVICE_UNRESTRICTED, &unrestricted);
    err = err != QUIB_OK ? err : WriteSingleFixed(w);
    if (err == QUIB_OK && !Ok(Dudo_SetBool(w->context, "unrestricted", unrestricted))) {
        err = QUIB_E_DUDO;
    }
    return err;
}

QuibError WritePciPassthru(Writer *w)
{
    int32 requested = -1;
    QuibError err = OptionalRead(w->list, DEVICE_CONTROLLER_SLOTNUM, &requested);
    // The lowest free index is always taken, whatever the caller asked for.
    int32 index = -1;
    err = err != QUIB_OK
              ? err
              : RUXIDeviceCheckIfRoom(w->vmState, QUIB_CONTROLLER_NONE, 0, w->deviceType, &index);
    err = err != QUIB_OK ? err : CreateNode(w, false);
    if (err == QUIB_OK && !Ok(Dudo_SetInt(w->context, "ix", index))) {
        err = QUIB_E_DUDO;
    }
    return err;
}

QuibError WriteByType(Writer *w)
{
    int32 index = -1;
    int32 slot = -1;
    switch (w->deviceType) {
        case QUIB_DEVICE_TYPE_SCSI_CONTROLLER:
            return WriteScsiController(w);
        case QUIB_DEVICE_TYPE_IDE_CONTROLLER:
            return QUIB_OK;
        case QUIB_DEVICE_TYPE_USB_CONTROLLER:
            return CastrelWriteUsbControllerProperties(w);
        case QUIB_DEVICE_TYPE_DISK:
            return CastrelWriteDiskProperties(w);
        case QUIB_DEVICE_TYPE_CDROM:
            return CastrelWriteCDROMProperties(w);
        case QUIB_DEVICE_TYPE_SCSI_PASSTHRU:
            return CastrelWriteSCSIPassthruProperties(w);
        case QUIB_DEVICE_TYPE_FLOPPY:
        case QUIB_DEVICE_TYPE_PARALLEL:
            return WriteIndexedPort(w, true, &index, &slot);
        case QUIB_DEVICE_TYPE_NIC:
            return WriteNic(w);
        case QUIB_DEVICE_TYPE_SERIAL:
            return WriteSerial(w);
        case QUIB_DEVICE_TYPE_SOUND_ES1371:
        case QUIB_DEVICE_TYPE_SOUND_SB16:
            return CastrelWriteSoundProperties(w);
        case QUIB_DEVICE_TYPE_VMI:
            return WriteSingleFixed(w);
        case QUIB_DEVICE_TYPE_PCI_PASSTHRU:
            return WritePciPassthru(w);
        case QUIB_DEVICE_TYPE_VMCI:
            return WriteVmci(w);
        default:
            return QUIB_E_NO_DEVICE_CLASS;
    }
}

}  // namespace

QuibError RUXIDeviceWritePropertiesToDUDO(CastrelHandleState *vmState, int32 deviceType,
                                          QuibHandle deviceList, char **outPath)
{
    CASTREL_ASSERT_LOCKED(vmState);
    QUIB_LOG("RUXIDeviceWritePropertiesToDUDO. deviceType = %d\n", deviceType);
    *outPath = NULL;
    if (vmState == NULL || vmState->writeContext == NULL || vmState->writePath == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, "no configuration-change command");
    }
    Writer w{vmState, vmState->handleId, deviceList, deviceType, vmState->writeContext};
    QuibError err = WriteByType(&w);
    if (err != QUIB_OK) {
        free(w.path);
        return QUIB_LOG_ERROR(err, "device type %d", deviceType);
    }
    *outPath = w.path;
    return QUIB_OK;
}

QuibError RUXIDeviceCreateAndSetDUDOPath(CastrelHandleState *vmState, const char *className,
                                         const char *ignored, char **outPath)
{
    CASTREL_ASSERT_LOCKED(vmState);
    (void)ignored;
    *outPath = NULL;
    if (className == NULL || vmState == NULL || vmState->writeContext == NULL ||
        vmState->writePath == NULL) {
        return DUDO_ERROR(QUIB_E_INVALID_ARG, "RUXIDeviceCreateAndSetDUDOPath");
    }
    DudoCtxH context = vmState->writeContext;
    char element[DUDO_PATH_BUF_SIZE];
    char absolute[DUDO_PATH_BUF_SIZE];
    std::string classNode = std::string("class/") + className;
    if (classNode.size() >= 254 || !Ok(Dudo_SetCurrentPath(context, vmState->writePath)) ||
        !Ok(Dudo_NewArrayIndex(context, "in/val/dev/#", element)) ||
        !Ok(Dudo_GetAbsPath(context, element, absolute)) ||
        !Ok(Dudo_SetCurrentPath(context, absolute)) ||
        !Ok(Dudo_GetAbsPath(context, classNode.c_str(), absolute)) ||
        !Ok(Dudo_SetCurrentPath(context, absolute)) || (*outPath = strdup(absolute)) == NULL) {
        return DUDO_ERROR(QUIB_E_DUDO, "RUXIDeviceCreateAndSetDUDOPath");
    }
    return QUIB_OK;
}

QuibError RUXIDeviceSetDUDOSubclass(CastrelHandleState *vmState, const char *subclass, char **path)
{
    CASTREL_ASSERT_LOCKED(vmState);
    DudoCtxH context = vmState->writeContext;
    char absolute[DUDO_PATH_BUF_SIZE];
    std::string subclassNode = std::string("subclass/") + subclass;
    if (!Ok(Dudo_SetCurrentPath(context, *path)) || !Ok(Dudo_Set(context, "subclass", subclass)) ||
        !Ok(Dudo_GetAbsPath(context, subclassNode.c_str(), absolute)) ||
        !Ok(Dudo_SetCurrentPath(context, absolute))) {
        return DUDO_ERROR(QUIB_E_DUDO, "RUXIDeviceSetDUDOSubclass");
    }
    char *copy = strdup(absolute);
    if (copy == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    free(*path);
    *path = copy;
    return QUIB_OK;
}

QuibError CastrelWriteCommonDeviceProperties(CastrelHandleState *vmState, QuibHandle deviceList,
                                             const char *className, Bool removable)
{
    CASTREL_ASSERT_LOCKED(vmState);
    DudoCtxH context = vmState->writeContext;
    if (!Ok(Dudo_SetBool(context, "../../present", TRUE)) ||
        !Ok(Dudo_Set(context, "../../class", className)) ||
        !Ok(Dudo_Set(context, "../../media", removable ? "removable" : "fixed"))) {
        return DUDO_ERROR(QUIB_E_DUDO, "CastrelWriteCommonDeviceProperties");
    }
    if (!removable) {
        return QUIB_OK;
    }
    Bool startConnected = TRUE;
    Bool guestControl = TRUE;
    if (Quib_GetProperties(deviceList, DEVICE_START_CONNECTED, &startConnected, 0) != QUIB_OK) {
        startConnected = TRUE;
    }
    if (Quib_GetProperties(deviceList, DEVICE_ALLOW_GUEST_CONTROL, &guestControl, 0) != QUIB_OK) {
        guestControl = TRUE;
    }
    if (!Ok(Dudo_SetBool(context, "../../media/removable/startConnected", startConnected)) ||
        !Ok(Dudo_SetBool(context, "../../media/removable/allowGuestConnectionControl",
                         guestControl))) {
        return DUDO_ERROR(QUIB_E_DUDO, "CastrelWriteCommonDeviceProperties");
    }
    return QUIB_OK;
}

QuibError RUXIDeviceRemoveDUDO(CastrelHandleState *vmState, const char *devicePath)
{
    DudoCtxH context = vmState != NULL ? vmState->writeContext : NULL;
    char root[DUDO_PATH_BUF_SIZE];
    char relative[DUDO_PATH_BUF_SIZE];
    if (context == NULL || vmState->writePath == NULL || devicePath == NULL ||
        !Ok(Dudo_SetCurrentPath(context, vmState->writePath)) ||
        !Ok(Dudo_ResolvePathPattern(devicePath, "/vm/#", root))) {
        return DUDO_ERROR(QUIB_E_DUDO, "RUXIDeviceRemoveDUDO");
    }
    std::string base = root;
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    base += "rux/cfgState/";
    if (!Ok(Dudo_MakeRelativePath(devicePath, base.c_str(), relative))) {
        return DUDO_ERROR(QUIB_E_DUDO, "RUXIDeviceRemoveDUDO");
    }
    std::string element = relative;
    size_t classAt = element.find("/class");
    if (classAt == std::string::npos || element.rfind("val/dev/", 0) != 0) {
        return DUDO_ERROR(QUIB_E_DUDO, "RUXIDeviceRemoveDUDO");
    }
    std::string present = "in/" + element.substr(0, classAt) + "/present";
    if (!Ok(Dudo_SetBool(context, present.c_str(), FALSE))) {
        return DUDO_ERROR(QUIB_E_DUDO, "RUXIDeviceRemoveDUDO");
    }
    return QUIB_OK;
}
