// Parallels hard-disk images opened read-only and read one whole track at a time: plain
// images, expanding images ("WithoutFreeSpace", version 2) and image bundles described by
// "DiskDescriptor.xml" (extents split over files, chains of snapshot images).
#pragma once

#include <stddef.h>

#include "fileIO.h"
#include "vm_basic_types.h"

#define PARALLELSHDD_SUCCESS 0
#define PARALLELSHDD_CANCELLED 1
#define PARALLELSHDD_INVALID_ARGS 3
#define PARALLELSHDD_OPEN_FAILED 4
#define PARALLELSHDD_IO_ERROR 5
#define PARALLELSHDD_BAD_IMAGE 6
#define PARALLELSHDD_NO_MEMORY 7
#define PARALLELSHDD_CREATE_FAILED 9
#define PARALLELSHDD_TARGET_OPEN_FAILED 10
#define PARALLELSHDD_TARGET_WRITE_FAILED 11
#define PARALLELSHDD_UNSUPPORTED 12
#define PARALLELSHDD_XML_ERROR 13

typedef int32 ParallelsHddResult;

#define PARALLELSHDD_TYPE_PLAIN 0
#define PARALLELSHDD_TYPE_EXPANDING 1

#define PARALLELSHDD_MAGIC "WithoutFreeSpace"
#define PARALLELSHDD_ROOT_GUID "{5fbaabe3-6958-40ff-92a7-860e329aab41}"
#define PARALLELSHDD_NO_PARENT_GUID "{00000000-0000-0000-0000-000000000000}"
#define PARALLELSHDD_DESCRIPTOR "DiskDescriptor.xml"

struct ParallelsHddHandle;

// Reads track (cylinder, head) into buffer (at least sectorsPerTrack x 512 bytes); bytes the
// image does not hold read as zeros; *allocated tells whether the image stores the track.
typedef ParallelsHddResult (*ParallelsHddReadTrackFunc)(ParallelsHddHandle *handle, uint32 cylinder,
                                                        uint32 head, Bool usePadding, uint8 *buffer,
                                                        size_t length, Bool *allocated);

// One opened image file; a bundle is a graph of them (extent links and parent images).
struct ParallelsHddHandle {
    FileIODescriptor file;
    Bool isSplitLink;
    int32 type;
    uint32 cylinders;
    uint32 heads;
    uint32 sectorsPerTrack;
    uint32 sectorSize;
    uint64 capacity;    // bytes
    uint64 sizeOnDisk;  // bytes of every file of the link chain and of the parent images
    uint32 startSector;
    uint32 lastSector;
    uint64 cachedFileSize;  // 0: not fetched yet
    uint32 padding;
    uint32 blockSectors;
    uint32 bitmapBytes;
    uint32 *bitmap;
    char *fileName;
    ParallelsHddReadTrackFunc readTrack;
    ParallelsHddHandle *nextLink;
    ParallelsHddHandle *parent;
};

struct ParallelsHddInfo {
    Bool isSplitLink;
    int32 type;
    uint32 cylinders;
    uint32 heads;
    uint32 sectorsPerTrack;
    uint32 sectorSize;
    uint64 capacity;
    uint64 sizeOnDisk;
};

// Opens a file (plain or expanding image) or a directory (bundle); the caller closes it.
ParallelsHddResult ParallelsHdd_Open(const char *path, ParallelsHddHandle **handle);
void ParallelsHdd_GetInfo(const ParallelsHddHandle *handle, ParallelsHddInfo *info);
// Releases the handle and every handle of its graph once.
void ParallelsHdd_Close(ParallelsHddHandle *handle);

// What ParallelsHddConvert creates.
#define PARALLELSHDD_TARGET_GROWABLE 0
#define PARALLELSHDD_TARGET_PREALLOCATED 1
#define PARALLELSHDD_TARGET_GROWABLE_SPLIT 2
#define PARALLELSHDD_TARGET_PREALLOCATED_SPLIT 3

#define PARALLELSHDD_ADAPTER_IDE 0
#define PARALLELSHDD_ADAPTER_BUSLOGIC 1
#define PARALLELSHDD_ADAPTER_LSILOGIC 2

struct ParallelsHddConvertParams {
    uint32 targetType;
    uint32 adapterType;
    uint32 hwVersion;  // 0 none, 1 -> 3, 2 -> 4, 3 -> 6, other -> 7
    Bool setGeometry;
};

#define PARALLELSHDD_PHASE_CREATE 1
#define PARALLELSHDD_PHASE_COPY 2

struct ParallelsHddProgress {
    uint32 phase;
    uint32 percent;
};

// Returns FALSE to stop the conversion.
typedef Bool (*ParallelsHddProgressFunc)(void *data, const ParallelsHddProgress *progress);

// Writes the image opened at handle into a new VMDK at target, copying only the tracks the
// image stores; the new disk is deleted again when anything after its creation fails.
ParallelsHddResult ParallelsHddConvert(ParallelsHddHandle *handle, const char *target,
                                       const ParallelsHddConvertParams *params,
                                       ParallelsHddProgressFunc progress, void *progressData);
