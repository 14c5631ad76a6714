// The flat file attached as a loop device, its partitions mounted as volumes, and the device
// detached again.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <blkid/blkid.h>

#include "diskImages.h"
#include "file.h"
#include "fuseMountInt.h"
#include "hostinfoDaemon.h"
#include "id.h"
#include "log.h"
#include "str.h"

namespace {

const int kExitNotRun = 101;
const int kExitNoLiveMount = 102;
const int kMaxCandidates = 16;

const char *const kAppleTypes[] = {"hfs", "ufs", NULL};
const char *const kReadWriteTypes[] = {"ntfs-3g", "ntfs", "msdos", "hfs", "ufs",
                                       "ext2",    "ext3", "ext4",  NULL};
const char *const kReadOnlyTypes[] = {"ntfs", "ntfs-3g", "msdos", "hfs", "ufs",
                                      "ext2", "ext3",    "ext4",  NULL};

bool EndsWith(const std::string &text, const char *suffix)
{
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string BaseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

void ReportError(const char *format, FuseMountError err)
{
    char *text = FuseMount_GetErrorString(err);
    Log(format, text != NULL ? text : "");
    free(text);
}

// A volume folder that does not exist yet: the name, else "name 1" ... "name 15".
FuseMountError ChooseVolumeDir(const std::string &volume, std::string *dir)
{
    for (int i = 0; i < kMaxCandidates; i++) {
        std::string candidate = i == 0 ? volume : volume + " " + std::to_string(i);
        if (access(candidate.c_str(), F_OK) != 0 && errno == ENOENT) {
            *dir = candidate;
            return FUSEMOUNT_SUCCESS;
        }
    }
    return FUSEMOUNT_MOUNTPT_IN_USE;
}

// The file-system type libblkid finds on device ("" for none); false when the device cannot
// be probed or the answer is ambiguous.
bool ProbeFileSystem(const char *device, std::string *type)
{
    blkid_probe probe = blkid_new_probe_from_filename(device);
    if (probe == NULL) {
        return false;
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    int rc = blkid_do_safeprobe(probe);
    const char *value = NULL;
    type->clear();
    if (rc == 0 && blkid_probe_lookup_value(probe, "TYPE", &value, NULL) == 0 && value != NULL) {
        *type = value;
    }
    blkid_free_probe(probe);
    return rc == 0 || rc == 1;
}

// Whether the probed (Linux) type is one of the list's, by its own or its Linux name.
bool OnList(const std::string &probed, const char *const *types)
{
    for (int i = 0; types[i] != NULL; i++) {
        const char *linuxName = FuseMountLinuxType(types[i]);
        if (probed == types[i] || (linuxName != NULL && probed == linuxName)) {
            return true;
        }
    }
    return false;
}

FuseMountError MountPartition(FuseDiskHandle *handle, const char *device, const char *type,
                              const std::string &volume, std::string *dirOut)
{
    if (strcmp(type, "EFI") == 0) {
        return FUSEMOUNT_NO_MOUNTABLE_PARTITIONS;
    }
    const char *const *list = strncmp(type, "Apple_", 6) == 0 ? kAppleTypes
                              : handle->readOnly                ? kReadOnlyTypes
                                                                : kReadWriteTypes;
    // The type on the device decides among the list's; the whole list is tried only when it
    // cannot be probed. The image never picks a kernel file system the lists do not name.
    std::string probed;
    const char *found[] = {NULL, NULL};
    bool known = ProbeFileSystem(device, &probed);
    if (known && probed.empty()) {
        Log("No file system found on %s\n", device);
        return FUSEMOUNT_NO_MOUNTABLE_PARTITIONS;
    }
    if (known && !OnList(probed, list)) {
        Log("The file system %s on %s is not one that is mounted\n", probed.c_str(), device);
        return FUSEMOUNT_NO_MOUNTABLE_PARTITIONS;
    }
    found[0] = probed.c_str();
    std::string dir;
    FuseMountError err = ChooseVolumeDir(volume, &dir);
    if (err != FUSEMOUNT_SUCCESS) {
        return err;
    }
    if (!File_CreateDirectoryHierarchy(dir.c_str())) {
        return FUSEMOUNT_SYSTEM;
    }
    const char *const *types = known ? found : list;
    const char *options = handle->readOnly ? "nodev,nosuid,ro" : "nodev,nosuid";
    err = FuseMountMountWithTypes(device, dir.c_str(), TRUE, types, options);
    if (err != FUSEMOUNT_SUCCESS) {
        File_DeleteEmptyDirectory(dir.c_str());
        ReportError("Mount disk failed: %s\n", err);
    }
    *dirOut = dir;
    return err;
}

// All of a descriptor's bytes; the writer must have finished.
std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n > 0) {
            text.append(buf, (size_t)n);
        }
    }
    return text;
}

}  // namespace

FuseMountError FuseMountAttachAndMount(FuseDiskHandle *handle, int fd)
{
    FuseMountError result = FUSEMOUNT_NO_MOUNTABLE_PARTITIONS;
    int counter = 1;
    FILE *in = fdopen(dup(fd), "r");
    if (in == NULL) {
        return FUSEMOUNT_SYSTEM;
    }
    std::string volumeRoot;
    bool volumeRootMade = false;
    {
        char *r = FuseMountVolumeRoot();
        volumeRoot = r != NULL ? r : "";
        free(r);
    }
    std::string fileName = BaseName(handle->backingPath);
    char line[4096];
    bool stop = false;
    while (!stop && fgets(line, sizeof line, in) != NULL) {
        char device[4096], type[4096];
        if (sscanf(line, "%4095s %4095s", device, type) != 2) {
            continue;
        }
        if (EndsWith(type, "_partition_scheme")) {
            if (handle->rootBSDDev == NULL) {
                Log("BSD Device set to %s for disk %s\n", device, handle->backingPath);
                // Recorded at once: whoever finds the record finds the device to detach.
                result = FuseMountSetRootDevice(handle, device);
                if (result != FUSEMOUNT_SUCCESS) {
                    // Not recorded, but attached all the same: detached again below.
                    if (handle->rootBSDDev == NULL) {
                        handle->rootBSDDev = strdup(device);
                    }
                    stop = true;
                    continue;
                }
                result = FUSEMOUNT_NO_MOUNTABLE_PARTITIONS;
            }
            continue;
        }
        if (strcmp(type, "Windows_LDM") == 0) {
            Log("Dynamic disks not supported on this platform.\n");
            continue;
        }
        std::string volume = volumeRoot + "/" + fileName;
        if (counter > 1) {
            volume += ' ';
            volume += std::to_string(counter);
        }
        std::string dir;
        // The user's volumes lie in a folder only that user may enter.
        if (!volumeRootMade && !(volumeRootMade = FuseMountMakeVolumeRoot(volumeRoot.c_str()))) {
            FuseMountSetDetail("the folder '" + volumeRoot + "'");
            result = FUSEMOUNT_SYSTEM;
            stop = true;
            continue;
        }
        uid_t uid = Id_BeginSuperUser();
        FuseMountError err = MountPartition(handle, device, type, volume, &dir);
        Id_EndSuperUser(uid);
        if (err == FUSEMOUNT_NO_MOUNTABLE_PARTITIONS) {
            continue;
        }
        if (err != FUSEMOUNT_SUCCESS) {
            ReportError("Mount failed: %s\n", err);
            result = err;
            stop = true;
            continue;
        }
        result = FuseMountAddPartition(handle, dir.c_str(), device);
        stop = result != FUSEMOUNT_SUCCESS;
        counter += !stop;
    }
    fclose(in);
    if (handle->rootBSDDev != NULL && result != FUSEMOUNT_SUCCESS) {
        FuseMount_DetachRootDevice(handle);
        return result;
    }
    if (handle->rootBSDDev == NULL &&
        (result == FUSEMOUNT_SUCCESS || result == FUSEMOUNT_NO_MOUNTABLE_PARTITIONS)) {
        return FUSEMOUNT_INTERNAL;
    }
    return result;
}

FuseMountError FuseMount_MountAllPartitions(FuseDiskHandle *handle)
{
    if (handle->rootBSDDev != NULL) {
        Warning("Disk partitions already mounted\n");
        return FUSEMOUNT_DISK_IS_MOUNTED;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Warning("Failed to create pipe: %s\n", strerror(errno));
        return FUSEMOUNT_SYSTEM;
    }
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return FUSEMOUNT_SYSTEM;
    }
    if (pid == 0) {
        Hostinfo_ResetProcessState(fds, 2);
        close(fds[0]);
        Id_BeginSuperUser();
        // Root attaches the flat file of this mount only, opened once.
        int flat = FuseMountOpenFlatFile(handle);
        _exit(flat < 0 ? kExitNoLiveMount : DiskImages_Attach(flat, handle->readOnly, fds[1]));
    }
    close(fds[1]);
    // Read everything before waiting: a long listing must not block the child on a full pipe.
    std::string output = ReadAll(fds[0]);
    close(fds[0]);
    switch (FuseMountWaitChild(pid)) {
        case -1:
        case 128:
            return FUSEMOUNT_SYSTEM;
        case DISKIMAGES_NO_PARTITION_TABLE:
            return FUSEMOUNT_NO_MOUNTABLE_PARTITIONS;
        case kExitNotRun:
            Log("LIBFUSE   : Could not locate and execute hdiutil binary.\n");
            return FUSEMOUNT_MOUNT_APP_NOT_FOUND;
        case DISKIMAGES_LOOP_FAILED:
            return FUSEMOUNT_LOOP_FAILED;
        case kExitNoLiveMount:
            return FUSEMOUNT_DISK_NOT_MOUNTED;
        default:
            break;
    }
    int memFd = memfd_create("attach", MFD_CLOEXEC);
    if (memFd < 0 || write(memFd, output.data(), output.size()) != (ssize_t)output.size() ||
        lseek(memFd, 0, SEEK_SET) != 0) {
        if (memFd >= 0) {
            close(memFd);
        }
        return FUSEMOUNT_SYSTEM;
    }
    FuseMountError err = FuseMountAttachAndMount(handle, memFd);
    close(memFd);
    return err;
}

char *FuseMountFindLoopDevice(const char *flatPath)
{
    DIR *dir = opendir("/sys/block");
    if (dir == NULL) {
        return NULL;
    }
    char *found = NULL;
    for (struct dirent *e; found == NULL && (e = readdir(dir)) != NULL;) {
        if (strncmp(e->d_name, "loop", 4) != 0) {
            continue;
        }
        std::string device = std::string("/dev/") + e->d_name;
        char *backing = DiskImages_BackingFile(device.c_str());
        if (backing != NULL && strcmp(backing, flatPath) == 0) {
            found = strdup(device.c_str());
        }
        free(backing);
    }
    closedir(dir);
    return found;
}

// Whether device is attached with the disk's flat file behind it.
static bool AttachedToFlatFile(const FuseDiskHandle *handle, const char *device)
{
    char *backing = DiskImages_BackingFile(device);
    bool attached = backing != NULL && strcmp(backing, handle->flatPath) == 0;
    free(backing);
    return attached;
}

// The record follows what is attached: a device detached (by us, or by anyone before us) is
// no longer named, so a later unmount or mount does not stumble over it.
static FuseMountError ForgetRootDevice(FuseDiskHandle *handle)
{
    FuseMountError err = FuseMountSetRootDevice(handle, NULL);
    if (err == FUSEMOUNT_DISK_NOT_MOUNTED) {
        free(handle->rootBSDDev);
        handle->rootBSDDev = NULL;
        return FUSEMOUNT_SUCCESS;
    }
    return err;
}

// Whether a file system is mounted at path: it lies on another device than its parent.
static bool IsMountPoint(const char *path)
{
    struct stat here, parent;
    std::string up = std::string(path) + "/..";
    return stat(path, &here) == 0 && stat(up.c_str(), &parent) == 0 &&
           (here.st_dev != parent.st_dev || here.st_ino == parent.st_ino);
}

Bool FuseMount_PartitionsInUse(FuseDiskHandle *handle)
{
    if (handle->rootBSDDev == NULL || !AttachedToFlatFile(handle, handle->rootBSDDev)) {
        return FALSE;
    }
    char **paths = NULL;
    int count = 0;
    if (FuseMount_GetPartitionMounts(handle, &paths, &count) != FUSEMOUNT_SUCCESS) {
        return FALSE;
    }
    Bool inUse = FALSE;
    for (int i = 0; i < count; i++) {
        inUse = inUse || IsMountPoint(paths[i]);
        free(paths[i]);
    }
    free(paths);
    return inUse;
}

FuseMountError FuseMount_DetachRootDevice(FuseDiskHandle *handle)
{
    if (handle->rootBSDDev == NULL) {
        return FUSEMOUNT_SUCCESS;
    }
    // Nobody else's record is changed, not even to forget a device.
    if (!FuseMountOwns(handle) || !FuseMountCanUnmount(handle)) {
        return FUSEMOUNT_PERM;
    }
    if (access(handle->rootBSDDev, F_OK) != 0 || !AttachedToFlatFile(handle, handle->rootBSDDev)) {
        Log("Loop device %s no longer holds disk %s\n", handle->rootBSDDev, handle->diskName);
        return ForgetRootDevice(handle);
    }
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        return FUSEMOUNT_SYSTEM;
    }
    if (pid == 0) {
        Hostinfo_ResetProcessState(NULL, 0);
        Id_BeginSuperUser();
        _exit(DiskImages_Detach(handle->rootBSDDev, handle->flatPath) ? 0 : 1);
    }
    if (FuseMountWaitChild(pid) != 0) {
        return FUSEMOUNT_SYSTEM;
    }
    return ForgetRootDevice(handle);
}
