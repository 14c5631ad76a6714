// Roaming VM sessions: progress in bytes, the VM's state files and their copies between the
// master and the shadow directory.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "file.h"
#include "fileIO.h"
#include "koru.h"
#include "log.h"
#include "roamingSession.h"
#include "snapshotDisk.h"
#include "str.h"
#include "utilMem.h"

void RoamingVMProgressReport(RoamingVMProgress *progress, uint64 bytesInStep)
{
    if (progress == NULL || progress->callback == NULL || progress->total == 0) {
        return;
    }
    double share = (double)(progress->done + bytesInStep) / (double)progress->total;
    progress->callback(progress->clientData, (int)(share * 100.0));
}

void RoamingVMProgressBeginStep(RoamingVMProgress *progress, int64 bytes)
{
    if (progress != NULL) {
        progress->stepBytes = bytes;
    }
}

void RoamingVMProgressEndStep(RoamingVMProgress *progress)
{
    if (progress == NULL) {
        return;
    }
    progress->done += progress->stepBytes > 0 ? (uint64)progress->stepBytes : 0;
    progress->stepBytes = 0;
    RoamingVMProgressReport(progress, 0);
}

Bool RoamingVMProgressDiskCb(void *data, uint64 current, uint64 maximum)
{
    RoamingVMProgress *progress = (RoamingVMProgress *)data;
    if (progress != NULL && progress->stepBytes > 0 && maximum > 0) {
        double share = (double)current / (double)maximum;
        RoamingVMProgressReport(progress, (uint64)(share * (double)progress->stepBytes));
    }
    return TRUE;
}

namespace {

// The master configuration name with its extension replaced.
char *ConfigSibling(const RoamingVMInfo *info, const char *extension)
{
    return File_ReplaceExtension(info->masterConfigName, extension, 2, ".rux", ".cfg");
}

// A state file is named inside its directory: a name that could reach elsewhere is left out.
bool PlainName(const char *name)
{
    return name != NULL && *name != '\0' && strchr(name, '/') == NULL && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

std::string Join(const char *dir, const char *name)
{
    return std::string(dir) + "/" + name;
}

}  // namespace

SnapshotStringList *RoamingVMListStateFiles(RoamingVMInfo *info, Dictionary *dict, Bool states,
                                            Bool policy)
{
    SnapshotStringList *list = NULL;
    std::vector<char *> names;
    if (states) {
        char *nvram = RoamingVMGetString(info, dict, 0, "nvram", "nvram");
        if (!PlainName(nvram)) {
            Log("ROAMINGVM:  %s: ignoring the NVRAM file '%s' outside the VM's folder.\n",
                "RoamingVMListStateFiles", nvram != NULL ? nvram : "");
            free(nvram);
        } else {
            names.push_back(nvram);
        }
        names.push_back(ConfigSibling(info, ".vmem"));
        names.push_back(ConfigSibling(info, ".vmss"));
    }
    if (policy && KORU_IsManagedVM(info->masterConfigPath)) {
        names.push_back(ConfigSibling(info, ".vmpl"));
        names.push_back(Util_SafeStrdup("koru.dat"));
    }
    for (char *name : names) {
        SnapshotStringListAdd(&list, name);
        free(name);
    }
    return list;
}

namespace {

FileIOResult CopyOne(const std::string &source, const std::string &dest, Bool noCache,
                     RoamingVMProgress *progress)
{
    static const char name[] = "RoamingVMCopyFile";
    FileIODescriptor in;
    FileIODescriptor out;
    FileIO_Invalidate(&in);
    FileIO_Invalidate(&out);
    FileIOResult r = FileIO_Open(&in, source.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
    if (r != FILEIO_SUCCESS) {
        Log("ROAMINGVM:  %s: Unable to read-open %s: file err %d\n", name, source.c_str(), r);
        return r;
    }
    int access = FILEIO_OPEN_ACCESS_WRITE | (noCache ? FILEIO_OPEN_SYNC : 0);
    r = FileIO_Open(&out, dest.c_str(), access, FILEIO_OPEN_CREATE_EMPTY);
    if (r != FILEIO_SUCCESS) {
        Log("ROAMINGVM:  %s: Unable to write-open %s: file err %d\n", name, dest.c_str(), r);
        FileIO_Close(&in);
        return r;
    }
    const size_t bufSize = 128 * 1024;
    void *buf = aligned_alloc(4096, bufSize);
    uint64 copied = 0;
    bool last = false;
    while (r == FILEIO_SUCCESS && !last) {
        size_t got = 0;
        r = FileIO_Read(&in, buf, bufSize, &got);
        if (r == FILEIO_READ_ERROR_EOF) {
            r = FILEIO_SUCCESS;
            last = true;
        } else if (r != FILEIO_SUCCESS) {
            Log("ROAMINGVM:  %s: Unable to read from %s: file err %d\n", name, source.c_str(), r);
            break;
        }
        size_t wrote = 0;
        if (got > 0 && (r = FileIO_Write(&out, buf, got, &wrote)) != FILEIO_SUCCESS) {
            Log("ROAMINGVM:  %s: Unable to write to %s: file err %d\n", name, dest.c_str(), r);
            break;
        }
        copied += got;
        RoamingVMProgressReport(progress, copied);
    }
    FileIO_Close(&in);
    if (FileIO_Close(&out) && r == FILEIO_SUCCESS) {
        r = FILEIO_ERROR;
    }
    free(buf);
    return r;
}

}  // namespace

// Every file goes to a temporary name beside its destination first; only when all of them
// are there do they replace the destinations, so a failed copy never costs a file.
SnapshotError RoamingVMCopyFile(const char *sourceDir, const char *destinationDir,
                                const SnapshotStringList *names, Bool noCache,
                                RoamingVMProgress *progress)
{
    std::vector<std::pair<std::string, std::string>> made;  // temporary, destination
    FileIOResult r = FILEIO_SUCCESS;
    for (const SnapshotStringList *n = names; n != NULL && r == FILEIO_SUCCESS; n = n->next) {
        std::string source = Join(sourceDir, n->str);
        if (!File_Exists(source.c_str())) {
            continue;
        }
        std::string dest = Join(destinationDir, n->str);
        std::string temp = dest + ".roamcopy";
        int64 size = File_GetSize(source.c_str());
        RoamingVMProgressBeginStep(progress, size > 0 ? size : 0);
        r = CopyOne(source, temp, noCache, progress);
        if (r != FILEIO_SUCCESS) {
            Warning("RoamingVM: could not copy to %s: %d\n", dest.c_str(), r);
            File_UnlinkNoFollowIfExists(temp.c_str());
        } else {
            made.emplace_back(temp, dest);
        }
        RoamingVMProgressEndStep(progress);
    }
    for (const auto &m : made) {
        if (r == FILEIO_SUCCESS && !File_ReplaceEx(m.second.c_str(), m.first.c_str(), FALSE)) {
            Warning("RoamingVM: could not copy to %s: %d\n", m.second.c_str(), FILEIO_ERROR);
            r = FILEIO_ERROR;
        }
        if (r != FILEIO_SUCCESS) {
            File_UnlinkNoFollowIfExists(m.first.c_str());
        }
    }
    return r == FILEIO_SUCCESS ? SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0)
                               : SnapshotMakeFileIOError(r);
}

Bool RoamingVMDeleteFiles(const char *dir, const SnapshotStringList *names)
{
    Bool ok = TRUE;
    for (const SnapshotStringList *n = names; n != NULL; n = n->next) {
        std::string path = Join(dir, n->str);
        if (File_UnlinkNoFollowIfExists(path.c_str()) != 0) {
            Warning("RoamingVM: could not delete %s\n", path.c_str());
            ok = FALSE;
        }
    }
    return ok;
}

void RoamingVMAddFileSizes(const char *dir, const SnapshotStringList *names,
                           RoamingVMProgress *progress)
{
    for (const SnapshotStringList *n = names; progress != NULL && n != NULL; n = n->next) {
        std::string path = Join(dir, n->str);
        int64 size = File_Exists(path.c_str()) ? File_GetSize(path.c_str()) : 0;
        if (size > 0) {
            progress->total += (uint64)size;
        }
    }
}

uint64 RoamingVMGetDiskSize(const char *path, KeySafeUserRing *keyRing)
{
    DiskHandle handle = NULL;
    DiskLibError err = SnapshotDiskOpen(path, 0x5, keyRing, &handle);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return 0;
    }
    DiskLibInfo *info = NULL;
    uint64 size = 0;
    if (DISKLIB_IS_SUCCESS(DiskLib_GetInfo(handle, &info))) {
        size = info->hostBytes;
        DiskLib_FreeInfo(info);
    }
    DiskLib_Close(handle);
    return size;
}
