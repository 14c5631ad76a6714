// Creation and removal of connection records: the entry under /db/connection/#, the record in
// the database's table of connections, and the version exchange of a subscriber.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "log.h"

namespace {

// The entry "/db/connection/#<key>/" with its type, written by ctx in one transaction.
DudoRet CreateEntry(DudoCtxH ctx, DudoCnxType type, char *entry)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char typePath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret == DUDO_S_OK) {
        ret = Dudo_NewArrayIndex(ctx, "/db/connection/#", rel);
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_GetAbsPath(ctx, rel, entry);
    }
    if (ret == DUDO_S_OK) {
        ret = (size_t)snprintf(typePath, sizeof typePath, "%stype", entry) < sizeof typePath
                  ? Dudo_Set(ctx, typePath, type == DUDO_CNX_PUB ? "pub" : "sub")
                  : DUDO_E_INVALID_PATH;
    }
    DudoRet ended = Dudo_EndTransaction(ctx, ret == DUDO_S_OK);
    return ret == DUDO_S_OK ? ended : ret;
}

// The subscriber's VERSION and the publisher's answer: 0, or the peer's refusal.
DudoRet ExchangeVersions(DudoDbH db, DudoCnx *cnx)
{
    uint32 waitMs = cnx->waitMs == 0 ? DUDO_CNX_WAIT_MS : cnx->waitMs;
    DudoRet ret = DudoCnxWriteVersion(cnx->pipe);
    if (ret >= 0) {
        ret = cnx->pipe->Send(cnx->pipe, waitMs);
    }
    for (uint32 section = 0; ret >= 0 && section != DUDO_SECTION_STATUS;) {
        ret = cnx->pipe->Recv(cnx->pipe, waitMs);
        if (ret >= 0) {
            ret = DudoCnxRecvSection(db, cnx, DUDO_SECTION_VERSION | DUDO_SECTION_STATUS, &section);
        }
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

void FreeSubscriptions(DudoDbH db, DudoCnx *cnx)
{
    MemOffset *local = DudoAt<MemOffset>(db, cnx->localPaths);
    MemOffset *remote = DudoAt<MemOffset>(db, cnx->remotePaths);
    for (uint32 i = 0; i < cnx->count; i++) {
        DudoPoolFreeOffset(&db->mp, local[i]);
        if (remote != NULL) {
            DudoPoolFreeOffset(&db->mp, remote[i]);
        }
    }
    DudoPoolFreeOffset(&db->mp, cnx->localPaths);
    DudoPoolFreeOffset(&db->mp, cnx->remotePaths);
    cnx->count = 0;
    OffRBTreePrefix_Destroy(DudoAt<OffRBTreePrefix>(db, cnx->endedPaths));
    cnx->endedPaths = 0;
}

}  // namespace

void DudoCnxDestroy(DudoDbH db, DudoCnx *cnx)
{
    // The connection's context may hold the last reference to the database.
    Dudo_AddRefDb(db);
    DudoCnxStopKeepAlive(cnx);
    DudoCnxUnregisterId(cnx);
    DudoCnxDropAsyncCommits(db, cnx);
    if (cnx->pipe != NULL) {
        cnx->pipe->Release(cnx->pipe);
    }
    FreeSubscriptions(db, cnx);
    OffRBTree_Destroy(DudoAt<OffRBTree>(db, cnx->newSchema));
    DudoPoolFreeOffset(&db->mp, cnx->path);
    DudoPoolFreeOffset(&db->mp, cnx->prefix);
    DudoPoolFreeOffset(&db->mp, cnx->principal);
    if (cnx->ctx != NULL) {
        Dudo_PollUnregister(cnx->ctx);
        Dudo_FreeCtx(cnx->ctx);
        cnx->ctx = NULL;
    }
    if (cnx->workQueue != 0) {
        WQPool wq = DudoDbWorkQueues(db);
        WQPool_RemoveMember(&wq, cnx->workQueue);
        cnx->workQueue = 0;
    }
    if (cnx->poll != NULL) {
        cnx->poll->Release(cnx->poll);
        cnx->poll = NULL;
    }
    // A request in progress still uses the locks; its end frees the record.
    if (cnx->requestKind != 0) {
        cnx->destroyPending = 1;
    } else {
        DudoCnxFreeRecord(db, cnx);
    }
    Dudo_ReleaseDb(db);
}

void DudoCnxFreeRecord(DudoDbH db, DudoCnx *cnx)
{
    SyncRecMutex_Destroy(&cnx->lock);
    pthread_mutex_destroy(&cnx->callLock);
    pthread_mutex_destroy(&cnx->requestLock);
    pthread_cond_destroy(&cnx->requestDone);
    DudoPoolFree(&db->mp, cnx);
}

// The connection's three locks; FALSE when one cannot be made.
static Bool InitLocks(DudoCnx *cnx)
{
    // Recursive: the loop's steps deliver the context's callbacks, which act on the
    // connection again.
    Bool ok = SyncRecMutex_Init(&cnx->lock, NULL);
    ok = pthread_mutex_init(&cnx->callLock, NULL) == 0 && ok;
    ok = pthread_mutex_init(&cnx->requestLock, NULL) == 0 && ok;
    return pthread_cond_init(&cnx->requestDone, NULL) == 0 && ok;
}

DudoRet DudoCnxCreate(DudoDbH db, DudoCnxType type, IDudoPipe2 *pipe, const char *principal,
                      uint32 flags, uint32 waitMs, char *outPath)
{
    // The store reaches connections only through the table.
    DudoCnxRegisterOps();
    DudoCtxH ctx = NULL;
    char entry[DUDO_PATH_BUF_SIZE] = "";
    char prefix[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_AllocCtxAsUser(db, principal, &ctx);
    if (ret == DUDO_S_OK) {
        Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1);
        ret = CreateEntry(ctx, type, entry);
    }
    DudoCnx *cnx = NULL;
    if (ret == DUDO_S_OK) {
        cnx = (DudoCnx *)db->mp.Calloc(&db->mp, 1, sizeof *cnx);
        char *path = DudoPoolStrdup(&db->mp, entry);
        char *prefixCopy = DudoCnxPrefixFromEntry(entry, prefix, sizeof prefix)
                               ? DudoPoolStrdup(&db->mp, prefix)
                               : NULL;
        OffRBTree *newSchema = OffRBTree_CreateWithPool(&db->mp);
        char *principalCopy = principal != NULL ? DudoPoolStrdup(&db->mp, principal) : NULL;
        Bool locks = cnx != NULL && InitLocks(cnx);
        if (cnx != NULL) {
            cnx->principal = DudoOffset(db, principalCopy);
            cnx->path = DudoOffset(db, path);
            cnx->prefix = DudoOffset(db, prefixCopy);
            cnx->newSchema = DudoOffset(db, newSchema);
            cnx->ctx = ctx;
            ctx = NULL;
        }
        ret = locks && path != NULL && prefixCopy != NULL && newSchema != NULL &&
                      (principal == NULL || principalCopy != NULL)
                  ? DUDO_S_OK
                  : DUDO_E_NO_MEMORY;
        if (cnx == NULL) {
            DudoPoolFree(&db->mp, path);
            DudoPoolFree(&db->mp, prefixCopy);
            DudoPoolFree(&db->mp, principalCopy);
            OffRBTree_Destroy(newSchema);
        }
    }
    if (ret == DUDO_S_OK) {
        cnx->type = type;
        cnx->flags = flags;
        cnx->waitMs = waitMs;
        cnx->refCount = 1;
        cnx->db = db;
        cnx->addrSpaceId = db->addrSpaceId;
        cnx->pipe = pipe;
        pipe->AddRef(pipe);
        if (type == DUDO_CNX_SUB) {
            ret = ExchangeVersions(db, cnx);
        }
    }
    if (ret == DUDO_S_OK) {
        DudoDbLock(db);
        OffRBTree *table = DudoAt<OffRBTree>(db, db->_db->connections);
        ret = OffRBTree_Insert(table, entry, DudoOffset(db, cnx)) != NULL ? DUDO_S_OK
                                                                          : DUDO_E_NO_MEMORY;
        cnx->active = ret == DUDO_S_OK;
        DudoDbUnlock(db);
    }
    if (ret == DUDO_S_OK) {
        Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, 0);
        strcpy(outPath, entry);
        return DUDO_S_OK;
    }
    // Undo: the entry goes, and the record with its context.
    DudoCtxH undo = cnx != NULL ? cnx->ctx : ctx;
    if (undo != NULL && entry[0] != '\0') {
        Dudo_Unset(undo, entry);
    }
    if (cnx != NULL) {
        DudoCnxDestroy(db, cnx);
    } else if (ctx != NULL) {
        Dudo_FreeCtx(ctx);
    }
    return ret;
}

// The record of the entry in the table of connections, with one reference; NULL when none.
static DudoCnx *FindConnection(DudoDbH db, const char *cnxPath)
{
    DudoDbLock(db);
    OffRBTreeNode *node = OffRBTree_Find(DudoAt<OffRBTree>(db, db->_db->connections), cnxPath);
    DudoCnx *cnx = node == NULL ? NULL : DudoAt<DudoCnx>(db, (MemOffset)node->value);
    if (cnx != NULL) {
        DudoCnxAddRef(cnx);
    }
    DudoDbUnlock(db);
    return cnx;
}

static void RemoveOne(DudoDbH db, const char *cnxPath)
{
    DudoCnx *cnx = FindConnection(db, cnxPath);
    if (cnx == NULL) {
        return;
    }
    // The connection's lock first: the loop may be working with its context and mounts.
    DudoCnxLock(cnx);
    DudoDbLock(db);
    OffRBTree *table = DudoAt<OffRBTree>(db, db->_db->connections);
    OffRBTreeNode *node = OffRBTree_Find(table, cnxPath);
    Bool ours = node != NULL && DudoAt<DudoCnx>(db, (MemOffset)node->value) == cnx;
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    for (OffRBTreeNode *m = ours ? OffRBTreePrefix_First(mounts) : NULL; m != NULL;) {
        OffRBTreeNode *next = OffRBTreePrefix_Next(mounts, m);
        if (DudoAt<DudoCnx>(db, (MemOffset)m->value) == cnx) {
            // The mounted copy goes with the mount.
            char local[DUDO_PATH_BUF_SIZE];
            snprintf(local, sizeof local, "%s", OffRBTreePrefix_Key(mounts, m));
            OffRBTreePrefix_Remove(mounts, m);
            Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, 1);
            Dudo_Unset(cnx->ctx, local);
        }
        m = next;
    }
    if (ours) {
        OffRBTree_Remove(table, node);
        cnx->active = 0;
    }
    DudoDbUnlock(db);
    if (ours && cnx->ctx != NULL) {
        Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, 1);
        Dudo_Unset(cnx->ctx, cnxPath);
    }
    DudoCnxUnlock(cnx);
    if (ours) {
        DudoCnxRelease(cnx);  // the table's reference
    }
    DudoCnxRelease(cnx);
}

DudoRet DudoCnx_RemoveConnection(DudoDbH db, const char *cnxPath)
{
    if (cnxPath != NULL) {
        RemoveOne(db, cnxPath);
        return DUDO_S_OK;
    }
    // Every connection, in the order of their entries.
    std::vector<std::string> paths;
    DudoDbLock(db);
    OffRBTree *table = DudoAt<OffRBTree>(db, db->_db->connections);
    for (OffRBTreeNode *n = OffRBTree_First(table); n != NULL; n = OffRBTree_Next(table, n)) {
        paths.push_back(OffRBTree_Key(table, n));
    }
    DudoDbUnlock(db);
    for (const std::string &path : paths) {
        RemoveOne(db, path.c_str());
    }
    return DUDO_S_OK;
}
