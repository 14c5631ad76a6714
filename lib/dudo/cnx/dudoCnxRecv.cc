// What a connection does with each section it receives.
#include <string.h>

#include "dudoCnx.h"
#include "dudoCnxWire.h"
#include "dudoPath.h"
#include "log.h"

// The two sides use the numbers differently: a publisher judges the peer's version and answers it,
// while a subscriber reads that answer, where -1 in either number means refusal.
static DudoRet RecvVersion(DudoCnx *cnx)
{
    DudoRet ret = DudoCnxReadVersionBody(cnx->pipe, &cnx->peerMajor, &cnx->peerMinor);
    if (ret < 0) {
        return ret;
    }
    if (cnx->type == DUDO_CNX_PUB) {
        ret = DudoCnxAnswerVersion(cnx->pipe, cnx->peerMajor, cnx->peerMinor);
        // The refusal goes out now: the failed section closes the connection after this.
        if (ret == DUDO_E_PIPE_BAD_VERSION) {
            DudoCnxStartSend(cnx);
        }
        return ret;
    }
    return cnx->peerMajor == -1 || cnx->peerMinor == -1 ? DUDO_E_PIPE_BAD_VERSION : DUDO_S_OK;
}

static DudoRet RecvStatus(DudoDbH db, DudoCnx *cnx, const char *arg)
{
    DudoRet code;
    // Two results are kept apart here: ret tells whether the section could be read, code is the
    // status the peer sent.
    DudoRet ret = DudoCnxReadStatusBody(cnx->pipe, arg, &code);
    if (ret < 0) {
        return ret;
    }
    cnx->statusSeen = 1;
    // Completing clears asyncSent itself; it may already have sent the next commit.
    if (cnx->asyncHead != NULL) {
        code = DudoCnxCompleteAsync(db, cnx, code);
    } else {
        cnx->asyncSent = 0;
    }
    if (code < 0) {
        Warning("Dudo error %d sending asynchronous update in DudoCnxRecvStatus\n", code);
    }
    // A negative status from the peer is returned like a local failure, so DudoCnxRecvSection
    // reports the section as failed.
    return code;
}

static DudoRet RecvSchema(DudoDbH db, DudoCnx *cnx, const char *arg)
{
    char local[DUDO_PATH_BUF_SIZE];
    char schemaRoot[DUDO_PATH_BUF_SIZE];
    // Both mappings must succeed before the body is read, since the body is stored under
    // schemaRoot.
    if (DudoCnxMapPath(db, cnx, arg, TRUE, local) != DUDO_S_OK ||
        Dudo_GetSchemaPath(local, schemaRoot) != DUDO_S_OK) {
        Warning("DudoCnxRecvSchema failed for '%s': (%d) %s\n", "", DUDO_E_INVALID_PATH,
                Dudo_GetErrorText(DUDO_E_INVALID_PATH));
        return DUDO_E_INVALID_PATH;
    }
    return DudoCnxReadSchemaBody(cnx->pipe, db, schemaRoot,
                                 (cnx->flags & DUDO_CNX_LOCAL_SCHEMA) != 0);
}

// Applies a peer's update list as the connection's context, without echoing it back.
static DudoRet CommitFromPeer(DudoDbH db, DudoCnx *cnx, DudoUpdateRecord *updates)
{
    // The flag is raised for this one commit and lowered whatever its result, so later changes
    // made through the same context reach the callbacks again.
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_NO_CB_FEEDBACK, 1);
    DudoRet ret = DudoDbCommit(db, updates, cnx->ctx, cnx, FALSE, NULL);
    Dudo_SetCtxParam(cnx->ctx, DUDO_P_NO_CB_FEEDBACK, 0);
    return ret;
}

// Handles both directions: a publisher gets commits from its subscriber and answers each with a
// status, a subscriber gets published changes and sends no answer. A NULL root means the tuples
// are still read, which leaves the pipe at the next section, but not committed.
static DudoRet RecvTuples(DudoDbH db, DudoCnx *cnx, const char *arg)
{
    Bool publisher = cnx->type == DUDO_CNX_PUB;
    char local[DUDO_PATH_BUF_SIZE];
    const char *root = arg;
    // The subscriber names the publisher's own paths; a commit outside what it subscribed is
    // refused, its tuples read and dropped.
    Bool outside = publisher && !DudoCnxIsSubscribedPath(db, cnx, arg);
    if (outside) {
        Log("DudoCnxRecvTuples refused a commit outside the subscriptions: %s\n", arg);
        root = NULL;
    }
    if (!publisher) {
        // The publisher names its own paths, so a subscriber translates them to where they are
        // mounted locally.
        root = DudoCnxMapPath(db, cnx, arg, TRUE, local) == DUDO_S_OK ? local : NULL;
        // Changes the publisher sent before it read this side's END cross it: dropped too,
        // but no fault.
        if (root == NULL && !DudoCnxWasEnded(db, cnx, arg)) {
            Log("DudoCnxRecvTuples got invalid remote path %s\n", arg);
        }
    }
    const char *prefix = publisher ? DudoAt<const char>(db, cnx->prefix) : NULL;
    DudoUpdateRecord *updates = NULL;
    DudoRet ret = DudoCnxReadTuplesBody(cnx->pipe, &db->mp, root, prefix, &updates);
    // The refusal is written after the body has been read, and only if that read succeeded.
    if (ret >= 0 && outside) {
        ret = DudoCnxWriteStatus(cnx->pipe, DUDO_E_ACCESS_DENIED);
    }
    if (ret >= 0 && root != NULL) {
        ret = CommitFromPeer(db, cnx, updates);
        // A status that cannot be written is a connection fault and replaces the commit's result.
        // If it was written, a failed commit is turned into success here, except for access
        // denied, which is handled below.
        if (publisher) {
            DudoRet sent = DudoCnxWriteStatus(cnx->pipe, ret);
            if (sent < 0) {
                ret = sent;
            } else if (ret < 0 && ret != DUDO_E_ACCESS_DENIED) {
                // The refusal is the peer's commit's result, not a fault of the connection.
                Log("DudoCnxRecvTuples failed: (%d) %s\n", ret, Dudo_GetErrorText(ret));
                ret = DUDO_S_OK;
            }
        }
    }
    // Reached on all paths after the read, failed ones included; updates starts as NULL for the
    // case where the reader stores nothing.
    DudoCnxFreeUpdates(&db->mp, updates);
    // Denied access concerns the data and not the connection, for a subscriber's own commit too,
    // so the section counts as handled.
    if (ret == DUDO_E_ACCESS_DENIED) {
        return DUDO_S_OK;
    }
    if (ret < 0) {
        Log("DudoCnxRecvTuples failed: (%d) %s\n", ret, Dudo_GetErrorText(ret));
    }
    return ret;
}

// SCHEMA, TUPLES and STATUS take the header's argument; the other handlers take what they need
// from the pipe. PUBLISH has no body, so just the rest of its line is consumed.
static DudoRet RecvStep(DudoDbH db, DudoCnx *cnx, uint32 section, const char *arg)
{
    switch (section) {
        case DUDO_SECTION_PUBLISH:
            return DudoCnxExpectEndOfLine(cnx->pipe);
        case DUDO_SECTION_SCHEMA:
            return RecvSchema(db, cnx, arg);
        case DUDO_SECTION_TUPLES:
            return RecvTuples(db, cnx, arg);
        case DUDO_SECTION_STATUS:
            return RecvStatus(db, cnx, arg);
        case DUDO_SECTION_VERSION:
            return RecvVersion(cnx);
        case DUDO_SECTION_SUBSCRIBE:
            return DudoCnxRecvSubscribe(db, cnx);
        case DUDO_SECTION_END:
            return DudoCnxRecvEnd(db, cnx);
        default:
            return DUDO_E_PIPE_BAD_TOKEN;
    }
}

// Reads one header and runs its handler. The handled section is stored in *section, which may be
// NULL, on success alone; after a failure the caller's variable is unchanged.
DudoRet DudoCnxRecvSection(DudoDbH db, DudoCnx *cnx, uint32 accepted, uint32 *section)
{
    if (cnx->pipe == NULL) {
        return DUDO_E_PIPE_BROKEN;
    }
    char name[DUDO_CNX_NAME_SIZE] = "";
    char arg[DUDO_CNX_ARG_SIZE] = "";
    uint32 handled = 0;
    DudoRet ret = DudoCnxReadHeader(cnx->pipe, accepted, &handled, name, arg);
    if (ret < 0) {
        return ret;
    }
    ret = RecvStep(db, cnx, handled, arg);
    if (ret < 0) {
        Log("DudoCnxRecvSection failed: %s (%d) %s\n", name, ret, Dudo_GetErrorText(ret));
        return ret;
    }
    if (section != NULL) {
        *section = handled;
    }
    return ret;
}
