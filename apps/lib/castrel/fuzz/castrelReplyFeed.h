// What the reply-reader fuzz targets share: the engine in in-line mode with the socket's receive
// replaced, a VM handle with its runtime state, and the loop that fills each receive the reader
// posts from the input until the input runs out.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHandles.h"
#include "castrelHost.h"
#include "castrelVM.h"

namespace castrelfuzz {

inline void *postedBuffer;
inline int postedLength;

inline int Receive(AsyncSocket *, void *buffer, int length, void *, void *)
{
    postedBuffer = buffer;
    postedLength = length;
    return 0;
}

// An execute procedure that leaves the operation waiting for its reply.
inline void Hold(CastrelAsyncOp *op)
{
    (void)op;
}

inline void StartEngine()
{
    static const bool started = [] {
        CastrelInitHandleTypes();
        CastrelAsyncOp_StartWorkerThread(0x1, 0);
        CastrelReceiveReply_SetReceiver(Receive);
        return true;
    }();
    (void)started;
}

// A VM handle whose socket the input plays; vm is NULL when no handle could be had.
struct FuzzVM {
    FuzzVM()
    {
        record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &handle);
        if (record == NULL) {
            return;
        }
        vm = (CastrelVM *)calloc(1, sizeof *vm);
        vm->vmHandleState = record;
        vm->ruxConnection = &vm->ownRuntime;
        vm->ownRuntime.awaitingHeader = 1;
        record->typeState = vm;
    }
    FuzzVM(const FuzzVM &) = delete;
    FuzzVM &operator=(const FuzzVM &) = delete;
    ~FuzzVM()
    {
        if (vm == NULL) {
            return;
        }
        free(vm->ownRuntime.message);
        // The devices a USB list reply added, as the VM's final release drops them.
        for (uint32 i = 0; i < vm->numDevices; i++) {
            CastrelDeleteHandle(vm->devices[i]);
            Quib_ReleaseHandle(vm->devices[i]);
        }
        free(vm->devices);
        record->typeState = NULL;
        free(vm);
        Quib_ReleaseHandle(handle);
    }

    // Fills each receive from data; a cookie, when given, replaces every header's request
    // cookie so that each reply reaches its operation; flags are set in every header's common
    // flags.
    void Feed(const uint8_t *data, size_t size, const uint64 *cookie, uint8 flags = 0)
    {
        postedBuffer = vm->ownRuntime.replyHeader;
        postedLength = sizeof(QuibCommandResponseHeader);
        size_t offset = 0;
        while (postedBuffer != NULL && offset + (size_t)postedLength <= size) {
            void *buffer = postedBuffer;
            int length = postedLength;
            memcpy(buffer, data + offset, length);
            if (cookie != NULL && buffer == vm->ownRuntime.replyHeader) {
                memcpy((uint8 *)buffer + offsetof(QuibCommandResponseHeader, requestCookie), cookie,
                       sizeof *cookie);
            }
            if (buffer == vm->ownRuntime.replyHeader) {
                ((QuibMsgHeader *)buffer)->commonFlags |= flags;
            }
            offset += length;
            postedBuffer = NULL;
            CastrelReceiveReply(buffer, length, (AsyncSocket *)0x1, (void *)(uintptr_t)handle);
        }
    }

    // Plays data as the reply to one request of opCode whose job the completion fills; a
    // request still waiting at the end is finished with its error.
    void FeedOneReply(int32 opCode, CastrelAsyncOpCompletionProc completion, const uint8_t *data,
                      size_t size)
    {
        QuibHandle job = 0;
        if (QuibJob_Create(&job) != QUIB_OK) {
            return;
        }
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(opCode, Hold, completion, NULL, vm, job);
        if (op != NULL) {
            uint64 cookie = op->cookie;
            CastrelAsyncOp_StartAsyncOp(op);
            Feed(data, size, &cookie);
            CastrelAsyncOp_AbortAllAsyncOpsForVM(vm, QUIB_E_CANCELLED, 0);
        }
        Quib_ReleaseHandle(job);
    }

    QuibHandle handle = 0;
    CastrelHandleState *record = NULL;
    CastrelVM *vm = NULL;
};

// Runs body(vm, first byte, rest, rest size) on a fresh engine VM for an input of at least one
// byte.
template <typename Body>
int WithFuzzVM(const uint8_t *data, size_t size, Body body)
{
    StartEngine();
    if (size < 1) {
        return 0;
    }
    FuzzVM fuzz;
    if (fuzz.vm != NULL) {
        body(fuzz, data[0], data + 1, size - 1);
    }
    return 0;
}

}  // namespace castrelfuzz
