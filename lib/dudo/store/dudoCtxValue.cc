// The value operations of a context: set, get and their typed forms, test, unset and new
// array elements. Each runs under the database lock for its whole duration.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <utility>

#include "base64.h"
#include "dudoCtx.h"
#include "dudoPath.h"
#include "dudoReadView.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"

namespace {

const char *Text(const char *s)
{
    return s == NULL ? "(null)" : s;
}

// Writes run in a transaction of their own when the caller has none.
template <class Op>
DudoRet InOwnTransaction(DudoCtxH ctx, Op op)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = op();
    if (ret < 0) {
        Dudo_EndTransaction(ctx, FALSE);
        return ret;
    }
    return Dudo_EndTransaction(ctx, TRUE);
}

// Cross-references and the one-of check of a joined path; called with the lock held.
inline DudoRet Resolve(DudoCtxH ctx, char *abs, DudoCtxLookup *lookup)
{
    return DudoCtxResolve(ctx, abs, lookup);
}

// Switching a one-of to another branch drops the old branch first.
DudoRet DropOtherBranch(DudoCtxH ctx, const char *abs, DudoCtxLookup *lookup, const char *value)
{
    const char *current = NULL;
    char scratch[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, abs, lookup, &current, scratch);
    if (ret != DUDO_S_OK || DudoStrEqual(current, value)) {
        return ret < 0 ? ret : DUDO_S_OK;
    }
    // A value that names no branch is refused before the old branch goes.
    ret = DudoDbCheckDataType(ctx->db, lookup->schema, abs, value);
    ret = ret < 0 ? ret : DudoCtxUnsetSubtree(ctx, abs);
    DudoSchemaRecord *schema = lookup->schema;
    *lookup = DudoCtxLookup{};
    lookup->schema = schema;
    return ret;
}

// The set of abs into lookup, fresh but for its direct entry, if any.
DudoRet SetLocked(DudoCtxH ctx, char *abs, const char *value, DudoCtxLookup *lookup)
{
    DudoRet ret = Resolve(ctx, abs, lookup);
    if (ret == DUDO_S_OK) {
        ret = DudoCtxLookupSchema(ctx, abs, lookup);
    }
    if (ret == DUDO_S_OK && lookup->schema->dataType == DUDO_TYPE_ONEOF) {
        ret = DropOtherBranch(ctx, abs, lookup, value);
    }
    if (ret == DUDO_S_OK) {
        ret = DudoCtxAccessSet(ctx, abs, lookup, value);
    }
    return ret;
}

// What Dudo_IsUnset answers for a resolved path whose look-up Resolve filled; under the lock.
DudoRet UnsetLocked(DudoCtxH ctx, const char *abs, DudoCtxLookup *lookup)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    DudoRet ret = DudoCtxLookupSchema(ctx, abs, lookup);
    if (ret != DUDO_S_OK) {
        return ret;
    }
    if (DudoPathIsArrayElement(abs)) {
        return DudoCtxElementFree(ctx, abs) ? DUDO_S_FALSE : DUDO_S_OK;
    }
    if (lookup->entry != NULL) {
        return lookup->entry->isSet ? DUDO_S_OK : DUDO_S_FALSE;
    }
    return lookup->tuple != NULL && lookup->tuple->isSet ? DUDO_S_OK : DUDO_S_FALSE;
}

// The schema node of abs when reading it needs no cross-reference to be followed and no
// one-of to be checked, or NULL.
DudoSchemaRecord *PlainReadSchema(DudoDbH db, const char *abs)
{
    DudoSchemaRecord *schema;
    if (DudoDbFindSchema(db, abs, &schema) != DUDO_S_OK || schema->xref != 0 ||
        schema->oneofSlashes != 0) {
        return NULL;
    }
    return schema;
}

// The context's read memo, made on first use; NULL when there is no memory for it.
DudoCtxReadMemo *ReadMemoOf(DudoCtxH ctx)
{
    _DudoCtx *c = ctx->_ctx;
    if (c->readMemo == 0) {
        MemPool *mp = &ctx->db->mp;
        DudoCtxReadMemo *memo = (DudoCtxReadMemo *)mp->Calloc(mp, 1, sizeof *memo);
        if (memo == NULL) {
            return NULL;
        }
        memo->schemaEpoch = ctx->db->_db->schemaEpoch;  // its slots are clear already
        c->readMemo = DudoOffset(ctx->db, memo);
    }
    return DudoAt<DudoCtxReadMemo>(ctx->db, c->readMemo);
}

uint32 HashBytes(uint32 hash, const char *bytes, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        hash = (hash ^ (uint8)bytes[i]) * 16777619u;
    }
    return hash;
}

// The schema node of abs, the current path (currentLen long) joined with the relative path
// by DudoPathJoinDownward, when reading it needs no cross-reference followed (its one-ofs may
// need their check); NULL otherwise. The schema path of abs is that of the current path
// followed by that of the relative path. Under the lock.
DudoSchemaRecord *ReadSchemaMemo(DudoCtxH ctx, const char *current, size_t currentLen,
                                 const char *path, const char *abs)
{
    DudoDbH db = ctx->db;
    ASSERT(DudoDbIsLockedByCaller(db));
    DudoCtxReadMemo *memo = ReadMemoOf(ctx);
    char rel[DUDO_PATH_BUF_SIZE];
    size_t relLen = memo == NULL ? SIZE_MAX : DudoPathSchemaOf(path, rel);
    if (relLen == SIZE_MAX || relLen == 0) {
        return PlainReadSchema(db, abs);
    }
    if (rel[relLen - 1] != '/') {
        rel[relLen++] = '/';
        rel[relLen] = '\0';
    }
    if (memo->schemaEpoch != db->_db->schemaEpoch) {
        memset(memo->slots, 0, sizeof memo->slots);
        memo->schemaEpoch = db->_db->schemaEpoch;
        memo->currentLen = 0;
    }
    if (memo->currentLen != currentLen || memcmp(memo->current, current, currentLen) != 0) {
        size_t baseLen = DudoPathSchemaOf(current, memo->base);
        if (baseLen == SIZE_MAX) {
            memo->currentLen = 0;
            return PlainReadSchema(db, abs);
        }
        memcpy(memo->current, current, currentLen);
        memo->currentLen = currentLen;
        memo->baseLen = baseLen;
        memo->baseHash = HashBytes(2166136261u, memo->base, baseLen);
    }
    const size_t buckets = ARRAYSIZE(memo->slots) / 2;
    MemOffset *bucket = &memo->slots[HashBytes(memo->baseHash, rel, relLen) % buckets * 2];
    const OffRBTreeNode *node = NULL;
    for (int way = 0; way < 2 && node == NULL && bucket[way] != 0; way++) {
        node = DudoAt<OffRBTreeNode>(db, bucket[way]);
        const char *key = OffRBTree_Key(DudoDbSchemaTree(db), node);
        if (strncmp(key, memo->base, memo->baseLen) != 0 || strcmp(key + memo->baseLen, rel) != 0) {
            node = NULL;
        } else if (way == 1) {
            std::swap(bucket[0], bucket[1]);
        }
    }
    if (node == NULL) {
        MemOffset found;
        if (DudoDbFindSchemaNode(db, abs, &found) != DUDO_S_OK) {
            return NULL;
        }
        bucket[1] = bucket[0];
        bucket[0] = found;
        node = DudoAt<OffRBTreeNode>(db, found);
    }
    DudoSchemaRecord *schema = DudoAt<DudoSchemaRecord>(db, (MemOffset)node->value);
    return schema->xref == 0 ? schema : NULL;
}

// The read of every getter, under the lock; sets *silent for failures that are not reported,
// and *unset, when given, to what Dudo_IsUnset answers for the path.
DudoRet ReadLocked(DudoCtxH ctx, const char *path, const char **value, char *scratch, Bool *silent,
                   Bool *unset = NULL)
{
    char abs[DUDO_PATH_BUF_SIZE];
    const char *current = DudoCtxString(ctx, ctx->_ctx->curPath);
    size_t currentLen = strlen(current);
    DudoCtxLookup lookup = {};
    DudoRet ret = DUDO_S_OK;
    bool downward = DudoPathJoinDownward(current, currentLen, path, abs);
    if (!downward) {
        ret = DudoCtxJoin(ctx, path, abs);
    }
    *silent = ret < 0;
    if (ret < 0 || DudoReadViewAnswer(ctx, abs, &lookup, value, unset)) {
        return ret;
    }
    if (downward) {
        lookup.schema = ReadSchemaMemo(ctx, current, currentLen, path, abs);
    }
    *value = NULL;
    // No cross-reference covers a path whose schema the memo gave: Resolve would do no more
    // than check its one-ofs.
    if (lookup.schema == NULL) {
        ret = Resolve(ctx, abs, &lookup);
    } else if (lookup.schema->oneofSlashes != 0) {
        ret = DudoCtxCheckOneof(ctx, abs, &lookup);
    }
    if (ret == DUDO_S_OK) {
        ret = DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, abs, &lookup, value, scratch);
    }
    *silent = ret == DUDO_E_ONEOF_VIOLATION;
    if (ret >= 0 && unset != NULL) {
        DudoRet state = UnsetLocked(ctx, abs, &lookup);
        if (state < 0) {
            *silent = FALSE;
            return state;
        }
        *unset = state == DUDO_S_FALSE;
    }
    return ret;
}

void ReportFailedGet(DudoCtxH ctx, const char *path, DudoRet ret)
{
    DudoDbDebugHook(ctx->db, 1);
    Warning("DudoCtxGet: Failed to get %s (%s)\n", Text(path), Dudo_GetErrorText(ret));
}

// The common worker of the getters; sets *silent for failures that are not reported, and
// *unset as ReadLocked does.
DudoRet GetWorker(DudoCtxH ctx, MemPool *heap, const char *path, void *dest, int size, Bool *silent,
                  Bool *unset = NULL)
{
    const char *value = NULL;
    char scratch[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DUDO_S_OK;
    // A value the thread's read view keeps is read without the lock.
    bool viewed = heap == NULL && DudoReadViewGet(ctx, path, &value);
    if (viewed) {
        *silent = FALSE;
        if (unset != NULL) {
            *unset = FALSE;
        }
    } else {
        DudoDbLock(ctx->db);
        ret = ReadLocked(ctx, path, &value, scratch, silent, unset);
    }
    if (ret >= 0 && size == -1) {
        char **out = (char **)dest;
        *out = NULL;
        if (value != NULL) {
            *out = heap != NULL ? DudoPoolStrdup(heap, value) : strdup(value);
            if (*out == NULL) {
                ret = DUDO_E_NO_MEMORY;
            }
        }
    } else if (ret >= 0 && size > 0) {
        const char *text = value == NULL ? "" : value;
        size_t len = strlen(text);
        if (len + 1 > (size_t)size) {
            ret = DUDO_E_BUFFER_TOO_SMALL;
        } else {
            memcpy(dest, text, len + 1);
        }
    }
    if (!viewed) {
        DudoDbUnlock(ctx->db);
    }
    return ret;
}

DudoRet SetFormatted(DudoCtxH ctx, const char *path, const char *format, ...) PRINTF_DECL(3, 4);

DudoRet SetFormatted(DudoCtxH ctx, const char *path, const char *format, ...)
{
    char text[32];
    va_list args;
    va_start(args, format);
    Str_Vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return Dudo_Set(ctx, path, text);
}

const int kNumberTextSize = 40;

// Reads at most 39 characters of the value into *read; *unset as ReadLocked sets it. A value
// the thread's read view keeps is read where it lies, else it is copied into text.
DudoRet GetNumberText(DudoCtxH ctx, const char *path, char (&text)[kNumberTextSize],
                      const char **read, Bool *unset)
{
    const char *kept;
    // A flag's text, one digit, is short without a measure.
    if (DudoReadViewGet(ctx, path, &kept) && (kept == NULL || kept[0] == '\0' || kept[1] == '\0' ||
                                              strnlen(kept, kNumberTextSize) < kNumberTextSize)) {
        if (unset != NULL) {
            *unset = FALSE;
        }
        *read = kept == NULL ? "" : kept;
        return DUDO_S_OK;
    }
    DudoRet ret = DudoCtxGet(ctx, NULL, path, text, kNumberTextSize, unset);
    *read = text;
    return ret < 0 ? ret : DUDO_S_OK;
}

// The node's number as Dudo_NumberOfText reads its text.
DudoRet GetNumberWorker(DudoCtxH ctx, const char *path, Bool bits32, int64 *value, Bool *unset)
{
    char text[kNumberTextSize];
    const char *read;
    DudoRet ret = GetNumberText(ctx, path, text, &read, unset);
    if (ret < 0) {
        return ret;
    }
    // One digit, as a flag is stored, is its number in either width.
    if (read[0] >= '0' && read[0] <= '9' && read[1] == '\0') {
        *value = read[0] - '0';
        return DUDO_S_OK;
    }
    return Dudo_NumberOfText(read, bits32, value);
}

DudoRet GetInt64Worker(DudoCtxH ctx, const char *path, int64 *value, Bool *unset)
{
    return GetNumberWorker(ctx, path, FALSE, value, unset);
}

DudoRet GetIntWorker(DudoCtxH ctx, const char *path, int32 *value, Bool *unset)
{
    int64 number;
    DudoRet ret = GetNumberWorker(ctx, path, TRUE, &number, unset);
    if (ret >= 0) {
        *value = (int32)number;
    }
    return ret;
}

DudoRet GetBoolWorker(DudoCtxH ctx, const char *path, Bool *value, Bool *unset)
{
    int32 number;
    DudoRet ret = GetIntWorker(ctx, path, &number, unset);
    if (ret < 0) {
        return ret;
    }
    *value = number != 0;
    return DUDO_S_OK;
}

Bool HasUnforcedNewElement(const char *path)
{
    const char *key = DudoPathFindNewElement(path);
    if (key == NULL) {
        return FALSE;
    }
    size_t keyLen = strcspn(key, "/");
    return memchr(key, '_', keyLen) == NULL;
}

DudoRet LocalArrayUnsetLocked(DudoCtxH ctx, char *abs)
{
    if (!DudoPathIsNewElement(abs)) {
        return DUDO_E_INVALID_PATH;
    }
    DudoCtxLookup lookup = {};
    DudoRet ret = Resolve(ctx, abs, &lookup);
    if (ret == DUDO_S_OK) {
        const char *value = NULL;
        char scratch[DUDO_PATH_BUF_SIZE];
        ret = DudoCtxAccess(ctx, DUDO_ACTION_UNSET, TRUE, abs, &lookup, &value, scratch);
    }
    return ret;
}

// The first free element of the array: the database's one key counter, skipping keys in
// use in the context's view. The element's buffer holds its head, the array's parent path and
// the key's prefix, headLen bytes; each key tried is written after it. Called with the lock
// held.
DudoRet NextFreeElement(DudoCtxH ctx, char *element, size_t headLen, size_t *len)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    _DudoDb *record = ctx->db->_db;
    char *key = element + headLen;
    do {
        record->nextArrayKey++;
        // A key with no room in the buffer is too long for a path.
        if (!DudoFormatKey(record->nextArrayKey, key, DUDO_PATH_BUF_SIZE - headLen)) {
            return DUDO_E_INVALID_PATH;
        }
        size_t keyLen = strlen(key);
        if (headLen + keyLen + 1 > DUDO_PATH_MAX_LEN) {
            return DUDO_E_INVALID_PATH;
        }
        key[keyLen] = '/';
        key[keyLen + 1] = '\0';
        *len = headLen + keyLen + 1;
    } while (!DudoCtxElementFreeOfLength(ctx, element, *len));
    return DUDO_S_OK;
}

// The element's path relative to the current path: below a current path that heads it, the
// rest of it.
DudoRet RelativeElement(DudoCtxH ctx, const char *element, size_t len, char *buf)
{
    const char *base = DudoCtxString(ctx, ctx->_ctx->curPath);
    size_t baseLen = ctx->_ctx->curPathLen;
    if (base != NULL && baseLen > 0 && baseLen < len && base[baseLen - 1] == '/' &&
        memcmp(element, base, baseLen) == 0) {
        memcpy(buf, element + baseLen, len - baseLen + 1);
        return DUDO_S_OK;
    }
    return Dudo_MakeRelativePath(element, base, buf);
}

}  // namespace

const char *DudoCtxLoggedValue(DudoCtxH ctx, const char *path, const char *value)
{
    char flag[DUDO_PATH_BUF_SIZE];
    char flagValue[8] = "";
    if (value != NULL && DudoPathSecretFlag(path, flag, sizeof flag) &&
        Dudo_CheckSchemaPath(ctx, flag) == DUDO_S_OK &&
        Dudo_Get(ctx, flag, flagValue, sizeof flagValue) >= 0 && strcmp(flagValue, "1") == 0) {
        return DUDO_VALUE_REDACTED;
    }
    return DudoPathLoggedValue(path, value);
}

namespace {

// What a DudoSetHint holds.
struct SetHint {
    DudoDbH db;
    MemOffset schema;  // of the key's paths when no cross-reference covers them, else 0
    DudoSchemaKey key;
};
static_assert(sizeof(SetHint) <= sizeof(DudoSetHint) && alignof(SetHint) <= alignof(DudoSetHint));

// Gives lookup the schema record of abs, whose length it holds, when no cross-reference covers
// it: the hint's while abs has the form of its last path, else the one looked up, which the
// hint keeps. Called with the lock held.
void TakeHint(DudoCtxH ctx, const char *abs, DudoSetHint *opaque, DudoCtxLookup *lookup)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    SetHint *hint = std::launder(reinterpret_cast<SetHint *>(opaque->opaque));
    if (hint->db != ctx->db) {
        hint->db = ctx->db;
        hint->key.len = 0;  // holds for no path
    }
    if (DudoSchemaKeyHolds(ctx->db, abs, lookup->pathLen, &hint->key, true)) {
        lookup->schema = DudoAt<DudoSchemaRecord>(ctx->db, hint->schema);
        return;
    }
    DudoCtxLookup found = {};
    found.pathLen = lookup->pathLen;
    hint->schema = 0;
    if (DudoCtxFindLookupSchema(ctx, abs, &found) == DUDO_S_OK && found.schema->xref == 0) {
        hint->schema = DudoOffset(ctx->db, found.schema);
        lookup->schema = found.schema;
    }
}

// Dudo_Set, whose look-up of the path's schema record a hint may spare.
__attribute__((always_inline)) inline DudoRet SetThrough(DudoCtxH ctx, const char *path,
                                                         const char *value, DudoSetHint *hint)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    // Without a transaction of the caller's the set opens its own, in the same hold of the
    // lock, and commits it: in that hold too when no connection has to take it.
    bool own = !ctx->_ctx->inTxn;
    char abs[DUDO_PATH_BUF_SIZE];
    size_t absLen = 0;
    DudoRet ret = DudoCtxJoin(ctx, path, abs, &absLen);
    bool joined = ret == DUDO_S_OK;
    if (joined) {
        DudoDbLock(ctx->db);
        // A set in its own transaction without a security policy keeps its entry here, and
        // the transaction stays empty unless the set needs more.
        DudoTxnEntry direct;
        DudoCtxLookup lookup = {};
        lookup.pathLen = absLen;
        if (own) {
            DudoCtxBeginLocked(ctx);
            if (DudoDbSecPolicy(ctx->db) == NULL) {
                lookup.direct = &direct;
            }
        }
        if (hint != NULL) {
            TakeHint(ctx, abs, hint, &lookup);
        }
        ret = SetLocked(ctx, abs, value, &lookup);
        if (own && ret >= 0) {
            // A change under no mount commits in the same hold.
            DudoRet committed = lookup.direct != NULL && lookup.entry == &direct
                                    ? DudoCtxCommitDirect(ctx, abs, &direct)
                                    : DudoCtxCommitHeld(ctx);
            if (committed != DUDO_S_FALSE) {
                DudoDbUnlock(ctx->db);
                return committed;
            }
        }
        DudoDbUnlock(ctx->db);
    }
    if (own && ret >= 0) {
        return Dudo_EndTransaction(ctx, TRUE);
    }
    if (own && joined) {
        Dudo_EndTransaction(ctx, FALSE);
    }
    if (ret < 0) {
        DudoDbDebugHook(ctx->db, 1);
        const char *shown =
            joined ? DudoCtxLoggedValue(ctx, abs, value) : DudoPathLoggedValue(path, value);
        Warning("Dudo_Set: Failed to set %s to %s (%s)\n", Text(path), Text(shown),
                Dudo_GetErrorText(ret));
    }
    return ret;
}

}  // namespace

DudoRet Dudo_Set(DudoCtxH ctx, const char *path, const char *value)
{
    return SetThrough(ctx, path, value, NULL);
}

DudoRet Dudo_SetAlike(DudoCtxH ctx, const char *path, const char *value, DudoSetHint *hint)
{
    return SetThrough(ctx, path, value, hint);
}

DudoRet Dudo_SetBool(DudoCtxH ctx, const char *path, Bool value)
{
    return Dudo_Set(ctx, path, value ? "1" : "0");
}

DudoRet Dudo_SetInt(DudoCtxH ctx, const char *path, int32 value)
{
    return SetFormatted(ctx, path, "%lld", (long long)value);
}

DudoRet Dudo_SetInt64(DudoCtxH ctx, const char *path, int64 value)
{
    return SetFormatted(ctx, path, "%lld", (long long)value);
}

DudoRet Dudo_SetUint(DudoCtxH ctx, const char *path, uint32 value)
{
    return SetFormatted(ctx, path, "%llu", (unsigned long long)value);
}

DudoRet Dudo_SetUint64(DudoCtxH ctx, const char *path, uint64 value)
{
    return SetFormatted(ctx, path, "%llu", (unsigned long long)value);
}

DudoRet Dudo_SetBinary(DudoCtxH ctx, const char *path, const void *data, size_t length)
{
    char *text;
    if (!Base64_EasyEncode((const uint8 *)data, length, &text)) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = Dudo_Set(ctx, path, text);
    free(text);
    return ret;
}

DudoRet Dudo_TestAndSet(DudoCtxH ctx, const char *path, const char *value, Bool *wasSet)
{
    if (wasSet != NULL) {
        *wasSet = FALSE;
    }
    DudoRet ret = Dudo_TestEqual(ctx, path, value);
    if (ret <= 0) {
        return ret;
    }
    ret = Dudo_Set(ctx, path, value);
    if (ret < 0) {
        return ret;
    }
    if (wasSet != NULL) {
        *wasSet = TRUE;
    }
    return DUDO_S_OK;
}

DudoRet Dudo_TestAndSetBool(DudoCtxH ctx, const char *path, Bool value, Bool *wasSet)
{
    return Dudo_TestAndSet(ctx, path, value ? "1" : "0", wasSet);
}

DudoRet Dudo_TestAndSetInt(DudoCtxH ctx, const char *path, int64 value, Bool *wasSet)
{
    char text[32];
    Str_Sprintf(text, sizeof text, "%lld", (long long)value);
    return Dudo_TestAndSet(ctx, path, text, wasSet);
}

DudoRet DudoCtxGet(DudoCtxH ctx, MemPool *heap, const char *path, void *dest, int size, Bool *unset)
{
    Bool silent;
    DudoRet ret = GetWorker(ctx, heap, path, dest, size, &silent, unset);
    if (ret < 0 && !silent) {
        ReportFailedGet(ctx, path, ret);
    }
    return ret;
}

DudoRet DudoCtxPeek(DudoCtxH ctx, const char *path, const char **value, char *scratch)
{
    Bool silent;
    DudoRet ret = ReadLocked(ctx, path, value, scratch, &silent);
    if (ret < 0 && !silent) {
        ReportFailedGet(ctx, path, ret);
    }
    return ret;
}

DudoRet DudoCtxPeekWithMemo(DudoCtxH ctx, const char *path, DudoCtxPeekMemo *memo,
                            const char **value, char *scratch)
{
    const char *current = DudoCtxString(ctx, ctx->_ctx->curPath);
    char abs[DUDO_PATH_BUF_SIZE];
    size_t currentLen = strlen(current);
    if (!DudoPathJoinDownward(current, currentLen, path, abs)) {
        return DudoCtxPeek(ctx, path, value, scratch);
    }
    if (!DudoSchemaKeyHolds(ctx->db, current, currentLen, &memo->base)) {
        memo->schema = PlainReadSchema(ctx->db, abs);
    }
    if (memo->schema == NULL) {
        return DudoCtxPeek(ctx, path, value, scratch);
    }
    DudoCtxLookup lookup = {};
    lookup.schema = memo->schema;
    *value = NULL;
    DudoRet ret = DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, abs, &lookup, value, scratch);
    if (ret < 0 && ret != DUDO_E_ONEOF_VIOLATION) {
        ReportFailedGet(ctx, path, ret);
    }
    return ret;
}

DudoRet Dudo_Get(DudoCtxH ctx, const char *path, char *buf, int size)
{
    if (ctx == NULL || size < 0) {
        return DUDO_E_INVALID_ARG;
    }
    return DudoCtxGet(ctx, NULL, path, buf, size);
}

DudoRet Dudo_AllocGet(DudoCtxH ctx, MemPool *heap, const char *path, char **value)
{
    if (ctx == NULL || value == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return DudoCtxGet(ctx, heap, path, value, -1);
}

DudoRet Dudo_AllocGetState(DudoCtxH ctx, MemPool *heap, const char *path, char **value, Bool *unset)
{
    if (ctx == NULL || value == NULL || unset == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    return DudoCtxGet(ctx, heap, path, value, -1, unset);
}

DudoRet Dudo_GetInt64(DudoCtxH ctx, const char *path, int64 *value)
{
    return GetInt64Worker(ctx, path, value, NULL);
}

DudoRet Dudo_GetInt64State(DudoCtxH ctx, const char *path, int64 *value, Bool *unset)
{
    return unset == NULL ? DUDO_E_INVALID_ARG : GetInt64Worker(ctx, path, value, unset);
}

DudoRet Dudo_GetUint64(DudoCtxH ctx, const char *path, uint64 *value)
{
    char text[kNumberTextSize];
    const char *read;
    DudoRet ret = GetNumberText(ctx, path, text, &read, NULL);
    if (ret < 0) {
        return ret;
    }
    char *end;
    unsigned long long number = strtoull(read, &end, 10);
    if (end == read) {
        return DUDO_E_TYPE_MISMATCH;
    }
    *value = number;
    return DUDO_S_OK;
}

DudoRet Dudo_GetInt(DudoCtxH ctx, const char *path, int32 *value)
{
    return GetIntWorker(ctx, path, value, NULL);
}

DudoRet Dudo_GetIntState(DudoCtxH ctx, const char *path, int32 *value, Bool *unset)
{
    return unset == NULL ? DUDO_E_INVALID_ARG : GetIntWorker(ctx, path, value, unset);
}

DudoRet Dudo_GetUint(DudoCtxH ctx, const char *path, uint32 *value)
{
    uint64 number;
    DudoRet ret = Dudo_GetUint64(ctx, path, &number);
    if (ret < 0) {
        return ret;
    }
    if ((number >> 32) != 0) {
        return DUDO_E_TYPE_MISMATCH;
    }
    *value = (uint32)number;
    return DUDO_S_OK;
}

DudoRet Dudo_GetBool(DudoCtxH ctx, const char *path, Bool *value)
{
    return GetBoolWorker(ctx, path, value, NULL);
}

DudoRet Dudo_GetBoolState(DudoCtxH ctx, const char *path, Bool *value, Bool *unset)
{
    return unset == NULL ? DUDO_E_INVALID_ARG : GetBoolWorker(ctx, path, value, unset);
}

DudoRet Dudo_GetBinary(DudoCtxH ctx, const char *path, void *buf, size_t *size)
{
    Bool silent;
    char *text = NULL;
    DudoRet ret = GetWorker(ctx, NULL, path, &text, -1, &silent);
    if (ret >= 0) {
        if (text == NULL) {
            *size = 0;
            return DUDO_S_OK;
        }
        size_t needed = Base64_DecodedLength(text, strlen(text));
        size_t decoded;
        if (needed > *size) {
            *size = needed;
            free(text);
            return DUDO_E_BUFFER_TOO_SMALL;
        }
        ret = Base64_Decode(text, (uint8 *)buf, *size, &decoded) ? DUDO_S_OK : DUDO_E_FAIL;
        if (ret == DUDO_S_OK) {
            *size = decoded;
        }
        free(text);
    }
    if (ret < 0) {
        Warning("Dudo_GetBinary: Failed to get %s (%s)\n", Text(path), Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet Dudo_TestEqual(DudoCtxH ctx, const char *path, const char *value)
{
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret == DUDO_S_OK) {
        DudoDbLock(ctx->db);
        DudoCtxLookup lookup = {};
        const char *current = NULL;
        char scratch[DUDO_PATH_BUF_SIZE];
        ret = Resolve(ctx, abs, &lookup);
        if (ret == DUDO_S_OK) {
            ret = DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, abs, &lookup, &current, scratch);
        }
        if (ret >= 0) {
            ret = DudoStrEqual(current, value) ? DUDO_S_OK : DUDO_S_FALSE;
        }
        DudoDbUnlock(ctx->db);
    }
    if (ret < 0) {
        Warning("Dudo_TestEqual failed: %s (%s)\n", Text(path), Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet Dudo_IsUnset(DudoCtxH ctx, const char *path)
{
    const char *kept;
    if (DudoReadViewGet(ctx, path, &kept)) {
        return DUDO_S_OK;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret < 0) {
        return ret;
    }
    DudoDbLock(ctx->db);
    DudoCtxLookup lookup = {};
    const char *value;
    Bool unset;
    if (DudoReadViewAnswer(ctx, abs, &lookup, &value, &unset)) {
        DudoDbUnlock(ctx->db);
        return DUDO_S_OK;
    }
    ret = Resolve(ctx, abs, &lookup);
    if (ret == DUDO_S_OK) {
        ret = UnsetLocked(ctx, abs, &lookup);
    }
    DudoDbUnlock(ctx->db);
    return ret;
}

namespace {

// Whether no one but the writer would see an unset node by node: no registration, mount or
// connection, and no security policy to judge the commit's list. Called with the lock held.
bool UnsetsGoUnseen(DudoDbH db)
{
    // The callback tree always holds its root node, which counts the registrations below it.
    OffPathTree *callbacks = DudoAt<OffPathTree>(db, db->_db->callbacks);
    return OffPathTree_RefCount(callbacks, OffPathTree_Root(callbacks)) == 0 &&
           OffRBTreePrefix_Count(DudoAt<OffRBTreePrefix>(db, db->_db->mounts)) == 0 &&
           OffRBTree_Count(DudoAt<OffRBTree>(db, db->_db->connections)) == 0 &&
           Dudo_GetSecPolicy(db) == NULL;
}

// Dudo_Unset within a transaction, the caller's or (ownTransaction) one of its own.
DudoRet UnsetIn(DudoCtxH ctx, const char *path, bool ownTransaction)
{
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret == DUDO_S_OK) {
        DudoDbLock(ctx->db);
        DudoCtxLookup lookup = {};
        ret = Resolve(ctx, abs, &lookup);
        // An element's unset drops its whole subtree from the store: where no one reads the
        // transaction before its commit, the element's unset is all it needs.
        bool unseen = ret == DUDO_S_OK && ownTransaction && UnsetsGoUnseen(ctx->db);
        DudoRet dropped = unseen ? DudoCtxDropUnseen(ctx, abs) : DUDO_S_FALSE;
        if (dropped != DUDO_S_FALSE) {
            ret = dropped;
        } else if (unseen && DudoPathIsArrayElement(abs)) {
            const char *value = NULL;
            char scratch[DUDO_PATH_BUF_SIZE];
            ret = DudoCtxAccess(ctx, DUDO_ACTION_UNSET, FALSE, abs, &lookup, &value, scratch);
        } else if (ret == DUDO_S_OK && !unseen && !DudoPathIsArrayElement(abs) &&
                   DudoCtxUnsetAgain(ctx, abs)) {
            // Below the subtree the transaction unset whole, untouched since: nothing to do.
        } else if (ret == DUDO_S_OK) {
            ret = DudoCtxUnsetSubtree(ctx, abs, unseen);
            // One inside the subtree kept leaves it whole.
            if (ret == DUDO_S_OK && !ownTransaction && !DudoCtxUnsetCovers(ctx, abs)) {
                DudoCtxKeepUnsetCover(ctx, abs);
            } else if (ret < 0) {
                DudoCtxForgetUnsetCover(ctx);
            }
        }
        DudoDbUnlock(ctx->db);
    }
    if (ret < 0) {
        DudoDbDebugHook(ctx->db, 1);
        Log("%s failed: %s (%s)\n", "Dudo_Unset", Text(path), Dudo_GetErrorText(ret));
    }
    return ret;
}

}  // namespace

DudoRet Dudo_Unset(DudoCtxH ctx, const char *path)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    if (!ctx->_ctx->inTxn) {
        return InOwnTransaction(ctx, [&] { return UnsetIn(ctx, path, true); });
    }
    return UnsetIn(ctx, path, false);
}

DudoRet Dudo_LocalArrayUnset(DudoCtxH ctx, const char *path, Bool force)
{
    if (ctx == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret = DudoCtxJoin(ctx, path, abs);
    if (ret == DUDO_S_OK) {
        // Only elements that came in through a connection are removed without force.
        if (!force && HasUnforcedNewElement(abs)) {
            return DUDO_S_OK;
        }
        if (!ctx->_ctx->inTxn) {
            return InOwnTransaction(ctx, [&] { return Dudo_LocalArrayUnset(ctx, path, force); });
        }
        DudoDbLock(ctx->db);
        ret = LocalArrayUnsetLocked(ctx, abs);
        DudoDbUnlock(ctx->db);
    }
    if (ret < 0) {
        Warning("Dudo_LocalArrayUnset failed: %s (%s)\n", Text(path), Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet Dudo_NewArrayIndex(DudoCtxH ctx, const char *arrayPath, char *buf)
{
    char abs[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    size_t absLen = 0;
    DudoRet ret = DudoCtxJoin(ctx, arrayPath, abs, &absLen);
    Bool joined = ret == DUDO_S_OK;
    // The joined path ends with "/": its last component runs from the "/" before that one.
    if (ret == DUDO_S_OK && absLen <= 1) {
        ret = DUDO_E_INVALID_PATH;
    }
    size_t len = 0;
    if (ret == DUDO_S_OK) {
        ASSERT(absLen == strlen(abs) && abs[absLen - 1] == '/');
        const char *slash = (const char *)memrchr(abs, '/', absLen - 1);
        size_t parentLen = slash == NULL ? 0 : (size_t)(slash - abs) + 1;
        size_t prefixLen = abs[parentLen] == '#' && abs[parentLen + 1] == '#' ? 2 : 1;
        memcpy(element, abs, parentLen);
        memcpy(element + parentLen, "##", prefixLen);
        DudoDbLock(ctx->db);
        ret = NextFreeElement(ctx, element, parentLen + prefixLen, &len);
        DudoDbUnlock(ctx->db);
    }
    if (ret == DUDO_S_OK) {
        ret = RelativeElement(ctx, element, len, buf);
    }
    if (ret < 0) {
        Warning("Dudo_NewArrayIndex failed: %s (%s)\n", joined ? abs : Text(arrayPath),
                Dudo_GetErrorText(ret));
    }
    return ret;
}
