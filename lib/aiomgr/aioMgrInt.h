// State and shared operations of the built-in managers "Simple" and "Unbuf".
#pragma once

#include <atomic>

#include "aioMgr.h"
#include "fileIO.h"

// Counted by every thread that uses the manager's handles.
struct AIOMgrStats {
    std::atomic<int32> opens;
    std::atomic<int32> reads;
    std::atomic<int32> writes;
    std::atomic<int32> ioctls;
    std::atomic<int64> bytesRead;
    std::atomic<int64> bytesWritten;
};

struct AIOMgrBuiltinHandle;

// Moves one transfer; sets *moved to the bytes moved.
typedef AIOMgrResult (*AIOMgrTransferFn)(AIOMgrBuiltinHandle *h, const struct iovec *entries,
                                         int numEntries, Bool isWrite, uint64 offset, uint64 length,
                                         uint64 *moved);

struct AIOMgrBuiltinState {
    AIOMgrStats stats;
    AIOMgrTransferFn transfer;
};

struct AIOMgrBuiltinHandle {
    FileIODescriptor file;
    AIOMgrStats *stats;
    int32 accessHints;
    AIOMgrTransferFn transfer;  // the manager's, taken at open
    uint32 directAlign;         // "Unbuf": offset and length alignment of direct transfers
};

extern const AIOMgrOps aioMgrSimpleOps;
extern const AIOMgrOps aioMgrUnbufOps;

void AIOMgrBuiltinGetSizes(uint32 *mgrStateSize, uint32 *handleStateSize);
void AIOMgrBuiltinExit(AIOMgr *mgr, const char *tag);
AIOMgrResult AIOMgrBuiltinOpen(AIOMgr *mgr, AIOMgrHandle *handle, const char *path, int access,
                               int action);
AIOMgrResult AIOMgrBuiltinClose(AIOMgrHandle *handle);
AIOMgrResult AIOMgrBuiltinQueue(AIOMgrHandle *handle, const struct iovec *entries, int numEntries,
                                Bool isWrite, uint64 offset, uint64 length, void *cookie,
                                AIOMgrCallback callback, void *data);
AIOMgrResult AIOMgrBuiltinQueueIoctl(AIOMgrHandle *handle, unsigned long command, void *argument,
                                     void *cookie, AIOMgrCallback callback, void *data);
Bool AIOMgrBuiltinNothingOutstanding(AIOMgrHandle *handle, Bool flag, void *pointer);
Bool AIOMgrBuiltinIsBusy(AIOMgrHandle *handle);
AIOMgrResult AIOMgrBuiltinGetSize(AIOMgrHandle *handle, uint64 *size);
AIOMgrResult AIOMgrBuiltinSetSize(AIOMgrHandle *handle, uint64 size);
AIOMgrResult AIOMgrBuiltinSync(AIOMgrHandle *handle);
void AIOMgrBuiltinSetAccessHint(AIOMgrHandle *handle, Bool on);
void AIOMgrBuiltinPoll(AIOMgr *mgr);
Bool AIOMgrBuiltinSupportsFileSize(AIOMgrHandle *handle, uint64 size);
void AIOMgrBuiltinReserved(void);

// Positioned vectored transfer of the whole length; a read that meets the end of the file
// is kind 9, a write that stops short is the file layer's no-space error.
AIOMgrResult AIOMgrPositionedTransfer(int fd, const struct iovec *entries, int numEntries,
                                      Bool isWrite, uint64 offset, uint64 length, uint64 *moved);

// The operation table of a built-in manager: only name, init, exit and open differ.
#define AIOMGR_BUILTIN_OPS(name, init, exit, open)                                              \
    {                                                                                           \
        name, AIOMgrBuiltinGetSizes, init, exit, open, AIOMgrBuiltinClose, AIOMgrBuiltinQueue,  \
            AIOMgrBuiltinReserved, AIOMgrBuiltinQueueIoctl, AIOMgrBuiltinNothingOutstanding,    \
            AIOMgrBuiltinGetSize, AIOMgrBuiltinSetSize, AIOMgrBuiltinSync, AIOMgrBuiltinIsBusy, \
            AIOMgrBuiltinSetAccessHint, AIOMgrBuiltinPoll, AIOMgrBuiltinSupportsFileSize, NULL, \
            NULL,                                                                               \
    }

static inline AIOMgrBuiltinHandle *AIOMgrBuiltin(AIOMgrHandle *handle)
{
    return (AIOMgrBuiltinHandle *)handle->state;
}
