// What a disk path is, and the descriptors that disks without descriptor text of their own
// (VHD, Parallels, NBD, legacy COW members) are given.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "createParam.h"
#include "descriptorStorage.h"
#include "file.h"
#include "fileIO.h"
#include "foreignExtent.h"
#include "log.h"
#include "nbd.h"
#include "parallels.h"
#include "parallelsXml.h"
#include "plugin.h"
#include "sparse.h"
#include "utilMem.h"
#include "vhd.h"

#define DSCPTR "DISKLIB-DSCPTR: "
#define REMOTE_PROBE_BYTES 20480
#define LOCKED_RESULT 0x43  // the file layer's "lock failed" through an I/O manager
// Legacy COW disks never have more members than this; a header claiming more is damaged.
#define COW_MAX_MEMBERS 1024

unsigned descriptorLockRetryMicroseconds = 1000000;

namespace {

void CloseHandle(DiskLibDescriptor *desc)
{
    if (desc->aioOpen) {
        AIOMgr_Close(desc->aio);
        desc->aioOpen = FALSE;
    }
}

DiskLibError OpenWithRetry(DiskLibDescriptor *desc, uint32 openFlags)
{
    int access = (DiskLibOpenFlagsToFileAccess(openFlags & ~DISKLIB_OPEN_NO_HOST_CACHE) |
                  FILEIO_OPEN_ACCESS_READ) &
                 ~FILEIO_OPEN_ACCESS_WRITE;
    unsigned tries = (openFlags & DISKLIB_OPEN_PROBE) ? 1 : 5;
    AIOMgrResult result = AIOMGR_KIND_SUCCESS;
    for (unsigned attempt = 0; attempt < tries; attempt++) {
        result = AIOMgr_Open(&desc->aio, desc->fileName, access, FILEIO_OPEN, "Simple");
        if (AIOMGR_IS_SUCCESS(result)) {
            desc->aioOpen = TRUE;
            return DISKLIB_SUCCESS;
        }
        if (result != LOCKED_RESULT) {
            break;
        }
        Log(DSCPTR "%s: Descriptor file '%s' locked (try %u)\n", "DescriptorOpenWithRetry",
            desc->fileName, attempt);
        if (attempt + 1 < tries) {
            usleep(descriptorLockRetryMicroseconds);
        }
    }
    Log(DSCPTR "%s: failed to open '%s': %s (%X)\n", "DescriptorDetermineType", desc->fileName,
        AIOMgr_Err2String(result), (unsigned)result);
    return DiskLibMakeErrorFromAIO(result);
}

// The first line that is neither blank nor a comment starts with "version=<number>".
bool HasVersionLine(DiskLibDescriptor *desc)
{
    DescriptorLineReader *reader = DescriptorLineReaderCreate(desc, 0, 0);
    bool found = false;
    char *line = NULL;
    while (DescriptorLineReaderNextLine(reader, &line) == 2) {
        bool skip = line[0] == '#' || line[strspn(line, " \t")] == '\0';
        if (!skip) {
            int version;
            char end;
            found = sscanf(line, "version=%d%c", &version, &end) >= 1 &&
                    strncmp(line, "version=", 8) == 0 && line[8] != ' ' && line[8] != '\t';
        }
        free(line);
        line = NULL;
        if (!skip) {
            break;
        }
    }
    DescriptorLineReaderFree(reader);
    return found;
}

DiskLibError HandleHttpDisk(DiskLibDescriptor *desc)
{
    static const char *const fn = "DescriptorHandleHttpDisk";
    AIOMgrHandle *aio = NULL;
    AIOMgrResult result = AIOMgr_Open(&aio, desc->fileName, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                                      DiskLib_Tunables()->httpAioMgr);
    if (!AIOMGR_IS_SUCCESS(result)) {
        Log(DSCPTR "%s: failed to open remote HTTP disk: %s (%d)\n", fn,
            AIOMgr_Err2String(result), (int)result);
        return DiskLibMakeErrorFromAIO(result);
    }
    uint64 size = 0;
    result = AIOMgr_GetSize(aio, &size);
    std::string bytes;
    if (AIOMGR_IS_SUCCESS(result)) {
        bytes.resize(std::min<uint64>(size, REMOTE_PROBE_BYTES));
        struct iovec entry = {&bytes[0], bytes.size()};
        result = AIOMgr_Queue(aio, &entry, 1, FALSE, 0, bytes.size(), NULL, NULL, NULL);
        if (!AIOMGR_IS_SUCCESS(result)) {
            Log(DSCPTR "%s: failed to do HTTP read on remoted disk: %s (%d)\n", fn,
                AIOMgr_Err2String(result), (int)result);
        }
    } else {
        Log(DSCPTR "%s: failed to get size of remote HTTP disk: %s (%d)\n", fn,
            AIOMgr_Err2String(result), (int)result);
    }
    AIOMgr_Close(aio);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return DiskLibMakeErrorFromAIO(result);
    }
    uint64 offset = 0, length = bytes.size();
    if (size >= REMOTE_PROBE_BYTES) {
        uint64 descOffset = 0, descSize = 0;
        if (!SparseProbeHeader(NULL, (const uint8 *)bytes.data(), 0, &descOffset, &descSize,
                               NULL) ||
            descSize == 0 || descOffset * 512 > bytes.size() ||
            descSize * 512 > bytes.size() - descOffset * 512) {
            desc->type = DESCRIPTOR_TYPE_INVALID;  // the area must lie in the bytes read
            return DISKLIB_SUCCESS;
        }
        offset = descOffset * 512;
        length = descSize * 512;
    }
    desc->memText = (uint8 *)Util_SafeMalloc(length + 1);
    memcpy(desc->memText, bytes.data() + offset, length);
    desc->memText[length] = 0;
    desc->embeddedOffset = offset;
    desc->embeddedSize = length;
    desc->type = DescriptorBufIsEncrypted(desc->memText, length) ? DESCRIPTOR_TYPE_ENCRYPTED
                                                                 : DESCRIPTOR_TYPE_NORMAL;
    return DISKLIB_SUCCESS;
}

// Local files by content, in order; the handle stays open for text.
DiskLibError DetermineLocalType(DiskLibDescriptor *desc)
{
    if (HasVersionLine(desc)) {
        desc->type = DESCRIPTOR_TYPE_NORMAL;
        return DISKLIB_SUCCESS;
    }
    if (DescriptorIsLegacy(desc, NULL)) {
        desc->type = DESCRIPTOR_TYPE_LEGACY;
        return DISKLIB_SUCCESS;
    }
    uint32 diskNum, numDisks;
    uint64 descOffset = 0, descSize = 0;
    if (SparseGetLegacySplitInfo(desc->aio, &diskNum, &numDisks)) {
        desc->type = DESCRIPTOR_TYPE_COW;
    } else if (SparseProbeHeader(desc->aio, NULL, 0, &descOffset, &descSize, NULL)) {
        if (descOffset != 0 && descSize != 0) {
            desc->embeddedOffset = descOffset * 512;
            desc->embeddedSize = descSize * 512;
            if (!DescriptorAIOIsEncrypted(desc->aio, desc->embeddedOffset, desc->embeddedSize)) {
                desc->type = DESCRIPTOR_TYPE_NORMAL;
                return DISKLIB_SUCCESS;
            }
            desc->type = DESCRIPTOR_TYPE_ENCRYPTED;
        }
    } else if (VpcSparse_IsDynamicVhd(desc->aio)) {
        desc->type = DESCRIPTOR_TYPE_VPC_SPARSE;
    } else if (VpcFlat_IsFixedVhd(desc->aio)) {
        desc->type = DESCRIPTOR_TYPE_VPC_FLAT;
    } else if (ParallelsSparse_IsBundleMember(desc->fileName)) {
        desc->type = DESCRIPTOR_TYPE_PARALLELS_3X;
    } else if (ParallelsSparse_IsSparse2x(desc->aio)) {
        desc->type = DESCRIPTOR_TYPE_PARALLELS_2X_SPARSE;
    } else if (ParallelsSparse_IsHddFile(desc->fileName)) {
        desc->type = DESCRIPTOR_TYPE_PARALLELS_2X_FLAT;
    } else {
        uint64 size = 0;
        AIOMgrResult result = AIOMgr_GetSize(desc->aio, &size);
        if (!AIOMGR_IS_SUCCESS(result)) {
            CloseHandle(desc);
            return DiskLibMakeErrorFromAIO(result);
        }
        if (!DescriptorAIOIsEncrypted(desc->aio, 0, size)) {
            CloseHandle(desc);
            return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        }
        desc->type = DESCRIPTOR_TYPE_ENCRYPTED;
        desc->embeddedOffset = 0;
        desc->embeddedSize = size;
    }
    CloseHandle(desc);
    return DISKLIB_SUCCESS;
}

}  // namespace

DiskLibError DescriptorDetermineType(DiskLibDescriptor *desc, uint32 openFlags)
{
    PluginHandle *plugin = Plugin_Find(desc->fileName);
    if (plugin != NULL) {
        desc->plugin = plugin;
        desc->type = DESCRIPTOR_TYPE_PLUGIN;
        return DISKLIB_SUCCESS;
    }
    if (Nbd_IsNbdName(desc->fileName)) {
        desc->type = DESCRIPTOR_TYPE_NBD;
        return DISKLIB_SUCCESS;
    }
    if (strncasecmp(desc->fileName, "http://", 7) == 0) {
        if (!(openFlags & DISKLIB_OPEN_READ_ONLY)) {
            Log(DSCPTR "%s: Http disks should be opened in read-only mode.\n",
                "DescriptorDetermineType");
            return DiskLib_MakeError(DISKLIB_INVAL, 0);
        }
        return HandleHttpDisk(desc);
    }
    desc->type = DESCRIPTOR_TYPE_INVALID;
    DiskLibError err = OpenWithRetry(desc, openFlags);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    return DetermineLocalType(desc);
}

/*
 * Synthesised descriptors.
 */

namespace {

struct SynthKind {
    const DiskLibExtentOps *ops;
    int32 extentType;
    int32 createType;
    bool parents;
    const char *openFailed;
    const char *infoFailed;
    const char *notFirst;
};

const SynthKind vpcSparseKind = {&vpcSparseExtentOps, DESCRIPTOR_EXTENT_VPCSPARSE,
                                 DISKLIB_CREATETYPE_VPC_SPARSE, true,
                                 "Failed to open first VPC sparse member.\n",
                                 "Failed to get info on first VPC Sparse member.\n",
                                 "This is not the first VPC sparse member.\n"};
const SynthKind vpcFlatKind = {&vpcFlatExtentOps, DESCRIPTOR_EXTENT_VPCFLAT,
                               DISKLIB_CREATETYPE_VPC_FLAT, true,
                               "Failed to open first VPC flat member.\n",
                               "Failed to get info on first VPC flat member.\n",
                               "This is not the first VPC flat member.\n"};
const SynthKind parallelsKind = {&parallelsExtentOps, DESCRIPTOR_EXTENT_PARALLELSSPARSE,
                                 DISKLIB_CREATETYPE_PARALLELS, false,
                                 "Failed to open 2x sparse Parallels member.\n",
                                 "Failed to get info on 2x sparse Parallels member.\n",
                                 "This is not the 2x sparse Parallels member.\n"};

void SynthLog(const DiskLibDescriptor *desc, const char *text)
{
    Log(DSCPTR ": \"%s\" : %s", desc->logName != NULL ? desc->logName : desc->fileName, text);
}

DiskLibExtentNode *NodeOf(DiskLibExtent *e)
{
    return (DiskLibExtentNode *)e->layer.client;
}

void SetExtent(DescriptorExtent *ext, int32 type, int32 access, uint64 size, const char *location)
{
    ext->type = type;
    ext->access = access;
    ext->size = size;
    ext->location = location != NULL ? Util_SafeStrdup(location) : NULL;
}

void LinkNode(DiskLibExtent *e, const DescriptorExtent &ext, uint64 start)
{
    DiskLibExtentNode *node = NodeOf(e);
    node->extent = e;
    node->access = ext.access;
    node->start = start;
    node->length = ext.size;
    node->next = NULL;
}

// Versions, adapter and either the parent or the geometry from a member's record.
void FillFromInfo(DiskLibDescriptor *desc, const LegacyDiskInfo &info, bool parents)
{
    if (info.virtualHWVersion != 0) {
        DiskLibDB_Set(desc->ddb, "virtualHWVersion", "%d", info.virtualHWVersion);
    }
    if (info.toolsVersion != 0) {
        DiskLibDB_Set(desc->ddb, "toolsVersion", "%d", info.toolsVersion);
    }
    char *adapter = DiskLibAdapterTypeName(info.adapterType);
    if (adapter != NULL) {
        DiskLibDB_Set(desc->ddb, "adapterType", "%s", adapter);
        free(adapter);
    }
    if (parents && info.hasParent) {
        desc->parentCid = info.parentCid;
        free(desc->parentFileNameHint);
        desc->parentFileNameHint =
            info.parentFileName != NULL ? Util_SafeStrdup(info.parentFileName) : NULL;
    } else {
        desc->parentCid = DESCRIPTOR_NO_PARENT_CID;
        DiskLibDB_Set(desc->ddb, "geometry.cylinders", "%d", info.cylinders);
        DiskLibDB_Set(desc->ddb, "geometry.heads", "%d", info.heads);
        DiskLibDB_Set(desc->ddb, "geometry.sectors", "%d", info.sectors);
    }
}

// Allocates the record's extent array; a count no disk has is refused.
bool AllocExtents(DiskLibDescriptor *desc, uint32 count)
{
    if (count == 0 || count > COW_MAX_MEMBERS) {
        return false;
    }
    desc->extents = (DescriptorExtent *)Util_SafeCalloc(count, sizeof *desc->extents);
    desc->extentCount = (int32)count;
    return true;
}

// The common frame of the single-member opens.
DiskLibError OpenSingleMember(DiskLibDescriptor *desc, uint32 openFlags, const SynthKind &kind,
                              DiskLibExtent **firstExtent)
{
    *firstExtent = NULL;
    DiskLibError err = DescriptorLock(desc, openFlags);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibExtent *e = NULL;
    if (kind.ops == &parallelsExtentOps) {
        err = ParallelsSparse_Open(openFlags & ~DISKLIB_OPEN_LOCK, desc->fileName, "",
                                   sizeof(DiskLibExtentNode), 0, 0, 0, &e);
    } else {
        std::string location = " \"" + std::string(desc->fileName) + "\" ";
        err = kind.ops->Open(openFlags & ~DISKLIB_OPEN_LOCK, DESCRIPTOR_ACCESS_RW, location.c_str(),
                             "", sizeof(DiskLibExtentNode), 0, 0, NULL, &e);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        SynthLog(desc, kind.openFailed);
        return err;
    }
    LegacyDiskInfo *info = (LegacyDiskInfo *)Util_SafeCalloc(1, sizeof *info);
    err = kind.ops->GetLegacyInfo(e, info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        SynthLog(desc, kind.infoFailed);
    } else if (info->memberIndex != 0) {
        SynthLog(desc, kind.notFirst);
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    } else if (!AllocExtents(desc, info->extentCount)) {
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        DiskLibForeignDiskInfoFree(info);
        kind.ops->Close(e);
        return err;
    }
    bool parallels = kind.ops == &parallelsExtentOps;
    SetExtent(&desc->extents[0], kind.extentType,
              parallels ? DESCRIPTOR_ACCESS_RDONLY : DESCRIPTOR_ACCESS_RW,
              std::min(info->capacity, info->memberSize),
              parallels ? NULL : (" \"" + std::string(desc->fileName) + "\" ").c_str());
    desc->cid = 0;
    desc->createType = kind.createType;
    FillFromInfo(desc, *info, kind.parents);
    DiskLibForeignDiskInfoFree(info);
    LinkNode(e, desc->extents[0], 0);
    *firstExtent = e;
    return DISKLIB_SUCCESS;
}

}  // namespace

DiskLibError DescriptorOpenVpcSparse(DiskLibDescriptor *desc, uint32 openFlags,
                                     DiskLibExtent **firstExtent)
{
    return OpenSingleMember(desc, openFlags, vpcSparseKind, firstExtent);
}

DiskLibError DescriptorOpenVpcFlat(DiskLibDescriptor *desc, uint32 openFlags,
                                   DiskLibExtent **firstExtent)
{
    return OpenSingleMember(desc, openFlags, vpcFlatKind, firstExtent);
}

DiskLibError DescriptorOpenParallels2xSparse(DiskLibDescriptor *desc, uint32 openFlags,
                                             DiskLibExtent **firstExtent)
{
    return OpenSingleMember(desc, openFlags, parallelsKind, firstExtent);
}

DiskLibError DescriptorOpenNbd(DiskLibDescriptor *desc, uint32 openFlags,
                               DiskLibExtent **firstExtent)
{
    *firstExtent = NULL;
    DiskLibExtent *e = NULL;
    DiskLibError err = nbdExtentOps.Open(openFlags, DESCRIPTOR_ACCESS_RW, desc->fileName, "",
                                         sizeof(DiskLibExtentNode), 0, 0, NULL, &e);
    if (!DISKLIB_IS_SUCCESS(err)) {
        SynthLog(desc, "Failed to open NBD extent.\n");
        return err;
    }
    LegacyDiskInfo *info = (LegacyDiskInfo *)Util_SafeCalloc(1, sizeof *info);
    err = nbdExtentOps.GetLegacyInfo(e, info);
    if (!DISKLIB_IS_SUCCESS(err)) {
        SynthLog(desc, "Failed to get info on NBD extent.\n");
        DiskLibForeignDiskInfoFree(info);
        nbdExtentOps.Close(e);
        return err;
    }
    AllocExtents(desc, 1);
    SetExtent(&desc->extents[0], DESCRIPTOR_EXTENT_NBD, DESCRIPTOR_ACCESS_RW, info->capacity, NULL);
    desc->createType = DISKLIB_CREATETYPE_CUSTOM;
    desc->cid = 0;
    FillFromInfo(desc, *info, true);
    DiskLibForeignDiskInfoFree(info);
    LinkNode(e, desc->extents[0], 0);
    *firstExtent = e;
    return DISKLIB_SUCCESS;
}

// The flat back-end knows no capacity; the file's size gives the extent its length.
DiskLibError DescriptorOpenParallels2xFlat(DiskLibDescriptor *desc, uint32 openFlags,
                                           DiskLibExtent **firstExtent)
{
    *firstExtent = NULL;
    DiskLibError err = DescriptorLock(desc, openFlags);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    int64 bytes = File_GetSize(desc->fileName);
    uint64 sectors = bytes > 0 ? (uint64)bytes / 512 : 0;
    std::string location = " \"" + std::string(desc->fileName) + "\" 0";
    DiskLibExtent *e = NULL;
    if (sectors == 0) {
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    } else {
        err = flatExtentOps.Open(openFlags & ~DISKLIB_OPEN_LOCK, DESCRIPTOR_ACCESS_RW,
                                 location.c_str(), "", sizeof(DiskLibExtentNode), 0, sectors, NULL,
                                 &e);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        SynthLog(desc, "Failed to open Parallels 2.x Flat extent.\n");
        return err;
    }
    AllocExtents(desc, 1);
    SetExtent(&desc->extents[0], DESCRIPTOR_EXTENT_FLAT, DESCRIPTOR_ACCESS_RW, sectors,
              location.c_str());
    desc->createType = DISKLIB_CREATETYPE_PARALLELS;
    desc->cid = 0;
    desc->parentCid = DESCRIPTOR_NO_PARENT_CID;
    DiskLibDB_Set(desc->ddb, "virtualHWVersion", "1");
    DiskLibDB_Set(desc->ddb, "toolsVersion", "1");
    char *adapter = DiskLibAdapterTypeName(DISKLIB_ADAPTER_BUSLOGIC);
    DiskLibDB_Set(desc->ddb, "adapterType", "%s", adapter);
    free(adapter);
    LinkNode(e, desc->extents[0], 0);
    *firstExtent = e;
    return DISKLIB_SUCCESS;
}

namespace {

// One storage of a 3.x image as an extent: start, size and offset in its file.
struct MemberSpan {
    uint64 start;
    uint64 size;
    uint32 fileOffset;
};

// The spans the padding leaves: every storage, the last one included, is shifted down by the
// padding, so the disk's last track is read from the last file; FALSE when a subtraction
// would leave the storage.
bool SpanOf(const ParallelsLinkInfo *entry, bool first, bool, uint32 padding, MemberSpan *span)
{
    uint64 start = first ? entry->start : (uint64)entry->start - padding;
    uint64 end = (uint64)entry->end - padding;
    if ((!first && entry->start < padding) || entry->end < padding || end <= start) {
        return false;
    }
    span->start = start;
    span->size = end - start;
    span->fileOffset = first ? padding : 0;
    return true;
}

}  // namespace

DiskLibError DescriptorOpenParallels3x(DiskLibDescriptor *desc, uint32 openFlags,
                                       DiskLibExtent **firstExtent)
{
    *firstExtent = NULL;
    DiskLibError err = DescriptorLock(desc, openFlags);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    char *dirPart = NULL, *base = NULL;
    File_GetPathName(desc->fileName, &dirPart, &base);
    std::string dir = dirPart != NULL ? dirPart : "";
    std::string xml = dir.empty() ? "DiskDescriptor.xml" : dir + "/" + "DiskDescriptor.xml";
    ParallelsDiskDescriptor *parsed = NULL;
    ParallelsLinkInfo *links = NULL;
    uint32 count = 0;
    char *parent = NULL;
    err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    if (!ParallelsParserParse(xml.c_str(), &parsed)) {
        Log(DSCPTR "Parsing disk descriptor %s failed.\n", xml.c_str());
    } else if (!ParallelsParserGetLinkInfo(parsed, base, &links, &count)) {
        Log(DSCPTR "ParallelsParserGetLinkInfo for file %s failed.\n", base);
    } else if (!ParallelsParserGetParent(parsed, links->guid, &parent)) {
        Log(DSCPTR "ParallelsParserGetParent for GUID %s failed.\n", links->guid);
    } else {
        err = DISKLIB_SUCCESS;
    }
    free(dirPart);
    free(base);
    if (DISKLIB_IS_SUCCESS(err) && !AllocExtents(desc, count)) {
        err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    bool compressed = DISKLIB_IS_SUCCESS(err) && strcmp(links->type, "Compressed") == 0;
    DiskLibExtentNode *tail = NULL;
    uint32 i = 0;
    for (const ParallelsLinkInfo *entry = links; DISKLIB_IS_SUCCESS(err) && entry != NULL;
         entry = entry->next, i++) {
        MemberSpan span = {};
        std::string location;
        DiskLibExtent *e = NULL;
        if (!SpanOf(entry, i == 0, i + 1 == count, parsed->padding, &span)) {
            err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        } else if (compressed) {
            err = ParallelsSparse_Open(openFlags & ~DISKLIB_OPEN_LOCK, entry->file, dir.c_str(),
                                       sizeof(DiskLibExtentNode), span.start, span.size,
                                       span.fileOffset, &e);
            SetExtent(&desc->extents[i], DESCRIPTOR_EXTENT_PARALLELSSPARSE,
                      DESCRIPTOR_ACCESS_RDONLY, span.size, NULL);
        } else {
            location = " \"" + dir + "/" + entry->file + "\" " + std::to_string(span.fileOffset);
            err = flatExtentOps.Open(openFlags & ~DISKLIB_OPEN_LOCK, DESCRIPTOR_ACCESS_RW,
                                     location.c_str(), "", sizeof(DiskLibExtentNode), span.start,
                                     span.size, NULL, &e);
            SetExtent(&desc->extents[i], DESCRIPTOR_EXTENT_FLAT, DESCRIPTOR_ACCESS_RW, span.size,
                      location.c_str());
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            SynthLog(desc, "Failed to open Parallels 3x member.\n");
            break;
        }
        LinkNode(e, desc->extents[i], span.start);
        if (tail == NULL) {
            *firstExtent = e;
        } else {
            tail->next = NodeOf(e);
        }
        tail = NodeOf(e);
        if (!(openFlags & DISKLIB_OPEN_NO_IO)) {
            Log(DSCPTR "Opened [%d]: %s (%#x)\n", (int)i, location.c_str(), openFlags);
        }
        if (i == 0 && compressed) {
            LegacyDiskInfo info = {};
            info.extentCount = count;
            info.hasParent = parent != NULL;
            info.parentFileName = parent;
            info.cylinders = (int32)parsed->cylinders;
            info.heads = (int32)parsed->heads;
            info.sectors = (int32)parsed->sectors;
            parallelsExtentOps.SetLegacyInfo(e, &info);
        }
    }
    if (DISKLIB_IS_SUCCESS(err)) {
        desc->createType = DISKLIB_CREATETYPE_PARALLELS;
        desc->cid = 0;
        DiskLibDB_Set(desc->ddb, "virtualHWVersion", "1");
        DiskLibDB_Set(desc->ddb, "toolsVersion", "1");
        DiskLibDB_Set(desc->ddb, "adapterType", "buslogic");
        if (parent != NULL) {
            desc->parentFileNameHint = Util_SafeStrdup(parent);
        } else {
            desc->parentCid = DESCRIPTOR_NO_PARENT_CID;
            DiskLibDB_Set(desc->ddb, "geometry.cylinders", "%u", parsed->cylinders);
            DiskLibDB_Set(desc->ddb, "geometry.heads", "%u", parsed->heads);
            DiskLibDB_Set(desc->ddb, "geometry.sectors", "%u", parsed->sectors);
        }
    } else {
        DescriptorCloseExtents(*firstExtent);
        *firstExtent = NULL;
    }
    free(parent);
    ParallelsLinkInfoFree(links);
    ParallelsParserFree(parsed);
    return err;
}

DiskLibError DescriptorOpenCowMember(DiskLibDescriptor *desc, uint32 openFlags,
                                     DiskLibExtent **firstExtent)
{
    *firstExtent = NULL;
    const DiskLibExtentOps *ops = NULL;
    DiskLibError err = DescriptorLock(desc, openFlags);
    if (DISKLIB_IS_SUCCESS(err)) {
        err = DiskLibExtentOpsForType(DESCRIPTOR_EXTENT_SPARSE, &ops);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        SynthLog(desc, "Failed to open first BigCOWMember.\n");
        return err;
    }
    std::string location = " \"" + std::string(desc->fileName) + "\" ";
    DiskLibExtent *first = NULL;
    err = ops->Open(openFlags & ~DISKLIB_OPEN_LOCK, DESCRIPTOR_ACCESS_RW, location.c_str(), "",
                    sizeof(DiskLibExtentNode), 0, 0, NULL, &first);
    LegacyDiskInfo info = {};
    if (DISKLIB_IS_SUCCESS(err)) {
        err = ops->GetLegacyInfo(first, &info);
        if (!DISKLIB_IS_SUCCESS(err)) {
            ops->Close(first);
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        SynthLog(desc, "Failed to open first BigCOWMember.\n");
        return err;
    }
    if (info.memberIndex != 0 || !AllocExtents(desc, info.extentCount)) {
        SynthLog(desc, "This is not the first COWMember.\n");
        free(info.parentFileName);
        ops->Close(first);
        return DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    uint64 start = std::min(info.capacity, info.memberSize);
    SetExtent(&desc->extents[0], DESCRIPTOR_EXTENT_SPARSE, DESCRIPTOR_ACCESS_RW, start,
              location.c_str());
    LinkNode(first, desc->extents[0], 0);
    DiskLibExtentNode *tail = NodeOf(first);
    for (uint32 i = 1; i < info.extentCount && DISKLIB_IS_SUCCESS(err); i++) {
        if (start >= info.capacity) {
            err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
            break;
        }
        char *member = DiskLibLegacyExtentFileName(desc->fileName, (int)i);
        std::string memberLocation = " \"" + std::string(member) + "\" ";
        free(member);
        uint64 size = std::min(info.capacity - start, info.memberSize);
        DiskLibExtent *e = NULL;
        err = ops->Open(openFlags & ~DISKLIB_OPEN_LOCK, DESCRIPTOR_ACCESS_RW,
                        memberLocation.c_str(), "", sizeof(DiskLibExtentNode), start, size, NULL,
                        &e);
        if (DISKLIB_IS_SUCCESS(err)) {
            SetExtent(&desc->extents[i], DESCRIPTOR_EXTENT_SPARSE, DESCRIPTOR_ACCESS_RW, size,
                      memberLocation.c_str());
            LinkNode(e, desc->extents[i], start);
            tail->next = NodeOf(e);
            tail = NodeOf(e);
            start += size;
            if (!(openFlags & DISKLIB_OPEN_NO_IO)) {
                Log(DSCPTR "Opened [%d]: %s (%#x)\n", (int)i, memberLocation.c_str(), openFlags);
            }
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        free(info.parentFileName);
        DescriptorCloseExtents(first);
        return err;
    }
    desc->cid = info.cid;
    desc->createType = DISKLIB_CREATETYPE_LEGACY_SPARSE;
    FillFromInfo(desc, info, true);
    free(info.parentFileName);
    *firstExtent = first;
    return DISKLIB_SUCCESS;
}
