// The dictionary source and the typed transfer primitives. Both directions are idempotent: a
// reader sets a node only when it differs, and a writer touches an entry only when the DUDO
// value differs from what the file yields, so nothing changes on a second pass.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <charconv>
#include <iterator>
#include <vector>

#include "dudoReadView.h"
#include "dudovmcfgInt.h"
#include "log.h"
#include "msg.h"

namespace {

// Keys go to the dictionary as literal names, never as formats.
Dictionary *Dict(void *data)
{
    return (Dictionary *)data;
}

char *GetString(void *data, const char *def, const char *key)
{
    return Dictionary_GetString(Dict(data), def, DICT_STRING, key);
}

char *GetStringPlain(void *data, const char *def, const char *key)
{
    return Dictionary_GetString(Dict(data), def, DICT_STRING | DICT_DONTENCRYPT, key);
}

void SetString(void *data, const char *value, const char *key)
{
    Dict_SetString(Dict(data), value, "%s", key);
}

void SetStringPlain(void *data, const char *value, const char *key)
{
    Dict_SetStringPlain(Dict(data), value, "%s", key);
}

char *GetStringEnum(void *data, const char *def, const char **choices, const char *key)
{
    return Dictionary_GetStringEnum(Dict(data), def, choices, key);
}

int32 GetLong(void *data, int32 def, const char *key)
{
    return Dictionary_GetLong(Dict(data), def, DICT_LONG, key);
}

void SetLong(void *data, int32 value, const char *key)
{
    Dict_SetLong(Dict(data), value, "%s", key);
}

int64 GetInt64(void *data, int64 def, const char *key)
{
    return Dictionary_GetInt64(Dict(data), def, DICT_INT64, key);
}

void SetInt64(void *data, int64 value, const char *key)
{
    Dict_SetInt64(Dict(data), value, "%s", key);
}

Bool GetBool(void *data, Bool def, const char *key)
{
    return Dictionary_GetBool(Dict(data), def, DICT_BOOL, key);
}

Bool GetBoolPlain(void *data, Bool def, const char *key)
{
    return Dictionary_GetBool(Dict(data), def, DICT_BOOL | DICT_DONTENCRYPT, key);
}

void SetBool(void *data, Bool value, const char *key)
{
    Dict_SetBool(Dict(data), value, "%s", key);
}

void SetBoolPlain(void *data, Bool value, const char *key)
{
    Dict_SetBoolPlain(Dict(data), value, "%s", key);
}

DudoRet SetAny(void *data, const char *value, const char *key)
{
    if (!DudoVmCfgIsSafeKey(key)) {
        Warning("DudoVmCfg: refusing the configuration key \"%s\"\n", key == NULL ? "" : key);
        return DUDO_E_INVALID_ARG;
    }
    if (strncasecmp(key, "guestinfo.", 10) == 0) {
        return DUDO_S_OK;
    }
    Dict_SetAny(Dict(data), value, "%s", key);
    return DUDO_S_OK;
}

Bool NotSet(void *data, const char *key)
{
    return Dictionary_NotSet(Dict(data), key);
}

void Unset(void *data, const char *key)
{
    Dictionary_Unset(Dict(data), key);
}

void UnsetWithPrefix(void *data, const char *prefix)
{
    Dictionary_UnsetWithPrefix(Dict(data), prefix);
}

int Iterate(void *data, DictionaryIterateFunc fn, void *clientData, Bool withDefaults)
{
    return Dictionary_Iterate(Dict(data), fn, clientData, withDefaults);
}

DudoRet ReadStringWith(DudoCtxH ctx, const char *path, bool plain, DudoVmCfgDictOps *ops,
                       const char *key, const char *def)
{
    DudoVmCfgText value(ops, def, key, plain);
    DudoRet ret = DudoVmCfgSetIfChanged(ctx, path, value.text);
    if (ret == DUDO_E_TYPE_MISMATCH && def != NULL) {
        Warning("Value `%s' for variable `%s' is not valid.\n",
                value.text == NULL ? "" : value.text, key);
        ret = DudoVmCfgSetIfChanged(ctx, path, def);
    }
    return ret;
}

// Puts the value unless the file yields it already (its entry, or the default without one).
template <typename T>
DudoRet PutWith(DudoVmCfgDictOps *ops, int type, const char *key, T def, T value, Bool *changed)
{
    if (ops->put(ops->data, &def, &value, type, key)) {
        *changed = TRUE;
    }
    return DUDO_S_OK;
}

DudoRet PutStringWith(DudoVmCfgDictOps *ops, int type, const char *key, const char *def,
                      const char *value, Bool *changed)
{
    return value == NULL ? DUDO_S_OK : PutWith<const char *>(ops, type, key, def, value, changed);
}

DudoRet WriteStringWith(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, int type,
                        const char *key, const char *def, Bool *changed)
{
    DudoVmCfgNodeText node(ctx, path, true);
    if (node.ret < 0) {
        return node.ret;
    }
    if (node.unset) {
        return DUDO_S_OK;
    }
    return PutStringWith(ops, type, key, def, node.text == NULL ? "" : node.text, changed);
}

template <typename T>
DudoRet WriteTypedWith(DudoCtxH ctx, const char *path, DudoRet (*getNode)(DudoCtxH, const char *, T *),
                       DudoVmCfgDictOps *ops, int type, const char *key, T def, Bool *changed)
{
    T value = 0;
    DudoRet ret = getNode(ctx, path, &value);
    return ret < 0 ? ret : PutWith<T>(ops, type, key, def, value, changed);
}

// A text node holds the value when it reads equal to it; with whenSet, only while set.
struct HeldText {
    const char *value;
    bool whenSet;
};

DudoRet HoldsText(void *data, DudoRet read, const char *current, Bool unset)
{
    const HeldText *held = (const HeldText *)data;
    return read >= 0 && !(held->whenSet && unset) && DudoVmCfgStrEqual(current, held->value)
               ? DUDO_S_FALSE
               : DUDO_S_OK;
}

// A typed node holds the value when it is set and its text reads as the same number, as the
// store's typed getters read it (a read they refuse is given back).
enum NumberKind { NUMBER_INT64, NUMBER_INT32, NUMBER_BOOL };

struct HeldNumber {
    int64 value;
    NumberKind kind;
};

DudoRet HoldsNumber(void *data, DudoRet read, const char *current, Bool unset)
{
    if (read < 0) {
        return read;
    }
    const HeldNumber *held = (const HeldNumber *)data;
    int64 number;
    if (current != NULL && current[0] >= '0' && current[0] <= '9' && current[1] == '\0') {
        number = current[0] - '0';  // one digit, as most flags and small numbers are held
    } else {
        if (current != NULL && strnlen(current, 40) >= 40) {
            return DUDO_E_BUFFER_TOO_SMALL;  // the getters read a number's text into 40 bytes
        }
        DudoRet ret = Dudo_NumberOfText(current, held->kind != NUMBER_INT64, &number);
        if (ret < 0) {
            return ret;
        }
    }
    if (held->kind == NUMBER_BOOL) {
        number = number != 0;
    }
    return !unset && number == held->value ? DUDO_S_FALSE : DUDO_S_OK;
}

// Sets a typed node when the value differs, or when it is equal but only a default.
DudoRet SetNumberIfChanged(DudoCtxH ctx, const char *path, int64 value, NumberKind kind)
{
    char text[24];
    if ((uint64)value < 10) {
        text[0] = (char)('0' + value);  // one digit, as flags and most numbers are
        text[1] = '\0';
    } else {
        *std::to_chars(text, text + sizeof text - 1, (long long)value).ptr = '\0';
    }
    HeldNumber held = {value, kind};
    return Dudo_SetUnlessHeld(ctx, path, text, HoldsNumber, &held);
}

const char *FallbackTag(const DudoVmCfgEnumPair *pairs)
{
    while (pairs->dictText != NULL) {
        pairs++;
    }
    return pairs->dudoTag;
}

// The tag that the file's value (or the default) reads as.
const char *FileTag(DudoVmCfgDictOps *ops, const char *key, const char *def,
                    const DudoVmCfgEnumPair *pairs)
{
    char *value = ops->getString(ops->data, def, key);
    const DudoVmCfgEnumPair *p = pairs;
    while (p->dictText != NULL && (value == NULL || strcasecmp(p->dictText, value) != 0)) {
        p++;
    }
    free(value);
    return p->dudoTag;
}

Bool Put(void *data, const void *defaultValue, const void *value, int type, const char *key)
{
    return Dictionary_PutIfDiffers(Dict(data), defaultValue, value, type, key);
}

char *GetStringIn(void *data, const char *def, int type, const char *key, char *buf, size_t size)
{
    return Dictionary_GetStringIn(Dict(data), def, type, key, buf, size);
}

}  // namespace

DudoVmCfgNodeText::DudoVmCfgNodeText(DudoCtxH ctx, const char *path, bool withState)
{
    // Where the view keeps the value, the getters would give a copy of it.
    if (DudoReadViewGet(ctx, path, &text)) {
        ret = DUDO_S_OK;
        return;
    }
    ret = withState ? Dudo_AllocGetState(ctx, NULL, path, &owned_, &unset)
                    : Dudo_AllocGet(ctx, NULL, path, &owned_);
    text = owned_;
}

void DudoVmCfgDictOpsInit(DudoVmCfgDictOps *ops, Dictionary *dict)
{
    *ops =
        DudoVmCfgDictOps{dict,          GetString,    GetStringPlain,  SetString,    SetStringPlain,
                         GetStringEnum, GetLong,      SetLong,         GetInt64,     SetInt64,
                         GetBool,       GetBoolPlain, SetBool,         SetBoolPlain, SetAny,
                         NotSet,        Unset,        UnsetWithPrefix, Iterate,      Put,
                         GetStringIn};
}

Bool DudoVmCfgIsSafeKey(const char *key)
{
    if (key == NULL || key[0] == '\0') {
        return FALSE;
    }
    for (const unsigned char *c = (const unsigned char *)key; *c != '\0'; c++) {
        if (*c < 0x20 || *c == 0x7f || *c == ' ' || strchr("=\"#|", *c) != NULL) {
            return FALSE;
        }
    }
    return TRUE;
}

Bool DudoVmCfgStrEqual(const char *a, const char *b)
{
    bool aEmpty = a == NULL || a[0] == '\0';
    bool bEmpty = b == NULL || b[0] == '\0';
    if (aEmpty || bEmpty) {
        return aEmpty && bEmpty;
    }
    return strcmp(a, b) == 0;
}

DudoRet DudoVmCfgSetIfChanged(DudoCtxH ctx, const char *path, const char *value)
{
    HeldText held = {value, false};
    return Dudo_SetUnlessHeld(ctx, path, value, HoldsText, &held);
}

DudoRet DudoVmCfgSetUnlessHeld(DudoCtxH ctx, const char *path, const char *value)
{
    HeldText held = {value, true};
    return Dudo_SetUnlessHeld(ctx, path, value, HoldsText, &held);
}

DudoRet DudoVmCfgSetIntIfChanged(DudoCtxH ctx, const char *path, int32 value)
{
    return SetNumberIfChanged(ctx, path, value, NUMBER_INT32);
}

DudoRet DudoVmCfgSetInt64IfChanged(DudoCtxH ctx, const char *path, int64 value)
{
    return SetNumberIfChanged(ctx, path, value, NUMBER_INT64);
}

DudoRet DudoVmCfgSetBoolIfChanged(DudoCtxH ctx, const char *path, Bool value)
{
    return SetNumberIfChanged(ctx, path, value ? 1 : 0, NUMBER_BOOL);
}

DudoRet DudoVmCfgReadString(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                            const char *def)
{
    return ReadStringWith(ctx, path, false, ops, key, def);
}

DudoRet DudoVmCfgReadStringPlain(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops,
                                 const char *key, const char *def)
{
    return ReadStringWith(ctx, path, true, ops, key, def);
}

DudoRet DudoVmCfgReadInt(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                         int32 def)
{
    return DudoVmCfgSetIntIfChanged(ctx, path, ops->getLong(ops->data, def, key));
}

DudoRet DudoVmCfgReadInt64(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                           int64 def)
{
    return DudoVmCfgSetInt64IfChanged(ctx, path, ops->getInt64(ops->data, def, key));
}

DudoRet DudoVmCfgReadBool(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                          Bool def)
{
    return DudoVmCfgSetBoolIfChanged(ctx, path, ops->getBool(ops->data, def, key));
}

DudoRet DudoVmCfgReadBoolPlain(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops,
                               const char *key, Bool def)
{
    return DudoVmCfgSetBoolIfChanged(ctx, path, ops->getBoolPlain(ops->data, def, key));
}

DudoRet DudoVmCfgReadEnum(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                          const char *def, const DudoVmCfgEnumPair *pairs)
{
    size_t n = 0;
    while (pairs[n].dictText != NULL) {
        n++;
    }
    // The texts the getter accepts, NULL-terminated: on the stack for the tables' sizes.
    const char *inPlace[32];
    std::vector<const char *> large;
    const char **accepted = inPlace;
    if (n + 1 > std::size(inPlace)) {
        large.resize(n + 1);
        accepted = large.data();
    }
    for (size_t i = 0; i < n; i++) {
        accepted[i] = pairs[i].dictText;
    }
    accepted[n] = NULL;

    char *value = ops->getStringEnum(ops->data, def, accepted, key);
    const char *tag = pairs[n].dudoTag;
    for (size_t i = 0; value != NULL && i < n; i++) {
        if (strcasecmp(pairs[i].dictText, value) == 0) {
            tag = pairs[i].dudoTag;
            break;
        }
    }
    free(value);
    return tag == NULL ? DUDO_S_OK : DudoVmCfgSetIfChanged(ctx, path, tag);
}

DudoRet DudoVmCfgPutString(DudoVmCfgDictOps *ops, const char *key, const char *def,
                           const char *value, Bool *changed)
{
    return PutStringWith(ops, DICT_STRING, key, def, value, changed);
}

DudoRet DudoVmCfgPutStringPlain(DudoVmCfgDictOps *ops, const char *key, const char *def,
                                const char *value, Bool *changed)
{
    return PutStringWith(ops, DICT_STRING | DICT_DONTENCRYPT, key, def, value, changed);
}

DudoRet DudoVmCfgWriteString(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                             const char *def, Bool *changed)
{
    return WriteStringWith(ctx, path, ops, DICT_STRING, key, def, changed);
}

DudoRet DudoVmCfgWriteStringPlain(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops,
                                  const char *key, const char *def, Bool *changed)
{
    return WriteStringWith(ctx, path, ops, DICT_STRING | DICT_DONTENCRYPT, key, def, changed);
}

DudoRet DudoVmCfgPutBool(DudoVmCfgDictOps *ops, const char *key, Bool def, Bool value,
                         Bool *changed)
{
    return PutWith<Bool>(ops, DICT_BOOL, key, def, value, changed);
}

DudoRet DudoVmCfgPutBoolPlain(DudoVmCfgDictOps *ops, const char *key, Bool def, Bool value,
                              Bool *changed)
{
    return PutWith<Bool>(ops, DICT_BOOL | DICT_DONTENCRYPT, key, def, value, changed);
}

DudoRet DudoVmCfgWriteBool(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                           Bool def, Bool *changed)
{
    return WriteTypedWith<Bool>(ctx, path, Dudo_GetBool, ops, DICT_BOOL, key, def, changed);
}

DudoRet DudoVmCfgWriteBoolPlain(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops,
                                const char *key, Bool def, Bool *changed)
{
    return WriteTypedWith<Bool>(ctx, path, Dudo_GetBool, ops, DICT_BOOL | DICT_DONTENCRYPT, key, def,
                                changed);
}

DudoRet DudoVmCfgPutInt(DudoVmCfgDictOps *ops, const char *key, int32 def, int32 value,
                        Bool *changed)
{
    return PutWith<int32>(ops, DICT_LONG, key, def, value, changed);
}

DudoRet DudoVmCfgWriteInt(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                          int32 def, Bool *changed)
{
    return WriteTypedWith<int32>(ctx, path, Dudo_GetInt, ops, DICT_LONG, key, def, changed);
}

DudoRet DudoVmCfgPutInt64(DudoVmCfgDictOps *ops, const char *key, int64 def, int64 value,
                          Bool *changed)
{
    return PutWith<int64>(ops, DICT_INT64, key, def, value, changed);
}

DudoRet DudoVmCfgWriteInt64(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                            int64 def, Bool *changed)
{
    return WriteTypedWith<int64>(ctx, path, Dudo_GetInt64, ops, DICT_INT64, key, def, changed);
}

DudoRet DudoVmCfgWriteEnum(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                           const char *def, const DudoVmCfgEnumPair *pairs, Bool *changed)
{
    DudoVmCfgNodeText node(ctx, path);
    if (node.ret < 0) {
        return node.ret;
    }
    if (node.text == NULL) {
        return DUDO_S_OK;  // a one-of without a chosen branch, as a new element has
    }
    const char *fallback = FallbackTag(pairs);
    if (fallback != NULL && strcmp(fallback, node.text) == 0 &&
        strcmp(FileTag(ops, key, def, pairs), fallback) == 0) {
        return DUDO_S_OK;  // the file already reads as the fallback
    }
    for (const DudoVmCfgEnumPair *p = pairs;; p++) {
        if (p->dudoTag != NULL && strcmp(p->dudoTag, node.text) == 0) {
            return p->dictText == NULL ? DUDO_S_OK
                                       : DudoVmCfgPutString(ops, key, def, p->dictText, changed);
        }
        if (p->dictText == NULL) {
            return DUDO_E_NO_SCHEMA;
        }
    }
}

// Lists read from a file are bounded: every getter of a missing key adds a default entry, so a
// count from the file must not drive billions of them.
int32 DudoVmCfgBoundedCount(const char *reader, const char *key, int32 count)
{
    if (count > DUDOVMCFG_MAX_LIST_COUNT) {
        Log("%s: %s = %d is more than %d; reading %d\n", reader, key, count,
            DUDOVMCFG_MAX_LIST_COUNT, DUDOVMCFG_MAX_LIST_COUNT);
        return DUDOVMCFG_MAX_LIST_COUNT;
    }
    return count < 0 ? 0 : count;
}

DudoRet DudoVmCfgCheckListIndex(const char *title, int64 index)
{
    if (index < DUDOVMCFG_MAX_LIST_COUNT) {
        return DUDO_S_OK;
    }
    Log("The list of %s is full: entry %lld is beyond its %d entries\n", title, (long long)index,
        DUDOVMCFG_MAX_LIST_COUNT);
    Msg_Append(
        "@&!*@*@(msg.dudovmcfg.listFull)The list of %s is full: it holds at most %d "
        "entries.\n",
        title, DUDOVMCFG_MAX_LIST_COUNT);
    return DUDO_E_MESSAGE;
}

const DudoVmCfgEnumPair kDudoVmCfgCompatibilityPairs[] = {
    {"hosted", "hosted"}, {"tarn", "tarn"}, {NULL, "hosted"}};
const DudoVmCfgEnumPair kDudoVmCfgUpgradePolicyPairs[] = {
    {"manual", "manual"},
    {"upgradeAtPowerCycle", "upgradeAtPowerCycle"},
    {"useGlobal", "useGlobal"},
    {NULL, "manual"}};
