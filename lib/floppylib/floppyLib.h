// A floppy drive whose medium is an image file, driven by the command bytes of a PC floppy
// controller: data commands, sense drive status, format and a few pass-through commands,
// with the controller's result bytes and a status code.
#pragma once

#include "aioMgr.h"
#include "vm_basic_types.h"

#define FLOPPY_SECTOR_SIZE 512
#define FLOPPY_DATA_BUFFER_SIZE 36864  // one cylinder: 2 heads x 36 sectors
#define FLOPPY_BOOT_IMAGE_SIZE 5940
#define FLOPPY_144_BYTES 1474560

enum {
    FLOPPY_DATA_READ = 1,   // into the data buffer
    FLOPPY_DATA_WRITE = 2,  // from the data buffer
};

// Results of operations and transfers: bytes done, or one of these.
enum {
    FLOPPY_RESULT_ERROR = -1,
    FLOPPY_RESULT_PENDING = -2,
    FLOPPY_RESULT_EOF = -3,
    FLOPPY_RESULT_CANCELLED = -4,
    FLOPPY_RESULT_IMAGE_ERROR = -5,
};

enum {
    FLOPPY_MEDIA_PRESENT = 0,
    FLOPPY_MEDIA_CHANGED = 1,
    FLOPPY_MEDIA_NONE = 2,
};

struct FloppyDrive;

struct FloppyController {
    uint8 dataBuffer[FLOPPY_DATA_BUFFER_SIZE];
    uint32 status;
    struct {
        int32 direction;
        uint32 count;  // bytes
    } dataPhase;
    uint8 command[16];  // code, drive/head, C, H, R, N, EOT, ...
    uint8 result[9];    // ST0, ST1, ST2, C, H, R, N and two more
    Bool rateProgrammed;
    uint8 rateCode;
    FloppyDrive *drive;
};

typedef void (*FloppyCompletion)(int result, void *data);

struct FloppyOps {
    int (*read)(FloppyDrive *drive);
    int (*write)(FloppyDrive *drive);
    int (*senseDriveStatus)(FloppyDrive *drive);
    int (*format)(FloppyDrive *drive);
    int (*passThrough)(FloppyDrive *drive);
    int (*disconnect)(FloppyDrive *drive);
    int (*clearMediaChange)(FloppyDrive *drive);
};

struct FloppyDrive {
    FloppyController *controller;
    const FloppyOps *ops;
    int drive;
    AIOMgrHandle *aio;
    int lastResult;
    int errorDetail;  // errno or file-layer code of the last failure; -1 none
    int kind;         // 1: image
    Bool readOnly;
    Bool busy;
    Bool cancelled;
    const char *fileType;  // "file" or "device"
    char path[512];
    uint32 sectorsPerTrack;
    uint32 sector;  // current R, 1-based
    uint32 heads;
    uint32 head;
    uint32 cylinders;
    uint32 cylinder;
    uint64 imageSize;  // bytes
    int mediaState;
    uint64 offset;  // bytes
};

struct FloppyCommand {
    uint8 code;
    const char *name;
    uint8 commandBytes;
    uint8 resultBytes;
    Bool noData;
};

void FloppyLib_Init(Bool allSimple);
int FloppyLib_Read(FloppyDrive *drive, FloppyCompletion done, void *data);
int FloppyLib_Write(FloppyDrive *drive, FloppyCompletion done, void *data);
int FloppyLib_PassThrough(FloppyDrive *drive, FloppyCompletion done, void *data);
int FloppyLib_Format(FloppyDrive *drive, FloppyCompletion done, void *data);
int FloppyLib_ClearMediaChange(FloppyDrive *drive, FloppyCompletion done, void *data);
int FloppyLib_SenseDriveStatus(FloppyDrive *drive);
int FloppyLib_Disconnect(FloppyDrive *drive);
// NULL for codes not in the table.
const FloppyCommand *FloppyLib_FindCommand(uint8 code);
// The entry for codes not in the table.
const FloppyCommand *FloppyLib_InvalidCommand(void);
// The configuration names of host drives; never opened on this host.
const char *FloppyLib_GetHostDeviceName(int drive);

// The drive's controller and path must be set; deferred connects open nothing yet.
int FloppyImage_Connect(FloppyDrive *drive, Bool deferred);
// A blank 1.44 MB image: a new file, or an existing file of exactly that size.
Bool FloppyImage_Create(const char *path);
int FloppyHost_Connect(FloppyDrive *drive);

// The library's own boot image, served where an image holds nothing.
const uint8 *FloppyImage_BootImage(void);

// The read buffer of an image and the write that just completed into it.
struct FloppyImageState {
    const uint8 *writeData;
    uint32 writeStart;
    int32 readStart;  // -1: the read buffer holds nothing
    uint32 readEnd;
    uint8 *readData;
};
// Copies the part of the write that the read buffer holds; 1 when a byte was copied.
int FloppyImageCopyToReadBuffer(FloppyImageState *state, uint32 writeLength);
