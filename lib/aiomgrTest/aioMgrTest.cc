#include "aioMgrTest.h"

#include <errno.h>

#include <vector>

#include "vm_assert.h"

namespace {

struct TestHandle {
    AIOMgrHandle *inner;
};

struct Pending {
    AIOMgrHandle *handle;
    std::vector<struct iovec> entries;
    Bool isWrite;
    uint64 offset;
    uint64 length;
    void *cookie;
    AIOMgrCallback callback;
    void *data;
    Bool fail;
};

AIOMgrTestConfig config;
std::vector<Pending> pending;

AIOMgrHandle *Inner(AIOMgrHandle *handle)
{
    return ((TestHandle *)handle->state)->inner;
}

// Moves the bytes (unless the request is to fail) and reports through the callback.
AIOMgrResult Perform(const Pending &p)
{
    uint64 moved = 0;
    AIOMgrResult result = config.failResult;
    if (!p.fail) {
        result = AIOMgr_Queue(Inner(p.handle), p.entries.data(), (int)p.entries.size(), p.isWrite,
                              p.offset, p.length, NULL, NULL, NULL);
        moved = AIOMGR_IS_SUCCESS(result) ? p.length : 0;
        moved += config.bytesAdjust;
    }
    if (p.callback != NULL) {
        p.callback(p.data, p.cookie, moved, 0, result);
    }
    return result;
}

void GetSizes(uint32 *mgrStateSize, uint32 *handleStateSize)
{
    *mgrStateSize = 0;
    *handleStateSize = sizeof(TestHandle);
}

Bool Init(AIOMgr *)
{
    return TRUE;
}

void Exit(AIOMgr *) {}

AIOMgrResult Open(AIOMgr *, AIOMgrHandle *handle, const char *path, int access, int action)
{
    if (config.failOpen) {
        return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, EACCES);
    }
    return AIOMgr_Open(&((TestHandle *)handle->state)->inner, path, access, action, "Simple");
}

AIOMgrResult Close(AIOMgrHandle *handle)
{
    return AIOMgr_Close(Inner(handle));
}

AIOMgrResult Queue(AIOMgrHandle *handle, const struct iovec *entries, int numEntries, Bool isWrite,
                   uint64 offset, uint64 length, void *cookie, AIOMgrCallback callback, void *data)
{
    config.queueCalls++;
    (isWrite ? config.writeCalls : config.readCalls)++;
    Pending p = {handle,
                 std::vector<struct iovec>(entries, entries + numEntries),
                 isWrite,
                 offset,
                 length,
                 cookie,
                 callback,
                 data,
                 config.failQueueCall == config.queueCalls};
    if (callback == NULL) {
        return Perform(p);
    }
    if (config.defer) {
        pending.push_back(p);
    } else {
        Perform(p);
    }
    return AIOMGR_RESULT_ASYNC;
}

void Reserved(void)
{
    NOT_IMPLEMENTED();
}

AIOMgrResult QueueIoctl(AIOMgrHandle *handle, unsigned long command, void *argument, void *cookie,
                        AIOMgrCallback callback, void *data)
{
    return AIOMgr_QueueIoctl(Inner(handle), command, argument, cookie, callback, data);
}

// Completes the handle's pending requests in the order they were queued; TRUE when there
// were any.
Bool Wait(AIOMgrHandle *handle, Bool, void *)
{
    Bool any = FALSE;
    for (size_t i = 0; i < pending.size();) {
        if (pending[i].handle == handle) {
            AIOMgrTest_Complete((int)i);
            any = TRUE;
        } else {
            i++;
        }
    }
    return any;
}

AIOMgrResult GetSize(AIOMgrHandle *handle, uint64 *size)
{
    return AIOMgr_GetSize(Inner(handle), size);
}

AIOMgrResult SetSize(AIOMgrHandle *handle, uint64 size)
{
    return AIOMgr_SetSize(Inner(handle), size);
}

AIOMgrResult Sync(AIOMgrHandle *handle)
{
    return AIOMgr_Sync(Inner(handle));
}

Bool IsBusy(AIOMgrHandle *handle)
{
    for (const Pending &p : pending) {
        if (p.handle == handle) {
            return TRUE;
        }
    }
    return FALSE;
}

void SetAccessHint(AIOMgrHandle *handle, Bool on)
{
    AIOMgr_SetAccessHint(Inner(handle), on);
}

Bool SupportsFileSize(AIOMgrHandle *handle, uint64 size)
{
    return AIOMgr_SupportsFileSize(Inner(handle), size);
}

}  // namespace

const AIOMgrOps aioMgrTestOps = {
    "Test",           GetSizes, Init,    Exit,    Open, Close,  Queue,         Reserved,
    QueueIoctl,       Wait,     GetSize, SetSize, Sync, IsBusy, SetAccessHint, NULL,
    SupportsFileSize, NULL,     NULL,
};

void AIOMgrTest_Register(void)
{
    config = AIOMgrTestConfig();
    pending.clear();
    VERIFY(AIOMgr_Register(&aioMgrTestOps));
}

void AIOMgrTest_Unregister(void)
{
    VERIFY(pending.empty());
    AIOMgr_Unregister(&aioMgrTestOps);
}

AIOMgrTestConfig *AIOMgrTest_Config(void)
{
    return &config;
}

int AIOMgrTest_Pending(void)
{
    return (int)pending.size();
}

void AIOMgrTest_Complete(int index)
{
    VERIFY(index >= 0 && (size_t)index < pending.size());
    Pending p = pending[index];
    pending.erase(pending.begin() + index);
    Perform(p);
}

void AIOMgrTest_CompleteAll(Bool newestFirst)
{
    while (!pending.empty()) {
        AIOMgrTest_Complete(newestFirst ? (int)pending.size() - 1 : 0);
    }
}
