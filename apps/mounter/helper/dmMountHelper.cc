// The disk mounter's privileged mount helper. Installed set-user-ID root and started by the
// mounter application with a socket as its standard input and output (dmHelperProtocol.h)
// and the mounter's log as its standard error. It links no toolkit. Its first step gives up
// root for the real user; root comes back only inside the FUSE engine's super-user sections.
// A privileged start takes nothing from the caller's environment. It mounts only a disk file
// the real user may read, and unmounts only a disk the real user mounted.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dmHelperProtocol.h"
#include "fuseMount.h"
#include "id.h"
#include "quibDiskLib.h"

namespace {

const char kFlatMountedReason[] = "Cannot mount partitions from flat-mounted disks";

void Write(const char *fmt, va_list args)
{
    fputs(DISKMOUNTER_HELPER_NAME ": ", stderr);
    vfprintf(stderr, fmt, args);
    fflush(stderr);
}

void HelperLog(const char *fmt, va_list args)
{
    Write(fmt, args);
}

void HelperPanic(const char *fmt, va_list args)
{
    Write(fmt, args);
    _exit(1);
}

typedef std::vector<std::string> Fields;

Fields Failed(const char *format, const std::string &text)
{
    return {"failed", format, text};
}

std::string ErrorText(FuseMountError err)
{
    char *text = FuseMount_GetErrorString(err);
    std::string out = text != NULL ? text : "";
    free(text);
    return out;
}

// The real user's own view of the disk: a file it may read. Reading comes from the user's
// rights alone, as the disk's daemon opens it with them too.
bool MayRead(const std::string &disk, Fields *refusal)
{
    if (disk.empty() || disk[0] != '/') {
        *refusal = Failed("The disk's path is not absolute: %s", disk);
        return false;
    }
    int fd = open(disk.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *refusal = Failed("Cannot read the disk: %s", strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    close(fd);
    if (!S_ISREG(st.st_mode)) {
        *refusal = Failed("Not a disk file: %s", disk);
        return false;
    }
    return true;
}

Fields Volumes(const char *answer, FuseDiskHandle *handle)
{
    Fields reply = {answer};
    char **paths = NULL;
    int count = 0;
    if (FuseMount_GetPartitionMounts(handle, &paths, &count) == FUSEMOUNT_SUCCESS) {
        for (int i = 0; i < count; i++) {
            reply.push_back(paths[i]);
            free(paths[i]);
        }
        free(paths);
    }
    return reply;
}

Fields Mount(const std::string &disk)
{
    Fields reply;
    if (!MayRead(disk, &reply)) {
        return reply;
    }
    QuibDiskLibConnectParams params = {};
    FuseDiskHandle *handle = NULL;
    FuseMountError err = FUSEMOUNT_SUCCESS;
    bool mountedHere = false;
    if (FuseMount_IsMounted(&params, disk.c_str())) {
        err = FuseMount_OpenMountedDisk(&params, disk.c_str(), &handle);
        if (err != FUSEMOUNT_SUCCESS) {
            return Failed("Failed to get handle for disk: %s", ErrorText(err));
        }
        if (FuseMount_GetPublicFlatFile(handle) != NULL) {
            FuseMount_CloseHandle(handle);
            return Failed(kFlatMountedReason, "");
        }
        if (handle->rootBSDDev != NULL) {
            // Mounted before, partitions and all: nothing to do, nothing to undo.
            reply = Volumes("already", handle);
            FuseMount_CloseHandle(handle);
            return reply;
        }
    } else {
        fprintf(stderr, DISKMOUNTER_HELPER_NAME ": Mounting disk %s\n", disk.c_str());
        err = FuseMount_MountDisk(&params, disk.c_str(), NULL, 0, NULL, &handle);
        if (err != FUSEMOUNT_SUCCESS) {
            return Failed("%s", ErrorText(err));
        }
        mountedHere = true;
    }
    err = FuseMount_MountAllPartitions(handle);
    if (err != FUSEMOUNT_SUCCESS) {
        reply = Failed("Failed to mount partitions: %s", ErrorText(err));
        // Only a flat file this request mounted goes again.
        if (mountedHere) {
            FuseMount_Unmount(handle, TRUE);
        }
    } else {
        reply = Volumes("mounted", handle);
    }
    FuseMount_CloseHandle(handle);
    return reply;
}

// path: one of a mounted disk's volumes, its flat file's folder, or the disk file itself.
Fields Unmount(const std::string &path)
{
    if (path.empty() || path[0] != '/') {
        return Failed("The path is not absolute: %s", path);
    }
    QuibDiskLibConnectParams params = {};
    std::string mountPoint = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        FuseMount_IsMounted(&params, path.c_str())) {
        FuseDiskHandle *handle = NULL;
        FuseMountError err = FuseMount_OpenMountedDisk(&params, path.c_str(), &handle);
        if (err != FUSEMOUNT_SUCCESS) {
            return Failed("Failed to get handle for disk: %s", ErrorText(err));
        }
        mountPoint = handle->mountPath;
        FuseMount_CloseHandle(handle);
    }
    FuseMountError err = FuseMount_UnmountAt(mountPoint.c_str(), FALSE);
    if (err == FUSEMOUNT_MOUNTPT_EMPTY || err == FUSEMOUNT_MOUNTPT_NOT_FOUND) {
        return Failed("No disk is mounted there: %s", path);
    }
    if (err != FUSEMOUNT_SUCCESS) {
        return Failed("Failed to unmount: %s", ErrorText(err));
    }
    return {"unmounted"};
}

Fields Eject(const std::string &name)
{
    if (name.empty() || name.find('/') != std::string::npos) {
        return Failed("Not a device name: %s", name);
    }
    FuseDiskHandle *handle = NULL;
    int records = 0;
    std::string device = "/dev/" + name;
    FuseMountError err = FuseMount_FindByRootDevice(device.c_str(), &handle, &records);
    if (err == FUSEMOUNT_DISK_NOT_MOUNTED) {
        return {"none"};
    }
    if (err != FUSEMOUNT_SUCCESS) {
        return Failed("%s", ErrorText(err));
    }
    if (handle == NULL) {
        return {"none"};
    }
    // A departure is told by the device's name, which the disk there before ours may have
    // had: ours, attached and mounted still, stays.
    if (FuseMount_PartitionsInUse(handle)) {
        FuseMount_CloseHandle(handle);
        return {"none"};
    }
    fprintf(stderr, DISKMOUNTER_HELPER_NAME ": Unmounting partitions for %s\n", name.c_str());
    err = FuseMount_DetachRootDevice(handle);
    if (err == FUSEMOUNT_SUCCESS) {
        err = FuseMount_Unmount(handle, TRUE);
    }
    FuseMount_CloseHandle(handle);
    return err == FUSEMOUNT_SUCCESS ? Fields{"ejected"} : Failed("%s", ErrorText(err));
}

Fields Answer(const Fields &request)
{
    if (request.size() == 2 && request[0] == "mount") {
        return Mount(request[1]);
    }
    if (request.size() == 2 && request[0] == "unmount") {
        return Unmount(request[1]);
    }
    if (request.size() == 2 && request[0] == "eject") {
        return Eject(request[1]);
    }
    return Failed("Unknown request: %s", request[0]);
}

bool Send(const Fields &fields)
{
    std::string line;
    if (!DiskMounterHelper_Encode(fields, &line) &&
        !DiskMounterHelper_Encode(Failed("The answer cannot be sent: %s", fields[0]), &line)) {
        return false;
    }
    return DiskMounterHelper_WriteLine(STDOUT_FILENO, line);
}

}  // namespace

int main(int, char **)
{
    // Nothing the caller left open goes on into the helper's children and daemons.
    close_range(3, ~0U, 0);
    // First the real user's rights, and nothing from the caller's environment when started
    // with more rights than the caller has.
    Id_EndSuperUser(getuid());
    if (getauxval(AT_SECURE) != 0) {
        clearenv();
    }
    // What root makes here (the engine's records, which every mounter trusts) is open to
    // nobody else's changes, whatever mask the caller had.
    umask(022);
    if (QuibDiskLib_Init(1, 0, HelperLog, HelperLog, HelperPanic, NULL) != QUIB_OK) {
        fputs(DISKMOUNTER_HELPER_NAME ": the disk library cannot start\n", stderr);
        return 1;
    }
    uid_t saved = Id_BeginSuperUser();
    bool root = geteuid() == 0;
    Id_EndSuperUser(saved);
    if (root) {
        // The user's mounts whose daemon died, or whose daemon ended, go first.
        FuseMount_ClearStale();
    }
    if (!Send({"ready", root ? "root" : "user"})) {
        return 1;
    }
    for (std::string line; DiskMounterHelper_ReadLine(STDIN_FILENO, &line);) {
        if (!Send(Answer(DiskMounterHelper_Decode(line)))) {
            return 1;
        }
    }
    return 0;
}
