// The manager registry and the forwarding entry points.
#include "aioMgr.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "aioMgrInt.h"
#include "cryptoError.h"
#include "err.h"
#include "fileIO.h"
#include "http.h"
#include "log.h"
#include "utilMem.h"
#include "vm_assert.h"

static AIOMgr *aioMgrList;

AIOMgrResult AIOMgr_MakeResult(uint32 kind, uint32 code)
{
    switch (kind) {
        case AIOMGR_KIND_SYSTEM:
            return code == 0 ? 0u : (code << 8 | AIOMGR_KIND_SYSTEM);
        case AIOMGR_KIND_FILEIO:
            if (code == FILEIO_SUCCESS) {
                return AIOMGR_KIND_SUCCESS;
            }
            if (code == FILEIO_ERROR) {
                return AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, errno != 0 ? errno : EIO);
            }
            if (code == FILEIO_READ_ERROR_EOF) {
                return AIOMGR_KIND_EOF;
            }
            return code << 4 | AIOMGR_KIND_FILEIO;
        case AIOMGR_KIND_CRYPTO:
        case AIOMGR_KIND_HTTP:
            return code == 0 ? 0u : (code << 4 | kind);
        default:
            return kind | code << 4;
    }
}

Bool AIOMgr_Init(void)
{
    if (aioMgrList != NULL) {
        return TRUE;  // already initialised by another user: keep its managers
    }
    AIOMgr_Register(&aioMgrSimpleOps);
    AIOMgr_Register(&aioMgrUnbufOps);
    return TRUE;
}

void AIOMgr_Exit(void)
{
    while (aioMgrList != NULL) {
        AIOMgr *mgr = aioMgrList;
        aioMgrList = mgr->next;
        mgr->ops->exit(mgr);
        free(mgr);
    }
}

Bool AIOMgr_Register(const AIOMgrOps *ops)
{
    uint32 stateSize = 0;
    uint32 handleStateSize = 0;
    ops->getSizes(&stateSize, &handleStateSize);

    AIOMgr *mgr = (AIOMgr *)Util_SafeCalloc(1, sizeof *mgr + stateSize);
    mgr->size = sizeof *mgr + stateSize;
    mgr->state = mgr + 1;
    mgr->ops = ops;
    mgr->handleStateSize = handleStateSize;
    mgr->enabled = TRUE;
    if (!ops->init(mgr)) {
        free(mgr);
        return FALSE;
    }
    mgr->next = aioMgrList;
    aioMgrList = mgr;
    return TRUE;
}

void AIOMgr_Unregister(const AIOMgrOps *ops)
{
    for (AIOMgr **link = &aioMgrList; *link != NULL; link = &(*link)->next) {
        AIOMgr *mgr = *link;
        if (mgr->ops == ops) {
            *link = mgr->next;
            mgr->ops->exit(mgr);
            free(mgr);
            return;
        }
    }
    NOT_IMPLEMENTED();
}

void AIOMgr_SetEnabled(Bool enabled, const AIOMgrOps *ops)
{
    for (AIOMgr *mgr = aioMgrList; mgr != NULL; mgr = mgr->next) {
        if (mgr->ops == ops) {
            mgr->enabled = enabled;
            return;
        }
    }
}

static AIOMgr *AIOMgrFind(const char *name)
{
    for (AIOMgr *mgr = aioMgrList; mgr != NULL; mgr = mgr->next) {
        if (mgr->enabled && strcasecmp(mgr->ops->name, name) == 0) {
            return mgr;
        }
    }
    return NULL;
}

AIOMgrResult AIOMgr_Open(AIOMgrHandle **handle, const char *path, int access, int action,
                         const char *mgrName)
{
    ASSERT_BUG(0, path != NULL);
    const char *name = mgrName != NULL ? mgrName : "Simple";
    *handle = NULL;
    AIOMgr *mgr = AIOMgrFind(name);
    if (mgr == NULL) {
        Log("AIOMGR: Failed to open \"%s\": aiomgr \"%s\" not found.\n", path, name);
        return AIOMGR_KIND_INVALID;
    }
    AIOMgrHandle *h = (AIOMgrHandle *)Util_SafeCalloc(1, sizeof *h + mgr->handleStateSize);
    h->size = sizeof *h + mgr->handleStateSize;
    h->live = 1;
    h->state = h + 1;
    h->ops = mgr->ops;
    AIOMgrResult result = mgr->ops->open(mgr, h, path, access, action);
    if (!AIOMGR_IS_SUCCESS(result)) {
        free(h);
        return result;
    }
    *handle = h;
    return result;
}

AIOMgrResult AIOMgr_Close(AIOMgrHandle *handle)
{
    AIOMgrResult result = handle->ops->close(handle);
    free(handle);
    return result;
}

AIOMgrResult AIOMgr_Queue(AIOMgrHandle *handle, const struct iovec *entries, int numEntries,
                          Bool isWrite, uint64 offset, uint64 length, void *cookie,
                          AIOMgrCallback callback, void *data)
{
    return handle->ops->queue(handle, entries, numEntries, isWrite, offset, length, cookie,
                              callback, data);
}

AIOMgrResult AIOMgr_QueueIoctl(AIOMgrHandle *handle, unsigned long command, void *argument,
                               void *cookie, AIOMgrCallback callback, void *data)
{
    return handle->ops->queueIoctl(handle, command, argument, cookie, callback, data);
}

AIOMgrResult AIOMgr_Ioctl(AIOMgrHandle *handle, unsigned long command, void *argument)
{
    return AIOMgr_QueueIoctl(handle, command, argument, NULL, NULL, NULL);
}

Bool AIOMgr_Wait(AIOMgrHandle *handle, Bool flag, void *pointer)
{
    return handle->ops->wait(handle, flag, pointer);
}

AIOMgrResult AIOMgr_GetSize(AIOMgrHandle *handle, uint64 *size)
{
    return handle->ops->getSize(handle, size);
}

AIOMgrResult AIOMgr_SetSize(AIOMgrHandle *handle, uint64 size)
{
    return handle->ops->setSize(handle, size);
}

AIOMgrResult AIOMgr_Sync(AIOMgrHandle *handle)
{
    ASSERT_BUG(0, handle != NULL);
    return handle->ops->sync(handle);
}

Bool AIOMgr_IsBusy(AIOMgrHandle *handle)
{
    ASSERT_BUG(0, handle != NULL);
    return handle->ops->isBusy(handle);
}

void AIOMgr_SetAccessHint(AIOMgrHandle *handle, Bool on)
{
    handle->ops->setAccessHint(handle, on);
}

Bool AIOMgr_SupportsFileSize(AIOMgrHandle *handle, uint64 size)
{
    return handle->ops->supportsFileSize(handle, size);
}

// What a manager without the optional slot answers: a generic file-layer error.
static AIOMgrResult AIOMgrMissingSlot(void)
{
    return AIOMgr_MakeResult(AIOMGR_KIND_FILEIO, FILEIO_ERROR);
}

AIOMgrResult AIOMgr_GetAllocatedSize(AIOMgrHandle *handle, uint64 *size)
{
    if (handle->ops->getAllocatedSize == NULL) {
        return AIOMgrMissingSlot();
    }
    return handle->ops->getAllocatedSize(handle, size);
}

AIOMgrResult AIOMgr_AdjustSize(AIOMgrHandle *handle, uint64 size)
{
    if (handle->ops->adjustSize == NULL) {
        return AIOMgrMissingSlot();
    }
    return handle->ops->adjustSize(handle, size);
}

void AIOMgr_Poll(void)
{
    for (AIOMgr *mgr = aioMgrList; mgr != NULL; mgr = mgr->next) {
        if (mgr->ops->poll != NULL) {
            mgr->ops->poll(mgr);
        }
    }
}

const char *AIOMgr_Err2MsgString(AIOMgrResult result)
{
    switch (AIOMGR_KIND(result)) {
        case AIOMGR_KIND_SUCCESS:
            return "@&!*@*@(msg.aiomgr.success)The command completed successfully";
        case AIOMGR_KIND_ASYNC:
            return "@&!*@*@(msg.aiomgr.async)Command completes asynchronously";
        case AIOMGR_KIND_SYSTEM:
            return Err_Errno2String((result >> 8) & 0xFFFF);
        case AIOMGR_KIND_FILEIO: {
            // The value may come from another process: the file layer's end marker is no
            // result of it and gets the unknown-error text.
            FileIOResult code = (FileIOResult)((result >> 4) & 0xF);
            if (code == FILEIO_ERROR_LAST) {
                return "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error";
            }
            return FileIO_MsgError(code);
        }
        case AIOMGR_KIND_CRYPTO:
            return CryptoError_ToString((CryptoError)((result >> 4) & 0xF));
        case AIOMGR_KIND_INVALID:
            return "@&!*@*@(msg.aiomgr.invalid)Invalid IO manager type";
        case AIOMGR_KIND_SECTORCHECK:
            return "@&!*@*@(msg.aiomgr.sectorcheck)Disk sector size check failed";
        case AIOMGR_KIND_EOF:
            return "@&!*@*@(msg.aiomgr.endoffile)Read beyond the end of file";
        case AIOMGR_KIND_CORRUPT:
            return "@&!*@*@(msg.aiomgr.corrupt)Data corruption detected";
        case AIOMGR_KIND_RDONLY:
            return "@&!*@*@(msg.aiomgr.rdonly)Cannot write read-only file";
        case AIOMGR_KIND_AUTHD:
            return "@&!*@*@(msg.aiomgr.authd)Failed to open file using authd";
        case AIOMGR_KIND_HTTP:
            return Http_Err2MsgString((HttpError)(result >> 4));
        default:
            return "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error";
    }
}

const char *AIOMgr_StripMsgId(const char *msg)
{
    if (strncmp(msg, "@&!*@*@(", 8) != 0) {
        return msg;
    }
    const char *close = strchr(msg + 8, ')');
    return close != NULL ? close + 1 : msg;
}

const char *AIOMgr_Err2String(AIOMgrResult result)
{
    return AIOMgr_StripMsgId(AIOMgr_Err2MsgString(result));
}
