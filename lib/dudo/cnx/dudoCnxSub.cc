// The subscription list of a connection and the publisher's answer to SUBSCRIBE and END.
#include <string.h>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoPath.h"
#include "log.h"

namespace {

// Two offsets are resolved: the array's own, then that of the string in slot i. The caller must
// keep i below the connection's count.
const char *PathAt(DudoDbH db, MemOffset array, uint32 i)
{
    return DudoAt<const char>(db, DudoAt<const MemOffset>(db, array)[i]);
}

// A count of 0 still asks for one slot, so that a NULL result can be read as lack of memory.
MemOffset *NewArray(DudoDbH db, uint32 count)
{
    return (MemOffset *)db->mp.Calloc(&db->mp, count == 0 ? 1 : count, sizeof(MemOffset));
}

// Frees the strings in slots from up to, but not including, to, and then the array. Slots below
// from are left alone because their strings belong to the connection.
void FreeArray(DudoDbH db, MemOffset *array, uint32 from, uint32 to)
{
    for (uint32 i = from; array != NULL && i < to; i++) {
        DudoPoolFreeOffset(&db->mp, array[i]);
    }
    DudoPoolFree(&db->mp, array);
}

}  // namespace

// Builds larger arrays beside the current ones and swaps them in at the end, so a failure leaves
// the connection as it was. With 2 old paths and 3 new ones the arrays have 5 slots: the new
// strings fill 2 to 4, and the old offsets are then copied to 0 and 1.
Bool DudoCnxAddSubscriptions(DudoDbH db, DudoCnx *cnx, OffRBTree *set)
{
    Bool subscriber = cnx->type == DUDO_CNX_SUB;
    uint32 count = cnx->count + (uint32)OffRBTree_Count(set);
    MemOffset *local = NewArray(db, count);
    MemOffset *remote = subscriber ? NewArray(db, count) : NULL;
    uint32 i = cnx->count;
    Bool ok = local != NULL && (!subscriber || remote != NULL);
    for (OffRBTreeNode *n = OffRBTree_First(set); ok && n != NULL; n = OffRBTree_Next(set, n)) {
        char *l = DudoPoolStrdup(&db->mp, OffRBTree_Key(set, n));
        // For a subscriber the set maps local path to remote path, so the node's value is a
        // string. A publisher's set carries 0 there, and it has no remote array.
        char *r = subscriber ? DudoPoolStrdup(&db->mp, (const char *)n->value) : NULL;
        local[i] = DudoOffset(db, l);
        if (subscriber) {
            remote[i] = DudoOffset(db, r);
        }
        // Counted before the copies are checked, so that FreeArray also covers a slot where one
        // copy succeeded and the other failed.
        i++;
        ok = l != NULL && (!subscriber || r != NULL);
    }
    if (!ok) {
        FreeArray(db, local, cnx->count, i);
        FreeArray(db, remote, cnx->count, i);
        return FALSE;
    }
    // Arrays and count change together under the lock. The old strings move over by offset and are
    // not copied, so pointers to them that DudoCnxRecvSubscribe registered as callback data stay
    // valid; just the old arrays are freed.
    DudoDbLock(db);
    for (uint32 j = 0; j < cnx->count; j++) {
        local[j] = DudoAt<MemOffset>(db, cnx->localPaths)[j];
        if (subscriber) {
            remote[j] = DudoAt<MemOffset>(db, cnx->remotePaths)[j];
        }
    }
    DudoPoolFreeOffset(&db->mp, cnx->localPaths);
    DudoPoolFreeOffset(&db->mp, cnx->remotePaths);
    cnx->localPaths = DudoOffset(db, local);
    cnx->remotePaths = DudoOffset(db, remote);
    cnx->count = count;
    DudoDbUnlock(db);
    return TRUE;
}

void DudoCnxRemoveSubscriptions(DudoDbH db, DudoCnx *cnx, OffRBTree *set, Bool unset)
{
    Bool subscriber = cnx->type == DUDO_CNX_SUB;
    DudoDbLock(db);
    MemOffset *local = DudoAt<MemOffset>(db, cnx->localPaths);
    MemOffset *remote = DudoAt<MemOffset>(db, cnx->remotePaths);
    uint32 kept = 0;
    // Compacts in place: kept never passes i, so no unread slot is overwritten. Removing B from A,
    // B, C leaves A in slot 0, moves C to slot 1 and sets count to 2.
    for (uint32 i = 0; i < cnx->count; i++) {
        const char *path = DudoAt<const char>(db, local[i]);
        if (OffRBTree_Find(set, path) == NULL) {
            local[kept] = local[i];
            if (remote != NULL) {
                remote[kept] = remote[i];
            }
            kept++;
            continue;
        }
        // The callback was registered with this very string as its data, so it is unregistered
        // before the string is freed.
        if (!subscriber && cnx->ctx != NULL) {
            Dudo_UnregisterCallback(cnx->ctx, path, (void *)path);
        }
        DudoPoolFreeOffset(&db->mp, local[i]);
        if (remote != NULL) {
            DudoPoolFreeOffset(&db->mp, remote[i]);
        }
    }
    cnx->count = kept;
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    for (OffRBTreeNode *n = OffRBTree_First(set); subscriber && n != NULL;
         n = OffRBTree_Next(set, n)) {
        const char *path = OffRBTree_Key(set, n);
        // The lookup can return the mount of a shorter path, hence the exact comparison before
        // anything is removed.
        OffRBTreeNode *mount = OffRBTreePrefix_Find(mounts, path);
        // Another connection's mount of the same path is not ours to drop.
        if (mount == NULL || strcmp(OffRBTreePrefix_Key(mounts, mount), path) != 0 ||
            DudoAt<DudoCnx>(db, (MemOffset)mount->value) != cnx) {
            continue;
        }
        OffRBTreePrefix_Remove(mounts, mount);
        if (unset && cnx->ctx != NULL) {
            Dudo_Unset(cnx->ctx, path);
        }
    }
    DudoDbUnlock(db);
}

// The tree is created with the first ended path. A path at or below one already recorded adds
// nothing, and after a failure the paths recorded so far remain.
Bool DudoCnxRecordEnded(DudoDbH db, DudoCnx *cnx, const char *const *remotePaths, size_t count)
{
    OffRBTreePrefix *ended = DudoAt<OffRBTreePrefix>(db, cnx->endedPaths);
    if (ended == NULL && count > 0) {
        ended = OffRBTreePrefix_CreateWithPool(&db->mp);
        if (ended == NULL) {
            return FALSE;
        }
        cnx->endedPaths = DudoOffset(db, ended);
    }
    for (size_t i = 0; i < count; i++) {
        if (!DudoCnxWasEnded(db, cnx, remotePaths[i]) &&
            OffRBTreePrefix_Insert(ended, remotePaths[i], 0) == NULL) {
            return FALSE;
        }
    }
    return TRUE;
}

Bool DudoCnxWasEnded(DudoDbH db, const DudoCnx *cnx, const char *remotePath)
{
    const OffRBTreePrefix *ended = DudoAt<const OffRBTreePrefix>(db, cnx->endedPaths);
    // What the lookup finds is checked to be a real prefix: with "/a/" ended, "/a/b/" counts as
    // ended and "/c/" does not.
    const OffRBTreeNode *found = ended == NULL ? NULL : OffRBTreePrefix_Find(ended, remotePath);
    return found != NULL && DudoPathIsPrefix(OffRBTreePrefix_Key(ended, found), remotePath);
}

// The publisher's side of SUBSCRIBE: the subtrees' schema, their tuples and PUBLISH.
DudoRet DudoCnxRecvSubscribe(DudoDbH db, DudoCnx *cnx)
{
    OffRBTree *set = OffRBTree_Create();
    if (set == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = DudoCnxReadSubscribeBody(cnx->pipe, db, set);
    // Remembers whether the subscriptions were entered, which decides below whether they must be
    // taken out again and the mount state updated.
    Bool added = FALSE;
    if (ret >= 0) {
        added = DudoCnxAddSubscriptions(db, cnx, set);
        ret = added ? DUDO_S_OK : DUDO_E_NO_MEMORY;
    }
    for (uint32 i = 0; ret >= 0 && i < cnx->count; i++) {
        const char *path = PathAt(db, cnx->localPaths, i);
        if (OffRBTree_Find(set, path) != NULL && cnx->ctx != NULL) {
            // The callback data is the connection's own copy of the path, not the set's key: the
            // set is destroyed on return while the callback stays registered.
            ret = Dudo_RegisterCallback(
                cnx->ctx, path, DUDO_CB_SUBTREE | DUDO_CB_LIST | DUDO_CB_HOLD | DUDO_CB_MIRROR,
                (void *)path);
        }
    }
    // The schema of all subtrees goes out before the first tuple, and PUBLISH follows once both
    // loops have succeeded.
    for (OffRBTreeNode *n = OffRBTree_First(set); ret >= 0 && n != NULL;
         n = OffRBTree_Next(set, n)) {
        ret = DudoCnxWriteSchemaForPath(cnx->pipe, db, OffRBTree_Key(set, n));
    }
    const char *prefix = DudoAt<const char>(db, cnx->prefix);
    for (OffRBTreeNode *n = OffRBTree_First(set); ret >= 0 && n != NULL;
         n = OffRBTree_Next(set, n)) {
        ret = DudoCnxWriteTuplesForPath(cnx->pipe, db, OffRBTree_Key(set, n), prefix,
                                        DudoCnxPeerMayRead, cnx);
    }
    if (ret >= 0) {
        ret = DudoCnxWritePublish(cnx->pipe);
    }
    if (ret < 0) {
        // The refusal goes out now: the failed section closes the connection after this.
        if (!(cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_BROKEN) &&
            DudoCnxWriteStatus(cnx->pipe, ret) >= 0) {
            DudoCnxStartSend(cnx);
        }
        // Entries made above are taken back, callbacks included. If reading or adding failed, the
        // connection's list was not changed and there is nothing to undo.
        if (added) {
            DudoCnxRemoveSubscriptions(db, cnx, set, FALSE);
        }
        Warning("DudoCnxRecvSubscribe failed: (%d) %s\n", ret, Dudo_GetErrorText(ret));
    }
    OffRBTree_Destroy(set);
    if (added) {
        DudoCnxUpdateMountStateVal(cnx);
    }
    return ret;
}

DudoRet DudoCnxRecvEnd(DudoDbH db, DudoCnx *cnx)
{
    OffRBTree *set = OffRBTree_Create();
    if (set == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = DudoCnxReadEndBody(cnx->pipe, set);
    // A list that could not be read completely removes nothing, even for the paths already
    // collected.
    if (ret >= 0) {
        DudoCnxRemoveSubscriptions(db, cnx, set, TRUE);
        DudoCnxUpdateMountStateVal(cnx);
    }
    OffRBTree_Destroy(set);
    return ret;
}
