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

namespace {

// Callbacks carry ids, not addresses: a connection destroyed meanwhile is simply not found.
struct Registry {
    // Guards byId and counter, and is held only for a map step; no callback runs under it.
    std::mutex mutex;
    std::map<int32, DudoCnx *> byId;
    uint32 counter = 0;
};

Registry &TheRegistry()
{
    static Registry *registry = new Registry;  // outlives every connection
    return *registry;
}

// The id travels in the pointer value itself, so nothing is allocated for a callback or freed
// after it. DudoCnxRegisterId must have run first: before that there is no positive id to carry.
void *IdData(const DudoCnx *cnx)
{
    return (void *)(intptr_t)cnx->id;
}

// Runs step for the connection of the callback's id with its lock held.
template <typename Step>
void WithConnection(void *data, Step step)
{
    // The lookup takes a reference, so the record outlives step even when step closes or removes
    // the connection.
    DudoCnx *cnx = DudoCnxLookup((int32)(intptr_t)data);
    if (cnx == NULL) {
        return;
    }
    pthread_mutex_lock(&cnx->lock);
    // Another thread may have closed the pipe before the lock was gained, so it is tested only
    // now.
    if (cnx->pipe != NULL) {
        DudoRet ret = step(cnx);
        // Only negative codes close the connection; DUDO_S_FALSE from the pump leaves it open.
        if (ret < 0) {
            DudoCnxClose(cnx->db, cnx, ret);
        }
    }
    // Unlock comes before release, because the lock lives in the record and this may be the last
    // reference.
    pthread_mutex_unlock(&cnx->lock);
    DudoCnxRelease(cnx);
}

// Settles the finished operation in the pipe, then pumps to start the next one. A failure of
// either goes back to WithConnection, which closes.
DudoRet Complete(DudoCnx *cnx, DudoPipe2Completion type)
{
    DudoRet ret = cnx->pipe->CheckIOCompletion(cnx->pipe, type);
    return ret < 0 ? ret : DudoCnxPump(cnx);
}

void OnSendDone(void *data)
{
    WithConnection(data, [](DudoCnx *cnx) { return Complete(cnx, DUDO_PIPE2_SEND_COMPLETION); });
}

void OnRecvReady(void *data)
{
    WithConnection(data, [](DudoCnx *cnx) { return Complete(cnx, DUDO_PIPE2_RECV_COMPLETION); });
}

DudoRet StartSend(DudoCnx *cnx)
{
    return cnx->pipe->SendInitiate(cnx->pipe, OnSendDone, IdData(cnx));
}

// The context has changes to deliver; the entry's own registration carries no function.
void OnPoll(void *data)
{
    WithConnection(data, [](DudoCnx *cnx) -> DudoRet {
        uint32 state = cnx->pipe->GetIoState(cnx->pipe);
        if (state & DUDO_PIPE_SEND_WAITING) {
            return DUDO_S_OK;
        }
        // The flag keeps a nested call from starting a second delivery inside the first.
        if (!cnx->delivering) {
            cnx->delivering = 1;
            Dudo_DeliverCallbacks(cnx->ctx);
            cnx->delivering = 0;
        }
        // A delivery can end in OnChange removing this very connection, so the pipe is tested
        // again before use.
        if (cnx->pipe == NULL) {
            return DUDO_S_OK;
        }
        return (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_UNSENT) ? StartSend(cnx) : DUDO_S_OK;
    });
}

// A change under the connection's entry: once the entry is gone, so is the connection.
void OnChange(void *cbCtx, void *fn, DudoUpdateInfo *)
{
    if (fn != NULL) {
        return;  // publishing under a subscription is not driven from here
    }
    DudoCnx *cnx = DudoCnxLookup((int32)(intptr_t)cbCtx);
    if (cnx == NULL) {
        return;
    }
    char path[DUDO_PATH_BUF_SIZE];
    // A copy, so the path stays usable while the removal takes down the record that holds the
    // original.
    snprintf(path, sizeof path, "%s", DudoAt<const char>(cnx->db, cnx->path));
    if (cnx->active && DudoDbFindTuple(cnx->db, path) == NULL) {
        DudoCnx_RemoveConnection(cnx->db, path);
    }
    DudoCnxRelease(cnx);
}

// Subscribes the connection's context to its entry and hands its deliveries to the loop.
DudoRet WatchEntry(DudoCnx *cnx)
{
    // Function and context are set before the registration, and the poll is joined only once that
    // has succeeded. The NULL passed as function is what OnChange tests for.
    const char *path = DudoAt<const char>(cnx->db, cnx->path);
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_CALLBACK_FN, (uintptr_t)OnChange);
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)IdData(cnx));
    DudoRet ret = Dudo_RegisterCallback(cnx->ctx, path, DUDO_CB_SUBTREE | DUDO_CB_LIST, NULL);
    return ret < 0 ? ret : DudoCtxPollRegister(cnx->ctx, cnx->poll, OnPoll, IdData(cnx));
}

}  // namespace

Bool DudoCnxRegisterId(DudoCnx *cnx)
{
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> hold(registry.mutex);
    int32 id;
    do {
        // Ids stay positive: after 2147483647 the cast turns negative, and those values and 0 are
        // skipped until the counter wraps to 1. Ids still in the map are skipped too.
        id = (int32)++registry.counter;
    } while (id <= 0 || registry.byId.count(id) != 0);
    try {
        registry.byId.emplace(id, cnx);
    } catch (const std::bad_alloc &) {
        // The connection keeps its former id, since that is assigned only after the insert.
        return FALSE;
    }
    cnx->id = id;
    return TRUE;
}

void DudoCnxUnregisterId(DudoCnx *cnx)
{
    // An id of 0 means not registered, which makes a second call do nothing.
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
    // The count is raised while the registry is locked, so a connection that unregisters before it
    // is freed cannot vanish between find and increment. The caller owes a DudoCnxRelease for a
    // non-NULL result.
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
        // A failed exchange reloads count, so the loop retries with the current value and gives up
        // once it reaches 0.
        if (__atomic_compare_exchange_n(&cnx->refCount, &count, count + 1, FALSE, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return cnx;
        }
    }
    return NULL;
}

DudoRet DudoCnxPump(DudoCnx *cnx)
{
    // Both sides take tuples and schema; only a subscriber takes STATUS, and only the other side
    // takes VERSION and SUBSCRIBE.
    uint32 accepted =
        cnx->type == DUDO_CNX_SUB
            ? DUDO_SECTION_END | DUDO_SECTION_STATUS | DUDO_SECTION_TUPLES | DUDO_SECTION_SCHEMA
            : DUDO_SECTION_END | DUDO_SECTION_TUPLES | DUDO_SECTION_SCHEMA | DUDO_SECTION_VERSION |
                  DUDO_SECTION_SUBSCRIBE;
    // Each round reads what has arrived, sends what is unsent and starts a receive, until some
    // operation is left outstanding whose completion calls the pump again.
    for (;;) {
        if (cnx->pipe == NULL) {
            return DUDO_E_PIPE_BROKEN;
        }
        uint32 state;
        // Reading pauses while a send is outstanding. The last state read here also decides the
        // steps below.
        while (((state = cnx->pipe->GetIoState(cnx->pipe)) & DUDO_PIPE_READABLE) &&
               !(state & DUDO_PIPE_SEND_WAITING)) {
            uint32 section = 0;
            DudoRet ret = DudoCnxRecvSection(cnx->db, cnx, accepted, &section);
            if (ret < 0) {
                return ret;
            }
            // Handling a section can close the connection, even when it reports success.
            if (cnx->pipe == NULL) {
                return DUDO_E_PIPE_BROKEN;
            }
        }
        if (!(state & DUDO_PIPE_SEND_WAITING) && (state & DUDO_PIPE_UNSENT)) {
            DudoRet ret = StartSend(cnx);
            if (ret < 0) {
                return ret;
            }
            // A receive is already outstanding, and a second one must not be started on top of it.
            if (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_RECV_WAITING) {
                return DUDO_S_FALSE;
            }
        } else if (state & DUDO_PIPE_RECV_WAITING) {
            return DUDO_S_FALSE;
        }
        // DUDO_S_OK goes round again to read; any other code ends the pump, and callers close only
        // on a negative one.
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
    // Creation returned only the entry path, so the record is found by it, and referenced before
    // the database lock is dropped.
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
    // Held until the first pump is over, so a callback on another thread waits in WithConnection
    // for a finished setup.
    pthread_mutex_lock(&cnx->lock);
    cnx->poll = poll;
    poll->AddRef(poll);
    // The id comes first because WatchEntry puts it into the callback data.
    ret = DudoCnxRegisterId(cnx) ? DUDO_S_OK : DUDO_E_NO_MEMORY;
    if (ret == DUDO_S_OK) {
        ret = WatchEntry(cnx);
    }
    if (ret == DUDO_S_OK && cnx->pipe != NULL) {
        // A failed first pump closes the connection but leaves ret alone: the caller still gets
        // DUDO_S_OK and the entry path.
        DudoRet pumped = DudoCnxPump(cnx);
        if (pumped < 0) {
            DudoCnxClose(db, cnx, pumped);
        }
    }
    pthread_mutex_unlock(&cnx->lock);
    DudoCnxRelease(cnx);
    if (ret < 0) {
        // Removal waits until the connection's lock and this function's reference are gone;
        // outPath stays unwritten.
        DudoCnx_RemoveConnection(db, entry);
        return ret;
    }
    strcpy(outPath, entry);
    return DUDO_S_OK;
}
