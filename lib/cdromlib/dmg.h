// Reader of universal disk images (.dmg): the footer, the property list's partition block
// tables and their extents (zeros, stored, ADC, zlib and bzip2), read through an I/O wrapper
// with a cache of decompressed extents. Read-only; encrypted images are not supported.
#pragma once

#include <sys/uio.h>

#include "vm_basic_types.h"

struct AIOMgrHandle;

// (context, success): success means no error and exactly the vector's length read.
typedef void (*DMGIOCompletion)(void *context, Bool success);

typedef struct DMGIO DMGIO;
typedef struct DMGIOOps {
    int64 (*getSize)(DMGIO *io);  // -1 when unknown
    void (*read)(DMGIO *io, const struct iovec *iov, int count, uint64 offset,
                 DMGIOCompletion completion, void *context);
    Bool (*poll)(DMGIO *io);
    void (*close)(DMGIO *io);
} DMGIOOps;

struct DMGIO {
    const DMGIOOps *ops;
};

// Results of DMG_Read.
enum {
    DMG_READ_OK = 0,
    DMG_READ_OUT_OF_RANGE = 1,
    DMG_READ_FAILED = 2,
};

typedef void (*DMGReadCompletion)(void *context, int result);

typedef struct DMGDisk DMGDisk;

// A wrapper over an open AIO handle (which stays the caller's); freed by its close.
DMGIO *DMGAioMgr_Open(struct AIOMgrHandle *handle);

DMGDisk *DMG_Open(DMGIO *io);
uint64 DMG_GetSize(const DMGDisk *disk);
// Reads the bytes at offset; may complete before it returns.
void DMG_Read(DMGDisk *disk, const struct iovec *iov, int count, uint64 offset,
              DMGReadCompletion completion, void *context);
void DMG_Close(DMGDisk *disk);

// ADC decoding: 0 when all input was consumed and exactly outLength bytes written; -1 for
// truncated input or output overrun, -2 for a back-reference before the output's start.
// inLeft and outLeft (optional) receive what remained.
int DMG_DecodeADC(const uint8 *in, size_t inLength, uint8 *out, size_t outLength, size_t *inLeft,
                  size_t *outLeft);
