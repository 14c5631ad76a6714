// The trace file and the debugging dumps.
#include "dudoTrace.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "dudoCb.h"
#include "dudoPath.h"
#include "log.h"
#include "utilMisc.h"

namespace {

FILE *traceStream = NULL;
std::once_flag traceOnce;

// Creates the trace file exclusively and privately: an existing file or link is never
// reused, since the name is predictable in a shared folder.
void OpenTraceStream()
{
    const char *dir = getenv("TMPDIR");
    std::string name = dir != NULL && dir[0] != '\0' ? dir : "/tmp/";
    if (name.back() != '/') {
        name += '/';
    }
    char leaf[64];
    snprintf(leaf, sizeof leaf, "dudo-%lu.log", (unsigned long)Util_GetCurrentThreadId());
    name += leaf;
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *stream = fd < 0 ? NULL : fdopen(fd, "w+");
    if (stream == NULL) {
        if (fd >= 0) {
            close(fd);
        }
        Warning("Failed to open DUDO Log file: %s\n", name.c_str());
        traceStream = stderr;
        return;
    }
    Warning("DUDO Log file: %s\n", name.c_str());
    traceStream = stream;
}

// Connections and directions whose current line names a secret node.
std::mutex redactLock;
std::map<std::pair<const void *, bool>, bool> redactedLines;

// The trace sees no flags: answer data that a flag may make a secret is redacted always.
bool MayBeSecret(const char *path)
{
    char flag[DUDO_PATH_BUF_SIZE];
    return DudoPathIsSecret(path) || DudoPathSecretFlag(path, flag, sizeof flag);
}

bool RedactToken(const void *cnx, bool sent, const char *token)
{
    std::lock_guard<std::mutex> hold(redactLock);
    auto key = std::make_pair(cnx, sent);
    if (strcmp(token, "\n") == 0) {
        redactedLines.erase(key);
        return false;
    }
    auto found = redactedLines.find(key);
    if (found != redactedLines.end()) {
        return true;
    }
    if (MayBeSecret(token)) {
        redactedLines[key] = true;
    }
    return false;
}

const char *Shown(const char *path, const char *value)
{
    if (value == NULL) {
        return "";
    }
    return MayBeSecret(path) ? DUDO_TRACE_REDACTED : value;
}

const char *TupleValue(DudoDbH db, uintptr_t record, const DudoTuple **tuple)
{
    *tuple = DudoAt<DudoTuple>(db, (MemOffset)record);
    return DudoTupleValue(db, *tuple);
}

struct DumpArgs {
    DudoDbH db;
    FILE *file;
};

int DumpTuple(void *data, const char *, const char *key, uintptr_t record)
{
    DumpArgs *args = (DumpArgs *)data;
    const DudoTuple *tuple;
    const char *value = TupleValue(args->db, record, &tuple);
    fprintf(args->file, "%s = %s (%lld)%s\n", key, Shown(key, value), (long long)tuple->version,
            tuple->isSet ? "" : " not set");
    return 0;
}

int WarnSetUnset(void *data, const char *, const char *key, uintptr_t record)
{
    const DudoTuple *tuple;
    const char *value = TupleValue((DudoDbH)data, record, &tuple);
    Warning(tuple->isSet ? "  SET(%s, %s)\n" : "UNSET(%s, %s)\n", key, Shown(key, value));
    return 0;
}

struct TreeStats {
    DudoDbH db;
    int32 tuples;
    int32 pathLength;
    int32 valueLength;
};

int CountTuple(void *data, const char *, const char *key, uintptr_t record)
{
    TreeStats *stats = (TreeStats *)data;
    const DudoTuple *tuple;
    const char *value = TupleValue(stats->db, record, &tuple);
    stats->tuples++;
    stats->pathLength += (int32)strlen(key);
    if (tuple->isSet && value != NULL) {
        stats->valueLength += (int32)strlen(value);
    }
    return 0;
}

// The directory form of an absolute path in buf; FALSE when it is not absolute or too long.
bool DirectoryForm(const char *path, char *buf)
{
    return path != NULL && path[0] == '/' && Dudo_JoinPath(path, NULL, buf) == DUDO_S_OK;
}

int32 CountCallbacks(DudoDbH db, const _DudoCtx *ctx)
{
    int32 n = 0;
    for (MemOffset cb = ctx->callbacks; cb != 0; cb = DudoAt<DudoCtxCallback>(db, cb)->next) {
        n++;
    }
    return n;
}

const char *ActionWord(const DudoUpdateRecord *u)
{
    if (u->info.isLocalArrayUnset) {
        return "LOCAL_UNSET";
    }
    return u->info.action == DUDO_ACTION_GET   ? "GET"
           : u->info.action == DUDO_ACTION_SET ? "SET"
                                               : "UNSET";
}

}  // namespace

void DudoLog(const char *fmt, ...)
{
    std::call_once(traceOnce, OpenTraceStream);
    va_list args;
    va_start(args, fmt);
    vfprintf(traceStream, fmt, args);
    va_end(args);
    fflush(traceStream);
}

void DudoLogToken(DudoDbH db, DudoCnx *cnx, Bool sent, const char *token)
{
    const char *name = db == NULL || cnx == NULL ? NULL : DudoAt<const char>(db, cnx->path);
    const char *text = token == NULL ? "" : token;
    if (RedactToken(cnx, sent, text)) {
        text = DUDO_TRACE_REDACTED;
    }
    DudoLog("%c %s %s \n", sent ? '>' : '<', text, name == NULL ? "" : name);
}

void Dudo_DumpTuples(FILE *file, const char *path, DudoDbH db)
{
    char dir[DUDO_PATH_BUF_SIZE];
    if (file == NULL || db == NULL || !DirectoryForm(path, dir)) {
        return;
    }
    DumpArgs args = {db, file};
    DudoDbForEach(db, dir, DUDO_DB_TUPLES, DumpTuple, &args);
}

void Dudo_DumpSetUnset(DudoCtxH ctx, const char *path)
{
    char abs[DUDO_PATH_BUF_SIZE];
    if (ctx == NULL || Dudo_GetAbsPath(ctx, path, abs) != DUDO_S_OK) {
        return;
    }
    DudoDbForEach(ctx->db, abs, DUDO_DB_TUPLES, WarnSetUnset, ctx->db);
}

DudoRet Dudo_GetTreeStats(DudoCtxH ctx, const char *path, int32 *tuples, int32 *pathLength,
                          int32 *valueLength, int32 *reserved)
{
    char abs[DUDO_PATH_BUF_SIZE];
    if (ctx == NULL || tuples == NULL || pathLength == NULL || valueLength == NULL ||
        reserved == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    DudoRet ret = Dudo_GetAbsPath(ctx, path, abs);
    if (ret < 0) {
        return ret;
    }
    TreeStats stats = {ctx->db, 0, 0, 0};
    DudoDbForEach(ctx->db, abs, DUDO_DB_TUPLES, CountTuple, &stats);
    *tuples = stats.tuples;
    *pathLength = stats.pathLength;
    *valueLength = stats.valueLength;
    *reserved = 0;
    return ret;
}

int32 Dudo_CountCtxCallbacks(DudoDbH db, DudoCtxH ctx)
{
    if (db == NULL || ctx == NULL) {
        return 0;
    }
    DudoDbLock(db);
    int32 n = CountCallbacks(db, ctx->_ctx);
    DudoDbUnlock(db);
    return n;
}

int32 Dudo_CountDbCallbacks(DudoDbH db)
{
    if (db == NULL) {
        return 0;
    }
    int32 n = 0;
    DudoDbLock(db);
    for (MemOffset c = db->_db->contexts; c != 0; c = DudoAt<_DudoCtx>(db, c)->next) {
        n += CountCallbacks(db, DudoAt<_DudoCtx>(db, c));
    }
    DudoDbUnlock(db);
    return n;
}

void Dudo_PrintCallbacks(DudoDbH db)
{
    if (db == NULL) {
        return;
    }
    int32 total = 0;
    DudoDbLock(db);
    Warning("Call back list : \n");
    for (MemOffset c = db->_db->contexts; c != 0; c = DudoAt<_DudoCtx>(db, c)->next) {
        _DudoCtx *ctx = DudoAt<_DudoCtx>(db, c);
        Warning("On context %p : \n", (void *)ctx);
        int32 index = 0;
        for (MemOffset o = ctx->callbacks; o != 0; o = DudoAt<DudoCtxCallback>(db, o)->next) {
            DudoCtxCallback *cb = DudoAt<DudoCtxCallback>(db, o);
            const char *path = DudoCtxCallbackPath(db, cb);
            Warning("CB %d : %s (%x) \n", index++, path != NULL ? path : "",
                    DudoCtxCallbackReg(db, cb)->flags);
        }
        total += index;
    }
    Warning("Total number of callbacks = %d\n", total);
    DudoDbUnlock(db);
}

void Dudo_DumpMounts(FILE *file, DudoDbH db)
{
    if (file == NULL || db == NULL) {
        return;
    }
    DudoDbLock(db);
    OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
    for (OffRBTreeNode *n = OffRBTreePrefix_First(mounts); n != NULL;
         n = OffRBTreePrefix_Next(mounts, n)) {
        DudoCnx *cnx = DudoAt<DudoCnx>(db, (MemOffset)n->value);
        const char *name = cnx == NULL ? NULL : DudoAt<const char>(db, cnx->path);
        fprintf(file, "%s -> %p (%s)\n", OffRBTreePrefix_Key(mounts, n), (void *)cnx,
                name == NULL ? "" : name);
    }
    DudoDbUnlock(db);
}

void Dudo_DumpUpdates(FILE *file, DudoUpdateRecord *first, DudoDbH db)
{
    if (file == NULL || db == NULL) {
        return;
    }
    DudoDbLock(db);
    for (DudoUpdateRecord *u = first; u != NULL; u = DudoUpdateNext(&db->mp, u)) {
        const char *path = DudoUpdatePath(&db->mp, u);
        fprintf(file, "%s %s -> %s (%lld) (%d)\n", ActionWord(u), path == NULL ? "" : path,
                Shown(path, DudoUpdateValue(&db->mp, u)), (long long)u->version, u->skip);
    }
    DudoDbUnlock(db);
}
