// The VM configuration mapping: binds dictionary files (a VM's configuration, the user's
// preferences and hints, the host settings) to DUDO subtrees in both directions, and gives
// every VM, template, hot fix and host its id and root path.
//
// Results are DUDO result codes. An error text argument, when not NULL, receives a new text
// that the caller frees when an operation fails with a message. Every operation leaves the
// context's current path as it found it, unless that path was empty.
#pragma once

#include "dudolib.h"
#include "vm_basic_types.h"

struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

// File kinds: which reader or writer serves a file, and its default file.
typedef enum DudoVmCfgKind {
    DUDOVMCFG_KIND_CONFIG = 0,       // a VM configuration; a file name is required
    DUDOVMCFG_KIND_PREFS = 1,        // the user's preferences
    DUDOVMCFG_KIND_SETTINGS = 2,     // the host settings
    DUDOVMCFG_KIND_USER_CONFIG = 3,  // the per-user configuration, then the preferences
    DUDOVMCFG_KIND_HINTS = 4,        // the hints kept in the preferences file
} DudoVmCfgKind;

#define DUDOVMCFG_ID_SIZE 32
#define DUDOVMCFG_ROOT_SIZE 254
// The most entries of one preference list that the mapping reads or writes.
#define DUDOVMCFG_MAX_LIST_COUNT 4096

// Ids: 16 lower-case hex digits of the SHA-1 of first followed by second (either may be
// NULL), digest bytes 0 to 7 read as a little-endian integer.
void DudoVmCfgHashString(const char *first, const char *second, char id[DUDOVMCFG_ID_SIZE]);
char *DudoVmCfgHashToString(const char *first, const char *second);
// The id of the file's canonical path (its unchanged path when it has none); NULL for a NULL
// path.
char *DudoVmCfg_HashConfigFile(const char *path, const char *second);
// "/vm/#<id>/", "/mvmt/#<id>/", "/hotfix/#<id>/": 0, -6 for a NULL path (buffer untouched).
DudoRet DudoVmCfg_GetVMRoot(const char *path, const char *second, char *root);
DudoRet DudoVmCfg_GetMVMTRoot(const char *path, const char *second, char *root);
DudoRet DudoVmCfg_GetHotFixRoot(const char *path, const char *second, char *root);
// "/host2/#<id>/" of the host identity alone; always 0.
DudoRet DudoVmCfg_GetHost2Root(const char *hostId, char *root);

// Loading. The key-locator state and key ring open encrypted files; both may be NULL.
DudoRet DudoVmCfg_ReadConfigFile(DudoCtxH ctx, const char *fileName, KeyLocatorState *klState,
                                 KeySafeUserRing *ring, const char *valPath, const char *rawPath,
                                 uint32 *cfgVersion, uint32 *hwVersion, char **errorText);
DudoRet DudoVmCfg_LoadConfigState(DudoCtxH ctx, const char *vmRoot, const char *fileName,
                                  KeyLocatorState *klState, KeySafeUserRing *ring,
                                  char **errorText);
// The configuration saved with snapshot uid of the VM whose file is fileName, loaded as
// DudoVmCfg_LoadConfigState loads the file.
DudoRet DudoVmCfg_ReadSnapshotConfig(DudoCtxH ctx, const char *vmRoot, const char *fileName,
                                     int uid, KeyLocatorState *klState, KeySafeUserRing *ring,
                                     char **errorText);
DudoRet DudoVmCfg_ReadSettingsFile(DudoCtxH ctx, const char *hostRoot, KeyLocatorState *klState,
                                   KeySafeUserRing *ring, char **errorText);
DudoRet DudoVmCfg_ReadFileKind(DudoCtxH ctx, const char *valPath, KeyLocatorState *klState,
                               KeySafeUserRing *ring, DudoVmCfgKind kind, const char *fileName,
                               char **errorText);
DudoRet DudoVmCfg_ReadFileHere(DudoCtxH ctx, const char *valPath, KeyLocatorState *klState,
                               KeySafeUserRing *ring, DudoVmCfgKind kind, char **errorText);
// Deletes the file under its write lock (-1 when the lock is not had within 2500 ms); the
// second form then unsets the DUDO path.
DudoRet DudoVmCfg_DeleteFile(DudoCtxH ctx, const char *fileName);
DudoRet DudoVmCfg_DeleteFileAndState(DudoCtxH ctx, const char *fileName, const char *path);

// Write-back of a request. valPath names the request's val (or, for kinds 1 and 4, the
// subtree's val, whose "../new" names the request); the file is written only when a writer
// changed the dictionary.
DudoRet DudoVmCfg_UpdateFile(DudoCtxH ctx, DudoVmCfgKind kind, const char *fileName, Bool mustExist,
                             KeyLocatorState *klState, KeySafeUserRing *ring, const char *valPath,
                             const char *rawPath, uint32 cfgVersion, uint32 hwVersion,
                             char **errorText, Bool useCurrent);
DudoRet DudoVmCfg_WriteConfigFile(DudoCtxH ctx, const char *fileName, Bool mustExist,
                                  KeyLocatorState *klState, KeySafeUserRing *ring,
                                  const char *valPath, const char *rawPath, uint32 cfgVersion,
                                  uint32 hwVersion, char **errorText);
DudoRet DudoVmCfg_WriteConfigState(DudoCtxH ctx, const char *vmRoot, const char *fileName,
                                   Bool mustExist, KeyLocatorState *klState, KeySafeUserRing *ring,
                                   const char *changedPath, char **errorText);
DudoRet DudoVmCfg_WriteSettingsFile(DudoCtxH ctx, const char *hostRoot, KeyLocatorState *klState,
                                    KeySafeUserRing *ring, char **errorText);
DudoRet DudoVmCfg_WriteFileKind(DudoCtxH ctx, const char *valPath, KeyLocatorState *klState,
                                KeySafeUserRing *ring, DudoVmCfgKind kind, const char *fileName,
                                char **errorText);
DudoRet DudoVmCfg_WriteFileHere(DudoCtxH ctx, const char *valPath, KeyLocatorState *klState,
                                KeySafeUserRing *ring, DudoVmCfgKind kind, char **errorText);
DudoRet DudoVmCfg_WriteFileRaw(DudoCtxH ctx, const char *rawPath, KeyLocatorState *klState,
                               KeySafeUserRing *ring, DudoVmCfgKind kind, char **errorText);

// The generic copier between a dictionary and any subtree: each dotted key goes where the
// schema puts its components ("#" before a component below an array, a component below a
// one-of node selects that alternative); keys without schema are logged and skipped. Paths may
// be relative to the current path.
// The result of the last entry copied.
DudoRet DudoVmCfgUtil_ReadDict(DudoCtxH ctx, Dictionary *dict, const char *path, Bool clear);
// 0; -6; -7; -55 when the file does not load; -54 when its keys were not supplied (the
// readable entries are copied all the same).
DudoRet DudoVmCfgUtil_ReadFile(DudoCtxH ctx, const char *path, const char *fileName,
                               KeyLocatorState *klState, KeySafeUserRing *ring, Bool clear);
// Every valued node of the subtree, but those whose schema path starts with one of the
// NULL-terminated filter prefixes (e.g. "a/#/secret/"), under the key of its path.
DudoRet DudoVmCfgUtil_WriteDict(DudoCtxH ctx, Dictionary *dict, const char *path,
                                const char **filter);
// Replaces the file's content with the subtree, keeping its encryption: -55 when mustLoad and
// it does not load, -54 without its keys, -44 when the lock (with lock) is not had within
// 2500 ms, -1 when it cannot be written.
DudoRet DudoVmCfgUtil_WriteFile(DudoCtxH ctx, const char *path, const char *fileName,
                                Bool mustLoad, KeyLocatorState *klState, KeySafeUserRing *ring,
                                Bool lock, const char **filter);
// The SHA-1 of the subtree's dictionary text, in a new 21-byte buffer (the last byte 0) that
// the caller frees.
DudoRet DudoVmCfgUtil_HashTree(DudoCtxH ctx, const char *path, const char **filter, uint8 **hash);
