// Members of the guest family that run programs and scripts, test, delete, create and move
// guest files, directories and registry keys, kill processes, and read and write the
// registry.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVMPowerOps.h"

namespace {

const uint32 kGuestChecks =
    CASTREL_GUEST_TOOLS | CASTREL_GUEST_NO_REPLAY | CASTREL_GUEST_LOGIN_FLAG;
const uint64 kEmptyBody = 0;
const uint64 kProgramWords = 12;
const uint64 kProcessIdEnd = 28;

// The body {options, path length, path} of the one-path members.
CastrelGuestBody PathBody(uint32 options, const char *path)
{
    CastrelGuestBody body;
    body.U32(options).U32(CastrelGuestOp_TextLength(path)).Text(path);
    return body;
}

QuibHandle StartPathMember(const CastrelGuestOpSpec &spec, QuibHandle vmHandle, const char *path,
                           uint32 options, QuibEventProc callback, void *clientData)
{
    return CastrelGuestOp_Start(&spec, vmHandle, CastrelGuestOp_CheckTexts({path}),
                                PathBody(options, path), NULL, NULL, callback, clientData);
}

// The registry value type travels in opSpecific bytes 0-3 to the completion.
void StoreValueType(CastrelAsyncOp *op, void *data)
{
    memcpy(op->opSpecific, data, sizeof(int32));
}

int32 StoredValueType(const CastrelAsyncOp *op)
{
    int32 type;
    memcpy(&type, op->opSpecific, sizeof type);
    return type;
}

}  // namespace

void QuibVMFinishRunProgram(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    int32 elapsed = 0, exitCode = 0;
    int64 pid = -1;
    bool withPid = true;
    CastrelGuestReply reply;
    if (error == QUIB_OK && CastrelGuestOp_Reply(op, &reply)) {
        if (reply.length == kEmptyBody) {
            withPid = false;
        } else if (reply.length < kProgramWords) {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        } else {
            exitCode = (int32)CastrelGuestReply_U32(&reply, 0);
            elapsed = (int32)CastrelGuestReply_U32(&reply, 4);
            if (reply.length >= kProcessIdEnd &&
                (reply.responseFlags & QUIB_RESPONSE_FLAG_HAS_PROCESS_ID)) {
                pid = (int64)CastrelGuestReply_U64(&reply, 12);
            }
        }
    }
    QuibJob_StartAsynchOpResultsFromOneVM(jobHandle, op->vmHandle, error);
    QuibJob_SaveIntegerResult(jobHandle, QUIB_PROPERTY_JOB_RESULT_GUEST_PROGRAM_ELAPSED_TIME,
                              elapsed);
    QuibJob_SaveIntegerResult(jobHandle, QUIB_PROPERTY_JOB_RESULT_GUEST_PROGRAM_EXIT_CODE,
                              exitCode);
    if (withPid) {
        QuibJob_SaveInt64Result(jobHandle, QUIB_PROPERTY_JOB_RESULT_PROCESS_ID, pid);
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(jobHandle);
}

void QuibVMFinishObjectExists(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    Bool exists = FALSE;
    CastrelGuestReply reply;
    if (error == QUIB_OK && CastrelGuestOp_Reply(op, &reply)) {
        if (reply.length == 0) {
            error = QUIB_E_INVALID_MESSAGE_BODY;
        } else {
            exists = reply.body[0] != 0;
        }
    }
    QuibJob_FinishWithBoolResult(jobHandle, op->vmHandle, error,
                                 QUIB_PROPERTY_JOB_RESULT_GUEST_OBJECT_EXISTS, exists);
}

void QuibVMFinishReadRegistry(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    CastrelGuestReply reply;
    if (error != QUIB_OK || !CastrelGuestOp_Reply(op, &reply)) {
        QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
        return;
    }
    if (StoredValueType(op) == QUIB_REGISTRY_VALUE_INTEGER) {
        bool whole = reply.length >= 4;
        QuibJob_FinishWithIntegerResult(jobHandle, op->vmHandle,
                                        whole ? QUIB_OK : QUIB_E_INVALID_MESSAGE_BODY,
                                        QUIB_PROPERTY_JOB_RESULT_REGISTRY_INTEGER,
                                        whole ? (int32)CastrelGuestReply_U32(&reply, 0) : 0);
        return;
    }
    const char *text = "";
    Bool ended = CastrelGuestReply_EndedText(&reply, &text);
    QuibJob_FinishWithStringResult(jobHandle, op->vmHandle,
                                   ended ? QUIB_OK : QUIB_E_INVALID_MESSAGE_BODY,
                                   QUIB_PROPERTY_JOB_RESULT_REGISTRY_STRING, text);
}

void QuibVMFinishCreateTempFile(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    CastrelGuestReply reply;
    if (error != QUIB_OK || !CastrelGuestOp_Reply(op, &reply)) {
        QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
        return;
    }
    const char *name = "";
    if (!CastrelGuestReply_EndedText(&reply, &name)) {
        QuibJob_FinishWithError(jobHandle, op->vmHandle, QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    QuibJob_FinishWithStringResult(jobHandle, op->vmHandle, QUIB_OK,
                                   QUIB_PROPERTY_JOB_RESULT_ITEM_NAME, name);
}

QuibHandle QuibVM_RunProgramInGuest(QuibHandle vmHandle, const char *programPath,
                                    const char *arguments, int32 options, QuibHandle reserved,
                                    QuibEventProc callback, void *clientData)
{
    (void)reserved;
    static const CastrelGuestOpSpec spec = {"QuibVM_RunProgramInGuest", QUIB_COMMAND_RUN_PROGRAM,
                                            QuibVMFinishRunProgram, kGuestChecks, 0};
    CastrelGuestBody body;
    body.U32((uint32)options)
        .U32(CastrelGuestOp_TextLength(programPath))
        .U32(CastrelGuestOp_TextLength(arguments));
    body.Text(programPath).Text(arguments);
    return CastrelGuestOp_Start(&spec, vmHandle,
                                CastrelGuestOp_CheckTexts({programPath}, {arguments}), body, NULL,
                                NULL, callback, clientData);
}

QuibHandle QuibVM_RunScriptInGuest(QuibHandle vmHandle, const char *interpreter,
                                   const char *scriptText, int32 options, QuibHandle reserved,
                                   QuibEventProc callback, void *clientData)
{
    (void)reserved;
    static const CastrelGuestOpSpec spec = {"QuibVM_RunScriptInGuest",
                                            QUIB_COMMAND_RUN_SCRIPT_IN_GUEST,
                                            QuibVMFinishRunProgram, kGuestChecks, 0x04};
    CastrelGuestBody body;
    body.U32((uint32)options)
        .U32(CastrelGuestOp_TextLength(interpreter))
        .U32(CastrelGuestOp_TextLength(scriptText))
        .U32(0);
    body.Text(interpreter).U8(0).Text(scriptText);
    return CastrelGuestOp_Start(&spec, vmHandle,
                                CastrelGuestOp_CheckTexts({scriptText}, {interpreter}), body, NULL,
                                NULL, callback, clientData);
}

QuibHandle QuibVM_FileExistsInGuest(QuibHandle vmHandle, const char *guestPath,
                                    QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_FileExistsInGuest",
                                            QUIB_COMMAND_GUEST_FILE_EXISTS,
                                            QuibVMFinishObjectExists, kGuestChecks, 0x14};
    return StartPathMember(spec, vmHandle, guestPath, 0, callback, clientData);
}

QuibHandle QuibVM_DirectoryExistsInGuest(QuibHandle vmHandle, const char *guestPath,
                                         QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_DirectoryExistsInGuest",
                                            QUIB_COMMAND_DIRECTORY_EXISTS, QuibVMFinishObjectExists,
                                            kGuestChecks, 0x14};
    return StartPathMember(spec, vmHandle, guestPath, 0, callback, clientData);
}

QuibHandle QuibVM_RegistryKeyExistsInGuest(QuibHandle vmHandle, const char *keyPath,
                                           QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_RegistryKeyExistsInGuest",
                                            QUIB_COMMAND_REGISTRY_KEY_EXISTS,
                                            QuibVMFinishObjectExists, kGuestChecks, 0x14};
    return StartPathMember(spec, vmHandle, keyPath, 0, callback, clientData);
}

QuibHandle QuibVM_DeleteFileInGuest(QuibHandle vmHandle, const char *guestPath,
                                    QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_DeleteFileInGuest",
                                            QUIB_COMMAND_DELETE_GUEST_FILE,
                                            CastrelAsyncOp_GenericCompletion, kGuestChecks, 0x04};
    return StartPathMember(spec, vmHandle, guestPath, 0, callback, clientData);
}

QuibHandle QuibVM_DeleteDirectoryInGuest(QuibHandle vmHandle, const char *guestPath, int32 options,
                                         QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_DeleteDirectoryInGuest",
                                            QUIB_COMMAND_DELETE_GUEST_DIRECTORY,
                                            CastrelAsyncOp_GenericCompletion, kGuestChecks, 0x04};
    return StartPathMember(spec, vmHandle, guestPath, (uint32)options, callback, clientData);
}

QuibHandle QuibVM_DeleteRegistryKeyInGuest(QuibHandle vmHandle, const char *keyPath, int32 options,
                                           QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_DeleteRegistryKeyInGuest",
                                            QUIB_COMMAND_DELETE_GUEST_REGISTRY_KEY,
                                            CastrelAsyncOp_GenericCompletion, kGuestChecks, 0x04};
    return StartPathMember(spec, vmHandle, keyPath, (uint32)options, callback, clientData);
}

QuibHandle QuibVM_CreateDirectoryInGuest(QuibHandle vmHandle, const char *guestPath,
                                         QuibHandle reserved, QuibEventProc callback,
                                         void *clientData)
{
    (void)reserved;
    static const CastrelGuestOpSpec spec = {"QuibVM_CreateDirectoryInGuest",
                                            QUIB_COMMAND_CREATE_DIRECTORY,
                                            CastrelAsyncOp_GenericCompletion, kGuestChecks, 0x04};
    CastrelGuestBody body;
    body.U32(0).U32(CastrelGuestOp_TextLength(guestPath)).U32(0).Text(guestPath);
    return CastrelGuestOp_Start(&spec, vmHandle, CastrelGuestOp_CheckTexts({guestPath}), body, NULL,
                                NULL, callback, clientData);
}

QuibHandle QuibVM_RenameFileInGuest(QuibHandle vmHandle, const char *oldPath, const char *newPath,
                                    int32 reserved1, QuibHandle reserved2, QuibEventProc callback,
                                    void *clientData)
{
    (void)reserved1;
    (void)reserved2;
    static const CastrelGuestOpSpec spec = {"QuibVM_RenameFileInGuest",
                                            QUIB_COMMAND_MOVE_GUEST_FILE,
                                            CastrelAsyncOp_GenericCompletion, kGuestChecks, 0x04};
    CastrelGuestBody body;
    body.U32(0)
        .U32(CastrelGuestOp_TextLength(oldPath))
        .U32(CastrelGuestOp_TextLength(newPath))
        .U32(0)
        .Text(oldPath)
        .Text(newPath);
    return CastrelGuestOp_Start(&spec, vmHandle, CastrelGuestOp_CheckTexts({oldPath, newPath}),
                                body, NULL, NULL, callback, clientData);
}

QuibHandle QuibVM_CreateTempFileInGuest(QuibHandle vmHandle, int32 options, QuibHandle reserved,
                                        QuibEventProc callback, void *clientData)
{
    (void)reserved;
    static const CastrelGuestOpSpec spec = {"QuibVM_CreateTempFileInGuest",
                                            QUIB_COMMAND_CREATE_TEMPORARY_FILE,
                                            QuibVMFinishCreateTempFile, kGuestChecks, 0x0C};
    CastrelGuestBody body;
    body.U32((uint32)options).U32(0).U32(0).U32(0);
    return CastrelGuestOp_Start(&spec, vmHandle, QUIB_OK, body, NULL, NULL, callback, clientData);
}

QuibHandle QuibVM_KillProcessInGuest(QuibHandle vmHandle, uint64 processId, int32 options,
                                     QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVM_KillProcessInGuest", QUIB_COMMAND_KILL_PROCESS,
                                            CastrelAsyncOp_GenericCompletion, kGuestChecks, 0x04};
    CastrelGuestBody body;
    body.U64(processId).U32((uint32)options);
    return CastrelGuestOp_Start(&spec, vmHandle, QUIB_OK, body, NULL, NULL, callback, clientData);
}

QuibHandle QuibVMWriteRegistryInGuest(QuibHandle vmHandle, const char *keyPath, int32 valueType,
                                      const void *data, uint32 dataLength, QuibEventProc callback,
                                      void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVMWriteRegistryInGuest",
                                            QUIB_COMMAND_WRITE_REGISTRY,
                                            CastrelAsyncOp_GenericCompletion, kGuestChecks, 0x04};
    QuibError argError = data == NULL ? QUIB_E_INVALID_ARG : CastrelGuestOp_CheckTexts({keyPath});
    if (argError == QUIB_OK && valueType == QUIB_REGISTRY_VALUE_STRING &&
        !Quib_IsValidString((const char *)data)) {
        argError = QUIB_E_INVALID_UTF8_STRING;
    }
    CastrelGuestBody body;
    if (argError == QUIB_OK) {
        body.U32(CastrelGuestOp_TextLength(keyPath))
            .U32((uint32)valueType)
            .U32(dataLength)
            .Text(keyPath);
        body.Bytes(data, dataLength);
    }
    return CastrelGuestOp_Start(&spec, vmHandle, argError, body, StoreValueType, &valueType,
                                callback, clientData);
}

QuibHandle QuibVMReadRegistryInGuest(QuibHandle vmHandle, const char *keyPath, int32 valueType,
                                     QuibEventProc callback, void *clientData)
{
    static const CastrelGuestOpSpec spec = {"QuibVMReadRegistryInGuest", QUIB_COMMAND_READ_REGISTRY,
                                            QuibVMFinishReadRegistry, kGuestChecks, 0};
    CastrelGuestBody body;
    body.U32(CastrelGuestOp_TextLength(keyPath)).U32((uint32)valueType).U32(0).Text(keyPath);
    return CastrelGuestOp_Start(&spec, vmHandle, CastrelGuestOp_CheckTexts({keyPath}), body,
                                StoreValueType, &valueType, callback, clientData);
}

QuibHandle QuibVM_WriteRegistryStringInGuest(QuibHandle vmHandle, const char *keyPath,
                                             const char *text, QuibEventProc callback,
                                             void *clientData)
{
    uint32 length = text != NULL ? CastrelGuestOp_TextLength(text) + 1 : 0;
    return QuibVMWriteRegistryInGuest(vmHandle, keyPath, QUIB_REGISTRY_VALUE_STRING, text, length,
                                      callback, clientData);
}

QuibHandle QuibVM_WriteRegistryIntegerInGuest(QuibHandle vmHandle, const char *keyPath, int32 value,
                                              QuibEventProc callback, void *clientData)
{
    return QuibVMWriteRegistryInGuest(vmHandle, keyPath, QUIB_REGISTRY_VALUE_INTEGER, &value,
                                      sizeof value, callback, clientData);
}

QuibHandle QuibVM_ReadRegistryStringInGuest(QuibHandle vmHandle, const char *keyPath,
                                            QuibEventProc callback, void *clientData)
{
    return QuibVMReadRegistryInGuest(vmHandle, keyPath, QUIB_REGISTRY_VALUE_STRING, callback,
                                     clientData);
}

QuibHandle QuibVM_ReadRegistryIntegerInGuest(QuibHandle vmHandle, const char *keyPath,
                                             QuibEventProc callback, void *clientData)
{
    return QuibVMReadRegistryInGuest(vmHandle, keyPath, QUIB_REGISTRY_VALUE_INTEGER, callback,
                                     clientData);
}
