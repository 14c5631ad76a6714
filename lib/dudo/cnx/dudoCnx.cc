/*
 * Finds the connection that mounts a path, translates paths between the two ends of a
 * subscription, and closes connections. Translation rests on one search, DudoCnxCoveringPath,
 * which DudoCnxMapPath uses in both directions and DudoCnxIsSubscribedPath uses as a plain test.
 * Paths and subscription arrays are held as pool offsets and turned into pointers with DudoAt at
 * each use. Closing gives up the pipe first and then records the reason through the connection's
 * own context.
 */
#include "dudoCnx.h"

#include <stdio.h>
#include <string.h>

#include "dudoCnxWire.h"
#include "dudoPath.h"
#include "log.h"
#include "vm_assert.h"

void DudoCnxAddRef(DudoCnx *cnx)
{
    __atomic_add_fetch(&cnx->refCount, 1, __ATOMIC_ACQ_REL);
}


DudoRet DudoCnx_GetMountConnection(DudoDbH db, const char *path, char *buf)
{
    buf[0] = '\0';
    DudoDbLock(db);
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    OffRBTreeNode *mount = DudoFindCoveringEntry(mounts, path);
    DudoCnx *cnx = mount == NULL ? NULL : DudoAt<DudoCnx>(db, (MemOffset)mount->value);
    const char *cnxPath = cnx == NULL ? NULL : DudoAt<const char>(db, cnx->path);
    if (cnxPath != NULL) {
        // The string belongs to the database, so it is copied out before the lock is given back;
        // buf needs room for the whole entry path.
        strcpy(buf, cnxPath);
    }
    DudoDbUnlock(db);
    return cnxPath != NULL ? DUDO_S_OK : DUDO_S_FALSE;
}

// TRUE when one directory-form path is the other or lies below it.
static Bool PathsOverlap(const char *a, const char *b)
{
    return DudoPathIsPrefix(a, b) || DudoPathIsPrefix(b, a);
}

DudoRet DudoCnxCheckMountsFree(DudoDbH db, const char *const *paths, size_t count)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    for (size_t i = 0; i < count; i++) {
        // A new path may also lie above an existing mount, which a search for one covering entry
        // would miss, so every mount is compared in both directions.
        for (OffRBTreeNode *n = OffRBTreePrefix_First(mounts); n != NULL;
             n = OffRBTreePrefix_Next(mounts, n)) {
            if (PathsOverlap(paths[i], OffRBTreePrefix_Key(mounts, n))) {
                return DUDO_E_ALREADY_SUBSCRIBED;
            }
        }
        // Starting at i + 1 tests each pair once and no path against itself: three paths give
        // (0,1), (0,2) and (1,2).
        for (size_t j = i + 1; j < count; j++) {
            if (PathsOverlap(paths[i], paths[j])) {
                return DUDO_E_ALREADY_SUBSCRIBED;
            }
        }
    }
    return DUDO_S_OK;
}

// The subscription among keys (count offsets of paths) equal to path, else the first that
// covers it, or -1; *rest receives what of path lies below that subscription.
static int32 DudoCnxCoveringPath(DudoDbH db, const MemOffset *keys, uint32 count, const char *path,
                                 const char **rest)
{
    int32 covering = -1;
    // An equal key wins even when a covering one comes first. With keys "/a/" and "/a/b" and path
    // "/a/b", index 0 is noted, the search goes on, and index 1 is returned with an empty rest.
    for (uint32 i = 0; i < count; i++) {
        const char *key = DudoAt<const char>(db, keys[i]);
        if (strcmp(key, path) == 0) {
            covering = (int32)i;
            break;
        }
        if (covering < 0 && key[0] != '\0' && key[strlen(key) - 1] == '/' &&
            DudoPathIsPrefix(key, path)) {
            covering = (int32)i;
        }
    }
    if (covering >= 0) {
        size_t keyLength = strlen(DudoAt<const char>(db, keys[covering]));
        size_t length = strlen(path);
        *rest = path + (length > keyLength ? keyLength : length);
    }
    return covering;
}

// With the pair "/r/x/" and "/l/y/", the remote path "/r/x/a/b" leaves the rest "a/b" and becomes
// "/l/y/a/b". DUDO_S_FALSE is not negative, so callers compare with DUDO_S_OK; out is written on
// success only.
DudoRet DudoCnxMapPath(DudoDbH db, const DudoCnx *cnx, const char *path, Bool toLocal, char *out)
{
    const MemOffset *from =
        DudoAt<const MemOffset>(db, toLocal ? cnx->remotePaths : cnx->localPaths);
    const MemOffset *to = DudoAt<const MemOffset>(db, toLocal ? cnx->localPaths : cnx->remotePaths);
    if (from == NULL || to == NULL) {
        return DUDO_S_FALSE;
    }
    const char *rest = NULL;
    int32 covering = DudoCnxCoveringPath(db, from, cnx->count, path, &rest);
    if (covering < 0) {
        return DUDO_S_FALSE;
    }
    // What lies below the subscription names nodes there: no empty, "." or ".." component
    // may take the mapped path out of it.
    if (!DudoCnxIsSafeRelPath(rest)) {
        return DUDO_E_INVALID_PATH;
    }
    const char *pair = DudoAt<const char>(db, to[covering]);
    size_t pairLength = strlen(pair);
    size_t restLength = strlen(rest);
    if (pairLength + restLength > DUDO_PATH_MAX_LEN) {
        return DUDO_E_INVALID_PATH;
    }
    memcpy(out, pair, pairLength);
    memcpy(out + pairLength, rest, restLength + 1);
    return DUDO_S_OK;
}

Bool DudoCnxIsSubscribedPath(DudoDbH db, const DudoCnx *cnx, const char *path)
{
    const MemOffset *keys = DudoAt<const MemOffset>(db, cnx->localPaths);
    const char *rest = NULL;
    return keys != NULL && DudoCnxCoveringPath(db, keys, cnx->count, path, &rest) >= 0 &&
           DudoCnxIsSafeRelPath(rest);
}

// Records why the connection closed, as the connection itself.
static void DudoCnxRecordClose(DudoDbH db, DudoCnx *cnx, DudoRet code)
{
    const char *entry = DudoAt<const char>(db, cnx->path);
    if (cnx->ctx == NULL || entry == NULL) {
        return;
    }
    uintptr_t priv = 0;
    // The context outlives this call, so its privilege setting is saved here and put back at the
    // end; no return may be added in between.
    Dudo_GetCtxParam(cnx->ctx, DUDO_P_PRIV, &priv);
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, 1);
    char lastError[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_BeginTransaction(cnx->ctx);
    if (ret == DUDO_S_OK && code < 0 &&
        (size_t)snprintf(lastError, sizeof lastError, "%slastError", entry) < sizeof lastError) {
        ret = Dudo_SetInt(cnx->ctx, lastError, code);
    }
    if (ret == DUDO_S_OK && cnx->type == DUDO_CNX_PUB) {
        ret = Dudo_Unset(cnx->ctx, entry);
    }
    if (Dudo_NotInTransaction(cnx->ctx) == DUDO_S_OK) {
        DudoRet ended = Dudo_EndTransaction(cnx->ctx, ret == DUDO_S_OK);
        // The first failure is kept; the result of ending the transaction counts only when the
        // steps before it succeeded.
        ret = ret == DUDO_S_OK ? ended : ret;
    }
    if (ret < 0) {
        Warning("DudoCnxClose: could not record the close of %s: %s\n", entry,
                Dudo_GetErrorText(ret));
    }
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, priv);
}

void DudoCnxClose(DudoDbH db, DudoCnx *cnx, DudoRet code)
{
    // A second close does nothing, so the code of the first is the one recorded.
    if (cnx->pipe == NULL) {
        return;
    }
    DudoCnxStopKeepAlive(cnx);
    IDudoPipe2 *pipe = cnx->pipe;
    // The field is cleared before the release, so nothing reached from here on can find the old
    // pipe through the connection.
    cnx->pipe = NULL;
    pipe->Release(pipe);
    DudoCnxRecordClose(db, cnx, code);
}
