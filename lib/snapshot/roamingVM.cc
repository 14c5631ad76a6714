// Roaming VMs: the record of one roaming VM on this host, the shadow directory under the
// per-user cache root, and the master's lists of sessions and discarded sessions.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "hostinfo.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "panic.h"
#include "preference.h"
#include "roamingVM.h"
#include "snapshotQuery.h"
#include "str.h"
#include "timeutil.h"
#include "util.h"
#include "utilMem.h"
#include "uuid.h"

namespace {

SnapshotError Ok()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

SnapshotError Err(uint32 type, int32 code = 0)
{
    return SnapshotMakeError(type, code);
}

char *Dup(const char *s)
{
    return s != NULL ? Util_SafeStrdup(s) : NULL;
}

Dictionary *Load(const char *path)
{
    Dictionary *dict = Dictionary_Create();
    if (path == NULL || !Dictionary_Load(dict, path, 0)) {
        Dictionary_Free(dict);
        return NULL;
    }
    return dict;
}

// A cache identifier without white space; empty when what is left could name anything but
// one folder directly below the cache root.
std::string SafeCacheId(const char *id)
{
    std::string out;
    for (const char *p = id; p != NULL && *p != '\0'; p++) {
        if (!isspace((unsigned char)*p)) {
            out += *p;
        }
    }
    if (out == "." || out == ".." || out.find('/') != std::string::npos) {
        Log("ROAMINGVM:  %s: refusing cache identifier '%s'.\n", "RoamingVMGetShadowDir", id);
        return "";
    }
    return out;
}

char *NewCacheId()
{
    char *id = UUID_CreateRandom();
    if (id == NULL) {
        Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__);
    }
    return id;
}

}  // namespace

Bool RoamingVMIsEnabled(Dictionary *dict)
{
    return Dict_GetBoolPlain(dict, FALSE, "roamingVM.enabled") ||
           Preference_GetBool(FALSE, "roamingVM.forceOn");
}

char *RoamingVMGetCacheRoot(void)
{
    char *root = Preference_GetString(NULL, "pref.roamingVM.cacheDir");
    if (root != NULL && *root != '\0') {
        return root;
    }
    free(root);
    return Util_ExpandString("~/Library/Preferences/Ombrix Halvar/roamcache");
}

char *RoamingVMGetShadowDir(Dictionary *masterDict, RoamingVMInfo *info)
{
    if (info->cacheRoot == NULL) {
        return NULL;
    }
    char *id = Dict_GetStringPlain(masterDict, NULL, "roamingVM.cacheId");
    if (id == NULL || *id == '\0') {
        free(id);
        id = NewCacheId();
        free(info->pendingCacheId);
        info->pendingCacheId = Util_SafeStrdup(id);
    }
    std::string safe = SafeCacheId(id);
    free(id);
    return safe.empty() ? NULL : Str_SafeAsprintf(NULL, "%s/%s", info->cacheRoot, safe.c_str());
}

char *RoamingVMMakeShadowConfigPath(const char *masterConfigPath, const char *shadowDir)
{
    char *base = NULL;
    File_GetPathName(masterConfigPath, NULL, &base);
    char *path = Str_SafeAsprintf(NULL, "%s/%s", shadowDir, base);
    free(base);
    return path;
}

SnapshotError RoamingVMFindMasterConfig(const char *configPath, char **masterPath)
{
    if (configPath == NULL || masterPath == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    Dictionary *dict = Load(configPath);
    if (dict == NULL) {
        return Err(SNAPSHOTERR_DICTIONARY);
    }
    SnapshotError err = Ok();
    if (!RoamingVMIsEnabled(dict)) {
        err = Err(SNAPSHOTERR_INVAL);
    } else if (Dict_GetBoolPlain(dict, FALSE, "roamingVM.shadow")) {
        *masterPath = Dict_GetStringPlain(dict, NULL, "roamingVM.parent");
        err = *masterPath != NULL ? Ok() : Err(SNAPSHOTERR_SHADOWCORRUPT);
    } else {
        *masterPath = Util_SafeStrdup(configPath);
    }
    Dictionary_Free(dict);
    return err;
}

char *RoamingVMReadSessionID(const char *configPath)
{
    Dictionary *dict = Load(configPath);
    char *id = dict != NULL ? Dict_GetStringPlain(dict, NULL, "roamingVM.sessionID") : NULL;
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    return id;
}

RoamingVMSessionList *SessionListRead(const char *masterConfigPath)
{
    Dictionary *dict = Load(masterConfigPath);
    if (dict == NULL) {
        return NULL;
    }
    RoamingVMSessionList *list = (RoamingVMSessionList *)Util_SafeCalloc(1, sizeof *list);
    list->dict = dict;
    list->numStored = Dict_GetLongPlain(dict, 0, "roamingVM.session.count");
    if (list->numStored > SNAPSHOT_MAX_LIST) {
        Log("ROAMINGVM:  %s: %d sessions are more than believable.\n", "SessionListRead",
            list->numStored);
        SessionListFree(list);
        return NULL;
    }
    if (list->numStored > 0) {
        list->entries =
            (RoamingVMSession *)Util_SafeCalloc(list->numStored, sizeof(RoamingVMSession));
    }
    for (int i = 0; i < list->numStored; i++) {
        char *id = Dict_GetStringPlain(dict, NULL, "roamingVM.session.%d.id", i);
        char *host = Dict_GetStringPlain(dict, NULL, "roamingVM.session.%d.host", i);
        if (id == NULL) {
            Log("ROAMINGVM:  %s: ID missing from session %d.\n", "SessionListRead", i);
        }
        if (host == NULL) {
            Log("ROAMINGVM:  %s: Dropping invalid session %d: hostname is missing.\n",
                "SessionListRead", i);
            free(id);
            continue;
        }
        RoamingVMSession *e = &list->entries[list->numValid++];
        e->id = id;
        e->host = host;
        e->syncing = Dict_GetBoolPlain(dict, FALSE, "roamingVM.session.%d.syncing", i);
    }
    return list;
}

void SessionListUnsetEntries(Dictionary *dict, int first, int end)
{
    for (int i = first; i < end; i++) {
        Dict_Unset(dict, "roamingVM.session.%d.id", i);
        Dict_Unset(dict, "roamingVM.session.%d.host", i);
        Dict_Unset(dict, "roamingVM.session.%d.syncing", i);
    }
}

Bool SessionListWrite(RoamingVMSessionList *list, RoamingVMInfo *info)
{
    Dict_SetLongPlain(list->dict, list->numValid, "roamingVM.session.count");
    for (int i = 0; i < list->numValid; i++) {
        RoamingVMSession *e = &list->entries[i];
        Dict_SetStringPlain(list->dict, e->host, "roamingVM.session.%d.host", i);
        if (e->id != NULL) {
            Dict_SetStringPlain(list->dict, e->id, "roamingVM.session.%d.id", i);
        } else {
            Dict_Unset(list->dict, "roamingVM.session.%d.id", i);
        }
        Dict_SetBoolPlain(list->dict, e->syncing, "roamingVM.session.%d.syncing", i);
    }
    SessionListUnsetEntries(list->dict, list->numValid, list->numStored);
    return Dictionary_WriteSync(list->dict, info->masterConfigPath);
}

void SessionListFree(RoamingVMSessionList *list)
{
    if (list == NULL) {
        return;
    }
    for (int i = 0; i < list->numValid; i++) {
        free(list->entries[i].id);
        free(list->entries[i].host);
    }
    free(list->entries);
    Dictionary_Free(list->dict);
    free(list);
}

RoamingVMDiscardedSessionList *DiscardedSessionListRead(const char *masterConfigPath)
{
    static const char name[] = "DiscardedSessionListRead";
    Dictionary *dict = Load(masterConfigPath);
    if (dict == NULL) {
        return NULL;
    }
    RoamingVMDiscardedSessionList *list =
        (RoamingVMDiscardedSessionList *)Util_SafeCalloc(1, sizeof *list);
    list->dict = dict;
    list->numStored = Dict_GetLongPlain(dict, 0, "roamingVM.discardedSession.count");
    if (list->numStored > SNAPSHOT_MAX_LIST) {
        DiscardedSessionListFree(list);
        return NULL;
    }
    if (list->numStored > 0) {
        list->entries = (RoamingVMDiscardedSession *)Util_SafeCalloc(
            list->numStored, sizeof(RoamingVMDiscardedSession));
    }
    for (int i = 0; i < list->numStored; i++) {
        char *id = Dict_GetStringPlain(dict, NULL, "roamingVM.discardedSession.%d.id", i);
        char *cid = Dict_GetStringPlain(dict, NULL, "roamingVM.discardedSession.%d.cid", i);
        if (id == NULL || cid == NULL) {
            Log(id == NULL ? "ROAMINGVM:  %s: Dropping invalid discarded session %d: ID is "
                             "missing.\n"
                           : "ROAMINGVM:  %s: Dropping invalid discarded session %d: cache ID "
                             "is missing.\n",
                name, i);
            free(id);
            free(cid);
            continue;
        }
        list->entries[list->numValid].id = id;
        list->entries[list->numValid].cacheId = cid;
        list->numValid++;
    }
    return list;
}

Bool DiscardedSessionListWrite(RoamingVMDiscardedSessionList *list, const char *masterConfigPath)
{
    Dict_SetLongPlain(list->dict, list->numValid, "roamingVM.discardedSession.count");
    for (int i = 0; i < list->numValid; i++) {
        Dict_SetStringPlain(list->dict, list->entries[i].id, "roamingVM.discardedSession.%d.id", i);
        Dict_SetStringPlain(list->dict, list->entries[i].cacheId,
                            "roamingVM.discardedSession.%d.cid", i);
    }
    for (int i = list->numValid; i < list->numStored; i++) {
        Dict_Unset(list->dict, "roamingVM.discardedSession.%d.id", i);
        Dict_Unset(list->dict, "roamingVM.discardedSession.%d.cid", i);
    }
    return Dictionary_WriteSync(list->dict, masterConfigPath);
}

void DiscardedSessionListFree(RoamingVMDiscardedSessionList *list)
{
    if (list == NULL) {
        return;
    }
    for (int i = 0; i < list->numValid; i++) {
        free(list->entries[i].id);
        free(list->entries[i].cacheId);
    }
    free(list->entries);
    Dictionary_Free(list->dict);
    free(list);
}

namespace {

bool IsOwn(const RoamingVMSession *e, const char *sessionId, const char *hostName)
{
    return e->id != NULL ? sessionId != NULL && strcmp(e->id, sessionId) == 0
                         : sessionId == NULL && strcmp(e->host, hostName) == 0;
}

}  // namespace

SnapshotError RoamingVMClassifySessions(RoamingVMInfo *info, int32 *index, int *others,
                                        Bool *ownSyncing)
{
    if (!File_Exists(info->masterConfigPath)) {
        return Err(SNAPSHOTERR_MASTERMISSING);
    }
    RoamingVMSessionList *list = SessionListRead(info->masterConfigPath);
    if (list == NULL) {
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    *index = -1;
    Bool syncing = FALSE;
    for (int i = 0; i < list->numValid; i++) {
        const RoamingVMSession *e = &list->entries[i];
        if (IsOwn(e, info->sessionId, info->hostName)) {
            *index = i;
            syncing = syncing || e->syncing;
        } else if (others != NULL) {
            *others = e->syncing ? 2 : (*others < 1 ? 1 : *others);
        }
    }
    if (ownSyncing != NULL) {
        *ownSyncing = syncing;
    }
    SessionListFree(list);
    return Ok();
}

SnapshotError RoamingVMUpdateSessionList(RoamingVMInfo *info, Bool add)
{
    RoamingVMSessionList *list = SessionListRead(info->masterConfigPath);
    if (list == NULL) {
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    if (add) {
        list->entries = (RoamingVMSession *)Util_SafeRealloc(
            list->entries, (list->numValid + 1) * sizeof(RoamingVMSession));
        RoamingVMSession *e = &list->entries[list->numValid];
        e->id = Dup(info->sessionId);
        e->host = Util_SafeStrdup(info->hostName);
        e->syncing = FALSE;
        info->sessionIndex = list->numValid++;
    } else {
        SessionListRemoveCurrent(list, info);
    }
    Bool written = SessionListWrite(list, info);
    SessionListFree(list);
    return written ? Ok() : Err(SNAPSHOTERR_MASTERWRITE);
}

Bool Snapshot_IsRoamingVM(const char *configPath)
{
    if (configPath == NULL) {
        return FALSE;
    }
    char *full = File_FullPath(configPath);
    if (full == NULL) {
        Log("ROAMINGVM:  %s: File_FullPath failed on %s\n", "Snapshot_IsRoamingVM", configPath);
        return FALSE;
    }
    Dictionary *dict = Load(full);
    free(full);
    Bool roaming = dict != NULL && RoamingVMIsEnabled(dict);
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    return roaming;
}

namespace {

SnapshotError BindShadow(RoamingVMInfo *info)
{
    static const char name[] = "RoamingVMBindShadow";
    int others = 0;
    SnapshotError err =
        RoamingVMClassifySessions(info, &info->sessionIndex, &others, &info->syncing);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: error classifying sessions: %s\n", name, Snapshot_Err2String(err));
        return err;
    }
    if (others == 1) {
        Log("This VM cannot be used because it has an existing session.\n");
        return Err(SNAPSHOTERR_SESSCONFLICT);
    }
    if (others == 2) {
        Warning(
            "This VM has an existing session on another host which has partially "
            "synchronized.  To avoid corruption of this VM, you must return to that host "
            "and finish the synchronization there.");
        return Err(SNAPSHOTERR_SYNCINPROGRESS);
    }
    if (info->shadowLevel <= 2) {
        if (info->syncing) {
            Log("ROAMINGVM:  %s: previous syncing session is fully complete.\n", name);
            info->syncing = FALSE;
        }
    } else if (info->sessionIndex < 0) {
        Log("ROAMINGVM:  %s: existing shadow not mapped.\n", name);
        return Err(SNAPSHOTERR_CACHECONFLICT);
    }
    return Ok();
}

// The full path of the configuration path into *full; FALSE, logged, when there is none.
Bool FullPathOf(const char *configPath, std::string *full)
{
    char *path = File_FullPath(configPath);
    if (path == NULL) {
        Log("ROAMINGVM:  %s: File_FullPath failed on %s\n", "Snapshot_InitRoamingVMCache",
            configPath);
        return FALSE;
    }
    *full = path;
    free(path);
    return TRUE;
}

SnapshotError FillRecord(RoamingVMInfo *info, const char *masterPath)
{
    static const char name[] = "Snapshot_InitRoamingVMCache";
    if (!KeyLocator_AllocState(NULL, NULL, &info->keyLocator)) {
        return Err(SNAPSHOTERR_MEM);
    }
    KeyLocator_EnableKeyCache(info->keyLocator);
    info->hostName = Hostinfo_NameGet();
    if (info->hostName == NULL) {
        Log("ROAMINGVM:  %s: Unable to get host name.\n", name);
        info->hostName = "";
    }
    info->cacheRoot = RoamingVMGetCacheRoot();
    Dictionary *master = Load(masterPath);
    if (master == NULL) {
        Log("ROAMINGVM:  %s: could not load master config file.\n", name);
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    info->shadowDir = RoamingVMGetShadowDir(master, info);
    Dictionary_Free(master);
    if (info->shadowDir == NULL) {
        Log("ROAMINGVM:  %s: could not compute shadow directory.\n", name);
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    info->masterConfigPath = Util_SafeStrdup(masterPath);
    info->shadowConfigPath = RoamingVMMakeShadowConfigPath(masterPath, info->shadowDir);
    File_GetPathName(masterPath, &info->masterDir, &info->masterConfigName);
    Dictionary *shadow = Load(info->shadowConfigPath);
    info->shadowLevel =
        shadow != NULL ? (uint32)Dict_GetLongPlain(shadow, 0, "roamingVM.shadowLevel") : 0;
    if (shadow != NULL) {
        Dictionary_Free(shadow);
    }
    if (info->shadowLevel > 4) {
        Log("ROAMINGVM:  %s: invalid shadow.\n", name);
        return Err(SNAPSHOTERR_SHADOWCORRUPT);
    }
    info->sessionId = RoamingVMReadSessionID(info->shadowConfigPath);
    return Ok();
}

}  // namespace

SnapshotError Snapshot_InitRoamingVMCache(const char *configPath, Bool useProcessConfig,
                                          RoamingVMInfo **info)
{
    static const char name[] = "Snapshot_InitRoamingVMCache";
    if (configPath == NULL || info == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    // An absolute path names the file its full path names, which only a roaming VM needs:
    // its full path is made once the configuration says the VM roams.
    std::string path;
    if (configPath[0] != '/' && !FullPathOf(configPath, &path)) {
        return Err(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
    }
    Dictionary *dict = Load(path.empty() ? configPath : path.c_str());
    Bool roaming = dict != NULL && RoamingVMIsEnabled(dict);
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    if (!roaming) {
        *info = NULL;
        return Ok();
    }
    if (path.empty() && !FullPathOf(configPath, &path)) {
        return Err(SNAPSHOTERR_FILEIO, FILEIO_ERROR);
    }
    char *masterPath = NULL;
    SnapshotError err = RoamingVMFindMasterConfig(path.c_str(), &masterPath);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: unable to compute master config path.\n", name);
        return err;
    }
    RoamingVMInfo *r = (RoamingVMInfo *)Util_SafeCalloc(1, sizeof *r);
    r->useProcessConfig = useProcessConfig;
    r->sessionIndex = -1;
    err = FillRecord(r, masterPath);
    free(masterPath);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = BindShadow(r);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            Log("ROAMINGVM:  %s: error binding to shadow: %s.\n", name, Snapshot_Err2String(err));
        }
    }
    if (SNAPSHOT_IS_SUCCESS(err) && path != r->masterConfigPath && path != r->shadowConfigPath) {
        Log("ROAMINGVM:  %s: invalid config path. Called on shadow config file with a parent "
            "that did not point back to this shadow.\n",
            name);
        err = Err(SNAPSHOTERR_INVAL);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Snapshot_FreeRoamingVMInfo(r);
        return err;
    }
    Log("Roaming VM init: master '%s'\n", r->masterConfigPath);
    Log("Roaming VM init: shadow '%s'\n", r->shadowConfigPath);
    *info = r;
    return Ok();
}

void Snapshot_FreeRoamingVMInfo(RoamingVMInfo *info)
{
    if (info == NULL) {
        return;
    }
    char *strings[] = {info->masterDir, info->masterConfigPath, info->masterConfigName,
                       info->shadowDir, info->shadowConfigPath, info->sessionId,
                       info->cacheRoot, info->pendingCacheId};
    for (char *s : strings) {
        free(s);
    }
    if (info->keyLocator != NULL) {
        KeyLocator_FreeState(info->keyLocator);
    }
    KeySafeUserRing_Destroy(info->keyRing);
    free(info);
}

char *Snapshot_RoamingVMGetMasterConfigPath(const RoamingVMInfo *info)
{
    return Dup(info->masterConfigPath);
}

char *Snapshot_RoamingVMGetShadowConfigPath(const RoamingVMInfo *info)
{
    return Dup(info->shadowConfigPath);
}

uint32 Snapshot_RoamingVMGetShadowLevel(const RoamingVMInfo *info)
{
    return info->shadowLevel;
}

uint32 Snapshot_RoamingVMGetEffectiveShadowLevel(const RoamingVMInfo *info)
{
    return !info->masterPathChecked && info->shadowLevel >= 2 ? 1 : info->shadowLevel;
}

Bool Snapshot_RoamingVMNeedsRecovery(const RoamingVMInfo *info)
{
    return info->syncing;
}

SnapshotError Snapshot_ValidateRoamingVMSessions(RoamingVMInfo *info)
{
    static const char name[] = "Snapshot_ValidateRoamingVMSessions";
    if (info == NULL) {
        Log("ROAMINGVM:  %s: invalid input to function.\n", name);
        return Err(SNAPSHOTERR_INVAL);
    }
    if (info->shadowLevel < 3) {
        return Ok();
    }
    if (info->sessionIndex == -1) {
        Log("ROAMINGVM:  %s: invalid cache, no session index.\n", name);
        return Err(SNAPSHOTERR_INVAL);
    }
    int32 index = -1;
    int others = 0;
    SnapshotError err = RoamingVMClassifySessions(info, &index, &others, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("ROAMINGVM:  %s: error classifying sessions: %s\n", name, Snapshot_Err2String(err));
        return err;
    }
    if (index != info->sessionIndex || others != 0) {
        Log("ROAMINGVM:  %s: failed validation of current roaming VM session.\n", name);
        return Err(SNAPSHOTERR_SESSIONLOST);
    }
    return Ok();
}

namespace {

// The master of configPath, loaded; MASTERMISSING or MASTERCORRUPT when it cannot be.
SnapshotError LoadMaster(const char *configPath, std::string *masterPath, Dictionary **dict)
{
    char *master = NULL;
    SnapshotError err = RoamingVMFindMasterConfig(configPath, &master);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    *masterPath = master;
    free(master);
    if (!File_Exists(masterPath->c_str())) {
        return Err(SNAPSHOTERR_MASTERMISSING);
    }
    if (dict != NULL) {
        *dict = Load(masterPath->c_str());
        if (*dict == NULL) {
            return Err(SNAPSHOTERR_MASTERCORRUPT);
        }
    }
    return Ok();
}

}  // namespace

SnapshotError Snapshot_GetRoamingVMOtherSessionHosts(const char *configPath,
                                                     RoamingVMHostList **hosts)
{
    if (configPath == NULL || hosts == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    *hosts = NULL;
    std::string master;
    Dictionary *dict = NULL;
    SnapshotError err = LoadMaster(configPath, &master, &dict);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    RoamingVMInfo probe = {};
    probe.cacheRoot = RoamingVMGetCacheRoot();
    char *shadowDir = RoamingVMGetShadowDir(dict, &probe);
    Dictionary_Free(dict);
    char *shadowConfig =
        shadowDir != NULL ? RoamingVMMakeShadowConfigPath(master.c_str(), shadowDir) : NULL;
    char *sessionId = RoamingVMReadSessionID(shadowConfig);
    const char *host = Hostinfo_NameGet();
    RoamingVMSessionList *list = SessionListRead(master.c_str());
    if (list == NULL) {
        err = Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    for (int i = 0; list != NULL && i < list->numValid; i++) {
        const RoamingVMSession *e = &list->entries[i];
        bool other = e->id != NULL ? sessionId == NULL || strcmp(e->id, sessionId) != 0
                                   : strcmp(e->host, host != NULL ? host : "") != 0;
        if (other) {
            RoamingVMHostList *n = (RoamingVMHostList *)Util_SafeCalloc(1, sizeof *n);
            n->host = Util_SafeStrdup(e->host);
            n->next = *hosts;
            *hosts = n;
        }
    }
    SessionListFree(list);
    free(sessionId);
    free(shadowConfig);
    free(shadowDir);
    free(probe.cacheRoot);
    free(probe.pendingCacheId);
    return err;
}

void Snapshot_FreeRoamingVMHostList(RoamingVMHostList *hosts)
{
    while (hosts != NULL) {
        RoamingVMHostList *next = hosts->next;
        free(hosts->host);
        free(hosts);
        hosts = next;
    }
}

SnapshotError Snapshot_ResetRoamingVMCacheId(const char *configPath)
{
    char *id = NewCacheId();
    std::string master;
    Dictionary *dict = NULL;
    SnapshotError err = LoadMaster(configPath, &master, &dict);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        Dict_SetStringPlain(dict, id, "roamingVM.cacheId");
        err = Dictionary_WriteSync(dict, master.c_str()) ? Ok() : Err(SNAPSHOTERR_MASTERWRITE);
    }
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    free(id);
    return err;
}

SnapshotError Snapshot_DeleteDiscardedSessions(const char *configPath)
{
    static const char name[] = "Snapshot_DeleteDiscardedSessions";
    std::string master;
    SnapshotError err = LoadMaster(configPath, &master, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    RoamingVMDiscardedSessionList *list = DiscardedSessionListRead(master.c_str());
    if (list == NULL) {
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    char *root = RoamingVMGetCacheRoot();
    int kept = 0;
    for (int i = 0; i < list->numValid; i++) {
        RoamingVMDiscardedSession *e = &list->entries[i];
        std::string safe = SafeCacheId(e->cacheId);
        std::string dir = std::string(root) + "/" + safe;
        std::string shadow = dir + "/" + master.substr(master.rfind('/') + 1);
        char *id = safe.empty() ? NULL : RoamingVMReadSessionID(shadow.c_str());
        bool deleted = false;
        if (id != NULL && strcmp(id, e->id) == 0) {
            deleted = File_DeleteDirectoryTree(dir.c_str());
            if (!deleted) {
                Log("ROAMINGVM:  %s: unable to delete the discarded cache directory '%s'.\n", name,
                    dir.c_str());
            }
        }
        free(id);
        if (deleted) {
            free(e->id);
            free(e->cacheId);
        } else {
            list->entries[kept++] = *e;
        }
    }
    list->numValid = kept;
    if (kept != list->numStored && !DiscardedSessionListWrite(list, master.c_str())) {
        err = Err(SNAPSHOTERR_MASTERWRITE);
    }
    free(root);
    DiscardedSessionListFree(list);
    return err;
}

SnapshotError Snapshot_DiscardAllRoamingVMSessions(const char *configPath)
{
    std::string master;
    SnapshotError err = LoadMaster(configPath, &master, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    RoamingVMSessionList *sessions = SessionListRead(master.c_str());
    RoamingVMDiscardedSessionList *discarded = DiscardedSessionListRead(master.c_str());
    char *cacheId =
        discarded != NULL ? Dict_GetStringPlain(discarded->dict, NULL, "roamingVM.cacheId") : NULL;
    if (sessions == NULL || discarded == NULL || cacheId == NULL) {
        err = Err(SNAPSHOTERR_MASTERCORRUPT);
    } else {
        discarded->entries = (RoamingVMDiscardedSession *)Util_SafeRealloc(
            discarded->entries,
            (discarded->numValid + sessions->numValid + 1) * sizeof(RoamingVMDiscardedSession));
        for (int i = 0; i < sessions->numValid; i++) {
            RoamingVMDiscardedSession *d = &discarded->entries[discarded->numValid++];
            d->id = Util_SafeStrdup(sessions->entries[i].id != NULL ? sessions->entries[i].id : "");
            d->cacheId = Util_SafeStrdup(cacheId);
        }
        SessionListUnsetEntries(discarded->dict, 0, sessions->numStored);
        if (!DiscardedSessionListWrite(discarded, master.c_str())) {
            err = Err(SNAPSHOTERR_MASTERWRITE);
        }
    }
    free(cacheId);
    SessionListFree(sessions);
    DiscardedSessionListFree(discarded);
    return err;
}

SnapshotError Snapshot_GetRoamingVMLastFullSyncTime(const char *configPath, int64 *seconds,
                                                    char **text)
{
    if (configPath == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    char *master = NULL;
    SnapshotError err = RoamingVMFindMasterConfig(configPath, &master);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    Dictionary *dict = Load(master);
    free(master);
    char *value =
        dict != NULL ? Dict_GetStringPlain(dict, NULL, "roamingVM.lastFullSynchTime") : NULL;
    long long parsed = 0;
    char extra = 0;
    if (value == NULL || sscanf(value, "%lld%c", &parsed, &extra) != 1) {
        parsed = 0;
    }
    free(value);
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    if (seconds != NULL) {
        *seconds = parsed;
    }
    if (text != NULL) {
        *text = NULL;
        if (parsed != 0) {
            *text = TimeUtil_GetTimeFormat(parsed, TRUE, TRUE);
        }
    }
    return Ok();
}

SnapshotError RoamingVMUpdateMasterPath(RoamingVMInfo *info)
{
    static const char name[] = "RoamingVMUpdateMasterPath";
    if (info->shadowLevel == 0 || info->masterPathChecked) {
        return Ok();
    }
    if (info->useProcessConfig) {
        Log("ROAMINGVM:  %s: Master mount point mismatch\n", name);
        return Err(SNAPSHOTERR_SHADOWCORRUPT);
    }
    Dictionary *shadow = Load(info->shadowConfigPath);
    if (shadow == NULL) {
        return Err(SNAPSHOTERR_MASTERCORRUPT);
    }
    char *parent = Dict_GetStringPlain(shadow, "", "roamingVM.parent");
    char *oldParent = Dict_GetStringPlain(shadow, "", "roamingVM.oldParent");
    SnapshotError err = Ok();
    bool repointed = false;
    if (*oldParent == '\0' && strcmp(parent, info->masterConfigPath) == 0) {
        info->masterPathChecked = TRUE;
    } else {
        Dict_SetStringPlain(shadow, info->masterConfigPath, "roamingVM.parent");
        if (Dictionary_Unlock(shadow, info->keyLocator, info->keyRing, 0)) {
            Dict_Unset(shadow, "roamingVM.oldParent");
            repointed =
                IterateDisks(info, DiskCbRepointToMaster, shadow, NULL, FALSE, FALSE, FALSE);
            if (!repointed) {
                Log("ROAMINGVM:  %s: Failed to repoint disks to parent\n", name);
                err = Err(SNAPSHOTERR_MASTERCORRUPT);
            }
        } else {
            Log("ROAMINGVM:  %s: Deferring mount point fix on locked VM\n", name);
            Dict_SetStringPlain(shadow, parent, "roamingVM.oldParent");
        }
        if (SNAPSHOT_IS_SUCCESS(err) && !Dictionary_WriteSync(shadow, info->shadowConfigPath)) {
            Log("ROAMINGVM:  %s: Unable to update shadow config file\n", name);
            err = Err(SNAPSHOTERR_SHADOWWRITE);
        }
        if (SNAPSHOT_IS_SUCCESS(err) && repointed) {
            info->masterPathChecked = TRUE;
        }
    }
    free(parent);
    free(oldParent);
    Dictionary_Free(shadow);
    return err;
}

SnapshotError Snapshot_UnlockRoamingVM(RoamingVMInfo *info, KeyLocatorState *sourceKeyLocator,
                                       KeySafeUserRing *sourceKeyRing)
{
    static const char name[] = "Snapshot_UnlockRoamingVM";
    if (info == NULL) {
        return Err(SNAPSHOTERR_INVAL);
    }
    if (sourceKeyLocator != NULL) {
        char *cache = NULL;
        size_t size = 0;
        if (KeyLocator_ExportKeyCache(sourceKeyLocator, &cache, &size) != KEYLOC_SUCCESS) {
            Log("ROAMINGVM:  %s: unable to export keys\n", name);
            return Err(SNAPSHOTERR_CRYPTO);
        }
        KeyLocError ke = KeyLocator_ImportKeyCache(info->keyLocator, cache, size);
        free(cache);
        if (ke != KEYLOC_SUCCESS) {
            Log("ROAMINGVM:  %s: unable to import keys\n", name);
            return Err(SNAPSHOTERR_CRYPTO);
        }
    }
    KeySafeUserRing_Destroy(info->keyRing);
    info->keyRing = NULL;
    if (sourceKeyRing != NULL &&
        KeySafeUserRing_Clone(sourceKeyRing, &info->keyRing) != KEYSAFE_SUCCESS) {
        Log("ROAMINGVM:  %s: unable to clone keyring\n", name);
        info->keyRing = NULL;
        return Err(SNAPSHOTERR_CRYPTO);
    }
    return RoamingVMUpdateMasterPath(info);
}

void Snapshot_SetRoamingVMInParent(const char *configPath, Bool enabled)
{
    static const char name[] = "Snapshot_SetRoamingVMInParent";
    if (configPath == NULL) {
        return;
    }
    char *full = File_FullPath(configPath);
    if (full == NULL) {
        Log("ROAMINGVM:  %s: File_FullPath failed on %s.\n", name, configPath);
        return;
    }
    Dictionary *dict = Load(full);
    free(full);
    if (dict == NULL) {
        Log("ROAMINGVM:  %s: Unable to load config file while setting Roaming VM toggle.\n", name);
        return;
    }
    char *parent = Dict_GetStringPlain(dict, NULL, "roamingVM.parent");
    Dictionary_Free(dict);
    if (parent == NULL) {
        Log("ROAMINGVM:  %s: Unable to get parent config file path while setting Roaming VM "
            "toggle.\n",
            name);
        return;
    }
    char *parentFull = File_FullPath(parent);
    if (parentFull == NULL) {
        Log("ROAMINGVM:  %s: File_FullPath failed on %s.\n", name, parent);
        free(parent);
        return;
    }
    free(parent);
    Dictionary *master = Load(parentFull);
    if (master == NULL) {
        Log("ROAMINGVM:  %s: Unable to load parent config file while setting Roaming VM "
            "toggle.\n",
            name);
    } else {
        Dict_SetBoolPlain(master, enabled, "roamingVM.enabled");
        if (!Dictionary_WriteSync(master, parentFull)) {
            Log("ROAMINGVM:  %s: Unable to update parent config file while setting Roaming VM "
                "toggle.\n",
                name);
        }
        Dictionary_Free(master);
    }
    free(parentFull);
}

Bool Snapshot_ClearRoamingVMConfig(const char *configPath)
{
    Dictionary *dict = Load(configPath);
    if (dict == NULL) {
        return FALSE;
    }
    SnapshotStringList *devices = NULL;
    if (Dictionary_IsEncrypted(dict) || !SNAPSHOT_IS_SUCCESS(Snapshot_GetCurrentDisks(
                                            configPath, NULL, NULL, &devices, NULL, NULL))) {
        Dictionary_Free(dict);
        return FALSE;
    }
    for (SnapshotStringList *d = devices; d != NULL; d = d->next) {
        for (const char *key : {"rcFileName", "wcFileName", "masterFileName"}) {
            Dict_Unset(dict, "%s.%s", d->str, key);
        }
    }
    Snapshot_FreeStringList(devices);
    Dictionary *kept = Dictionary_Create();
    Dictionary_Iterate(
        dict,
        [](const char *name, const char *value, int, void *data) {
            if (strncasecmp(name, "roamingVM.", 10) != 0 && value != NULL) {
                Dict_SetString((Dictionary *)data, value, "%s", name);
            }
        },
        kept, FALSE);
    Bool ok = Dictionary_Write(kept, configPath);
    Dictionary_Free(kept);
    Dictionary_Free(dict);
    return ok;
}
