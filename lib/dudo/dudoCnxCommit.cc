// Commits of the subscriber under a mounted subtree: the list goes to the publisher, and only
// its STATUS 0 lets the local copy change.
#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "log.h"

static Bool PeerMayRead(void *data, const char *path, const char *)
{
    return DudoDbCheckFlags((DudoDbH)data, path, DUDO_FLAG_PEER_READ) == DUDO_S_OK;
}

// Receives sections until the publisher's STATUS: its code (*refused when it is negative), or
// a failure of the pipe or of another section.
static DudoRet WaitForStatus(DudoDbH db, DudoCnx *cnx, uint32 waitMs, Bool *refused)
{
    *refused = FALSE;
    const uint32 accepted =
        DUDO_SECTION_END | DUDO_SECTION_STATUS | DUDO_SECTION_TUPLES | DUDO_SECTION_SCHEMA;
    for (;;) {
        DudoRet ret = cnx->pipe->Recv(cnx->pipe, waitMs);
        if (ret < 0) {
            return ret == DUDO_E_TIMEOUT ? DUDO_E_PIPE_BROKEN : ret;
        }
        uint32 section = 0;
        cnx->statusSeen = 0;
        ret = DudoCnxRecvSection(db, cnx, accepted, &section);
        if (ret < 0 || section == DUDO_SECTION_STATUS) {
            *refused = ret < 0 && cnx->statusSeen;
            return ret;
        }
    }
}

static DudoRet CommitSync(DudoCnx *cnx, DudoDbH db, const char *rootPath, DudoUpdateRecord *updates,
                          MemOffset ctx)
{
    if (cnx->pipe == NULL) {
        return DUDO_E_PIPE_BROKEN;
    }
    char remote[DUDO_PATH_BUF_SIZE];
    if (DudoCnxMapPath(db, cnx, rootPath, FALSE, remote) != DUDO_S_OK) {
        return DUDO_E_BAD_SUBSCRIPTION;
    }
    uint32 waitMs = cnx->waitMs == 0 ? DUDO_CNX_WAIT_MS : cnx->waitMs;
    DudoRet ret = DudoCnxWriteTuplesSection(cnx->pipe, &db->mp, remote, rootPath, updates, NULL,
                                            PeerMayRead, db);
    if (ret >= 0) {
        ret = cnx->pipe->Send(cnx->pipe, waitMs);
    }
    Bool refused = FALSE;
    if (ret >= 0) {
        ret = WaitForStatus(db, cnx, waitMs, &refused);
    }
    if (ret >= 0) {
        return DudoDbApplyUpdates(db, updates, ctx);
    }
    if (refused) {
        return ret;  // the publisher's verdict; the connection stays
    }
    if (ret == DUDO_E_PIPE_WRITE_FAILED) {
        Log("%s: pipe lost, pumping recv before unmounting\n", "DudoCnxCommitUpdates");
    }
    DudoCnxClose(db, cnx, ret);
    return ret;
}

DudoRet DudoCnxCommit(DudoCnx *cnx, DudoDbH db, const char *rootPath, DudoUpdateRecord *updates,
                      MemOffset ctx, Bool async)
{
    if (async) {
        // Queued commits are not carried yet; the queue would own the root path.
        DudoPoolFree(&db->mp, (void *)rootPath);
        return DUDO_E_NOT_IMPLEMENTED;
    }
    return CommitSync(cnx, db, rootPath, updates, ctx);
}
