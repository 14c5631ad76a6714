// The publisher's side of a subscription: local changes under a subscribed path go to the
// peer, preceded by the schema added below it since the last publication.
#include <stdio.h>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoCtx.h"
#include "dudoPath.h"
#include "log.h"
#include "vm_assert.h"

// Filter handed to the tuple writers, with the connection as data. The schema flag is tested first
// and applies to both kinds of connection; a publisher with a context also needs that context's
// read access to the path and value.
Bool DudoCnxPeerMayRead(void *data, const char *path, const char *value, MemOffset schema,
                        uint64 schemaEpoch)
{
    DudoCnx *cnx = (DudoCnx *)data;
    if (DudoDbCheckFlags(cnx->db, path, schema, schemaEpoch, DUDO_FLAG_PEER_READ) != DUDO_S_OK) {
        return FALSE;
    }
    return cnx->type != DUDO_CNX_PUB || cnx->ctx == NULL ||
           DudoCtxCheckReadAccess(cnx->ctx, path, DUDO_ACTION_GET, value, NULL) == DUDO_S_OK;
}

// The peer acts for the connection's principal: "user" of the entry says so.
static DudoRet KeepUser(DudoCnx *cnx)
{
    const char *principal = DudoAt<const char>(cnx->db, cnx->principal);
    const char *entry = DudoAt<const char>(cnx->db, cnx->path);
    char user[DUDO_PATH_BUF_SIZE];
    // The format adds no separator, so an entry "/x/1/" gives "/x/1/user". With no principal, no
    // entry or a name too long for the buffer, nothing is written and publishing still succeeds.
    if (principal == NULL || entry == NULL ||
        (size_t)snprintf(user, sizeof user, "%suser", entry) >= sizeof user) {
        return DUDO_S_OK;
    }
    // The caller's privilege setting is saved here and put back below; there is no return in
    // between, so the raised value does not outlive this function.
    uintptr_t priv = 0;
    Dudo_GetCtxParam(cnx->ctx, DUDO_P_PRIV, &priv);
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, 1);
    DudoRet ret = DUDO_S_OK;
    if (Dudo_IsUnset(cnx->ctx, entry) == DUDO_S_OK) {
        ret = Dudo_TestAndSet(cnx->ctx, user, principal, NULL);
    }
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_PRIV, priv);
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet DudoCnxPublish(DudoCnx *cnx, const char *path, DudoUpdateRecord *updates)
{
    ASSERT(DudoCnxIsLockedByCaller(cnx));
    DudoDbH db = cnx->db;
    if (cnx->pipe == NULL) {
        return DUDO_E_PIPE_BROKEN;
    }
    OffRBTree *added = NULL;
    DudoRet ret = DUDO_S_OK;
    // The pending set is exchanged for an empty one under the database lock, then walked and sent
    // without it. Paths noted during the slow pipe writes land in the new set and wait for the
    // next publication.
    DudoDbLock(db);
    OffRBTree *pending = DudoAt<OffRBTree>(db, cnx->newSchema);
    if (pending != NULL && OffRBTree_Count(pending) > 0) {
        OffRBTree *fresh = OffRBTree_CreateWithPool(&db->mp);
        // Without a replacement set the pending one stays attached, so its paths are kept, and the
        // error stops the tuples from going out ahead of their schema.
        if (fresh == NULL) {
            ret = DUDO_E_NO_MEMORY;
        } else {
            added = pending;
            cnx->newSchema = DudoOffset(db, fresh);
        }
    }
    DudoDbUnlock(db);
    for (OffRBTreeNode *n = added == NULL ? NULL : OffRBTree_First(added); ret >= 0 && n != NULL;
         n = OffRBTree_Next(added, n)) {
        ret = DudoCnxWriteSchemaForPath(cnx->pipe, db, OffRBTree_Key(added, n));
    }
    if (added != NULL) {
        OffRBTree_Destroy(added);
    }
    if (ret >= 0) {
        ret =
            DudoCnxWriteTuplesSection(cnx->pipe, &db->mp, path, path, updates,
                                      DudoAt<const char>(db, cnx->prefix), DudoCnxPeerMayRead, cnx);
    }
    if (ret >= 0) {
        ret = KeepUser(cnx);
    }
    if (ret < 0) {
        Warning("DudoCnx: publishing %s failed: (%d) %s\n", path, ret, Dudo_GetErrorText(ret));
    }
    return ret;
}

// Keeps in the set only the topmost paths still to be sent.
static void NoteNewSchema(DudoDbH db, DudoCnx *cnx, const char *path)
{
    OffRBTree *pendingSchema = DudoAt<OffRBTree>(db, cnx->newSchema);
    // The greatest key not above path is the one candidate for an ancestor, since the set holds no
    // path below another. With "/a/" stored, noting "/a/b/" finds "/a/" and adds nothing.
    OffRBTreeNode *below = OffRBTree_Prev(pendingSchema, OffRBTree_UpperBound(pendingSchema, path));
    if (below != NULL && DudoPathIsPrefix(OffRBTree_Key(pendingSchema, below), path)) {
        return;
    }
    OffRBTreeNode *added = OffRBTree_Insert(pendingSchema, path, 0);
    if (added == NULL) {
        return;
    }
    // Descendants sort directly after their ancestor, so the walk ends at the first key outside
    // it. Noting "/a/" in a set of "/a/b/", "/a/c/" and "/d/" removes the first two and stops at
    // "/d/".
    for (OffRBTreeNode *n = OffRBTree_Next(pendingSchema, added);
         n != NULL && DudoPathIsPrefix(path, OffRBTree_Key(pendingSchema, n));) {
        // The successor is fetched first, because the node cannot be stepped from once it is
        // removed.
        OffRBTreeNode *next = OffRBTree_Next(pendingSchema, n);
        OffRBTree_Remove(pendingSchema, n);
        n = next;
    }
}

void DudoCnxNoteNewSchema(DudoDbH db, const char *path)
{
    OffRBTree *connections = DudoAt<OffRBTree>(db, db->_db->connections);
    for (OffRBTreeNode *n = OffRBTree_First(connections); n != NULL;
         n = OffRBTree_Next(connections, n)) {
        DudoCnx *cnx = DudoAt<DudoCnx>(db, (MemOffset)n->value);
        // Schema is queued just for publishers that have a subscription; for the rest there is no
        // subscribed path it could lie under.
        if (cnx == NULL || cnx->type != DUDO_CNX_PUB || cnx->count == 0) {
            continue;
        }
        const MemOffset *localPaths = DudoAt<const MemOffset>(db, cnx->localPaths);
        for (uint32 i = 0; i < cnx->count; i++) {
            if (DudoPathIsPrefix(DudoAt<const char>(db, localPaths[i]), path)) {
                NoteNewSchema(db, cnx, path);
            }
        }
    }
}
