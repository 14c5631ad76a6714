/*
 * Turns adapter and allocation types into names, adapter names back into types, and a disk
 * creation request into log lines. DiskLibLogCreateParam drives the logging: Detail reads the
 * union member that belongs to the create type and returns its text and capacity, then one summary
 * line is written, and a custom request adds a dump of each extent. Logging can change the
 * request, because Detail fills in a missing flat allocation type. Returned names are either
 * static strings or heap copies that the caller frees.
 */
#include "createParam.h"

#include <stdarg.h>
#include <stdlib.h>
#include <strings.h>

#include <string>

#include "log.h"
#include "str.h"
#include "strutil.h"
#include "utilMem.h"
#include "vm_assert.h"

// Indexed directly by the DISKLIB_ADAPTER_ values, so the order must follow that enum; slot 0 is
// NULL because the types start at 1.
static const char *const adapterNames[] = {NULL, "ide", "buslogic", "lsilogic", "legacyTarn"};

int32 DiskLibAdapterTypeFromName(const char *name)
{
    // Starting at 1 keeps the NULL in slot 0 away from strcasecmp. "LsiLogic" matches the third
    // name and returns 3; a NULL name matches nothing and ends at 0.
    for (int32 type = DISKLIB_ADAPTER_IDE; type <= DISKLIB_ADAPTER_LEGACY; type++) {
        if (name != NULL && strcasecmp(name, adapterNames[type]) == 0) {
            return type;
        }
    }
    return 0;
}

char *DiskLibAdapterTypeName(int32 adapterType)
{
    // The table is indexed with no fallback, so the 0 that DiskLibAdapterTypeFromName returns for
    // an unknown name must be sorted out before this call.
    ASSERT(adapterType >= DISKLIB_ADAPTER_IDE && adapterType <= DISKLIB_ADAPTER_LEGACY);
    return Util_SafeStrdup(adapterNames[adapterType]);
}

const char *DiskLibAllocTypeName(int32 allocType)
{
    switch (allocType) {
        case DISKLIB_ALLOC_ON_DEMAND:
            return "ON_DEMAND_ALLOCATE";
        case DISKLIB_ALLOC_ZELDRA_NONZERO:
            return "ZELDRA_NONZERO_PRE_ALLOCATE";
        case DISKLIB_ALLOC_ZERO:
            return "ZERO_PRE_ALLOCATE";
        // Any value not listed above ends here, invalid ones included, so seeing this name in a
        // log does not prove that the request held a valid type.
        default:
            return "ZELDRA_SCRUBBED_PRE_ALLOCATE";
    }
}

static const char *Flag(Bool value)
{
    return value ? "TRUE" : "FALSE";
}

static std::string Format(const char *format, ...) PRINTF_DECL(1, 2);
static std::string Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *s = Str_Vasprintf(NULL, format, args);
    va_end(args);
    std::string out(s);
    free(s);
    return out;
}

static bool IsCompressedSparse(const DiskLibCreateParam *p)
{
    switch (p->createType) {
        // Stream-optimized requests count as compressed whatever their compression field holds;
        // the other two sparse types go by the field.
        case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
            return true;
        case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
        case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
            return p->u.sparse.compression != 0;
        default:
            return false;
    }
}

// The detail text and the capacity of a request, by create type.
static std::string Detail(DiskLibCreateParam *p, uint64 *capacity)
{
    *capacity = 0;
    // createType decides which member of the union is live, so a case may read only its own.
    // Full-device and unlisted types leave the capacity at 0, and the CREATE line then shows 0.
    switch (p->createType) {
        case DISKLIB_CREATETYPE_CUSTOM:
            // A custom request has no total of its own, so it is summed: extents of 2048 and 4096
            // sectors give 6144.
            for (int i = 0; i < p->u.custom.numExtents; i++) {
                *capacity += p->u.custom.extents[i].length;
            }
            return Format("numExtents=%d", p->u.custom.numExtents);
        case DISKLIB_CREATETYPE_MONOLITHIC_SPARSE:
        case DISKLIB_CREATETYPE_2GBMAX_SPARSE:
        case DISKLIB_CREATETYPE_STREAM_OPTIMIZED:
            *capacity = p->u.sparse.capacity;
            return Format("grainSize=%llu", (unsigned long long)p->u.sparse.grainSize);
        case DISKLIB_CREATETYPE_MONOLITHIC_FLAT:
            // The replacement is stored in the caller's request, not only in the text, so whatever
            // uses the request after logging sees it.
            if (p->u.monolithicFlat.allocateType == 0) {
                Log("DISKLIB-LIB   : Invalid allocation type: switching to zeroedthick.\n");
                p->u.monolithicFlat.allocateType = DISKLIB_ALLOC_ZEROEDTHICK;
            }
            *capacity = p->u.monolithicFlat.capacity;
            return Format("allocateType=%s", DiskLibAllocTypeName(p->u.monolithicFlat.allocateType));
        case DISKLIB_CREATETYPE_LEGACY_SPARSE:
            *capacity = p->u.legacySparse.capacity;
            return Format("dynamicAllocGT=%s", Flag(p->u.legacySparse.dynamicAllocGT));
        case DISKLIB_CREATETYPE_2GBMAX_FLAT:
            *capacity = p->u.twoGbFlat.capacity;
            return Format("allocate=%s", Flag(p->u.twoGbFlat.preallocate));
        case DISKLIB_CREATETYPE_FULL_DEVICE:
            return Format("device='%s'", p->u.fullDevice.device);
        case DISKLIB_CREATETYPE_ZELDRA:
        case DISKLIB_CREATETYPE_ZELDRA_SPARSE:
            *capacity = p->u.zeldra.capacity;
            return Format("cowGran=%d", p->u.zeldra.cowGran);
        case DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA:
            *capacity = p->u.zeldra.capacity;
            return "";
        case DISKLIB_CREATETYPE_ZELDRA_RDM:
        case DISKLIB_CREATETYPE_ZELDRA_RDMP:
        case DISKLIB_CREATETYPE_ZELDRA_RAW:
            *capacity = p->u.zeldraDevice.capacity;
            return Format("devicePath='%s'", p->u.zeldraDevice.devicePath);
        default:
            return "";
    }
}

static const char *PermName(int32 perm)
{
    static const char *const names[] = {"Read Only", "Read/Write", "No Access"};
    // Valid values are 1 to 3, one above their index: 2 gives names[1], "Read/Write", while 0 and
    // 4 give "*INVALID*".
    return perm >= 1 && perm <= 3 ? names[perm - 1] : "*INVALID*";
}

static bool IsZeldraKind(int32 type)
{
    // The last test is a range over the enum's numbering, so a new extent type placed between
    // those two constants would count as this kind too.
    return type == DISKLIB_EXTENT_ZELDRA || type == DISKLIB_EXTENT_LEGACYZELDRA ||
           type == DISKLIB_EXTENT_ZELDRASPARSE ||
           (type >= DISKLIB_EXTENT_ZELDRARDM && type <= DISKLIB_EXTENT_LEGACYZELDRARDM);
}

static const char *ExtentKindName(int32 type)
{
    if (type == DISKLIB_EXTENT_SPARSE) {
        return "SPARSE";
    }
    if (type == DISKLIB_EXTENT_FLAT) {
        return "FLAT";
    }
    return IsZeldraKind(type) ? "ZELDRA" : "*INVALID*";
}

static void LogLegacyMagic(const DiskLibLegacyMagic *m)
{
    Log("legacyMagic.isRoot: %s\n", Flag(m->isRoot));
    Log("legacyMagic.generation: %d\n", m->generation);
    Log("legacyMagic.driveType: %s\n", m->driveType != NULL ? m->driveType : "");
    Log("legacyMagic.virtualHWVersion: %d\n", m->virtualHWVersion);
    Log("legacyMagic.toolsVersion: %d\n", m->toolsVersion);
    Log("legacyMagic.diskNum: %d\n", m->diskNum);
    Log("legacyMagic.numDisks: %d\n", m->numDisks);
    if (m->isRoot) {
        Log("legacyMagic.totalCylinders: %d\n", m->totalCylinders);
        Log("legacyMagic.totalHeads: %d\n", m->totalHeads);
        Log("legacyMagic.totalSectors: %d\n", m->totalSectors);
    } else {
        Log("legacyMagic.parentGeneration: %d\n", m->parentGeneration);
        Log("legacyMagic.parentFileName: %s\n", m->parentFileName);
    }
    Log("legacyMagic.totalCapacity: %d\n", (int)m->totalCapacity);
    Log("legacyMagic.singleCOWDiskSize: %d\n", m->singleCOWDiskSize);
}

static void LogExtentParam(const DiskLibExtentCreateParam *e)
{
    Log("DiskLibExtentCreateParam: %p\n", (const void *)e);
    Log("----------------------------------\n");
    Log("backingFile: %s\n", e->backingFile);
    Log("perm: %s\n", PermName(e->perm));
    Log("hintFile: %s\n", e->hintFile != NULL ? e->hintFile : "(null)");
    Log("length: %llu\n", (unsigned long long)e->length);
    Log("type: %s", ExtentKindName(e->type));
    // The type selects the union member to read. An extent of an unknown type gets only the common
    // lines above.
    if (IsZeldraKind(e->type)) {
        Log("create: %s\n", Flag(e->u.zeldra.create));
        Log("allocateOnDemand: %d\n", e->u.zeldra.allocate == DISKLIB_ALLOC_ON_DEMAND);
        Log("cowGran: %d\n", e->u.zeldra.cowGran);
        Log("devicePath: '%s'\n", e->u.zeldra.devicePath != NULL ? e->u.zeldra.devicePath : "");
    } else if (e->type == DISKLIB_EXTENT_SPARSE) {
        static const char *const legacyTypes[] = {"*INVALID*", "NEW", "LEGACY"};
        int32 legacy = e->u.sparse.sparseLegacyType;
        Log("grainSize: %llu\n", (unsigned long long)e->u.sparse.grainSize);
        Log("embeddedDescSize: %llu\n", (unsigned long long)e->u.sparse.embeddedDescSize);
        // Only 1 and 2 index the names; anything else, such as 0 or 7, becomes slot 0 before the
        // lookup.
        Log("sparseLegacyType: %s\n", legacyTypes[legacy == 1 || legacy == 2 ? legacy : 0]);
        Log("dynamicAllocGT: %s\n", Flag(e->u.sparse.dynamicAllocGT));
        if (e->u.sparse.legacyMagic == NULL) {
            Log("legacyMagic: (NULL)\n");
        } else {
            LogLegacyMagic(e->u.sparse.legacyMagic);
        }
    } else if (e->type == DISKLIB_EXTENT_FLAT) {
        Log("allocate: %s\n", DiskLibAllocTypeName(e->u.flat.allocate));
        Log("create: %s\n", Flag(e->create));
        Log("backingFileOffset: %llu\n", (unsigned long long)e->u.flat.backingFileOffset);
    }
}

void DiskLibLogCreateParam(DiskLibCreateParam *param, Bool child)
{
    if (param == NULL) {
        return;
    }
    // Checked here instead of through DiskLibAdapterTypeName, so a bad adapter type is logged as
    // "Invalid" and does not trip that function's assertion.
    const char *adapter = param->adapterType >= DISKLIB_ADAPTER_IDE &&
                                  param->adapterType <= DISKLIB_ADAPTER_LEGACY
                              ? adapterNames[param->adapterType]
                              : "Invalid";
    char *typeName = DiskLib_CreateTypeName(param->createType);
    uint64 capacity;
    std::string detail = Detail(param, &capacity);
    // Each optional part is either empty or ends in its own space, so the formats below join them
    // without separators: a linked, encrypted request reads "with genLink ENCRYPTED " followed by
    // the detail.
    const char *genLink = param->genLink ? "with genLink " : "";
    const char *compressed = IsCompressedSparse(param) ? "COMPRESSED " : "";
    const char *encrypted = param->encryption != NULL ? "ENCRYPTED " : "";
    const char *fileName = param->fileName != NULL ? param->fileName : "";
    const char *type = typeName != NULL ? typeName : "";
    if (child) {
        Log("DISKLIB-LIB   : CREATE CHILD: \"%s\" -- %s %s%s%s%s\n", fileName, type, genLink,
            compressed, encrypted, detail.c_str());
    } else {
        // The capacity is in sectors; the line shows that count and the same size formatted from
        // bytes. The child line leaves out both, and the adapter.
        char *size = StrUtil_FormatSizeInBytesUnlocalized(capacity * DISKLIB_SECTOR_SIZE);
        Log("DISKLIB-LIB   : CREATE: \"%s\" -- %s capacity=%llu (%s) adapter=%s %s%s%s%s\n",
            fileName, type, (unsigned long long)capacity, size, adapter, genLink, compressed,
            encrypted, detail.c_str());
        free(size);
    }
    // type may point into typeName, so this has to wait until the summary line is written.
    free(typeName);
    if (param->createType == DISKLIB_CREATETYPE_CUSTOM) {
        for (int i = 0; i < param->u.custom.numExtents; i++) {
            LogExtentParam(&param->u.custom.extents[i]);
        }
    }
}
