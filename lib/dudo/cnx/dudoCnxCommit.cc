// Commits of the subscriber under a mounted subtree: the list goes to the publisher, and only
// its STATUS 0 lets the local copy change.
#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "log.h"
#include "vm_assert.h"

#include <stdlib.h>
#include <string.h>

// Receives sections until the publisher's STATUS: its code (*refused when it is negative), or
// a failure of the pipe or of another section.
static DudoRet WaitForStatus(DudoDbH db, DudoCnx *cnx, uint32 waitMs, Bool *refused)
{
    *refused = FALSE;
    // Before it answers, the publisher may still send tuples, schema or ends of subscriptions;
    // these are handled on the way to the STATUS.
    const uint32 accepted =
        DUDO_SECTION_END | DUDO_SECTION_STATUS | DUDO_SECTION_TUPLES | DUDO_SECTION_SCHEMA;
    for (;;) {
        // waitMs bounds each receive, not the whole wait: with 1000, three other sections and then
        // the STATUS, each 900 ms apart, take 3600 ms without a timeout.
        DudoRet ret = cnx->pipe->Recv(cnx->pipe, waitMs);
        if (ret < 0) {
            return ret == DUDO_E_TIMEOUT ? DUDO_E_PIPE_BROKEN : ret;
        }
        uint32 section = 0;
        // Cleared before each section, so that a flag found set afterwards belongs to this one. It
        // separates a negative STATUS, which is a verdict on the commit, from a section that
        // failed.
        cnx->statusSeen = 0;
        ret = DudoCnxRecvSection(db, cnx, accepted, &section);
        if (ret < 0 || section == DUDO_SECTION_STATUS) {
            *refused = ret < 0 && cnx->statusSeen;
            return ret;
        }
    }
}

// Commits and waits for the answer. The local copy changes only after the publisher has accepted
// the list, and the list and root path stay the caller's whatever the result.
static DudoRet CommitSync(DudoCnx *cnx, DudoDbH db, const char *rootPath, DudoUpdateRecord *updates,
                          MemOffset ctx)
{
    if (cnx->pipe == NULL) {
        return DUDO_E_PIPE_BROKEN;
    }
    char remote[DUDO_PATH_BUF_SIZE];
    // Nothing has been written yet at this point, so the commit fails alone and the connection
    // stays open.
    if (DudoCnxMapPath(db, cnx, rootPath, FALSE, remote) != DUDO_S_OK) {
        return DUDO_E_BAD_SUBSCRIPTION;
    }
    uint32 waitMs = cnx->waitMs == 0 ? DUDO_CNX_WAIT_MS : cnx->waitMs;
    DudoRet ret = DudoCnxWriteTuplesSection(cnx->pipe, &db->mp, remote, rootPath, updates, NULL,
                                            DudoCnxPeerMayRead, cnx);
    if (ret >= 0) {
        ret = cnx->pipe->Send(cnx->pipe, waitMs);
    }
    Bool refused = FALSE;
    if (ret >= 0) {
        ret = WaitForStatus(db, cnx, waitMs, &refused);
    }
    // A refusal skips the local change but takes the same way out as a success, because the pipe
    // is still in step with the peer. Other failures fall through to the close below.
    if (ret >= 0 || refused) {
        // Applied, or the publisher's verdict: the connection stays.
        if (ret >= 0) {
            ret = DudoDbApplyUpdates(db, updates, ctx);
        }
        // The receives above bypassed the event loop, so the pump handles what else has arrived
        // and waits for input again. The pipe is tested anew because handling sections or applying
        // the list may have closed it.
        DudoRet pumped = cnx->poll != NULL && cnx->pipe != NULL ? DudoCnxPump(cnx) : DUDO_S_OK;
        // A failing pump closes the connection and its code replaces the commit's, even when the
        // list has already been applied here.
        if (pumped < 0) {
            DudoCnxClose(db, cnx, pumped);
            return pumped;
        }
        return ret;
    }
    if (ret == DUDO_E_PIPE_WRITE_FAILED) {
        Log("%s: pipe lost, pumping recv before unmounting\n", "DudoCnxCommitUpdates");
        if (cnx->poll != NULL) {
            DudoCnxPump(cnx);  // what the publisher sent before the break is still applied
        }
    }
    DudoCnxClose(db, cnx, ret);
    return ret;
}

// Versions that follow the stored tuples and, for paths of commits still queued, the newest
// queued version. Called with the database lock held.
static void ChainVersions(DudoDbH db, DudoCnx *cnx, DudoUpdateRecord *updates)
{
    // Several commits to one path may be queued before the first is answered, so the stored
    // version alone is not enough. With a stored version of 4, the first queued update gets 5, the
    // next 6 and this one 7.
    ASSERT(DudoDbIsLockedByCaller(db));
    // Reads and test-and-set updates keep the version they came with.
    auto versioned = [](const DudoUpdateRecord *u) {
        return u->info.action != DUDO_ACTION_GET && !u->info.isTestAndSet;
    };
    for (DudoUpdateRecord *u = updates; u != NULL; u = DudoUpdateNext(&db->mp, u)) {
        DudoTuple *tuple = DudoDbFindTuple(db, DudoUpdatePath(&db->mp, u));
        if (versioned(u) && tuple != NULL) {
            u->version = tuple->version + 1;
        }
    }
    // The queue runs oldest first and each match overwrites the last, so the newest queued version
    // decides.
    for (DudoCnxAsyncCommit *c = cnx->asyncHead; c != NULL; c = c->next) {
        for (DudoUpdateRecord *q = c->updates; q != NULL; q = DudoUpdateNext(&db->mp, q)) {
            if (q->info.action == DUDO_ACTION_GET) {
                continue;
            }
            for (DudoUpdateRecord *u = updates; u != NULL; u = DudoUpdateNext(&db->mp, u)) {
                if (versioned(u) &&
                    strcmp(DudoUpdatePath(&db->mp, u), DudoUpdatePath(&db->mp, q)) == 0) {
                    u->version = q->version + 1;
                }
            }
        }
    }
}

static DudoRet SendAsync(DudoDbH db, DudoCnx *cnx, DudoCnxAsyncCommit *commit)
{
    char remote[DUDO_PATH_BUF_SIZE];
    if (DudoCnxMapPath(db, cnx, commit->rootPath, FALSE, remote) != DUDO_S_OK) {
        return DUDO_E_BAD_SUBSCRIPTION;
    }
    DudoRet ret = DudoCnxWriteTuplesSection(cnx->pipe, &db->mp, remote, commit->rootPath,
                                            commit->updates, NULL, DudoCnxPeerMayRead, cnx);
    if (ret < 0) {
        return ret;
    }
    // Set once the section is written: from then on the next STATUS answers this commit, and
    // DudoCnxSendQueuedAsync must not write it again.
    cnx->asyncSent = 1;
    // A loop-driven connection sends through the loop; the STATUS comes back through it too.
    if (cnx->poll != NULL) {
        return DudoCnxStartSend(cnx);
    }
    return cnx->pipe->Send(cnx->pipe, cnx->waitMs == 0 ? DUDO_CNX_WAIT_MS : cnx->waitMs);
}

// Only one commit is on the wire at a time, since a STATUS is matched to the head of the queue by
// position alone. The section is only written here; sending it is left to the pump.
DudoRet DudoCnxSendQueuedAsync(DudoCnx *cnx)
{
    if (cnx->asyncHead == NULL || cnx->asyncSent || cnx->pipe == NULL) {
        return DUDO_S_OK;
    }
    DudoCnxAsyncCommit *commit = cnx->asyncHead;
    char remote[DUDO_PATH_BUF_SIZE];
    if (DudoCnxMapPath(cnx->db, cnx, commit->rootPath, FALSE, remote) != DUDO_S_OK) {
        // The mount went meanwhile: the commit fails on its own, the connection stays.
        return DudoCnxCompleteAsync(cnx->db, cnx, DUDO_E_BAD_SUBSCRIPTION);
    }
    DudoRet ret = DudoCnxWriteTuplesSection(cnx->pipe, &cnx->db->mp, remote, commit->rootPath,
                                            commit->updates, NULL, DudoCnxPeerMayRead, cnx);
    if (ret >= 0) {
        cnx->asyncSent = 1;
    }
    return ret;
}

// The list and the root path come from the database's pool, the commit itself from calloc, so each
// goes back to its own allocator.
static void FreeAsync(DudoDbH db, DudoCnxAsyncCommit *commit)
{
    DudoCnxFreeUpdates(&db->mp, commit->updates);
    DudoPoolFree(&db->mp, commit->rootPath);
    free(commit);
}

// On success the connection takes over rootPath and updates and frees them after completion; on
// failure both remain the caller's.
static DudoRet CommitAsync(DudoCnx *cnx, DudoDbH db, const char *rootPath,
                           DudoUpdateRecord *updates, MemOffset ctx)
{
    DudoCnxAsyncCommit *commit = (DudoCnxAsyncCommit *)calloc(1, sizeof *commit);
    if (commit == NULL) {
        DudoCnxClose(db, cnx, DUDO_E_NO_MEMORY);
        return DUDO_E_NO_MEMORY;
    }
    commit->rootPath = (char *)rootPath;
    commit->ctx = ctx;
    commit->updates = updates;
    // ChainVersions reads stored tuples and asserts this lock. It runs before the commit is
    // queued, so the list is never chained to itself.
    DudoDbLock(db);
    ChainVersions(db, cnx, updates);
    DudoDbUnlock(db);
    Bool queued = cnx->asyncHead != NULL;
    DudoRet ret = cnx->pipe == NULL ? DUDO_E_PIPE_BROKEN : DUDO_S_OK;
    // While a send waits for the loop the pump sends the commit once the pipe is free.
    Bool sendWaiting = ret == DUDO_S_OK && cnx->poll != NULL &&
                       (cnx->pipe->GetIoState(cnx->pipe) & DUDO_PIPE_SEND_WAITING) != 0;
    // Sent at once only when nothing is queued before it and the pipe is free. Otherwise it just
    // joins the queue, and the completion of an earlier commit or the pump sends it.
    if (ret == DUDO_S_OK && !queued && !sendWaiting) {
        ret = SendAsync(db, cnx, commit);
    }
    if (ret < 0) {
        commit->updates = NULL;  // the caller frees the list of a failed commit
        commit->rootPath = NULL;
        free(commit);
        // A missing subscription concerns this commit alone; any other failure ends the
        // connection.
        if (ret != DUDO_E_BAD_SUBSCRIPTION) {
            DudoCnxClose(db, cnx, ret);
        }
        return ret;
    }
    // Linked only after the steps above succeeded, so a commit reported as failed is never in the
    // queue.
    if (cnx->asyncTail != NULL) {
        cnx->asyncTail->next = commit;
    } else {
        cnx->asyncHead = commit;
    }
    cnx->asyncTail = commit;
    return DUDO_S_OK;
}

// A failure that nobody asked to hear of goes to the log.
static void LogUnobservedFailure(DudoDbH db, DudoUpdateRecord *updates, DudoRet code)
{
    Warning("------------------------------------------------------------\n");
    Warning("Bug 68812: Unhandled async transaction failure. %d %s\n", code,
            Dudo_GetErrorText(code));
    for (DudoUpdateRecord *u = updates; u != NULL; u = DudoUpdateNext(&db->mp, u)) {
        Log("%s action:%u, testAndSet:%u, seq:%u\n", DudoUpdatePath(&db->mp, u),
            (unsigned)u->info.action, (unsigned)u->info.isTestAndSet, (unsigned)u->version);
    }
    Warning("\n");
    Warning("BUG FILING INSTRUCTIONS:\n");
    Warning("Please submit the UI and RUX log files.  Backtraces and core\n");
    Warning("dumps are not necessary.\n");
    Warning("------------------------------------------------------------\n");
}

// The queue must not be empty, as its head is used unchecked. Without an event loop, a failure to
// send the next commit is returned too.
DudoRet DudoCnxCompleteAsync(DudoDbH db, DudoCnx *cnx, DudoRet code)
{
    DudoCnxAsyncCommit *commit = cnx->asyncHead;
    cnx->asyncHead = commit->next;
    if (cnx->asyncHead == NULL) {
        cnx->asyncTail = NULL;
    }
    DudoRet ret = DUDO_S_OK;
    // Acceptance is what finally changes the local copy. On a failure each update is marked with
    // the code and the committing context is notified, since the commit call itself returned long
    // before.
    if (code == DUDO_S_OK) {
        ret = DudoDbApplyUpdates(db, commit->updates, commit->ctx);
    } else {
        for (DudoUpdateRecord *u = commit->updates; u != NULL; u = DudoUpdateNext(&db->mp, u)) {
            u->status = code;
        }
        // Without a cookie on the first update the failure would pass unnoticed, so it is logged.
        if (commit->updates != NULL && commit->updates->cookie == NULL) {
            LogUnobservedFailure(db, commit->updates, code);
        }
        DudoDbLock(db);  // the callback tree and the contexts' marks are the database's
        DudoDbNotify(db, commit->updates, commit->ctx);
        DudoDbUnlock(db);
    }
    // Freed only now, because applying and notifying both read the list.
    FreeAsync(db, commit);
    cnx->asyncSent = 0;
    // The pump of a loop-driven connection sends the next one when the pipe is free.
    if (ret >= 0 && cnx->poll == NULL && cnx->asyncHead != NULL && cnx->pipe != NULL) {
        ret = SendAsync(db, cnx, cnx->asyncHead);
    }
    return ret;
}

DudoRet DudoCnxCommitUpdates(DudoCnx *cnx, int32 kind, const DudoCnxRequestArgs *args)
{
    ASSERT(DudoCnxIsLockedByCaller(cnx));
    DudoDbH db = cnx->db;
    switch (kind) {
    case DUDO_CNX_REQ_COMMIT:
        // WaitForStatus takes the next STATUS as its own, which would be the answer to a queued
        // commit; a synchronous commit therefore has to wait until the queue is empty.
        if (cnx->asyncHead != NULL) {
            return DUDO_E_ASYNC_COMMIT_PENDING;
        }
        return CommitSync(cnx, db, DudoAt<const char>(db, args->rootPath),
                          DudoAt<DudoUpdateRecord>(db, args->updates), args->ctx);
    case DUDO_CNX_REQ_COMMIT_ASYNC:
        return CommitAsync(cnx, db, DudoAt<const char>(db, args->rootPath),
                           DudoAt<DudoUpdateRecord>(db, args->updates), args->ctx);
    case DUDO_CNX_REQ_DESTROY:
        // Destroying the record destroys its lock, so outside a request the lock is given back
        // first and the caller must neither unlock nor touch cnx afterwards. Inside a request both
        // are left to the request's end.
        if (cnx->requestKind == 0) {
            DudoCnxUnlock(cnx);
        }
        DudoCnxDestroy(db, cnx);
        return DUDO_S_OK;
    case DUDO_CNX_REQ_FLUSH:
        return DudoCnxFlush(cnx);
    default:
        NOT_REACHED();
    }
}

DudoRet DudoCnxCommit(DudoCnx *cnx, DudoDbH db, const char *rootPath, DudoUpdateRecord *updates,
                      MemOffset ctx, Bool async)
{
    // The request may run in another address space, where the caller's pointers mean nothing. Root
    // path and list must therefore lie in the database's pool and travel as offsets, which
    // DudoCnxCommitUpdates resolves through the owner's handle.
    DudoCnxRequestArgs args = {DudoOffset(db, rootPath), DudoOffset(db, updates), ctx};
    return DudoCnxRun(cnx, db, async ? DUDO_CNX_REQ_COMMIT_ASYNC : DUDO_CNX_REQ_COMMIT, &args);
}

// The commits are freed without being applied and without notifying their contexts; the warning
// with their number is the only trace.
void DudoCnxDropAsyncCommits(DudoDbH db, DudoCnx *cnx)
{
    int pending = 0;
    while (cnx->asyncHead != NULL) {
        DudoCnxAsyncCommit *commit = cnx->asyncHead;
        cnx->asyncHead = commit->next;
        FreeAsync(db, commit);
        pending++;
    }
    cnx->asyncTail = NULL;
    cnx->asyncSent = 0;
    if (pending > 0) {
        Warning("Destroyed DudoCnx object with %d pending, async transactions.\n", pending);
    }
}
