// The CD-ROM kind of remote device: each data message is one packet command for the local
// drive or image, answered with the same structure filled in.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "cdromLib.h"
#include "hostinfo.h"
#include "log.h"
#include "remoteDeviceKinds.h"
#include "utilMem.h"
#include "vm_assert.h"

namespace {

// base must stay the first member, since the handlers cast RemoteDevice pointers back to this
// type. The object comes from calloc and is released with free, either by CdromClose or by the
// last late CdromDone.
struct RemoteCdrom {
    RemoteDevice base;
    CdromDevice *cdrom;
    int pending;   // commands the library has not completed yet
    Bool closing;  // completions from now on only free their buffers
};

// One command in flight; the buffer is also the reply.
struct CdromRequest {
    RemoteCdrom *device;
    RemoteDeviceConnection *connection;
    uint8 *buffer;
    uint32 dataLength;  // in: the data area; out: the data that follows
    uint32 capacity;    // the data area
    CdromSense sense;
    VmTimeType arrival;
};

// Translates a library status into the number used on the wire, for example 1980 becomes 1983. A
// status outside the table ends in NOT_REACHED, so a new one needs a row here.
uint32 WireStatus(uint32 status)
{
    static const uint32 table[][2] = {
        {1975, 1975}, {1976, 1976}, {1977, 1977}, {1978, 1979}, {1979, 1982}, {1980, 1983},
        {1981, 1984}, {1982, 1986}, {1983, 1988}, {1984, 1989}, {1985, 1990}, {1986, 1991},
    };
    for (const auto &row : table) {
        if (row[0] == status) {
            return row[1];
        }
    }
    NOT_REACHED();
}

// The CDB length of an opcode's group; above 12 the structure cannot carry it.
size_t CdbLength(uint8 opcode)
{
    // The top three bits of the opcode pick the group: 0x28 >> 5 is 1 and gives 10 bytes; 0x88 >>
    // 5 is 4 and gives 16, which the caller answers with a sense error instead of passing it on.
    static const size_t lengths[8] = {6, 10, 10, 64, 16, 12, 12, 12};
    return lengths[opcode >> 5];
}

void CdromDone(uint32 status, void *context)
{
    CdromRequest *request = static_cast<CdromRequest *>(context);
    RemoteCdrom *device = request->device;
    device->pending--;
    uint8 *b = request->buffer;
    // The connection is freed soon after CdromClose, so nothing may be sent through it now. A
    // completion that finds cdrom still set leaves the device to CdromClose, which frees it when
    // nothing is pending.
    if (device->closing) {
        free(b);
        delete request;
        if (device->pending == 0 && device->cdrom == NULL) {
            free(device);  // the last late completion of a closed device
        }
        return;
    }
    uint32 direction = RemoteKind_GetLe32(b + REMOTECDROM_DIRECTION);
    // Caps the reply at the data area whatever length was reported: with a capacity of 2048, a
    // reported 4096 is answered with 2048 bytes. A write then sends no data back at all.
    request->dataLength = std::min(request->dataLength, request->capacity);
    if (direction == CDROM_DIR_WRITE) {
        request->sense.transferred = 0;
        request->dataLength = 0;
    }
    b[REMOTECDROM_SENSE_KEY] = request->sense.key;
    b[REMOTECDROM_SENSE_KEY + 1] = request->sense.asc;
    b[REMOTECDROM_SENSE_KEY + 2] = request->sense.ascq;
    RemoteKind_PutLe16(b + REMOTECDROM_TRANSFERRED, (uint16)request->sense.transferred);
    RemoteKind_PutLe32(b + REMOTECDROM_STATUS, WireStatus(status));
    RemoteKind_PutLe64(b + REMOTECDROM_ELAPSED, Hostinfo_SystemTimerUS() - request->arrival);
    RemoteKind_PutLe32(b + REMOTECDROM_DATA_LENGTH, request->dataLength);
    // Logged before the send, because RemoteDevice_SendData takes the buffer over and frees it;
    // only the request is left to delete.
    CdromLib_LogResult(device->cdrom, request->sense.key, request->sense.asc,
                       request->sense.ascq, b + REMOTECDROM_HEADER_SIZE, request->dataLength,
                       (int)direction);
    RemoteDevice_SendData(request->connection, 0, b, REMOTECDROM_HEADER_SIZE + request->dataLength);
    delete request;
}

int32 CdromHandleRequest(RemoteDevice *base, RemoteDeviceConnection *connection, uint32,
                         const void *payload, uint32 length)
{
    RemoteCdrom *device = reinterpret_cast<RemoteCdrom *>(base);
    const uint8 *p = static_cast<const uint8 *>(payload);
    // The fixed part must be there, and the data may not outgrow its stated area or a bound.
    if (length < REMOTECDROM_HEADER_SIZE) {
        Warning("REM-CD:  short request (%u bytes)\n", length);
        return 4;
    }
    uint32 version = RemoteKind_GetLe32(p);
    if (version > 1) {
        Warning("REM-CD:  version mismatch (%d > %d)\n", (int)version, 1);
        return 4;
    }
    uint32 dataLength = RemoteKind_GetLe32(p + REMOTECDROM_DATA_LENGTH);
    // A request may carry less than its stated data length, as a read that only asks for 2048
    // bytes does, but not more. The bound is tested first, so the sum in the second test cannot
    // wrap.
    if (dataLength > REMOTECDROM_MAX_DATA || length > REMOTECDROM_HEADER_SIZE + dataLength) {
        Warning("REM-CD:  invalid request: %u bytes for a data length of %u\n", length,
                dataLength);
        return 4;
    }
    CdromRequest *request = new CdromRequest();
    request->device = device;
    request->connection = connection;
    request->buffer = (uint8 *)Util_SafeCalloc(1, REMOTECDROM_BUFFER_SLACK + dataLength);
    // The caller frees the payload as soon as this function returns, while the command may still
    // be running, so the request works on its own copy.
    memcpy(request->buffer, p, length);
    request->arrival = Hostinfo_SystemTimerUS();
    request->dataLength = dataLength;
    request->capacity = dataLength;
    uint8 *b = request->buffer;
    // Counted before either path below, since the refusal calls CdromDone right here and that
    // takes one off again.
    device->pending++;
    const uint8 *cdb = b + REMOTECDROM_CDB;
    size_t cdbLength = CdbLength(cdb[0]);
    if (cdbLength > REMOTECDROM_CDB_SIZE) {
        // Sense key 5 with code 0x20 is the SCSI answer for an invalid command operation code. The
        // peer gets it as an ordinary reply, and returning 0 keeps the connection.
        CdromLib_SetSense(&request->sense, 5, 0x20);
        request->sense.ascq = 0;
        request->sense.transferred = 0;
        request->dataLength = 0;
        CdromDone(CDROM_STATUS_CHECK_CONDITION, request);
        return 0;
    }
    CdromLib_Command(device->cdrom, cdb, cdbLength, &request->sense, b + REMOTECDROM_HEADER_SIZE,
                     &request->dataLength, (int)RemoteKind_GetLe32(b + REMOTECDROM_DIRECTION),
                     b + REMOTECDROM_RAW_SENSE, CdromDone, request);
    return 0;
}

void CdromClose(RemoteDevice *base, int, int)
{
    RemoteCdrom *device = reinterpret_cast<RemoteCdrom *>(base);
    // Set before the disconnect, so that commands completing during it free their buffers instead
    // of replying. Whatever is still pending afterwards keeps the device alive until its last
    // completion.
    device->closing = TRUE;
    CdromLib_Disconnect(&device->cdrom, 3);  // runs what the library still holds
    if (device->pending == 0) {
        free(device);
    }
}

const RemoteDeviceOps cdromOps = {CdromHandleRequest, CdromClose};

}  // namespace

RemoteDevice *RemoteCdrom_Open(const RemoteDeviceSpec *spec)
{
    CdromLibConfig config = {};
    config.enabled = TRUE;
    config.aioMgrType = "Simple";
    config.imageAioMgrType = "Simple";
    config.perDevice = 8;
    config.queryHostCapabilities = TRUE;
    config.hostTimeout = 600;
    CdromLib_Init(&config);
    RemoteCdrom *device = (RemoteCdrom *)Util_SafeCalloc(1, sizeof *device);
    // The first flag is set for an image and the second for raw and passthrough; the legacy type
    // sets neither. Only result 2 counts as connected.
    int result = CdromLib_Connect(spec->path, spec->type == REMOTEDEVICE_CDROM_IMAGE,
                                  spec->type == REMOTEDEVICE_CDROM_RAW ||
                                      spec->type == REMOTEDEVICE_CDROM_PASSTHROUGH,
                                  &device->cdrom);
    if (result != 2) {
        free(device);
        Warning("REM-CD:  failed to open '%s' : %d\n", spec->path != NULL ? spec->path : "",
                result);
        return NULL;
    }
    device->base.ops = &cdromOps;
    return &device->base;
}
