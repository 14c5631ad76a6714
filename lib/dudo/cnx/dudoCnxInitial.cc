/*
 * Writes the schema and tuples of a subtree to a pipe as sections, reads a peer's schema back, and
 * answers a version exchange. Each writer puts out a header, lets DudoDbForEach hand every record
 * to a callback, and closes the section with an end line; a walk structure carries the pipe, the
 * previous path and the result between callbacks. The schema reader first compares the body with
 * the bytes kept from an earlier one and skips it when they are equal. Otherwise it goes through
 * the nodes line by line and keeps the bytes for the next time.
 */
#include <string.h>

#include <string>

#include "dudoCnxWire.h"
#include "dudoDb.h"
#include "dudoPath.h"
#include "log.h"

namespace {

// prev is the line writer's state from one record to the next. It starts empty for each section,
// as the reader's does in DudoCnxReadSchemaBody.
struct SchemaWalk {
    IDudoPipe2 *pipe;
    DudoDbH db;
    const char *schemaRoot;
    char prev[DUDO_CNX_PREV_PATH_SIZE];
    DudoRet ret;
};

// record is a pool offset, not a pointer. The cause of a failure is left in ret, because the
// return value only tells the walk to stop.
int WriteSchemaRecord(void *data, const char *, const char *key, uintptr_t record)
{
    SchemaWalk *w = (SchemaWalk *)data;
    char rel[DUDO_PATH_BUF_SIZE];
    if (DudoPathRelative(key, w->schemaRoot, rel) == NULL) {
        w->ret = DUDO_E_INVALID_PATH;
        return -1;
    }
    MemPool pool;
    MemPool_InitMalloc(&pool);
    DudoSchemaInfo info;
    w->ret = DudoSchemaInfoFromStore(w->db, DudoAt<DudoSchemaRecord>(w->db, (MemOffset)record),
                                     &pool, &info);
    if (w->ret < 0) {
        return -1;
    }
    w->ret = DudoCnxWriteSchemaLine(w->pipe, w->prev, rel, &info);
    // Released before the result is looked at, so a failed write does not leak the info.
    DudoSchemaInfoRelease(&pool, &info);
    return w->ret < 0 ? -1 : 0;
}

struct TupleWalk {
    IDudoPipe2 *pipe;
    DudoDbH db;
    const char *root;
    const char *prefix;
    DudoCnxTupleFilter filter;
    void *data;
    char prev[DUDO_CNX_PREV_PATH_SIZE];
    DudoRet ret;
};

int WriteTuple(void *data, const char *, const char *key, uintptr_t record)
{
    TupleWalk *w = (TupleWalk *)data;
    const DudoTuple *tuple = DudoAt<DudoTuple>(w->db, (MemOffset)record);
    const char *value = DudoTupleValue(w->db, tuple);
    char outbound[DUDO_PATH_BUF_SIZE];
    char rel[DUDO_PATH_BUF_SIZE];
    // A tuple that lacks the prefix, lies outside the root or is turned down by the filter is left
    // out without an error. The filter sees the stored key, not the stripped one.
    if ((w->prefix != NULL && !DudoCnxStripPrefix(key, w->prefix, outbound)) ||
        DudoPathRelative(w->prefix != NULL ? outbound : key, w->root, rel) == NULL ||
        (w->filter != NULL && !w->filter(w->data, key, value, 0, 0))) {
        return 0;
    }
    // Unset tuples are sent as well, so the peer learns of the removal and its version.
    DudoAction action = tuple->isSet ? DUDO_ACTION_SET : DUDO_ACTION_UNSET;
    w->ret = DudoCnxWriteTupleLine(w->pipe, w->prev, action, rel, tuple->version, value);
    return w->ret < 0 ? -1 : 0;
}

}  // namespace

DudoRet DudoCnxWriteSchemaForPath(IDudoPipe2 *pipe, DudoDbH db, const char *path)
{
    SchemaWalk walk = {pipe, db, NULL, "", DUDO_S_OK};
    char schemaRoot[DUDO_PATH_BUF_SIZE];
    // Resolved before the header is written, so a path without a schema path leaves the pipe
    // untouched.
    DudoRet ret = Dudo_GetSchemaPath(path, schemaRoot);
    if (ret < 0) {
        return ret;
    }
    walk.schemaRoot = schemaRoot;
    ret = DudoCnxWriteHeader(pipe, DUDO_SECTION_SCHEMA, path);
    if (ret >= 0) {
        // With no records ret stays DUDO_S_OK and an empty but complete section goes out. After a
        // failure the end line is missing, so no further section can follow on this pipe.
        DudoDbForEach(db, schemaRoot, DUDO_DB_SCHEMA, WriteSchemaRecord, &walk);
        ret = walk.ret;
    }
    return ret < 0 ? ret : DudoCnxWriteEndOfLine(pipe);
}

DudoRet DudoCnxWriteTuplesForPath(IDudoPipe2 *pipe, DudoDbH db, const char *path,
                                  const char *prefix, DudoCnxTupleFilter filter, void *data)
{
    TupleWalk walk = {pipe, db, path, prefix, filter, data, "", DUDO_S_OK};
    DudoRet ret = DudoCnxWriteHeader(pipe, DUDO_SECTION_TUPLES, path);
    if (ret >= 0) {
        DudoDbForEach(db, path, DUDO_DB_TUPLES, WriteTuple, &walk);
        ret = walk.ret;
    }
    return ret < 0 ? ret : DudoCnxWriteEndOfLine(pipe);
}

// Reads past a body whose bytes are those of the one kept for schemaRoot: its nodes are
// declared as they stand. 1 when the body is another, nothing read then.
static DudoRet SkipKnownSchema(IDudoPipe2 *pipe, DudoDbH db, const char *schemaRoot)
{
    // The lock covers the comparison because the kept bytes belong to the database; afterwards
    // only the local length is needed.
    DudoDbLock(db);
    const DudoPeerSchema *kept = DudoDbPeerSchema(db, schemaRoot);
    const uint8 *bytes = NULL;
    uint32 length = 0;
    uint64 position;
    Bool same = kept != NULL &&
                pipe->PeekBytes(pipe, kept->length, &bytes, &length, &position) >= 0 &&
                length == kept->length && memcmp(bytes, kept->bytes, length) == 0;
    DudoDbUnlock(db);
    if (!same) {
        return DUDO_S_FALSE;
    }
    DudoRet ret = pipe->SkipBytes(pipe, length);
    return ret < 0 ? ret : DUDO_S_OK;
}

// The bytes of the body that began at position, as bytes (the rest of its message then)
// hold them, when it lay in that message and consumed bytes since.
static Bool BodyBytes(uint64 position, uint32 length, uint64 after, uint32 *consumed)
{
    uint64 read = after - position;
    // A body that ended its message read the message's terminator too.
    *consumed = read == (uint64)length + 1 ? length : (uint32)read;
    // With 100 bytes left in the message, reading 60 gives 60 and reading 101 gives 100, the extra
    // one being the terminator. A count of 0, exactly 100 or 250 gives FALSE, and consumed must
    // then be ignored.
    return read > 0 && (read < length || read == (uint64)length + 1);
}

DudoRet DudoCnxReadSchemaBody(IDudoPipe2 *pipe, DudoDbH db, const char *schemaRoot, Bool verifyOnly)
{
    DudoRet skipped = SkipKnownSchema(pipe, db, schemaRoot);
    // Zero means the known body was skipped and a negative value is a failure; only 1 goes on to
    // read the lines.
    if (skipped <= 0) {
        return skipped;
    }
    // What the body's bytes are, to keep them once every node is declared.
    const uint8 *bytes = NULL;
    uint32 length = 0;
    uint64 position = 0;
    std::string body;
    // The bytes are copied because reading the lines moves the pipe on. A check-only pass keeps
    // nothing: it declares no nodes, so a later skip would rest on nodes never added.
    if (!verifyOnly && pipe->PeekBytes(pipe, UINT32_MAX, &bytes, &length, &position) >= 0) {
        body.assign((const char *)bytes, length);
    }
    char prev[DUDO_CNX_PREV_PATH_SIZE] = "";
    char path[DUDO_PATH_BUF_SIZE] = "";
    DudoCnxSchemaLine line;
    DudoRet ret;
    for (;;) {
        ret = DudoCnxReadSchemaLine(pipe, prev, &db->mp, &line);
        // A positive result is the end of the body, a negative one a failure; they are told apart
        // after the loop.
        if (ret != DUDO_S_OK) {
            break;
        }
        ret = DudoCnxJoinPeerPath(schemaRoot, line.relPath, path);
        if (ret >= 0) {
            ret = verifyOnly ? DudoCheckSchemaNode(db, path, &line.info)
                             : DudoAddSchemaNode(db, path, &line.info);
            // When only checking, a node unknown here is no conflict and passes.
            if (verifyOnly && ret == DUDO_E_NO_SCHEMA) {
                ret = DUDO_S_OK;
            }
        }
        DudoCnxSchemaLineRelease(&db->mp, &line);
        if (ret < 0) {
            break;
        }
    }
    if (ret < 0) {
        Warning("DudoCnxRecvSchema failed for '%s': (%d) %s\n", path, ret, Dudo_GetErrorText(ret));
        return ret;
    }
    uint64 after = 0;
    uint32 consumed = 0;
    if (!body.empty()) {
        // Asks for no bytes, only for the position reached.
        pipe->PeekBytes(pipe, 0, &bytes, &length, &after);
    }
    if (!body.empty() && BodyBytes(position, (uint32)body.size(), after, &consumed)) {
        DudoDbLock(db);
        // Reached only when every line was accepted, so a body that failed halfway is read in full
        // again next time.
        DudoDbKeepPeerSchema(db, schemaRoot, (const uint8 *)body.data(), consumed);
        DudoDbUnlock(db);
    }
    return DUDO_S_OK;
}

// Both numbers must be equal. The status is written even for a mismatch, so the peer learns the
// reason, and is then returned so that the caller fails too. Sending what was written is up to the
// caller.
DudoRet DudoCnxAnswerVersion(IDudoPipe2 *pipe, int32 major, int32 minor)
{
    DudoRet status = major == DUDO_CNX_VERSION_MAJOR && minor == DUDO_CNX_VERSION_MINOR
                         ? DUDO_S_OK
                         : DUDO_E_PIPE_BAD_VERSION;
    DudoRet ret = DudoCnxWriteVersion(pipe);
    if (ret >= 0) {
        ret = DudoCnxWriteStatus(pipe, status);
    }
    return ret < 0 ? ret : status;
}
