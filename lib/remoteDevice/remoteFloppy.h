// The floppy kind's seam to the floppy library: the drive state the library works on and
// the library's calls as a table. Without an installed table the floppy library itself
// serves (RemoteFloppy_FloppyLibrary).
//
// How the library's controller and drive map onto the wire's words and blocks:
//   controller[0] status, [1..4] command bytes 0-15 (little-endian), [5] direction,
//   [6..7] result bytes 0-7, [8] transfer byte count;
//   format[0] format code, [1] data-rate code, [2] nonzero when the rate was programmed,
//   [3] result byte 8;
//   drive[0..2] cylinder, head and sector, [3] media state, [4] read-only, [5..7] the
//   medium's cylinders, heads and sectors per track (each cut to a byte);
//   status1 the controller status, status2 the operation's result, statusByte the media state.
#pragma once

#include "vm_basic_types.h"

#define REMOTEFLOPPY_IO_BUFFER 36864

// Controller status bits that mean the drive did not connect.
#define REMOTEFLOPPY_STATUS_FAILED 0x60u

struct RemoteFloppyState {
    uint32 controller[9];  // [0] the controller status; [5] the direction; [8] the byte count
    uint8 controllerByte;
    uint8 format[16];  // media-format block; [0] the format code
    const void *formatDescriptor;
    uint8 drive[16];  // drive state block
    uint32 status1;
    uint32 status2;
    uint8 statusByte;
    uint32 cylinders;
    uint32 heads;
    uint32 sectors;
    int32 driveIndex;
    char path[512];
    char fileType[16];
    uint8 *ioBuffer;     // REMOTEFLOPPY_IO_BUFFER bytes
    void *libraryState;  // the library's own drive and controller
};

enum {
    REMOTEFLOPPY_OP_READ = 0,
    REMOTEFLOPPY_OP_WRITE = 1,
    REMOTEFLOPPY_OP_PASSTHROUGH = 2,
    REMOTEFLOPPY_OP_FORMAT = 3,
    REMOTEFLOPPY_OP_RECALIBRATE = 4,
    REMOTEFLOPPY_OP_SENSE = 5,
    REMOTEFLOPPY_NUM_OPS = 6,
};

struct RemoteFloppyLibOps {
    void (*init)(void);  // selects the "Simple" AIO managers for every floppy
    void (*hostConnect)(RemoteFloppyState *state);
    void (*imageConnect)(RemoteFloppyState *state, uint32 flags);
    void (*close)(RemoteFloppyState *state);
    void (*operation[REMOTEFLOPPY_NUM_OPS])(RemoteFloppyState *state);
    const void *(*findFormat)(uint8 code);  // NULL: the library's default descriptor
};

// Installs a floppy library (NULL: the floppy library itself); the table must outlive its use.
void RemoteFloppy_SetLibrary(const RemoteFloppyLibOps *ops);

// The table over lib/floppylib.
const RemoteFloppyLibOps *RemoteFloppy_FloppyLibrary(void);
