// The engine's result codes with their names and localisable texts.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuseMountInt.h"
#include "msg.h"
#include "str.h"

#define MSGID(id) "@&!*@*@(msg.fm." id ")"

namespace {

struct ErrorRow {
    const char *name;
    const char *message;
};

const ErrorRow kErrors[FUSEMOUNT_NUM_ERRORS] = {
    {"SUCCESS", MSGID("success") "The operation completed successfully"},
    {"MOUNTPT_NOT_FOUND", MSGID("mountpoint_not_found") "Could not find the specified mountpoint"},
    {"MOUNTPT_IN_USE", MSGID("mountpoint_in_use") "The mountpoint is already in use"},
    {"DISK_NOT_FOUND", MSGID("disk_not_found") "Could not find the specified virtual disk"},
    {"DISK_NOT_MOUNTED", MSGID("disk_not_mounted") "The specified disk is not mounted"},
    {"DISK_IS_MOUNTED", MSGID("disk_is_mounted") "The specified disk is already mounted"},
    {"DISK_INVALID", MSGID("invalid_parameter") "One of the parameters supplied is invalid"},
    {"DISK_NOT_SAFE",
     MSGID("disk_not_safe") "It is not safe to mount the virtual disk.  It may be attached to a "
                            "suspended or powered-on VM, or it may be inside a snapshot chain."},
    {"DISK_CANT_OPEN", MSGID("disk_cannot_open") "Cannot open the virtual disk"},
    {"CANT_READ_PARTS",
     MSGID("disk_cannot_read_partition") "Cannot read or parse the partition table on the "
                                         "virtual disk."},
    {"UMOUNT_APP_NOT_FOUND",
     MSGID("no_umount_app") "Could not find the umount application in a standard system "
                            "directory such as /bin /usr/bin or /sbin"},
    {"MOUNT_APP_NOT_FOUND",
     MSGID("no_mount_app") "Could not find the mount application in a standard system "
                           "directory such as /bin /usr/bin or /sbin"},
    {"UMOUNT", MSGID("umount_command_failed") "umount command failed"},
    {"NO_MOUNTABLE_PARTITIONS",
     MSGID("no_mountable_partitions") "The virtual disk does not have any partitions that the "
                                      "host system knows how to mount"},
    {"PARTITION_NOTFOUND",
     MSGID("invalid_partition_number") "An invalid partition number was specified"},
    {"PERM", MSGID("insufficent_permissions") "Insufficient permissions to perform this operation"},
    {"NOACCESS", MSGID("no_access") "Insufficient permissions to access this virtual disk."},
    {"DICT",
     MSGID("error_accessing_metadata") "Error accessing metadata.  You may not have sufficient "
                                       "permission to access this disk or the metadata may be "
                                       "corrupted."},
    {"DICT_LOCKED",
     MSGID("metadata_locked") "The metadata for this disk is locked. Please check for other "
                              "virtual disk mounter applications running."},
    {"OPEN_HANDLES",
     MSGID("open_handles") "Another process is performing an operation on this mounted virtual "
                           "disk"},
    {"CANT_MAKE_VAR_DIR",
     MSGID("cannot_make_directory") "Cannot create directory '/var/run/ombrix/fuse'"},
    {"NO_ROOT", MSGID("not_root") "This application must be run setuid root"},
    {"LOOP_FAILED", MSGID("loop_failed") "A loop device operation failed"},
    {"DAEMON", MSGID("daemon_failed") "The Ombrix fuse daemon failed to start"},
    {"INTERNAL",
     MSGID("internal_error") "An internal error has occurred.  Please contact Ombrix support."},
    {"SYSTEM", MSGID("system_call_failed") "A system call has failed"},
    {"MOUNTPT_EMPTY", MSGID("mount_point_empty") "Nothing mounted at the given mountpoint"},
    {"OS_NOT_SAFE",
     MSGID("os_not_safe") "Cannot mount virtual disks on this system. There is a known bug in "
                          "certain SUSE kernels that can cause your host to hang when mounting a "
                          "virtual disk.  To mount virtual disks on this system, you will have "
                          "to upgrade to 2.6.27.21 or use a non-SUSE kernel."},
};

// The system error behind the last failure of this thread's call, 0 when none is known.
thread_local int gCause;
// What failed and why, in words, when the call knew more than a system error.
thread_local std::string gDetail;

const ErrorRow *Row(FuseMountError err)
{
    unsigned index = (unsigned)err;
    return index < FUSEMOUNT_NUM_ERRORS ? &kErrors[index] : &kErrors[FUSEMOUNT_INTERNAL];
}

}  // namespace

void FuseMountSetCause(int error)
{
    gCause = error;
    if (error == 0) {
        gDetail.clear();
    }
}

void FuseMountSetDetail(const std::string &detail)
{
    gDetail = detail;
}

Bool FuseMountHasDetail(void)
{
    return !gDetail.empty();
}

char *FuseMount_GetErrorString(FuseMountError err)
{
    char *text = Msg_GetString(Row(err)->message);
    if (err == FUSEMOUNT_SUCCESS || (gCause == 0 && gDetail.empty()) || text == NULL) {
        return text;
    }
    std::string why = gDetail;
    if (gCause != 0) {
        why += (why.empty() ? "" : ": ") + std::string(strerror(gCause));
    }
    char *withCause = Str_Asprintf(NULL, "%s (%s)", text, why.c_str());
    free(text);
    return withCause;
}

const char *FuseMount_GetErrorName(FuseMountError err)
{
    return (unsigned)err < FUSEMOUNT_NUM_ERRORS ? kErrors[err].name : "UNKNOWN";
}
