// Commit of update lists: a list is taken whole or not at all, after the checks for stale
// data, unknown paths, values that break the schema, protection bits and the security
// policy; then it is written into the local store, or handed to the connection that mounts
// the subtree it falls in.
#include <string.h>

#include <vector>

#include "dudoCnxOps.h"
#include "dudoCtx.h"
#include "dudoPath.h"
#include "log.h"
#include "vm_assert.h"

namespace {

const char *Text(const char *s)
{
    return s == NULL ? "" : s;
}

const char *PathOf(DudoDbH db, const DudoUpdateRecord *u)
{
    return DudoUpdatePath(&db->mp, u);
}

const char *ValueOf(DudoDbH db, const DudoUpdateRecord *u)
{
    return DudoUpdateValue(&db->mp, u);
}

DudoUpdateRecord *NextOf(DudoDbH db, const DudoUpdateRecord *u)
{
    return DudoUpdateNext(&db->mp, u);
}

// Whether the flag that makes path's value a secret is "1": its update in the list, or else
// its stored value.
bool FlaggedSecret(DudoDbH db, const DudoUpdateRecord *updates, const char *path)
{
    char flag[DUDO_PATH_BUF_SIZE];
    if (!DudoPathSecretFlag(path, flag, sizeof flag)) {
        return false;
    }
    for (const DudoUpdateRecord *v = updates; v != NULL; v = NextOf(db, v)) {
        if (strcmp(PathOf(db, v), flag) == 0) {
            const char *value = v->info.action == DUDO_ACTION_SET ? ValueOf(db, v) : NULL;
            return value != NULL && strcmp(value, "1") == 0;
        }
    }
    const DudoTuple *tuple = DudoDbFindTuple(db, flag);
    const char *stored = tuple != NULL && tuple->isSet ? DudoTupleValue(db, tuple) : NULL;
    return stored != NULL && strcmp(stored, "1") == 0;
}

// A value of path as a log line shows it: a secret's value is redacted.
const char *Shown(DudoDbH db, const DudoUpdateRecord *updates, const char *path, const char *value)
{
    if (value != NULL && FlaggedSecret(db, updates, path)) {
        return DUDO_VALUE_REDACTED;
    }
    return Text(DudoPathLoggedValue(path, value));
}

// The update's value as a log line shows it.
const char *ShownValue(DudoDbH db, const DudoUpdateRecord *updates, const DudoUpdateRecord *u)
{
    return Shown(db, updates, PathOf(db, u), ValueOf(db, u));
}

DudoRet UnknownPath(DudoDbH db, const DudoUpdateRecord *updates, const DudoUpdateRecord *u)
{
    switch (u->info.action) {
        case DUDO_ACTION_SET:
            Warning("[Dudo_Set] Setting unknown path: %s to %s\n", PathOf(db, u),
                    ShownValue(db, updates, u));
            break;
        case DUDO_ACTION_UNSET:
            Warning("[Dudo_Unset] Unsetting unknown path: %s\n", PathOf(db, u));
            break;
        case DUDO_ACTION_GET:
            Warning("[Dudo_Get] Reading unknown path: %s\n", PathOf(db, u));
            break;
    }
    return DUDO_E_NO_SCHEMA;
}

void StaleStored(DudoDbH db, const DudoUpdateRecord *updates, const DudoUpdateRecord *u,
                 const DudoTuple *tuple)
{
    const char *path = PathOf(db, u);
    const char *current =
        tuple->isSet ? Shown(db, updates, path, DudoTupleValue(db, tuple)) : "_UNSET_";
    const char *value = ShownValue(db, updates, u);
    int from = (int)(uint32)tuple->version;
    int to = (int)(uint32)u->version;
    switch (u->info.action) {
        case DUDO_ACTION_SET:
            Warning(
                "[Dudo_Set] Stale data for path: %s (current value '%s' -> new value '%s') "
                "[%d->%d]\n",
                path, current, value, from, to);
            break;
        case DUDO_ACTION_UNSET:
            Warning("[Dudo_Unset] Stale data for path: %s (current value '%s') [%d->%d]\n", path,
                    current, from, to);
            break;
        case DUDO_ACTION_GET:
            Warning(
                "[Dudo_Get] Stale data for path: %s (current value '%s' -> new value '%s') "
                "[%d->%d]\n",
                path, current, value, from, to);
            break;
    }
}

void StaleUnstored(DudoDbH db, DudoUpdateRecord *updates, const DudoUpdateRecord *u)
{
    for (DudoUpdateRecord *v = updates; v != NULL; v = NextOf(db, v)) {
        Warning("%d %s = %s [%d]\n", (int)v->info.action, PathOf(db, v), ShownValue(db, updates, v),
                (int)(uint32)v->version);
    }
    const char *path = PathOf(db, u);
    int to = (int)(uint32)u->version;
    switch (u->info.action) {
        case DUDO_ACTION_SET:
            Warning(
                "[Dudo_Set] Stale data for path: %s (current value is unset -> new value '%s') "
                "[0->%d]\n",
                path, ShownValue(db, updates, u), to);
            break;
        case DUDO_ACTION_UNSET:
            Warning("[Dudo_Unset] Stale data for path: %s (current value unset) [0->%d]\n", path,
                    to);
            break;
        case DUDO_ACTION_GET:
            Warning(
                "[Dudo_Get] Stale data for path: %s (current value is unset -> new value '%s') "
                "[0->%d]\n",
                path, ShownValue(db, updates, u), to);
            break;
    }
}

// The tuple the writer or the version check found for the update, while the stores are as
// they were then, with epoch their change count now; NULL when it has to be sought.
DudoTuple *WritersTuple(DudoDbH db, const DudoUpdateRecord *u, uint64 epoch)
{
    return u->tuple != 0 && u->treeEpoch == epoch ? DudoAt<DudoTuple>(db, u->tuple) : NULL;
}

// The record keeps the tuple found for it while the stores stay as they are (epoch).
void KeepTuple(DudoDbH db, DudoUpdateRecord *u, DudoTuple *tuple, uint64 epoch)
{
    u->tuple = DudoOffset(db, tuple);
    u->treeEpoch = epoch;
}

// The gap between two stored nodes that the last path sought without a tuple fell in, told by
// the stored node after it: a path of the list above that one and below that node has no
// tuple either, as the new paths of a VM's tree, which come one after the other, have not.
class StoredGap {
public:
    explicit StoredGap(DudoDbH db) : db_(db), tuples_(DudoDbTuples(db)) {}

    // The path's tuple, or NULL; above is true when path sorts above the path sought before.
    // *inGap tells a path without a tuple in the gap that one fell in.
    DudoTuple *Seek(const char *path, bool above, bool *inGap)
    {
        // As DudoDbSeekTuple, which a node read then written finds at the hint; the node after
        // an open gap is the hint its search left, and one compare tells both.
        const bool next = open_ && above;
        int order = 1;
        *inGap = next && (end_ == NULL || (order = strcmp(path, endKey_)) < 0);
        if (*inGap) {
            return NULL;
        }
        OffRBTreeNode *hint = order == 0 ? end_ : DudoAt<OffRBTreeNode>(db_, db_->_db->tupleHint);
        if (!next && hint != NULL) {
            order = strcmp(path, OffRBTree_Key(tuples_, hint));
        }
        if (order == 0) {
            db_->_db->tupleHint = DudoOffset(db_, hint);
            open_ = false;
            return DudoTupleOf(db_, hint);
        }
        Bool found;
        OffRBTreeNode *node = OffRBTree_SeekNear(tuples_, hint, path, &found);
        if (node != NULL) {
            db_->_db->tupleHint = DudoOffset(db_, node);
        }
        open_ = !found;
        end_ = node;
        endKey_ = open_ && node != NULL ? OffRBTree_Key(tuples_, node) : NULL;
        return found ? DudoTupleOf(db_, node) : NULL;
    }

    // A path passed unsought: the gap is not known to hold the next one.
    void Lose() { open_ = false; }

private:
    DudoDbH db_;
    OffRBTree *tuples_;
    bool open_ = false;
    OffRBTreeNode *end_ = NULL;  // NULL: the gap lies above every stored node
    const char *endKey_ = NULL;  // its path while the gap is open
};

// Every node must still have the version the list was built against. The list runs in path
// order, and the writer looked its node up last: each is sought near the one before, which
// leaves the store's search hint where the apply step looks for it again; one the writer
// found in the stores as they still are needs no search, and one in the gap the path before
// fell in needs a compare. An empty store (kStored false), as a new database's first commit
// finds it, holds no tuple a writer found and is not searched. *schemaFrom is left at the
// first update the schema check has work for (NULL for none). Each record of a stored list
// is marked whether it lies in the gap of the one before (inGap), as the stores stand at
// *gapsEpoch, their change count then (0 for an empty store's list, which has no marks).
template <bool kStored>
DudoRet CheckVersionsIn(DudoDbH db, DudoUpdateRecord *updates, uint32 origin,
                        DudoUpdateRecord **schemaFrom, uint64 *gapsEpoch)
{
    uint64 epoch = DudoDbTreeEpoch(db);
    StoredGap gap(db);
    // The schema is not changed by the checks.
    const uint64 schemaEpoch = db->_db->schemaEpoch;
    // A list from a publisher has every update's protection bits checked.
    DudoUpdateRecord *from = (origin & DUDO_CNX_ORIGIN_PUBLISHER) != 0 ? updates : NULL;
    for (DudoUpdateRecord *u = updates; u != NULL; u = NextOf(db, u)) {
        // The writer's schema record holds while the schema is as it was, and so does its
        // check of a set's value.
        const bool schemaKept = u->schema != 0 && u->schemaEpoch == schemaEpoch;
        if (from == NULL &&
            !(schemaKept && (u->info.action != DUDO_ACTION_SET || u->valueChecked))) {
            from = u;
        }
        DudoTuple *tuple = NULL;
        if (kStored) {
            bool inGap = false;
            tuple = WritersTuple(db, u, epoch);
            if (tuple != NULL) {
                gap.Lose();
            } else {
                // Kept for the apply step, which then takes it unsought.
                tuple = gap.Seek(PathOf(db, u), u->keyAbove, &inGap);
                if (tuple != NULL) {
                    KeepTuple(db, u, tuple, epoch);
                }
            }
            u->inGap = inGap;
        }
        if (tuple != NULL) {
            if (u->version != tuple->version + 1) {
                StaleStored(db, updates, u, tuple);
                return DUDO_E_STALE_DATA;
            }
            continue;
        }
        if (u->version != 1) {
            StaleUnstored(db, updates, u);
            return DUDO_E_STALE_DATA;
        }
        DudoSchemaRecord *schema;
        if (!schemaKept) {
            if (DudoDbFindSchema(db, PathOf(db, u), &schema) != DUDO_S_OK) {
                return UnknownPath(db, updates, u);
            }
        }
    }
    *schemaFrom = from;
    *gapsEpoch = kStored ? epoch : 0;
    return DUDO_S_OK;
}

DudoRet CheckVersions(DudoDbH db, DudoUpdateRecord *updates, uint32 origin,
                      DudoUpdateRecord **schemaFrom, uint64 *gapsEpoch)
{
    return OffRBTree_Count(DudoDbTuples(db)) > 0
               ? CheckVersionsIn<true>(db, updates, origin, schemaFrom, gapsEpoch)
               : CheckVersionsIn<false>(db, updates, origin, schemaFrom, gapsEpoch);
}

uint32 RequiredFlag(DudoAction action)
{
    switch (action) {
        case DUDO_ACTION_GET:
            return DUDO_FLAG_PEER_READ;
        case DUDO_ACTION_SET:
            return DUDO_FLAG_PEER_SET;
        default:
            return DUDO_FLAG_PEER_UNSET;
    }
}

// The schema check of the list's updates from from on, of which updates is the head.
DudoRet CheckSchema(DudoDbH db, DudoUpdateRecord *updates, DudoUpdateRecord *from, uint32 origin)
{
    for (DudoUpdateRecord *u = from; u != NULL; u = NextOf(db, u)) {
        const char *path = PathOf(db, u);
        DudoSchemaRecord *schema =
            u->schemaEpoch == db->_db->schemaEpoch ? DudoAt<DudoSchemaRecord>(db, u->schema) : NULL;
        // The writer's record of the schema as it still is: its check of the value holds.
        bool checked = schema != NULL;
        if (schema == NULL) {
            if (DudoDbFindSchema(db, path, &schema) != DUDO_S_OK) {
                if (origin & DUDO_CNX_ORIGIN_LOCAL_SCHEMA) {
                    u->skip = 1;
                    continue;
                }
                return UnknownPath(db, updates, u);
            }
            u->schema = DudoOffset(db, schema);  // kept by the tuple it makes
            u->schemaEpoch = db->_db->schemaEpoch;
        }
        if ((origin & DUDO_CNX_ORIGIN_PUBLISHER) &&
            (schema->flags & RequiredFlag(u->info.action)) == 0) {
            Warning("Attempt to violate field protection bit: %s\n", path);
            return DUDO_E_ACCESS_DENIED;
        }
        if (u->info.action == DUDO_ACTION_SET && !(checked && u->valueChecked)) {
            DudoRet ret = DudoDbCheckDataType(db, schema, path, ValueOf(db, u));
            if (ret < 0) {
                return ret;
            }
        }
    }
    return DUDO_S_OK;
}

DudoRet CheckPolicy(DudoDbH db, DudoUpdateRecord *updates, DudoCtxH ctx)
{
    // The policy changes only under the lock, which the caller holds.
    if (Dudo_GetSecPolicy(db) == NULL) {
        return DUDO_S_OK;
    }
    if (ctx == NULL) {
        // Only a database without policy takes a list that no context stands for.
        return DUDO_E_ACCESS_DENIED;
    }
    DudoRet ret = DudoCtxCheckWriteAccess(ctx, updates);
    if (ret != DUDO_S_FALSE) {
        VERIFY(ret <= DUDO_S_OK);
        return ret;
    }
    for (DudoUpdateRecord *u = updates; u != NULL; u = NextOf(db, u)) {
        ret = DudoCtxCheckReadAccess(ctx, PathOf(db, u), u->info.action, ValueOf(db, u), NULL);
        if (ret < 0) {
            return ret;
        }
    }
    return DUDO_S_OK;
}

// The mount entry every update lies under (NULL for none); DUDO_E_DISTRIBUTED_COMMIT when
// they do not share one.
DudoRet CommonMount(DudoDbH db, DudoUpdateRecord *updates, OffRBTreeNode **mount)
{
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    *mount = NULL;
    if (updates == NULL || OffRBTreePrefix_Count(mounts) == 0) {
        return DUDO_S_OK;
    }
    OffRBTreeNode *first = DudoFindCoveringEntry(mounts, PathOf(db, updates));
    for (DudoUpdateRecord *u = NextOf(db, updates); u != NULL; u = NextOf(db, u)) {
        if (DudoFindCoveringEntry(mounts, PathOf(db, u)) != first) {
            Warning("Distributed commit between %s and %s\n", PathOf(db, updates), PathOf(db, u));
            return DUDO_E_DISTRIBUTED_COMMIT;
        }
    }
    *mount = first;
    return DUDO_S_OK;
}

// Hands a list to the connection that mounts its subtree; the database lock is released
// around the connection's work. Called with the lock held.
DudoRet CommitRemote(DudoDbH db, const DudoCnxOps *cnxOps, DudoCnx *remote, const char *mountPath,
                     DudoUpdateRecord *updates, MemOffset ctx, Bool async)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    char *root = DudoPoolStrdup(&db->mp, mountPath);
    if (root == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    DudoDbUnlock(db);
    DudoRet ret = cnxOps->commit(remote, db, root, updates, ctx, async);
    if (!async) {
        DudoPoolFree(&db->mp, root);
    }
    DudoDbLock(db);
    if (ret == DUDO_E_BAD_SUBSCRIPTION) {
        return DUDO_E_STALE_DATA;
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

// The subtrees of the elements a commit unsets: doomed where the unset stands in the list,
// and dropped, but for what the later writes took, once the list is applied; a reload's
// writes below its unset elements so keep their nodes instead of storing them anew.
class DoomedElements {
public:
    explicit DoomedElements(DudoDbH db) : db_(db) {}
    DoomedElements(const DoomedElements &) = delete;
    DoomedElements &operator=(const DoomedElements &) = delete;
    ~DoomedElements() { Drop(); }

    // FALSE for an unset that is not an element's in directory form, which is not deferred.
    bool Doom(const char *path)
    {
        size_t len = strlen(path);
        if (len == 0 || path[len - 1] != '/' || !DudoPathIsArrayElementOfLength(path, len)) {
            return false;
        }
        DudoDbDoomSubtree(db_, path);
        paths_.push_back(path);
        return true;
    }

    // Drops the doomed tuples of every subtree, each once: the elements come in path order,
    // those inside an element after it. Where the writes took every doomed tuple, as a reload
    // that writes each element again does, no subtree is walked.
    void Drop()
    {
        const char *outer = NULL;
        size_t outerLen = 0;
        for (size_t i = 0; i < paths_.size() && db_->_db->doomedLeft != 0; i++) {
            const char *path = paths_[i];
            if (outer != NULL && DudoPathStartsWith(path, outer, outerLen)) {
                continue;
            }
            DudoDbDropDoomed(db_, path);
            outer = path;
            outerLen = strlen(path);
        }
        db_->_db->doomedLeft = 0;
        paths_.clear();
    }

private:
    DudoDbH db_;
    std::vector<const char *> paths_;  // the list's own
};

// The new tuples of a list's sets in one gap of the stored paths, above every one as a first
// load's are or below a stored one as a VM's tree opened beside others is: made as the list
// comes and linked into the tuple tree at once before anything else reads or writes it, and at
// the list's end.
class AddedTuples {
public:
    // The version check's marks of the records' gaps hold as the stores stood at gapsEpoch
    // (0 for none).
    AddedTuples(DudoDbH db, uint64 gapsEpoch) : db_(db) { run_.gapsEpoch = gapsEpoch; }
    AddedTuples(const AddedTuples &) = delete;
    AddedTuples &operator=(const AddedTuples &) = delete;
    ~AddedTuples() { Link(); }

    // Takes the sets from *u on that make new paths in one gap of the stored ones
    // (DudoDbAppendTuples), *u left at the first update it did not take. A set of a path the
    // writer found stored, as most of a reload's are after its unset, is told at once.
    DudoRet Add(DudoUpdateRecord **u, uint64 epoch, bool writersHold)
    {
        if (run_.last == NULL && (*u)->tuple != 0 && !DudoDbAboveStored(db_, PathOf(db_, *u))) {
            return DUDO_S_OK;
        }
        return DudoDbAppendTuples(db_, &run_, u, epoch, writersHold);
    }

    void Link()
    {
        if (run_.last != NULL) {
            DudoDbLinkTuples(db_, &run_);
        }
    }

private:
    DudoDbH db_;
    DudoTupleRun run_ = {};
};

// The tuple known for the update as the list is applied, from epoch on: one the writer or the
// version check found, while no unset may have removed tuples (removing) since, or one found
// in the stores as they are now.
// Inline: the apply step asks it twice for each update.
__attribute__((always_inline)) inline DudoTuple *KnownTuple(DudoDbH db, const DudoUpdateRecord *u,
                                                            uint64 epoch, bool removing)
{
    if (u->tuple == 0) {
        return NULL;
    }
    DudoTuple *tuple = removing ? NULL : WritersTuple(db, u, epoch);
    return tuple != NULL ? tuple : WritersTuple(db, u, DudoDbTreeEpoch(db));
}

// DudoDbApplyUpdates with the lock held. The tuples the writer found hold until the first
// unset that may remove tuples, one of version 0 or an element's not deferred: writes before
// it only change or add them, a node's own unset keeps its tuple, and a deferred element's
// unset removes nothing before the list is applied. The version check's marks of the
// records' gaps hold as the stores stood at gapsEpoch (0 for none).
DudoRet ApplyLocked(DudoDbH db, DudoUpdateRecord *updates, MemOffset ctx, uint64 gapsEpoch)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    uint64 epoch = DudoDbTreeEpoch(db);
    bool removing = false;
    DoomedElements doomed(db);
    AddedTuples added(db, gapsEpoch);
    for (DudoUpdateRecord *u = updates; u != NULL; u = NextOf(db, u)) {
        if (u->info.action == DUDO_ACTION_GET || u->skip) {
            continue;
        }
        // A path whose tuple is known is no new one.
        if (u->info.action == DUDO_ACTION_SET && KnownTuple(db, u, epoch, removing) == NULL) {
            DudoRet ret = added.Add(&u, epoch, !removing);
            if (ret < 0) {
                return ret;
            }
            if (u == NULL) {
                break;
            }
        }
        added.Link();
        const char *path = PathOf(db, u);
        if (u->info.action == DUDO_ACTION_UNSET) {
            if (u->version != 0 && !u->info.isLocalArrayUnset && doomed.Doom(path)) {
                continue;
            }
            removing = removing || u->version == 0 || DudoPathIsArrayElement(path);
        }
        const DudoSchemaRecord *schema =
            u->schemaEpoch == db->_db->schemaEpoch ? DudoAt<DudoSchemaRecord>(db, u->schema) : NULL;
        DudoRet ret = DudoDbSetTuple(db, u->info.action, path, u->version, ValueOf(db, u), schema,
                                     KnownTuple(db, u, epoch, removing));
        if (ret < 0) {
            return ret;
        }
    }
    added.Link();
    doomed.Drop();
    return DudoDbNotify(db, updates, ctx);
}

// The checks of a list that the local store takes, and its writing there; a list handed to
// a connection is still checked against the local schema and policy, but its versions are the
// peer's to judge. Called with the lock held.
DudoRet CheckAndApply(DudoDbH db, DudoUpdateRecord *updates, DudoCtxH ctx, uint32 origin,
                      bool local, bool checkVersions, Bool *applied)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    // The schema check passes over the updates the version check found it has nothing to do
    // for, at their head.
    DudoUpdateRecord *schemaFrom = updates;
    uint64 gapsEpoch = 0;
    DudoRet ret =
        checkVersions ? CheckVersions(db, updates, origin, &schemaFrom, &gapsEpoch) : DUDO_S_OK;
    if (ret == DUDO_S_OK) {
        ret = CheckSchema(db, updates, schemaFrom, origin);
    }
    if (ret == DUDO_S_OK) {
        ret = CheckPolicy(db, updates, ctx);
    }
    if (ret == DUDO_S_OK && local) {
        ret = ApplyLocked(db, updates, ctx == NULL ? 0 : DudoOffset(ctx->db, ctx->_ctx), gapsEpoch);
        if (ret == DUDO_S_OK && applied != NULL) {
            *applied = TRUE;
        }
    }
    return ret;
}

}  // namespace

DudoRet DudoDbCommit(DudoDbH db, DudoUpdateRecord *updates, DudoCtxH ctx, DudoCnx *cnx, Bool async,
                     Bool *applied)
{
    if (applied != NULL) {
        *applied = FALSE;
    }
    // Without a connection layer there are no connections.
    const DudoCnxOps *cnxOps = DudoDbCnxOps();
    if (cnxOps == NULL) {
        cnx = NULL;
    }
    DudoCnx *remote = NULL;
    OffRBTreeNode *mount = NULL;
    DudoRet ret = DUDO_S_OK;
    DudoDbLock(db);
    uint32 origin = cnx == NULL ? 0 : cnxOps->origin(cnx);
    if (cnx != NULL && (origin & DUDO_CNX_ORIGIN_ACTIVE) == 0) {
        ret = DUDO_E_PIPE_BROKEN;
    }
    if (ret == DUDO_S_OK) {
        ret = CommonMount(db, updates, &mount);
    }
    if (ret == DUDO_S_OK && mount != NULL && cnxOps != NULL) {
        DudoCnx *owner = DudoAt<DudoCnx>(db, (MemOffset)mount->value);
        if (owner != NULL && owner != cnx) {
            remote = owner;
            cnxOps->addRef(remote);
        }
    }
    if (ret == DUDO_S_OK) {
        bool local = remote == NULL || updates->info.isLocalArrayUnset;
        bool checkVersions =
            remote == NULL && (cnx == NULL || (origin & DUDO_CNX_ORIGIN_PUBLISHER));
        ret = CheckAndApply(db, updates, ctx, origin, local, checkVersions, applied);
        if (ret == DUDO_S_OK && !local) {
            OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
            ret = CommitRemote(db, cnxOps, remote, OffRBTreePrefix_Key(mounts, mount), updates,
                               ctx == NULL ? 0 : Dudo_GetCtxOffset(ctx), async);
        }
    }
    DudoDbUnlock(db);
    if (remote != NULL) {
        cnxOps->release(remote);
    }
    return ret;
}

DudoRet DudoDbCommitUnmounted(DudoDbH db, DudoUpdateRecord *updates, DudoCtxH ctx, Bool *applied)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    if (applied != NULL) {
        *applied = FALSE;
    }
    OffRBTreeNode *mount = NULL;
    DudoRet ret = CommonMount(db, updates, &mount);
    if (ret < 0) {
        return ret;
    }
    if (mount != NULL) {
        return DUDO_S_FALSE;
    }
    return CheckAndApply(db, updates, ctx, 0, true, true, applied);
}

DudoRet DudoDbApplyUpdates(DudoDbH db, DudoUpdateRecord *updates, MemOffset ctx)
{
    DudoDbLock(db);
    DudoRet ret = ApplyLocked(db, updates, ctx, 0);
    DudoDbUnlock(db);
    return ret;
}

// Only marks and signals the contexts concerned: their callbacks run later from their own
// event loops, never inside a commit.
DudoRet DudoDbNotify(DudoDbH db, DudoUpdateRecord *updates, MemOffset ctx)
{
    ASSERT(DudoDbIsLockedByCaller(db));
    bool alone = updates != NULL && NextOf(db, updates) == NULL;
    // Without a registration no change reaches anyone: the list is not walked.
    DudoUpdateRecord *first = CbtreeHasRegistrations(db) ? updates : NULL;
    bool silent = first != NULL && CbtreeMemoSilent(db);
    for (DudoUpdateRecord *u = first; u != NULL; u = NextOf(db, u)) {
        // Unsets below "##" elements reach only the element's own watchers (the matching
        // decides): a command's issuer learns this way that its status or the element went.
        if (u->info.action == DUDO_ACTION_GET || u->skip ||
            (silent && CbtreeUnwatched(db, PathOf(db, u)))) {
            continue;
        }
        if (CbtreeMatch(db, u, ctx, alone) < 0) {
            break;
        }
        silent = CbtreeMemoSilent(db);
    }
    for (MemOffset off = db->_db->contexts; off != 0;) {
        _DudoCtx *c = DudoAt<_DudoCtx>(db, off);
        if (!c->scheduled && (c->pending || c->waiting)) {
            c->pending = 0;
            c->scheduled = 1;
            DudoDbSignalCtx(db, c);
        }
        off = c->next;
    }
    return DUDO_S_OK;
}
