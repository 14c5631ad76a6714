// FAT12/FAT16 floppy images over an I/O table. The boot sector, the FAT and every chain of an
// opened image come from outside: layout values, cluster numbers and chain lengths are
// range-checked before use, so a corrupt image gives FSIMAGE_E_FORMAT rather than a stray
// access or an endless walk.
#include "fsImageFAT.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileIO.h"
#include "utilMem.h"

namespace {

enum HandleKind { KIND_IMAGE = 0, KIND_DIR = 1, KIND_FILE = 2 };

const uint32 kSectorSize = 512;
const uint32 kDirEntrySize = 32;
const uint32 kMaxFatBytes = 1u << 20;  // far above any FAT12/16 FAT
const uint32 kMaxRootEntries = 65536;

const uint8 kAttrReadOnly = 0x01;
const uint8 kAttrDir = 0x10;
const uint8 kAttrArchive = 0x20;
const uint8 kAttrLongName = 0x0F;

struct Format {
    int id;
    uint16 heads;
    uint32 totalSectors;
    uint8 media;
};

const Format kFormats[] = {
    {1, 2, 2880, 0xF0},
    {2, 2, 1440, 0xF9},
    {3, 2, 0, 0xF8},
    {0, 0, 0, 0},
};

struct FatValues {
    uint32 eocMin, eocMark, badCluster, firstEntry;
};

const FatValues kFatValues[] = {
    {0, 0, 0, 0},
    {0xFF8, 0xFFF, 0xFF7, 0xF00},
    {0xFFF8, 0xFFFF, 0xFFF7, 0xFF00},
    {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFF7, 0},
};

const char *const kTypeLabels[] = {nullptr, "FAT12   ", "FAT16   ", "FAT32   "};

struct HandleHead {
    int valid;
    int kind;
};

}  // namespace

struct ExtBootRecord {
    uint8 drive;
    uint8 reserved;
    uint8 signature;
    uint32 serial;
    char label[11];
    char typeLabel[8];
};

struct FSImageFAT_Image {
    int valid;
    int kind;
    FSImageOps ops;
    uint8 bootSector[kSectorSize];
    ExtBootRecord ebr;
    uint32 bytesPerSector;
    int formatId;
    int fatType;
    FatValues values;
    uint32 nextFree;
    uint32 clusterLimit;
    uint32 totalSectors;
    uint32 rootDirSector;
    uint32 rootDirSectors;
    uint32 firstDataSector;
    uint8 *fat;
    uint32 fatSectors;
    uint8 *scratch;
    // Read from the boot sector along with the above.
    uint32 sectorsPerCluster;
    uint32 reservedSectors;
    uint32 numFats;
    uint32 rootEntries;
};

struct FSImageFAT_File {
    int valid;
    int kind;
    FSImageFAT_Image *image;
    FSImageFAT_Dir *parent;
    char *name;  // the entry's short name as "NAME.EXT"
    uint8 attr;
    uint32 size;
    Bool isDir;
    uint32 firstCluster;
    uint32 lastCluster;
    uint32 clusterCount;
};

struct FSImageFAT_Dir {
    int valid;
    int kind;
    FSImageFAT_Image *image;
    FSImageFAT_File *file;  // NULL for the root
    uint32 entryCount;
    uint8 *entries;
};

namespace {

uint16 Le16(const uint8 *p) { return (uint16)(p[0] | p[1] << 8); }
uint32 Le32(const uint8 *p) { return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24; }
void PutLe16(uint8 *p, uint32 v) { p[0] = (uint8)v; p[1] = (uint8)(v >> 8); }
void PutLe32(uint8 *p, uint32 v) { PutLe16(p, v); PutLe16(p + 2, v >> 16); }

bool IsHandle(const void *h, int kind)
{
    const HandleHead *head = static_cast<const HandleHead *>(h);
    return head != nullptr && head->valid == 1 && head->kind == kind;
}

bool IsPowerOfTwo(uint32 v) { return v != 0 && (v & (v - 1)) == 0; }

/*
 * The default table: a host file through FileIO.
 */

Bool HostOpen(FSImageOps *ops, const char *path, int access, int action)
{
    FileIODescriptor *fd = static_cast<FileIODescriptor *>(Util_SafeMalloc(sizeof *fd));
    FileIO_Invalidate(fd);
    if (FileIO_Open(fd, path, access, (FileIOOpenAction)action) != FILEIO_SUCCESS) {
        free(fd);
        return FALSE;
    }
    ops->priv = fd;
    return TRUE;
}

Bool HostSeek(FSImageOps *ops, int64 offset)
{
    return FileIO_Seek(static_cast<FileIODescriptor *>(ops->priv), offset, FILEIO_SEEK_BEGIN) ==
           (uint64)offset;
}

Bool HostRead(FSImageOps *ops, void *buf, size_t length, size_t *bytesRead)
{
    FileIOResult r = FileIO_Read(static_cast<FileIODescriptor *>(ops->priv), buf, length, bytesRead);
    return r == FILEIO_SUCCESS;
}

Bool HostWrite(FSImageOps *ops, const void *buf, size_t length, size_t *bytesWritten)
{
    return FileIO_Write(static_cast<FileIODescriptor *>(ops->priv), buf, length, bytesWritten) ==
           FILEIO_SUCCESS;
}

Bool HostClose(FSImageOps *ops)
{
    FileIODescriptor *fd = static_cast<FileIODescriptor *>(ops->priv);
    if (fd == nullptr) {
        return TRUE;
    }
    Bool failed = FileIO_Close(fd);
    free(fd);
    ops->priv = nullptr;
    return !failed;
}

const FSImageOps kHostOps = {HostOpen, HostSeek, HostRead, HostWrite, HostClose, nullptr};

/*
 * Raw access.
 */

bool ReadAt(FSImageFAT_Image *img, uint64 offset, void *buf, size_t length)
{
    size_t done = 0;
    return img->ops.seek(&img->ops, (int64)offset) &&
           img->ops.read(&img->ops, buf, length, &done) && done == length;
}

bool WriteAt(FSImageFAT_Image *img, uint64 offset, const void *buf, size_t length)
{
    size_t done = 0;
    return img->ops.seek(&img->ops, (int64)offset) &&
           img->ops.write(&img->ops, buf, length, &done) && done == length;
}

/*
 * FAT entries.
 */

bool InRange(const FSImageFAT_Image *img, uint32 cluster)
{
    return cluster >= 2 && cluster < img->clusterLimit;
}

FSImageResult GetFat(const FSImageFAT_Image *img, uint32 i, uint32 *value)
{
    if (i >= img->clusterLimit) {
        return FSIMAGE_E_FORMAT;
    }
    if (img->fatType == FSIMAGE_FAT12) {
        const uint8 *p = img->fat + (i / 2) * 3;
        *value = (i & 1) ? (uint32)(p[1] >> 4) | (uint32)p[2] << 4
                         : (uint32)p[0] | (uint32)(p[1] & 0x0F) << 8;
        return FSIMAGE_SUCCESS;
    }
    if (img->fatType == FSIMAGE_FAT16) {
        *value = Le16(img->fat + i * 2);
        return FSIMAGE_SUCCESS;
    }
    return FSIMAGE_E_FORMAT;
}

void SetFat(FSImageFAT_Image *img, uint32 i, uint32 value)
{
    if (i >= img->clusterLimit) {
        return;
    }
    if (img->fatType == FSIMAGE_FAT12) {
        uint8 *p = img->fat + (i / 2) * 3;
        if (i & 1) {
            p[1] = (uint8)((p[1] & 0x0F) | (value & 0x0F) << 4);
            p[2] = (uint8)(value >> 4);
        } else {
            p[0] = (uint8)value;
            p[1] = (uint8)((p[1] & 0xF0) | ((value >> 8) & 0x0F));
        }
    } else if (img->fatType == FSIMAGE_FAT16) {
        PutLe16(img->fat + i * 2, value);
    }
}

FSImageResult WriteFats(FSImageFAT_Image *img)
{
    uint32 fatBytes = img->fatSectors * img->bytesPerSector;
    for (uint32 n = 0; n < img->numFats; n++) {
        uint64 at = ((uint64)img->reservedSectors + (uint64)n * img->fatSectors) * img->bytesPerSector;
        if (!WriteAt(img, at, img->fat, fatBytes)) {
            return FSIMAGE_E_IO;
        }
    }
    return FSIMAGE_SUCCESS;
}

FSImageResult AllocCluster(FSImageFAT_Image *img, uint32 predecessor, uint32 *cluster)
{
    uint32 candidates = img->clusterLimit - 2;
    uint32 c = InRange(img, img->nextFree) ? img->nextFree : 2;
    for (uint32 probed = 0; probed < candidates; probed++) {
        uint32 value;
        FSImageResult r = GetFat(img, c, &value);
        if (r != FSIMAGE_SUCCESS) {
            return r;
        }
        if (value == 0) {
            SetFat(img, c, img->values.eocMark);
            if (predecessor != 0) {
                SetFat(img, predecessor, c);
            }
            img->nextFree = c + 1 < img->clusterLimit ? c + 1 : 2;
            *cluster = c;
            return FSIMAGE_SUCCESS;
        }
        c = c + 1 < img->clusterLimit ? c + 1 : 2;
    }
    return FSIMAGE_E_NO_SPACE;
}

// Frees the chain from cluster on; the walk stops at any value that is not a cluster of
// this image and after as many steps as there are clusters.
void FreeChain(FSImageFAT_Image *img, uint32 cluster)
{
    for (uint32 steps = 0; InRange(img, cluster) && steps < img->clusterLimit - 2; steps++) {
        uint32 next;
        if (GetFat(img, cluster, &next) != FSIMAGE_SUCCESS) {
            return;
        }
        SetFat(img, cluster, 0);
        if (cluster < img->nextFree) {
            img->nextFree = cluster;
        }
        if (next == 0 || next >= img->values.eocMin || next == img->values.badCluster) {
            return;
        }
        cluster = next;
    }
}

// The cluster after c in a chain: *next 0 at the end of the chain.
FSImageResult NextCluster(const FSImageFAT_Image *img, uint32 c, uint32 *next)
{
    uint32 value;
    FSImageResult r = GetFat(img, c, &value);
    if (r != FSIMAGE_SUCCESS) {
        return r;
    }
    if (value >= img->values.eocMin) {
        *next = 0;
        return FSIMAGE_SUCCESS;
    }
    if (!InRange(img, value)) {
        return FSIMAGE_E_FORMAT;
    }
    *next = value;
    return FSIMAGE_SUCCESS;
}

// Counts the chain of the file and finds its last cluster; a chain longer than the number
// of clusters loops.
FSImageResult WalkChain(FSImageFAT_File *file)
{
    FSImageFAT_Image *img = file->image;
    file->clusterCount = 0;
    file->lastCluster = 0;
    uint32 c = file->firstCluster;
    if (c == 0) {
        return FSIMAGE_SUCCESS;
    }
    while (c != 0) {
        if (!InRange(img, c) || file->clusterCount >= img->clusterLimit - 2) {
            return FSIMAGE_E_FORMAT;
        }
        file->clusterCount++;
        file->lastCluster = c;
        FSImageResult r = NextCluster(img, c, &c);
        if (r != FSIMAGE_SUCCESS) {
            return r;
        }
    }
    return FSIMAGE_SUCCESS;
}

uint32 ClusterBytes(const FSImageFAT_Image *img)
{
    return img->sectorsPerCluster * img->bytesPerSector;
}

uint64 ClusterPosition(const FSImageFAT_Image *img, uint32 cluster, uint32 offset)
{
    return offset + ((uint64)(cluster - 2) * img->sectorsPerCluster + img->firstDataSector) *
                        img->bytesPerSector;
}

// Reads or writes the file's data from offset along its chain; *done gets what was moved.
FSImageResult ChainIO(FSImageFAT_File *file, uint64 offset, uint8 *buf, uint64 length, bool write,
                      uint64 *done)
{
    FSImageFAT_Image *img = file->image;
    uint32 c = ClusterBytes(img);
    uint32 cluster = file->firstCluster;
    *done = 0;
    for (uint64 skip = offset / c; skip > 0 && cluster != 0; skip--) {
        FSImageResult r = NextCluster(img, cluster, &cluster);
        if (r != FSIMAGE_SUCCESS) {
            return r;
        }
    }
    uint32 within = (uint32)(offset % c);
    while (*done < length && cluster != 0) {
        if (!InRange(img, cluster)) {
            return FSIMAGE_E_FORMAT;
        }
        uint32 piece = (uint32)std::min<uint64>(c - within, length - *done);
        uint64 at = ClusterPosition(img, cluster, within);
        bool ok = write ? WriteAt(img, at, buf + *done, piece) : ReadAt(img, at, buf + *done, piece);
        if (!ok) {
            return FSIMAGE_E_IO;
        }
        *done += piece;
        within = 0;
        if (*done < length) {
            FSImageResult r = NextCluster(img, cluster, &cluster);
            if (r != FSIMAGE_SUCCESS) {
                return r;
            }
        }
    }
    return FSIMAGE_SUCCESS;
}

/*
 * Layout.
 */

bool LabelIs(const uint8 *label, const char *want) { return memcmp(label, want, 8) == 0; }

int FormatForMedia(uint8 media)
{
    for (const Format *f = kFormats; f->id != 0; f++) {
        if (f->media == media) {
            return f->id;
        }
    }
    return 0;
}

FSImageResult DeriveLayout(FSImageFAT_Image *img)
{
    const uint8 *bs = img->bootSector;
    if (bs[510] != 0x55 || bs[511] != 0xAA) {
        return FSIMAGE_E_FORMAT;
    }
    uint32 ebrAt = 36;
    img->fatSectors = Le16(bs + 22);
    if (img->fatSectors == 0) {
        img->fatSectors = Le32(bs + 36);
        ebrAt = 64;
    }
    const uint8 *ebr = bs + ebrAt;
    img->ebr.drive = ebr[0];
    img->ebr.reserved = ebr[1];
    img->ebr.signature = ebr[2];
    img->ebr.serial = Le32(ebr + 3);
    memcpy(img->ebr.label, ebr + 7, 11);
    memcpy(img->ebr.typeLabel, ebr + 18, 8);
    img->fatType = 0;
    for (int t = FSIMAGE_FAT12; t <= FSIMAGE_FAT32; t++) {
        if (LabelIs(ebr + 18, kTypeLabels[t])) {
            img->fatType = t;
        }
    }
    if (img->fatType == 0) {
        return FSIMAGE_E_FORMAT;
    }
    img->values = kFatValues[img->fatType];
    img->formatId = FormatForMedia(bs[21]);
    if (img->formatId == 0) {
        return FSIMAGE_E_FORMAT;
    }
    img->values.firstEntry |= bs[21];

    img->bytesPerSector = Le16(bs + 11);
    img->sectorsPerCluster = bs[13];
    img->reservedSectors = Le16(bs + 14);
    img->numFats = bs[16];
    img->rootEntries = Le16(bs + 17);
    img->totalSectors = Le16(bs + 19) != 0 ? Le16(bs + 19) : Le32(bs + 32);
    if (!IsPowerOfTwo(img->bytesPerSector) || img->bytesPerSector < kDirEntrySize ||
        !IsPowerOfTwo(img->sectorsPerCluster)) {
        return FSIMAGE_E_FORMAT;
    }
    uint64 fatBytes = (uint64)img->fatSectors * img->bytesPerSector;
    if (fatBytes == 0 || fatBytes > kMaxFatBytes || img->numFats == 0) {
        return FSIMAGE_E_FORMAT;
    }
    img->rootDirSectors =
        (img->rootEntries * kDirEntrySize + img->bytesPerSector - 1) / img->bytesPerSector;
    uint64 afterFats = img->reservedSectors + (uint64)img->numFats * img->fatSectors;
    uint64 firstData = afterFats + img->rootDirSectors;
    if (firstData > img->totalSectors) {
        return FSIMAGE_E_FORMAT;
    }
    img->rootDirSector = (uint32)afterFats;
    img->firstDataSector = (uint32)firstData;
    uint64 limit = (img->totalSectors - firstData) / img->sectorsPerCluster + 2;
    if (img->fatType == FSIMAGE_FAT32) {
        // A root cluster outside the data area (new images leave it 0) reads as the first.
        uint32 rootCluster = Le32(bs + 44);
        if (rootCluster >= 2 && rootCluster < limit) {
            img->rootDirSector =
                (uint32)((rootCluster - 2) * (uint64)img->sectorsPerCluster + firstData);
        } else {
            img->rootDirSector = img->firstDataSector;
        }
    } else {
        // Cluster numbers stay below the reserved values, and every one has its FAT entry.
        limit = std::min<uint64>(limit, img->values.badCluster);
        uint64 entries = img->fatType == FSIMAGE_FAT12 ? fatBytes / 3 * 2 : fatBytes / 2;
        if (limit > entries) {
            return FSIMAGE_E_FORMAT;
        }
    }
    img->clusterLimit = (uint32)limit;
    if (img->clusterLimit <= 2) {
        return FSIMAGE_E_FORMAT;
    }
    img->nextFree = 2;
    return FSIMAGE_SUCCESS;
}

FSImageResult LoadFat(FSImageFAT_Image *img)
{
    uint32 fatBytes = img->fatSectors * img->bytesPerSector;
    img->fat = static_cast<uint8 *>(Util_SafeCalloc(1, fatBytes));
    img->scratch = static_cast<uint8 *>(Util_SafeCalloc(1, img->bytesPerSector));
    if (!ReadAt(img, (uint64)img->reservedSectors * img->bytesPerSector, img->fat, fatBytes)) {
        return FSIMAGE_E_IO;
    }
    return FSIMAGE_SUCCESS;
}

FSImageFAT_Image *NewImage(const FSImageOps *ops)
{
    FSImageFAT_Image *img = static_cast<FSImageFAT_Image *>(Util_SafeCalloc(1, sizeof *img));
    img->valid = 1;
    img->kind = KIND_IMAGE;
    img->ops = ops != nullptr ? *ops : kHostOps;
    return img;
}

void FreeImage(FSImageFAT_Image *img, bool opened)
{
    if (opened) {
        img->ops.close(&img->ops);
    }
    free(img->fat);
    free(img->scratch);
    img->valid = 0;
    free(img);
}

/*
 * Boot sector and time stamps.
 */

void LocalFatTime(uint16 *date, uint16 *fatTime)
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    int year = tm.tm_year + 1900 < 1980 ? 1980 : tm.tm_year + 1900;
    *date = (uint16)((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
    *fatTime = (uint16)(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
}

void BuildBootSector(uint8 *bs, const Format *f, int fatType)
{
    static const uint8 kJump[] = {0xEB, 0x5A, 0x90};
    static const uint8 kCode[] = {0xCD, 0x18, 0xFA, 0xF4, 0xEB, 0xFC};
    memset(bs, 0, kSectorSize);
    memcpy(bs, kJump, sizeof kJump);
    memcpy(bs + 3, "MSDOS5.0", 8);
    PutLe16(bs + 11, kSectorSize);
    bs[13] = 1;
    PutLe16(bs + 14, 1);
    bs[16] = 2;
    PutLe16(bs + 17, 224);
    PutLe16(bs + 19, f->totalSectors < 65536 ? f->totalSectors : 0);
    bs[21] = f->media;
    PutLe16(bs + 22, fatType == FSIMAGE_FAT32 ? 0 : 9);
    PutLe16(bs + 24, 18);
    PutLe16(bs + 26, f->heads);
    PutLe32(bs + 32, f->totalSectors >= 65536 ? f->totalSectors : 0);
    uint8 *ebr = bs + 36;
    if (fatType == FSIMAGE_FAT32) {
        PutLe32(bs + 36, 9);
        ebr = bs + 64;
        bs[90] = bs[91] = 0x90;
    } else {
        memset(bs + 62, 0x90, 30);
    }
    uint16 date, fatTime;
    LocalFatTime(&date, &fatTime);
    ebr[2] = 0x29;
    PutLe32(ebr + 3, (uint32)date << 16 | fatTime);
    memcpy(ebr + 7, "NO NAME    ", 11);
    memcpy(ebr + 18, kTypeLabels[fatType], 8);
    memcpy(bs + 92, kCode, sizeof kCode);
    memset(bs + 98, 0x90, 412);
    bs[510] = 0x55;
    bs[511] = 0xAA;
}

const Format *FindFormat(int formatId)
{
    for (const Format *f = kFormats; f->id != 0; f++) {
        if (f->id == formatId) {
            return f;
        }
    }
    return nullptr;
}

/*
 * Directory entries.
 */

uint8 *Entry(const FSImageFAT_Dir *dir, uint32 i) { return dir->entries + i * kDirEntrySize; }

bool EntryInUse(const uint8 *e)
{
    return e[0] != 0x00 && e[0] != 0x05 && e[0] != 0xE5 && e[11] != kAttrLongName;
}

// "NAME.EXT" of a short entry.
std::string FormatName(const uint8 *e)
{
    std::string name;
    for (int i = 0; i < 8 && e[i] != ' '; i++) {
        name += (char)e[i];
    }
    if (e[8] != ' ') {
        name += '.';
        for (int i = 8; i < 11 && e[i] != ' '; i++) {
            name += (char)e[i];
        }
    }
    return name;
}

// The index of the entry in use whose short name equals name ignoring case, or -1.
int64 FindEntry(const FSImageFAT_Dir *dir, const char *name)
{
    for (uint32 i = 0; i < dir->entryCount; i++) {
        const uint8 *e = Entry(dir, i);
        if (EntryInUse(e) && strcasecmp(FormatName(e).c_str(), name) == 0) {
            return i;
        }
    }
    return -1;
}

uint32 EntryCluster(const uint8 *e) { return Le16(e + 26); }

FSImageResult WriteDir(FSImageFAT_Dir *dir)
{
    FSImageFAT_Image *img = dir->image;
    if (dir->file == nullptr) {
        uint64 bytes = (uint64)img->rootDirSectors * img->bytesPerSector;
        return WriteAt(img, (uint64)img->rootDirSector * img->bytesPerSector, dir->entries, bytes)
                   ? FSIMAGE_SUCCESS
                   : FSIMAGE_E_IO;
    }
    uint64 done;
    return ChainIO(dir->file, 0, dir->entries, (uint64)dir->entryCount * kDirEntrySize, true, &done);
}

FSImageFAT_File *NewFile(FSImageFAT_Dir *dir, const uint8 *e)
{
    FSImageFAT_File *file = static_cast<FSImageFAT_File *>(Util_SafeCalloc(1, sizeof *file));
    file->valid = 1;
    file->kind = KIND_FILE;
    file->image = dir->image;
    file->parent = dir;
    file->name = Util_SafeStrdup(FormatName(e).c_str());
    file->attr = e[11];
    file->size = Le32(e + 28);
    file->isDir = (e[11] & kAttrDir) != 0;
    file->firstCluster = EntryCluster(e);
    return file;
}

void FreeFile(FSImageFAT_File *file)
{
    file->valid = 0;
    free(file->name);
    free(file);
}

FSImageFAT_Dir *NewDir(FSImageFAT_Image *img, FSImageFAT_File *file, uint32 bytes)
{
    FSImageFAT_Dir *dir = static_cast<FSImageFAT_Dir *>(Util_SafeCalloc(1, sizeof *dir));
    dir->valid = 1;
    dir->kind = KIND_DIR;
    dir->image = img;
    dir->file = file;
    dir->entryCount = bytes / kDirEntrySize;
    dir->entries = static_cast<uint8 *>(Util_SafeCalloc(1, bytes ? bytes : 1));
    return dir;
}

void FreeDir(FSImageFAT_Dir *dir)
{
    if (dir->file != nullptr) {
        FreeFile(dir->file);
    }
    dir->valid = 0;
    free(dir->entries);
    free(dir);
}

/*
 * Names.
 */

// Characters a short name cannot hold; they become "_" there, the long name keeps them.
bool ShortNameForbids(unsigned char ch) { return strchr("+,;=[]", ch) != nullptr; }
// Characters no FAT name can hold.
bool NameForbids(unsigned char ch) { return ch < 0x20 || strchr("\"*/:<>?\\|", ch) != nullptr; }

// 8.3 with at most one ".", something before or after it, and no character that a FAT
// directory cannot hold.
bool IsEightThree(const char *name)
{
    size_t len = strlen(name);
    const char *dot = strchr(name, '.');
    if (len == 0 || (dot != nullptr && strchr(dot + 1, '.') != nullptr)) {
        return false;
    }
    for (const char *p = name; *p != '\0'; p++) {
        if (NameForbids((unsigned char)*p)) {
            return false;
        }
    }
    if (dot == nullptr) {
        return len <= 8;
    }
    size_t base = (size_t)(dot - name);
    return base <= 8 && len - base - 1 <= 3 && len > 1;
}

// The 11 bytes of the short name; *exact false when the name needs long-name parts.
void ShortName(const char *name, uint8 out[11], bool *exact)
{
    memset(out, ' ', 11);
    *exact = true;
    const char *dot = strchr(name, '.');
    size_t baseEnd = dot != nullptr ? (size_t)(dot - name) : strlen(name);
    size_t n = 0;
    for (size_t i = 0; i < baseEnd; i++) {
        unsigned char ch = (unsigned char)name[i];
        if (ch == ' ') {
            *exact = false;
            continue;
        }
        if (n == 8) {
            *exact = false;
            break;
        }
        unsigned char up = ShortNameForbids(ch) ? '_' : (unsigned char)toupper(ch);
        *exact = *exact && up == ch;
        out[n++] = up;
    }
    if (dot != nullptr) {
        n = 0;
        for (const char *p = dot + 1; *p != '\0'; p++) {
            unsigned char ch = (unsigned char)*p;
            if (ch == ' ') {
                *exact = false;
                continue;
            }
            if (n == 3) {
                *exact = false;
                break;
            }
            unsigned char up = ShortNameForbids(ch) ? '_' : (unsigned char)toupper(ch);
            *exact = *exact && up == ch;
            out[8 + n++] = up;
        }
    }
    if (out[0] == 0xE5) {
        out[0] = 0x05;  // the stored form of a leading 0xE5
    }
}

uint8 ShortNameChecksum(const uint8 *shortName)
{
    uint8 sum = 0;
    for (int i = 0; i < 11; i++) {
        sum = (uint8)(((sum & 1) << 7 | sum >> 1) + shortName[i]);
    }
    return sum;
}

void FillLongNamePart(uint8 *e, const char *name, size_t len, uint32 k, bool last, uint8 sum)
{
    static const int kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    memset(e, 0, kDirEntrySize);
    e[0] = (uint8)(k | (last ? 0x40 : 0));
    e[11] = kAttrLongName;
    e[13] = sum;
    for (int s = 0; s < 13; s++) {
        size_t at = (k - 1) * 13 + s;
        uint16 ch = at < len    ? (uint16)(int16)(signed char)name[at]
                    : at == len ? 0x0000
                                : 0xFFFF;
        PutLe16(e + kSlots[s], ch);
    }
}

void FillShortEntry(uint8 *e, const uint8 shortName[11], uint8 attr, uint32 cluster)
{
    uint16 date, fatTime;
    LocalFatTime(&date, &fatTime);
    memset(e, 0, kDirEntrySize);
    memcpy(e, shortName, 11);
    e[11] = attr;
    PutLe16(e + 14, fatTime);
    PutLe16(e + 16, date);
    PutLe16(e + 18, date);
    PutLe16(e + 22, fatTime);
    PutLe16(e + 24, date);
    PutLe16(e + 26, cluster);
}

// The first index of a run of count free entries, or -1.
int64 FindFreeRun(const FSImageFAT_Dir *dir, uint32 count)
{
    uint32 run = 0;
    for (uint32 i = 0; i < dir->entryCount; i++) {
        const uint8 *e = Entry(dir, i);
        bool free = e[0] == 0x00 || e[0] == 0x05 || e[0] == 0xE5;
        run = free ? run + 1 : 0;
        if (run == count) {
            return (int64)i + 1 - count;
        }
    }
    return -1;
}

// Makes the entry for a new file or directory; *index receives the short entry's index.
FSImageResult AddEntry(FSImageFAT_Dir *dir, const char *name, uint8 attr, uint32 *index,
                       uint32 *cluster)
{
    FSImageFAT_Image *img = dir->image;
    if (!IsEightThree(name)) {
        return FSIMAGE_E_FORMAT;
    }
    uint8 shortName[11];
    bool exact;
    ShortName(name, shortName, &exact);
    uint8 probe[kDirEntrySize] = {};
    memcpy(probe, shortName, 11);
    if (FindEntry(dir, name) >= 0 || FindEntry(dir, FormatName(probe).c_str()) >= 0) {
        return FSIMAGE_E_NOT_FOUND;
    }
    FSImageResult r = AllocCluster(img, 0, cluster);
    if (r != FSIMAGE_SUCCESS) {
        return r;
    }
    size_t len = strlen(name);
    uint32 parts = (uint32)(len + 12) / 13;
    int64 first = FindFreeRun(dir, parts + 1);
    if (first < 0) {
        FreeChain(img, *cluster);
        return FSIMAGE_E_NO_SPACE;
    }
    *index = (uint32)first + parts;
    uint8 *shortEntry = Entry(dir, *index);
    FillShortEntry(shortEntry, shortName, attr, *cluster);
    uint8 sum = ShortNameChecksum(shortEntry);
    for (uint32 k = 1; k <= parts; k++) {
        uint8 *e = Entry(dir, *index - k);
        if (exact) {
            memset(e, 0, kDirEntrySize);
            e[0] = 0xE5;
        } else {
            FillLongNamePart(e, name, len, k, k == parts, sum);
        }
    }
    r = WriteDir(dir);
    return r != FSIMAGE_SUCCESS ? r : WriteFats(img);
}

// The entry of a new file or directory and its handle, standing on its one cluster.
FSImageResult NewEntry(FSImageFAT_Dir *dir, const char *name, uint8 attr, FSImageFAT_File **file)
{
    uint32 index, cluster;
    FSImageResult r = AddEntry(dir, name, attr, &index, &cluster);
    if (r != FSIMAGE_SUCCESS) {
        return r;
    }
    FSImageFAT_File *f = NewFile(dir, Entry(dir, index));
    f->clusterCount = 1;
    f->lastCluster = cluster;
    *file = f;
    return FSIMAGE_SUCCESS;
}

FSImageResult CheckDirAndName(const FSImageFAT_Dir *dir, const char *name, const void *out)
{
    return IsHandle(dir, KIND_DIR) && name != nullptr && out != nullptr ? FSIMAGE_SUCCESS
                                                                        : FSIMAGE_E_INVALID;
}

}  // namespace

/*
 * Images.
 */

FSImageResult FSImageFAT_Create(const FSImageOps *ops, const char *path, int formatId, int fatType,
                                FSImageFAT_Image **image)
{
    if (image == nullptr || fatType < FSIMAGE_FAT_NONE || fatType > FSIMAGE_FAT32) {
        return FSIMAGE_E_INVALID;
    }
    *image = nullptr;
    if (formatId < 1 || formatId > 3) {
        return FSIMAGE_E_UNSUPPORTED;
    }
    const Format *f = FindFormat(formatId);
    if (f == nullptr) {
        return FSIMAGE_E_FORMAT;
    }
    FSImageFAT_Image *img = NewImage(ops);
    // A longer file written over keeps nothing past the new image; what cannot be emptied
    // (a device) is written over as it is.
    if (!img->ops.open(&img->ops, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                       FILEIO_OPEN_CREATE_EMPTY) &&
        !img->ops.open(&img->ops, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                       FILEIO_OPEN)) {
        FreeImage(img, false);
        return FSIMAGE_E_IO;
    }
    std::vector<uint8> zero(kSectorSize);
    bool ok = img->ops.seek(&img->ops, 0);
    for (uint32 s = 0; ok && s < f->totalSectors; s++) {
        size_t done = 0;
        ok = img->ops.write(&img->ops, zero.data(), zero.size(), &done) && done == zero.size();
    }
    if (!ok) {
        FreeImage(img, true);
        return FSIMAGE_E_IO;
    }
    img->bytesPerSector = kSectorSize;
    img->formatId = formatId;
    img->fatType = fatType;
    if (fatType == FSIMAGE_FAT_NONE) {
        *image = img;
        return FSIMAGE_SUCCESS;
    }
    BuildBootSector(img->bootSector, f, fatType);
    FSImageResult r = WriteAt(img, 0, img->bootSector, kSectorSize) ? DeriveLayout(img) : FSIMAGE_E_IO;
    if (r == FSIMAGE_SUCCESS) {
        img->fat = static_cast<uint8 *>(Util_SafeCalloc(1, img->fatSectors * img->bytesPerSector));
        img->scratch = static_cast<uint8 *>(Util_SafeCalloc(1, img->bytesPerSector));
        SetFat(img, 0, img->values.firstEntry);
        SetFat(img, 1, img->values.eocMark);
        r = WriteFats(img);
    }
    if (r != FSIMAGE_SUCCESS) {
        FreeImage(img, true);
        return r;
    }
    *image = img;
    return FSIMAGE_SUCCESS;
}

FSImageResult FSImageFAT_Open(const FSImageOps *ops, const char *path, int mode,
                              FSImageFAT_Image **image)
{
    if (image == nullptr) {
        return FSIMAGE_E_INVALID;
    }
    *image = nullptr;
    if (mode != FSIMAGE_MODE_READWRITE) {
        return FSIMAGE_E_UNSUPPORTED;
    }
    FSImageFAT_Image *img = NewImage(ops);
    if (!img->ops.open(&img->ops, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                       FILEIO_OPEN)) {
        FreeImage(img, false);
        return FSIMAGE_E_IO;
    }
    FSImageResult r = ReadAt(img, 0, img->bootSector, kSectorSize) ? DeriveLayout(img) : FSIMAGE_E_IO;
    if (r == FSIMAGE_SUCCESS) {
        r = LoadFat(img);
    }
    if (r != FSIMAGE_SUCCESS) {
        FreeImage(img, true);
        return r;
    }
    *image = img;
    return FSIMAGE_SUCCESS;
}

FSImageResult FSImageFAT_Close(void *handle)
{
    if (IsHandle(handle, KIND_IMAGE)) {
        FreeImage(static_cast<FSImageFAT_Image *>(handle), true);
    } else if (IsHandle(handle, KIND_DIR)) {
        FreeDir(static_cast<FSImageFAT_Dir *>(handle));
    } else if (IsHandle(handle, KIND_FILE)) {
        FreeFile(static_cast<FSImageFAT_File *>(handle));
    } else {
        return FSIMAGE_E_INVALID;
    }
    return FSIMAGE_SUCCESS;
}

FSImageResult FSImageFAT_MakeNonBootable(FSImageFAT_Image *image, int mode)
{
    static const uint8 kReturnToFirmware[] = {0xCD, 0x18};
    if (!IsHandle(image, KIND_IMAGE)) {
        return FSIMAGE_E_INVALID;
    }
    if (mode != FSIMAGE_MODE_READWRITE) {
        return FSIMAGE_E_UNSUPPORTED;
    }
    uint8 jump[2];
    if (!ReadAt(image, 0, jump, sizeof jump)) {
        return FSIMAGE_E_IO;
    }
    uint32 target = (uint32)jump[1] + 2;
    if (!WriteAt(image, target, kReturnToFirmware, sizeof kReturnToFirmware)) {
        return FSIMAGE_E_IO;
    }
    memcpy(image->bootSector + target, kReturnToFirmware, sizeof kReturnToFirmware);
    return FSIMAGE_SUCCESS;
}

/*
 * Directories.
 */

FSImageResult FSImageFAT_OpenRoot(FSImageFAT_Image *image, FSImageFAT_Dir **dir)
{
    if (!IsHandle(image, KIND_IMAGE) || dir == nullptr || image->fat == nullptr) {
        return FSIMAGE_E_INVALID;
    }
    *dir = nullptr;
    uint64 at = (uint64)image->rootDirSector * image->bytesPerSector;
    uint32 count = image->rootEntries;
    if (image->fatType == FSIMAGE_FAT32) {
        uint64 room = ((uint64)image->totalSectors - image->rootDirSector) * image->bytesPerSector;
        uint8 e[kDirEntrySize];
        count = 0;
        while (count < kMaxRootEntries && (count + 1) * (uint64)kDirEntrySize <= room &&
               ReadAt(image, at + count * kDirEntrySize, e, sizeof e) && e[0] != 0) {
            count++;
        }
    }
    uint32 bytes = image->fatType == FSIMAGE_FAT32 ? count * kDirEntrySize
                                                   : image->rootDirSectors * image->bytesPerSector;
    FSImageFAT_Dir *d = NewDir(image, nullptr, bytes);
    d->entryCount = count;
    if (bytes != 0 && !ReadAt(image, at, d->entries, bytes)) {
        FreeDir(d);
        return FSIMAGE_E_IO;
    }
    *dir = d;
    return FSIMAGE_SUCCESS;
}

FSImageResult FSImageFAT_OpenDir(FSImageFAT_Dir *dir, const char *name, FSImageFAT_Dir **sub)
{
    FSImageResult r = CheckDirAndName(dir, name, sub);
    if (r != FSIMAGE_SUCCESS) {
        return r;
    }
    *sub = nullptr;
    int64 i = FindEntry(dir, name);
    if (i < 0) {
        return FSIMAGE_E_NOT_FOUND;
    }
    const uint8 *e = Entry(dir, (uint32)i);
    if ((e[11] & kAttrDir) == 0) {
        return FSIMAGE_E_WRONG_KIND;
    }
    FSImageFAT_File *file = NewFile(dir, e);
    r = WalkChain(file);
    if (r != FSIMAGE_SUCCESS) {
        FreeFile(file);
        return r;
    }
    uint64 bytes = (uint64)file->clusterCount * ClusterBytes(dir->image);
    FSImageFAT_Dir *d = NewDir(dir->image, file, (uint32)bytes);
    uint64 done;
    r = ChainIO(file, 0, d->entries, bytes, false, &done);
    if (r != FSIMAGE_SUCCESS) {
        FreeDir(d);
        return r;
    }
    *sub = d;
    return FSIMAGE_SUCCESS;
}

int FSImageFAT_CountEntries(const FSImageFAT_Dir *dir)
{
    if (!IsHandle(dir, KIND_DIR)) {
        return 0;
    }
    int n = 0;
    for (uint32 i = 0; i < dir->entryCount; i++) {
        n += EntryInUse(Entry(dir, i)) ? 1 : 0;
    }
    return n;
}

FSImageResult FSImageFAT_GetEntry(const FSImageFAT_Dir *dir, int n, Bool *found, char **name,
                                  Bool *isDir, Bool *isReadOnly, uint32 *size)
{
    if (!IsHandle(dir, KIND_DIR) || found == nullptr || n < 0) {
        return FSIMAGE_E_INVALID;
    }
    *found = FALSE;
    for (uint32 i = 0; i < dir->entryCount; i++) {
        const uint8 *e = Entry(dir, i);
        if (!EntryInUse(e) || n-- > 0) {
            continue;
        }
        *found = TRUE;
        if (name != nullptr) {
            *name = Util_SafeStrdup(FormatName(e).c_str());
        }
        if (isDir != nullptr) {
            *isDir = (e[11] & kAttrDir) != 0;
        }
        if (isReadOnly != nullptr) {
            *isReadOnly = (e[11] & kAttrReadOnly) != 0;
        }
        if (size != nullptr) {
            *size = Le32(e + 28);
        }
        break;
    }
    return FSIMAGE_SUCCESS;
}

FSImageResult FSImageFAT_CreateDir(FSImageFAT_Dir *dir, const char *name, FSImageFAT_Dir **sub)
{
    FSImageResult r = CheckDirAndName(dir, name, sub);
    if (r != FSIMAGE_SUCCESS) {
        return r;
    }
    *sub = nullptr;
    FSImageFAT_File *file = nullptr;
    r = NewEntry(dir, name, kAttrDir, &file);
    if (r != FSIMAGE_SUCCESS) {
        return r;
    }
    uint32 cluster = file->firstCluster;
    FSImageFAT_Dir *d = NewDir(dir->image, file, ClusterBytes(dir->image));
    static const uint8 kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static const uint8 kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    FillShortEntry(Entry(d, 0), kDot, kAttrDir, cluster);
    FillShortEntry(Entry(d, 1), kDotDot, kAttrDir, dir->file ? dir->file->firstCluster : 0);
    // Written now: the cluster may hold a deleted file's bytes, which must not read as entries.
    r = WriteDir(d);
    if (r != FSIMAGE_SUCCESS) {
        FreeDir(d);
        return r;
    }
    *sub = d;
    return FSIMAGE_SUCCESS;
}

FSImageResult FSImageFAT_DeleteFile(FSImageFAT_Dir *dir, const char *name)
{
    if (!IsHandle(dir, KIND_DIR) || name == nullptr) {
        return FSIMAGE_E_INVALID;
    }
    int64 i = FindEntry(dir, name);
    if (i < 0) {
        return FSIMAGE_E_NOT_FOUND;
    }
    uint8 *e = Entry(dir, (uint32)i);
    // A directory's chain would take its entries (or, for "." and "..", a live directory).
    if (e[11] & kAttrDir) {
        return FSIMAGE_E_WRONG_KIND;
    }
    FreeChain(dir->image, EntryCluster(e));
    e[0] = 0xE5;
    for (int64 k = i - 1; k >= 0 && Entry(dir, (uint32)k)[11] == kAttrLongName; k--) {
        Entry(dir, (uint32)k)[0] = 0xE5;
    }
    FSImageResult r = WriteDir(dir);
    return r != FSIMAGE_SUCCESS ? r : WriteFats(dir->image);
}

/*
 * Files.
 */

FSImageResult FSImageFAT_OpenFile(FSImageFAT_Dir *dir, const char *name, FSImageFAT_File **file)
{
    FSImageResult r = CheckDirAndName(dir, name, file);
    if (r != FSIMAGE_SUCCESS) {
        return r;
    }
    *file = nullptr;
    int64 i = FindEntry(dir, name);
    if (i < 0) {
        return FSIMAGE_E_NOT_FOUND;
    }
    const uint8 *e = Entry(dir, (uint32)i);
    if (e[11] & kAttrDir) {
        return FSIMAGE_E_WRONG_KIND;
    }
    FSImageFAT_File *f = NewFile(dir, e);
    r = WalkChain(f);
    if (r != FSIMAGE_SUCCESS) {
        FreeFile(f);
        return r;
    }
    *file = f;
    return FSIMAGE_SUCCESS;
}

FSImageResult FSImageFAT_CreateFile(FSImageFAT_Dir *dir, const char *name, FSImageFAT_File **file)
{
    FSImageResult r = CheckDirAndName(dir, name, file);
    if (r != FSIMAGE_SUCCESS) {
        return r;
    }
    *file = nullptr;
    return NewEntry(dir, name, kAttrArchive, file);
}

FSImageResult FSImageFAT_GetFileSize(const FSImageFAT_File *file, uint32 *size)
{
    if (!IsHandle(file, KIND_FILE) || size == nullptr) {
        return FSIMAGE_E_INVALID;
    }
    *size = file->size;
    return FSIMAGE_SUCCESS;
}

FSImageResult FSImageFAT_SetFileSize(FSImageFAT_File *file, uint32 newSize)
{
    if (!IsHandle(file, KIND_FILE) || !IsHandle(file->parent, KIND_DIR)) {
        return FSIMAGE_E_INVALID;
    }
    FSImageFAT_Image *img = file->image;
    int64 index = FindEntry(file->parent, file->name);
    if (index < 0) {
        return FSIMAGE_E_FORMAT;
    }
    uint8 *e = Entry(file->parent, (uint32)index);
    uint64 c = ClusterBytes(img);
    uint32 oldLast = file->lastCluster, oldCount = file->clusterCount;
    bool changed = false;
    while ((uint64)file->clusterCount * c < newSize) {
        uint32 cluster;
        FSImageResult r = AllocCluster(img, file->lastCluster, &cluster);
        if (r != FSIMAGE_SUCCESS) {
            // Give back what this call took; the file keeps its old chain.
            if (oldCount == 0) {
                FreeChain(img, file->firstCluster);
                file->firstCluster = 0;
                PutLe16(e + 26, 0);
            } else if (file->clusterCount > oldCount) {
                uint32 next;
                if (NextCluster(img, oldLast, &next) == FSIMAGE_SUCCESS && next != 0) {
                    FreeChain(img, next);
                }
                SetFat(img, oldLast, img->values.eocMark);
            }
            file->lastCluster = oldLast;
            file->clusterCount = oldCount;
            return r;
        }
        if (file->clusterCount == 0) {
            file->firstCluster = cluster;
            PutLe16(e + 26, cluster);
        }
        file->lastCluster = cluster;
        file->clusterCount++;
        changed = true;
    }
    if ((uint64)file->clusterCount * c > newSize + c - 1 && file->clusterCount > 1) {
        uint32 keep = std::max<uint32>(1, (uint32)((newSize + c - 1) / c));
        uint32 cluster = file->firstCluster;
        for (uint32 k = 1; k < keep; k++) {
            FSImageResult r = NextCluster(img, cluster, &cluster);
            if (r != FSIMAGE_SUCCESS || cluster == 0) {
                return r != FSIMAGE_SUCCESS ? r : FSIMAGE_E_FORMAT;
            }
        }
        uint32 next;
        if (NextCluster(img, cluster, &next) == FSIMAGE_SUCCESS && next != 0) {
            FreeChain(img, next);
        }
        SetFat(img, cluster, img->values.eocMark);
        file->lastCluster = cluster;
        file->clusterCount = keep;
        changed = true;
    }
    file->size = newSize;
    if (!file->isDir) {
        PutLe32(e + 28, newSize);
    }
    FSImageResult r = WriteDir(file->parent);
    if (r == FSIMAGE_SUCCESS && changed) {
        r = WriteFats(img);
    }
    return r;
}

FSImageResult FSImageFAT_ReadFile(FSImageFAT_File *file, int64 offset, void *buf, int64 length,
                                  int64 *bytesRead)
{
    if (!IsHandle(file, KIND_FILE) || buf == nullptr || bytesRead == nullptr || offset < 0 ||
        length < 0 || offset > (int64)file->size) {
        return FSIMAGE_E_INVALID;
    }
    *bytesRead = 0;
    length = std::min<int64>(length, (int64)file->size - offset);
    uint64 done;
    FSImageResult r = ChainIO(file, (uint64)offset, static_cast<uint8 *>(buf), (uint64)length,
                              false, &done);
    *bytesRead = (int64)done;
    return r;
}

FSImageResult FSImageFAT_WriteFile(FSImageFAT_File *file, int64 offset, const void *buf,
                                   int64 length, int64 *bytesWritten)
{
    if (!IsHandle(file, KIND_FILE) || buf == nullptr || bytesWritten == nullptr || offset < 0 ||
        length < 0) {
        return FSIMAGE_E_INVALID;
    }
    *bytesWritten = 0;
    if (offset + length > (int64)UINT32_MAX) {
        return FSIMAGE_E_NO_SPACE;
    }
    if (offset + length > (int64)file->size) {
        FSImageResult r = FSImageFAT_SetFileSize(file, (uint32)(offset + length));
        if (r != FSIMAGE_SUCCESS) {
            return r;
        }
    }
    uint64 done;
    FSImageResult r = ChainIO(file, (uint64)offset, const_cast<uint8 *>(static_cast<const uint8 *>(buf)),
                              (uint64)length, true, &done);
    *bytesWritten = (int64)done;
    return r;
}
