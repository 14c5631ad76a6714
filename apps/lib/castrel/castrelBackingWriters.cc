// Writers of a new backing's properties into the device's node of the VM working copy's
// configuration change, one per device kind. Nothing is rolled back: the request belongs to
// the caller, who commits or aborts it.
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <iterator>

#include "castrelBacking.h"
#include "castrelLog.h"
#include "castrelProperties.h"

namespace {

// One writer's view of the request: the device node as the context's current path, and the
// property list the values come from.
class Request {
public:
    Request(CastrelHandleState *deviceState, QuibHandle list)
        : mState(deviceState), mList(list), mContext(deviceState->writeContext)
    {
    }

    // Points the change context at the device's node in the request; writes its class.
    QuibError Begin()
    {
        if (mContext == NULL || mState->writePath == NULL ||
            Dudo_SetCurrentPath(mContext, mState->writePath) < 0) {
            return QUIB_E_DUDO;
        }
        return CastrelSetDeviceOrBackingDUDOPathForSetCfgState(mState, 0);
    }

    QuibError Text(int id, std::string *value) const
    {
        char *text = NULL;
        if (Quib_GetProperties(mList, id, &text, 0) != QUIB_OK) {
            return QUIB_E_MISSING_REQUIRED_PROPERTY;
        }
        *value = text != NULL ? text : "";
        free(text);
        return QUIB_OK;
    }
    QuibError Flag(int id, Bool *value) const
    {
        return Quib_GetProperties(mList, id, value, 0) == QUIB_OK
                   ? QUIB_OK
                   : QUIB_E_MISSING_REQUIRED_PROPERTY;
    }
    QuibError Number(int id, int32 *value) const
    {
        return Quib_GetProperties(mList, id, value, 0) == QUIB_OK
                   ? QUIB_OK
                   : QUIB_E_MISSING_REQUIRED_PROPERTY;
    }
    QuibError Number64(int id, int64 *value) const
    {
        return Quib_GetProperties(mList, id, value, 0) == QUIB_OK
                   ? QUIB_OK
                   : QUIB_E_MISSING_REQUIRED_PROPERTY;
    }
    // 2004: FALSE when the list lacks it.
    Bool Autodetect() const
    {
        Bool value = FALSE;
        return Flag(DEVICE_AUTODETECT, &value) == QUIB_OK ? value : FALSE;
    }

    QuibError Set(const char *path, const std::string &value)
    {
        return Dudo_Set(mContext, path, value.c_str()) < 0 ? QUIB_E_DUDO : QUIB_OK;
    }
    QuibError SetBool(const char *path, Bool value)
    {
        return Dudo_SetBool(mContext, path, value) < 0 ? QUIB_E_DUDO : QUIB_OK;
    }
    QuibError SetInt(const char *path, int32 value)
    {
        return Dudo_SetInt(mContext, path, value) < 0 ? QUIB_E_DUDO : QUIB_OK;
    }
    QuibError SetInt64(const char *path, int64 value)
    {
        return Dudo_SetInt64(mContext, path, value) < 0 ? QUIB_E_DUDO : QUIB_OK;
    }
    // A "hostif" whose failure older VM processes cause: logged, never fatal.
    void SetHostifTolerated(const char *value, const char *failureFormat)
    {
        DudoRet ret = Dudo_Set(mContext, "hostif", value);
        if (ret < 0) {
            QUIB_LOG(failureFormat, (int)ret);
        }
    }

    // The optional properties of a table, each written where the list has it.
    struct Optional {
        int id;
        int32 type;
        const char *path;
    };
    QuibError SetPresent(const Optional *rows, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            QuibError err = SetIfPresent(rows[i]);
            if (err != QUIB_OK) {
                return err;
            }
        }
        return QUIB_OK;
    }

    int32 DeviceType() const { return ((CastrelDevice *)mState->typeState)->deviceType; }

private:
    QuibError SetIfPresent(const Optional &row)
    {
        switch (row.type) {
            case QUIB_PROPERTYTYPE_STRING: {
                std::string text;
                return Text(row.id, &text) == QUIB_OK ? Set(row.path, text) : QUIB_OK;
            }
            case QUIB_PROPERTYTYPE_BOOL: {
                Bool value = FALSE;
                return Flag(row.id, &value) == QUIB_OK ? SetBool(row.path, value) : QUIB_OK;
            }
            case QUIB_PROPERTYTYPE_INT64: {
                int64 value = 0;
                return Number64(row.id, &value) == QUIB_OK ? SetInt64(row.path, value) : QUIB_OK;
            }
            default: {
                int32 value = 0;
                return Number(row.id, &value) == QUIB_OK ? SetInt(row.path, value) : QUIB_OK;
            }
        }
    }

    CastrelHandleState *mState;
    QuibHandle mList;
    DudoCtxH mContext;
};

#define STEP(call)                     \
    do {                               \
        QuibError stepError_ = (call); \
        if (stepError_ != QUIB_OK) {   \
            return stepError_;         \
        }                              \
    } while (0)

// A writer's error, logged with the writer's name.
#define FAIL(writer, error)                                                \
    Quib_LogError((error), (writer), __LINE__, QuibLog_BaseName(__FILE__), \
                  (unsigned long)Util_GetCurrentThreadId(), NULL)

typedef QuibError (*Writer)(Request &request, int32 backingType);

QuibError RunWriter(const char *name, Writer writer, CastrelHandleState *deviceState,
                    int32 backingType, QuibHandle list)
{
    if (deviceState == NULL || deviceState->typeState == NULL ||
        deviceState->handleType != CASTREL_HANDLE_TYPE_VM_DEVICE) {
        return FAIL(name, QUIB_E_INVALID_ARG);
    }
    Request request(deviceState, list);
    QuibError err = request.Begin();
    if (err == QUIB_OK) {
        err = writer(request, backingType);
    }
    return err == QUIB_OK ? QUIB_OK : FAIL(name, err);
}

// "hostif" = kind and the path of 2000 (the image and file backings of drives and ports).
QuibError WriteFile(Request &request, const char *kind, const char *path)
{
    std::string file;
    STEP(request.Text(DEVICE_HOST_FILE, &file));
    STEP(request.Set("hostif", kind));
    return request.Set(path, file);
}

QuibError Disk(Request &request, int32 backingType)
{
    std::string file;
    STEP(request.Text(DEVICE_HOST_FILE, &file));
    STEP(request.Set("file", file));
    static const Request::Optional kFileRows[] = {
        {HOST_DISK_CAPACITY, QUIB_PROPERTYTYPE_INT64, "hostif/file/size"},
        {DISK_FILE_MONOLITHIC, QUIB_PROPERTYTYPE_BOOL, "hostif/file/mono"},
        {DISK_FILE_FLAT, QUIB_PROPERTYTYPE_BOOL, "hostif/file/flat"},
        {DISK_MODE, QUIB_PROPERTYTYPE_STRING, "mode"},
        {DISK_CTK_ENABLED, QUIB_PROPERTYTYPE_BOOL, "ctkEnabled"},
    };
    switch (backingType) {
        case QUIB_BACKING_TYPE_HOST_FILE:
            STEP(request.Set("hostif", "file"));
            return request.SetPresent(kFileRows, sizeof kFileRows / sizeof kFileRows[0]);
        case QUIB_BACKING_TYPE_HOST_DEVICE:
            return request.Set("hostif", "device");
        default:
            return QUIB_E_INVALID_ARG;
    }
}

QuibError CD(Request &request, int32 backingType)
{
    if (backingType == QUIB_BACKING_TYPE_HOST_FILE) {
        return WriteFile(request, "image", "hostif/image/filePath");
    }
    if (backingType != QUIB_BACKING_TYPE_HOST_DEVICE &&
        backingType != QUIB_BACKING_TYPE_CLIENT_DEVICE) {
        return QUIB_E_INVALID_ARG;
    }
    std::string device;
    STEP(request.Text(DEVICE_HOST_DEVICE, &device));
    Bool autodetect = request.Autodetect();
    STEP(request.Set("hostif", "device"));
    STEP(request.Set("hostif/device/hostdev", device));
    STEP(request.SetBool("hostif/device/autodetect", autodetect));
    static const Request::Optional kRows[] = {
        {CDROM_RAW_DEVICE, QUIB_PROPERTYTYPE_BOOL, "hostif/device/raw"},
        {CDROM_EXCLUSIVE, QUIB_PROPERTYTYPE_BOOL, "hostif/device/exclusive"},
    };
    STEP(request.SetPresent(kRows, sizeof kRows / sizeof kRows[0]));
    return request.SetBool("hostif/device/clientDevice",
                           backingType == QUIB_BACKING_TYPE_CLIENT_DEVICE);
}

QuibError Floppy(Request &request, int32 backingType)
{
    std::string device;
    switch (backingType) {
        case QUIB_BACKING_TYPE_HOST_FILE:
            return WriteFile(request, "image", "hostif/image/filePath");
        case QUIB_BACKING_TYPE_HOST_DEVICE: {
            STEP(request.Text(DEVICE_HOST_DEVICE, &device));
            Bool autodetect = request.Autodetect();
            STEP(request.Set("hostif", "device"));
            STEP(request.SetBool("hostif/device/autodetect", autodetect));
            STEP(request.Set("hostif/device/hostdev", device));
            return request.SetBool("hostif/device/clientDevice", FALSE);
        }
        case QUIB_BACKING_TYPE_CLIENT_DEVICE:
            STEP(request.Text(DEVICE_HOST_DEVICE, &device));
            STEP(request.Set("hostif", "device"));
            STEP(request.Set("hostif/device/hostdev", device));
            return request.SetBool("hostif/device/clientDevice", TRUE);
        default:
            return QUIB_E_FAIL;
    }
}

QuibError SCSIGeneric(Request &request, int32 backingType)
{
    if (backingType != QUIB_BACKING_TYPE_HOST_DEVICE) {
        return QUIB_E_INVALID_ARG;
    }
    std::string device;
    STEP(request.Text(DEVICE_HOST_DEVICE, &device));
    return request.Set("hostdev", device);
}

QuibError NamedNetwork(Request &request)
{
    std::string name;
    STEP(request.Text(SWITCH_NETWORK_NAME, &name));
    STEP(request.Set("networkName", name));
    request.SetHostifTolerated(
        "networkName",
        "CastrelVDBackingWriteNIC: Cannot set hostif to networkName, talking to old box? (%d)\n");
    STEP(request.Set("switchId", ""));
    STEP(request.Set("portId", ""));
    STEP(request.Set("portgroupId", ""));
    return request.SetInt("cnxId", 0);
}

QuibError HostInterface(Request &request)
{
    // The kind is matched without case and written as the schema's choice spells it.
    static const struct {
        const char *hostif;
        const char *namePath;  // NULL: the kind takes no name
    } kKinds[] = {
        {"monitor_dev", "devName"},
        {"custom", "hostif/custom/ziriz"},
        {"bridged", NULL},
        {"hostOnly", NULL},
        {"nat", NULL},
    };
    std::string kind;
    STEP(request.Text(SWITCH_LEGACY_TYPE, &kind));
    const auto *match = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto &k) {
        return strcasecmp(kind.c_str(), k.hostif) == 0;
    });
    if (match == std::end(kKinds)) {
        return QUIB_E_INVALID_PROPERTY_VALUE;
    }
    std::string name;
    if (match->namePath != NULL) {
        STEP(request.Text(SWITCH_LEGACY_NAME, &name));
    }
    // The kind goes first: "hostif/custom/..." exists only once "hostif" names that branch.
    STEP(request.Set("hostif", match->hostif));
    return match->namePath != NULL ? request.Set(match->namePath, name) : QUIB_OK;
}

QuibError DVSwitchPort(Request &request)
{
    std::string uuid, port, group;
    int32 connection = 0;
    STEP(request.Text(DVSWITCH_UUID, &uuid));
    STEP(request.Text(DVPORT_KEY, &port));
    STEP(request.Number(DVPORT_CONNECTION_ID, &connection));
    STEP(request.Text(DVPORTGRP_KEY, &group));
    request.SetHostifTolerated(
        "dvs", "CastrelVDBackingWriteNIC: Cannot set hostif to dvs, talking to old box? (%d)\n");
    STEP(request.Set("switchId", uuid));
    STEP(request.Set("portId", port));
    STEP(request.SetInt("cnxId", connection));
    STEP(request.Set("portgroupId", group));
    return request.Set("networkName", "");
}

QuibError NIC(Request &request, int32 backingType)
{
    switch (backingType) {
        case QUIB_BACKING_TYPE_NAMED_NETWORK:
            return NamedNetwork(request);
        case QUIB_BACKING_TYPE_HOST_INTERFACE:
            return HostInterface(request);
        case QUIB_BACKING_TYPE_DVSWITCH_PORT:
            return DVSwitchPort(request);
        default:
            return QUIB_E_INVALID_ARG;
    }
}

// Host devices of serial and parallel ports: 2001 required, 2004 FALSE when absent; the port
// kinds write the two nodes in different orders.
QuibError PortDevice(Request &request, bool autodetectFirst)
{
    std::string device;
    STEP(request.Text(DEVICE_HOST_DEVICE, &device));
    Bool autodetect = request.Autodetect();
    STEP(request.Set("hostif", "device"));
    if (autodetectFirst) {
        STEP(request.SetBool("hostif/device/autodetect", autodetect));
        return request.Set("hostif/device/hostdev", device);
    }
    STEP(request.Set("hostif/device/hostdev", device));
    return request.SetBool("hostif/device/autodetect", autodetect);
}

QuibError SerialPort(Request &request, int32 backingType)
{
    switch (backingType) {
        case QUIB_BACKING_TYPE_HOST_FILE:
            return WriteFile(request, "file", "hostif/file/filePath");
        case QUIB_BACKING_TYPE_HOST_DEVICE:
            return PortDevice(request, false);
        case QUIB_BACKING_TYPE_NAMED_PIPE: {
            std::string pipe;
            STEP(request.Text(DEVICE_HOST_PIPE, &pipe));
            STEP(request.Set("hostif", "pipe"));
            STEP(request.Set("hostif/pipe/filePath", pipe));
            static const Request::Optional kRows[] = {
                {SERIAL_PORT_PIPE_ENDPOINT, QUIB_PROPERTYTYPE_STRING, "hostif/pipe/endPoint"},
                {SERIAL_PORT_PIPE_TRY_NO_LOSS, QUIB_PROPERTYTYPE_BOOL, "hostif/pipe/tryNoRxLoss"},
            };
            return request.SetPresent(kRows, sizeof kRows / sizeof kRows[0]);
        }
        case QUIB_BACKING_TYPE_NETWORK_SERIAL: {
            std::string url;
            STEP(request.Text(SERIAL_PORT_NETWORK_URL, &url));
            STEP(request.Set("hostif", "network"));
            STEP(request.Set("hostif/network/url", url));
            static const Request::Optional kRows[] = {
                {SERIAL_PORT_NETWORK_ENDPOINT, QUIB_PROPERTYTYPE_STRING, "hostif/network/endPoint"},
                {SERIAL_PORT_NETWORK_TRY_NO_LOSS, QUIB_PROPERTYTYPE_BOOL,
                 "hostif/network/tryNoRxLoss"},
                {SERIAL_PORT_NETWORK_VSPC, QUIB_PROPERTYTYPE_STRING, "hostif/network/vspcPath"},
            };
            return request.SetPresent(kRows, sizeof kRows / sizeof kRows[0]);
        }
        case QUIB_BACKING_TYPE_THINPRINT:
            return QUIB_OK;
        default:
            return QUIB_E_INVALID_ARG;
    }
}

QuibError ParallelPort(Request &request, int32 backingType)
{
    switch (backingType) {
        case QUIB_BACKING_TYPE_HOST_FILE:
            return WriteFile(request, "file", "hostif/file/filePath");
        case QUIB_BACKING_TYPE_HOST_DEVICE:
            return PortDevice(request, true);
        default:
            return QUIB_E_INVALID_ARG;
    }
}

QuibError Sound(Request &request, int32 backingType)
{
    if (backingType != QUIB_BACKING_TYPE_HOST_DEVICE) {
        return QUIB_E_INVALID_ARG;
    }
    std::string device;
    STEP(request.Text(DEVICE_HOST_DEVICE, &device));
    Bool autodetect = request.Autodetect();
    const char *emulation = request.DeviceType() == QUIB_DEVICE_TYPE_SOUND_ES1371 ? "es1371"
                            : request.DeviceType() == QUIB_DEVICE_TYPE_SOUND_SB16 ? "sb16"
                                                                                  : NULL;
    if (emulation == NULL) {
        return QUIB_E_INVALID_ARG;
    }
    std::string node = std::string("emulation/") + emulation;
    STEP(request.Set("emulation", emulation));
    STEP(request.Set((node + "/hostdev").c_str(), device));
    return request.SetBool((node + "/autodetect").c_str(), autodetect);
}

QuibError PCIPassthru(Request &request, int32 backingType)
{
    if (backingType != QUIB_BACKING_TYPE_HOST_DEVICE) {
        return QUIB_E_INVALID_ARG;
    }
    static const struct {
        int id;
        const char *path;
    } kRows[] = {
        {PCI_PASSTHRU_BACKING_DEVICE_ID, "deviceId"},
        {PCI_PASSTHRU_BACKING_SYSTEM_ID, "systemId"},
        {PCI_PASSTHRU_BACKING_VENDOR_ID, "vendorId"},
        {PCI_PASSTHRU_BACKING_ID, "id"},
    };
    std::string values[4];
    for (size_t i = 0; i < 4; i++) {
        STEP(request.Text(kRows[i].id, &values[i]));
    }
    for (size_t i = 0; i < 4; i++) {
        STEP(request.Set(kRows[i].path, values[i]));
    }
    return QUIB_OK;
}

}  // namespace

QuibError CastrelVDBackingWriteDisk(CastrelHandleState *deviceState, int32 backingType,
                                    QuibHandle propertyList)
{
    return RunWriter(__func__, Disk, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWriteCD(CastrelHandleState *deviceState, int32 backingType,
                                  QuibHandle propertyList)
{
    return RunWriter(__func__, CD, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWriteFloppy(CastrelHandleState *deviceState, int32 backingType,
                                      QuibHandle propertyList)
{
    return RunWriter(__func__, Floppy, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWriteSCSIGeneric(CastrelHandleState *deviceState, int32 backingType,
                                           QuibHandle propertyList)
{
    return RunWriter(__func__, SCSIGeneric, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWriteNIC(CastrelHandleState *deviceState, int32 backingType,
                                   QuibHandle propertyList)
{
    return RunWriter(__func__, NIC, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWritePCIPassthru(CastrelHandleState *deviceState, int32 backingType,
                                           QuibHandle propertyList)
{
    return RunWriter(__func__, PCIPassthru, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWriteSerialPort(CastrelHandleState *deviceState, int32 backingType,
                                          QuibHandle propertyList)
{
    return RunWriter(__func__, SerialPort, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWriteParallelPort(CastrelHandleState *deviceState, int32 backingType,
                                            QuibHandle propertyList)
{
    return RunWriter(__func__, ParallelPort, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWriteSound(CastrelHandleState *deviceState, int32 backingType,
                                     QuibHandle propertyList)
{
    return RunWriter(__func__, Sound, deviceState, backingType, propertyList);
}

QuibError CastrelVDBackingWritePropertiesToDUDO(CastrelHandleState *deviceState, int32 backingType,
                                                QuibHandle propertyList)
{
    CastrelDevice *device =
        deviceState != NULL && deviceState->handleType == CASTREL_HANDLE_TYPE_VM_DEVICE
            ? (CastrelDevice *)deviceState->typeState
            : NULL;
    if (device == NULL) {
        return QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL);
    }
    switch (device->deviceType) {
        case QUIB_DEVICE_TYPE_SCSI_CONTROLLER:
        case QUIB_DEVICE_TYPE_IDE_CONTROLLER:
        case QUIB_DEVICE_TYPE_USB_CONTROLLER:
        case QUIB_DEVICE_TYPE_VMI:
        case QUIB_DEVICE_TYPE_VMCI:
            return QUIB_OK;
        case QUIB_DEVICE_TYPE_DISK:
            return CastrelVDBackingWriteDisk(deviceState, backingType, propertyList);
        case QUIB_DEVICE_TYPE_CDROM:
            return CastrelVDBackingWriteCD(deviceState, backingType, propertyList);
        case QUIB_DEVICE_TYPE_FLOPPY:
            return CastrelVDBackingWriteFloppy(deviceState, backingType, propertyList);
        case QUIB_DEVICE_TYPE_SCSI_PASSTHRU:
            return CastrelVDBackingWriteSCSIGeneric(deviceState, backingType, propertyList);
        case QUIB_DEVICE_TYPE_NIC:
            return CastrelVDBackingWriteNIC(deviceState, backingType, propertyList);
        case QUIB_DEVICE_TYPE_SERIAL:
            return CastrelVDBackingWriteSerialPort(deviceState, backingType, propertyList);
        case QUIB_DEVICE_TYPE_PARALLEL:
            return CastrelVDBackingWriteParallelPort(deviceState, backingType, propertyList);
        case QUIB_DEVICE_TYPE_SOUND_ES1371:
        case QUIB_DEVICE_TYPE_SOUND_SB16:
            return CastrelVDBackingWriteSound(deviceState, backingType, propertyList);
        case QUIB_DEVICE_TYPE_PCI_PASSTHRU:
            return CastrelVDBackingWritePCIPassthru(deviceState, backingType, propertyList);
        default:
            return QUIB_LOG_ERROR(QUIB_E_FAIL, "no writer for device type %d",
                                  (int)device->deviceType);
    }
}
