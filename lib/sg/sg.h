// Generic SCSI pass-through to the host's optical drives: the drive list ("cdrom0",
// "cdrom1", ...), exclusive opening, synchronous and queued commands with transfers split
// to the drive's limits, and the drive's CD/DVD capabilities.
#pragma once

#include "vm_basic_types.h"

// The low byte is the code; SG_ERROR_SYSTEM carries the host's result above it.
typedef uint64 SgError;
enum {
    SG_SUCCESS = 0,
    SG_ERROR_SYSTEM = 1,
    SG_ERROR_MOUNTED = 2,
    SG_ERROR_BUSY = 3,
    SG_ERROR_OTHER = 4,
    SG_ERROR_DEVICE_NOT_FOUND = 5,
};
#define SG_ERROR_CODE(err) ((uint8)((err)&0xFF))

// Data directions of a command.
enum {
    SG_DIRECTION_READ = 1,
    SG_DIRECTION_WRITE = 2,
    SG_DIRECTION_NONE = 3,
};

// Read capabilities.
#define SG_CAP_READ_CD 0x01
#define SG_CAP_READ_DVD 0x08
// Write capabilities.
#define SG_CAP_WRITE_CDR 0x01
#define SG_CAP_WRITE_CDRW 0x02
#define SG_CAP_WRITE_TEST 0x04
#define SG_CAP_WRITE_DVDR 0x10
#define SG_CAP_WRITE_DVDRAM 0x20

typedef struct SgHandle SgHandle;

typedef struct SgIOVec {
    void *base;
    size_t length;
} SgIOVec;

typedef struct SgDriveInfo {
    char *name;     // "cdrom%d"
    char *vendor;   // "?" when unknown
    char *product;  // "?" when unknown
    uint8 authoring;
    struct SgDriveInfo *next;
    uint32 service;  // the drive's registry entry, released with the node
} SgDriveInfo;

// (data, task status, transferred bytes, error)
typedef void (*SgCompletionFunc)(void *data, uint8 status, uint64 transferred, SgError err);

SgDriveInfo *SgMacos_ListCDROMs(void);
void SgMacos_FreeCDROMList(SgDriveInfo *list);
// "/dev/<BSD name>" of the drive's first descendant with a BSD name, or NULL.
char *SgMacos_GetDevicePath(const SgDriveInfo *drive);
void SGHostEnumerate(void);

SgError Sg_Open(const char *path, SgHandle **handle);
void Sg_Close(SgHandle *handle);
SgError Sg_SendCommand(SgHandle *handle, const uint8 *cdb, size_t cdbLength, const SgIOVec *iov,
                       size_t iovCount, int direction, uint8 *sense, size_t senseSize,
                       uint64 *transferred, uint8 *status);
void Sg_SendCommandAsync(SgHandle *handle, const uint8 *cdb, size_t cdbLength, const SgIOVec *iov,
                         size_t iovCount, int direction, uint8 *sense, size_t senseSize,
                         SgCompletionFunc completion, void *data);
// Waits until every queued command of the handle has completed.
Bool Sg_Flush(SgHandle *handle);
void Sg_SetTimeouts(uint32 normalSeconds, uint32 closeTrackSeconds);
SgError Sg_GetCapabilities(const SgDriveInfo *drive, uint32 *readCaps, uint32 *writeCaps);

// The default text of the error's message; the whole message with its id.
const char *Sg_ErrorString(SgError err);
const char *Sg_ErrorMessage(SgError err);

SgError Sg_Inquiry(SgHandle *handle, uint8 *buffer, size_t length);
SgError Sg_ModeSense(SgHandle *handle, uint8 page, uint8 *buffer, uint16 length);
SgError Sg_IsMediumLocked(SgHandle *handle, Bool *locked);
SgError Sg_StartStopUnit(SgHandle *handle, Bool load);
SgError Sg_PreventMediumRemoval(SgHandle *handle, Bool prevent);
