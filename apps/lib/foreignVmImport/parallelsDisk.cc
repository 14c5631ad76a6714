/*
 * Adapts the Parallels image library to the importer's disk interface. Both operations open the
 * image afresh by its path and close it before they return or throw, so no handle outlives a call.
 * Conversion translates the options and adapter type into library parameters, routes progress
 * through a wrapper on the stack, and turns a failed result into an ImportException code.
 */
#include "parallelsDisk.h"

#include "log.h"
#include "parallelsHdd.h"

namespace {

// The caller's progress; one preallocated file shows its creation as the first half.
struct ProgressWrapper {
    // May be NULL, in which case WrapProgress reports nothing and lets the work go on.
    ForeignDiskProgressFunc progress;
    void *data;
    bool halve;
};

Bool WrapProgress(void *data, const ParallelsHddProgress *p)
{
    const ProgressWrapper *w = (const ProgressWrapper *)data;
    unsigned percent = p->percent;
    // With halve set, 80 percent of the creation shows as 40, and 80 percent of the copy as 80 / 2
    // + 50 = 90, so the bar does not run twice.
    if (w->halve) {
        percent = percent / 2 + (p->phase == PARALLELSHDD_PHASE_COPY ? 50 : 0);
    }
    return w->progress == NULL || w->progress(percent, w->data);
}

int32 ImportCodeOf(ParallelsHddResult result)
{
    // ConvertToVmdk asks only after a failure, so the default stands for the remaining errors and
    // not for success.
    switch (result) {
        case PARALLELSHDD_CANCELLED:
            return 3;
        case PARALLELSHDD_OPEN_FAILED:
        case PARALLELSHDD_IO_ERROR:
            return 9;
        case PARALLELSHDD_BAD_IMAGE:
        case PARALLELSHDD_UNSUPPORTED:
            return 8;
        case PARALLELSHDD_CREATE_FAILED:
        case PARALLELSHDD_TARGET_WRITE_FAILED:
            return 6;
        default:
            return 2;
    }
}

uint32 AdapterOf(int32 adapterType)
{
    switch (adapterType) {
        case IMPORT_ADAPTER_IDE:
            return PARALLELSHDD_ADAPTER_IDE;
        case IMPORT_ADAPTER_BUSLOGIC:
            return PARALLELSHDD_ADAPTER_BUSLOGIC;
        case IMPORT_ADAPTER_LSILOGIC:
            return PARALLELSHDD_ADAPTER_LSILOGIC;
        default:
            return 0xFFFFFFFFu;  // refused by the conversion as an internal error
    }
}

}  // namespace

void ParallelsDisk::GetDiskSizes(uint64 *capacity, uint64 *footprint)
{
    ParallelsHddHandle *h = NULL;
    if (ParallelsHdd_Open(path.c_str(), &h) != PARALLELSHDD_SUCCESS) {
        Warning("Unable to get size for %s\n", path.c_str());
        throw ImportException(9);
    }
    ParallelsHddInfo info;
    ParallelsHdd_GetInfo(h, &info);
    ParallelsHdd_Close(h);
    // Either pointer may be NULL when the caller wants just one of the sizes.
    if (capacity != NULL) {
        *capacity = info.capacity;
    }
    if (footprint != NULL) {
        *footprint = info.sizeOnDisk;
    }
}

void ParallelsDisk::ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options,
                                  int32 adapterType, ForeignDiskProgressFunc progress,
                                  void *progressData)
{
    // A split or growing target is not halved; its percentage passes through unchanged.
    ProgressWrapper wrapper = {progress, progressData,
                               options->preallocateDisk && !options->splitDisk};
    ParallelsHddHandle *h = NULL;
    if (ParallelsHdd_Open(path.c_str(), &h) != PARALLELSHDD_SUCCESS) {
        Warning("Unable to open %s for conversion\n", path.c_str());
        throw ImportException(9);
    }
    ParallelsHddConvertParams params = {};
    // The two options are independent and their constants are added; with neither set the target
    // type is 0.
    params.targetType = (options->preallocateDisk ? PARALLELSHDD_TARGET_PREALLOCATED : 0) +
                        (options->splitDisk ? PARALLELSHDD_TARGET_GROWABLE_SPLIT : 0);
    params.adapterType = AdapterOf(adapterType);
    params.hwVersion = 3;  // virtual hardware version 6
    params.setGeometry = FALSE;
    ParallelsHddResult result =
        ParallelsHddConvert(h, vmdkPath.c_str(), &params, WrapProgress, &wrapper);
    // Closed before the result is examined, so the throw below cannot leak the handle.
    ParallelsHdd_Close(h);
    if (result != PARALLELSHDD_SUCCESS) {
        Warning("ParallelsDisk::ConvertToVmdk: conversion process returned %d\n", (int)result);
        throw ImportException(ImportCodeOf(result));
    }
}
