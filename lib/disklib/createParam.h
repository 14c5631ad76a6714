// The record of a disk creation request, the adapter and allocation types, and the log
// line of every creation.
#pragma once

#include "extentOps.h"
#include "geometry.h"

struct DiskLibEncryptionParams;
struct DiskLibPartitionList;

enum {
    DISKLIB_ADAPTER_IDE = 1,
    DISKLIB_ADAPTER_BUSLOGIC = 2,
    DISKLIB_ADAPTER_LSILOGIC = 3,
    DISKLIB_ADAPTER_LEGACY = 4,
};

struct DiskLibCreateParam {
    int32 adapterType;
    int32 createType;
    Bool genLink;
    int32 changeTracking;
    DiskLibEncryptionParams *encryption;
    char *hintFile;
    DiskGeometry geometry;  // used when sectors is not 0
    char *fileName;
    union {
        struct {
            int32 numExtents;
            Bool flag;
            int32 encoding;
            DiskLibExtentCreateParam *extents;
        } custom;
        struct {
            uint64 capacity;
            uint64 grainSize;
            int32 compression;
            Bool singleExtent;
        } sparse;  // monolithicSparse, twoGbMaxExtentSparse, streamOptimized
        struct {
            uint64 capacity;
            int32 allocateType;
        } monolithicFlat;
        struct {
            uint64 capacity;
            Bool dynamicAllocGT;
        } legacySparse;
        struct {
            uint64 capacity;
            Bool preallocate;
        } twoGbFlat;
        struct {
            char *device;
        } fullDevice;
        struct {
            DiskLibPartitionList *partitions;
        } partitionedDevice;
        struct {
            uint64 capacity;
            int32 allocateType;
            int32 cowGran;
        } zeldra;  // zeldra, zeldraSparse, zeldraFlatDelta
        struct {
            uint64 capacity;
            int32 allocateType;
            char *devicePath;
        } zeldraDevice;  // the raw device maps and zeldraRaw
    } u;
};

// 1..4 by name, ignoring case; 0 for an unknown name.
int32 DiskLibAdapterTypeFromName(const char *name);
// A new copy of the name of 1..4.
char *DiskLibAdapterTypeName(int32 adapterType);
const char *DiskLibAllocTypeName(int32 allocType);
// Logs a creation request; a monolithicFlat request without an allocation type gets 3.
void DiskLibLogCreateParam(DiskLibCreateParam *param, Bool child);
