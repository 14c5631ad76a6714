// The flat back-end: extent sectors one to one in a file or a host block device, and the
// creation of flat and cluster-file-system extents.
#include <dirent.h>
#include <errno.h>
#include <strings.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encryption.h"
#include "escape.h"
#include "extentOps.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "panic.h"
#include "str.h"
#include "sectorCipher.h"
#include "utilMem.h"

// Size of one write while zero-filling: 128 sectors, or 64 KiB with 512-byte sectors. WriteZeros
// points each write at the shared zero buffer, so this must stay a multiple of the sector size and
// must not exceed FLAT_ZERO_BUFFER_SIZE.
#define FLAT_CREATE_UNIT (128 * DISKLIB_SECTOR_SIZE)
#define FLAT_ZERO_BUFFER_SIZE (2 * 1024 * 1024)
#define FLAT_PARTUUID_DIR "/dev/disk/by-partuuid"

namespace {

// One open extent. The generic DiskLibExtent has to stay the first member, because AsFlat casts a
// pointer to it back to the whole record. length, start and offset count sectors, while
// lengthBytes counts bytes. The record owns path, descDir, the handle and one reference on cipher,
// and FlatExtentClose gives them up.
struct FlatExtent {
    DiskLibExtent extent;
    AIOMgrHandle *aio;  // NULL for a device opened without I/O
    SectorCipher *cipher;
    char *path;
    char *descDir;
    uint64 length;
    // Added to an extent-relative sector to form the sector number given to the cipher; it has no
    // part in the file position.
    uint64 start;
    // First sector of the extent inside the file or device, as read from the extent line.
    uint64 offset;
    uint64 lengthBytes;
    uint32 openFlags;
};

FlatExtent *AsFlat(DiskLibExtent *e)
{
    return (FlatExtent *)e;
}

/*
 * Extent lines.
 */

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Undoes the "|" escape form; false when an escape is not followed by two hex digits.
bool UnescapeToken(const std::string &token, std::string *out)
{
    // The whole token is checked before Escape_Undo sees it. An escape needs two characters after
    // the bar: in a|2 the bar is at i = 1 and i + 2 = 3 reaches the size, so the token is refused,
    // while a|20 passes.
    for (size_t i = 0; i < token.size(); i++) {
        if (token[i] == '|' &&
            (i + 2 >= token.size() || !IsHexDigit(token[i + 1]) || !IsHexDigit(token[i + 2]))) {
            return false;
        }
    }
    size_t size = 0;
    char *plain = (char *)Escape_Undo('|', token.data(), token.size(), &size);
    out->assign(plain, size);
    free(plain);
    return true;
}

// Blank-separated tokens; a broken escape ends the list.
std::vector<std::string> Tokens(const std::string &text, size_t max)
{
    std::vector<std::string> tokens;
    std::istringstream in(text);
    std::string token;
    // The split on white space happens before escapes are undone, so an escaped blank stays inside
    // its token. Tokens read before a broken escape are kept, and the caller sees a line that ends
    // there.
    while (tokens.size() < max && in >> token) {
        std::string plain;
        if (!UnescapeToken(token, &plain)) {
            break;
        }
        tokens.push_back(plain);
    }
    return tokens;
}

}  // namespace

// Frees the strings but not the record itself, which belongs to the caller. Clearing the pointers
// makes a second call harmless.
void FlatExtentLineFree(FlatExtentLine *line)
{
    free(line->file);
    free(line->partitionUUID);
    line->file = line->partitionUUID = NULL;
}

// Splits a name, an offset and an optional partitionUUID pair. *line is filled only after each
// check has passed, so a caller has strings to free just on success. On failure *reason points to
// a literal that must not be freed.
Bool FlatExtentParseExtentLine(const char *params, FlatExtentLine *line, const char **reason)
{
    std::string text = params != NULL ? params : "";
    std::string file;
    std::vector<std::string> rest;
    // A quoted name runs from the first quote to the last one in the text, so it may hold blanks
    // and quotes, and its escapes are not undone. For "a b.img" 2048 the file is a b.img and rest
    // holds 2048.
    size_t open = text.find('"');
    if (open != std::string::npos) {
        size_t close = text.rfind('"');
        if (close == open) {
            *reason = "Missing double-quote after file path";
            return FALSE;
        }
        file = text.substr(open + 1, close - open - 1);
        rest = Tokens(text.substr(close + 1), 3);
    } else {
        std::vector<std::string> all = Tokens(text, 4);
        if (!all.empty()) {
            file = all[0];
            rest.assign(all.begin() + 1, all.end());
        }
    }
    if (file.empty()) {
        *reason = "Missing file path";
        return FALSE;
    }
    if (rest.empty()) {
        *reason = "Missing offset";
        return FALSE;
    }
    char *end = NULL;
    unsigned long long offset = strtoull(rest[0].c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the value, so the sign is tested separately. *end
    // must be the terminator: 12 passes, 12k does not.
    if (rest[0][0] == '-' || *end != '\0') {
        *reason = "Invalid offset";
        return FALSE;
    }
    std::string uuid;
    // Any other word after the offset is ignored; the exact keyword makes the UUID after it
    // mandatory.
    if (rest.size() >= 2 && rest[1] == "partitionUUID") {
        if (rest.size() < 3) {
            *reason = "Missing partition UUID";
            return FALSE;
        }
        uuid = rest[2];
    }
    line->file = Util_SafeStrdup(file.c_str());
    line->offset = offset;
    line->partitionUUID = uuid.empty() ? NULL : Util_SafeStrdup(uuid.c_str());
    return TRUE;
}

namespace {

bool IsBlockDevice(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

// The device path of the partition with that UUID, or "" when there is none.
std::string DevicePathFromUUID(const std::string &uuid)
{
    // A slash could make the joined path name something outside the directory, so such a UUID
    // counts as not found.
    if (uuid.find('/') != std::string::npos) {
        return "";
    }
    char resolved[PATH_MAX];
    std::string link = std::string(FLAT_PARTUUID_DIR "/") + uuid;
    return realpath(link.c_str(), resolved) != NULL ? resolved : "";
}

// The partition UUID of a device path, or "" when it has none.
std::string UUIDFromDevicePath(const char *path)
{
    DIR *dir = opendir(FLAT_PARTUUID_DIR);
    if (dir == NULL) {
        return "";
    }
    char wanted[PATH_MAX], resolved[PATH_MAX];
    std::string found;
    // The directory holds links to device nodes. Both sides go through realpath, so a device given
    // by another link to the same node still matches.
    if (realpath(path, wanted) != NULL) {
        while (struct dirent *entry = readdir(dir)) {
            std::string link = std::string(FLAT_PARTUUID_DIR "/") + entry->d_name;
            if (entry->d_name[0] != '.' && realpath(link.c_str(), resolved) != NULL &&
                strcmp(resolved, wanted) == 0) {
                found = entry->d_name;
                break;
            }
        }
    }
    closedir(dir);
    return found;
}

// The device numbers of a block device and of its partitions.
std::set<std::string> DeviceNumbers(dev_t dev)
{
    std::set<std::string> numbers;
    std::string self = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    numbers.insert(self);
    // sysfs keeps a directory per block device under its major:minor, where each partition is a
    // subdirectory with a dev file of its own. For a disk 8:0 with two partitions the set can be
    // 8:0, 8:1 and 8:2. Entries without a readable dev file are skipped, and if the directory
    // can't be opened the device's own number is still returned.
    std::string sysDir = "/sys/dev/block/" + self;
    DIR *dir = opendir(sysDir.c_str());
    if (dir == NULL) {
        return numbers;
    }
    while (struct dirent *entry = readdir(dir)) {
        std::ifstream devFile(sysDir + "/" + entry->d_name + "/dev");
        std::string number;
        if (entry->d_name[0] != '.' && devFile >> number) {
            numbers.insert(number);
        }
    }
    closedir(dir);
    return numbers;
}

// Whether a file system is mounted from the device or one of its partitions.
bool DeviceIsMounted(const char *path)
{
    struct stat st;
    // Plain files and paths that can't be examined count as not mounted, so RefuseMountedDevice
    // lets them through.
    if (stat(path, &st) != 0 || !S_ISBLK(st.st_mode)) {
        return false;
    }
    std::set<std::string> numbers = DeviceNumbers(st.st_rdev);
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, number;
        // The third field of a mountinfo line is the major:minor of the mounted file system, in
        // the same form as the strings from DeviceNumbers.
        if (fields >> id >> parent >> number && numbers.count(number) != 0) {
            return true;
        }
    }
    return false;
}

// The check that open and create make before they touch a device. The word in what serves the log
// message only; a mounted device gives EBUSY.
DiskLibError RefuseMountedDevice(const char *path, const char *what)
{
    if (!DeviceIsMounted(path)) {
        return DISKLIB_SUCCESS;
    }
    Log("DISKLIB-FLAT  : \"%s\" has mounted volumes; not using it to %s.\n", path, what);
    return DiskLibMakeErrorFromErrno(EBUSY);
}

DiskLibError OpenFailed(const char *path, DiskLibError err, const char *reason)
{
    Log("DISKLIB-FLAT  : \"%s\" : failed to %s (%d): %s.\n", path, "open", err, reason);
    return err;
}

std::string ResolvePath(const FlatExtentLine &line, const char *descDir)
{
    std::string file = line.file;
    // A UUID that resolves wins over the name in the line, so the partition is still found when
    // its /dev name has changed. If it doesn't resolve, the name stands.
    if (line.partitionUUID != NULL) {
        std::string device = DevicePathFromUUID(line.partitionUUID);
        if (!device.empty()) {
            file = device;
        }
    }
    // Only a relative name is joined to the descriptor's directory: disk.img with /vms becomes
    // /vms/disk.img, while absolute paths and http URLs stay as they are.
    if (descDir != NULL && descDir[0] != '\0' && file[0] != '/' &&
        file.compare(0, 7, "http://") != 0) {
        file = std::string(descDir) + "/" + file;
    }
    return file;
}

// Opens through the manager the flags choose, falling back to "Simple" once.
DiskLibError OpenHandle(const char *path, uint32 openFlags, AIOMgrHandle **aio)
{
    const DiskLibTunables *tunables = DiskLib_Tunables();
    const char *mgr = strncmp(path, "http://", 7) == 0          ? tunables->httpAioMgr
                      : (openFlags & DISKLIB_OPEN_BUFFERED) != 0 ? tunables->simpleAioMgr
                                                                 : tunables->unbufAioMgr;
    // Read access is requested whatever the flags ask for.
    int access = DiskLibOpenFlagsToFileAccess(openFlags) | FILEIO_OPEN_ACCESS_READ;
    // Runs at most twice. A failure under another manager switches mgr to the simple one, and a
    // failure under the simple one returns. An invalid result is reported as an unregistered
    // manager and returns at once, without the fallback.
    for (;;) {
        AIOMgrResult result = AIOMgr_Open(aio, path, access, FILEIO_OPEN, mgr);
        if (AIOMGR_IS_SUCCESS(result)) {
            return DISKLIB_SUCCESS;
        }
        if (AIOMGR_KIND(result) == AIOMGR_KIND_INVALID) {
            Log("DISKLIB-FLAT  : aiomgr '%s' not registered\n", mgr);
            return OpenFailed(path, DiskLibMakeErrorFromAIO(result), "aiomgr not registered");
        }
        if (strcasecmp(mgr, tunables->simpleAioMgr) == 0) {
            return OpenFailed(path, DiskLibMakeErrorFromAIO(result), "AIOMgr_Open failed");
        }
        Log("DISKLIB-FLAT  : Opening unbuffered failed; trying Simple\n");
        mgr = tunables->simpleAioMgr;
    }
}

DiskLibError StoreSize(const char *path, AIOMgrHandle *aio, uint64 *bytes)
{
    // A block device's capacity is not part of what stat reports about its node, so the kernel is
    // asked through BLKGETSIZE64, which answers in bytes like the file branch.
    if (IsBlockDevice(path)) {
        AIOMgrResult result = AIOMgr_Ioctl(aio, BLKGETSIZE64, bytes);
        if (!AIOMGR_IS_SUCCESS(result)) {
            return OpenFailed(path, DiskLibMakeErrorFromAIO(result), "Couldn't get device facts");
        }
        return DISKLIB_SUCCESS;
    }
    AIOMgrResult result = AIOMgr_GetSize(aio, bytes);
    if (!AIOMGR_IS_SUCCESS(result)) {
        return OpenFailed(path, DiskLibMakeErrorFromAIO(result), "Failed to get file size");
    }
    return DISKLIB_SUCCESS;
}

// (offset + length) × 512 bytes, or false when that leaves 64 bits.
bool RangeEnd(uint64 offset, uint64 length, uint64 *end)
{
    // An unsigned sum that wraps comes out below offset, which the first test catches; the second
    // keeps the multiplication within 64 bits. Offset 2048 and length 8 give 2056 sectors and an
    // end of 1052672 bytes. *end is left alone on failure.
    uint64 sectors = offset + length;
    if (sectors < offset || sectors > UINT64_MAX / DISKLIB_SECTOR_SIZE) {
        return false;
    }
    *end = sectors * DISKLIB_SECTOR_SIZE;
    return true;
}

DiskLibError FlatExtentOpen(uint32 openFlags, int32, const char *location, const char *descDir,
                            size_t clientSize, uint64 start, uint64 length, SectorCipher *dataKey,
                            DiskLibExtent **extent)
{
    *extent = NULL;
    FlatExtentLine line = {};
    const char *reason = "";
    if (!FlatExtentParseExtentLine(location, &line, &reason)) {
        Log("DISKLIB-FLAT  : FlatExtentParseExtentLine: %s\n", reason);
        DiskLibError err = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        Log("DISKLIB-FLAT  : \"%s\" : failed to %s (%d): %s.\n", location != NULL ? location : "",
            "parse", err, "");
        return err;
    }
    std::string path = ResolvePath(line, descDir);
    uint64 offset = line.offset;
    FlatExtentLineFree(&line);

    uint64 end;
    if (!RangeEnd(offset, length, &end)) {
        return OpenFailed(path.c_str(), DiskLib_MakeError(DISKLIB_INVALIDDISK, 0),
                          "Size of extent in descriptor file larger than real size");
    }
    AIOMgrHandle *aio = NULL;
    // A block device opened with DISKLIB_OPEN_NO_IO is neither checked for mounts nor opened. Its
    // aio stays NULL, and FlatExtentRWv then answers with DISKLIB_NOIO. A plain file is opened
    // even with that flag.
    if (!((openFlags & DISKLIB_OPEN_NO_IO) && IsBlockDevice(path.c_str()))) {
        DiskLibError err = RefuseMountedDevice(path.c_str(), "open");
        if (!DISKLIB_IS_SUCCESS(err)) {
            return OpenFailed(path.c_str(), err, "Device in use");
        }
        err = OpenHandle(path.c_str(), openFlags, &aio);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
        uint64 size = 0;
        err = StoreSize(path.c_str(), aio, &size);
        // end is exclusive, so an extent that stops exactly at the end of the store passes. A
        // reported size of 0 skips the comparison.
        if (DISKLIB_IS_SUCCESS(err) && size != 0 && end > size) {
            err = OpenFailed(path.c_str(), DiskLib_MakeError(DISKLIB_INVALIDDISK, 0),
                             "Size of extent in descriptor file larger than real size");
        }
        // The handle is open by now but no extent owns it yet, so a failure has to close it here.
        if (!DISKLIB_IS_SUCCESS(err)) {
            AIOMgr_Close(aio);
            return err;
        }
    }
    FlatExtent *f = (FlatExtent *)DiskLibLayerAlloc(DISKLIB_LAYER_EXTENT, sizeof(FlatExtent),
                                                    &flatExtentOps, clientSize);
    f->aio = aio;
    if (dataKey != NULL) {
        // The extent takes a reference of its own, released in FlatExtentClose, so it doesn't
        // depend on how long the caller keeps the key.
        SectorCipher_AddRef(dataKey);
    }
    f->cipher = dataKey;
    f->path = Util_SafeStrdup(path.c_str());
    f->descDir = Util_SafeStrdup(descDir != NULL ? descDir : "");
    f->length = length;
    f->start = start;
    f->offset = offset;
    // The product can't wrap: RangeEnd accepted offset + length, which is no smaller than length.
    f->lengthBytes = length * DISKLIB_SECTOR_SIZE;
    f->openFlags = openFlags;
    *extent = &f->extent;
    return DISKLIB_SUCCESS;
}

// The sync comes first because it needs the handle and the path. Its result is returned only after
// everything has been released, so the extent is gone even when an error comes back and must not
// be closed again.
DiskLibError FlatExtentClose(DiskLibExtent *e)
{
    FlatExtent *f = AsFlat(e);
    DiskLibError result = DiskLibExtentSyncAtClose(f->aio, f->openFlags, "DISKLIB-FLAT  ", f->path);
    if (f->aio != NULL) {
        AIOMgr_Close(f->aio);
    }
    if (f->cipher != NULL) {
        SectorCipher_Release(f->cipher);
    }
    free(f->path);
    free(f->descDir);
    free(f);
    return result;
}

// Both paths return DISKLIB_ASYNC. The outcome, even of a refused request, reaches the caller
// through completion, so the return value says nothing about success.
DiskLibError FlatExtentRWv(DiskLibExtent *e, DiskLibLayer *, VMIOVec *iov,
                           DiskLibIOCompletion *completion, uint32)
{
    FlatExtent *f = AsFlat(e);
    // startSector counts from the beginning of the extent. The last test catches a sum that
    // wrapped and would otherwise look like it lies within length.
    if (f->aio == NULL || iov->startSector + iov->numSectors > f->length ||
        iov->startSector + iov->numSectors < iov->startSector) {
        DiskLibIOCompletionReport(completion, iov->numBytes,
                                  DiskLib_MakeError(f->aio == NULL ? DISKLIB_NOIO : DISKLIB_INVAL, 0));
        return DISKLIB_ASYNC;
    }
    DiskLibAioCompletion *done = DiskLibAioCompletionNew(completion, iov->numBytes);
    // Position and cipher use different sector numbers. With offset 2048, start 4096 and
    // startSector 10, the data goes to sector 2058, byte 1053696, while the cipher is given sector
    // 4106. Mixing the two up would make existing encrypted data unreadable.
    DiskLibCryptQueue(f->cipher, f->aio, iov->entries, (int)iov->numEntries, !iov->read,
                      (iov->startSector + f->offset) * DISKLIB_SECTOR_SIZE, iov->numBytes,
                      DiskLibAioCompletionDone, done, iov->startSector + f->start);
    return DISKLIB_ASYNC;
}

DiskLibError FlatExtentCheckCreateParam(const DiskLibExtentCreateParam *param)
{
    if (param->u.flat.allocate == DISKLIB_ALLOC_ZERO && !param->create) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return DISKLIB_SUCCESS;
}

DiskLibError FlatExtentSpaceNeeded(const DiskLibExtentCreateParam *param,
                                   DiskLibSpaceNeeded **spaceList, Bool *fits)
{
    *fits = TRUE;
    if (IsBlockDevice(param->backingFile)) {
        return DISKLIB_SUCCESS;
    }
    // One sector is the estimate unless zeroing is asked for, since FillRange then writes at most
    // the last sector. Zeroing needs the full length, less the whole sectors an existing file
    // already has: length 1000 over a file of 153600 bytes, or 300 sectors, asks for 700. A size
    // of zero or below counts as nothing there.
    uint64 sectors = 1;
    if (param->u.flat.allocate == DISKLIB_ALLOC_ZERO) {
        sectors = param->length;
        if (!param->create) {
            int64 existing = File_GetSize(param->backingFile);
            uint64 have = existing > 0 ? (uint64)existing / DISKLIB_SECTOR_SIZE : 0;
            sectors = have < sectors ? sectors - have : 0;
        }
    }
    DiskLibSpaceNeededAdd(spaceList, param->backingFile, sectors);
    // Clamps instead of wrapping, so that a huge length isn't presented to the file-size check as
    // a small one.
    uint64 bytes = param->length > UINT64_MAX / DISKLIB_SECTOR_SIZE
                       ? UINT64_MAX
                       : param->length * DISKLIB_SECTOR_SIZE;
    *fits = File_SupportsFileSize(param->backingFile, bytes);
    return DISKLIB_SUCCESS;
}

// The library's shared 2 MiB of zeros, page aligned.
const uint8 *ZeroBuffer(void)
{
    // A function-local static is initialised once even when several threads arrive together. The
    // buffer lives as long as the process and is shared, so nobody may write to it: a changed byte
    // would end up in each later fill.
    static const uint8 *zeros = [] {
        void *buffer = NULL;
        if (posix_memalign(&buffer, 4096, FLAT_ZERO_BUFFER_SIZE) != 0) {
            Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
        }
        memset(buffer, 0, FLAT_ZERO_BUFFER_SIZE);
        return (const uint8 *)buffer;
    }();
    return zeros;
}

// Fills the byte range from..to, with to exclusive. No callback is passed, so the queue call's
// result is taken as that of the write and the next piece starts after it. The zeros go through
// the cipher numbered as in FlatExtentRWv, so a later read decrypts them back to zeros.
DiskLibError WriteZeros(AIOMgrHandle *aio, SectorCipher *cipher, uint64 from, uint64 to,
                        uint64 unit, uint64 offset, uint64 start, DiskLibProgress *progress)
{
    for (uint64 pos = from; pos < to;) {
        // The last piece may be shorter: 200 sectors with a unit of 128 go out as 128 and then 72.
        uint64 bytes = to - pos < unit ? to - pos : unit;
        struct iovec entry = {(void *)ZeroBuffer(), (size_t)bytes};
        // Turns the file position back into the cipher's sector number. With offset 2048 and start
        // 4096, byte 1114112 is sector 2176, so the cipher gets 2176 - 2048 + 4096 = 4224.
        AIOMgrResult result = DiskLibCryptQueue(cipher, aio, &entry, 1, TRUE, pos, bytes, NULL,
                                                NULL, pos / DISKLIB_SECTOR_SIZE - offset + start);
        if (!AIOMGR_IS_SUCCESS(result)) {
            return DiskLibMakeErrorFromAIO(result);
        }
        pos += bytes;
        DiskLibProgressAdd(progress, bytes);
        // Looked at after each piece, so a cancelled fill leaves the range partly written;
        // FlatExtentCreate then removes the file if it had created it.
        if (progress != NULL && progress->cancelled) {
            return DiskLib_MakeError(DISKLIB_CANCELLED, 0);
        }
    }
    return DISKLIB_SUCCESS;
}

// Writes the range, its last sector or nothing, by the allocation type.
DiskLibError FillRange(const DiskLibExtentCreateParam *param, AIOMgrHandle *aio,
                       SectorCipher *cipher, uint64 start, DiskLibProgress *progress)
{
    uint64 offset = param->u.flat.backingFileOffset;
    uint64 from = offset * DISKLIB_SECTOR_SIZE, to;
    if (!RangeEnd(offset, param->length, &to)) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // An existing device is left as it is, and so is a file longer than the range, with one
    // exception: a ZELDRA file exactly one sector too long is cut back. For 8 sectors at offset 0,
    // to is 4096, and a file of 4608 bytes is trimmed to 4096. A file no longer than the range
    // goes on to the fill below.
    if (!param->create) {
        if (IsBlockDevice(param->backingFile)) {
            return DISKLIB_SUCCESS;
        }
        uint64 size = 0;
        AIOMgr_GetSize(aio, &size);
        if (size > to) {
            if (param->type == DISKLIB_EXTENT_ZELDRA && size - to == DISKLIB_SECTOR_SIZE) {
                AIOMgrResult result = AIOMgr_SetSize(aio, to);
                return AIOMGR_IS_SUCCESS(result) ? (DiskLibError)DISKLIB_SUCCESS
                                                 : DiskLibMakeErrorFromAIO(result);
            }
            if (param->type == DISKLIB_EXTENT_ZELDRA) {
                Warning("DISKLIB-FLAT  : Create: unexpected size diff: %lld", (long long)(size - to));
            }
            return DISKLIB_SUCCESS;
        }
    }
    uint64 unit = FLAT_CREATE_UNIT;
    // Writing just the last sector extends a new file to its full length without writing the rest.
    // For offset 0 and length 1000, from moves to 511488 and a single sector is written. The empty
    // range has to return first, or the subtraction could wrap below zero.
    if (param->u.flat.allocate == DISKLIB_ALLOC_ON_DEMAND) {
        if (param->u.flat.skipLastSector || to == from) {
            return DISKLIB_SUCCESS;
        }
        from = to - DISKLIB_SECTOR_SIZE;
        unit = DISKLIB_SECTOR_SIZE;
    }
    return WriteZeros(aio, cipher, from, to, unit, offset, start, progress);
}

DiskLibError FlatExtentCreate(const DiskLibExtentCreateParam *given, SectorCipher *dataKey,
                              uint64 start, DiskLibProgress *progress)
{
    // A ZELDRA parameter keeps its allocation type in its own part of the union, and its
    // extent is opened as flat at offset 0: read as a flat one, its fields would give an
    // offset of terabytes.
    DiskLibExtentCreateParam flat = *given;
    if (given->type != DISKLIB_EXTENT_FLAT) {
        int32 allocate = given->u.zeldra.allocate;
        // Just the union is replaced. type keeps its value, which FillRange needs to recognise a
        // ZELDRA file.
        memset(&flat.u, 0, sizeof flat.u);
        flat.u.flat.allocate = allocate;
    }
    const DiskLibExtentCreateParam *param = &flat;
    // Comes before the file is created and before any path that unlinks it, so a refusal leaves
    // the store untouched.
    DiskLibError err = RefuseMountedDevice(param->backingFile, "create");
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (param->create) {
        err = DiskLibCreateFile(param->backingFile, param->hintFile, FALSE);
        if (!DISKLIB_IS_SUCCESS(err)) {
            return err;
        }
    }
    AIOMgrHandle *aio = NULL;
    AIOMgrResult result = AIOMgr_Open(&aio, param->backingFile,
                                      FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                      FILEIO_OPEN, DiskLib_Tunables()->simpleAioMgr);
    if (!AIOMGR_IS_SUCCESS(result)) {
        err = DiskLibMakeErrorFromAIO(result);
    } else {
        err = FillRange(param, aio, dataKey, start, progress);
        AIOMgr_Close(aio);
    }
    // Undoes only what this call made: a store that existed before survives a failed open or fill.
    // The handle is closed by this point.
    if (!DISKLIB_IS_SUCCESS(err) && param->create) {
        File_UnlinkNoFollow(param->backingFile);
    }
    return err;
}

// The name as a descriptor line shows it: the last component for a file in the
// descriptor's directory, else the whole path.
std::string LineName(const char *file, const char *descDir)
{
    const char *slash = strrchr(file, '/');
    if (slash == NULL) {
        return file;
    }
    std::string dir(file, slash - file);
    // The directories are compared as text, so /vms/ does not match the directory of /vms/a.img,
    // whereas /vms does and yields a.img. For /a.img the part before the slash is empty, hence the
    // separate test for the root.
    if (descDir != NULL && (dir == descDir || (dir.empty() && strcmp(descDir, "/") == 0))) {
        return slash + 1;
    }
    return file;
}

char *ComposeLine(const char *prefix, const char *file, const char *descDir, uint64 offset,
                  const char *suffix)
{
    std::string name = LineName(file, descDir);
    std::string shown;
    // Quotes are enough for blanks and inner quotes, as the parser reads up to the last quote. A
    // newline would split the descriptor line, so such a name is escaped and left unquoted. Then
    // the quote, blank, tab and bar need escaping too, or the parser would take the quoted branch
    // or split the name.
    if (name.find('\n') != std::string::npos) {
        int escape[256] = {};
        escape[(uint8)'|'] = escape[(uint8)'\n'] = escape[(uint8)'"'] = escape[(uint8)' '] =
            escape[(uint8)'\t'] = 1;
        size_t size;
        char *escaped = Escape_Do('|', escape, name.data(), name.size(), &size);
        shown.assign(escaped, size);
        free(escaped);
    } else {
        shown = "\"" + name + "\"";
    }
    // Looked up with the full path, since name may have lost its directory.
    std::string uuid = UUIDFromDevicePath(file);
    char *line;
    if (uuid.empty()) {
        line = Str_Asprintf(NULL, "%s%s %llu%s", prefix, shown.c_str(), (unsigned long long)offset,
                            suffix);
    } else {
        line = Str_Asprintf(NULL, "%s%s %llu partitionUUID %s%s", prefix, shown.c_str(),
                            (unsigned long long)offset, uuid.c_str(), suffix);
    }
    return line;
}

DiskLibError FlatExtentMakeExtentLine(const DiskLibExtentCreateParam *param, const char *descDir,
                                      char **line)
{
    *line = ComposeLine("FLAT ", param->backingFile, descDir, param->u.flat.backingFileOffset,
                        "\n");
    return DISKLIB_SUCCESS;
}

// Gives the parameters of an extent line without the keyword and the newline, a form that
// FlatExtentParseExtentLine can read.
char *FlatExtentGetFileName(DiskLibExtent *e)
{
    FlatExtent *f = AsFlat(e);
    return ComposeLine("", f->path, f->descDir, f->offset, "");
}

DiskLibError FlatExtentGetInfo(DiskLibExtent *e, DiskLibExtentInfo **info)
{
    FlatExtent *f = AsFlat(e);
    DiskLibExtentInfo *i = (DiskLibExtentInfo *)Util_SafeCalloc(1, sizeof *i);
    i->fileName = Util_SafeStrdup(f->path);
    i->size = f->length;
    i->type = DISKLIB_EXTENT_FLAT;
    struct stat st;
    // st_blocks counts 512-byte units actually allocated, so a sparse file reports less than its
    // size. It covers the whole file, not just this extent's range. A device, or a path that stat
    // can't read, reports the full extent length.
    i->allocated = stat(f->path, &st) == 0 && S_ISREG(st.st_mode)
                       ? (uint64)st.st_blocks * DISKLIB_SECTOR_SIZE
                       : f->lengthBytes;
    *info = i;
    return DISKLIB_SUCCESS;
}

// Replaces the recorded name only. The file is not renamed here, and I/O continues on the handle
// already open.
DiskLibError FlatExtentSetFileName(DiskLibExtent *e, const DiskLibExtentInfo *info)
{
    FlatExtent *f = AsFlat(e);
    free(f->path);
    f->path = Util_SafeStrdup(info->fileName);
    return DISKLIB_SUCCESS;
}

Bool FlatExtentWaitIO(DiskLibExtent *e)
{
    FlatExtent *f = AsFlat(e);
    return f->aio != NULL && AIOMgr_Wait(f->aio, FALSE, NULL);
}

DiskLibError FlatExtentSetIOMode(DiskLibExtent *e, int32 mode)
{
    FlatExtent *f = AsFlat(e);
    // Other modes, and extents without a handle, are ignored and still report success, as the mode
    // ends up as a mere access hint.
    if (f->aio != NULL && (mode == 2 || mode == 3)) {
        AIOMgr_SetAccessHint(f->aio, mode == 3);
    }
    return DISKLIB_SUCCESS;
}

// The cluster-file-system record: its lines name the file only.
DiskLibError ZeldraExtentMakeExtentLine(const DiskLibExtentCreateParam *param,
                                        const char *descDir, char **line)
{
    std::string name = LineName(param->backingFile, descDir);
    // u.flat may be read only in the other branch, because a ZELDRA parameter uses a different
    // member of the same union.
    if (param->type == DISKLIB_EXTENT_ZELDRA) {
        *line = Str_Asprintf(NULL, "ZELDRA \"%s\"\n", name.c_str());
    } else {
        *line = Str_Asprintf(NULL, "FLAT \"%s\" %llu\n", name.c_str(),
                             (unsigned long long)param->u.flat.backingFileOffset);
    }
    return DISKLIB_SUCCESS;
}

DiskLibError ZeldraExtentNoOpen(uint32, int32, const char *, const char *, size_t, uint64, uint64,
                                SectorCipher *, DiskLibExtent **extent)
{
    // ZELDRA lines are opened with the flat back-end; this table only validates and creates.
    *extent = NULL;
    return DiskLib_MakeError(DISKLIB_NOTSUPPORTED, 0);
}

}  // namespace

// The entries are positional and must keep the order of the members of DiskLibExtentOps.
// FlatExtentOpen attaches this table to each extent it makes.
const DiskLibExtentOps flatExtentOps = {
    "flat",
    FlatExtentOpen,
    FlatExtentClose,
    DiskLibExtentRWvMapWhole,
    FlatExtentRWv,
    FlatExtentCheckCreateParam,
    FlatExtentSpaceNeeded,
    FlatExtentCreate,
    FlatExtentMakeExtentLine,
    FlatExtentGetFileName,
    DiskLibExtentNoDescriptorOffset,
    FlatExtentGetInfo,
    FlatExtentSetFileName,
    DISKLIB_EXTENT_NO_MAINTENANCE,
    FlatExtentWaitIO,
    FlatExtentSetIOMode,
    DiskLibExtentNoFlush,
    DiskLibExtentRefuseInvalidate,
    DiskLibExtentMarkNothing,
    {},
};

// Also positional. Since its open entry always refuses, no extent is opened through this table,
// and entries such as close, read/write and info can be NULL. Creation is shared with the flat
// table, which is why FlatExtentCreate handles both parameter layouts.
const DiskLibExtentOps zeldraExtentOps = {
    "zeldra",
    ZeldraExtentNoOpen,
    NULL,
    NULL,
    NULL,
    DiskLibExtentSuccessParam,
    DiskLibExtentSpaceFits,
    FlatExtentCreate,
    ZeldraExtentMakeExtentLine,
    DiskLibExtentEmptyFileName,
    DiskLibExtentNoDescriptorOffset,
    NULL,
    NULL,
    DISKLIB_EXTENT_NO_MAINTENANCE,
    NULL,
    DiskLibExtentIgnoreIOMode,
    NULL,
    NULL,
    NULL,
    {},
};
