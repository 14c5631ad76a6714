// Snapshots: commands written into rux/snapshot/cmd/## work on the configuration's files
// through the snapshot library (take, fork and startLogging take a snapshot, fork then clones
// it, consolidate merges) on a later turn of the loop, after a first progress report; a
// cancel that arrives before then ends them with -48. A failure reports the library's
// catalogue text, which the host localises.
#include <stdlib.h>
#include <string.h>

#include "file.h"
#include "rux.h"
#include "snapshotClone.h"
#include "snapshotCreate.h"
#include "snapshotCreateContext.h"
#include "snapshotDelete.h"
#include "snapshotInt.h"

namespace rux {

namespace {

// Commands written by the host and not yet finished: their elements.
std::vector<std::string> pending;

DudoRet Progress(const std::string &element, int percent)
{
    // The status is set again after the percentage, so that its watchers hear of it.
    DudoCtxH ctx = rux.peer.ctx;
    std::string status = element + "status";
    DudoRet ret = Dudo_Set(ctx, status.c_str(), "inProgress");
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, (status + "/inProgress/percentDone").c_str(), percent);
    return ret < 0 ? ret : Dudo_Set(ctx, status.c_str(), "inProgress");
}

DudoRet End(const std::string &element, DudoRet code, const std::string &text)
{
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    if (code < 0) {
        ret = Dudo_Set(ctx, (element + "status").c_str(), "error");
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, (element + "status/error/errCode").c_str(), code);
        ret =
            ret < 0 ? ret : Dudo_Set(ctx, (element + "status/error/errMsg").c_str(), text.c_str());
    } else {
        ret = Dudo_Set(ctx, (element + "status").c_str(), "done");
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

// A snapshot that keeps the running VM's state: recorded powered on, with the checkpoint this
// process writes and its main memory file beside it.
SnapshotError TakeRunning(const std::string &in, int *uid)
{
    const int poweredOnType = 1;
    char *checkpoint = NULL;
    SnapshotCreateContext *ctx = NULL;
    SnapshotError err = Snapshot_BeginCreate(
        opts.cfgPath.c_str(), rux.klState, NULL, Text(in + "displayName").c_str(),
        Text(in + "description").c_str(), poweredOnType, 0, &checkpoint, &ctx);
    char *memory = checkpoint != NULL ? SnapshotMainMemName(checkpoint) : NULL;
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = memory != NULL ? Recording_WriteCheckpoint(checkpoint)
                             : SnapshotMakeError(SNAPSHOTERR_INVAL, 0);
    }
    if (SNAPSHOT_IS_SUCCESS(err) && !Power_WriteVMFile(memory, std::string(4096, '\0'))) {
        err = SnapshotMakeError(SNAPSHOTERR_FILEIO, 0);
    }
    if (ctx != NULL) {
        SnapshotError end = Snapshot_EndCreate(ctx, SNAPSHOT_IS_SUCCESS(err), FALSE, uid);
        err = SNAPSHOT_IS_SUCCESS(err) ? end : err;
    }
    // Nothing names the files of a snapshot given up.
    if (!SNAPSHOT_IS_SUCCESS(err) && checkpoint != NULL) {
        File_UnlinkNoFollowIfExists(checkpoint);
        if (memory != NULL) {
            File_UnlinkNoFollowIfExists(memory);
        }
    }
    free(memory);
    free(checkpoint);
    return err;
}

// A new snapshot of the VM; its uid into the command's output. With
// "ombrix.test.snapshotMemory" a take that saves the device state keeps the running state;
// otherwise the stand-in, which keeps no memory, takes a powered-off snapshot.
SnapshotError Take(const std::string &element, const std::string &op, int *uid)
{
    std::string in = element + "op/" + op + "/in/";
    Bool saveState = TRUE;
    Dudo_GetBool(rux.peer.ctx, (in + "saveDeviceState").c_str(), &saveState);
    SnapshotError err = op == "take" && saveState && Setting("ombrix.test.snapshotMemory") == "1"
                            ? TakeRunning(in, uid)
                            : SnapshotCreate(opts.cfgPath.c_str(), rux.klState, NULL,
                                             Text(in + "displayName").c_str(),
                                             Text(in + "description").c_str(), 0, FALSE, uid);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        Dudo_SetInt(rux.peer.ctx, (element + "op/" + op + "/out/snapshotUID").c_str(), *uid);
    }
    return err;
}

// Clones of a fork are made on the spot; nobody waits for their progress.
Bool IgnoreCloneProgress(void *, int)
{
    return TRUE;
}

SnapshotError ForkClones(const std::string &element, int uid)
{
    char clones[DUDO_PATH_BUF_SIZE];
    char child[DUDO_PATH_BUF_SIZE];
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    Dudo_JoinPath(element.c_str(), "op/fork/in/clones/", clones);
    for (DudoRet r = Dudo_GetFirstChild(rux.peer.ctx, clones, child);
         r == DUDO_S_OK && SNAPSHOT_IS_SUCCESS(err);
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        char leaf[DUDO_PATH_BUF_SIZE];
        // The array's template entry is no clone.
        if (Dudo_GetLeafName(child, leaf) < 0 || strcmp(leaf, "#") == 0) {
            continue;
        }
        char file[DUDO_PATH_BUF_SIZE];
        char name[DUDO_PATH_BUF_SIZE];
        Dudo_JoinPath(child, "cfgFile", file);
        Dudo_JoinPath(child, "displayName", name);
        err = Snapshot_CloneEx(opts.cfgPath.c_str(), rux.klState, NULL, uid, SNAPSHOT_CLONE_LINKED,
                               Text(file).c_str(), Text(name).c_str(), NULL, IgnoreCloneProgress,
                               NULL);
    }
    return err;
}

SnapshotError Run(const std::string &element, const std::string &op)
{
    int uid = 0;
    if (op == "take" || op == "startLogging") {
        return Take(element, op, &uid);
    }
    if (op == "fork") {
        SnapshotError err = Take(element, op, &uid);
        return SNAPSHOT_IS_SUCCESS(err) ? ForkClones(element, uid) : err;
    }
    if (op == "consolidate") {
        return Snapshot_Consolidate(opts.cfgPath.c_str(), rux.klState, NULL, NULL, NULL);
    }
    if (op == "stun" || op == "unstun") {
        SetAt("rux/snapshot/stunned", op == "stun" ? "1" : "0");
    }
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

void OnSnapshotCmd(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL || u->value[0] == '\0' ||
            Dudo_JoinPath(u->path, "..", element) < 0) {
            continue;
        }
        std::string cmd = element;
        if (cmd.back() != '/') {
            cmd += '/';
        }
        Progress(cmd, 50);
        pending.push_back(cmd);
    }
}

}  // namespace

bool Snapshots_Pending()
{
    return !pending.empty();
}

// The commands whose first progress was reported: finished, cancelled or still held.
void Snapshots_RunPending()
{
    std::vector<std::string> held;
    for (const std::string &element : pending) {
        Bool cancel = FALSE;
        Dudo_GetBool(rux.peer.ctx, (element + "cancel").c_str(), &cancel);
        std::string op = Text(element + "op");
        if (cancel) {
            LogLine("snapshot %s cancelled\n", op.c_str());
            End(element, DUDO_E_CANCELLED, "Operation cancelled");
        } else if (Setting("ombrix.test.snapshotHold") == "1") {
            // Reported again, so that the host looks at its client's cancel.
            int32 percent = 50;
            Dudo_GetInt(rux.peer.ctx, (element + "status/inProgress/percentDone").c_str(),
                        &percent);
            Progress(element, percent < 99 ? percent + 1 : percent);
            held.push_back(element);
        } else {
            SnapshotError err = Run(element, op);
            LogLine("snapshot %s: %s\n", op.c_str(), Snapshot_Err2String(err));
            End(element, SNAPSHOT_IS_SUCCESS(err) ? DUDO_S_OK : DUDO_E_MESSAGE,
                Snapshot_Err2MsgString(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err)));
        }
    }
    pending = held;
}

DudoRet Snapshots_Start()
{
    return Watch("rux/snapshot/cmd/##/op", OnSnapshotCmd);
}

}  // namespace rux
