// Typed access to the VM configuration and the snapshot descriptor. A setter stores only a
// value that differs from what a getter with the same default reads, so a value equal to its
// default never enters a dictionary that lacks the key.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "dictionary.h"
#include "snapshotInt.h"
#include "str.h"
#include "utilMem.h"

namespace {

// A formatted key, in place when it fits (keys are short), else on the heap; a format
// without conversions is the key as it stands, and "%s" the key it is given.
struct Key {
    char room[128];
    char *heap = NULL;
    const char *text;
    Key(const char *fmt, va_list args) : text(fmt)
    {
        // Both shortcuts borrow: text points at the caller's string or at fmt itself, so that
        // storage must outlive the Key.
        bool given = fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0';
        if (!given && strchr(fmt, '%') == NULL) {
            return;
        }
        va_list copy;
        if (given) {
            va_copy(copy, args);
            const char *key = va_arg(copy, const char *);
            va_end(copy);
            if (key != NULL) {
                text = key;
                return;
            }
        }
        // The first attempt uses up a copy, because args must still stand at its first argument if
        // the key does not fit. With "snapshot%d.disk%d.node", 2 and 0, room holds
        // "snapshot2.disk0.node" and heap stays NULL; a negative length sends the key to the heap.
        va_copy(copy, args);
        int length = Str_Vsnprintf(room, sizeof room, fmt, copy);
        va_end(copy);
        text = length >= 0 ? room : (heap = Str_SafeVasprintf(NULL, fmt, args));
    }
    ~Key() { free(heap); }
    // A copy would free heap twice, and its text could still point into the other object's room.
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
};

// Empty texts count as absent: the default stands in, or nothing for an empty default.
char *Normalize(char *value, const char *def)
{
    // Takes ownership of value, which is either returned or freed; the caller frees the result.
    // With a default of "1", both NULL and "" give a new "1", while "2" comes back as the same
    // pointer.
    if (value != NULL && *value != '\0') {
        return value;
    }
    free(value);
    return def != NULL && *def != '\0' ? Util_SafeStrdup(def) : NULL;
}

// The key is passed through "%s" so that a percent sign in it is not read as a conversion. The
// dictionary gets a NULL default, which leaves missing and empty texts alike to Normalize.
char *GetString(SnapshotConfigDict *d, const char *def, Bool plain, const char *key)
{
    char *value = plain ? Dict_GetStringPlain(d->dict, NULL, "%s", key)
                        : Dict_GetString(d->dict, NULL, "%s", key);
    return Normalize(value, def);
}

bool SameText(const char *a, const char *b)
{
    return (a == NULL && b == NULL) || (a != NULL && b != NULL && strcmp(a, b) == 0);
}

void SetString(const char *value, SnapshotConfigDict *d, const char *def, Bool plain,
               const char *key)
{
    char *current = GetString(d, def, plain, key);
    bool changed = !SameText(current, value);
    free(current);
    // NULL removes the key. A key that is present but reads as absent, such as an empty text
    // without a default, is removed too, but does not mark the dictionary dirty.
    if (value == NULL) {
        if (changed || Dictionary_IsDefined(d->dict, key)) {
            Dictionary_Unset(d->dict, key);
            d->dirty = d->dirty || changed;
        }
        return;
    }
    if (plain) {
        Dict_SetStringPlain(d->dict, value, "%s", key);
    } else if (changed) {
        Dict_SetString(d->dict, value, "%s", key);
    }
    d->dirty = d->dirty || changed;
}

}  // namespace

// Declares args and key in the calling function, so it can stand only once in a scope. va_end may
// follow at once because the constructor has finished with args; key.text lasts until the function
// returns.
#define WITH_KEY(fmt) \
    va_list args;     \
    va_start(args, fmt); \
    Key key(fmt, args);  \
    va_end(args)

char *SnapshotConfigGetString(SnapshotConfigDict *d, const char *def, const char *fmt, ...)
{
    // A NULL dictionary reads as one without keys; SnapshotConfigInfoReadFromDictionaries passes
    // such a d for an empty descriptor. Testing it first also saves formatting the key.
    if (d->dict == NULL) {
        return Normalize(NULL, def);
    }
    WITH_KEY(fmt);
    return GetString(d, def, FALSE, key.text);
}

char *SnapshotConfigGetStringPlain(SnapshotConfigDict *d, const char *def, const char *fmt, ...)
{
    if (d->dict == NULL) {
        return Normalize(NULL, def);
    }
    WITH_KEY(fmt);
    return GetString(d, def, TRUE, key.text);
}

Bool SnapshotConfigGetBool(SnapshotConfigDict *d, Bool def, const char *fmt, ...)
{
    if (d->dict == NULL) {
        return def;
    }
    WITH_KEY(fmt);
    return Dict_GetBool(d->dict, def, "%s", key.text);
}

int32 SnapshotConfigGetLong(SnapshotConfigDict *d, int32 def, const char *fmt, ...)
{
    if (d->dict == NULL) {
        return def;
    }
    WITH_KEY(fmt);
    return Dict_GetLong(d->dict, def, "%s", key.text);
}

int64 SnapshotConfigGetInt64(SnapshotConfigDict *d, int64 def, const char *fmt, ...)
{
    if (d->dict == NULL) {
        return def;
    }
    WITH_KEY(fmt);
    return Dict_GetInt64(d->dict, def, "%s", key.text);
}

SnapshotStringList *SnapshotConfigGetList(SnapshotConfigDict *d, const char *countKey,
                                          const char *elementKey)
{
    // A NULL dictionary gives count 0, so the loop never hands one to GetString. A negative count
    // gives an empty list, and one above SNAPSHOT_MAX_LIST is cut to it.
    int32 count = d->dict != NULL ? Dict_GetLong(d->dict, 0, "%s", countKey) : 0;
    if (count > SNAPSHOT_MAX_LIST) {
        count = SNAPSHOT_MAX_LIST;
    }
    SnapshotStringList *list = NULL;
    SnapshotStringList **tail = &list;
    for (int32 i = 0; i < count; i++) {
        char *key = Str_SafeAsprintf(NULL, "%s%u", elementKey, i);
        char *value = GetString(d, NULL, FALSE, key);
        free(key);
        SnapshotStringListAdd(tail, value);
        free(value);
        tail = &(*tail)->next;
    }
    return list;
}

// The setters need a dictionary in d; only the getters handle a NULL one.
void SnapshotConfigSetString(const char *value, SnapshotConfigDict *d, const char *def,
                             const char *fmt, ...)
{
    WITH_KEY(fmt);
    SetString(value, d, def, FALSE, key.text);
}

void SnapshotConfigSetStringPlain(const char *value, SnapshotConfigDict *d, const char *def,
                                  const char *fmt, ...)
{
    WITH_KEY(fmt);
    SetString(value, d, def, TRUE, key.text);
}

void SnapshotConfigSetBool(Bool value, SnapshotConfigDict *d, Bool def, const char *fmt, ...)
{
    WITH_KEY(fmt);
    // Both sides are reduced to 0 or 1, so two different nonzero values count as equal.
    if (!Dict_GetBool(d->dict, def, "%s", key.text) != !value) {
        Dict_SetBool(d->dict, value, "%s", key.text);
        d->dirty = TRUE;
    }
}

void SnapshotConfigSetLong(int32 value, SnapshotConfigDict *d, int32 def, const char *fmt, ...)
{
    WITH_KEY(fmt);
    if (Dict_GetLong(d->dict, def, "%s", key.text) != value) {
        Dict_SetLong(d->dict, value, "%s", key.text);
        d->dirty = TRUE;
    }
}

void SnapshotConfigSetInt64(int64 value, SnapshotConfigDict *d, int64 def, const char *fmt, ...)
{
    WITH_KEY(fmt);
    if (Dict_GetInt64(d->dict, def, "%s", key.text) != value) {
        Dict_SetInt64(d->dict, value, "%s", key.text);
        d->dirty = TRUE;
    }
}

void SnapshotConfigSetList(const SnapshotStringList *list, SnapshotConfigDict *d,
                           const char *countKey, const char *elementKey)
{
    int32 count = 0;
    for (const SnapshotStringList *n = list; n != NULL; n = n->next, count++) {
        SnapshotConfigSetString(n->str, d, NULL, "%s%u", elementKey, count);
    }
    // The count ends the list for SnapshotConfigGetList, which reads no element at or past it.
    SnapshotConfigSetLong(count, d, 0, "%s", countKey);
}
