// A Parallels image written into a new VMDK of the disk library, one track at a time.
#include <string.h>

#include <algorithm>
#include <vector>

#include "createParam.h"
#include "diskLib.h"
#include "log.h"
#include "parallelsHdd.h"
#include "str.h"

namespace {

const uint32 kSectorSize = 512;
// Passed as the grain size of both sparse layouts; with 512-byte sectors, 128 sectors make a 64
// KiB grain.
const uint64 kGrainSectors = 128;
// Largest sector count accepted for conversion: 2^32 - 1 sectors of 512 bytes, one sector short of
// 2 TiB.
const uint64 kMaxSectors = 0xFFFFFFFFull;

// Carries the caller's callback and its data through both phases, so that creation and copying
// share one way to report progress and to learn of a cancellation.
struct Reporter {
    ParallelsHddProgressFunc callback;
    void *data;

    Bool Report(uint32 phase, uint32 percent) const
    {
        // Without a callback nobody can cancel, so the answer is to carry on.
        if (callback == NULL) {
            return TRUE;
        }
        // The structure lives on this stack frame, so a callback must copy the values it wants to
        // keep after returning.
        ParallelsHddProgress progress = {phase, percent};
        return callback(data, &progress);
    }
};

// Adapter between the disk library's progress signature and Reporter; data must be the Reporter
// that CreateTarget passes in. The callback's answer is handed back to the library unchanged.
Bool CreateProgress(void *data, uint64 done, uint64 total)
{
    // Adding half of total rounds to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67, not 66.
    // A total of zero counts as finished, which also avoids dividing by zero.
    uint64 percent = total == 0 ? 100 : (done * 100 + total / 2) / total;
    return ((const Reporter *)data)
        ->Report(PARALLELSHDD_PHASE_CREATE, (uint32)std::min<uint64>(percent, 0xFFFFFFFFu));
}

// Translates the caller's choices into library creation parameters, rejecting unknown target or
// adapter types before anything is created on disk. The file name stays NULL here, and
// ParallelsHddConvert must set it before creation.
ParallelsHddResult CreateParams(const ParallelsHddConvertParams *params, uint64 sectors,
                                DiskLibCreateParam *create)
{
    memset(create, 0, sizeof *create);
    switch (params->targetType) {
        // Both growable types fill the same union member and differ only in the create type; the
        // preallocated types each have a member of their own.
        case PARALLELSHDD_TARGET_GROWABLE:
        case PARALLELSHDD_TARGET_GROWABLE_SPLIT:
            create->createType = params->targetType == PARALLELSHDD_TARGET_GROWABLE
                                     ? DISKLIB_CREATETYPE_MONOLITHIC_SPARSE
                                     : DISKLIB_CREATETYPE_2GBMAX_SPARSE;
            create->u.sparse.capacity = sectors;
            create->u.sparse.grainSize = kGrainSectors;
            break;
        case PARALLELSHDD_TARGET_PREALLOCATED:
            create->createType = DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
            create->u.monolithicFlat.capacity = sectors;
            create->u.monolithicFlat.allocateType = DISKLIB_ALLOC_ZERO;
            break;
        case PARALLELSHDD_TARGET_PREALLOCATED_SPLIT:
            create->createType = DISKLIB_CREATETYPE_2GBMAX_FLAT;
            create->u.twoGbFlat.capacity = sectors;
            create->u.twoGbFlat.preallocate = TRUE;
            break;
        default:
            Warning("ParallelsHddConvertCreateParams: Invalid target disk type %d\n",
                    (int)params->targetType);
            return PARALLELSHDD_INVALID_ARGS;
    }
    // Indexed by the PARALLELSHDD_ADAPTER_ values 0, 1 and 2, so the order here must follow those
    // defines.
    static const int32 adapters[] = {DISKLIB_ADAPTER_IDE, DISKLIB_ADAPTER_BUSLOGIC,
                                     DISKLIB_ADAPTER_LSILOGIC};
    if (params->adapterType >= ARRAYSIZE(adapters)) {
        Warning("ParallelsHddConvertCreateParams: Invalid target adapter type %d\n",
                (int)params->adapterType);
        return PARALLELSHDD_INVALID_ARGS;
    }
    create->adapterType = adapters[params->adapterType];
    return PARALLELSHDD_SUCCESS;
}

ParallelsHddResult CreateTarget(DiskLibCreateParam *create, const Reporter *reporter)
{
    DiskLibError err = DiskLib_Create(create, CreateProgress, (void *)reporter);
    if (DISKLIB_IS_SUCCESS(err)) {
        return PARALLELSHDD_SUCCESS;
    }
    Warning("ParallelsHddCreateTargetVMDK: Failed to create '%s': %s (%d)\n", create->fileName,
            DiskLib_Err2String(err), (int)err);
    // A cancellation comes back from the library as an error, and it is separated here so the
    // caller can tell a user's stop from a real creation failure.
    return DISKLIB_ERR_CATEGORY(err) == DISKLIB_CANCELLED ? PARALLELSHDD_CANCELLED
                                                          : PARALLELSHDD_CREATE_FAILED;
}

uint32 HwVersionOf(uint32 selector)
{
    // Selector 3 gives 6, and 4 or above falls through to 7. The entry for 0 keeps the indexes
    // aligned; SetTargetParameters skips that selector and writes no version.
    static const uint32 versions[] = {0, 3, 4, 6};
    return selector < ARRAYSIZE(versions) ? versions[selector] : 7;
}

DiskLibError SetDecimal(DiskHandle disk, const char *key, uint32 value)
{
    // The largest 32-bit value, 4294967295, needs ten digits plus the terminator, so 16 bytes
    // always suffice.
    char text[16];
    Str_Snprintf(text, sizeof text, "%u", value);
    return DiskLib_DBSet(disk, key, text);
}

// Stores hardware version and geometry as text entries of the new disk, through a handle opened
// without data I/O. That handle is closed before returning, so CopyTracks later opens the disk
// afresh for writing.
ParallelsHddResult SetTargetParameters(const ParallelsHddHandle *h, const char *target,
                                       const ParallelsHddConvertParams *params)
{
    DiskHandle disk = NULL;
    DiskLibError err = DiskLib_Open(target, DISKLIB_OPEN_NO_IO, NULL, &disk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("ParallelsHddSetTargetVMDKParameters: Failed to open '%s': %s (%d)\n", target,
                DiskLib_Err2String(err), (int)err);
        return PARALLELSHDD_TARGET_OPEN_FAILED;
    }
    ParallelsHddResult result = PARALLELSHDD_SUCCESS;
    if (params->hwVersion != 0) {
        uint32 version = HwVersionOf(params->hwVersion);
        err = SetDecimal(disk, "virtualHWVersion", version);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("ParallelsHddSetTargetVMDKParameters: Failed to set hwVersion to %d: %s (%d)\n",
                    (int)version, DiskLib_Err2String(err), (int)err);
            result = PARALLELSHDD_TARGET_WRITE_FAILED;
        }
    }
    if (result == PARALLELSHDD_SUCCESS && params->setGeometry) {
        err = SetDecimal(disk, "geometry.cylinders", h->cylinders);
        // Each geometry entry is written only if the one before succeeded, so err still holds the
        // first failure when it is logged.
        if (DISKLIB_IS_SUCCESS(err)) {
            err = SetDecimal(disk, "geometry.heads", h->heads);
        }
        if (DISKLIB_IS_SUCCESS(err)) {
            err = SetDecimal(disk, "geometry.sectors", h->sectorsPerTrack);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning(
                "ParallelsHddSetTargetVMDKParameters: Failed to set geometry to (%d, %d, %d): "
                "%s (%d)\n",
                (int)h->cylinders, (int)h->heads, (int)h->sectorsPerTrack, DiskLib_Err2String(err),
                (int)err);
            result = PARALLELSHDD_TARGET_WRITE_FAILED;
        }
    }
    DiskLib_Close(disk);
    return result;
}

// Copies the stored tracks: every whole track of the geometry, then the sectors past the
// last whole track up to the capacity (a partial last cylinder still holds data, such as
// a GPT's backup header).
struct Copier {
    ParallelsHddHandle *h;
    DiskHandle disk;
    const char *target;
    const Reporter *reporter;
    uint64 capacitySectors;
    uint64 total;  // sectors the source files occupy
    uint64 written = 0;
    uint32 lastPercent = 0;
    std::vector<uint8> buffer;

    // Copies one track, or the part of it that lies below the capacity. Tracks the image does not
    // store return success without a write and do not count towards progress.
    ParallelsHddResult Track(uint32 cylinder, uint32 head, bool pastGeometry)
    {
        // Tracks are numbered cylinder by cylinder: with 16 heads and 63 sectors, cylinder 2, head
        // 3 starts at (2 * 16 + 3) * 63 = 2205. The cast makes the product 64 bits wide.
        uint64 start = ((uint64)cylinder * h->heads + head) * h->sectorsPerTrack;
        uint64 count = std::min<uint64>(h->sectorsPerTrack, capacitySectors - start);
        Bool allocated = FALSE;
        ParallelsHddResult result =
            h->readTrack(h, cylinder, head, TRUE, buffer.data(), buffer.size(), &allocated);
        if (result == PARALLELSHDD_BAD_IMAGE && pastGeometry) {
            return PARALLELSHDD_SUCCESS;  // nothing stored past the image's tracks
        }
        if (result != PARALLELSHDD_SUCCESS || !allocated) {
            return result;
        }
        DiskLibError err = DiskLib_Write(disk, start, count, buffer.data(), NULL, NULL);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning(
                "ParallelsHddConvert: Failed to write %d sectors for cylinder %d, head %d into "
                "'%s' : %s (%d)\n",
                (int)count, (int)cylinder, (int)head, target, DiskLib_Err2String(err), (int)err);
            return PARALLELSHDD_TARGET_WRITE_FAILED;
        }
        written += count;
        // The total comes from file sizes, including those of parent images, so it is an estimate.
        // The percentage may end below 100 or pass it, hence the limit here and the closing report
        // in Run.
        uint32 percent = total == 0 ? 100 : (uint32)std::min<uint64>(written * 100 / total, 100);
        // Calls back only when the whole percentage changes, which also means a cancellation is
        // noticed only at such a change.
        if (percent != lastPercent) {
            lastPercent = percent;
            if (!reporter->Report(PARALLELSHDD_PHASE_COPY, percent)) {
                return PARALLELSHDD_CANCELLED;
            }
        }
        return PARALLELSHDD_SUCCESS;
    }

    ParallelsHddResult Run()
    {
        if (!reporter->Report(PARALLELSHDD_PHASE_COPY, 0)) {
            return PARALLELSHDD_CANCELLED;
        }
        for (uint32 c = 0; c < h->cylinders; c++) {
            for (uint32 head = 0; head < h->heads; head++) {
                ParallelsHddResult result = Track(c, head, false);
                if (result != PARALLELSHDD_SUCCESS) {
                    return result;
                }
            }
        }
        uint64 trackSectors = h->sectorsPerTrack;
        uint64 tail = (uint64)h->cylinders * h->heads * trackSectors;
        // With 100 cylinders, 16 heads and 63 sectors the geometry ends at 100800. For a capacity
        // of 100900, head 0 copies 63 sectors, head 1 the remaining 37, and tail then reaches
        // 100926 and ends the loop.
        for (uint32 head = 0; tail < capacitySectors && head < h->heads; head++) {
            ParallelsHddResult result = Track(h->cylinders, head, true);
            if (result != PARALLELSHDD_SUCCESS) {
                return result;
            }
            tail += trackSectors;
        }
        // A stop requested at this last report still counts as a cancellation, so the finished
        // disk is deleted by ParallelsHddConvert.
        return reporter->Report(PARALLELSHDD_PHASE_COPY, 100) ? PARALLELSHDD_SUCCESS
                                                              : PARALLELSHDD_CANCELLED;
    }
};

ParallelsHddResult CopyTracks(ParallelsHddHandle *h, const char *target, uint64 capacitySectors,
                              const Reporter *reporter)
{
    DiskHandle disk = NULL;
    DiskLibError err = DiskLib_Open(target, DISKLIB_OPEN_LOCK, NULL, &disk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("ParallelsHddConvert: Failed to open '%s': %s (%d)\n", target,
                DiskLib_Err2String(err), (int)err);
        return PARALLELSHDD_TARGET_OPEN_FAILED;
    }
    // Initialised by position, so the values must follow Copier's field order; the buffer holds
    // exactly one full track.
    Copier copier{h,
                  disk,
                  target,
                  reporter,
                  capacitySectors,
                  h->sizeOnDisk / kSectorSize,
                  0,
                  0,
                  std::vector<uint8>((size_t)h->sectorsPerTrack * kSectorSize)};
    ParallelsHddResult result = copier.Run();
    DiskLib_Close(disk);
    return result;
}

}  // namespace

// Validates, creates the disk, sets its optional parameters, then copies the tracks. Each step
// runs only if the previous one succeeded, and the source handle stays open for the caller to
// close.
ParallelsHddResult ParallelsHddConvert(ParallelsHddHandle *h, const char *target,
                                       const ParallelsHddConvertParams *params,
                                       ParallelsHddProgressFunc progress, void *progressData)
{
    // Logged before the arguments are checked, which is why a NULL target needs a substitute text.
    Log("ParallelsHdd: starting disk conversion into %s\n", target != NULL ? target : "(null)");
    if (h == NULL || !FileIO_IsValid(&h->file) || target == NULL || params == NULL) {
        return PARALLELSHDD_INVALID_ARGS;
    }
    uint64 sectors = h->capacity / kSectorSize;
    if (sectors > kMaxSectors) {
        Warning("ParallelsHddConvert: %llu sectors exceed 2^32 - 1\n", (unsigned long long)sectors);
        return PARALLELSHDD_UNSUPPORTED;
    }
    DiskLibCreateParam create;
    ParallelsHddResult result = CreateParams(params, sectors, &create);
    if (result != PARALLELSHDD_SUCCESS) {
        return result;
    }
    create.fileName = (char *)target;
    Reporter reporter = {progress, progressData};
    result = CreateTarget(&create, &reporter);
    if (result != PARALLELSHDD_SUCCESS) {
        return result;  // nothing of ours to delete
    }
    if (params->setGeometry || params->hwVersion != 0) {
        result = SetTargetParameters(h, target, params);
    }
    if (result == PARALLELSHDD_SUCCESS) {
        result = CopyTracks(h, target, sectors, &reporter);
    }
    // Covers cancellation during the copy as well as errors. Both helpers have closed their disk
    // handles by now, so no handle opened here is left on the target when it is deleted.
    if (result != PARALLELSHDD_SUCCESS) {
        DiskLib_Unlink(target, NULL);
    }
    return result;
}
