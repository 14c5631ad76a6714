// Creating disks of every create type and child disks of open disks: the request is checked,
// turned into a list of extents, checked against the free space, created through the link
// layer, and the new disk is reopened to stamp its identity.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chain.h"
#include "changeTracker.h"
#include "createParam.h"
#include "descriptorStorage.h"
#include "deviceCreate.h"
#include "diskReplace.h"
#include "encryption.h"
#include "err.h"
#include "file.h"
#include "genFile.h"
#include "keySafe.h"
#include "log.h"
#include "partition.h"
#include "random.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"
#include "vm_assert.h"

// Turns a create request into a Layout, whose custom record of extents is what the link layer
// receives. DiskLibCreateInt drives new disks and DiskLib_CreateChild drives children; both check
// the request, let a Build function fill the Layout, then go through CreateCustom. From there two
// records stay in play: the request supplies the create type and identity to stamp, while the
// custom record supplies the names used to reopen, sync and remove files. The request is also
// changed on the way, for example its capacity, adapter type or cipher. Stamping needs a finished
// disk, so it follows the create, and the folder sync comes last; a failure in either removes what
// was made.
#define LIB "DISKLIB-LIB   : "

namespace {

// Marks the absence of a parent, both as a parent content ID and as a parent generation ID.
// DiskLib_UpdateContentID redraws a random ID that happens to hit this value or the next one, so
// neither can be taken for a real content ID.
constexpr uint32 kNoParent = 0xffffffff;
constexpr uint32 kFreshContent = 0xfffffffe;
// Equals 4192256 sectors. A legacy disk of 5000000 sectors therefore gets two extents, one of
// 4192256 and one of 807744.
constexpr uint64 kLegacyExtentSectors = 0x3ff800;
// Counted in sectors and compared with >=, so the largest device accepted has 4294967295 sectors.
constexpr uint64 kRawLimit = 1ull << 32;

DiskLibError Error(uint32 category)
{
    return DiskLib_MakeError(category, 0);
}

DiskLibError Inval()
{
    return Error(DISKLIB_INVAL);
}

// A custom (type 1) record with the extents that one create type consists of; it owns
// every text and legacy header it points at.
struct Layout {
    DiskLibCreateParam custom = {};
    // Add hands out references into this vector, and a later Add may move its storage, so a
    // reference must be used up before the next extent is added.
    std::vector<DiskLibExtentCreateParam> extents;
    // Each header sits behind its own pointer because extents keep its raw address; growing the
    // vector moves the pointers but not the headers.
    std::vector<std::unique_ptr<DiskLibLegacyMagic>> magics;
    std::vector<char *> texts;
    char *partitionTableFile = NULL;  // created by the layout itself (type 10)

    // The encryption pointer is shared with the request rather than cloned, so a key list hung on
    // it afterwards is seen through both records. The adapter type is copied here, which is why a
    // child's must be settled before its Layout is built. The file name is a private copy that
    // builders can drop from the record without touching the request.
    Layout(const DiskLibCreateParam *request, Bool encodingInHeader, int32 encoding)
    {
        custom.createType = DISKLIB_CREATETYPE_CUSTOM;
        custom.adapterType = request->adapterType;
        custom.genLink = request->genLink;
        custom.encryption = request->encryption;
        custom.hintFile = request->hintFile;
        custom.u.custom.flag = encodingInHeader;
        custom.u.custom.encoding = encoding;
        if (request->fileName != NULL) {
            custom.fileName = Own(Util_SafeStrdup(request->fileName));
        }
    }
    ~Layout()
    {
        for (char *t : texts) {
            free(t);
        }
    }
    // A copy would hold the same text pointers and free them a second time.
    Layout(const Layout &) = delete;
    Layout &operator=(const Layout &) = delete;

    // Takes over a heap string that free() can release and returns it, so a call can wrap the
    // expression that allocates the name. The text then lives as long as the Layout.
    char *Own(char *text)
    {
        texts.push_back(text);
        return text;
    }
    DiskLibExtentCreateParam &Add(char *file, int32 type, uint64 length)
    {
        // Zeroing matters because callers set just the fields their type needs; create, for one,
        // stays FALSE unless it is set later.
        DiskLibExtentCreateParam x = {};
        x.backingFile = file;
        x.perm = 2;
        x.hintFile = custom.hintFile;
        x.type = type;
        x.length = length;
        extents.push_back(x);
        return extents.back();
    }
    // Passing create as FALSE means the backing file or device exists already or is made
    // elsewhere. RemoveCreatedFiles relies on this flag to leave such a flat extent's backing
    // alone.
    DiskLibExtentCreateParam &AddFlat(char *file, uint64 length, uint64 offset, int32 allocate,
                                      Bool create)
    {
        DiskLibExtentCreateParam &x = Add(file, DISKLIB_EXTENT_FLAT, length);
        x.create = create;
        x.u.flat.backingFileOffset = offset;
        x.u.flat.allocate = allocate;
        return x;
    }
    // Stores a pointer into the vector's storage, so it has to run after the last Add. It is also
    // called after a failed build, where it leaves a count that matches whatever extents were
    // added.
    DiskLibCreateParam *Finish()
    {
        custom.u.custom.numExtents = (int32)extents.size();
        custom.u.custom.extents = extents.empty() ? NULL : extents.data();
        return &custom;
    }
};

// What finishing needs beyond the request.
struct Made {
    // Filled by the builders or DerivedGeometry; FinishCreated may still replace it with the
    // geometry given in the request.
    DiskGeometry geometry = {};
    DiskGeometry biosGeometry = {};
    // Set by the two device builders, which learn a second geometry from the device; StampEntries
    // writes that one just when this is set.
    Bool hasBios = FALSE;
    Bool thin = FALSE;
};

// Computes the geometry before anything is created, so a capacity that no geometry fits ends the
// request with no files to clean up, except for custom requests, which get here after their
// create.
DiskLibError DerivedGeometry(const DiskLibCreateParam *p, uint64 capacity, Made *made)
{
    if (!DiskGeo_FromCapacity(p->adapterType, capacity, FALSE, &made->geometry)) {
        Log(LIB "Invalid disk size of %llu sectors specified\n", (unsigned long long)capacity);
        return Inval();
    }
    return DISKLIB_SUCCESS;
}

// A stream-optimized extent gets compression 1 whatever the request says. An embedded size of 0 is
// passed for split disks, whose descriptor keeps a file of its own. The create flag is not set, so
// later code recognises these extents by type.
DiskLibExtentCreateParam &AddSparse(Layout *l, char *file, uint64 length,
                                    const DiskLibCreateParam *p, uint64 embedded, Bool stream)
{
    DiskLibExtentCreateParam &x = l->Add(file, DISKLIB_EXTENT_SPARSE, length);
    x.u.sparse.grainSize = p->u.sparse.grainSize;
    x.u.sparse.embeddedDescSize = embedded;
    x.u.sparse.sparseLegacyType = DISKLIB_SPARSE_NEW;
    x.u.sparse.streamOptimized = stream;
    x.u.sparse.compression = stream ? 1 : p->u.sparse.compression;
    return x;
}

// Produces one extent under the disk's own name. Clearing the record's file name afterwards makes
// DiskFileOf fall back to that extent; the text itself stays owned by the Layout.
DiskLibError BuildMonolithicSparse(const DiskLibCreateParam *p, Layout *l, Bool stream)
{
    uint64 embedded = DiskLib_Tunables()->defaultEmbeddedDescSize;
    AddSparse(l, l->custom.fileName, p->u.sparse.capacity, p, embedded, stream);
    // The descriptor lives inside the extent.
    l->custom.fileName = NULL;
    return DISKLIB_SUCCESS;
}

// Numbered extents of at most size sectors each.
template <typename AddOne>
void Split(uint64 capacity, uint64 size, AddOne addOne)
{
    int index = 0;
    // A size of 0 would never end this loop, so callers with a tunable size check it first. With
    // capacity 10 and size 4 the callback gets (0, 4), (1, 4) and (2, 2); capacity 0 gives no call
    // at all.
    for (uint64 done = 0; done < capacity; done += size, index++) {
        addOne(index, capacity - done < size ? capacity - done : size);
    }
}

DiskLibError BuildSplitSparse(const DiskLibCreateParam *p, Layout *l)
{
    // With singleExtent the size equals the whole capacity, so Split yields exactly one numbered
    // extent and the descriptor still has its separate file.
    uint64 size = p->u.sparse.singleExtent ? p->u.sparse.capacity
                                           : DiskLib_Tunables()->twoGBSparseExtentSize;
    if (size == 0) {
        return Inval();
    }
    Split(p->u.sparse.capacity, size, [&](int i, uint64 length) {
        AddSparse(l, l->Own(DiskLibSparseExtentFileName(p->fileName, i)), length, p, 0, FALSE);
    });
    return DISKLIB_SUCCESS;
}

// Cuts the capacity by the flat extent tunable and gives each piece its own numbered file starting
// at offset 0. The whole disk shares one allocation mode, chosen from the preallocate flag.
DiskLibError BuildSplitFlat(const DiskLibCreateParam *p, Layout *l, Bool noTailWrite)
{
    uint64 size = DiskLib_Tunables()->twoGBFlatExtentSize;
    if (size == 0) {
        return Inval();
    }
    int32 allocate = p->u.twoGbFlat.preallocate ? DISKLIB_ALLOC_ZERO : DISKLIB_ALLOC_ON_DEMAND;
    Split(p->u.twoGbFlat.capacity, size, [&](int i, uint64 length) {
        l->AddFlat(l->Own(DiskLibFlatExtentFileName(p->fileName, i)), length, 0, allocate, TRUE)
            .u.flat.skipLastSector = noTailWrite;
    });
    return DISKLIB_SUCCESS;
}

DiskLibError BuildMonolithicFlat(const DiskLibCreateParam *p, Layout *l, Bool noTailWrite,
                                 Made *made)
{
    int32 allocate = p->u.monolithicFlat.allocateType;
    l->AddFlat(l->Own(DiskLibMonolithicFlatFileName(p->fileName)), p->u.monolithicFlat.capacity,
               0, allocate, TRUE)
        .u.flat.skipLastSector = noTailWrite;
    // Carries the allocation choice over to StampEntries, which records a thin disk in the
    // descriptor's entries.
    made->thin = allocate == DISKLIB_ALLOC_ON_DEMAND;
    return DISKLIB_SUCCESS;
}

// Legacy (COW) extents; a root disk's capacity is rounded to whole legacy cylinders.
DiskLibError BuildLegacySparse(DiskLibCreateParam *p, Layout *l, Bool isRoot,
                               const char *parentFile)
{
    // The drive type text and the capacity limit below are defined for these two adapters and no
    // others.
    if (p->adapterType != DISKLIB_ADAPTER_IDE && p->adapterType != DISKLIB_ADAPTER_BUSLOGIC) {
        Log(LIB "Invalid adapter type (%d)\n", p->adapterType);
        return Inval();
    }
    uint64 capacity = p->u.legacySparse.capacity;
    // The limits are 268435456 sectors for IDE and 536870912 for the other adapter. Both fit in 32
    // bits, which the casts of the capacity further down depend on.
    uint64 limit = p->adapterType == DISKLIB_ADAPTER_IDE ? 0x10000000ull : 0x20000000ull;
    if (capacity > 0xffffffffull || capacity > limit) {
        Log(LIB "Too big a disk for legacy use (%llu)\n", (unsigned long long)capacity);
        return Inval();
    }
    DiskGeometry legacy = {};
    // A child skips the rounding because it must cover exactly the parent's sectors; its header
    // then carries zero cylinders, heads and sectors.
    if (isRoot) {
        uint32 total = 0;
        if (!DiskGeo_LegacyFromCapacity(p->adapterType, capacity, &total, &legacy) ||
            total == 0) {
            Log(LIB "Disk is too small\n");
            return Inval();
        }
        capacity = total;
    }
    const char *name = p->fileName;
    // Rounds up so that the number equals the calls Split makes: 5000000 sectors give (5000000 +
    // 4192255) / 4192256 = 2. Each header records this total, so it has to be known before the
    // first one is filled.
    uint64 count = (capacity + kLegacyExtentSectors - 1) / kLegacyExtentSectors;
    Split(capacity, kLegacyExtentSectors, [&](int i, uint64 length) {
        auto magic = std::make_unique<DiskLibLegacyMagic>();
        magic->isRoot = isRoot;
        // The cast drops const from a string literal, so this text must be neither written to nor
        // freed.
        magic->driveType = (char *)(p->adapterType == DISKLIB_ADAPTER_IDE ? "ide" : "scsi");
        magic->totalCylinders = (int32)legacy.cylinders;
        magic->totalHeads = (int32)legacy.heads;
        magic->totalSectors = (int32)legacy.sectors;
        if (!isRoot && parentFile != NULL) {
            Str_Strcpy(magic->parentFileName, parentFile, sizeof magic->parentFileName);
        }
        magic->diskNum = i;
        magic->numDisks = (int32)count;
        magic->totalCapacity = (uint32)capacity;
        DiskLibExtentCreateParam &x = l->Add(l->Own(DiskLibLegacyExtentFileName(name, i)),
                                             DISKLIB_EXTENT_SPARSE, length);
        x.u.sparse.grainSize = 128;
        x.u.sparse.sparseLegacyType = DISKLIB_SPARSE_LEGACY;
        // The raw address is taken before the unique_ptr moves into the Layout; the move transfers
        // ownership and leaves the header where it is.
        x.u.sparse.legacyMagic = magic.get();
        x.u.sparse.dynamicAllocGT = p->u.legacySparse.dynamicAllocGT;
        l->magics.push_back(std::move(magic));
    });
    // Reports the laid-out size back through the request; for a root disk this is the rounded
    // value.
    p->u.legacySparse.capacity = capacity;
    // The disk is named by its first extent.
    l->custom.fileName = NULL;
    return DISKLIB_SUCCESS;
}

// A mismatch is logged and nothing more; the create goes on with the adapter type that was
// requested.
void LogAdapterMismatch(int32 adapterType, Bool deviceIsIDE)
{
    Bool adapterIsIDE = adapterType == DISKLIB_ADAPTER_IDE;
    if (adapterIsIDE != deviceIsIDE) {
        Log(LIB "Mismatched adapter type (adapter is %s, device is %s)\n",
            adapterIsIDE ? "IDE" : "SCSI", deviceIsIDE ? "IDE" : "SCSI");
    }
}

// Takes the capacity and both geometries from the device itself, not from the request, and maps
// the whole device as one flat extent at offset 0. The device already exists, so the extent is
// added with create FALSE.
DiskLibError BuildFullDevice(const DiskLibCreateParam *p, Layout *l, Made *made)
{
    const char *device = p->u.fullDevice.device;
    if (device == NULL) {
        return Inval();
    }
    uint64 capacity = 0;
    Bool isIDE = FALSE;
    DiskLibError err =
        DeviceCreate_QueryDevice(device, &capacity, &made->geometry, &made->biosGeometry, &isIDE);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // Checked before the zero test and before any extent is added, so an oversized device gets its
    // own error code.
    if (capacity >= kRawLimit) {
        Log(LIB "Full device disk too big (%llu, max: %llu)\n", (unsigned long long)capacity,
            (unsigned long long)kRawLimit);
        return Error(DISKLIB_RAWTOOBIG);
    }
    if (capacity == 0) {
        Log(LIB "Invalid disk size of %llu sectors specified\n", 0ull);
        return Inval();
    }
    made->hasBios = TRUE;
    LogAdapterMismatch(p->adapterType, isIDE);
    l->AddFlat(l->Own(Util_SafeStrdup(device)), capacity, 0, DISKLIB_ALLOC_ON_DEMAND, FALSE);
    return DISKLIB_SUCCESS;
}

// The partitions the disk shows, in order of their start, and the table positions. Zero
// extents name the device, which they never touch.
DiskLibError LayOutPartitions(const DiskLibPartitionList *list, Layout *l)
{
    const DiskLibDeviceInfo *dev = list->deviceInfo;
    // One copy of the path, owned by the Layout, is shared by all the zero extents below.
    char *device = l->Own(Util_SafeStrdup(dev->devicePath));
    uint64 capacity = dev->capacity;
    // Upper bound for a table extent: a partition table covers at most one track of the disk.
    uint64 perTrack = dev->geometry.sectors;
    // Cursors into the partition list and the table list. Both move forward only, so the walk
    // counts on both lists being in ascending order. The variable p is the first sector not yet
    // covered, and each extent added starts there, which keeps the layout free of gaps.
    int32 s = 0, t = 0;
    uint64 p = 0;
    while (p < capacity) {
        const DiskLibPartition *entry = s < list->numPartitions ? &list->partitions[s] : NULL;
        Bool table = t < dev->numTableSectors && dev->tableSectors[t] == p;
        // With the partitions used up and no table at this sector, one zero extent covers the rest
        // of the device and ends the loop.
        if (entry == NULL && !table) {
            l->Add(device, DISKLIB_EXTENT_ZERO, capacity - p);
            p = capacity;
        } else if (entry != NULL && entry->start == p) {
            if (!entry->use) {
                // Changes the tables in memory. It has to happen before WritePartitionTables saves
                // them, otherwise the copy the disk shows would still list a partition whose
                // sectors read as zeros.
                if (!Partition_Hide(dev->tables, entry->tableEntry)) {
                    Log(LIB "Couldn't hide partition\n");
                    return Inval();
                }
                l->Add(device, DISKLIB_EXTENT_ZERO, entry->length);
            } else {
                // Where the host has a device node for each partition, the node is preferred over
                // the whole device. A partition at sector 2048 is then mapped at offset 0 of its
                // node, or at offset 2048 of the whole device when no node was found.
                char *node = DeviceCreate_HasPartitionDevices()
                                 ? DeviceCreate_FindPartitionDevice(dev->devicePath, entry->start)
                                 : NULL;
                uint64 offset = node != NULL ? 0 : entry->start;
                char *file = node != NULL ? node : Util_SafeStrdup(dev->devicePath);
                // Whichever string was chosen, the node's name or the fresh copy, goes to the
                // Layout to be freed.
                l->AddFlat(l->Own(file), entry->length, offset, DISKLIB_ALLOC_ON_DEMAND, FALSE);
            }
            p += entry->length;
            s++;
        } else if (table) {
            // The table runs up to the next partition or the end of the device, capped at a track.
            // With 63 sectors per track, a table at 0 and a partition at 2048, the table extent
            // takes 63 sectors and a zero extent then fills the other 1985.
            uint64 length = entry != NULL ? entry->start - p : capacity - p;
            length = length < perTrack ? length : perTrack;
            // A partition that starts here was handled by the branch above and p is below the
            // capacity, so a zero length comes from a geometry with no sectors per track.
            if (length == 0) {
                return Error(DISKLIB_INVALIDPARTITIONTABLE);
            }
            // Table number t is read from slot t of the copy, so the file must hold the tables in
            // the same order as tableSectors. WritePartitionTables makes the file, hence create
            // FALSE.
            l->AddFlat(l->partitionTableFile, length, (uint64)t * PARTITION_TABLE_SECTORS,
                       DISKLIB_ALLOC_ON_DEMAND, FALSE);
            p += length;
            t++;
        } else {
            uint64 end = entry != NULL ? entry->start : capacity;
            // The gap ends at whichever comes first, the next partition or the next table. With p
            // at 63, a partition at 4096 and a table at 2048, the zero extent stops at 2048 and
            // the following round places the table.
            if (t < dev->numTableSectors && dev->tableSectors[t] < end) {
                end = dev->tableSectors[t];
            }
            if (end <= p) {
                // Overlapping entries: nothing sound can be laid out.
                return Error(DISKLIB_INVALIDPARTITIONTABLE);
            }
            l->Add(device, DISKLIB_EXTENT_ZERO, end - p);
            p = end;
        }
    }
    return DISKLIB_SUCCESS;
}

// Creates the backing file and puts the in-memory tables into it with a single write at offset 0.
// If opening or writing fails after the creation, the file is unlinked before the error is
// returned.
DiskLibError WritePartitionTables(const char *path, const char *hintFile, const PartitionList *t)
{
    DiskLibError err = DiskLibCreateFile(path, hintFile, FALSE);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    AIOMgrHandle *file = NULL;
    AIOMgrResult r = AIOMgr_Open(&file, path, 2, 0, DiskLib_Tunables()->simpleAioMgr);
    if (!AIOMGR_IS_SUCCESS(r)) {
        Log(LIB "Couldn't open partition table backing file `%s'.\n", path);
        err = DiskLibMakeErrorFromAIO(r);
    } else {
        struct iovec entry = {t->tables.data, t->tables.size};
        r = AIOMgr_Queue(file, &entry, 1, TRUE, 0, entry.iov_len, NULL, NULL, NULL);
        AIOMgr_Close(file);
        if (!AIOMGR_IS_SUCCESS(r)) {
            err = DiskLibMakeErrorFromAIO(r);
            Log(LIB "Failed to write partition table: %s (%d)\n", DiskLib_Err2String(err), err);
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        File_UnlinkNoFollow(path);
    }
    return err;
}

DiskLibError BuildPartitionedDevice(const DiskLibCreateParam *p, Layout *l, Made *made)
{
    const DiskLibPartitionList *list = p->u.partitionedDevice.partitions;
    if (list == NULL || list->deviceInfo == NULL || list->deviceInfo->devicePath == NULL ||
        list->deviceInfo->tables == NULL || p->fileName == NULL) {
        return Inval();
    }
    const DiskLibDeviceInfo *dev = list->deviceInfo;
    if (dev->capacity >= kRawLimit) {
        Log(LIB "Partitioned device disk too big (%llu, max: %llu)\n",
            (unsigned long long)dev->capacity, (unsigned long long)kRawLimit);
        return Error(DISKLIB_RAWTOOBIG);
    }
    LogAdapterMismatch(p->adapterType, dev->isIDE);
    // Geometry comes from the device description in the request, so no derivation from the
    // capacity takes place for this type.
    made->geometry = dev->geometry;
    made->biosGeometry = dev->biosGeometry;
    made->hasBios = TRUE;
    // Named before the layout runs because the table extents point at this string. A non-NULL
    // value also tells DiskLibCreateInt which extra file to remove on failure.
    l->partitionTableFile = l->Own(DiskLibExtentFileName(p->fileName, -1, "pt"));
    DiskLibError err = LayOutPartitions(list, l);
    // The order matters: laying out the partitions hides the unused ones in the tables, and the
    // tables are then saved. A layout with no extents, as for capacity 0, writes no file.
    if (DISKLIB_IS_SUCCESS(err) && !l->extents.empty()) {
        err = WritePartitionTables(l->partitionTableFile, p->hintFile, dev->tables);
    }
    return err;
}

// Zero stands for a NULL path, a failed size query and a file shorter than one sector alike; a
// partial last sector is dropped.
uint64 FileSectors(const char *path)
{
    int64 size = path != NULL ? File_GetSize(path) : -1;
    return size > 0 ? (uint64)size / DISKLIB_SECTOR_SIZE : 0;
}

// Types without a case of their own map to the raw extent kind, so a new create type needs an
// entry here unless raw is right for it.
int32 ZeldraExtentKind(int32 createType)
{
    switch (createType) {
    case DISKLIB_CREATETYPE_ZELDRA:
        return DISKLIB_EXTENT_ZELDRA;
    case DISKLIB_CREATETYPE_ZELDRA_SPARSE:
        return DISKLIB_EXTENT_ZELDRASPARSE;
    case DISKLIB_CREATETYPE_ZELDRA_RDM:
    case DISKLIB_CREATETYPE_ZELDRA_RDMP:
        return DISKLIB_EXTENT_ZELDRARDM;
    case DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA:
        return DISKLIB_EXTENT_ZELDRAFLATDELTA;
    default:
        return DISKLIB_EXTENT_ZELDRARAW;
    }
}

DiskLibError BuildZeldra(DiskLibCreateParam *p, Layout *l, Made *made)
{
    int32 type = p->createType;
    if (DiskLibCreateTypeIsLegacy(type)) {
        Warning(LIB "CreateZELDRA: creation of legacy disks not supported\n");
        return Error(DISKLIB_NOTSUPPORTED);
    }
    Bool device = type == DISKLIB_CREATETYPE_ZELDRA_RDM || type == DISKLIB_CREATETYPE_ZELDRA_RDMP ||
                  type == DISKLIB_CREATETYPE_ZELDRA_RAW;
    // A device request may leave the capacity at 0 to have it measured. For the RDMP type an
    // unmeasurable device falls back to 8192 sectors, while the others carry the 0 on to
    // DerivedGeometry.
    if (device && p->u.zeldraDevice.capacity == 0) {
        uint64 sectors = FileSectors(p->u.zeldraDevice.devicePath);
        if (sectors == 0 && type == DISKLIB_CREATETYPE_ZELDRA_RDMP) {
            sectors = 8192;
        }
        p->u.zeldraDevice.capacity = sectors;
    }
    // A capacity stored through zeldraDevice just above is read back here through zeldra, so the
    // two views of the request must keep this field in the same place.
    uint64 capacity = p->u.zeldra.capacity;
    DiskLibError err = DerivedGeometry(p, capacity, made);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // The raw type has no file name requirement, so its extent is named by the device path; the
    // other types derive the extent name from the disk's file name.
    char *name = type == DISKLIB_CREATETYPE_ZELDRA_RAW
                     ? Util_SafeStrdup(p->u.zeldraDevice.devicePath != NULL
                                           ? p->u.zeldraDevice.devicePath
                                           : "")
                     : DiskLibZeldraExtentFileName(type, p->fileName);
    DiskLibExtentCreateParam &x = l->Add(l->Own(name), ZeldraExtentKind(type), capacity);
    x.create = TRUE;
    // Sparse extents use the sparse part of the parameters and return before the zeldra fields are
    // touched, so the allocation type plays no role for them.
    if (x.type == DISKLIB_EXTENT_ZELDRASPARSE) {
        x.u.sparse.grainSize = (uint64)p->u.zeldra.cowGran;
        return DISKLIB_SUCCESS;
    }
    x.u.zeldra.create = TRUE;
    x.u.zeldra.cowGran = p->u.zeldra.cowGran;
    if (device) {
        x.u.zeldra.devicePath = p->u.zeldraDevice.devicePath;
    }
    // The default is written into the request itself, and it must be in place before the two reads
    // below, which pass it to the extent and decide whether the disk counts as thin.
    if (p->u.zeldra.allocateType == 0) {
        Log(LIB "Invalid allocation type: switching to zeroedthick.\n");
        p->u.zeldra.allocateType = DISKLIB_ALLOC_ZEROEDTHICK;
    }
    x.u.zeldra.allocate = p->u.zeldra.allocateType;
    made->thin = type == DISKLIB_CREATETYPE_ZELDRA &&
                 p->u.zeldra.allocateType == DISKLIB_ALLOC_ON_DEMAND;
    return DISKLIB_SUCCESS;
}

// Each create type keeps its capacity in a different part of the request, so the type selects
// where to read. The 0 for other types is not used, because Build asks HasCapacity first.
uint64 RequestCapacity(const DiskLibCreateParam *p)
{
    switch (p->createType) {
    case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
    case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
    case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
        return p->u.sparse.capacity;
    case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
        return p->u.monolithicFlat.capacity;
    case DISKLIB_CREATETYPE_LEGACY_SPARSE:
        return p->u.legacySparse.capacity;
    case DISKLIB_CREATETYPE_2GBMAX_FLAT:
        return p->u.twoGbFlat.capacity;
    default:
        return 0;
    }
}

// The list has to match the cases of RequestCapacity: a type added here alone would be given
// capacity 0. Device and zeldra types are left out because their builders work out the geometry
// themselves.
Bool HasCapacity(int32 type)
{
    switch (type) {
    case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
    case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
    case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
    case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
    case DISKLIB_CREATETYPE_LEGACY_SPARSE:
    case DISKLIB_CREATETYPE_2GBMAX_FLAT:
        return TRUE;
    default:
        return FALSE;
    }
}

// A custom request may be named by its first extent, and a raw zeldra disk by its device path.
Bool NeedsFileName(int32 type)
{
    return type != DISKLIB_CREATETYPE_CUSTOM && type != DISKLIB_CREATETYPE_ZELDRA_RAW;
}

// Turns a request into its extent list.
DiskLibError Build(DiskLibCreateParam *p, Layout *l, Bool noTailWrite, Made *made)
{
    int32 type = p->createType;
    if (NeedsFileName(type) && p->fileName == NULL) {
        Log(LIB "Invalid create param\n");
        return Inval();
    }
    // Runs ahead of the builders, so a capacity without a valid geometry is refused before an
    // extent list exists.
    if (HasCapacity(type)) {
        DiskLibError err = DerivedGeometry(p, RequestCapacity(p), made);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    // Handled before the switch because one builder serves the whole zeldra family; the switch has
    // no cases for those types.
    if (DiskLibCreateTypeIsZeldra(type)) {
        return BuildZeldra(p, l, made);
    }
    switch (type) {
    case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
        return BuildMonolithicSparse(p, l, FALSE);
    case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
        return BuildMonolithicSparse(p, l, TRUE);
    case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
        return BuildMonolithicFlat(p, l, noTailWrite, made);
    case DISKLIB_CREATETYPE_LEGACY_SPARSE:
        return BuildLegacySparse(p, l, TRUE, NULL);
    case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
        return BuildSplitSparse(p, l);
    case DISKLIB_CREATETYPE_2GBMAX_FLAT:
        return BuildSplitFlat(p, l, noTailWrite);
    case DISKLIB_CREATETYPE_FULL_DEVICE:
        return BuildFullDevice(p, l, made);
    case DISKLIB_CREATETYPE_PARTITIONED_DEVICE:
        return BuildPartitionedDevice(p, l, made);
    case DISKLIB_CREATETYPE_PLUGIN:
        Log(LIB "Creating disk types backed by plugins is not supported.\n");
        return Inval();
    default:
        Log(LIB "Create type %d cannot be created\n", type);
        return Error(DISKLIB_NOTSUPPORTED);
    }
}

// Removes every file a create made: the extents it created, the descriptor, the generation
// and tracking files and the partition-table copy. Nothing is opened.
void RemoveCreatedFiles(const DiskLibCreateParam *custom, const char *diskFile,
                        const char *partitionTableFile)
{
    for (int32 i = 0; i < custom->u.custom.numExtents; i++) {
        const DiskLibExtentCreateParam *x = &custom->u.custom.extents[i];
        // Sparse extents made by the builders here do not carry the create flag, so their type
        // marks them. A flat extent over an existing device has create FALSE and is skipped.
        Bool made = x->type == DISKLIB_EXTENT_SPARSE || x->create;
        if (made && x->backingFile != NULL && File_Exists(x->backingFile) &&
            File_UnlinkNoFollow(x->backingFile) != 0) {
            Log(LIB "%s: Could not unlink '%s': %s.\n", __func__, x->backingFile,
                Err_ErrString());
        }
    }
    // The table copy is backed by extents with create FALSE, so the loop above passes over it and
    // it needs its own unlink.
    if (partitionTableFile != NULL) {
        File_UnlinkNoFollow(partitionTableFile);
    }
    if (diskFile == NULL) {
        return;
    }
    // The generation and tracking files do not appear in the extent list; their names are derived
    // from the disk file.
    char *gen = DiskLibExtentFileName(diskFile, -1, "gen");
    char *ctk = ChangeTrackerFileName(diskFile);
    // When the descriptor is embedded, the disk file was already unlinked as the first extent, and
    // the existence test keeps that from being logged as a failure.
    for (const char *f : {(const char *)gen, (const char *)ctk, diskFile}) {
        if (File_Exists(f) && File_UnlinkNoFollow(f) != 0) {
            Log(LIB "%s failed: %s.\n", __func__, Err_ErrString());
        }
    }
    free(gen);
    free(ctk);
}

DiskLibError CreateCustom(const DiskLibCreateParam *custom, DiskLibProgressFunc progressFn,
                          void *progressData)
{
    DiskLibError err = DiskLinkValidateCreateParams(custom);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // Looks at the first extent alone to decide for the whole disk: a zeldra sparse disk goes to
    // the link layer without a free space check here.
    if (custom->u.custom.extents[0].type != DISKLIB_EXTENT_ZELDRASPARSE) {
        err = DiskLibCheckFreeSpace(custom);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    return DiskLinkCreate(custom, progressFn, progressData);
}

// A persistent tracker for the open disk, recorded in its descriptor; block size 0 lets the
// tracker choose.
DiskLibError EnableTrackingWithBlockSize(DiskHandle handle, const char *path, uint64 blockSize)
{
    DiskChain *chain = (DiskChain *)handle->chain;
    ChangeTracker *tracker = NULL;
    uint32 code = ChangeTracker_Create(path, chain->capacity, blockSize, &tracker);
    if (code != 0) {
        return DiskLibMakeErrorFromChangeTracker(code);
    }
    // A tracker for a child that keeps its parent's tracking arrives with the parent's block size
    // and does not get this mark.
    if (blockSize == 0) {
        ChangeTracker_SetTracksSinceCreation(tracker);
    }
    // The descriptor records the tracker's bare name without its folder; PlanTracking later joins
    // it with the folder of the descriptor. The name is copied out here because the tracker is
    // closed below.
    char *dir = NULL, *name = NULL;
    DiskLibSplitPath(tracker->fileName, &dir, &name);
    free(dir);
    DiskLibDescriptor *desc = chain->top->desc;
    // The old text is freed and the descriptor takes ownership of the new one, so name must not be
    // freed here.
    free(desc->changeTrackPath);
    desc->changeTrackPath = name;
    desc->dirty = TRUE;
    DiskLibError err = DescriptorWrite(desc, chain->top->extents);
    // The tracker is closed even if the descriptor could not be written; in that case the write
    // error is the one reported.
    code = ChangeTracker_Close(tracker);
    return DISKLIB_IS_SUCCESS(err) ? DiskLibMakeErrorFromChangeTracker(code) : err;
}

uint32 RandomWord()
{
    uint32 w = 0;
    // If the random source fails, the processor's time stamp counter is folded to 32 bits instead.
    // That is enough to make IDs differ but not to make them unpredictable.
    if (!Random_Crypto(sizeof w, &w)) {
        uint64 t = __builtin_ia32_rdtsc();
        w = (uint32)t ^ (uint32)(t >> 32);
    }
    return w;
}

DiskLibError SetLongContentID(DiskHandle handle, uint32 contentID)
{
    uint32 w[3];
    if (!Random_Crypto(sizeof w, w)) {
        Warning(LIB "%s: Random_Crypto() failed\n", "DiskLibGenerateLongContentID");
        for (uint32 &word : w) {
            uint64 t = __builtin_ia32_rdtsc();
            word = (uint32)t ^ (uint32)(t >> 32);
        }
    }
    // Yields 32 hex digits, of which the last eight repeat the short content ID: with 0xfffffffe
    // the text ends in fffffffe. The long ID therefore has to be set anew whenever the short one
    // changes.
    char *text = Str_SafeAsprintf(NULL, "%08x%08x%08x%08x", w[0], w[1], w[2], contentID);
    DiskLibError err = DiskLib_DBSet(handle, "longContentID", text);
    free(text);
    return err;
}

// Writes the new disk's entries one after another and stops at the first failure; the caller then
// removes the disk, so a partial set does not stay behind.
DiskLibError StampEntries(DiskHandle handle, const DiskLibCreateParam *p, const Made *made)
{
    char *uuid = DiskLibNewUUID();
    DiskLibError err = DiskLib_DBSet(handle, "uuid", uuid);
    free(uuid);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLibDBSetGeometry(handle, &made->geometry, FALSE);
    }
    if (DISKLIB_IS_SUCCESS(err) && made->hasBios) {
        err = DiskLibDBSetGeometry(handle, &made->biosGeometry, TRUE);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        char *adapter = DiskLibAdapterTypeName(p->adapterType);
        err = DiskLib_DBSet(handle, "adapterType", adapter);
        free(adapter);
    }
    if (DISKLIB_IS_SUCCESS(err) && made->thin) {
        err = DiskLib_DBSet(handle, "thinProvisioned", "1");
    }
    return err;
}

// Stamps the identity of a disk that the link layer just made.
DiskLibError FinishCreated(const DiskLibCreateParam *p, const char *path, Made *made)
{
    // A geometry in the request, recognised by a non-zero sector count, wins over the derived one.
    // Device-backed disks are exempt, since theirs was read from the device.
    if (p->geometry.sectors != 0 && p->createType != DISKLIB_CREATETYPE_FULL_DEVICE &&
        p->createType != DISKLIB_CREATETYPE_PARTITIONED_DEVICE) {
        made->geometry = p->geometry;
    }
    DiskHandle handle = NULL;
    DiskLibError err = DiskLib_Open(path, DISKLIB_OPEN_NO_IO, p->encryption, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (p->changeTracking == 2) {
        err = EnableTrackingWithBlockSize(handle, path, 0);
    }
    DiskLibInfo *info = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_GetInfo(handle, &info);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        // The link layer was handed a custom record, so the type the caller asked for has to be
        // put back here.
        info->createType = p->createType;
        info->contentID = kFreshContent;
        info->parentContentID = kNoParent;
        GenFile *gen = ((DiskChain *)handle->chain)->top->genFile;
        if (gen != NULL) {
            // The generation file gets a random ID of its own and no parent, mirroring the content
            // IDs above.
            err = GenFile_SetIds(gen, RandomWord(), kNoParent);
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_SetInfo(handle, info);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SetLongContentID(handle, info->contentID);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = StampEntries(handle, p, made);
    }
    DiskLib_FreeInfo(info);
    DiskLibError closeErr = DiskLib_Close(handle);
    // A close error counts as a failed create too, but an earlier error takes precedence.
    return DISKLIB_IS_SUCCESS(err) ? closeErr : err;
}

// Values 0 to 3 are accepted. 2 asks for a new tracker and needs a disk type that supports one; 3
// keeps the parent's tracking and so makes sense for a child alone.
DiskLibError CheckChangeTracking(int32 tracking, int32 type, Bool child)
{
    if (tracking > 3 || tracking < 0) {
        Log(LIB "Requested change tracking type %d is not supported\n", tracking);
        return Inval();
    }
    if (tracking == 2 && !DiskLibCreateTypeSupportsChangeTracking(type)) {
        Log(LIB "Change tracking not supported for disk type %d\n", type);
        return Inval();
    }
    if (tracking == 3 && !child) {
        Log(LIB "Disks cannot be created with change tracking option BLOCKTRACK_KEEP.\n");
        return Inval();
    }
    return DISKLIB_SUCCESS;
}

// Chooses the cipher of an encrypted disk from the key ring; pick is the parent's, if any.
DiskLibError CheckEncryption(DiskLibEncryptionParams *enc, const CryptoCipher *parentCipher)
{
    if (enc == NULL || enc->kind == 0) {
        return DISKLIB_SUCCESS;
    }
    if (enc->keyRing == NULL || KeySafeUserRing_IsEmpty(enc->keyRing)) {
        return Error(DISKLIB_NOKEY);
    }
    // The order of preference is the caller's cipher, then the parent's, then one picked from the
    // key ring. The choice is written into the caller's parameters, where the link layer and the
    // reopen find it.
    if (enc->cipher == NULL && parentCipher != NULL) {
        enc->cipher = parentCipher;
    }
    if (enc->cipher == NULL) {
        KeySafeError kerr = KeySafeUserRing_GetAppropriateCipher(enc->keyRing, &enc->cipher);
        if (kerr != KEYSAFE_SUCCESS) {
            // The key safe's own code travels in the detail part of the error, so the precise
            // cause is not lost.
            return DiskLib_MakeError(DISKLIB_KEYSAFE, (uint32)kerr);
        }
    }
    return DISKLIB_SUCCESS;
}

// Rejects a request before anything is allocated or touched on disk. Children do not pass through
// here; CheckChildRequest has its own rules for them.
DiskLibError ValidateRequest(const DiskLibCreateParam *p)
{
    if (p == NULL) {
        Log(LIB "Invalid create param\n");
        return Inval();
    }
    if (p->createType < 1 || p->createType > DISKLIB_CREATETYPE_PLUGIN) {
        Log(LIB "Invalid create type (%d)\n", p->createType);
        return Inval();
    }
    if (p->createType == DISKLIB_CREATETYPE_LEGACY_PLAIN ||
        p->createType == DISKLIB_CREATETYPE_LEGACY_SAFE_RAW) {
        Log(LIB "Unsupported create type (%d)\n", p->createType);
        return Inval();
    }
    if (p->adapterType < DISKLIB_ADAPTER_IDE || p->adapterType > DISKLIB_ADAPTER_LEGACY) {
        Log(LIB "Invalid adapter type (%d)\n", p->adapterType);
        return Inval();
    }
    return CheckChangeTracking(p->changeTracking, p->createType, FALSE);
}

// The file that names a created disk: the request's, or the first extent's.
const char *DiskFileOf(const DiskLibCreateParam *custom)
{
    if (custom->fileName != NULL) {
        return custom->fileName;
    }
    // The result points into the record, so the record and the Layout behind it must outlive its
    // use.
    return custom->u.custom.numExtents > 0 ? custom->u.custom.extents[0].backingFile : NULL;
}

// A new disk is reached through the names its create put in folders: each folder that got
// one (the disk file's and every created extent's) is synced before the create returns.
DiskLibError SyncCreatedFolders(const DiskLibCreateParam *custom, const char *diskFile)
{
    std::vector<const char *> files = {diskFile};
    for (int32 i = 0; i < custom->u.custom.numExtents; i++) {
        const DiskLibExtentCreateParam *x = &custom->u.custom.extents[i];
        if (x->type == DISKLIB_EXTENT_SPARSE || x->create) {
            files.push_back(x->backingFile);
        }
    }
    // A disk split into many extents usually sits in one folder, so remembering the folders turns
    // dozens of syncs into one.
    std::vector<std::string> synced;
    for (const char *file : files) {
        if (file == NULL) {
            continue;
        }
        const char *slash = strrchr(file, '/');
        // The slash is kept, so /vm/a.vmdk gives /vm/ and a file in the root gives / and not an
        // empty string. A bare name stands for the current folder.
        std::string folder = slash == NULL ? "." : std::string(file, (size_t)(slash - file + 1));
        if (std::find(synced.begin(), synced.end(), folder) != synced.end()) {
            continue;
        }
        if (!File_SyncFolderOf(file)) {
            // EIO replaces an unset errno so that a failed sync cannot be turned into a success
            // code.
            int err = errno != 0 ? errno : EIO;
            Log(LIB "Failed to sync the folder of '%s': %s.\n", file, strerror(err));
            return DiskLibMakeErrorFromErrno(err);
        }
        synced.push_back(folder);
    }
    return DISKLIB_SUCCESS;
}

// Hands the caller's own record to the link layer, with no Layout in between. Since a custom
// request has no single capacity field, the geometry is derived from the sum of its extent
// lengths, after the files exist.
DiskLibError CreateCustomRequest(DiskLibCreateParam *p, DiskLibProgressFunc progressFn,
                                 void *progressData)
{
    DiskLibError err = CreateCustom(p, progressFn, progressData);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    uint64 capacity = 0;
    for (int32 i = 0; i < p->u.custom.numExtents; i++) {
        capacity += p->u.custom.extents[i].length;
    }
    Made made;
    err = DerivedGeometry(p, capacity, &made);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = FinishCreated(p, DiskFileOf(p), &made);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SyncCreatedFolders(p, DiskFileOf(p));
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        RemoveCreatedFiles(p, p->fileName, NULL);
    }
    return err;
}

StringEncoding HostEncoding()
{
    // The value -2 means not looked up yet. Converting the default to its name and back yields the
    // concrete encoding behind it, which is what gets recorded in the disk.
    static int32 cached = -2;
    if (cached == -2) {
        cached = Unicode_EncodingNameToEnum(Unicode_EncodingEnumToName(STRING_ENCODING_DEFAULT));
    }
    return (StringEncoding)cached;
}

}  // namespace

// Works in two modes. If the files fit the limits of their file systems, each entry's need is
// compared with the free space. If not, the loop just looks for a missing folder, which is then
// reported in place of the too-big error.
DiskLibError DiskLibCheckFreeSpace(const DiskLibCreateParam *custom)
{
    DiskLibSpaceNeeded *list = NULL;
    Bool fits = TRUE;
    DiskLibError err = DiskLinkCheckCreateSpace(custom, &list, &fits);
    uint64 margin = DiskLib_Tunables()->createSpaceSafetyMargin;
    for (DiskLibSpaceNeeded *n = list; n != NULL && DISKLIB_IS_SUCCESS(err); n = n->next) {
        if (fits) {
            uint64 freeBytes = File_GetFreeSpace(n->path, FALSE);
            if (freeBytes == ~0ull) {
                Log(LIB "%s: free space check failed on %s.\n", __func__, n->path);
                err = Inval();
            } else if (n->sectors + margin > freeBytes / DISKLIB_SECTOR_SIZE) {
                // The safety margin is counted in sectors and added to the need. With a margin of
                // 200, an entry of 1000 sectors fails when 1100 are free and passes when exactly
                // 1200 are.
                err = Error(DISKLIB_NOSPACE);
            }
            continue;
        }
        char *full = File_FullPath(n->path);
        char *dir = NULL;
        DiskLibSplitPath(full != NULL ? full : n->path, &dir, NULL);
        // An empty folder part means the current folder. The error falls back to ENOENT when errno
        // is unset, so that a missing folder is still reported as a failure.
        if (dir == NULL || !File_Exists(dir[0] != '\0' ? dir : ".")) {
            err = DiskLibMakeErrorFromErrno(errno != 0 ? errno : ENOENT);
        }
        free(dir);
        free(full);
    }
    if (DISKLIB_IS_SUCCESS(err) && !fits) {
        err = Error(DISKLIB_TOOBIGFORFS);
    }
    DiskLibSpaceNeededFree(list);
    return err;
}

DiskLibError DiskLibCreateInt(DiskLibCreateParam *p, Bool noTailWrite, Bool encodingInHeader,
                              int32 encoding, DiskLibProgressFunc progressFn, void *progressData)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibLogCreateParam(p, FALSE);
    err = ValidateRequest(p);
    if (DISKLIB_IS_SUCCESS(err)) {
        // Runs ahead of both the custom and the built path, because each of them expects the
        // cipher to be settled.
        err = CheckEncryption(p->encryption, NULL);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (p->createType == DISKLIB_CREATETYPE_CUSTOM) {
        return CreateCustomRequest(p, progressFn, progressData);
    }
    // Owns the names and headers that custom points at, so it has to live until the last use of
    // custom at the end of the function.
    Layout layout(p, encodingInHeader, encoding);
    Made made;
    err = Build(p, &layout, noTailWrite, &made);
    DiskLibCreateParam *custom = layout.Finish();
    if (DISKLIB_IS_SUCCESS(err)) {
        err = CreateCustom(custom, progressFn, progressData);
        // The link layer sees the table copy as an existing file, so it is removed here when the
        // create fails.
        if (!DISKLIB_IS_SUCCESS(err) && layout.partitionTableFile != NULL) {
            File_UnlinkNoFollow(layout.partitionTableFile);
        }
    } else if (layout.partitionTableFile != NULL && !layout.extents.empty()) {
        File_UnlinkNoFollow(layout.partitionTableFile);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // Takes the request for type, tracking and geometry, but the path from the custom record,
    // since an embedded descriptor is found under its first extent's name.
    err = FinishCreated(p, DiskFileOf(custom), &made);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = SyncCreatedFolders(custom, DiskFileOf(custom));
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        // A half-stamped disk would block a retry with FILEEXISTS: it goes.
        Log(LIB "Failed to finish the new disk: %s (%d).\n", DiskLib_Err2String(err), err);
        RemoveCreatedFiles(custom, DiskFileOf(custom), layout.partitionTableFile);
    }
    return err;
}

DiskLibError DiskLib_Create(DiskLibCreateParam *param, DiskLibProgressFunc progressFn,
                            void *progressData)
{
    // The encoding is resolved and checked before any work starts, because it is written into the
    // new disk's header.
    StringEncoding encoding = HostEncoding();
    if (!Unicode_IsEncodingValid(encoding)) {
        Log(LIB "%s : Current system encoding not supported.\n", __func__);
        return Error(DISKLIB_ENCODING);
    }
    return DiskLibCreateInt(param, FALSE, TRUE, encoding, progressFn, progressData);
}

DiskLibError DiskLib_RemoveUnfinishedCreate(const char *path)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err) || path == NULL) {
        return DISKLIB_IS_SUCCESS(err) ? DiskLib_MakeError(DISKLIB_INVAL, 0) : err;
    }
    // Through the descriptor while it opens; then every name a create gives its files.
    DiskLibRemoveDisk(path);
    // The names are collected first and unlinked afterwards, so probing for the next number is not
    // disturbed by the removals.
    std::vector<std::string> names = {path};
    for (int kind = 0; kind < 2; kind++) {
        // First the sparse names, then the flat ones, each numbered from 0 until a number has no
        // file. With sparse extents 0 and 1 present, the probe for 2 ends that round.
        for (int i = 0;; i++) {
            char *name = kind == 0 ? DiskLibSparseExtentFileName(path, i)
                                   : DiskLibFlatExtentFileName(path, i);
            bool present = File_Exists(name);
            if (present) {
                names.push_back(name);
            }
            free(name);
            if (!present) {
                break;
            }
        }
    }
    char *flat = DiskLibMonolithicFlatFileName(path);
    names.push_back(flat);
    free(flat);
    // A failed removal does not stop the loop, so the remaining files are still tried; the error
    // returned is that of the last failure.
    for (const std::string &name : names) {
        if (File_UnlinkNoFollowIfExists(name.c_str()) != 0) {
            Log(LIB "Failed to remove '%s' of an unfinished create: %s\n", name.c_str(),
                strerror(errno));
            err = DiskLibMakeErrorFromErrno(errno);
        } else if (name != path) {
            Log(LIB "Removed '%s' of an unfinished create.\n", name.c_str());
        }
    }
    return err;
}

DiskLibError DiskLib_UpdateContentID(DiskHandle handle)
{
    if (!DiskLibHandleIsValid(handle)) {
        return Inval();
    }
    // Leaving the ID alone is what such a handle asked for, so this counts as success.
    if (handle->openFlags & DISKLIB_OPEN_NO_CONTENT_ID_UPDATE) {
        return DISKLIB_SUCCESS;
    }
    DiskLibInfo *info = NULL;
    DiskLibError err = DiskLib_GetInfo(handle, &info);
    if (DISKLIB_IS_SUCCESS(err)) {
        uint32 cid;
        // Draws again on the two reserved values, because an ID equal to either would make a
        // written disk look parentless or freshly created.
        do {
            cid = RandomWord();
        } while (cid == kNoParent || cid == kFreshContent);
        info->contentID = cid;
        err = DiskLib_SetInfo(handle, info);
        if (DISKLIB_IS_SUCCESS(err)) {
            // Keeps the tail of the long ID equal to the short ID that was just stored.
            err = SetLongContentID(handle, cid);
        }
        DiskLib_FreeInfo(info);
    }
    return err;
}


namespace {

// What a child takes from its parent before it is built.
struct ChildPlan {
    DiskLibInfo *parentInfo = NULL;
    ChangeTracker *parentTracker = NULL;  // the parent's, or one opened for this create
    // The parent's own tracker belongs to its handle and must stay open; this is set for one that
    // PlanTracking opened itself.
    Bool ownsTracker = FALSE;
    // The outcome of PlanTracking: 1 for no tracking, 2 for a new tracker with its default block
    // size, 3 for one with the parent's block size.
    int32 tracking = 1;

    ~ChildPlan()
    {
        DiskLib_FreeInfo(parentInfo);
        if (ownsTracker) {
            ChangeTracker_Close(parentTracker);
        }
    }
};

DiskLibError CheckGenLink(DiskHandle parent)
{
    DiskChain *chain = (DiskChain *)parent->chain;
    // Links can be counted reliably only when the whole chain is open.
    if (!chain->complete) {
        return Error(DISKLIB_INVGENCREATEOPENCHAIN);
    }
    int links = 0;
    for (DiskLink *l = chain->top; l != NULL; l = l->parent) {
        links += l->genFile != NULL;
    }
    // Exactly one link of the chain may carry a generation file; none and two are both refused.
    return links == 1 ? (DiskLibError)DISKLIB_SUCCESS : Error(DISKLIB_INVGENCREATE);
}

// A legacy child repeats its parent's adapter, read from the parent's entries, because
// BuildLegacySparse picks the drive type from it. Other child types get IDE regardless of the
// parent.
int32 ChildAdapterType(DiskHandle parent, int32 childType)
{
    if (childType != DISKLIB_CREATETYPE_LEGACY_SPARSE) {
        return DISKLIB_ADAPTER_IDE;
    }
    char *name = NULL;
    DiskLib_DBGet(parent, "adapterType", &name);
    int32 value = name != NULL ? DiskLibAdapterTypeFromName(name) : 0;
    free(name);
    return value;
}

// The parent's tracker decides whether the child tracks (types 0 and 3).
DiskLibError PlanTracking(DiskHandle parent, int32 childType, ChildPlan *plan, int32 requested)
{
    DiskLibError err = CheckChangeTracking(requested, childType, TRUE);
    // Explicit requests for no tracking or a new tracker do not depend on the parent, so they end
    // here, as does a rejected request.
    if (!DISKLIB_IS_SUCCESS(err) || requested == 1 || requested == 2) {
        plan->tracking = requested;
        return err;
    }
    plan->parentTracker = parent->changeTracker;
    DiskChain *chain = (DiskChain *)parent->chain;
    const char *recorded = chain->top->desc->changeTrackPath;
    // A parent opened without I/O may name a tracking file in its descriptor while its handle has
    // no tracker. The file is then opened for the length of this create, since its block size is
    // needed.
    if (plan->parentTracker == NULL && (parent->openFlags & DISKLIB_OPEN_NO_IO) &&
        recorded != NULL) {
        const char *path = chain->top->desc->fileName;
        char *dir = NULL;
        DiskLibSplitPath(path, &dir, NULL);
        // The recorded name has no folder, so it is joined with that of the parent's descriptor:
        // folder /vm and name t give /vm/t. Without a folder part the name is used as it is.
        char *file = dir != NULL && dir[0] != '\0' ? Str_SafeAsprintf(NULL, "%s/%s", dir, recorded)
                                                   : Util_SafeStrdup(recorded);
        free(dir);
        uint32 code = ChangeTracker_Open(file, path, TRUE, chain->capacity, &plan->parentTracker);
        free(file);
        if (code != 0) {
            err = DiskLibMakeErrorFromChangeTracker(code);
            Log(LIB "Could not resume change tracking on parent: %s.\n", DiskLib_Err2String(err));
            return err;
        }
        plan->ownsTracker = TRUE;
    }
    // With nothing to continue, even an explicit request to keep tracking becomes no tracking, and
    // the child is still created.
    if (plan->parentTracker == NULL) {
        plan->tracking = 1;
        return DISKLIB_SUCCESS;
    }
    if (requested == 3 && !DiskLibCreateTypeSupportsChangeTracking(childType)) {
        Log(LIB "Change tracking not supported for disk type %d\n", childType);
        return Inval();
    }
    plan->tracking = 3;
    return DISKLIB_SUCCESS;
}

// Checks the pair of parent and child and fills the plan as it goes. The plan's destructor
// releases what was gathered, so each early return can leave directly.
DiskLibError CheckChildRequest(DiskHandle parent, DiskLibCreateParam *p, ChildPlan *plan)
{
    if (!DiskLibHandleIsValid(parent) || p == NULL) {
        Log(LIB "Invalid disk handle\n");
        return Inval();
    }
    if (!DiskLibCreateTypeIsChildCapable(p->createType)) {
        Log(LIB "Child type makes no sense (%d)\n", p->createType);
        return Inval();
    }
    DiskLibError err = DiskLib_GetInfo(parent, &plan->parentInfo);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    err = CheckEncryption(p->encryption, plan->parentInfo->cipher);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    int32 parentType = plan->parentInfo->createType;
    if (!DiskLibCreateTypeIsParentCapable(parentType)) {
        Log(LIB "Parent type makes no sense (%d)\n", parentType);
        return Inval();
    }
    // The restriction runs one way: a legacy child needs a legacy parent.
    if (DiskLibCreateTypeIsLegacy(p->createType) && !DiskLibCreateTypeIsLegacy(parentType)) {
        Log(LIB "Invalid child type (%d)\n", p->createType);
        return Inval();
    }
    if (p->genLink) {
        err = CheckGenLink(parent);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    // Overwrites whatever the caller asked for, and must happen before the Layout copies the
    // value.
    p->adapterType = ChildAdapterType(parent, p->createType);
    return PlanTracking(parent, p->createType, plan, p->changeTracking);
}

// Reuses the builders of new disks with the parent's capacity put over the request's own, so a
// child has the same number of sectors as its parent. Types without a case here are refused even
// if they passed the child check.
DiskLibError BuildChild(DiskLibCreateParam *p, Layout *l, uint64 capacity,
                        const char *parentName, Made *made)
{
    switch (p->createType) {
    case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
    case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
    case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
        if (p->fileName == NULL) {
            return Inval();
        }
        p->u.sparse.capacity = capacity;
        // A new disk passes its grain size through unchanged; for a child, 0 is replaced by 128
        // before the extents copy it.
        if (p->u.sparse.grainSize == 0) {
            p->u.sparse.grainSize = 128;
        }
        return p->createType == DISKLIB_CREATETYPE_2GBMAX_SPARSE
                   ? BuildSplitSparse(p, l)
                   : BuildMonolithicSparse(p, l,
                                           p->createType == DISKLIB_CREATETYPE_STREAM_OPTIMIZED);
    case DISKLIB_CREATETYPE_LEGACY_SPARSE:
        if (p->fileName == NULL) {
            return Inval();
        }
        p->u.legacySparse.capacity = capacity;
        return BuildLegacySparse(p, l, FALSE, parentName);
    case DISKLIB_CREATETYPE_ZELDRA_SPARSE:
    case DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA:
        p->u.zeldra.capacity = capacity;
        return BuildZeldra(p, l, made);
    default:
        Log(LIB "Child type %d cannot be created\n", p->createType);
        return Error(DISKLIB_NOTSUPPORTED);
    }
}

// The parent as the child's descriptor names it.
char *ParentHint(DiskHandle parent, const char *childPath)
{
    const char *name = ((DiskChain *)parent->chain)->top->desc->fileName;
    // A parent named by a URL has no local folder to compare, so the name is kept whole.
    if (strstr(name, "://") != NULL) {
        return Util_SafeStrdup(name);
    }
    char *full = File_FullPath(name);
    char *child = File_FullPath(childPath);
    char *hint = NULL;
    if (full != NULL && child != NULL) {
        char *parentDir, *parentName, *childDir;
        DiskLibSplitPath(full, &parentDir, &parentName);
        DiskLibSplitPath(child, &childDir, NULL);
        // Both paths are full at this point, so an empty folder part means the root. For parent
        // /vm/a.vmdk, a child in /vm records a.vmdk and a child in /snap records /vm/a.vmdk; the
        // short form keeps working when the shared folder is moved.
        Bool same = File_IsSameFile(parentDir[0] ? parentDir : "/", childDir[0] ? childDir : "/");
        hint = Util_SafeStrdup(same ? parentName : full);
        free(parentDir);
        free(parentName);
        free(childDir);
    }
    free(full);
    free(child);
    // NULL tells the caller that one of the two paths could not be resolved.
    return hint;
}

// Best effort: a key that cannot be read or set is logged, and the child is still completed
// without it.
void CopyRemoteEntries(DiskHandle parent, DiskHandle child)
{
    for (const char *key : {"adapterType", "virtualHWVersion", "toolsVersion", "longContentID"}) {
        char *value = NULL;
        DiskLibError err = DiskLib_DBGet(parent, key, &value);
        if (DISKLIB_IS_SUCCESS(err) && value != NULL) {
            err = DiskLib_DBSet(child, key, value);
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log(LIB "Failed to DBSet child id '%s': %s\n", key, DiskLib_Err2String(err));
        }
        free(value);
    }
}

uint32 FirstParentGeneration(DiskHandle parent)
{
    // Walks from the top of the chain down, so the nearest link with a generation file becomes the
    // child's parent generation.
    for (DiskLink *l = ((DiskChain *)parent->chain)->top; l != NULL; l = l->parent) {
        if (l->genFile != NULL) {
            return l->genFile->genFileID;
        }
    }
    return kNoParent;
}

// While a child is made, an encrypted child's key safe is sealed with the data keys of every
// parent link besides its own, so that the child's key ring opens the whole chain.
struct ParentKeys {
    ParentKeys(DiskHandle parent, DiskLibEncryptionParams *enc)
    {
        // A key list supplied by the caller is left as it is. The encryption member then stays
        // NULL, so the destructor does not free a list it did not make.
        if (enc == NULL || enc->kind == 0 || enc->keyList != NULL) {
            return;
        }
        encryption = enc;
        enc->keyList = DiskLibKeyListCreate();
        for (DiskLink *l = ((DiskChain *)parent->chain)->top; l != NULL; l = l->parent) {
            if (l->dataKey != NULL) {
                DiskLibKeyListAdd(enc->keyList, l->desc->keyId, l->dataKey);
            }
        }
    }
    ~ParentKeys()
    {
        if (encryption != NULL) {
            DiskLibKeyListFree(encryption->keyList);
            // The parameters belong to the caller and outlive this object, so the freed list must
            // not stay reachable through them.
            encryption->keyList = NULL;
        }
    }
    DiskLibEncryptionParams *encryption = NULL;
};

DiskLibError PostCreateChild(DiskHandle parent, const DiskLibCreateParam *p, const char *path,
                             const ChildPlan *plan)
{
    // Worked out again from the path the disk really got, which for an embedded descriptor is that
    // of its first extent.
    char *hint = ParentHint(parent, path);
    if (hint == NULL) {
        return Inval();
    }
    DiskHandle child = NULL;
    DiskLibError err = DiskLib_Open(path, DISKLIB_OPEN_NO_IO, p->encryption, &child);
    DiskLibInfo *info = NULL;
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_GetInfo(child, &info);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        if (strncmp(hint, "http://", 7) == 0) {
            CopyRemoteEntries(parent, child);
        }
        free(info->parentFileNameHint);
        // The info record now owns the hint and frees it; clearing the local pointer keeps the
        // free below from releasing it twice.
        info->parentFileNameHint = hint;
        hint = NULL;
        // A new child has the same content as its parent, so it takes over the parent's ID. The
        // copy in parentContentID ties it to that state: once the parent gets another content ID,
        // the two no longer match.
        info->contentID = info->parentContentID = plan->parentInfo->contentID;
        info->createType = p->createType;
        GenFile *gen = ((DiskChain *)child->chain)->top->genFile;
        if (gen != NULL) {
            err = GenFile_SetIds(gen, RandomWord(), FirstParentGeneration(parent));
        }
    }
    if (DISKLIB_IS_SUCCESS(err) && plan->tracking == 2) {
        err = EnableTrackingWithBlockSize(child, path, 0);
    } else if (DISKLIB_IS_SUCCESS(err) && plan->tracking == 3) {
        // Equal block sizes let the child's tracked blocks line up with those of the parent.
        err = EnableTrackingWithBlockSize(child, path, plan->parentTracker->blockSize);
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLib_SetInfo(child, info);
    }
    DiskLib_FreeInfo(info);
    free(hint);
    // The handle is NULL when the open failed; otherwise it is closed on success and failure
    // alike, and the first error is kept.
    if (child != NULL) {
        DiskLibError closeErr = DiskLib_Close(child);
        err = DISKLIB_IS_SUCCESS(err) ? closeErr : err;
    }
    return err;
}

}  // namespace

// The progress callback is accepted but unused, and CreateCustom is given NULL in its place.
DiskLibError DiskLib_CreateChild(DiskHandle parent, DiskLibCreateParam *p, DiskLibProgressFunc,
                                 void *)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibLogCreateParam(p, TRUE);
    ChildPlan plan;
    err = CheckChildRequest(parent, p, &plan);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Failed to create link: %s (%d)\n", DiskLib_Err2String(err), err);
        return err;
    }
    // Has to exist before the create and last through the reopen in PostCreateChild, because both
    // work with the same encryption parameters. Its destructor takes the key list off them again
    // on every return.
    ParentKeys parentKeys(parent, p->encryption);
    // The child inherits the text encoding of its parent instead of the host's.
    Layout layout(p, plan.parentInfo->encodingInHeader, plan.parentInfo->encoding);
    Made made;
    // This hint goes into legacy headers, which are written during the create; without a file name
    // it is taken relative to the current folder.
    char *parentName = ParentHint(parent, p->fileName != NULL ? p->fileName : ".");
    err = BuildChild(p, &layout, plan.parentInfo->capacity, parentName, &made);
    free(parentName);
    DiskLibCreateParam *custom = layout.Finish();
    if (DISKLIB_IS_SUCCESS(err)) {
        err = CreateCustom(custom, NULL, NULL);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Failed to create link: %s (%d)\n", DiskLib_Err2String(err), err);
        return err;
    }
    err = PostCreateChild(parent, p, DiskFileOf(custom), &plan);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log(LIB "Encountered error in DiskLibPostCreateChild: %s.\n", DiskLib_Err2String(err));
    } else {
        err = SyncCreatedFolders(custom, DiskFileOf(custom));
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        // Covers failures after the create, in stamping or in the folder sync, so that a child
        // with no valid link to its parent is not left on disk.
        RemoveCreatedFiles(custom, DiskFileOf(custom), NULL);
    }
    return err;
}
