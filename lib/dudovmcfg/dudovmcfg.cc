// Ids and roots, loading a dictionary file into its DUDO subtree, and writing a request back
// into the file.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <vector>

#include "dictionaryCrypt.h"
#include "dudovmcfgInt.h"
#include "file.h"
#include "fileLock.h"
#include "hwversion.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "locations.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "posix.h"
#include "productState.h"
#include "sha1.h"
#include "snapshot.h"
#include "snapshotRevert.h"
#include "utilSafeTmp.h"

namespace {

// Both lock requests made here, for deleting a file and for writing one in place, give up after
// this many milliseconds.
const uint32 kLockWaitMs = 2500;

// The message list is process-wide: a load or update owns it from its reset to its collection,
// so that loads on two threads never take each other's texts.
std::recursive_mutex &MessageListLock()
{
    // Recursive because loads nest: reading the user config kind starts a second load on the same
    // thread while the first still holds the lock, and a plain mutex would hang there.
    static std::recursive_mutex lock;
    return lock;
}

// The form takes one %s for the id, and root must have room for DUDOVMCFG_ROOT_SIZE bytes. With
// the id 0123456789abcdef the form "/vm/#%s/" gives "/vm/#0123456789abcdef/".
DudoRet GetRoot(const char *form, const char *path, const char *second, char *root)
{
    if (path == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char *id = DudoVmCfg_HashConfigFile(path, second);
    // A NULL path was refused above, so the hash can fail here only for want of memory.
    if (id == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    snprintf(root, DUDOVMCFG_ROOT_SIZE, form, id);
    free(id);
    return DUDO_S_OK;
}

// Hands a new copy of text to *errorText when the caller wants it: -7 when it cannot.
DudoRet GiveText(char **errorText, const std::string &text, DudoRet ret)
{
    // A caller that wants no text still gets the result code it would have had with it.
    if (errorText == NULL) {
        return ret;
    }
    *errorText = strdup(text.c_str());
    // The copy belongs to the caller, who releases it with free.
    return *errorText == NULL ? DUDO_E_NO_MEMORY : ret;
}

// Moves the pending messages into *errorText; ret when there were some, ifNone otherwise.
DudoRet TakeMessages(char **errorText, DudoRet ret, DudoRet ifNone)
{
    // With nothing pending *errorText is not written, so callers must set it themselves before the
    // call if they mean to test it.
    if (!Msg_Present()) {
        return ifNone;
    }
    std::string text = Msg_GetMessagesAndReset();
    return GiveText(errorText, text, ret);
}

// Formats twice: the first pass measures, the second fills a string of that length. The form must
// take exactly one string. The n + 1 lets snprintf put its terminator where the string already
// keeps its own.
std::string Format(const char *form, const char *fileName)
{
    int n = snprintf(NULL, 0, form, fileName);
    std::string text(n, '\0');
    snprintf(text.data(), n + 1, form, fileName);
    return text;
}

// The path returned is the caller's to free. Preferences and hints live in the same file, while
// the user config and the host settings each have their own. A VM configuration has no default and
// gives NULL, so its loads and updates must name a file.
char *DefaultFile(DudoVmCfgKind kind)
{
    switch (kind) {
        case DUDOVMCFG_KIND_PREFS:
        case DUDOVMCFG_KIND_HINTS:
            return Location_UserPath(LOCATION_USER_PREFERENCES "/preferences");
        case DUDOVMCFG_KIND_USER_CONFIG:
            return Location_UserPath(LOCATION_USER_PREFERENCES "/config");
        case DUDOVMCFG_KIND_SETTINGS:
            return Location_HostPath(LOCATION_HOST_APP_SUPPORT "/config");
        default:
            return NULL;
    }
}

// The reader and the writer of "hints.hideAll" both take their default from here. They have to
// agree, or a value left at its default could be taken for a change.
Bool HideAllDefault()
{
    return ProductState_IsProduct(PRODUCT_TRESTLE) ? FALSE : TRUE;
}

// A dictionary freed with the scope.
struct ScopedDict {
    // This can be NULL when memory runs out, so code using the struct tests dict before loading
    // into it.
    Dictionary *dict = Dictionary_Create();
    ~ScopedDict() { Dictionary_Free(dict); }
};

// An unknown kind is a programming error.
[[noreturn]] void NotImplemented(int line)
{
    // The line comes from the caller, so the panic names the place that met the unknown kind and
    // not this helper.
    Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, line);
}

// Carried through the dictionary walk by ReadHintEntry. The callback returns nothing and so cannot
// stop the walk; the first failure stays in ret and later entries return at once.
struct HintRead {
    DudoCtxH ctx;
    DudoRet ret = DUDO_S_OK;
};

// Turns one key into one element of the hint array: "hint.foo" = "TRUE" becomes an element with id
// "foo" and enabled TRUE. Keys without the "hint." prefix, compared without regard to case, are
// passed over. The current path must be the subtree's val on entry.
void ReadHintEntry(const char *name, const char *value, int, void *clientData)
{
    HintRead *read = (HintRead *)clientData;
    if (read->ret < 0 || strncasecmp(name, "hint.", 5) != 0) {
        return;
    }
    char element[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_NewArrayIndex(read->ctx, "hint/#", element);
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(read->ctx, element);
    }
    if (ret < 0) {
        read->ret = ret;
        return;
    }
    // A name that cannot be stored as an id costs only its own entry: ret is left alone and the
    // walk goes on with the next key.
    if (Dudo_Set(read->ctx, "id", name + 5) < 0) {
        Dudo_SetCurrentPath(read->ctx, "../..");
        return;
    }
    // Only the word true, in any case, switches a hint on. A missing value, "1" or "yes" gives
    // FALSE.
    ret = Dudo_SetBool(read->ctx, "enabled", value != NULL && strcasecmp(value, "true") == 0);
    if (ret < 0) {
        read->ret = ret;
    }
    // Climbs from the element back to val. The next entry's "hint/#" is relative, so without this
    // step it would be looked up inside the element just filled.
    Dudo_SetCurrentPath(read->ctx, "../..");
}

// The list's absolute path, which each entry's element follows; the current path stays.
struct RawList {
    // One RawList serves the whole walk. The first listLen characters of path stay fixed and each
    // entry overwrites what follows them.
    DudoCtxH ctx;
    size_t listLen;
    // Of the entries' keys and values, each of one form.
    DudoSetHint keyHint;
    // Kept apart from keyHint because a hint is carried from one call to the next, and keys and
    // values alternate.
    DudoSetHint valueHint;
    // Room for the list's path, which fits a path, and the longest "#<index>/value".
    char path[DUDO_PATH_BUF_SIZE + 24];
};

// Stores one dictionary entry as a key node and a value node. For index 26 the text after the
// list's path is "#1a/key" and then "#1a/value". Only the tail is rewritten, which spares building
// a full path or moving the current path for each entry.
void ReadRawEntry(const char *name, const char *value, int index, void *clientData)
{
    RawList *list = (RawList *)clientData;
    // "<list>#<index in hex>/", made once for the entry's two nodes.
    char *element = list->path + list->listLen;
    *element = '#';
    // A 32-bit index needs at most 8 hex digits, so the 11 characters offered are enough. With
    // '#', '/' and "value" plus its terminator the tail takes at most 16 of the 24 spare bytes.
    // to_chars writes no terminator; the memcpy below brings one.
    char *leaf = std::to_chars(element + 1, element + 12, (unsigned)index, 16).ptr;
    *leaf++ = '/';
    memcpy(leaf, "key", sizeof "key");
    // The value is stored only under a key that went in, so no element holds a value without its
    // key.
    if (Dudo_SetAlike(list->ctx, list->path, name, &list->keyHint) >= 0) {
        memcpy(leaf, "value", sizeof "value");
        // A key with no value is kept in the list, with empty text.
        Dudo_SetAlike(list->ctx, list->path, value == NULL ? "" : value, &list->valueHint);
    }
}

// DudoVmCfgReadConfigDict writes through both version pointers without testing them, so it gets
// locals here, and a caller that wants no versions may pass NULL. The numbers are copied out
// whether or not the read succeeded.
DudoRet ReadConfig(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *fileName, const char *valPath,
                   const char *rawPath, uint32 *cfgVersion, uint32 *hwVersion, char **errorText)
{
    uint32 cfg = 0;
    uint32 hw = 0;
    DudoRet ret =
        DudoVmCfgReadConfigDict(ctx, ops, fileName, valPath, rawPath, &cfg, &hw, errorText);
    if (cfgVersion != NULL) {
        *cfgVersion = cfg;
    }
    if (hwVersion != NULL) {
        *hwVersion = hw;
    }
    return ret;
}

// Picks the reader for the kind. Except for a configuration, which sets its own paths, each reader
// expects valPath to be current already. The raw path and the two versions matter to the
// configuration alone.
DudoRet ReadByKind(DudoCtxH ctx, DudoVmCfgKind kind, DudoVmCfgDictOps *ops, const char *fileName,
                   KeyLocatorState *klState, KeySafeUserRing *ring, const char *valPath,
                   const char *rawPath, uint32 *cfgVersion, uint32 *hwVersion, char **errorText)
{
    DudoRet ret;
    switch (kind) {
        case DUDOVMCFG_KIND_CONFIG:
            return ReadConfig(ctx, ops, fileName, valPath, rawPath, cfgVersion, hwVersion,
                              errorText);
        case DUDOVMCFG_KIND_PREFS:
            ret = Dudo_SetCurrentPath(ctx, valPath);
            return ret < 0 ? ret : DudoVmCfgReadPrefs(ctx, ops);
        case DUDOVMCFG_KIND_SETTINGS:
            ret = Dudo_SetCurrentPath(ctx, valPath);
            return ret < 0 ? ret : DudoVmCfgReadSettings(ctx, ops);
        // The user config is built from two files: its own is read into valPath first, then a
        // nested load reads the preferences file into the same place. The nested call takes the
        // message lock a second time on this thread.
        case DUDOVMCFG_KIND_USER_CONFIG:
            ret = Dudo_SetCurrentPath(ctx, valPath);
            ret = ret < 0 ? ret : DudoVmCfgReadPrefs(ctx, ops);
            return ret < 0 ? ret
                           : DudoVmCfg_ReadFileHere(ctx, valPath, klState, ring,
                                                    DUDOVMCFG_KIND_PREFS, errorText);
        case DUDOVMCFG_KIND_HINTS:
            ret = Dudo_SetCurrentPath(ctx, valPath);
            return ret < 0 ? ret : DudoVmCfgReadHints(ctx, ops);
    }
    // DudoVmCfgReadFile has checked the range of kind, so this is reached only if a kind is added
    // there without a case here.
    NotImplemented(__LINE__);
}

// What can open an encrypted file that none of the keys given opened, for its error text:
// the kinds of key its key safe names, in its order.
std::string LockingKeys(Dictionary *dict)
{
    // The key safe's text can be read although the dictionary is still locked. It is a copy and is
    // freed below.
    char *text = Dict_GetString(dict, NULL, "%s", "encryption.keySafe");
    KeySafe *keySafe = NULL;
    std::vector<std::string> names;
    if (text != NULL && KeySafe_Import(text, strlen(text), &keySafe) == KEYSAFE_SUCCESS) {
        KeyLocator *list = KeySafe_GetLocators(keySafe);
        // Each pair in the safe holds a locker, the key that would open it. One such key is
        // enough, which is why the names are later joined with "or".
        for (KeyLocator *e = KeyLocator_ListFirst(list); e != NULL;
             e = KeyLocator_ListNext(list, e)) {
            KeyLocatorPair *pair = KeyLocator_GetPair(e);
            KeyLocator *locker = pair != NULL ? pair->locker : NULL;
            KeyLocatorType type =
                locker != NULL ? KeyLocator_GetType(locker) : KEYLOCATOR_TYPE_INVALID;
            // The wording for a pair with no locker and for locker types not told apart below.
            const char *name = "a key of its owner's key ring";
            if (type == KEYLOCATOR_TYPE_PASSPHRASE) {
                name = "a password";
            } else if (type == KEYLOCATOR_TYPE_ROLE) {
                KeyLocatorRole role = KeyLocator_GetIndirect(locker)->u.role;
                name = role == KEYLOCATOR_ROLE_OBFUSCATION ? "the managed VM's obfuscation key"
                       : role == KEYLOCATOR_ROLE_SERVER    ? "the server's key"
                                                           : "an administrator's key";
            } else if (type == KEYLOCATOR_TYPE_LDAP) {
                name = "a directory server's key";
            } else if (type == KEYLOCATOR_TYPE_SCRIPT) {
                name = "a key script's key";
            }
            // Names each sort of key once: a safe with two passwords and an administrator's key
            // gives "a password or an administrator's key".
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
    }
    KeySafe_Destroy(keySafe);
    free(text);
    std::string all;
    for (const std::string &name : names) {
        all += (all.empty() ? "" : " or ") + name;
    }
    // Also the answer when the key safe is absent or cannot be imported, since the list of names
    // is then empty.
    return all.empty() ? "a key it does not name" : all;
}

// The loader every read goes through.
DudoRet DudoVmCfgReadFile(DudoCtxH ctx, DudoVmCfgKind kind, const char *fileName,
                          KeyLocatorState *klState, KeySafeUserRing *ring, const char *valPath,
                          const char *rawPath, uint32 *cfgVersion, uint32 *hwVersion,
                          char **errorText)
{
    std::lock_guard<std::recursive_mutex> messages(MessageListLock());
    // Drops texts left by earlier work, so that whatever is pending after a failed load was raised
    // by this one.
    Msg_Reset(FALSE);
    if (fileName == NULL && kind == DUDOVMCFG_KIND_CONFIG) {
        return DUDO_E_INVALID_ARG;
    }
    // The cast folds two tests into one: a negative kind becomes a very large number and fails
    // along with those past the last kind. This relies on DUDOVMCFG_KIND_HINTS staying the highest
    // value.
    if ((unsigned)kind > DUDOVMCFG_KIND_HINTS) {
        NotImplemented(__LINE__);
    }
    // defaultName owns the path when it was made here, while fileName only points at it. It can be
    // freed only after the last use of fileName, at the end.
    char *defaultName = fileName == NULL ? DefaultFile(kind) : NULL;
    fileName = fileName == NULL ? defaultName : fileName;
    ScopedDict scoped;
    DudoRet ret = scoped.dict == NULL ? DUDO_E_NO_MEMORY : DUDO_S_OK;
    // Only a VM configuration has to load. For the other kinds a missing or unreadable file leaves
    // the dictionary as it is, its messages are dropped, and the readers go on, finding defaults
    // where keys are absent.
    if (ret == DUDO_S_OK && !Dictionary_Load(scoped.dict, fileName, 0)) {
        if (kind == DUDOVMCFG_KIND_CONFIG) {
            ret = TakeMessages(errorText, DUDO_E_CONFIG_CORRUPT, DUDO_E_CONFIG_CORRUPT);
        } else {
            Msg_Reset(FALSE);
        }
    }
    // Must come before any reader, because encrypted keys cannot be seen until then. On failure
    // the error text lists the kinds of key that would have opened the file.
    if (ret == DUDO_S_OK && !Dictionary_Unlock(scoped.dict, klState, ring, 0)) {
        ret =
            GiveText(errorText,
                     Format("The file \"%s\" is encrypted, and the key that opens it is missing: ",
                            fileName) +
                         LockingKeys(scoped.dict) + ".\n",
                     DUDO_E_KEY_MISSING);
    }
    // The readers move the current path, so keep is made before they run and lives just as long as
    // their call.
    if (ret == DUDO_S_OK) {
        DudoVmCfgDictOps ops;
        DudoVmCfgDictOpsInit(&ops, scoped.dict);
        DudoVmCfgKeepPath keep(ctx);
        ret = ReadByKind(ctx, kind, &ops, fileName, klState, ring, valPath, rawPath, cfgVersion,
                         hwVersion, errorText);
    }
    free(defaultName);
    return ret;
}

// Removes the file while holding its lock, and the state at path with it. A NULL path means there
// is no state to drop.
DudoRet DeleteFile(DudoCtxH ctx, const char *fileName, const char *path)
{
    if (fileName == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    int err = 0;
    void *token = FileLock_Lock(fileName, FALSE, kLockWaitMs, &err);
    if (token == NULL) {
        return DUDO_E_FAIL;
    }
    DudoRet ret = DUDO_S_OK;
    // The state goes only once the file is gone, so a file that could not be removed keeps its
    // loaded state.
    if (File_UnlinkNoFollow(fileName) == 0 && path != NULL) {
        ret = Dudo_Unset(ctx, path);
    }
    // Reached also when the unset failed, so the lock is given back on each way out after it was
    // taken.
    FileLock_Unlock(fileName, token);
    return ret;
}

// The hints writer: with the subtree's val current, writes the request that "../new" names.
DudoRet WriteHints(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed)
{
    // Relative to val, which WithPendingRequest made current. From here on "hideAll" and "hint/#"
    // name the request's nodes and "../param/reset" its parameter.
    DudoRet ret = Dudo_SetCurrentPath(ctx, "../new/val");
    Bool reset = FALSE;
    ret = ret < 0 ? ret : Dudo_GetBool(ctx, "../param/reset", &reset);
    ret = ret < 0
              ? ret
              : DudoVmCfgWriteBool(ctx, "hideAll", ops, "hints.hideAll", HideAllDefault(), changed);
    // The same buffer is both the place to continue from and the result: it starts as the bare
    // array name and each call moves it to the next element.
    char element[DUDO_PATH_BUF_SIZE] = "hint/#";
    while (ret >= 0 && Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
        // An element that the request marks as unset is skipped, and its key in the file stays as
        // it was.
        if (Dudo_IsUnset(ctx, element) == 1) {
            continue;
        }
        *changed = TRUE;
        // Ensures exactly one slash before the child names, whether or not the element's path
        // already ends in one.
        std::string base = element;
        base += base.back() == '/' ? "" : "/";
        char *id = NULL;
        Bool enabled = FALSE;
        ret = Dudo_AllocGet(ctx, NULL, (base + "id").c_str(), &id);
        ret = ret < 0 ? ret : Dudo_GetBool(ctx, (base + "enabled").c_str(), &enabled);
        if (ret >= 0) {
            // Both the bare id and the whole key must be acceptable as dictionary keys. One bad id
            // ends the loop with DUDO_E_INVALID_ARG, and since the update writes the file only on
            // success, entries already set in the dictionary do not reach the disk either.
            std::string key = std::string("hint.") + (id == NULL ? "" : id);
            ret = DudoVmCfgIsSafeKey(id) && DudoVmCfgIsSafeKey(key.c_str()) ? DUDO_S_OK
                                                                            : DUDO_E_INVALID_ARG;
            if (ret == DUDO_S_OK) {
                ops->setBool(ops->data, enabled, key.c_str());
            }
        }
        free(id);
    }
    // Runs after the loop so that a reset wins: a hint that the same request switched off ends up
    // on again.
    if (ret >= 0 && reset) {
        Bool on = TRUE;
        Dictionary_SetAll((Dictionary *)ops->data, "hint.", DICT_BOOL, &on);
        *changed = TRUE;
    }
    return ret;
}

// An encrypted file keeps its version keys outside the encrypted part, where only the plain
// getters see them once it is unlocked; a plain file answers the ordinary getters. Asked
// without a read, which would record a default of the reader's type under the key.
bool VersionKeySet(DudoVmCfgDictOps *ops, const char *key)
{
    // Set means visible to either getter. Used before any read of the key, while the answer still
    // tells what the file itself holds.
    return !ops->notSet(ops->data, key) || !Dictionary_NotSetPlain((Dictionary *)ops->data, key);
}

// Falls back to the plain getter when the ordinary lookup finds nothing. Both get the same def, so
// a key absent from both parts answers def.
int32 VersionKeyLong(DudoVmCfgDictOps *ops, const char *key, int32 def)
{
    return ops->notSet(ops->data, key) ? Dict_GetLongPlain((Dictionary *)ops->data, def, "%s", key)
                                       : ops->getLong(ops->data, def, key);
}

// Same choice between plain and ordinary getter as for the numbers.
Bool VersionKeyBool(DudoVmCfgDictOps *ops, const char *key, Bool def)
{
    return ops->notSet(ops->data, key) ? ops->getBoolPlain(ops->data, def, key)
                                       : ops->getBool(ops->data, def, key);
}

// The versions a configuration's keys give: "config.version" (8 once it holds snapshots) and
// "virtualHW.version", or when that is absent the hardware of the configuration version.
void DictVersions(DudoVmCfgDictOps *ops, uint32 *cfgVersion, uint32 *hwVersion)
{
    uint32 cfg = (uint32)VersionKeyLong(ops, "config.version", 1);
    // A file with config.version 7 and snapshot.version 2 counts as version 8. A snapshot.version
    // of 1 is treated like an absent one.
    if (cfg < 8 && VersionKeyLong(ops, "snapshot.version", 1) > 1) {
        cfg = 8;
    }
    uint32 hw = (uint32)VersionKeyLong(ops, "virtualHW.version", 1);
    // The default 1 doubles as the mark for absent, so a file that spells out 1 gets its hardware
    // version derived as well.
    if (hw == 1) {
        hw = HWVersion_FromConfigVersion(std::to_string(cfg).c_str());
    }
    *cfgVersion = cfg;
    *hwVersion = hw;
}

// Kinds 1 and 4 write the request that "../new" names; none pending gives 1.
DudoRet WithPendingRequest(DudoCtxH ctx, const char *valPath)
{
    // Leaves valPath current, which the callers build on with "../new".
    DudoRet ret = Dudo_SetCurrentPath(ctx, valPath);
    if (ret < 0) {
        return ret;
    }
    // DUDO_S_FALSE is not an error, but callers go on only for DUDO_S_OK. With nothing pending,
    // changed stays FALSE and the file is not rewritten.
    ret = Dudo_IsUnset(ctx, "../new");
    return ret < 0 ? ret : ret == 1 ? DUDO_S_FALSE : DUDO_S_OK;
}

DudoRet WriteConfig(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *valPath, const char *rawPath,
                    uint32 cfgVersion, uint32 hwVersion, Bool *changed)
{
    // A new file gets both versions; an existing one only a version its keys do not give.
    bool fresh = !VersionKeySet(ops, "config.version");
    // What the file says now, before anything is set. A file with versions 8 and 10, asked to take
    // 8 and 10, gets neither key written again.
    uint32 fileCfg = 0;
    uint32 fileHw = 0;
    DictVersions(ops, &fileCfg, &fileHw);
    // 0 and 1 both mean that the caller asks for no particular version. The loaded settings kinds,
    // for example, pass 0.
    if (cfgVersion != 0 && cfgVersion != 1 && (fresh || cfgVersion != fileCfg)) {
        ops->setLong(ops->data, (int32)cfgVersion, "config.version");
        // Asked again because the hardware version may be derived from the configuration version
        // just changed. Comparing with the old number could add a key that is not needed or leave
        // out one that is.
        DictVersions(ops, &fileCfg, &fileHw);
    }
    if (hwVersion > 1 && (fresh || hwVersion != fileHw)) {
        ops->setLong(ops->data, (int32)hwVersion, "virtualHW.version");
    }
    // A raw path takes precedence over a typed one. Either way the chosen path must be current,
    // since the writers work relative to it.
    DudoRet ret = Dudo_SetCurrentPath(ctx, rawPath != NULL ? rawPath : valPath);
    if (ret < 0) {
        return ret;
    }
    return rawPath != NULL ? DudoVmCfg_CfgWrite(ctx, ops, changed)
                           : DudoVmCfgWriteCfgState(ctx, ops, cfgVersion, hwVersion, changed);
}

// Picks the writer for the kind. A positive result means there was nothing to write; *changed
// tells the caller whether the dictionary must be saved.
DudoRet WriteByKind(DudoCtxH ctx, DudoVmCfgKind kind, DudoVmCfgDictOps *ops, const char *valPath,
                    const char *rawPath, uint32 cfgVersion, uint32 hwVersion, Bool useCurrent,
                    Bool *changed)
{
    DudoRet ret;
    switch (kind) {
        case DUDOVMCFG_KIND_CONFIG:
            return WriteConfig(ctx, ops, valPath, rawPath, cfgVersion, hwVersion, changed);
        case DUDOVMCFG_KIND_PREFS:
            ret = WithPendingRequest(ctx, valPath);
            // Compares with DUDO_S_OK and not with zero, so that "no request pending" stops the
            // chain just as an error does.
            ret = ret != DUDO_S_OK ? ret : Dudo_SetCurrentPath(ctx, "../new/val");
            return ret != DUDO_S_OK ? ret : DudoVmCfgWritePrefs(ctx, ops, changed);
        case DUDOVMCFG_KIND_SETTINGS:
            // With useCurrent the settings come from "val" under whatever path the caller made
            // current, and valPath, which may then be NULL, is not looked at.
            ret = Dudo_SetCurrentPath(ctx, useCurrent ? "val" : valPath);
            return ret < 0 ? ret : DudoVmCfgWriteSettings(ctx, ops, changed);
        case DUDOVMCFG_KIND_HINTS:
            ret = WithPendingRequest(ctx, valPath);
            return ret != DUDO_S_OK ? ret : WriteHints(ctx, ops, changed);
        default:
            NotImplemented(__LINE__);
    }
}

// Collects the prefixes of devices whose present key is false. "ethernet0.present" has 17
// characters; dropping the last 7 leaves "ethernet0.", and the kept dot stops the prefix from also
// matching "ethernet01.".
void CollectAbsentCb(const char *name, const char *value, int, void *clientData)
{
    static const char kSuffix[] = ".present";
    size_t len = strlen(name);
    size_t suffix = sizeof kSuffix - 1;
    if (len < suffix || strcasecmp(name + len - suffix, kSuffix) != 0) {
        return;
    }
    // Starts as TRUE so that a value which does not parse is not mistaken for FALSE. Such a device
    // keeps its keys.
    Bool error = TRUE;
    if (!Dictionary_StringToBool(value, &error) && !error) {
        ((std::vector<std::string> *)clientData)->push_back(std::string(name, len - 7));
    }
}

// A device switched off keeps only its present key.
void RemoveAbsentDevices(DudoVmCfgDictOps *ops)
{
    // Collected first and removed afterwards, because unsetting keys inside the walk would change
    // the dictionary being walked.
    std::vector<std::string> prefixes;
    ops->iterate(ops->data, CollectAbsentCb, &prefixes, FALSE);
    for (const std::string &prefix : prefixes) {
        ops->unsetWithPrefix(ops->data, prefix.c_str());
        // The prefix takes the present key away too, so it is put back as FALSE to record that the
        // device is off.
        ops->setBool(ops->data, FALSE, (prefix + "present").c_str());
    }
}

// Writes the whole dictionary to a temporary file and then swaps it in, so a write that fails
// halfway leaves the existing file as it was. The temporary file is removed on each failure after
// its creation.
Bool WriteThroughTemp(Dictionary *dict, const char *fileName)
{
    char *temp = NULL;
    int fd = Util_MakeSafeTemp(fileName, &temp);
    if (fd < 0) {
        return FALSE;
    }
    // Dictionary_Write takes a name, so the descriptor is not needed; the call has already created
    // the file.
    close(fd);
    if (!Dictionary_Write(dict, temp)) {
        File_UnlinkNoFollow(temp);
        free(temp);
        return FALSE;
    }
    struct stat st;
    // The temporary file belongs to the running user, so the old file's owner and group are
    // carried over first. Without an old file there is nothing to copy, and a failed chown is
    // logged but does not stop the save.
    if (stat(fileName, &st) == 0 && chown(temp, st.st_uid, st.st_gid) != 0) {
        Log("%s: chown of \"%s\" failed: %s\n", "DudoVmCfgUpdateFile", temp, strerror(errno));
    }
    Bool ok = File_Replace(fileName, temp);
    if (!ok) {
        File_UnlinkNoFollow(temp);
    }
    free(temp);
    return ok;
}

// Writes the file in place while holding its lock. When the lock cannot be had,
// DudoVmCfgLockForWrite has already queued a message, which the update hands to its caller.
Bool WriteUnderLock(Dictionary *dict, const char *fileName)
{
    void *token = DudoVmCfgLockForWrite(fileName);
    if (token == NULL) {
        return FALSE;
    }
    Bool ok = Dictionary_Write(dict, fileName);
    FileLock_Unlock(fileName, token);
    return ok;
}

// The folder of a default file and its missing parents, made on the first save on a fresh
// machine with the mode the host services give the preferences folder.
Bool MakeFolderOf(const char *fileName)
{
    const char *slash = strrchr(fileName, '/');
    // A bare file name has no folder to make, and a file directly under "/" has one that exists.
    if (slash == NULL || slash == fileName) {
        return TRUE;
    }
    std::string folder(fileName, slash - fileName);
    if (File_IsDirectory(folder.c_str())) {
        return TRUE;
    }
    // For "/srv/app/data" the prefixes are "/srv", "/srv/app" and "/srv/app/data". The search
    // starts at 1 to pass the leading slash, and when no slash is left, npos makes substr take the
    // whole folder as the last prefix.
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        std::string prefix = folder.substr(0, end);
        // EEXIST is accepted because another process may make the folder between the test and the
        // mkdir.
        if (!File_IsDirectory(prefix.c_str()) && Posix_Mkdir(prefix.c_str(), 0755) != 0 &&
            errno != EEXIST) {
            Msg_Append("@&!*@*@(msg.dudovmcfg.cantCreateFolder)Cannot create folder %s: %s\n",
                       prefix.c_str(), strerror(errno));
            return FALSE;
        }
        if (end == std::string::npos) {
            return TRUE;
        }
    }
}

Bool WriteDictionary(DudoVmCfgKind kind, Dictionary *dict, const char *fileName)
{
    switch (kind) {
        case DUDOVMCFG_KIND_CONFIG:
            // Only the VM's owner writes its configuration, one request at a time.
            return Dictionary_Write(dict, fileName);
        // Preferences are swapped in whole, while settings and hints, which fall to the default
        // branch, are written in place under a lock.
        case DUDOVMCFG_KIND_PREFS:
            return WriteThroughTemp(dict, fileName);
        default:
            return WriteUnderLock(dict, fileName);
    }
}

}  // namespace

// The id is the first 8 bytes of the SHA-1 of both strings, one after the other, as hex text. A
// NULL string adds nothing, so it gives the same id as an empty one. Stored paths are built from
// these ids, so changing the hash or byte order would change the roots.
void DudoVmCfgHashString(const char *first, const char *second, char id[DUDOVMCFG_ID_SIZE])
{
    SHA1_CTX sha;
    unsigned char digest[SHA1_HASH_LEN];
    SHA1Init(&sha);
    if (first != NULL) {
        SHA1Update(&sha, (const unsigned char *)first, strlen(first));
    }
    if (second != NULL) {
        SHA1Update(&sha, (const unsigned char *)second, strlen(second));
    }
    SHA1Final(digest, &sha);
    uint64 value = 0;
    // Reads the bytes as a little-endian number whatever the machine's order: a digest starting 01
    // 02 03 04 05 06 07 08 gives 0807060504030201.
    for (int i = 7; i >= 0; i--) {
        value = (value << 8) | digest[i];
    }
    // Clears the whole buffer so that no byte of it is left undefined after the text.
    memset(id, 0, DUDOVMCFG_ID_SIZE);
    snprintf(id, DUDOVMCFG_ID_SIZE, "%.16llx", (unsigned long long)value);
}

// The caller frees the copy; NULL means no memory.
char *DudoVmCfgHashToString(const char *first, const char *second)
{
    char id[DUDOVMCFG_ID_SIZE];
    DudoVmCfgHashString(first, second, id);
    return strdup(id);
}

// Hashes the resolved path, so that a relative name or a symbolic link leads to the same id as the
// file it stands for. The caller frees the result.
char *DudoVmCfg_HashConfigFile(const char *path, const char *second)
{
    if (path == NULL) {
        return NULL;
    }
    char *canonical = Posix_RealPath(path);
    // Resolution fails for instance when the file does not exist yet. The path is then hashed as
    // given, so the id depends on how it was spelled.
    if (canonical == NULL) {
        Log("DudoVmCfg_HashConfigFile: using input path in place of canonical path\n");
    }
    char *id = DudoVmCfgHashToString(canonical != NULL ? canonical : path, second);
    free(canonical);
    return id;
}

// This and the next two roots differ only in their first part; the same path and second give the
// same id in each.
DudoRet DudoVmCfg_GetVMRoot(const char *path, const char *second, char *root)
{
    return GetRoot("/vm/#%s/", path, second, root);
}

DudoRet DudoVmCfg_GetMVMTRoot(const char *path, const char *second, char *root)
{
    return GetRoot("/mvmt/#%s/", path, second, root);
}

DudoRet DudoVmCfg_GetHotFixRoot(const char *path, const char *second, char *root)
{
    return GetRoot("/hotfix/#%s/", path, second, root);
}

// The host id is hashed as it stands, without path resolution, because it does not name a file.
DudoRet DudoVmCfg_GetHost2Root(const char *hostId, char *root)
{
    char id[DUDOVMCFG_ID_SIZE];
    DudoVmCfgHashString(hostId, NULL, id);
    snprintf(root, DUDOVMCFG_ROOT_SIZE, "/host2/#%s/", id);
    return DUDO_S_OK;
}

// Checks the versions before touching the subtree, so a refused file leaves the loaded state alone
// and both versions at 0. Once the checks pass the versions are stored, even if a later read
// fails. The current path is moved and not put back here; callers hold a DudoVmCfgKeepPath for
// that.
DudoRet DudoVmCfgReadConfigDict(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *fileName,
                                const char *valPath, const char *rawPath, uint32 *cfgVersion,
                                uint32 *hwVersion, char **errorText)
{
    *cfgVersion = 0;
    *hwVersion = 0;
    // config.version is what marks a dictionary as a VM configuration, so its absence is refused
    // before anything else is read.
    if (!VersionKeySet(ops, "config.version")) {
        return GiveText(errorText,
                        Format("@&!*@*@(msg.dudovmcfg.notAVM)\"%s\" is not a valid virtual "
                               "machine configuration file",
                               fileName),
                        DUDO_E_CONFIG_CORRUPT);
    }
    // A hardware version that is set but reads as no integer (or none above 0) would turn into
    // the derived one and be saved back as that: refused like an unknown configuration. Asked
    // before the versions are read, since a read that falls back stores its default.
    const bool badHw = VersionKeySet(ops, "virtualHW.version") &&
                       (VersionKeyLong(ops, "virtualHW.version", -1) !=
                            VersionKeyLong(ops, "virtualHW.version", -2) ||
                        VersionKeyLong(ops, "virtualHW.version", 1) < 1);
    uint32 cfg = 0;
    uint32 hw = 0;
    DictVersions(ops, &cfg, &hw);
    // config.allowUnknownVersion lets a configuration version above 8 through but does not excuse
    // a bad hardware version. The hardware check asks with two defaults: 10 reads as 10 both
    // times, a text falls back to a negative default, and 0 fails the test against 1.
    if ((cfg > 8 && !VersionKeyBool(ops, "config.allowUnknownVersion", FALSE)) || badHw) {
        return GiveText(errorText,
                        Format("@&!*@*@(msg.dudovmcfg.unsupportedConfigVersion)\"%s\" contains "
                               "an unsupported virtual machine configuration",
                               fileName),
                        DUDO_E_CONFIG_CORRUPT);
    }
    *cfgVersion = cfg;
    *hwVersion = hw;
    DudoRet ret = Dudo_SetCurrentPath(ctx, valPath);
    ret = ret < 0 ? ret : DudoVmCfg_CfgRead(ctx, fileName, ops, cfg, hw);
    // The raw list is filled only when a place for it was given and the typed read succeeded.
    if (ret >= 0 && rawPath != NULL) {
        ret = Dudo_SetCurrentPath(ctx, rawPath);
        ret = ret < 0 ? ret : DudoVmCfg_CfgReadRaw(ctx, ops);
    }
    return ret;
}

// Rebuilds the list "all" under the current path from the dictionary's entries. The old list is
// unset first, because a shorter file would otherwise leave its last entries behind. On return the
// current path is the list itself.
DudoRet DudoVmCfg_CfgReadRaw(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoRet ret = Dudo_Unset(ctx, "all");
    if (ret >= 0) {
        ret = Dudo_SetCurrentPath(ctx, "all/");
    }
    if (ret < 0) {
        Log("DudoVmCfg_CfgReadRaw failed ret = %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    // The braces clear the two hints, which the first entry's calls are handed as their starting
    // state.
    RawList list = {};
    list.ctx = ctx;
    // The list's path is taken once in absolute form, and each entry only appends to it.
    Dudo_GetCurrentPath(ctx, list.path);
    list.listLen = strlen(list.path);
    ops->iterate(ops->data, ReadRawEntry, &list, FALSE);
    return DUDO_S_OK;
}

// Expects val to be current. The hint array is emptied before the walk so that hints no longer in
// the file do not linger.
DudoRet DudoVmCfgReadHints(DudoCtxH ctx, DudoVmCfgDictOps *ops)
{
    DudoRet ret = DudoVmCfgReadBool(ctx, "hideAll", ops, "hints.hideAll", HideAllDefault());
    ret = ret < 0 ? ret : Dudo_Unset(ctx, "hint");
    if (ret < 0) {
        return ret;
    }
    HintRead read = {ctx};
    ops->iterate(ops->data, ReadHintEntry, &read, FALSE);
    return read.ret;
}

// Both version pointers must be valid. They are cleared up front because the loader can fail
// before any version is read and would then leave them unwritten.
DudoRet DudoVmCfg_ReadConfigFile(DudoCtxH ctx, const char *fileName, KeyLocatorState *klState,
                                 KeySafeUserRing *ring, const char *valPath, const char *rawPath,
                                 uint32 *cfgVersion, uint32 *hwVersion, char **errorText)
{
    *cfgVersion = 0;
    *hwVersion = 0;
    return DudoVmCfgReadFile(ctx, DUDOVMCFG_KIND_CONFIG, fileName, klState, ring, valPath, rawPath,
                             cfgVersion, hwVersion, errorText);
}

namespace {

// Records the versions that DudoVmCfg_WriteConfigState later reads back and passes to the writer.
// root must end in a slash, since the names are appended directly.
DudoRet SetVersions(DudoCtxH ctx, const std::string &root, uint32 cfg, uint32 hw)
{
    DudoRet ret = Dudo_SetInt(ctx, (root + "rux/cfgVersion").c_str(), (int32)cfg);
    return ret < 0 ? ret : Dudo_SetInt(ctx, (root + "rux/hwVersion").c_str(), (int32)hw);
}

// A snapshot's failure text: form takes the UID, the file name and, when given, the reason.
std::string SnapshotText(const char *form, int uid, const char *fileName, const char *reason)
{
    // A form without a third placeholder ignores the reason, since printf skips surplus arguments.
    // Measures first and then fills, as Format does.
    int n = snprintf(NULL, 0, form, uid, fileName, reason);
    std::string text(n, '\0');
    snprintf(text.data(), n + 1, form, uid, fileName, reason);
    return text;
}

}  // namespace

// Fills both the typed and the raw subtree of one VM. vmRoot must end in a slash, as the root
// helpers produce it. The versions are recorded last, so a failed read does not replace those of
// the previous load.
DudoRet DudoVmCfg_LoadConfigState(DudoCtxH ctx, const char *vmRoot, const char *fileName,
                                  KeyLocatorState *klState, KeySafeUserRing *ring, char **errorText)
{
    std::string root = vmRoot;
    std::string val = root + "rux/cfgState/val/";
    std::string raw = root + "rux/rawCfgState/val/";
    uint32 cfg = 0;
    uint32 hw = 0;
    DudoRet ret = DudoVmCfg_ReadConfigFile(ctx, fileName, klState, ring, val.c_str(), raw.c_str(),
                                           &cfg, &hw, errorText);
    return ret < 0 ? ret : SetVersions(ctx, root, cfg, hw);
}

// Loads a snapshot's configuration into the same two subtrees that DudoVmCfg_LoadConfigState
// fills, so afterwards the VM root describes the snapshot. The keys go to Snapshot_GetConfig, and
// the text it returns is parsed without a separate unlock.
DudoRet DudoVmCfg_ReadSnapshotConfig(DudoCtxH ctx, const char *vmRoot, const char *fileName,
                                     int uid, KeyLocatorState *klState, KeySafeUserRing *ring,
                                     char **errorText)
{
    if (vmRoot == NULL || fileName == NULL) {
        return DUDO_E_INVALID_ARG;
    }
    char *text = NULL;
    SnapshotError err = Snapshot_GetConfig(fileName, klState, ring, uid, &text);
    // text is freed on this branch too, in case the call allocated it before failing.
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        free(text);
        return GiveText(errorText,
                        SnapshotText("@&!*@*@(msg.dudovmcfg.snapshotReadFailure)Could not read "
                                     "snapshot (UID %d) from configuration file \"%s\": %s",
                                     uid, fileName, Snapshot_Err2String(err)),
                        DUDO_E_CONFIG_CORRUPT);
    }
    ScopedDict scoped;
    if (scoped.dict == NULL) {
        free(text);
        return DUDO_E_NO_MEMORY;
    }
    // A success that brings no text is reported like text that cannot be parsed.
    Bool loaded = text != NULL && Dictionary_LoadFromBuffer(scoped.dict, text, 0, TRUE);
    free(text);
    if (!loaded) {
        return GiveText(errorText,
                        SnapshotText("@&!*@*@(msg.dudovmcfg.snapshotDictFailure)Could not parse "
                                     "snapshot (UID %d) from configuration file \"%s\"",
                                     uid, fileName, ""),
                        DUDO_E_CONFIG_CORRUPT);
    }
    std::string root = vmRoot;
    std::string val = root + "rux/cfgState/val/";
    std::string raw = root + "rux/rawCfgState/val/";
    DudoVmCfgDictOps ops;
    DudoVmCfgDictOpsInit(&ops, scoped.dict);
    uint32 cfg = 0;
    uint32 hw = 0;
    DudoRet ret;
    {
        // Covers only the read, which moves the current path; the versions are set after it has
        // ended.
        DudoVmCfgKeepPath keep(ctx);
        ret = DudoVmCfgReadConfigDict(ctx, &ops, fileName, val.c_str(), raw.c_str(), &cfg, &hw,
                                      errorText);
    }
    return ret < 0 ? ret : SetVersions(ctx, root, cfg, hw);
}

// hostRoot must end in a slash. The NULL file name selects the host's default settings file.
DudoRet DudoVmCfg_ReadSettingsFile(DudoCtxH ctx, const char *hostRoot, KeyLocatorState *klState,
                                   KeySafeUserRing *ring, char **errorText)
{
    std::string val = std::string(hostRoot) + "settingsState/val/";
    return DudoVmCfgReadFile(ctx, DUDOVMCFG_KIND_SETTINGS, NULL, klState, ring, val.c_str(), NULL,
                             NULL, NULL, errorText);
}

// Passes no raw path and no version pointers; the loader accepts NULL for these, even for a VM
// configuration.
DudoRet DudoVmCfg_ReadFileKind(DudoCtxH ctx, const char *valPath, KeyLocatorState *klState,
                               KeySafeUserRing *ring, DudoVmCfgKind kind, const char *fileName,
                               char **errorText)
{
    return DudoVmCfgReadFile(ctx, kind, fileName, klState, ring, valPath, NULL, NULL, NULL,
                             errorText);
}

// Reads the kind's default file. A VM configuration has none, so that kind gives
// DUDO_E_INVALID_ARG.
DudoRet DudoVmCfg_ReadFileHere(DudoCtxH ctx, const char *valPath, KeyLocatorState *klState,
                               KeySafeUserRing *ring, DudoVmCfgKind kind, char **errorText)
{
    return DudoVmCfg_ReadFileKind(ctx, valPath, klState, ring, kind, NULL, errorText);
}

DudoRet DudoVmCfg_DeleteFile(DudoCtxH ctx, const char *fileName)
{
    return DeleteFile(ctx, fileName, NULL);
}

DudoRet DudoVmCfg_DeleteFileAndState(DudoCtxH ctx, const char *fileName, const char *path)
{
    return DeleteFile(ctx, fileName, path);
}

// Loads the present file, applies the request to the dictionary and writes it back, so keys the
// request does not touch survive. The file is written only if a writer reported a change.
DudoRet DudoVmCfg_UpdateFile(DudoCtxH ctx, DudoVmCfgKind kind, const char *fileName, Bool mustExist,
                             KeyLocatorState *klState, KeySafeUserRing *ring, const char *valPath,
                             const char *rawPath, uint32 cfgVersion, uint32 hwVersion,
                             char **errorText, Bool useCurrent)
{
    if (fileName == NULL && kind == DUDOVMCFG_KIND_CONFIG) {
        return DUDO_E_INVALID_ARG;
    }
    // The user config is read from two files merged together, so there is no single file to write
    // it back to; like an unknown kind, it panics.
    if (kind == DUDOVMCFG_KIND_USER_CONFIG || (unsigned)kind > DUDOVMCFG_KIND_HINTS) {
        NotImplemented(__LINE__);
    }
    std::lock_guard<std::recursive_mutex> messages(MessageListLock());
    DudoVmCfgKeepPath keep(ctx);
    char *defaultName = fileName == NULL ? DefaultFile(kind) : NULL;
    fileName = fileName == NULL ? defaultName : fileName;
    ScopedDict scoped;
    DudoRet ret = scoped.dict == NULL ? DUDO_E_NO_MEMORY : DUDO_S_OK;
    // Unless the file must exist, a failed load means starting from the new dictionary, which is
    // how a first save creates the file. The reason is logged before the messages are cleared, so
    // that it does not end up in a later error text.
    if (ret == DUDO_S_OK && !Dictionary_Load(scoped.dict, fileName, 0)) {
        Log("DudoVmCfg_UpdateFile: Could not load dictionary file %s: %s\n", fileName,
            Msg_GetMessages());
        Msg_Reset(FALSE);
        ret = mustExist ? DUDO_E_FILE_NOT_FOUND : DUDO_S_OK;
    }
    if (ret == DUDO_S_OK && !Dictionary_Unlock(scoped.dict, klState, ring, 0)) {
        ret = DUDO_E_KEY_MISSING;
    }
    Bool changed = FALSE;
    DudoVmCfgDictOps ops;
    if (ret == DUDO_S_OK) {
        DudoVmCfgDictOpsInit(&ops, scoped.dict);
        ret = WriteByKind(ctx, kind, &ops, valPath, rawPath, cfgVersion, hwVersion, useCurrent,
                          &changed);
        // The writer uses this code to say that its reason is in the message list, so the text is
        // collected while the lock is still held.
        if (ret == DUDO_E_MESSAGE) {
            ret = TakeMessages(errorText, DUDO_E_MESSAGE, DUDO_E_MESSAGE);
        }
    }
    // changed can become TRUE only after ops was set up, so this test also guards the use of ops
    // below.
    if (ret >= 0 && changed) {
        RemoveAbsentDevices(&ops);
        // Folders are made only for default files; a file named by the caller must have its folder
        // already. If a step left no message the result is a plain DUDO_E_FAIL.
        if ((defaultName != NULL && !MakeFolderOf(defaultName)) ||
            !WriteDictionary(kind, scoped.dict, fileName)) {
            ret = TakeMessages(errorText, DUDO_E_MESSAGE, DUDO_E_FAIL);
        }
    }
    free(defaultName);
    return ret;
}

DudoRet DudoVmCfg_WriteConfigFile(DudoCtxH ctx, const char *fileName, Bool mustExist,
                                  KeyLocatorState *klState, KeySafeUserRing *ring,
                                  const char *valPath, const char *rawPath, uint32 cfgVersion,
                                  uint32 hwVersion, char **errorText)
{
    return DudoVmCfg_UpdateFile(ctx, DUDOVMCFG_KIND_CONFIG, fileName, mustExist, klState, ring,
                                valPath, rawPath, cfgVersion, hwVersion, errorText, FALSE);
}

// Finds out from changedPath which of the two requests is pending, typed or raw, and writes that
// one. changedPath must lie under vmRoot: its beginning is skipped by length and not compared.
DudoRet DudoVmCfg_WriteConfigState(DudoCtxH ctx, const char *vmRoot, const char *fileName,
                                   Bool mustExist, KeyLocatorState *klState, KeySafeUserRing *ring,
                                   const char *changedPath, char **errorText)
{
    static const char kTyped[] = "rux/cfgState/new";
    DudoVmCfgKeepPath keep(ctx);
    DudoRet ret = Dudo_SetCurrentPath(ctx, vmRoot);
    int32 cfg = 0;
    int32 hw = 0;
    // These versions exist once a load has recorded them; without them the write stops here.
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, "rux/cfgVersion", &cfg);
    ret = ret < 0 ? ret : Dudo_GetInt(ctx, "rux/hwVersion", &hw);
    if (ret < 0) {
        return ret;
    }
    size_t rootLen = strlen(vmRoot);
    // The length is tested first so that the offset stays inside the string. What follows the root
    // decides: "rux/cfgState/new/val/x" is typed, "rux/rawCfgState/new/val/x" is raw.
    bool typed = strlen(changedPath) >= rootLen &&
                 strncmp(changedPath + rootLen, kTyped, sizeof kTyped - 1) == 0;
    char path[DUDO_PATH_BUF_SIZE];
    ret = Dudo_SetCurrentPath(ctx, typed ? "rux/cfgState/new/val" : "rux/rawCfgState/new/val");
    // An empty name yields the absolute path of the node just made current. Exactly one of the two
    // paths is then passed on, which is how WriteConfig tells raw from typed.
    ret = ret < 0 ? ret : Dudo_GetAbsPath(ctx, "", path);
    if (ret < 0) {
        return ret;
    }
    return DudoVmCfg_WriteConfigFile(ctx, fileName, mustExist, klState, ring, typed ? path : NULL,
                                     typed ? NULL : path, (uint32)cfg, (uint32)hw, errorText);
}

// Names the request's own val, because the settings writer starts at valPath itself, while
// preferences and hints look for "../new" beside it.
DudoRet DudoVmCfg_WriteSettingsFile(DudoCtxH ctx, const char *hostRoot, KeyLocatorState *klState,
                                    KeySafeUserRing *ring, char **errorText)
{
    std::string val = std::string(hostRoot) + "settingsState/new/val/";
    return DudoVmCfg_UpdateFile(ctx, DUDOVMCFG_KIND_SETTINGS, NULL, FALSE, klState, ring,
                                val.c_str(), NULL, 0, 0, errorText, FALSE);
}

// For preferences and hints valPath is the loaded state's val, not the request's. A missing file
// is created.
DudoRet DudoVmCfg_WriteFileKind(DudoCtxH ctx, const char *valPath, KeyLocatorState *klState,
                                KeySafeUserRing *ring, DudoVmCfgKind kind, const char *fileName,
                                char **errorText)
{
    return DudoVmCfg_UpdateFile(ctx, kind, fileName, FALSE, klState, ring, valPath, NULL, 0, 0,
                                errorText, FALSE);
}

DudoRet DudoVmCfg_WriteFileHere(DudoCtxH ctx, const char *valPath, KeyLocatorState *klState,
                                KeySafeUserRing *ring, DudoVmCfgKind kind, char **errorText)
{
    return DudoVmCfg_WriteFileKind(ctx, valPath, klState, ring, kind, NULL, errorText);
}

// Passes no valPath and asks for the current path instead, so for settings the caller must first
// make current the node that holds "val".
DudoRet DudoVmCfg_WriteFileRaw(DudoCtxH ctx, const char *rawPath, KeyLocatorState *klState,
                               KeySafeUserRing *ring, DudoVmCfgKind kind, char **errorText)
{
    return DudoVmCfg_UpdateFile(ctx, kind, NULL, FALSE, klState, ring, NULL, rawPath, 0, 0,
                                errorText, TRUE);
}

// The caller must hand the token back to FileLock_Unlock. On failure it returns NULL and queues a
// message; an error number of 0 is reported as a lock that timed out.
void *DudoVmCfgLockForWrite(const char *fileName)
{
    int err = 0;
    void *token = FileLock_Lock(fileName, FALSE, kLockWaitMs, &err);
    if (token == NULL) {
        Msg_Append("@&!*@*@(msg.dudovmcfg.cantLock)Failed to obtain write lock on file %s: %s\n",
                   fileName, err == 0 ? "Lock timed out" : strerror(err));
    }
    return token;
}
