// A VM's shared folders: count, read one by index, change, add and remove. A VM with an
// automation socket is asked through requests; one without goes through the back-end's
// shared-folder slots, which read its configuration state in DUDO and change it through
// configuration requests. Changes of one VM run one after the other.
//
// The op's slots when the back-end runs it: op 41 slot 0 the count (out); op 42 slot 0 the
// host path and slot 1 the share name (out, owned buffers), slot 2 the index (in), slot 3 the
// flags (out); ops 43 and 45 slot 0 the host path, slot 1 the share name (owned copies),
// slot 2 the flags; op 44 slot 0 the share name (owned copy).
#pragma once

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "vm_basic_types.h"

enum {
    QUIB_COMMAND_GET_NUM_SHARED_FOLDERS = 41,
    QUIB_COMMAND_GET_SHARED_FOLDER_STATE = 42,
    QUIB_COMMAND_EDIT_SHARED_FOLDER_STATE = 43,
    QUIB_COMMAND_REMOVE_SHARED_FOLDER = 44,
    QUIB_COMMAND_ADD_SHARED_FOLDER = 45,
};

#define QUIB_SHAREDFOLDER_FLAG_WRITE 0x04
#define QUIB_SHAREDFOLDER_TEXT_BUFFER 254

#define JOB_RESULT_ITEM_NAME 3035
#define JOB_RESULT_SHARED_FOLDER_COUNT 3046
#define JOB_RESULT_SHARED_FOLDER_HOST 3048
#define JOB_RESULT_SHARED_FOLDER_FLAGS 3049

QuibHandle QuibVM_GetNumSharedFolders(QuibHandle vmHandle, QuibEventProc callback,
                                      void *clientData);
QuibHandle QuibVM_GetSharedFolderState(QuibHandle vmHandle, int32 index, QuibEventProc callback,
                                       void *clientData);
QuibHandle QuibVM_SetSharedFolderState(QuibHandle vmHandle, const char *shareName,
                                       const char *hostPath, int32 flags, QuibEventProc callback,
                                       void *clientData);
QuibHandle QuibVM_AddSharedFolder(QuibHandle vmHandle, const char *shareName, const char *hostPath,
                                  int32 flags, QuibEventProc callback, void *clientData);
QuibHandle QuibVMSetSharedFolderStateImpl(int32 opCode, QuibHandle vmHandle, const char *shareName,
                                          const char *hostPath, int32 flags, QuibEventProc callback,
                                          void *clientData);
QuibHandle QuibVM_RemoveSharedFolder(QuibHandle vmHandle, const char *shareName, int32 flags,
                                     QuibEventProc callback, void *clientData);

void CastrelExecuteGetNumSharedFolders(CastrelAsyncOp *op);
void CastrelExecuteGetSharedFolderState(CastrelAsyncOp *op);
void CastrelExecuteSetSharedFolderState(CastrelAsyncOp *op);
void CastrelExecuteRemoveSharedFolder(CastrelAsyncOp *op);

void CastrelFinishGetNumSharedFolders(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);
void CastrelFinishGetSharedFolderState(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle);

// The local back-end's shared-folder slots.
void QuibTRQ_StartGetNumSharedFoldersWithDUDO(CastrelAsyncOp *op);
void QuibTRQ_StartGetSharedFolderStateWithDUDO(CastrelAsyncOp *op);
void QuibTRQ_StartSetSharedFolderStateWithDUDO(CastrelAsyncOp *op);
void QuibTRQ_StartRemoveSharedFolderWithDUDO(CastrelAsyncOp *op);
