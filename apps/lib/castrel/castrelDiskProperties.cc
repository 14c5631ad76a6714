/*
 * Answers a disk query through a job handle. Under the VM record's lock, QuibVM_GetDiskProperties
 * sends a request if the VM has an automation socket, and otherwise reads the disk file and
 * completes the job before it returns. The request path ends in QuibVMFinishGetDiskProperties,
 * which decodes the reply. Both paths save the same four results and then the backing's mode and
 * write-through flag, between the calls that start and finish the job's results.
 */
#include "castrelDiskProperties.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "castrelDevice.h"
#include "castrelBacking.h"
#include "castrelHostDisk.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelVM.h"
#include "castrelVMConnect.h"

namespace {

// The message body begins at this offset; the offsets in StartRequest are counted from here.
const uint32 kHeaderLength = sizeof(QuibCommandRequestHeader);

// Returns what Quib_LogError gives back, so a failure can be logged and passed on in one
// expression. The line comes from the caller because __LINE__ in here would name this helper.
QuibError LogFailure(QuibError err, const char *function, int line)
{
    return Quib_LogError(err, function, line, QuibLog_BaseName(__FILE__),
                         (unsigned long)Util_GetCurrentThreadId(), NULL);
}

// Decides between asking the VM process and reading the file. A connection record may exist
// without a socket, so both pointers are tested.
bool HasSocket(CastrelVM *vm)
{
    return vm->ruxConnection != NULL && vm->ruxConnection->automationAsyncSocket != NULL;
}

// Step 3: the request naming the disk by controller and unit; the op holds the device.
QuibError StartRequest(CastrelVM *vm, QuibHandle device, QuibHandle job, CastrelAsyncOp **outOp)
{
    static const char kFn[] = "QuibVM_GetDiskProperties";
    int32 controllerType = -1;
    int32 unit = -1;
    int32 bus = -1;
    // The trailing 0 ends the variable argument list. The compiler can't check these pairs, so
    // each pointer must have the type its property is written as.
    QuibError err =
        Quib_GetProperties(device, DEVICE_CONTROLLER_TYPE, &controllerType,
                           DEVICE_CONTROLLER_SLOTNUM, &unit, DEVICE_CONTROLLER_BUSNUM, &bus, 0);
    if (err != QUIB_OK) {
        return err;
    }
    char name[32];
    if (CastrelDiskDeviceName(controllerType, bus, unit, name) != QUIB_OK) {
        return LogFailure(QUIB_E_INVALID_ARG, kFn, __LINE__);
    }
    // Handed to the caller as soon as it exists: if the message can't be built afterwards, the
    // caller still has the op to finish along with the job.
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_GET_DISK_PROPERTIES, CastrelAsyncOp_SendMsgToRUX,
                                    QuibVMFinishGetDiskProperties, vm->host, vm, job);
    if (op == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    *outOp = op;
    uint32 length = (uint32)strlen(name);  // sent with its NUL
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    // For "scsi0:1" the length field at body offset 4 holds 7, the name starts at offset 8, and
    // the body is 8 + 7 + 1 = 16 bytes.
    op->ruxMessage =
        QuibMsg_CreateRequest(kHeaderLength + 8 + length + 1, QUIB_COMMAND_GET_DISK_PROPERTIES,
                              op->cookie, (int)runtime->credentialType, runtime->credential);
    if (op->ruxMessage == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    memcpy(op->ruxMessage + kHeaderLength + 4, &length, sizeof length);
    memcpy(op->ruxMessage + kHeaderLength + 8, name, length);
    // The finish routine needs the device for its backing, so the op keeps a reference until then.
    // It must be in place before the op is started.
    op->slots[0].handle = device;
    Quib_AddRefHandleImpl(device, __FILE__, __LINE__);
    CastrelAsyncOp_StartAsyncOp(op);
    return QUIB_OK;
}

// A relative disk path names a file in the VM's own folder.
char *InVMFolder(const CastrelVM *vm, char *path)
{
    // Takes over path: the result is either the same pointer or a new string with the old one
    // freed. Without a folder to prepend, the path comes back as it was.
    const char *cfg = vm != NULL ? vm->ruxFileName : NULL;
    const char *slash = cfg != NULL ? strrchr(cfg, '/') : NULL;
    if (path == NULL || path[0] == '/' || slash == NULL) {
        return path;
    }
    // Counts the slash too: with "/vms/a/a.cfg" and "d.disk" the folder is 7 characters, 14 bytes
    // are allocated, and the result is "/vms/a/d.disk".
    size_t folder = (size_t)(slash - cfg) + 1;
    char *joined = (char *)malloc(folder + strlen(path) + 1);
    if (joined != NULL) {
        memcpy(joined, cfg, folder);
        strcpy(joined + folder, path);
    }
    // Freed even when the allocation failed, so a NULL result leaves the caller nothing to
    // release.
    free(path);
    return joined;
}

// Step 4: the disk file on the host, read under the VM's lock.
void ReadDiskFile(QuibHandle vmHandle, QuibHandle device, QuibHandle job)
{
    // Failures go into the job rather than back to the caller. Each step runs only if the one
    // before it succeeded, and both strings start as NULL so that the frees at the end suit each
    // way through.
    char *path = NULL;
    char *name = NULL;
    int64 capacity = 0;
    int64 used = 0;
    int32 type = 0;
    QuibError err = CastrelVDBackingGetDiskPathName(device, &path);
    if (err == QUIB_OK) {
        path = InVMFolder(CastrelVMOfHandle(vmHandle, NULL), path);
        err = path != NULL ? QUIB_OK : QUIB_E_OUT_OF_MEMORY;
    }
    if (err == QUIB_OK) {
        err = CastrelHostDiskGetInfo(path, &capacity, &used, &type, &name);
    }
    // Started and finished on failure as well, since that is how the job receives its error; only
    // the saving of values depends on success.
    QuibJob_StartAsynchOpResultsFromOneVM(job, vmHandle, err);
    if (err == QUIB_OK) {
        QuibJob_SaveInt64Result(job, JOB_RESULT_DISK_CAPACITY, capacity);
        QuibJob_SaveInt64Result(job, JOB_RESULT_DISK_SPACE_USED, used);
        QuibJob_SaveIntegerResult(job, JOB_RESULT_DISK_TYPE, type);
        QuibJob_SaveStringResult(job, JOB_RESULT_DISK_DEVICE_NAME, name != NULL ? name : "");
        QuibVMAddDiskBackingResults(device, job);
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
    free(path);
    free(name);
}

// Copies the bytes because a reply field need not be aligned for a 64-bit read.
int64 I64At(const uint8 *at)
{
    int64 value;
    memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

QuibError CastrelDiskDeviceName(int32 controllerType, int32 bus, int32 unit, char (&name)[32])
{
    const char *prefix = controllerType == QUIB_CONTROLLER_SCSI  ? "scsi"
                         : controllerType == QUIB_CONTROLLER_IDE ? "ide"
                                                                 : NULL;
    if (prefix == NULL) {
        // Leaves a valid empty string behind for a caller that looks at the name despite the
        // error.
        name[0] = '\0';
        return QUIB_E_INVALID_ARG;
    }
    // Two extreme 32-bit numbers still fit: "scsi-2147483648:-2147483648" is 27 characters and its
    // NUL.
    snprintf(name, sizeof name, "%s%d:%d", prefix, bus, unit);
    return QUIB_OK;
}

// Returns 0 only when no job could be created. Later failures are reported through the job, so the
// caller must look there and not at the returned handle.
QuibHandle QuibVM_GetDiskProperties(QuibHandle vmHandle, QuibHandle diskDevice,
                                    QuibEventProc callback, void *clientData)
{
    static const char kFn[] = "QuibVM_GetDiskProperties";
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        LogFailure(QUIB_E_FAIL, kFn, __LINE__);
        return 0;
    }
    CastrelHandleState *record = NULL;
    CastrelVM *vm = CastrelVMOfHandle(vmHandle, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, LogFailure(QUIB_E_INVALID_ARG, kFn, __LINE__));
        return job;
    }
    // Held from the socket test until the request is started or the file is read, so both act on
    // the VM state that was tested.
    CastrelLockHandleState(record);
    CastrelAsyncOp *op = NULL;
    QuibError err = QUIB_OK;
    if (HasSocket(vm)) {
        err = StartRequest(vm, diskDevice, job, &op);
    } else {
        // err stays QUIB_OK here because ReadDiskFile has already put its own outcome into the
        // job.
        ReadDiskFile(vmHandle, diskDevice, job);
    }
    CastrelUnlockHandleState(record);
    CastrelAsyncOp_FinishOpOrJob(err, op, job, vmHandle);
    return job;
}

void QuibVMFinishGetDiskProperties(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    if (op == NULL || op->vm == NULL) {
        return;
    }
    CastrelVM *vm = op->vm;
    const uint8 *body = NULL;
    uint64 length = 0;
    if (error == QUIB_OK && vm->ruxConnection != NULL && vm->ruxConnection->message != NULL) {
        body = CastrelVMReplyBody(vm, &length);
        // The fixed fields take 8 + 8 + 4 + 4 = 24 bytes, so 25 leaves room for an empty name. The
        // name is read as a C string, hence the check that the last byte is NUL. A reply naming
        // "scsi0:1" has at least 32 bytes.
        if (body == NULL || length < CASTREL_DISK_PROPERTIES_REPLY_MIN ||
            body[length - 1] != '\0') {
            error = QUIB_E_INVALID_MESSAGE_BODY;
            body = NULL;
        }
    }
    QuibJob_StartAsynchOpResultsFromOneVM(jobHandle, op->vmHandle, error);
    if (error == QUIB_OK && body != NULL) {
        int32 createType;
        memcpy(&createType, body + 16, sizeof createType);
        QuibJob_SaveInt64Result(jobHandle, JOB_RESULT_DISK_CAPACITY, I64At(body));
        QuibJob_SaveInt64Result(jobHandle, JOB_RESULT_DISK_SPACE_USED, I64At(body + 8));
        QuibJob_SaveIntegerResult(jobHandle, JOB_RESULT_DISK_TYPE,
                                  CastrelHostDiskTypeFromCreateType(createType));
        QuibJob_SaveStringResult(jobHandle, JOB_RESULT_DISK_DEVICE_NAME, (const char *)body + 24);
        QuibVMAddDiskBackingResults(op->slots[0].handle, jobHandle);
    }
    // Gives back the reference taken in StartRequest, after the backing has been read through it.
    // Clearing the slot keeps the handle from being released twice.
    if (op->slots[0].handle != 0) {
        Quib_ReleaseHandleImpl(op->slots[0].handle, __FILE__, __LINE__);
        op->slots[0].handle = 0;
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(jobHandle);
}

// Adds to a job whose results have been started and not yet finished. Both callers in this file
// ignore the returned error, so a backing that can't be read costs the job only these two values.
QuibError QuibVMAddDiskBackingResults(QuibHandle diskDevice, QuibHandle job)
{
    QuibHandle backing = 0;
    QuibError err = QuibDevice_GetBacking(diskDevice, &backing);
    if (err != QUIB_OK) {
        return err;
    }
    char *mode = NULL;
    Bool writeThrough = FALSE;
    // A lookup that succeeds but yields no backing counts as an invalid argument.
    err = backing == 0
              ? QUIB_E_INVALID_ARG
              : Quib_GetProperties(backing, DISK_MODE, &mode, DISK_WRITE_THROUGH, &writeThrough, 0);
    if (err == QUIB_OK) {
        QuibJob_SaveStringResult(job, JOB_RESULT_JOB_RESULT_DISK_MODE, mode != NULL ? mode : "");
        QuibJob_SaveBoolResult(job, JOB_RESULT_JOB_RESULT_DISK_WRITE_THROUGH, writeThrough);
    }
    // The mode string belongs to this function once read, and the backing handle is a reference of
    // its own; both are released whether or not the properties were saved.
    free(mode);
    if (backing != 0) {
        Quib_ReleaseHandleImpl(backing, __FILE__, __LINE__);
    }
    return err;
}
