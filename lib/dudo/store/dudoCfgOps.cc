// A set that keeps a node holding its value already: the node's read and its set made in one
// hold of the lock through one look-up, as the configuration's readers set every value; and
// the number a typed getter reads from a text, which such a reader compares.
#include <stdint.h>
#include <stdlib.h>

#include "dudoCtx.h"
#include "dudoPath.h"
#include "log.h"

namespace {

// Whether the look-up's node, not an element, is unset in the transaction, or neither in it
// nor stored, with a default its schema node declares and no read policy to ask: its read
// gives that default, unset, as the access step's read does, which would make the read's
// entry first or mark the entry's schema kept.
bool ReadsDeclaredDefault(DudoCtxH ctx, const char *abs, DudoCtxLookup *lookup)
{
    const bool unset = lookup->entry != NULL ? !lookup->entry->isSet
                                             : lookup->entrySought && lookup->tupleSought &&
                                                   lookup->tuple == NULL;
    if (!unset || !ctx->_ctx->inTxn ||
        !((ctx->_ctx->priv & 1) || DudoDbSecPolicy(ctx->db) == NULL) ||
        DudoCtxLookupSchema(ctx, abs, lookup) != DUDO_S_OK) {
        return false;
    }
    const DudoSchemaRecord *schema = lookup->schema;
    return schema->dataType != DUDO_TYPE_NONE && schema->baseRoot == 0 &&
           !(lookup->pathLen != 0 ? DudoPathIsArrayElementOfLength(abs, lookup->pathLen)
                                  : DudoPathIsArrayElement(abs));
}

// The read and, unless holds keeps the node, the set of abs; under the lock, in a transaction.
// A node whose read gives its declared default is read without the access step: the set
// leaves the node's entry as the read and the set after it leave it (a new entry is one set
// that was read first), and a node kept, or a set refused, takes the read after all.
DudoRet SetUnlessHeldLocked(DudoCtxH ctx, char *abs, size_t absLen, const char *value,
                            DudoHoldsFn holds, void *data)
{
    ASSERT(DudoDbIsLockedByCaller(ctx->db));
    DudoCtxLookup lookup = {};
    lookup.pathLen = absLen;
    DudoRet ret = DudoCtxResolve(ctx, abs, &lookup);
    if (ret != DUDO_S_OK) {
        return ret;
    }
    const char *current = NULL;
    char scratch[DUDO_PATH_BUF_SIZE];
    Bool unset = FALSE;
    const bool unread = ReadsDeclaredDefault(ctx, abs, &lookup);
    DudoRet read;
    if (unread) {
        read = DUDO_S_FALSE;
        current = DudoCtxString(ctx, lookup.schema->defaultValue);
        unset = TRUE;
    } else {
        read = DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, abs, &lookup, &current, scratch);
    }
    if (read >= 0 && !unread) {
        ret = DudoCtxLookupSchema(ctx, abs, &lookup);
        if (ret < 0) {
            return ret;
        }
        // A cross-reference that moved the path left no length.
        if (lookup.pathLen != 0 ? DudoPathIsArrayElementOfLength(abs, lookup.pathLen)
                                : DudoPathIsArrayElement(abs)) {
            unset = DudoCtxElementFree(ctx, abs);
        } else {
            const bool isSet = lookup.entry != NULL ? lookup.entry->isSet
                                                    : lookup.tuple != NULL && lookup.tuple->isSet;
            unset = !isSet;
        }
    }
    ret = holds(data, read, read >= 0 ? current : NULL, unset);
    if (ret != DUDO_S_OK) {
        // A node kept takes its read, whose failure is the call's.
        DudoRet late =
            unread ? DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, abs, &lookup, &current, scratch)
                   : DUDO_S_OK;
        return ret < 0 ? ret : late < 0 ? late : DUDO_S_OK;
    }
    if (unread) {
        // Its read gave no value, so a one-of keeps its branches.
        const bool made = lookup.entry == NULL;
        ret = DudoCtxAccessSet(ctx, abs, &lookup, value);
        if (ret < 0) {
            DudoCtxAccess(ctx, DUDO_ACTION_GET, FALSE, abs, &lookup, &current, scratch);
        } else if (made) {
            lookup.entry->isTestAndSet = 1;
        }
        return ret;
    }
    ret = read >= 0 ? DUDO_S_OK : DudoCtxLookupSchema(ctx, abs, &lookup);
    // Switching a one-of to another branch drops the old branch first, which takes its read.
    if (ret == DUDO_S_OK && lookup.schema->dataType == DUDO_TYPE_ONEOF) {
        if (read < 0) {
            return read;
        }
        if (read == DUDO_S_OK && !DudoStrEqual(current, value)) {
            // A value that names no branch is refused before the old branch goes.
            ret = DudoDbCheckDataType(ctx->db, lookup.schema, abs, value);
            ret = ret < 0 ? ret : DudoCtxUnsetSubtree(ctx, abs);
            DudoSchemaRecord *schema = lookup.schema;
            lookup = DudoCtxLookup{};
            lookup.schema = schema;
        }
    }
    return ret == DUDO_S_OK ? DudoCtxAccessSet(ctx, abs, &lookup, value) : ret;
}

}  // namespace

DudoRet Dudo_SetUnlessHeld(DudoCtxH ctx, const char *path, const char *value, DudoHoldsFn holds,
                           void *data)
{
    if (ctx == NULL || holds == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char abs[DUDO_PATH_BUF_SIZE];
    size_t absLen = 0;
    DudoRet ret = DudoCtxJoin(ctx, path, abs, &absLen);
    const bool joined = ret == DUDO_S_OK;
    const bool own = joined && !ctx->_ctx->inTxn;
    if (own) {
        ret = Dudo_BeginTransaction(ctx);
    }
    const bool began = own && ret == DUDO_S_OK;
    if (ret == DUDO_S_OK) {
        DudoDbLock(ctx->db);
        ret = SetUnlessHeldLocked(ctx, abs, absLen, value, holds, data);
        DudoDbUnlock(ctx->db);
    }
    if (began) {
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        ret = ret < 0 ? ret : end;
    }
    if (ret < 0) {
        DudoDbDebugHook(ctx->db, 1);
        const char *shown = joined ? DudoCtxLoggedValue(ctx, abs, value)
                                   : DudoPathLoggedValue(path, value);
        Warning("Dudo_SetUnlessHeld: Failed to set %s to %s (%s)\n", path == NULL ? "(null)" : path,
                shown == NULL ? "(null)" : shown, Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet Dudo_NumberOfText(const char *text, Bool bits32, int64 *value)
{
    text = text == NULL ? "" : text;
    // As sscanf's %lld reads it: blanks, a sign and at least one digit. A text of digits
    // alone, with a minus before them at most, as a number is stored, is read here.
    long long number = 0;
    const char *digit = text + (text[0] == '-');
    size_t digits = 0;
    while (digits < 18 && digit[digits] >= '0' && digit[digits] <= '9') {
        number = number * 10 + (digit[digits] - '0');
        digits++;
    }
    if (digits == 0 || digit[digits] != '\0') {
        char *end;
        number = strtoll(text, &end, 10);
        if (end == text) {
            return DUDO_E_TYPE_MISMATCH;
        }
    } else if (text[0] == '-') {
        number = -number;
    }
    if (bits32) {
        if (number > (long long)UINT32_MAX || number < (long long)INT32_MIN) {
            return DUDO_E_TYPE_MISMATCH;
        }
        number = (int32)(uint32)number;
    }
    *value = number;
    return DUDO_S_OK;
}
