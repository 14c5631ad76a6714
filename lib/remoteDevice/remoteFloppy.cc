// The floppy kind of remote device: each data message is one floppy controller operation on
// the local drive or image, answered with the controller and drive state after it.
#include "remoteFloppy.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "hostinfo.h"
#include "log.h"
#include "panic.h"
#include "remoteDeviceKinds.h"
#include "str.h"

namespace {

// One table serves every floppy. Calls go through this pointer, so an open drive's close also uses
// the table installed at that moment.
const RemoteFloppyLibOps *library = RemoteFloppy_FloppyLibrary();

// One aligned block: the I/O buffer first, as the library's transfers want it aligned.
struct RemoteFloppy {
    uint8 ioBuffer[REMOTEFLOPPY_IO_BUFFER];
    RemoteFloppyState state;
    RemoteDevice base;
};

// The device pointer handed out is base, which sits inside the block; stepping back by its offset
// gives the block's start, the address that posix_memalign returned and free needs.
RemoteFloppy *FloppyOf(RemoteDevice *base)
{
    return reinterpret_cast<RemoteFloppy *>(reinterpret_cast<char *>(base) -
                                            offsetof(RemoteFloppy, base));
}

// Takes the request's controller state; FALSE when its byte count exceeds the buffer.
Bool TakeControllerState(RemoteFloppyState *state, const uint8 *p)
{
    state->controllerByte = (p[REMOTEFLOPPY_BYTE_VALID] & 1) != 0 ? p[REMOTEFLOPPY_BYTE] : 0;
    for (int i = 0; i < 9; i++) {
        state->controller[i] = RemoteKind_GetLe32(p + REMOTEFLOPPY_CONTROLLER + 4 * i);
    }
    // controller[8] later becomes a copy length for ioBuffer, so it is bounded here, before the
    // operation runs.
    if (state->controller[8] > REMOTEFLOPPY_IO_BUFFER) {
        return FALSE;
    }
    memcpy(state->format, p + REMOTEFLOPPY_FORMAT, sizeof state->format);
    state->formatDescriptor = library->findFormat(state->format[0]);
    return TRUE;
}

// Read data follows the header just when the request carried controller state and the direction is
// 1: a 512-byte read is answered with 112 + 512 = 624 bytes, a write with 112. NULL means the
// buffer could not be allocated.
uint8 *BuildReply(const RemoteFloppyState *state, const uint8 *request, Bool stateFlag,
                  VmTimeType arrival, uint32 *size)
{
    uint32 count = stateFlag && state->controller[5] == 1 ? state->controller[8] : 0;
    *size = REMOTEFLOPPY_HEADER_SIZE + count;
    // Zeroed, so the controller and format fields go out as 0 when the request carried no state.
    uint8 *r = (uint8 *)calloc(1, *size);
    if (r == NULL) {
        return NULL;
    }
    memcpy(r, request, 13);  // version, opaque word, operation, state flag
    RemoteKind_PutLe32(r + REMOTEFLOPPY_STATUS1, state->status1);
    RemoteKind_PutLe32(r + REMOTEFLOPPY_STATUS2, state->status2);
    r[REMOTEFLOPPY_STATUS_BYTE] = state->statusByte;
    if (stateFlag) {
        for (int i = 0; i < 9; i++) {
            RemoteKind_PutLe32(r + REMOTEFLOPPY_CONTROLLER + 4 * i, state->controller[i]);
        }
        memcpy(r + REMOTEFLOPPY_FORMAT, state->format, sizeof state->format);
    }
    memcpy(r + REMOTEFLOPPY_DRIVE, state->drive, sizeof state->drive);
    // The drive block ends at 80 + 16 = 96; the four bytes after it are echoed from the request.
    memcpy(r + 96, request + 96, 4);
    RemoteKind_PutLe64(r + REMOTEFLOPPY_ELAPSED, Hostinfo_SystemTimerUS() - arrival);
    RemoteKind_PutLe32(r + REMOTEFLOPPY_DATA_LENGTH, count);
    memcpy(r + REMOTEFLOPPY_HEADER_SIZE, state->ioBuffer, count);
    return r;
}

// Checks the lengths and the operation number, runs the operation on the drive's state and sends
// that state back. A refused request returns nonzero and gets no reply message from here.
int32 FloppyHandleRequest(RemoteDevice *base, RemoteDeviceConnection *connection, uint32,
                          const void *payload, uint32 length)
{
    RemoteFloppy *floppy = FloppyOf(base);
    RemoteFloppyState *state = &floppy->state;
    const uint8 *p = static_cast<const uint8 *>(payload);
    uint32 version = length >= 4 ? RemoteKind_GetLe32(p) : 0;
    if (length < REMOTEFLOPPY_HEADER_SIZE || version > 1) {
        Warning("version mismatch (%d > %d)\n", (int)version, 1);
        return 4;
    }
    uint32 dataLength = RemoteKind_GetLe32(p + REMOTEFLOPPY_DATA_LENGTH);
    // Added in 64 bits: a data length of 0xFFFFFFFF plus 112 would wrap to 111 in 32 bits and
    // pass.
    if ((uint64)length < (uint64)REMOTEFLOPPY_HEADER_SIZE + dataLength) {
        Warning("Invalid request: expected %zu bytes, but received only %zu\n",
                (size_t)REMOTEFLOPPY_HEADER_SIZE + dataLength, (size_t)length);
        return 9;
    }
    uint32 operation = RemoteKind_GetLe32(p + REMOTEFLOPPY_OPERATION);
    if (dataLength > REMOTEFLOPPY_IO_BUFFER || operation >= REMOTEFLOPPY_NUM_OPS) {
        Warning("Invalid request: data length %u, operation %u\n", dataLength, operation);
        return 9;
    }
    VmTimeType arrival = Hostinfo_SystemTimerUS();
    memcpy(state->drive, p + REMOTEFLOPPY_DRIVE, sizeof state->drive);
    Bool stateFlag = p[REMOTEFLOPPY_STATE_FLAG] != 0;
    if (stateFlag) {
        if (!TakeControllerState(state, p)) {
            Warning("Invalid request: transfer count %u\n", state->controller[8]);
            return 9;
        }
        if (state->controller[5] == 2) {
            memcpy(state->ioBuffer, p + REMOTEFLOPPY_HEADER_SIZE, dataLength);
        }
    } else {
        // Without the flag the controller words stay as the last operation left them, and the
        // reply leaves them out.
        state->formatDescriptor = NULL;
    }
    library->operation[operation](state);
    // The operation may have rewritten the count, and BuildReply copies that many bytes from
    // ioBuffer, so it is checked again.
    if (stateFlag && state->controller[5] == 1 && state->controller[8] > REMOTEFLOPPY_IO_BUFFER) {
        Warning("Invalid reply: transfer count %u\n", state->controller[8]);
        return 9;
    }
    uint32 size = 0;
    uint8 *reply = BuildReply(state, p, stateFlag, arrival, &size);
    if (reply == NULL) {
        return 9;
    }
    RemoteDevice_SendData(connection, 0, reply, size);
    return 0;
}

// base lies inside the block, so the device pointer is dead after this. The library's part goes
// first, because its state is reached through the block.
void FloppyClose(RemoteDevice *base, int, int)
{
    RemoteFloppy *floppy = FloppyOf(base);
    library->close(&floppy->state);
    free(floppy);
}

const RemoteDeviceOps floppyOps = {FloppyHandleRequest, FloppyClose};

}  // namespace

void RemoteFloppy_SetLibrary(const RemoteFloppyLibOps *ops)
{
    library = ops != NULL ? ops : RemoteFloppy_FloppyLibrary();
}

RemoteDevice *RemoteFloppy_Open(const RemoteDeviceSpec *spec)
{
    library->init();
    void *block = NULL;
    if (posix_memalign(&block, 4096, sizeof(RemoteFloppy)) != 0) {
        Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
    }
    RemoteFloppy *floppy = static_cast<RemoteFloppy *>(block);
    memset(floppy, 0, sizeof *floppy);
    RemoteFloppyState *state = &floppy->state;
    state->ioBuffer = floppy->ioBuffer;
    // Starting geometry: 80 x 2 x 18 sectors of 512 bytes make 1,474,560 bytes, the 1.44 MB
    // medium. Connecting may replace it.
    state->cylinders = 80;
    state->heads = 2;
    state->sectors = 18;
    state->driveIndex = spec->floppyIndex;
    Str_Strcpy(state->path, spec->path != NULL ? spec->path : "", sizeof state->path);
    Str_Strcpy(state->fileType, spec->fileType != NULL ? spec->fileType : "",
               sizeof state->fileType);
    Bool valid = TRUE;
    if (strcasecmp(state->fileType, "device") == 0) {
        library->hostConnect(state);
    } else if (strcasecmp(state->fileType, "file") == 0) {
        library->imageConnect(state, 0);
    } else {
        Log("fileType for floppy%d must be 'device' or 'file'.\n", (int)state->driveIndex);
        valid = FALSE;
    }
    // A wrong file type has connected nothing, so the library's close runs just for a connect that
    // failed.
    if (!valid || (state->controller[0] & REMOTEFLOPPY_STATUS_FAILED) != 0) {
        if (valid) {
            library->close(state);
        }
        free(floppy);
        return NULL;
    }
    floppy->base.ops = &floppyOps;
    return &floppy->base;
}
