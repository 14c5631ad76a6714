// Shared routines: extent file names, log forms of paths, new files, the remembered failed
// file, space accounting, disk identifiers and progress.
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "diskLibInt.h"
#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "unicode.h"
#include "utilMem.h"
#include "uuid.h"
#include "vm_assert.h"

static char *DiskLibDup(const std::string &s)
{
    return Util_SafeStrdup(s.c_str());
}

// Splits a path into the part before the file name's extension and the extension (with its
// dot); the extension is looked for in the file name only.
static void DiskLibStemAndExt(const std::string &path, std::string *stem, std::string *ext)
{
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot before the file name belongs to a folder: "/a.b/disk" has no extension, while
    // "/a.b/disk.dsk" splits into "/a.b/disk" and ".dsk".
    if (dot == std::string::npos || dot < nameStart) {
        *stem = path;
        ext->clear();
        return;
    }
    *stem = path.substr(0, dot);
    *ext = path.substr(dot);
}

// Index counts from 0 but names count from 1: "disk.dsk" with index 0 and infix "s" becomes
// "disk-s001.dsk". Index -1 leaves the number out, as in "disk-flat.dsk".
char *DiskLibExtentFileName(const char *path, int index, const char *infix)
{
    std::string stem, ext;
    DiskLibStemAndExt(path, &stem, &ext);
    char number[16] = "";
    if (index != -1) {
        snprintf(number, sizeof number, "%03d", index + 1);
    }
    return DiskLibDup(stem + "-" + infix + number + ext);
}

char *DiskLibSparseExtentFileName(const char *path, int index)
{
    return DiskLibExtentFileName(path, index, "s");
}

char *DiskLibFlatExtentFileName(const char *path, int index)
{
    return DiskLibExtentFileName(path, index, "f");
}

char *DiskLibMonolithicFlatFileName(const char *path)
{
    return DiskLibExtentFileName(path, -1, "flat");
}

char *DiskLibZeldraExtentFileName(int createType, const char *path)
{
    const char *infix = NULL;
    switch (createType) {
        case DISKLIB_CREATETYPE_ZELDRA:
            infix = "flat";
            break;
        case DISKLIB_CREATETYPE_ZELDRA_SPARSE:
            infix = "delta";
            break;
        case DISKLIB_CREATETYPE_ZELDRA_RDM:
            infix = "rdm";
            break;
        case DISKLIB_CREATETYPE_ZELDRA_RDMP:
            infix = "rdmp";
            break;
        case DISKLIB_CREATETYPE_ZELDRA_FLAT_DELTA:
            infix = "flatdelta";
            break;
        default:
            // The type must be one of the five above; no other has an infix here.
            NOT_IMPLEMENTED();
    }
    return DiskLibExtentFileName(path, -1, infix);
}

// The first extent is the disk's own path; later ones get a two-digit number, so index 1 of
// "disk.dsk" is "disk-02.dsk".
char *DiskLibLegacyExtentFileName(const char *path, int index)
{
    if (index == 0) {
        return Util_SafeStrdup(path);
    }
    std::string stem, ext;
    DiskLibStemAndExt(path, &stem, &ext);
    if (ext == ".REDO") {
        // disk.dsk.REDO: the extension is ".dsk.REDO".
        std::string innerExt;
        // The split writes to stem while still reading its path argument, so it needs a copy.
        // Passing stem itself would shorten the path before the extension is taken from it.
        std::string outer = stem;
        DiskLibStemAndExt(outer, &stem, &innerExt);
        ext = innerExt + ext;
    }
    char number[16];
    snprintf(number, sizeof number, "-%02d", index + 1);
    return DiskLibDup(stem + number + ext);
}

char *DiskLibPathForLog(const char *path)
{
    static const char *const remoteSchemes[] = {"authd://", "zorva-nfc://", "zorva-nfcssl://",
                                                "ha-nfc://", "ha-nfcssl://"};
    std::string copy(path);
    size_t at = copy.find('@');
    size_t colon = at == std::string::npos ? std::string::npos : copy.find(':', at);
    // Without an '@' followed later by a colon, the path is returned unchanged.
    if (colon == std::string::npos) {
        return DiskLibDup(copy);
    }
    for (const char *scheme : remoteSchemes) {
        if (strncasecmp(path, scheme, strlen(scheme)) == 0) {
            // The search starts at that colon, so an earlier '?' or '!' does not end the path. If
            // neither follows, cut is npos and the whole path stays.
            size_t cut = copy.find_first_of("?!", colon);
            return DiskLibDup(copy.substr(0, cut));
        }
    }
    return DiskLibDup(copy);
}

// The permission bits of a new file, by the configured mode.
static int DiskLibCreateFileMode(int mode, const char *path, const char *hintPath, Bool *exact)
{
    *exact = FALSE;
    if (mode == DISKLIB_CREATEFILE_POSIX_UMASK) {
        return 0666;  // the open applies the umask
    }
    if (mode == DISKLIB_CREATEFILE_POSIX_CLONE) {
        struct stat st;
        if (hintPath != NULL && stat(hintPath, &st) == 0) {
            *exact = TRUE;
            // Keeps read and write bits and drops the rest: a hint file with 0755 gives 0644. The
            // exact flag makes the caller set this mode again after the open, since the umask may
            // have removed bits.
            return st.st_mode & 0666;
        }
        Log("DISKLIB-LIB   : Cannot get file permission for %s (hint '%s'), using default\n", path,
            hintPath != NULL ? hintPath : "<none>");
    }
    // Owner access only, also when cloning was asked for but the hint is missing or cannot be
    // examined.
    return 0600;
}

DiskLibError DiskLibCreateFile(const char *path, const char *hintPath, Bool overwrite)
{
    const DiskLibTunables *tunables = DiskLib_Tunables();
    // An installed function replaces the whole creation, including the mode handling and logging
    // below.
    if (tunables->createFileFn != NULL) {
        return tunables->createFileFn(path, hintPath, overwrite);
    }
    Bool exact = FALSE;
    int mode = DiskLibCreateFileMode(tunables->createFileMode, path, hintPath, &exact);
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    FileIOResult fr =
        FileIO_Create(&fd, path, FILEIO_OPEN_ACCESS_WRITE,
                      overwrite ? FILEIO_OPEN_CREATE_EMPTY : FILEIO_OPEN_CREATE_SAFE, mode);
    if (fr == FILEIO_SUCCESS) {
        if (exact && fchmod(fd.posix, mode) != 0) {
            // FILEIO_ERROR makes the final conversion read errno, which at this point holds the
            // reason fchmod failed.
            fr = FILEIO_ERROR;
        }
        // Closing may change errno, so the value from fchmod is carried across it. A close failure
        // is recorded only if nothing failed before it.
        int savedErrno = errno;
        if (FileIO_Close(&fd) && fr == FILEIO_SUCCESS) {
            fr = FILEIO_CANCELLED;  // a failed close counts as result 1
        }
        errno = savedErrno;
    }
    if (fr != FILEIO_SUCCESS) {
        // Logging may change errno too, and the conversion below depends on it.
        int savedErrno = errno;
        Log("DISKLIB-LIB   : Cannot create file %s\n", path);
        errno = savedErrno;
        return DiskLibMakeErrorFromFileIO(fr);
    }
    return DISKLIB_SUCCESS;
}

// Owns a heap copy of the path, or is NULL when no failure is remembered.
static std::atomic<char *> failedFileName;

void DiskLibSetFailedFileName(const char *path)
{
    char *copy = path != NULL ? Util_SafeStrdup(path) : NULL;
    char *old = failedFileName.load();
    // A failed exchange reloads old, so the loop ends with exactly the pointer this call replaced.
    // Concurrent setters thus each free a different string.
    while (!failedFileName.compare_exchange_weak(old, copy)) {
    }
    free(old);
}

void DiskLibClearFailedFileName(void)
{
    DiskLibSetFailedFileName(NULL);
}

char *DiskLib_GetFailedFileName(void)
{
    char *name = failedFileName.load();
    return name != NULL ? Util_SafeStrdup(name) : NULL;
}

// Sums the need per file system: extents of 2048 and 4096 sectors on the same one become a single
// node of 6144, which keeps the first path. The list must start as NULL.
void DiskLibSpaceNeededAdd(DiskLibSpaceNeeded **list, const char *path, uint64 sectors)
{
    char *fsId = File_GetUniqueFileSystemID(path);
    if (fsId == NULL) {
        Warning("DISKLIB-LIB   : Unable to get file system ID for filename \"%s\"\n", path);
        // Sectors whose file system cannot be identified are left out of the totals.
        return;
    }
    for (DiskLibSpaceNeeded *node = *list; node != NULL; node = node->next) {
        if (strcmp(node->fsId, fsId) == 0) {
            node->sectors += sectors;
            free(fsId);
            return;
        }
    }
    DiskLibSpaceNeeded *node = (DiskLibSpaceNeeded *)Util_SafeCalloc(1, sizeof *node);
    // The node takes over fsId, and DiskLibSpaceNeededFree releases it.
    node->fsId = fsId;
    node->path = Util_SafeStrdup(path);
    node->sectors = sectors;
    node->next = *list;
    *list = node;
}

void DiskLibSpaceNeededFree(DiskLibSpaceNeeded *list)
{
    while (list != NULL) {
        DiskLibSpaceNeeded *next = list->next;
        free(list->fsId);
        free(list->path);
        free(list);
        list = next;
    }
}

char *DiskLibNewUUID(void)
{
    char *uuid = UUID_CreateRandom();
    // Sixteen bytes as two hex digits each, with 15 separators, make 47 characters. The overwrite
    // below relies on that layout.
    if (uuid == NULL || strlen(uuid) != 47) {
        NOT_IMPLEMENTED();
    }
    // Replaces the first three bytes and the high digit of the fourth, without a terminator, so
    // the remaining digits stay random.
    memcpy(uuid, "60 00 A8 3", 10);
    return uuid;
}

DiskLibProgress *DiskLibProgressCreate(DiskLibProgressFunc callback, void *data, uint64 total)
{
    if (callback == NULL) {
        return NULL;
    }
    DiskLibProgress *progress = (DiskLibProgress *)Util_SafeCalloc(1, sizeof *progress);
    progress->total = total != 0 ? total : 1;
    // Total is in sectors, as DiskLibProgressAdd counts: 4000000 sectors give an interval of 4000,
    // and fewer than 2000 give 1.
    progress->interval = progress->total / 1000 != 0 ? progress->total / 1000 : 1;
    progress->callback = callback;
    progress->data = data;
    return progress;
}

void DiskLibProgressAdd(DiskLibProgress *progress, uint64 bytes)
{
    // NULL is what DiskLibProgressCreate returns without a callback, so callers need not test for
    // it. After a cancel nothing more is counted.
    if (progress == NULL || progress->cancelled) {
        return;
    }
    // Rounds down on each call: 1000 bytes count as one sector and the remainder is not carried
    // over.
    uint64 step = bytes / DISKLIB_SECTOR_SIZE;
    uint64 before = progress->done;
    progress->done += step;
    uint64 interval = progress->interval;
    // Reports when the count crosses a multiple of the interval or meets the total. With an
    // interval of 100, going from 95 to 105 reports, 105 to 150 does not.
    Bool report =
        progress->done == progress->total ||
        (interval != 0 && (step >= interval || progress->done / interval > before / interval));
    if (report && progress->callback != NULL &&
        !progress->callback(progress->data, progress->done, progress->total)) {
        // The callback stops the work by returning FALSE; the caller has to look at this flag, as
        // nothing is returned.
        progress->cancelled = TRUE;
    }
}

Bool DiskLibProgressPhasesReport(DiskLibProgressPhases *phases, uint64 done, uint64 total)
{
    // The first pass records its total, which later scales the second, so it must report at least
    // once before firstPass is cleared.
    if (phases->firstPass) {
        phases->firstTotal = total;
        phases->twoPhase = TRUE;
    }
    if (phases->callback == NULL) {
        return TRUE;
    }
    if (!phases->twoPhase) {
        return phases->callback(phases->data, done, total);
    }
    uint64 first = phases->firstTotal;
    if (phases->firstPass) {
        return phases->callback(phases->data, done, 2 * first);
    }
    // Each pass fills half of a 2 * first scale. With a first total of 100, a second pass at 30 of
    // 60 adds 50 and reports 150 of 200. The product is formed in 128 bits because it can exceed
    // 64, and an empty second pass stays at the halfway mark.
    uint64 scaled = total == 0 ? 0 : (uint64)((unsigned __int128)done * first / total);
    return phases->callback(phases->data, first + scaled, 2 * first);
}

void DiskLibSplitPath(const char *path, char **directory, char **fileName)
{
    char *volume = NULL;
    char *dir = NULL;
    char *base = NULL;
    File_SplitName(path, &volume, &dir, &base);
    if (directory != NULL) {
        std::string joined = std::string(volume != NULL ? volume : "") + (dir != NULL ? dir : "");
        *directory = File_StripSlashes(joined.c_str());
    }
    if (fileName != NULL) {
        *fileName = base;
        // Ownership moves to the caller, so the free below must find NULL. When fileName is NULL,
        // base is freed here instead.
        base = NULL;
    }
    free(volume);
    free(dir);
    free(base);
}
