// Inside the configuration mapping: the dictionary source, the typed transfer primitives that
// move one value between a dictionary and DUDO, and the readers and writers of each file kind.
#pragma once

#include <stdlib.h>
#include <string.h>

#include "dictionary.h"
#include "dudovmcfg.h"

struct OffRBTree;

// The only way readers and writers reach a dictionary. Keys are literal names.
typedef struct DudoVmCfgDictOps {
    void *data;  // the Dictionary, not owned
    char *(*getString)(void *data, const char *defaultValue, const char *key);
    char *(*getStringPlain)(void *data, const char *defaultValue, const char *key);
    void (*setString)(void *data, const char *value, const char *key);
    void (*setStringPlain)(void *data, const char *value, const char *key);
    char *(*getStringEnum)(void *data, const char *defaultValue, const char **choices,
                           const char *key);
    int32 (*getLong)(void *data, int32 defaultValue, const char *key);
    void (*setLong)(void *data, int32 value, const char *key);
    int64 (*getInt64)(void *data, int64 defaultValue, const char *key);
    void (*setInt64)(void *data, int64 value, const char *key);
    Bool (*getBool)(void *data, Bool defaultValue, const char *key);
    Bool (*getBoolPlain)(void *data, Bool defaultValue, const char *key);
    void (*setBool)(void *data, Bool value, const char *key);
    void (*setBoolPlain)(void *data, Bool value, const char *key);
    // -6 for a key that could break the file's line syntax; "guestinfo." keys are skipped.
    DudoRet (*setAny)(void *data, const char *value, const char *key);
    Bool (*notSet)(void *data, const char *key);
    void (*unset)(void *data, const char *key);
    void (*unsetWithPrefix)(void *data, const char *prefix);
    int (*iterate)(void *data, DictionaryIterateFunc fn, void *clientData, Bool withDefaults);
    // A get with the default and, when it reads otherwise, a set of value (both pointed to as
    // by Dictionary_Set), in one look-up; TRUE when it set.
    Bool (*put)(void *data, const void *defaultValue, const void *value, int type, const char *key);
    // getString (type DICT_STRING) or getStringPlain (with DICT_DONTENCRYPT) with the text in
    // buf (of size bytes) when it fits, else in a new copy that the caller frees.
    char *(*getStringIn)(void *data, const char *defaultValue, int type, const char *key, char *buf,
                         size_t size);
} DudoVmCfgDictOps;

void DudoVmCfgDictOpsInit(DudoVmCfgDictOps *ops, Dictionary *dict);

// A key's text as the source's string getter gives it (NULL for none), held in place when it
// is short.
class DudoVmCfgText {
public:
    DudoVmCfgText(DudoVmCfgDictOps *ops, const char *defaultValue, const char *key,
                  bool plain = false)
        : text(ops->getStringIn(ops->data, defaultValue,
                                plain ? DICT_STRING | DICT_DONTENCRYPT : DICT_STRING, key, room_,
                                sizeof room_))
    {
    }
    ~DudoVmCfgText()
    {
        if (text != room_) {
            free(text);
        }
    }
    DudoVmCfgText(const DudoVmCfgText &) = delete;
    DudoVmCfgText &operator=(const DudoVmCfgText &) = delete;

    char *text;

private:
    char room_[128];
};

// A node's value as Dudo_AllocGet gives it, with its result; withState also reads whether the
// node is unset, as Dudo_IsUnset answers it. A value that the thread's read view keeps is read
// in place, not copied: text is valid until the next read or change of the store through ctx.
class DudoVmCfgNodeText {
public:
    DudoVmCfgNodeText(DudoCtxH ctx, const char *path, bool withState = false);
    ~DudoVmCfgNodeText() { free(owned_); }
    DudoVmCfgNodeText(const DudoVmCfgNodeText &) = delete;
    DudoVmCfgNodeText &operator=(const DudoVmCfgNodeText &) = delete;

    DudoRet ret;
    const char *text = NULL;
    Bool unset = FALSE;

private:
    char *owned_ = NULL;
};

// Keeps the context's current path and puts it back when the scope ends, unless it was empty.
class DudoVmCfgKeepPath {
public:
    explicit DudoVmCfgKeepPath(DudoCtxH ctx) : ctx_(ctx) { Dudo_GetCurrentPath(ctx, saved_); }
    ~DudoVmCfgKeepPath()
    {
        char now[DUDO_PATH_BUF_SIZE];
        if (saved_[0] != '\0' && (Dudo_GetCurrentPath(ctx_, now) < 0 || strcmp(now, saved_) != 0)) {
            Dudo_SetCurrentPath(ctx_, saved_);
        }
    }
    const char *path() const { return saved_; }
    DudoVmCfgKeepPath(const DudoVmCfgKeepPath &) = delete;
    DudoVmCfgKeepPath &operator=(const DudoVmCfgKeepPath &) = delete;

private:
    DudoCtxH ctx_;
    char saved_[DUDO_PATH_BUF_SIZE] = "";
};
// The file's write lock (FileLock_Unlock releases it), waiting at most 2500 ms; NULL with the
// user message appended when it is not had.
void *DudoVmCfgLockForWrite(const char *fileName);

// TRUE for a key that can stand as a name in a dictionary file: not empty, and without
// control characters, blanks, '=', '"', '#' or '|'.
Bool DudoVmCfgIsSafeKey(const char *key);

// One {dictionary text, DUDO tag} pair; a table ends with a NULL text whose tag is the
// fallback (or NULL).
typedef struct DudoVmCfgEnumPair {
    const char *dictText;
    const char *dudoTag;
} DudoVmCfgEnumPair;

// A list count from a file, negative counted as 0 and bounded by DUDOVMCFG_MAX_LIST_COUNT (a
// larger one is logged).
int32 DudoVmCfgBoundedCount(const char *reader, const char *key, int32 count);
// A writer's list entry at index: -44 with the message that the list (named by its title, as
// "shared folders") is full when the index lies beyond the entries a reader reads (the entry
// would stay in the tree alone or replace one it never read), else 0.
DudoRet DudoVmCfgCheckListIndex(const char *title, int64 index);

// Pair tables that more than one reader uses: the product compatibility and a VM's tools
// upgrade policy.
extern const DudoVmCfgEnumPair kDudoVmCfgCompatibilityPairs[];
extern const DudoVmCfgEnumPair kDudoVmCfgUpgradePolicyPairs[];

// Value texts are equal when both are NULL or empty, or byte-equal.
Bool DudoVmCfgStrEqual(const char *a, const char *b);

// Readers: a node is set only when its value differs.
DudoRet DudoVmCfgSetIfChanged(DudoCtxH ctx, const char *path, const char *value);
// Sets an unset node even to its default: only a set node that holds the value is kept.
DudoRet DudoVmCfgSetUnlessHeld(DudoCtxH ctx, const char *path, const char *value);
DudoRet DudoVmCfgSetIntIfChanged(DudoCtxH ctx, const char *path, int32 value);
DudoRet DudoVmCfgSetInt64IfChanged(DudoCtxH ctx, const char *path, int64 value);
DudoRet DudoVmCfgSetBoolIfChanged(DudoCtxH ctx, const char *path, Bool value);
DudoRet DudoVmCfgReadString(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                            const char *defaultValue);
DudoRet DudoVmCfgReadStringPlain(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops,
                                 const char *key, const char *defaultValue);
DudoRet DudoVmCfgReadInt(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                         int32 defaultValue);
DudoRet DudoVmCfgReadInt64(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                           int64 defaultValue);
DudoRet DudoVmCfgReadBool(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                          Bool defaultValue);
DudoRet DudoVmCfgReadBoolPlain(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops,
                               const char *key, Bool defaultValue);
DudoRet DudoVmCfgReadEnum(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                          const char *defaultValue, const DudoVmCfgEnumPair *pairs);

// Writers: an entry is touched only when the DUDO value differs from what the file yields
// (its value, or the default when absent); each change raises *changed.
DudoRet DudoVmCfgPutString(DudoVmCfgDictOps *ops, const char *key, const char *defaultValue,
                           const char *value, Bool *changed);
DudoRet DudoVmCfgPutStringPlain(DudoVmCfgDictOps *ops, const char *key, const char *defaultValue,
                                const char *value, Bool *changed);
DudoRet DudoVmCfgWriteString(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                             const char *defaultValue, Bool *changed);
DudoRet DudoVmCfgWriteStringPlain(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops,
                                  const char *key, const char *defaultValue, Bool *changed);
DudoRet DudoVmCfgPutBool(DudoVmCfgDictOps *ops, const char *key, Bool defaultValue, Bool value,
                         Bool *changed);
DudoRet DudoVmCfgPutBoolPlain(DudoVmCfgDictOps *ops, const char *key, Bool defaultValue, Bool value,
                              Bool *changed);
DudoRet DudoVmCfgWriteBool(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                           Bool defaultValue, Bool *changed);
DudoRet DudoVmCfgWriteBoolPlain(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops,
                                const char *key, Bool defaultValue, Bool *changed);
DudoRet DudoVmCfgPutInt(DudoVmCfgDictOps *ops, const char *key, int32 defaultValue, int32 value,
                        Bool *changed);
DudoRet DudoVmCfgWriteInt(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                          int32 defaultValue, Bool *changed);
DudoRet DudoVmCfgPutInt64(DudoVmCfgDictOps *ops, const char *key, int64 defaultValue, int64 value,
                          Bool *changed);
DudoRet DudoVmCfgWriteInt64(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                            int64 defaultValue, Bool *changed);
DudoRet DudoVmCfgWriteEnum(DudoCtxH ctx, const char *path, DudoVmCfgDictOps *ops, const char *key,
                           const char *defaultValue, const DudoVmCfgEnumPair *pairs, Bool *changed);

// Kind 0: the version checks, then the typed tree at valPath and the verbatim list at rawPath
// (when not NULL). The loader and the fuzz target share it.
DudoRet DudoVmCfgReadConfigDict(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *fileName,
                                const char *valPath, const char *rawPath, uint32 *cfgVersion,
                                uint32 *hwVersion, char **errorText);
// Kind 4, with the hints' val current.
DudoRet DudoVmCfgReadHints(DudoCtxH ctx, DudoVmCfgDictOps *ops);

// The typed VM configuration (current path at a cfgState val node).
DudoRet DudoVmCfg_CfgRead(DudoCtxH ctx, const char *fileName, DudoVmCfgDictOps *ops,
                          uint32 cfgVersion, uint32 hwVersion);
DudoRet DudoVmCfg_CfgReadRaw(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfg_CfgWrite(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteCfgState(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion,
                               uint32 hwVersion, Bool *changed);

// Fixed-device readers; each adds the element paths it fills to the visited set (NULL: none
// is kept).
DudoRet DudoVmCfgReadVcpu(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadVmi(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadScsiCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadMemory(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadUsbCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                             uint32 hwVersion);
DudoRet DudoVmCfgReadAudio(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited,
                           uint32 hwVersion);
DudoRet DudoVmCfgReadSVGA(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgPciBridge(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgPciPassthru(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadVMCI(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);

// Storage, port and network readers. IDE and SCSI share the disk and CD-ROM numbering of one
// reading through the two counters, IDE first.
DudoRet DudoVmCfgReadIde(DudoCtxH ctx, DudoVmCfgDictOps *ops, int *diskCount, int *cdromCount,
                         OffRBTree *visited);
DudoRet DudoVmCfgReadScsi(DudoCtxH ctx, DudoVmCfgDictOps *ops, int *diskCount, int *cdromCount,
                          OffRBTree *visited);
DudoRet DudoVmCfgReadFloppy(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadNic(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadSerial(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);
DudoRet DudoVmCfgReadParallel(DudoCtxH ctx, DudoVmCfgDictOps *ops, OffRBTree *visited);

// General keys and CPUID masks.
DudoRet DudoVmCfgReadMisc(DudoCtxH ctx, const char *fileName, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadCpuid(DudoCtxH ctx, DudoVmCfgDictOps *ops);

// Grouped settings readers, in the order the configuration reader calls them.
DudoRet DudoVmCfgReadRollingTiers(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadUndopoint(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion);
DudoRet DudoVmCfgReadOpt(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion);
DudoRet DudoVmCfgReadPriority(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadVNC(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadApplianceView(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadHgfsUsability(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadSeamwork(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadNotificationArea(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadReadme(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadManagedUpdate(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadToolScripts(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadToolPolicies(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadToolsPendingDeployPkg(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadPowerType(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadGuestIsolation(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops);

// Grouped settings writers.
DudoRet DudoVmCfgWritePriority(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteApplianceView(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteSeamwork(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteToolScripts(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteToolPolicies(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteToolsPendingDeployPkg(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteGuestIsolation(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
// Writes the items of the list and gives 1; "numItems" is written as the tree holds it.
DudoRet DudoVmCfgWriteNotificationArea(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWritePowerType(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteNvramFileExists(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
// The key is written, never a password; a written key drops the file's password.
DudoRet DudoVmCfgWriteVNC(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteRollingTiers(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteUndopoint(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion,
                                Bool *changed);
DudoRet DudoVmCfgWriteOpt(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed);
DudoRet DudoVmCfgWriteSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteHgfsUsability(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteManagedUpdate(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteMisc(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteCpuid(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);

// The device element of a class: by class alone (both indexes -1), by unit index, or by
// controller and unit index. 0 with its path (relative to the val node) in path, a present
// element before one that is not; DUDOVMCFG_NO_DEVICE when the class has none.
#define DUDOVMCFG_DEVICE_PATH_SIZE 254
#define DUDOVMCFG_NO_DEVICE DUDO_S_NO_SCHEMA
DudoRet DudoVmCfgFindDevice(DudoCtxH ctx, const char *className, int32 ctlrIx, int32 unitIx,
                            char path[DUDOVMCFG_DEVICE_PATH_SIZE]);

// Device writers: each puts its devices' keys from their elements; a device that is not
// present gets its present key FALSE and nothing else. The single devices without a present
// key give DUDOVMCFG_NO_DEVICE when the tree has no element.
DudoRet DudoVmCfgWriteVcpu(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteVmi(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteScsiCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteMemory(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteScsi(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed);
DudoRet DudoVmCfgWriteIde(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 cfgVersion, Bool *changed);
DudoRet DudoVmCfgWriteFloppy(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteNic(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteUsbCtlr(DudoCtxH ctx, DudoVmCfgDictOps *ops, uint32 hwVersion, Bool *changed);
DudoRet DudoVmCfgWriteAudio(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteSVGA(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteSerial(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteParallel(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWritePciBridge(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWritePciPassthru(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteVMCI(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);

// Preferences (kinds 1 and 3) and host settings (kind 2), with the val node current.
DudoRet DudoVmCfgReadPrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgWritePrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
// The list families of the preferences, at their points of the preference sequence (vmui
// current). Toolbar results are only logged.
typedef enum DudoVmCfgPrefList {
    PREF_LIST_EULA,
    PREF_LIST_TOOLBAR_MENU,
    PREF_LIST_TOOLBAR_POWER,
    PREF_LIST_TOOLBAR_SNAPSHOT,
    PREF_LIST_TOOLBAR_KORUM,
    PREF_LIST_TOOLBAR_VIEW,
    PREF_LIST_TOOLBAR_REPLAY,
    PREF_LIST_INSTANCE_VIEW,
    PREF_LIST_INSTANCE_SEARCH,
    PREF_LIST_VM_POS,
    PREF_LIST_OPENED_CONSOLE,
    PREF_LIST_OPENED_TRQ,
    PREF_LIST_RECENT,  // destinations, servers and VMs
    PREF_LIST_MRU_ISO,
    PREF_LIST_SHARED_FOLDERS,
    PREF_LIST_USB,
    PREF_LIST_KEYBOARD,
} DudoVmCfgPrefList;
DudoRet DudoVmCfgReadPrefList(DudoCtxH ctx, DudoVmCfgDictOps *ops, DudoVmCfgPrefList list);
DudoRet DudoVmCfgWritePrefList(DudoCtxH ctx, DudoVmCfgDictOps *ops, DudoVmCfgPrefList list,
                               Bool *changed);
DudoRet DudoVmCfgReadUIPrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgWriteUIPrefs(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
// Single families; each restores the current path.
DudoRet DudoVmCfgReadToolbarPosition(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar);
DudoRet DudoVmCfgWriteToolbarPosition(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar,
                                      Bool *changed);
DudoRet DudoVmCfgReadToolbarItems(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar,
                                  const char *suffix);
DudoRet DudoVmCfgWriteToolbarItems(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar,
                                   const char *suffix, Bool *changed);
DudoRet DudoVmCfgReadToolbarText(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar);
DudoRet DudoVmCfgWriteToolbarText(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *toolbar,
                                  Bool *changed);
DudoRet DudoVmCfgReadOpenedObjs(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *view);
DudoRet DudoVmCfgWriteOpenedObjs(DudoCtxH ctx, DudoVmCfgDictOps *ops, const char *view,
                                 Bool *changed);
DudoRet DudoVmCfgReadDroverVMPos(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgWriteDroverVMPos(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgReadMRUDest(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadMRUATS(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadMRUVM(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgWriteMRUVM(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgReadMRUISO(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgWriteMRUISO(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgReadPrefSharedFolders(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgReadUSBDevices(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgWriteUSBDevices(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteInstanceSearch(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgWriteKeyboardAndMouse(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
DudoRet DudoVmCfgReadSettings(DudoCtxH ctx, DudoVmCfgDictOps *ops);
DudoRet DudoVmCfgWriteSettings(DudoCtxH ctx, DudoVmCfgDictOps *ops, Bool *changed);
