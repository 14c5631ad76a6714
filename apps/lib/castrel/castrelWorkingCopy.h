// Working copies of handles and their saving.
//
// A working copy holds a reference of its original; a writable copy is also recorded in its
// original's workingCopy, which holds a reference of the copy. Read-only copies are never
// recorded and never saved. Lock order: a copy's lock before its original's, everywhere (the
// save, the discard, the link and the second half of making a copy); the first half of making a
// copy holds only the original's.
#pragma once

#include "castrelEvents.h"
#include "castrelHandles.h"

// Codes without a row in the error table.
#define QUIB_E_WORKING_COPY_OF_WORKING_COPY ((QuibError)7005)

// Options of a working copy.
#define QUIB_WORKING_COPY_WRITABLE 0
#define QUIB_WORKING_COPY_READ_ONLY 1

// changeState of a handle record: idle, open for changes, then the save states in the order
// 2, 3, 5, 4, 6, 7.
enum {
    CASTREL_CHANGE_IDLE = 0,
    CASTREL_CHANGE_OPEN = 1,
    CASTREL_CHANGE_SAVE_COMMIT = 2,
    CASTREL_CHANGE_SAVE_RUNNING_VM = 3,
    CASTREL_CHANGE_SAVE_COPY_STORE = 4,
    CASTREL_CHANGE_SAVE_FINISH = 5,
    CASTREL_CHANGE_SAVE_ORIGINAL = 6,
    CASTREL_CHANGE_SAVE_DONE = 7,
};

// Operation code of Quib_CreateWorkingCopy.
#define QUIB_COMMAND_CREATE_WORKING_COPY 55

// A job whose result 3010 is the copy.
QuibHandle Quib_CreateWorkingCopy(QuibHandle handle, int32 options, QuibEventProc callback,
                                  void *clientData);
// The synchronous core of Quib_CreateWorkingCopy; parent NULL puts a writable copy under the
// working copy of the original's parent. flag goes to the type's initWorkingCopy.
QuibError RUXI_CreateLocalWorkingCopyOfHandle(QuibHandle handle, int32 options, int flag,
                                              CastrelHandleState *parent, QuibHandle *outCopy);
// Links two existing handles as original (0: none) and copy.
QuibError RUXI_MarkHandleAsWorkingCopy(QuibHandle original, QuibHandle copy, int32 options);
// A job that finishes when the save ends.
QuibHandle Quib_SaveWorkingCopy(QuibHandle copy, QuibEventProc callback, void *clientData);
QuibError Quib_DiscardWorkingCopy(QuibHandle copy);
// Advances the save of a working copy once an asynchronous step has ended; a NULL record or
// one of type 0 is ignored.
void RUXI_ContinueHandleAsyncSave(CastrelHandleState *copy, QuibError error);
// The original of a working copy with an added reference, or 0.
QuibHandle Quib_GetOriginalHandle(QuibHandle handle);
