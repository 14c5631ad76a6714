// Mount requests written under a connection's entry, and the list of current subscriptions the
// entry shows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoDb.h"
#include "dudoPath.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// The request's paths by what is to happen to them; keys are local paths, values remote paths
// on the C heap (NULL on the publisher side).
struct RequestSets {
    OffRBTree *subscribe = OffRBTree_Create();
    OffRBTree *endUnset = OffRBTree_Create();
    OffRBTree *end = OffRBTree_Create();

    ~RequestSets()
    {
        for (OffRBTree *set : {subscribe, endUnset, end}) {
            for (OffRBTreeNode *n = OffRBTree_First(set); set != NULL && n != NULL;
                 n = OffRBTree_Next(set, n)) {
                free((void *)n->value);
            }
            OffRBTree_Destroy(set);
        }
    }
    Bool Valid() const { return subscribe != NULL && endUnset != NULL && end != NULL; }
};

// Restores the context's privilege when it goes out of scope.
class PrivScope {
public:
    PrivScope(DudoCtxH ctx, uintptr_t priv) : ctx_(ctx)
    {
        Dudo_GetCtxParam(ctx, DUDO_P_PRIV, &saved_);
        Dudo_SetCtxParam(ctx, DUDO_P_PRIV, priv);
    }
    ~PrivScope() { Dudo_SetCtxParam(ctx_, DUDO_P_PRIV, saved_); }

private:
    DudoCtxH ctx_;
    uintptr_t saved_ = 0;
};

Bool Concat(char *out, const char *a, const char *b)
{
    return (size_t)snprintf(out, DUDO_PATH_BUF_SIZE, "%s%s", a, b) < DUDO_PATH_BUF_SIZE;
}

// A path of the request made absolute (relative ones are taken from "/"), in directory form.
// The root itself is refused: a mount there would replace the whole tree.
DudoRet RequestPath(const char *path, char *out)
{
    if (path[0] == '\0' || Dudo_JoinPath("/", path, out) != DUDO_S_OK || strcmp(out, "/") == 0) {
        return DUDO_E_INVALID_PATH;
    }
    return DUDO_S_OK;
}

Bool ReadBool(DudoCtxH ctx, const char *element, const char *name)
{
    char path[DUDO_PATH_BUF_SIZE];
    Bool value = TRUE;
    if (Concat(path, element, name)) {
        Dudo_GetBool(ctx, path, &value);
    }
    return value;
}

DudoRet ReadString(DudoCtxH ctx, const char *element, const char *name, char *buf)
{
    char path[DUDO_PATH_BUF_SIZE];
    buf[0] = '\0';
    if (!Concat(path, element, name)) {
        return DUDO_E_INVALID_PATH;
    }
    DudoRet ret = Dudo_Get(ctx, path, buf, DUDO_PATH_BUF_SIZE);
    return ret < 0 ? ret : DUDO_S_OK;
}

// Puts one element of the request's list into its set.
DudoRet ReadElement(DudoCnx *cnx, const char *element, RequestSets *sets)
{
    Bool subscriber = cnx->type == DUDO_CNX_SUB;
    char raw[DUDO_PATH_BUF_SIZE];
    char local[DUDO_PATH_BUF_SIZE];
    char remote[DUDO_PATH_BUF_SIZE] = "";
    DudoRet ret = ReadString(cnx->ctx, element, "local", raw);
    if (ret == DUDO_S_OK) {
        ret = RequestPath(raw, local);
    }
    Bool present = ReadBool(cnx->ctx, element, "present");
    // Only the subscriber's side declares "doUnset": a publisher keeps its own data. It tells
    // only how a subscription ends.
    Bool doUnset = subscriber && !present && ReadBool(cnx->ctx, element, "doUnset");
    if (ret == DUDO_S_OK && subscriber) {
        ret = ReadString(cnx->ctx, element, "remote", raw);
        // Only a new mount needs its remote path; an end is found by its local path.
        if (ret == DUDO_S_OK && (present || raw[0] != '\0')) {
            ret = RequestPath(raw, remote);
        }
    }
    if (ret < 0) {
        Warning("DudoCnx: bad mount request entry %s: %s\n", element, Dudo_GetErrorText(ret));
        return ret;
    }
    char *remoteCopy = NULL;
    if (subscriber) {
        remoteCopy = strdup(remote);
        ASSERT_MEM_ALLOC(remoteCopy);
    }
    OffRBTree *set = present ? sets->subscribe : doUnset ? sets->endUnset : sets->end;
    OffRBTreeNode *old = OffRBTree_Find(set, local);
    if (old != NULL) {
        free((void *)old->value);
        old->value = (uintptr_t)remoteCopy;
        return DUDO_S_OK;
    }
    if (OffRBTree_Insert(set, local, (uintptr_t)remoteCopy) == NULL) {
        free(remoteCopy);
        return DUDO_E_NO_MEMORY;
    }
    return DUDO_S_OK;
}

DudoRet ReadRequest(DudoCnx *cnx, const char *request, RequestSets *sets)
{
    char list[DUDO_PATH_BUF_SIZE];
    char saved[DUDO_PATH_BUF_SIZE];
    if (!Concat(list, request, "val/path/")) {
        return DUDO_E_INVALID_PATH;
    }
    Dudo_GetCurrentPath(cnx->ctx, saved);
    DudoRet ret = Dudo_SetCurrentPath(cnx->ctx, "/");
    char rel[DUDO_PATH_BUF_SIZE];
    for (ret = ret < 0 ? ret : Dudo_GetFirstChild(cnx->ctx, list, rel); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(cnx->ctx, rel, rel)) {
        char element[DUDO_PATH_BUF_SIZE];
        ret = Dudo_GetAbsPath(cnx->ctx, rel, element);
        // The walk begins at the array's template.
        if (ret == DUDO_S_OK && DudoPathIsConcrete(element)) {
            ret = ReadElement(cnx, element, sets);
        }
        if (ret != DUDO_S_OK) {
            break;
        }
    }
    Dudo_SetCurrentPath(cnx->ctx, saved);
    return ret == DUDO_S_FALSE ? DUDO_S_OK : ret;
}

Bool Subscribed(DudoDbH db, const DudoCnx *cnx, const char *local)
{
    const MemOffset *paths = DudoAt<const MemOffset>(db, cnx->localPaths);
    for (uint32 i = 0; paths != NULL && i < cnx->count; i++) {
        if (strcmp(DudoAt<const char>(db, paths[i]), local) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Keeps in set only the paths whose subscription state is (not) as wanted.
void Filter(DudoDbH db, const DudoCnx *cnx, OffRBTree *set, Bool keepSubscribed)
{
    for (OffRBTreeNode *n = OffRBTree_First(set); n != NULL;) {
        OffRBTreeNode *next = OffRBTree_Next(set, n);
        if (Subscribed(db, cnx, OffRBTree_Key(set, n)) != keepSubscribed) {
            free((void *)n->value);
            OffRBTree_Remove(set, n);
        }
        n = next;
    }
}

std::vector<const char *> Keys(OffRBTree *set)
{
    std::vector<const char *> keys;
    for (OffRBTreeNode *n = OffRBTree_First(set); n != NULL; n = OffRBTree_Next(set, n)) {
        keys.push_back(OffRBTree_Key(set, n));
    }
    return keys;
}

// Empties the local copies and enters the mounts, under the database lock.
DudoRet EnterMounts(DudoDbH db, DudoCnx *cnx, OffRBTree *set)
{
    std::vector<const char *> paths = Keys(set);
    DudoDbLock(db);
    DudoRet ret = DudoCnxCheckMountsFree(db, paths.data(), paths.size());
    for (size_t i = 0; ret == DUDO_S_OK && i < paths.size(); i++) {
        PrivScope priv(cnx->ctx, 1);
        // Nothing can be stored where nothing is declared yet.
        if (Dudo_CheckSchemaPath(cnx->ctx, paths[i]) == DUDO_S_OK) {
            ret = Dudo_Unset(cnx->ctx, paths[i]);
        }
        // The peer's tuples start at their own versions: a local tuple left behind with its
        // version would make the peer refuse the next write of that node as stale.
        if (ret == DUDO_S_OK) {
            DudoDbDeleteSubtree(db, paths[i]);
        }
    }
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    for (size_t i = 0; ret == DUDO_S_OK && i < paths.size(); i++) {
        if (OffRBTreePrefix_Insert(mounts, paths[i], DudoOffset(db, cnx)) == NULL) {
            ret = DUDO_E_NO_MEMORY;
        }
    }
    DudoDbUnlock(db);
    return ret;
}

// SUBSCRIBE with the remote paths, then the peer's schema and tuples up to its PUBLISH.
DudoRet SubscribeAtPeer(DudoDbH db, DudoCnx *cnx, OffRBTree *set)
{
    if (cnx->pipe == NULL) {
        return DUDO_E_PIPE_BROKEN;
    }
    std::vector<const char *> remote;
    for (OffRBTreeNode *n = OffRBTree_First(set); n != NULL; n = OffRBTree_Next(set, n)) {
        remote.push_back((const char *)n->value);
    }
    uint32 waitMs = cnx->waitMs == 0 ? DUDO_CNX_WAIT_MS : cnx->waitMs;
    DudoRet ret =
        DudoCnxWritePathSection(cnx->pipe, DUDO_SECTION_SUBSCRIBE, remote.data(), remote.size());
    if (ret >= 0) {
        ret = cnx->pipe->Send(cnx->pipe, waitMs);
    }
    const uint32 accepted = DUDO_SECTION_END | DUDO_SECTION_STATUS | DUDO_SECTION_TUPLES |
                            DUDO_SECTION_SCHEMA | DUDO_SECTION_PUBLISH;
    for (uint32 section = 0; ret >= 0 && section != DUDO_SECTION_PUBLISH;) {
        ret = cnx->pipe->Recv(cnx->pipe, waitMs);
        if (ret >= 0 && cnx->pipe != NULL) {
            ret = DudoCnxRecvSection(db, cnx, accepted, &section);
        }
        if (ret >= 0 && cnx->pipe == NULL) {
            ret = DUDO_E_PIPE_BROKEN;
        }
    }
    if (ret >= 0 && cnx->poll != NULL) {
        ret = DudoCnxPump(cnx);
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet Subscribe(DudoDbH db, DudoCnx *cnx, OffRBTree *set)
{
    if (cnx->type != DUDO_CNX_SUB) {
        return DUDO_E_INVALID_ARG;
    }
    PrivScope priv(cnx->ctx, 0);
    DudoRet ret = EnterMounts(db, cnx, set);
    if (ret == DUDO_S_OK && !DudoCnxAddSubscriptions(db, cnx, set)) {
        ret = DUDO_E_NO_MEMORY;
    }
    if (ret == DUDO_S_OK) {
        ret = SubscribeAtPeer(db, cnx, set);
    }
    if (ret < 0) {
        DudoCnxRemoveSubscriptions(db, cnx, set, TRUE);
    }
    return ret;
}

// END for the subscriptions that go; it leaves with the next send of the pump.
void EndAtPeer(DudoDbH db, DudoCnx *cnx, RequestSets *sets)
{
    if (cnx->pipe == NULL || (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_BROKEN)) {
        return;
    }
    std::vector<std::vector<char>> names;
    for (OffRBTree *set : {sets->endUnset, sets->end}) {
        for (OffRBTreeNode *n = OffRBTree_First(set); n != NULL; n = OffRBTree_Next(set, n)) {
            std::vector<char> name(DUDO_PATH_BUF_SIZE);
            const char *local = OffRBTree_Key(set, n);
            if (cnx->type != DUDO_CNX_SUB) {
                snprintf(name.data(), name.size(), "%s", local);
            } else if (DudoCnxMapPath(db, cnx, local, FALSE, name.data()) != DUDO_S_OK) {
                continue;
            }
            names.push_back(std::move(name));
        }
    }
    std::vector<const char *> paths;
    for (const auto &name : names) {
        paths.push_back(name.data());
    }
    DudoRet ret = DudoCnxWritePathSection(cnx->pipe, DUDO_SECTION_END, paths.data(), paths.size());
    if (ret < 0) {
        Warning("DudoCnx: could not write END: %s\n", Dudo_GetErrorText(ret));
    } else if (cnx->type == DUDO_CNX_SUB &&
               !DudoCnxRecordEnded(db, cnx, paths.data(), paths.size())) {
        Warning("DudoCnx: could not keep the ended paths: %s\n",
                Dudo_GetErrorText(DUDO_E_NO_MEMORY));
    }
}

// The answer in the request and the request taken back, in one transaction.
void Answer(DudoCnx *cnx, const char *typePath, const char *request, DudoRet result)
{
    char newPath[DUDO_PATH_BUF_SIZE], status[DUDO_PATH_BUF_SIZE], error[DUDO_PATH_BUF_SIZE];
    if (!Concat(newPath, typePath, "mountState/new") || !Concat(status, request, "status") ||
        !Concat(error, request, "status/error")) {
        return;
    }
    PrivScope priv(cnx->ctx, 1);
    // A requester that gave up has removed its request: the answer must not bring it back.
    Bool asked = Dudo_IsUnset(cnx->ctx, request) == DUDO_S_OK;
    DudoRet ret = Dudo_BeginTransaction(cnx->ctx);
    if (ret == DUDO_S_OK && !asked) {
        // nothing to answer
    } else if (ret == DUDO_S_OK && result < 0) {
        ret = Dudo_Set(cnx->ctx, status, "error");
        if (ret == DUDO_S_OK) {
            ret = Dudo_SetInt(cnx->ctx, error, result);
        }
    } else if (ret == DUDO_S_OK) {
        ret = Dudo_Set(cnx->ctx, status, "done");
    }
    if (ret == DUDO_S_OK) {
        ret = Dudo_Unset(cnx->ctx, newPath);
    }
    if (Dudo_NotInTransaction(cnx->ctx) == DUDO_S_OK) {
        DudoRet ended = Dudo_EndTransaction(cnx->ctx, ret == DUDO_S_OK);
        ret = ret == DUDO_S_OK ? ended : ret;
    }
    if (ret < 0) {
        Warning("DudoCnx: could not answer the mount request %s: %s\n", request,
                Dudo_GetErrorText(ret));
    }
}

}  // namespace

Bool DudoCnxTypePath(const DudoCnx *cnx, char *buf)
{
    const char *entry = DudoAt<const char>(cnx->db, cnx->path);
    return entry != NULL &&
           Concat(buf, entry, cnx->type == DUDO_CNX_PUB ? "type/pub/" : "type/sub/");
}

DudoRet DudoCnxProcessMountRequest(DudoCnx *cnx)
{
    ASSERT(DudoCnxIsLockedByCaller(cnx));
    DudoDbH db = cnx->db;
    char typePath[DUDO_PATH_BUF_SIZE], newPath[DUDO_PATH_BUF_SIZE];
    char request[DUDO_PATH_BUF_SIZE] = "";
    if (!DudoCnxTypePath(cnx, typePath) || !Concat(newPath, typePath, "mountState/new")) {
        return DUDO_E_INVALID_PATH;
    }
    {
        PrivScope priv(cnx->ctx, 1);
        if (Dudo_Get(cnx->ctx, newPath, request, sizeof request) != DUDO_S_OK ||
            request[0] == '\0') {
            return DUDO_S_OK;  // no request (any more)
        }
    }
    RequestSets sets;
    DudoRet ret = sets.Valid() ? DUDO_S_OK : DUDO_E_NO_MEMORY;
    if (ret == DUDO_S_OK) {
        PrivScope priv(cnx->ctx, 1);
        ret = ReadRequest(cnx, request, &sets);
    }
    if (ret == DUDO_S_OK) {
        Filter(db, cnx, sets.subscribe, FALSE);
        Filter(db, cnx, sets.endUnset, TRUE);
        Filter(db, cnx, sets.end, TRUE);
        if (OffRBTree_Count(sets.subscribe) > 0) {
            ret = Subscribe(db, cnx, sets.subscribe);
        }
    }
    if (ret == DUDO_S_OK && OffRBTree_Count(sets.endUnset) + OffRBTree_Count(sets.end) > 0) {
        EndAtPeer(db, cnx, &sets);
        DudoCnxRemoveSubscriptions(db, cnx, sets.endUnset, TRUE);
        DudoCnxRemoveSubscriptions(db, cnx, sets.end, FALSE);
    }
    if (ret < 0) {
        Warning("DudoCnx: mount request %s failed: (%d) %s\n", request, ret,
                Dudo_GetErrorText(ret));
    }
    // The list first, so that whoever sees the answer sees the mounts too.
    DudoCnxUpdateMountStateVal(cnx);
    Answer(cnx, typePath, request, ret);
    if (cnx->pipe != NULL && (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_BROKEN)) {
        DudoCnxClose(db, cnx, ret < 0 ? ret : DUDO_E_PIPE_BROKEN);
    }
    return ret;
}

void DudoCnxUpdateMountStateVal(DudoCnx *cnx)
{
    DudoDbH db = cnx->db;
    const char *entry = DudoAt<const char>(db, cnx->path);
    char typePath[DUDO_PATH_BUF_SIZE], list[DUDO_PATH_BUF_SIZE];
    if (cnx->ctx == NULL || !DudoCnxTypePath(cnx, typePath) ||
        !Concat(list, typePath, "mountState/val/path/")) {
        return;
    }
    DudoCtxH clone = NULL;
    if (Dudo_CloneCtx(cnx->ctx, DUDO_CLONE_USER, &clone) != DUDO_S_OK) {
        NOT_IMPLEMENTED();
    }
    Dudo_SetCtxParam(clone, DUDO_P_PRIV, 1);
    DudoRet ret = Dudo_BeginTransaction(clone);
    if (ret == DUDO_S_OK && Dudo_IsUnset(clone, entry) == DUDO_S_OK) {
        ret = Dudo_Unset(clone, list);
        for (uint32 i = 0; ret == DUDO_S_OK && i < cnx->count; i++) {
            char element[DUDO_PATH_BUF_SIZE], node[DUDO_PATH_BUF_SIZE];
            if ((size_t)snprintf(element, sizeof element, "%s#%x/", list, i + 1) >=
                sizeof element) {
                ret = DUDO_E_INVALID_PATH;
                break;
            }
            DudoDbLock(db);
            std::vector<char> local(DUDO_PATH_BUF_SIZE), remote(DUDO_PATH_BUF_SIZE);
            snprintf(local.data(), local.size(), "%s",
                     DudoAt<const char>(db, DudoAt<const MemOffset>(db, cnx->localPaths)[i]));
            if (cnx->type == DUDO_CNX_SUB) {
                snprintf(remote.data(), remote.size(), "%s",
                         DudoAt<const char>(db, DudoAt<const MemOffset>(db, cnx->remotePaths)[i]));
            }
            DudoDbUnlock(db);
            ret = Concat(node, element, "local") ? Dudo_Set(clone, node, local.data())
                                                 : DUDO_E_INVALID_PATH;
            if (ret == DUDO_S_OK && cnx->type == DUDO_CNX_SUB) {
                ret = Concat(node, element, "remote") ? Dudo_Set(clone, node, remote.data())
                                                      : DUDO_E_INVALID_PATH;
            }
        }
    }
    if (ret < 0 && ret != DUDO_E_DISTRIBUTED_COMMIT) {
        Warning("DudoCnxUpdateMountStateVal failed: %s\n", Dudo_GetErrorText(ret));
    }
    if (Dudo_NotInTransaction(clone) == DUDO_S_OK) {
        DudoRet ended = Dudo_EndTransaction(clone, ret == DUDO_S_OK);
        if (ret == DUDO_S_OK && ended < 0 && ended != DUDO_E_DISTRIBUTED_COMMIT) {
            Warning("DudoCnxUpdateMountStateVal failed: %s\n", Dudo_GetErrorText(ended));
        }
    }
    Dudo_FreeCtx(clone);
}
