// Taking a snapshot in two calls from the process that runs the VM, which writes the
// checkpoint in between, and the replay records of the snapshot being taken.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "file.h"
#include "log.h"
#include "snapshotCreate.h"
#include "snapshotCreateContext.h"
#include "snapshotScreen.h"
#include "utilMem.h"

namespace {

// Splits taking a snapshot into a begin and an end, with a SnapshotCreateContext carrying the
// record and the new node between them. Snapshot_BeginCreate adds the node in memory and returns
// the checkpoint path for the caller to write. Until the end, Snapshot_AddVPlay can attach a
// replay record to the node. Snapshot_EndCreate then branches the disks and saves the record, or
// takes the node out again; it frees the context on every path, as Snapshot_FreeCreateContext does
// for a caller that gives up.
SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError Inval()
{
    return SnapshotMakeError(SNAPSHOTERR_INVAL, 0);
}

// Takes the node out of the record again, with everything committing it changed in memory: a
// record cached for the process lives on and must not keep it.
void GiveUpNode(SnapshotCreateContext *ctx)
{
    SnapshotConfigInfo *info = ctx->info;
    SnapshotTreeInt *node = ctx->node;
    // A screenshot node changed neither the current snapshot nor the disks, so those steps are
    // skipped for it.
    if (node->type != SNAPSHOT_TYPE_SCREENSHOT) {
        SnapshotTreeInt *cs = info->currentState;
        // The node holds the disk names from before branching. Where the current state has moved
        // to another file, say from "disk.vmdk" to "disk-000001.vmdk", it gets the old name back;
        // equal names are left alone.
        for (int i = 0; i < cs->numDisks && i < node->numDisks; i++) {
            const char *before = node->disks[i].fileName;
            if (before != NULL &&
                (cs->disks[i].fileName == NULL || strcmp(cs->disks[i].fileName, before) != 0)) {
                free(cs->disks[i].fileName);
                cs->disks[i].fileName = Util_SafeStrdup(before);
            }
        }
        info->current = ctx->previousCurrent;
    }
    // Takes back the reference Snapshot_AddVPlay counted for the log. This reads the node's
    // records, so it has to happen before the node is removed.
    for (int v = 0; v < node->numVPlays; v++) {
        const char *file = node->vplays[v].fileName;
        SnapshotReplayFile *entry = file != NULL ? SnapshotConfigFindReplayFile(info, file) : NULL;
        if (entry != NULL && entry->refCount > 0) {
            entry->refCount--;
        }
    }
    SnapshotTreeIntRemove(node);
    ctx->node = NULL;
}

// The node is given up before the record is freed, because GiveUpNode works on both. A context
// whose node was not created yet, as after a failed AddNode, just loses its record.
void FreeContext(SnapshotCreateContext *ctx, bool giveUpNode)
{
    if (ctx == NULL) {
        return;
    }
    if (giveUpNode && ctx->info != NULL && ctx->node != NULL) {
        GiveUpNode(ctx);
    }
    SnapshotConfigInfoFree(ctx->info);
    free(ctx);
}

SnapshotError AddNode(SnapshotConfigInfo *info, const char *displayName, const char *description,
                      int type, int clientFlags, SnapshotTreeInt **node)
{
    // Checked before either kind of node is made, so a refusal has nothing to undo.
    SnapshotError err = SnapshotCheckSpaceAndSnapshotNum(info, type);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    return type == SNAPSHOT_TYPE_SCREENSHOT
               ? SnapshotNewScreenshotNode(info, displayName, description, clientFlags, node)
               : SnapshotNewSnapshotNode(info, displayName, description, type, clientFlags, node);
}

}  // namespace

// On success the caller gets both the path and the context, and has to end the latter with
// Snapshot_EndCreate or Snapshot_FreeCreateContext. The outputs are cleared before the arguments
// are checked, so they are NULL after a failure.
SnapshotError Snapshot_BeginCreate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                   KeySafeUserRing *userRing, const char *displayName,
                                   const char *description, int type, int clientFlags,
                                   char **checkpointPath, SnapshotCreateContext **ctx)
{
    static const char name[] = "Snapshot_BeginCreate";
    if (checkpointPath != NULL) {
        *checkpointPath = NULL;
    }
    if (ctx != NULL) {
        *ctx = NULL;
    }
    if (!snapshotProcessConfigMode || cfgPath == NULL || checkpointPath == NULL || ctx == NULL ||
        type < 0 || type > SNAPSHOT_TYPE_SCREENSHOT) {
        return SnapshotLogFailure(name, Inval());
    }
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_WRITE, &info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return SnapshotLogFailure(name, err);
    }
    SnapshotCreateContext *c = (SnapshotCreateContext *)Util_SafeCalloc(1, sizeof *c);
    c->info = info;
    // Must be saved before AddNode, which moves info->current to the new node; GiveUpNode puts
    // this value back.
    c->previousCurrent = info->current;
    err = AddNode(info, displayName, description, type, clientFlags, &c->node);
    char *path = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        path = Snapshot_MakeFullPath(info->workingDir, info->vmPath, c->node->filename);
        if (path == NULL) {
            err = SnapshotMakeError(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
        }
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        FreeContext(c, true);
        return SnapshotLogFailure(name, err);
    }
    *checkpointPath = path;
    *ctx = c;
    return err;
}

// Consumes ctx whatever the result, so the caller must not use or free it afterwards. uid may be
// NULL and is set after a successful commit.
SnapshotError Snapshot_EndCreate(SnapshotCreateContext *ctx, Bool commit, Bool auxDisks, int *uid)
{
    static const char name[] = "Snapshot_EndCreate";
    if (ctx == NULL || ctx->info == NULL || ctx->node == NULL) {
        FreeContext(ctx, true);
        return SnapshotLogFailure(name, Inval());
    }
    // Giving up on request counts as success: the node leaves the record and nothing is written.
    if (!commit) {
        FreeContext(ctx, true);
        return Ok();
    }
    int newUid = ctx->node->uid;
    SnapshotError err = Ok();
    // A screenshot has no disks to branch, so it goes straight to saving the record and keeps the
    // UID read above.
    if (ctx->node->type != SNAPSHOT_TYPE_SCREENSHOT) {
        err = SnapshotBranchAfterCreate(ctx->info, ctx->node, auxDisks, &newUid);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoWrite(ctx->info);
    }
    if (SNAPSHOT_IS_SUCCESS(err) && uid != NULL) {
        *uid = newUid;
    }
    // After a successful write the node stays in the record; after a failure it is taken out
    // again.
    FreeContext(ctx, !SNAPSHOT_IS_SUCCESS(err));
    return SnapshotLogFailure(name, err);
}

// Returns 0 for a missing context or node.
int Snapshot_CreateContextGetUID(const SnapshotCreateContext *ctx)
{
    return ctx != NULL && ctx->node != NULL ? ctx->node->uid : 0;
}

// For a context that has not been through Snapshot_EndCreate, which already frees it. The effect
// is the same as ending without a commit.
void Snapshot_FreeCreateContext(SnapshotCreateContext *ctx)
{
    FreeContext(ctx, true);
}

// Writes the configuration items into a dumper the caller has already opened. Unlike
// SnapshotDumperData it starts no "Snapshot" group and does not end the save; both remain with the
// caller. The record is opened for reading and is not changed.
SnapshotError Snapshot_DumpConfig(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                  KeySafeUserRing *userRing, Dumper *dumper)
{
    static const char name[] = "Snapshot_DumpConfig";
    if (!snapshotProcessConfigMode || cfgPath == NULL || dumper == NULL) {
        return SnapshotLogFailure(name, Inval());
    }
    SnapshotInfoHolder h;
    SnapshotError err = SnapshotConfigInfoReadAndExpandEx(cfgPath, keyLocatorState, userRing, TRUE,
                                                          TRUE, SNAPSHOT_OPEN_READ, &h.info);
    SnapshotConfigData *data = NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigDataGet(h.info, &data);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotDumperDataWithDumper(dumper, data, TRUE, FALSE);
    }
    SnapshotConfigDataFree(data);
    return SnapshotLogFailure(name, err);
}

SnapshotError Snapshot_GetVPlayFileForCreate(SnapshotCreateContext *ctx, int uid, char **name,
                                             char **fullPath)
{
    if (ctx == NULL || ctx->info == NULL || ctx->node == NULL) {
        return Inval();
    }
    SnapshotTreeInt *node = ctx->node;
    // The new snapshot has a log only after Snapshot_AddVPlay has given it its single record.
    // Other UIDs are looked up in the record.
    if (uid == node->uid) {
        // The log of the snapshot being taken may still be to be written.
        return node->numVPlays == 1
                   ? SnapshotVPlayFile(ctx->info, &node->vplays[0], FALSE, name, fullPath)
                   : Inval();
    }
    SnapshotVPlayInfo *vplay = SnapshotVPlayForSnapshot(ctx->info, uid);
    return vplay != NULL ? SnapshotVPlayFile(ctx->info, vplay, TRUE, name, fullPath) : Inval();
}

// Gives the new node its one replay record; a second call is refused. newLog chooses between a new
// log file and the base's, ownSession between a session named after that log and the base's
// session. baseUid is ignored when both are set.
SnapshotError Snapshot_AddVPlay(SnapshotCreateContext *ctx, uint64 elapsedTime, uint64 brCnt,
                                uint64 eip, uint64 ecx, Bool newLog, Bool ownSession, int baseUid)
{
    static const char name[] = "Snapshot_AddVPlay";
    if (!snapshotProcessConfigMode || ctx == NULL || ctx->info == NULL || ctx->node == NULL ||
        ctx->node->numVPlays != 0) {
        return SnapshotLogFailure(name, Inval());
    }
    SnapshotConfigInfo *info = ctx->info;
    SnapshotTreeInt *node = ctx->node;
    // The base's record is needed for its log, or for its session.
    const SnapshotVPlayInfo *base =
        !newLog || !ownSession ? SnapshotVPlayForSnapshot(info, baseUid) : NULL;
    if ((!newLog || !ownSession) && (base == NULL || base->fileName == NULL)) {
        return SnapshotLogFailure(name, Inval());
    }
    std::string file;
    if (newLog) {
        // For UID 7 of "vm" this is "vm-state7.vmlog". The UID was chosen with that name free, but
        // the file is checked again because time has passed since; a path that cannot be built
        // counts as existing.
        file = SnapshotReplayLogName(info, node->uid);
        char *full = Snapshot_MakeFullPath(info->workingDir, info->vmPath, file.c_str());
        bool exists = full == NULL || File_Exists(full);
        free(full);
        if (exists) {
            return SnapshotLogFailure(name, SnapshotMakeError(SNAPSHOTERR_EXISTS, 0));
        }
    } else {
        file = base->fileName;
    }
    // With its own session, the record uses the log's name as the session name. The pointer refers
    // to a local string or to the base, which is why the name is duplicated below.
    const char *session = ownSession ? file.c_str() : base->sessionName;
    if (session == NULL) {
        return SnapshotLogFailure(name, Inval());
    }
    // Allocated after the last check, so a refused call leaves the node without a record and may
    // be repeated.
    node->vplays = (SnapshotVPlayInfo *)Util_SafeCalloc(1, sizeof *node->vplays);
    node->numVPlays = 1;
    SnapshotVPlayInfo *v = &node->vplays[0];
    v->sessionName = Util_SafeStrdup(session);
    v->fileName = Util_SafeStrdup(file.c_str());
    // The values keep their 64 bits but are stored as signed, so one above 2^63 - 1 reads back
    // negative: all ones becomes -1.
    v->elapsedTime = (int64)elapsedTime;
    v->brCnt = (int64)brCnt;
    v->eip = (int64)eip;
    v->ecx = (int64)ecx;
    // Counts this node's use of the log file, whether new or shared with the base; GiveUpNode
    // lowers the count again.
    SnapshotConfigCountReplayFile(info, v->fileName);
    return Ok();
}
