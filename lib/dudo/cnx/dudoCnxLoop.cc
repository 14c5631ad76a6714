// Connections driven by an event loop: the registry of ids the loop's callbacks carry, the pump
// and the send and receive completions.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoCtx.h"
#include "dudoPipe2.h"
#include "vm_assert.h"

namespace {

// Callbacks carry ids, not addresses: a connection destroyed meanwhile is simply not found.
struct Registry {
    std::mutex mutex;
    std::map<int32, DudoCnx *> byId;
    uint32 counter = 0;
};

Registry &TheRegistry()
{
    static Registry *registry = new Registry;  // outlives every connection
    return *registry;
}

void *IdData(const DudoCnx *cnx)
{
    return (void *)(intptr_t)cnx->id;
}

// Runs step for the connection of the callback's id with its lock held; a closed connection
// is skipped unless evenClosed.
template <typename Step>
void WithConnection(void *data, Step step, Bool evenClosed = FALSE)
{
    DudoCnx *cnx = DudoCnxLookup((int32)(intptr_t)data);
    if (cnx == NULL) {
        return;
    }
    DudoCnxLock(cnx);
    if (cnx->pipe != NULL || evenClosed) {
        DudoRet ret = step(cnx);
        if (ret < 0) {
            DudoCnxClose(cnx->db, cnx, ret);
        }
    }
    DudoCnxUnlock(cnx);
    DudoCnxReleaseOnLoop(cnx);
}

// A completion that a synchronous step on the same pipe has taken already is not an error.
DudoRet Complete(DudoCnx *cnx, DudoPipe2Completion type)
{
    DudoRet ret = cnx->pipe->CheckIOCompletion(cnx->pipe, type);
    return ret < 0 && ret != DUDO_E_BAD_STATE ? ret : DudoCnxPump(cnx);
}

void OnSendDone(void *data)
{
    WithConnection(data, [](DudoCnx *cnx) { return Complete(cnx, DUDO_PIPE2_SEND_COMPLETION); });
}

void OnRecvReady(void *data)
{
    WithConnection(data, [](DudoCnx *cnx) { return Complete(cnx, DUDO_PIPE2_RECV_COMPLETION); });
}

void DeliverCallbacks(DudoCnx *cnx)
{
    if (!cnx->delivering) {
        cnx->delivering = 1;
        Dudo_DeliverCallbacks(cnx->ctx);
        cnx->delivering = 0;
    }
}

// The context has changes to deliver. A closed connection still answers requests and goes
// when its entry is unset.
void OnPoll(void *data)
{
    WithConnection(
        data,
        [](DudoCnx *cnx) -> DudoRet {
            if (cnx->pipe != NULL && (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_SEND_WAITING)) {
                return DUDO_S_OK;
            }
            DeliverCallbacks(cnx);
            if (cnx->pipe == NULL) {
                return DUDO_S_OK;
            }
            return (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_UNSENT) ? DudoCnxStartSend(cnx)
                                                                         : DUDO_S_OK;
        },
        TRUE);
}

// The connection's context acts on its entry and on "mountState/new"; deliveries go through
// the loop.
DudoRet WatchEntry(DudoCnx *cnx)
{
    const char *path = DudoAt<const char>(cnx->db, cnx->path);
    char typePath[DUDO_PATH_BUF_SIZE];
    if (!DudoCnxTypePath(cnx, typePath)) {
        return DUDO_E_INVALID_PATH;
    }
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_CALLBACK_FN, (uintptr_t)DudoCnxOnChange);
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)IdData(cnx));
    DudoRet ret = Dudo_RegisterCallback(cnx->ctx, path, DUDO_CB_SUBTREE | DUDO_CB_LIST, NULL);
    if (ret == DUDO_S_OK) {
        char saved[DUDO_PATH_BUF_SIZE];
        Dudo_GetCurrentPath(cnx->ctx, saved);
        ret = Dudo_SetCurrentPath(cnx->ctx, typePath);
        if (ret == DUDO_S_OK) {
            ret = Dudo_RegisterCallback(cnx->ctx, "mountState/new", 0, NULL);
        }
        Dudo_SetCurrentPath(cnx->ctx, saved);
    }
    return ret < 0 ? ret : DudoCtxPollRegister(cnx->ctx, cnx->poll, OnPoll, IdData(cnx));
}

// A publisher whose sends stay stuck is closed by its keep-alive tick.
void StartKeepAlive(DudoCnx *cnx)
{
    if (cnx->type == DUDO_CNX_PUB && cnx->poll->RegisterTimer != NULL &&
        cnx->poll->RegisterTimer(cnx->poll, DudoCnxOnKeepAlive, IdData(cnx),
                                 DUDO_CNX_KEEPALIVE_US) == DUDO_S_OK) {
        cnx->keepAlive = 1;
    }
}

}  // namespace

DudoRet DudoCnxStartSend(DudoCnx *cnx)
{
    ASSERT(DudoCnxIsLockedByCaller(cnx));
    return cnx->pipe->SendInitiate(cnx->pipe, OnSendDone, IdData(cnx));
}

void DudoCnxStopKeepAlive(DudoCnx *cnx)
{
    if (cnx->keepAlive && cnx->poll != NULL && cnx->poll->UnregisterTimer != NULL) {
        cnx->poll->UnregisterTimer(cnx->poll, DudoCnxOnKeepAlive, IdData(cnx));
    }
    cnx->keepAlive = 0;
}

void DudoCnxOnKeepAlive(void *data)
{
    WithConnection(data, [](DudoCnx *cnx) -> DudoRet {
        if (!(cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_SEND_WAITING)) {
            cnx->stuckSendTicks = 0;  // a send that moves again is not stuck
            return DUDO_S_OK;
        }
        return ++cnx->stuckSendTicks >= 3 ? DUDO_E_TIMEOUT : DUDO_S_OK;
    });
}

void DudoCnxOnChange(void *cbCtx, void *fn, DudoUpdateInfo *updates)
{
    DudoCnx *cnx = DudoCnxLookup((int32)(intptr_t)cbCtx);
    if (cnx == NULL) {
        return;
    }
    DudoCnxLock(cnx);
    if (fn != NULL) {
        // The record's info is its first member.
        DudoRet ret = cnx->pipe == NULL
                          ? DUDO_S_OK
                          : DudoCnxPublish(cnx, (const char *)fn, (DudoUpdateRecord *)updates);
        if (ret < 0) {
            DudoCnxClose(cnx->db, cnx, ret);
        }
    } else if (cnx->active) {
        char path[DUDO_PATH_BUF_SIZE];
        snprintf(path, sizeof path, "%s", DudoAt<const char>(cnx->db, cnx->path));
        uintptr_t priv = 0;
        Dudo_GetCtxParam(cnx->ctx, DUDO_P_PRIV, &priv);
        Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, 1);
        Bool gone = Dudo_IsUnset(cnx->ctx, path) == DUDO_S_FALSE;
        Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, priv);
        if (gone) {
            DudoCnx_RemoveConnection(cnx->db, path);
        } else {
            DudoCnxProcessMountRequest(cnx);
        }
    }
    DudoCnxUnlock(cnx);
    DudoCnxReleaseOnLoop(cnx);
}

Bool DudoCnxRegisterId(DudoCnx *cnx)
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    int32 id;
    do {
        id = (int32)++registry.counter;
    } while (id <= 0 || registry.byId.count(id) != 0);
    try {
        registry.byId.emplace(id, cnx);
    } catch (const std::bad_alloc &) {
        return FALSE;
    }
    cnx->id = id;
    return TRUE;
}

void DudoCnxUnregisterId(DudoCnx *cnx)
{
    if (cnx->id == 0) {
        return;
    }
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    registry.byId.erase(cnx->id);
    cnx->id = 0;
}

DudoCnx *DudoCnxLookup(int32 id)
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    auto it = registry.byId.find(id);
    if (it == registry.byId.end()) {
        return NULL;
    }
    DudoCnx *cnx = it->second;
    // A connection whose last reference is gone is being destroyed: never revive it.
    int32 count = __atomic_load_n(&cnx->refCount, __ATOMIC_ACQUIRE);
    while (count > 0) {
        if (__atomic_compare_exchange_n(&cnx->refCount, &count, count + 1, FALSE, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return cnx;
        }
    }
    return NULL;
}

DudoRet DudoCnxPump(DudoCnx *cnx)
{
    ASSERT(DudoCnxIsLockedByCaller(cnx));
    uint32 accepted =
        cnx->type == DUDO_CNX_SUB
            ? DUDO_SECTION_END | DUDO_SECTION_STATUS | DUDO_SECTION_TUPLES | DUDO_SECTION_SCHEMA
            : DUDO_SECTION_END | DUDO_SECTION_TUPLES | DUDO_SECTION_SCHEMA | DUDO_SECTION_VERSION |
                  DUDO_SECTION_SUBSCRIBE;
    for (;;) {
        if (cnx->pipe == NULL) {
            return DUDO_E_PIPE_BROKEN;
        }
        uint32 state;
        while (((state = cnx->pipe->GetIoState(cnx->pipe)) & DUDO_PIPE_READABLE) &&
               !(state & DUDO_PIPE_SEND_WAITING)) {
            uint32 section = 0;
            DudoRet ret = DudoCnxRecvSection(cnx->db, cnx, accepted, &section);
            if (ret < 0) {
                return ret;
            }
            if (cnx->pipe == NULL) {
                return DUDO_E_PIPE_BROKEN;
            }
        }
        if (!(state & DUDO_PIPE_SEND_WAITING)) {
            DeliverCallbacks(cnx);
            DudoRet ret = cnx->pipe == NULL           ? DUDO_E_PIPE_BROKEN
                          : cnx->type == DUDO_CNX_SUB ? DudoCnxSendQueuedAsync(cnx)
                                                      : DUDO_S_OK;
            if (ret < 0) {
                return ret;
            }
            if (cnx->pipe == NULL) {
                return DUDO_E_PIPE_BROKEN;
            }
            state = cnx->pipe->GetIoState(cnx->pipe);
        }
        if (!(state & DUDO_PIPE_SEND_WAITING) && (state & DUDO_PIPE_UNSENT)) {
            DudoRet ret = DudoCnxStartSend(cnx);
            if (ret < 0) {
                return ret;
            }
            if (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_RECV_WAITING) {
                return DUDO_S_FALSE;
            }
        } else if (state & DUDO_PIPE_RECV_WAITING) {
            return DUDO_S_FALSE;
        }
        DudoRet ret = cnx->pipe->RecvInitiate(cnx->pipe, OnRecvReady, IdData(cnx));
        if (ret != DUDO_S_OK) {
            return ret;
        }
        if (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_SEND_WAITING) {
            return DUDO_S_OK;
        }
    }
}

DudoRet Dudo_AddPipeCnx(DudoDbH db, DudoCnxType type, IDudoPipe *pipe, IDudoPoll *poll,
                        char *outPath)
{
    return Dudo_AddPipeCnxEx(db, type, pipe, poll, NULL, outPath);
}

DudoRet Dudo_AddPipeCnxEx(DudoDbH db, DudoCnxType type, IDudoPipe *pipe, IDudoPoll *poll,
                          const char *principal, char *outPath)
{
    return Dudo_AddPipeCnxWithFlags(db, type, pipe, poll, principal, 0, outPath);
}

DudoRet Dudo_AddPipeCnxWithFlags(DudoDbH db, DudoCnxType type, IDudoPipe *pipe, IDudoPoll *poll,
                                 const char *principal, uint32 flags, char *outPath)
{
    IDudoPipe2 *pipe2 = DudoPipe2_CreateFromPipe(pipe, poll);
    if (pipe2 == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    pipe2->AddRef(pipe2);
    char entry[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCnxCreate(db, type, pipe2, principal, flags, 0, entry);
    pipe2->Release(pipe2);
    if (ret < 0) {
        return ret;
    }
    DudoDbLock(db);
    OffRBTree *table = DudoAt<OffRBTree>(db, db->_db->connections);
    OffRBTreeNode *node = OffRBTree_Find(table, entry);
    DudoCnx *cnx = node == NULL ? NULL : DudoAt<DudoCnx>(db, (MemOffset)node->value);
    if (cnx != NULL) {
        DudoCnxAddRef(cnx);
    }
    DudoDbUnlock(db);
    if (cnx == NULL) {
        return DUDO_E_PIPE_BROKEN;  // removed already by another thread
    }
    DudoCnxLock(cnx);
    cnx->poll = poll;
    poll->AddRef(poll);
    ret = DudoCnxRegisterId(cnx) ? DUDO_S_OK : DUDO_E_NO_MEMORY;
    if (ret == DUDO_S_OK) {
        ret = DudoCnxRegisterRequests(cnx);
    }
    if (ret == DUDO_S_OK) {
        ret = WatchEntry(cnx);
    }
    if (ret == DUDO_S_OK) {
        StartKeepAlive(cnx);
    }
    if (ret == DUDO_S_OK && cnx->pipe != NULL) {
        DudoRet pumped = DudoCnxPump(cnx);
        if (pumped < 0) {
            DudoCnxClose(db, cnx, pumped);
        }
    }
    DudoCnxUnlock(cnx);
    DudoCnxRelease(cnx);
    if (ret < 0) {
        DudoCnx_RemoveConnection(db, entry);
        return ret;
    }
    strcpy(outPath, entry);
    return DUDO_S_OK;
}
