// Requests on a connection: run in the address space that owns its pipe, handed over through
// the owner's event loop when they come from another one, and serialised across all of them.
#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

#include "dudoCnx.h"
#include "vm_assert.h"

namespace {

void TakeMutex(pthread_mutex_t *mutex)
{
    if (pthread_mutex_lock(mutex) != 0) {
        NOT_IMPLEMENTED();
    }
}

void GiveMutex(pthread_mutex_t *mutex)
{
    if (pthread_mutex_unlock(mutex) != 0) {
        NOT_IMPLEMENTED();
    }
}

// Hands the request to the owner's loop and waits for its answer. The owner answers through a
// condition: a mutex taken here cannot be given back by the owner's thread.
DudoRet HandOver(DudoCnx *cnx, DudoDbH callerDb, const DudoCnxRequestArgs *args)
{
    TakeMutex(&cnx->requestLock);
    cnx->requestArgs = args != NULL ? *args : DudoCnxRequestArgs{};
    cnx->requestResult = -1;
    cnx->requestAnswered = 0;
    cnx->requestPending = 1;
    WQPool wq = DudoDbWorkQueues(callerDb);
    if (WQPool_Signal(&wq, cnx->workQueue) != DUDO_S_OK) {
        NOT_IMPLEMENTED();
    }
    while (!cnx->requestAnswered) {
        if (pthread_cond_wait(&cnx->requestDone, &cnx->requestLock) != 0) {
            NOT_IMPLEMENTED();
        }
    }
    DudoRet result = cnx->requestResult;
    GiveMutex(&cnx->requestLock);
    return result;
}

// Runs the request handed over to this address space, unless nobody waits or another thread of
// the owner has taken it already.
void AnswerHandedOver(DudoCnx *cnx)
{
    TakeMutex(&cnx->requestLock);
    Bool taken = cnx->requestPending;
    cnx->requestPending = 0;
    GiveMutex(&cnx->requestLock);
    if (!taken) {
        return;
    }
    DudoCnxLock(cnx);
    DudoRet result = DudoCnxCommitUpdates(cnx, cnx->requestKind, &cnx->requestArgs);
    DudoCnxUnlock(cnx);
    TakeMutex(&cnx->requestLock);
    cnx->requestResult = result;
    cnx->requestAnswered = 1;
    pthread_cond_signal(&cnx->requestDone);
    GiveMutex(&cnx->requestLock);
}

// Set while a loop callback of a connection releases its reference on this thread.
thread_local int releasingOnLoop = 0;

// The owner's loop never blocks on callLock outright: its holder may be a request from another
// address space waiting for this very loop, so the loop answers that request itself.
void TakeCallLock(DudoCnx *cnx, DudoDbH callerDb)
{
    if (releasingOnLoop == 0 || callerDb->addrSpaceId != cnx->addrSpaceId ||
        cnx->workQueue == 0) {
        TakeMutex(&cnx->callLock);
        return;
    }
    for (;;) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 1000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        int rc = pthread_mutex_timedlock(&cnx->callLock, &until);
        if (rc == 0) {
            return;
        }
        if (rc != ETIMEDOUT) {
            NOT_IMPLEMENTED();
        }
        AnswerHandedOver(cnx);
    }
}

}  // namespace

void DudoCnxLock(DudoCnx *cnx)
{
    VERIFY(SyncRecMutex_Lock(&cnx->lock));
}

void DudoCnxUnlock(DudoCnx *cnx)
{
    VERIFY(SyncRecMutex_Unlock(&cnx->lock));
}

Bool DudoCnxIsLockedByCaller(const DudoCnx *cnx)
{
    return SyncRecMutex_IsHeldByCaller(&cnx->lock);
}

DudoRet DudoCnxRun(DudoCnx *cnx, DudoDbH callerDb, int32 kind, const DudoCnxRequestArgs *args)
{
    // A destroy frees the connection's context, which may hold the last database reference;
    // the record still goes back to the database's pool afterwards.
    DudoDbH db = cnx->db;
    Dudo_AddRefDb(db);
    TakeCallLock(cnx, callerDb);
    cnx->requestKind = kind;
    DudoRet result;
    // A connection without an event loop has nobody to hand over to: it runs here.
    if (callerDb->addrSpaceId == cnx->addrSpaceId || cnx->workQueue == 0) {
        DudoCnxRequestArgs none = {};
        DudoCnxLock(cnx);
        result = DudoCnxCommitUpdates(cnx, kind, args != NULL ? args : &none);
        DudoCnxUnlock(cnx);
    } else {
        result = HandOver(cnx, callerDb, args);
    }
    // Read under callLock: once it is given back the next request may find the record gone.
    Bool destroyed = cnx->destroyPending;
    cnx->requestKind = 0;
    GiveMutex(&cnx->callLock);
    if (destroyed) {
        DudoCnxFreeRecord(db, cnx);
        result = kind == DUDO_CNX_REQ_DESTROY ? result : DUDO_E_PIPE_BROKEN;
    }
    Dudo_ReleaseDb(db);
    return result;
}

void DudoCnxOnRequest(void *clientData)
{
    AnswerHandedOver((DudoCnx *)clientData);
}

DudoRet DudoCnxRegisterRequests(DudoCnx *cnx)
{
    WQPool wq = DudoDbWorkQueues(cnx->db);
    return WQPool_AddMember(&wq, cnx->poll, DudoCnxOnRequest, cnx, &cnx->workQueue);
}

void DudoCnxRelease(DudoCnx *cnx)
{
    if (__atomic_fetch_sub(&cnx->refCount, 1, __ATOMIC_ACQ_REL) < 2) {
        DudoCnxRun(cnx, cnx->db, DUDO_CNX_REQ_DESTROY, NULL);
    }
}

void DudoCnxReleaseOnLoop(DudoCnx *cnx)
{
    releasingOnLoop++;
    DudoCnxRelease(cnx);
    releasingOnLoop--;
}

DudoRet DudoCnxFlush(DudoCnx *cnx)
{
    ASSERT(DudoCnxIsLockedByCaller(cnx));
    if (cnx->type != DUDO_CNX_PUB || cnx->pipe == NULL) {
        return DUDO_S_OK;
    }
    DudoRet ret = cnx->pipe->WaitSend(cnx->pipe, DUDO_CNX_WAIT_MS);
    if (ret >= 0 && !(cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_WRITABLE)) {
        ret = DUDO_E_FAIL;
    }
    // Without an event loop there is nothing to pump.
    Bool pump = cnx->poll != NULL;
    if (ret >= 0 && pump) {
        ret = DudoCnxPump(cnx);
    }
    if (ret >= 0 && cnx->pipe != NULL) {
        ret = cnx->pipe->WaitSend(cnx->pipe, DUDO_CNX_WAIT_MS);
    }
    if (ret >= 0 && pump) {
        ret = DudoCnxPump(cnx);
    }
    if (ret < 0) {
        DudoCnxClose(cnx->db, cnx, ret);
        return ret;
    }
    return DUDO_S_OK;
}

DudoRet DudoCnx_FlushPublishers(DudoDbH db, const char *cnxPath)
{
    std::vector<DudoCnx *> found;
    DudoDbLock(db);
    OffRBTree *table = DudoAt<OffRBTree>(db, db->_db->connections);
    OffRBTreeNode *node = cnxPath != NULL ? OffRBTree_Find(table, cnxPath) : OffRBTree_First(table);
    for (; node != NULL; node = cnxPath != NULL ? NULL : OffRBTree_Next(table, node)) {
        DudoCnx *cnx = DudoAt<DudoCnx>(db, (MemOffset)node->value);
        if (cnx->type == DUDO_CNX_PUB) {
            DudoCnxAddRef(cnx);
            found.push_back(cnx);
        }
    }
    DudoDbUnlock(db);
    if (cnxPath != NULL && found.empty()) {
        return DUDO_S_FALSE;
    }
    DudoRet result = DUDO_S_OK;
    for (DudoCnx *cnx : found) {
        DudoRet ret = DudoCnxRun(cnx, db, DUDO_CNX_REQ_FLUSH, NULL);
        result = result == DUDO_S_OK && ret < 0 ? ret : result;
        DudoCnxRelease(cnx);
    }
    return result;
}
