// Writing a configuration record back, moving it through text buffers, expanding its file
// names against the VM's search path, and renewing its data key.
#include <string.h>

#include <string>

#include "crypto.h"
#include "cryptoError.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "diskLib.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"

namespace {

const char kWriteName[] = "SnapshotConfigInfoWriteToDict";

SnapshotError Success()
{
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

// The base name when the search path finds the same file by it, else the path as it is.
std::string ShortName(SnapshotConfigInfo *info, const char *path)
{
    char *base = NULL;
    File_GetPathName(path, NULL, &base);
    char *found = NULL;
    bool same = SnapshotFindFile(info, base, &found) && File_IsSameFile(found, path);
    std::string result = same ? base : path;
    free(base);
    free(found);
    return result;
}

void SetFileName(SnapshotConfigInfo *info, const char *path, SnapshotConfigDict *d,
                 const char *key)
{
    if (path == NULL) {
        SnapshotConfigSetString(NULL, d, NULL, "%s", key);
        return;
    }
    SnapshotConfigSetString(ShortName(info, path).c_str(), d, NULL, "%s", key);
}

struct TreeWriter {
    SnapshotConfigInfo *info;
    SnapshotConfigDict *vmsd;
    int snapshots;
    int screenshots;
};

void WriteVPlay(TreeWriter *w, const SnapshotVPlayInfo *v, const std::string &prefix, bool shortName)
{
    std::string key = prefix + ".fileName";
    if (shortName) {
        SetFileName(w->info, v->fileName, w->vmsd, key.c_str());
    } else {
        SnapshotConfigSetString(v->fileName, w->vmsd, NULL, "%s", key.c_str());
    }
    SnapshotConfigSetString(v->sessionName, w->vmsd, NULL, "%s.sessionName", prefix.c_str());
    SnapshotConfigSetInt64(v->elapsedTime, w->vmsd, 0, "%s.elapsedTime", prefix.c_str());
    SnapshotConfigSetInt64(v->brCnt, w->vmsd, 0, "%s.brCnt", prefix.c_str());
    SnapshotConfigSetInt64(v->eip, w->vmsd, 0, "%s.eip", prefix.c_str());
    SnapshotConfigSetInt64(v->ecx, w->vmsd, 0, "%s.ecx", prefix.c_str());
}

void WriteScreenshot(TreeWriter *w, SnapshotTreeInt *n)
{
    SnapshotConfigDict *d = w->vmsd;
    int m = w->screenshots++;
    SnapshotConfigSetLong(n->uid, d, 0, "screenshot%d.uid", m);
    SnapshotConfigSetString(n->filename, d, NULL, "screenshot%d.filename", m);
    SnapshotConfigSetLong(n->parent->uid, d, 0, "screenshot%d.snapshot", m);
    SnapshotConfigSetLong((int32)n->createTimeHigh, d, 0, "screenshot%d.createTimeHigh", m);
    SnapshotConfigSetLong((int32)n->createTimeLow, d, 0, "screenshot%d.createTimeLow", m);
    SnapshotConfigSetString(n->displayName, d, NULL, "screenshot%d.displayName", m);
    SnapshotConfigSetString(n->description, d, NULL, "screenshot%d.description", m);
    SnapshotConfigSetLong(n->clientFlags, d, 0, "screenshot%d.clientFlags", m);
    SnapshotConfigSetLong(n->numVPlays != 0, d, 0, "screenshot%d.numVPlays", m);
    if (n->numVPlays != 0) {
        WriteVPlay(w, &n->vplays[0], "screenshot" + std::to_string(m) + ".vplay", false);
    }
}

void WriteSnapshot(TreeWriter *w, SnapshotTreeInt *n)
{
    SnapshotConfigDict *d = w->vmsd;
    int i = w->snapshots++;
    SnapshotConfigSetLong(n->uid, d, 0, "snapshot%d.uid", i);
    SnapshotConfigSetString(n->filename, d, NULL, "snapshot%d.filename", i);
    SnapshotConfigSetLong(n->parent->uid, d, 0, "snapshot%d.parent", i);
    SnapshotConfigSetString(n->displayName, d, NULL, "snapshot%d.displayName", i);
    SnapshotConfigSetString(n->description, d, NULL, "snapshot%d.description", i);
    SnapshotConfigSetLong(n->type, d, 0, "snapshot%d.type", i);
    SnapshotConfigSetLong(n->clientFlags, d, 0, "snapshot%d.clientFlags", i);
    SnapshotConfigSetLong((int32)n->createTimeHigh, d, 0, "snapshot%d.createTimeHigh", i);
    SnapshotConfigSetLong((int32)n->createTimeLow, d, 0, "snapshot%d.createTimeLow", i);
    std::string prefix = "snapshot" + std::to_string(i);
    SnapshotConfigSetList(n->clones, d, (prefix + ".numClones").c_str(),
                          (prefix + ".clone").c_str());
    SnapshotConfigSetLong(n->numDisks, d, 0, "snapshot%d.numDisks", i);
    SnapshotStringList *tiers = NULL;
    for (int t = 0; n->tiers != NULL && n->tiers[t] != 0; t++) {
        SnapshotStringListAdd(&tiers, std::to_string(n->tiers[t]).c_str());
    }
    SnapshotConfigSetList(tiers, d, (prefix + ".numTiers").c_str(), (prefix + ".tiers").c_str());
    SnapshotStringListFree(tiers);
    for (int k = 0; k < n->numDisks; k++) {
        const SnapshotDiskInfo *disk = &n->disks[k];
        std::string diskKey = prefix + ".disk" + std::to_string(k);
        SetFileName(w->info, disk->fileName, d, (diskKey + ".fileName").c_str());
        if (disk->auxDeltaFileName != NULL) {
            SetFileName(w->info, disk->auxDeltaFileName, d,
                        (prefix + ".auxDeltaDisk" + std::to_string(k) + ".fileName").c_str());
        }
        SnapshotConfigSetString(disk->node, d, NULL, "%s.node", diskKey.c_str());
        SnapshotConfigSetLong(disk->mode, d, 0, "%s.mode", diskKey.c_str());
    }
    SnapshotConfigSetLong(n->numVPlays, d, 0, "snapshot%d.numVPlays", i);
    for (int v = 0; v < n->numVPlays; v++) {
        WriteVPlay(w, &n->vplays[v], prefix + ".vplay" + std::to_string(v), true);
    }
}

SnapshotError WriteNode(SnapshotTreeInt *n, void *data)
{
    TreeWriter *w = (TreeWriter *)data;
    if (n->parent == NULL) {  // the root; a snapshot without a file name is still kept
        return Success();
    }
    if (n->type == SNAPSHOT_TYPE_SCREENSHOT) {
        WriteScreenshot(w, n);
    } else {
        WriteSnapshot(w, n);
    }
    return Success();
}

void WriteKeys(SnapshotConfigInfo *info, SnapshotConfigDict *vm)
{
    char *text = NULL;
    size_t size = 0;
    if (info->dataKey != NULL &&
        CryptoKey_Export(info->dataKey, NULL, &text, &size) != CRYPTO_ERROR_SUCCESS) {
        Log("SNAPSHOT: %s: Snapshot config write of data key failed.\n", kWriteName);
        text = NULL;
    }
    SnapshotConfigSetString(text, vm, NULL, "dataFileKey");
    if (text != NULL) {
        Crypto_Free(text, size + 1);
    }
    text = NULL;
    if (info->ancestorDataKeys != NULL) {
        KeySafeError ke = KeySafeUserRing_Export(info->ancestorDataKeys, FALSE, &text, &size);
        if (ke != KEYSAFE_SUCCESS) {
            Log("SNAPSHOT: %s: Snapshot config write of parent data key ring failed: %s.\n",
                kWriteName, KeySafeError_ToString(ke));
            text = NULL;
        }
    }
    SnapshotConfigSetString(text, vm, NULL, "ancestorDataFileKeys");
    if (text != NULL) {
        Crypto_Free(text, size + 1);
    }
}

void WriteTiers(SnapshotConfigInfo *info, SnapshotConfigDict *vm)
{
    int k = 0;
    for (int i = 0; i < info->numRollingTiers; i++) {
        SnapshotRollingTier *t = &info->rollingTiers[i];
        if (t->uid == 0) {
            continue;
        }
        for (int b = 0; t->baseTier != 0 && b < info->numRollingTiers; b++) {
            const SnapshotRollingTier *base = &info->rollingTiers[b];
            if (base->uid == t->baseTier && base != t) {
                int interval = base->interval * t->baseTierInterval;
                if (interval != t->interval) {
                    Log("SNAPSHOT: Changing tier %d's interval from %d to %d to match "
                        "baseTierInterval.\n",
                        t->uid, t->interval, interval);
                    t->interval = interval;
                }
                break;
            }
        }
        SnapshotConfigSetLong(t->uid, vm, 0, "rollingTier%d.uid", k);
        SnapshotConfigSetLong(t->interval, vm, 0, "rollingTier%d.interval", k);
        SnapshotConfigSetLong(t->timeSinceLast, vm, 0, "rollingTier%d.timeSincelast", k);
        SnapshotConfigSetLong(t->maximum, vm, 0, "rollingTier%d.maximum", k);
        SnapshotConfigSetLong(t->baseTier, vm, 0, "rollingTier%d.baseTier", k);
        SnapshotConfigSetLong(t->baseTierInterval, vm, 0, "rollingTier%d.baseTierInterval", k);
        SnapshotConfigSetLong(t->baseTierSnapshotCount, vm, 0,
                              "rollingTier%d.baseTierSnapshotCount", k);
        SnapshotConfigSetBool(t->recording, vm, FALSE, "rollingTier%d.recording", k);
        SnapshotConfigSetBool(t->replaying, vm, FALSE, "rollingTier%d.replaying", k);
        SnapshotConfigSetBool(t->live, vm, FALSE, "rollingTier%d.live", k);
        SnapshotConfigSetLong(t->clientFlags, vm, 0, "rollingTier%d.clientFlags", k);
        SnapshotConfigSetString(t->displayName, vm, NULL, "rollingTier%d.displayName", k);
        SnapshotConfigSetString(t->description, vm, NULL, "rollingTier%d.description", k);
        k++;
    }
    SnapshotConfigSetLong(k, vm, 0, "snapshot.numRollingTiers");
}

}  // namespace

void SnapshotConfigInfoWriteToDict(SnapshotConfigInfo *info, SnapshotConfigDict *vm,
                                   SnapshotConfigDict *vmsd)
{
    if (info->configVersion == NULL || SnapshotCompareVersion(info->configVersion, "8") < 0) {
        SnapshotConfigSetString("8", vm, "1", "config.version");
        free(info->configVersion);
        info->configVersion = Util_SafeStrdup("8");
    }
    SnapshotConfigSetString(info->snapshotVersion, vmsd, "1", "snapshot.version");
    SnapshotConfigSetLong(info->lastUID, vmsd, 0, "snapshot.lastUID");
    SnapshotConfigSetString(info->workingDir, vm, NULL, "workingDir");
    SnapshotConfigSetLong(info->current != NULL ? info->current->uid : 0, vmsd, 0,
                          "snapshot.current");
    SnapshotConfigSetBool(info->vmStateReadOnly, vm, FALSE, "checkpoint.vmState.readOnly");
    SnapshotConfigSetBool(info->needConsolidate, vmsd, FALSE, "snapshot.needConsolidate");
    // The search path is read with the working folder put in front; that part is not stored.
    char *searchPath = info->fileSearchPath != NULL ? Util_SafeStrdup(info->fileSearchPath) : NULL;
    if (info->workingDir != NULL && searchPath != NULL) {
        size_t len = strlen(info->workingDir);
        if (strncmp(searchPath, info->workingDir, len) == 0 && searchPath[len] == ';') {
            memmove(searchPath, searchPath + len + 1, strlen(searchPath + len + 1) + 1);
        }
    }
    SnapshotConfigSetString(searchPath, vm, ".", "fileSearchPath");
    free(searchPath);
    SnapshotConfigSetLong(info->maxSnapshots, vm, -1, "snapshot.maxSnapshots");
    SnapshotConfigSetInt64(info->minFreeSpace, vm, 0, "snapshot.minFreeSpace");
    SnapshotConfigSetBool(info->applianceViewEnabled, vm, FALSE, "applianceView.enabled");
    SnapshotConfigSetString(info->applianceCoverLogo, vm, NULL, "applianceView.coverPage.logo");
    SnapshotConfigSetString(info->applianceCoverName, vm, NULL, "applianceView.coverPage.name");
    SnapshotConfigSetString(info->applianceCoverAuthor, vm, NULL,
                            "applianceView.coverPage.author");
    SnapshotConfigSetString(info->applianceCoverVersion, vm, NULL,
                            "applianceView.coverPage.version");
    SnapshotConfigSetString(info->applianceCoverText, vm, NULL, "applianceView.coverPage.text");

    SnapshotConfigSetLong(info->mruCount, vmsd, 4, "snapshot.mru.maxNum");
    for (int i = 0; i < info->mruCount; i++) {
        SnapshotConfigSetLong(info->mru[i], vmsd, 0, "snapshot.mru%d.uid", i);
    }

    TreeWriter writer = {info, vmsd, 0, 0};
    if (info->root != NULL) {
        SnapshotTreeIntIterate(info->root, WriteNode, &writer);
    }
    SnapshotConfigSetLong(writer.snapshots, vmsd, 0, "snapshot.numSnapshots");
    SnapshotConfigSetLong(writer.screenshots, vmsd, 0, "screenshot.numScreenshots");

    char *stateBase = NULL;
    if (info->vmState != NULL) {
        File_GetPathName(info->vmState, NULL, &stateBase);
    }
    SnapshotConfigSetString(stateBase, vm, NULL, "checkpoint.vmState");
    free(stateBase);
    SnapshotConfigSetString(info->nvram, vm, "nvram", "nvram");
    SnapshotConfigSetString(info->extendedConfigFile, vm, NULL, "extendedConfigFile");
    SnapshotConfigSetBool(info->templateVM, vm, FALSE, "templateVM");

    SnapshotConfigSetList(info->cloneOf, vmsd, "numCloneOf", "cloneOf");
    SnapshotConfigSetList(info->sentinels, vmsd, "numSentinels", "sentinel");
    SnapshotStringList *oldCloneOf = SnapshotConfigGetList(vm, "numCloneOf", "cloneOf");
    if (oldCloneOf != NULL) {
        SnapshotConfigSetList(info->cloneOf, vm, "numCloneOf", "cloneOf");
    }
    SnapshotStringListFree(oldCloneOf);
    SnapshotConfigSetStringPlain(info->displayName, vm, NULL, "displayName");
    WriteKeys(info, vm);

    SnapshotTreeInt *cs = info->currentState;
    for (int i = 0; cs != NULL && i < cs->numDisks; i++) {
        const SnapshotDiskInfo *disk = &cs->disks[i];
        std::string key = std::string(disk->node) + ".fileName";
        SetFileName(info, disk->fileName, vm, key.c_str());
        SnapshotConfigSetString(disk->baseUrl, vm, NULL, "%s.baseUrl", disk->node);
        SnapshotConfigSetString(disk->rcFileName, vm, NULL, "%s.rcFileName", disk->node);
    }
    WriteTiers(info, vm);
}

// Replaces the file as a whole, so that a crash leaves the old or the new content.
static Bool WriteDictionary(Dictionary *dict, const char *path)
{
    return Dictionary_WriteSync(dict, path);
}

SnapshotError SnapshotConfigWrite(SnapshotConfigInfo *info)
{
    static const char name[] = "SnapshotConfigWrite";
    if (info->vmDict.dirty) {
        if (info->openMode != SNAPSHOT_OPEN_LOCK_WRITE ||
            !WriteDictionary(info->vmDict.dict, info->cfgFilename)) {
            Log("SNAPSHOT: %s: Dictionary failed to write config file '%s'.\n", name,
                info->cfgFilename);
            return SnapshotLogFailure(name, SnapshotMakeError(SNAPSHOTERR_DICTIONARY, 0));
        }
        info->vmDict.dirty = FALSE;
    }
    if (info->vmsdDict.dirty) {
        if (info->openMode != SNAPSHOT_OPEN_LOCK_WRITE ||
            !Dictionary_Rekey(info->vmsdDict.dict, info->dataKeyRing) ||
            !WriteDictionary(info->vmsdDict.dict, info->vmsdFilename)) {
            Log("SNAPSHOT: %s: Failed to write vmsd file '%s'.\n", name, info->vmsdFilename);
            return SnapshotLogFailure(name, SnapshotMakeError(SNAPSHOTERR_DICTIONARY, 0));
        }
        info->vmsdDict.dirty = FALSE;
    }
    return Success();
}

SnapshotError SnapshotConfigInfoWrite(SnapshotConfigInfo *info)
{
    Dictionary_ClearPreserveKeys(info->vmsdDict.dict);
    info->vmsdDict.dirty = FALSE;
    SnapshotConfigInfoWriteToDict(info, &info->vmDict, &info->vmsdDict);
    return SnapshotConfigWrite(info);
}

SnapshotError SnapshotConfigInfoCopySettings(SnapshotConfigInfo *src, SnapshotConfigInfo *dst)
{
    SnapshotConfigDict *s = &src->vmDict;
    SnapshotConfigDict *d = &dst->vmDict;
    static const char *const strings[] = {"snapshot.action", "priority.grabbed",
                                          "priority.ungrabbed", "castrelFile", "uuid.bios",
                                          "uuid.location", "uuid.action", "policy.vm.mvmtid"};
    for (const char *key : strings) {
        char *v = SnapshotConfigGetString(s, NULL, "%s", key);
        SnapshotConfigSetString(v, d, NULL, "%s", key);
        free(v);
    }
    char *managed = SnapshotConfigGetString(s, "UNKNOWN", "policy.vm.managedVM");
    SnapshotConfigSetString(managed, d, "UNKNOWN", "policy.vm.managedVM");
    free(managed);
    static const struct {
        const char *key;
        Bool def;
    } bools[] = {{"inVMTeam", FALSE},           {"mainMem.partialLazySave", TRUE},
                 {"mainMem.partialLazyRestore", FALSE}, {"mainMem.pageFileSave", FALSE},
                 {"mainMem.traceSave", TRUE},   {"policy.vm.managedVMTemplate", FALSE}};
    for (const auto &b : bools) {
        SnapshotConfigSetBool(SnapshotConfigGetBool(s, b.def, "%s", b.key), d, b.def, "%s", b.key);
    }
    static const struct {
        const char *key;
        int32 def;
    } longs[] = {{"mainMem.ioBlockPages", 32},
                 {"mainMem.ioWait", 50},
                 {"mainMem.prefetchMB", -1},
                 {"statelog.session.maxMB", 0}};
    for (const auto &l : longs) {
        SnapshotConfigSetLong(SnapshotConfigGetLong(s, l.def, "%s", l.key), d, l.def, "%s", l.key);
    }
    int32 tiers = SnapshotConfigGetLong(s, 0, "snapshot.numRollingTiers");
    SnapshotConfigSetLong(tiers, d, 0, "snapshot.numRollingTiers");
    static const char *const tierLongs[] = {"uid", "interval", "maximum", "baseTier",
                                            "baseTierInterval", "baseTierSnapshotCount",
                                            "clientFlags"};
    static const char *const tierBools[] = {"recording", "replaying", "live"};
    for (int32 i = 0; i >= 0 && i < tiers && i < SNAPSHOT_MAX_TIERS; i++) {
        for (const char *f : tierLongs) {
            SnapshotConfigSetLong(SnapshotConfigGetLong(s, 0, "rollingTier%d.%s", i, f), d, 0,
                                  "rollingTier%d.%s", i, f);
        }
        for (const char *f : tierBools) {
            SnapshotConfigSetBool(SnapshotConfigGetBool(s, FALSE, "rollingTier%d.%s", i, f), d,
                                  FALSE, "rollingTier%d.%s", i, f);
        }
    }
    return SnapshotConfigWrite(dst);
}

SnapshotError SnapshotConfigInfoWriteToBuffers(SnapshotConfigInfo *info, char **vmText,
                                               size_t *vmLen, char **vmsdText, size_t *vmsdLen)
{
    *vmText = *vmsdText = NULL;
    SnapshotConfigDict vm = {Dictionary_Create(), FALSE};
    SnapshotConfigDict vmsd = {Dictionary_Create(), FALSE};
    SnapshotConfigInfoWriteToDict(info, &vm, &vmsd);
    SnapshotConfigSetString(info->vmPath, &vm, NULL, "vmPath");
    SnapshotConfigSetString(info->vmsdFilename, &vm, NULL, "vmsdFilename");
    SnapshotConfigSetString(info->cfgFilename, &vm, NULL, "cfgFilename");
    SnapshotConfigSetString(info->vmName, &vm, NULL, "vmName");
    Bool ok = Dictionary_WriteToBuffer(vm.dict, FALSE, vmText, vmLen);
    if (ok && !Dictionary_WriteToBuffer(vmsd.dict, FALSE, vmsdText, vmsdLen)) {
        free(*vmText);
        *vmText = NULL;
        ok = FALSE;
    }
    Dictionary_Free(vm.dict);
    Dictionary_Free(vmsd.dict);
    return ok ? Success() : SnapshotMakeError(SNAPSHOTERR_DICTIONARY, 0);
}

SnapshotError SnapshotConfigInfoReadFromBuffers(const char *vmText, const char *vmsdText,
                                                SnapshotConfigInfo **out)
{
    static const char name[] = "SnapshotConfigInfoReadFromBuffers";
    *out = NULL;
    SnapshotConfigInfo *info = (SnapshotConfigInfo *)Util_SafeCalloc(1, sizeof *info);
    FileIO_Invalidate(&info->vmFd);
    FileIO_Invalidate(&info->vmsdFd);
    info->openMode = SNAPSHOT_OPEN_LOCK_READ;
    info->vmDict.dict = Dictionary_Create();
    info->vmsdDict.dict = Dictionary_Create();
    // The loader wants writable texts.
    char *vmCopy = Util_SafeStrdup(vmText != NULL ? vmText : "");
    char *vmsdCopy = Util_SafeStrdup(vmsdText != NULL ? vmsdText : "");
    Bool loaded = Dictionary_LoadFromBuffer(info->vmDict.dict, vmCopy, 18, FALSE) &&
                  Dictionary_LoadFromBuffer(info->vmsdDict.dict, vmsdCopy, 18, FALSE);
    free(vmCopy);
    free(vmsdCopy);
    SnapshotError err = Success();
    if (!loaded) {
        Log("SNAPSHOT: %s: Unable to load config dictionary from buffer.\n", name);
        err = SnapshotMakeError(SNAPSHOTERR_DICTIONARY, 0);
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotConfigInfoReadDataKeys(info, name,
                                             "Couldn't add data key to all data key ring.");
    }
    if (SNAPSHOT_IS_SUCCESS(err)) {
        char **fields[] = {&info->vmPath, &info->vmsdFilename, &info->cfgFilename,
                           &info->vmName};
        const char *keys[] = {"vmPath", "vmsdFilename", "cfgFilename", "vmName"};
        for (size_t i = 0; i < 4; i++) {
            char *value = SnapshotConfigGetString(&info->vmDict, NULL, "%s", keys[i]);
            *fields[i] = value != NULL ? value : Util_SafeStrdup("");
        }
        info->configVersion = SnapshotConfigGetString(&info->vmDict, "1", "config.version");
        err = SnapshotConfigInfoReadFromDictionaries(&info->vmDict, &info->vmsdDict,
                                                     SNAPSHOT_OPEN_LOCK_READ, info);
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotLogFailure(name, err);
        SnapshotConfigInfoFree(info);
        return err;
    }
    *out = info;
    return err;
}

// Expansion.

SnapshotError SnapshotConfigInfoExpandVM(SnapshotConfigInfo *info)
{
    if (info->vmState != NULL) {
        char *found = NULL;
        if (!SnapshotFindFile(info, info->vmState, &found)) {
            Log("SNAPSHOT: %s: Unable to find '%s'.  Setting vmState to NULL.\n",
                "SnapshotConfigInfoExpandVM", info->vmState);
        }
        free(info->vmState);
        info->vmState = found;
    }
    if (info->nvram != NULL) {
        free(info->nvramPath);
        info->nvramPath = Str_SafeAsprintf(NULL, "%s/%s", info->vmPath, info->nvram);
    }
    if (info->extendedConfigFile != NULL) {
        free(info->extendedConfigPath);
        info->extendedConfigPath =
            Str_SafeAsprintf(NULL, "%s/%s", info->vmPath, info->extendedConfigFile);
    }
    return Success();
}

namespace {

struct Finder {
    SnapshotConfigInfo *info;
    Bool tolerateMissing;
    SnapshotMissingFile *report;
    Bool allFound;
};

const char kExpandName[] = "SnapshotConfigInfoExpandDisksInt";

void Report(SnapshotMissingFile *report, const char *name)
{
    if (report != NULL) {
        free(report->fileName);
        report->kind = 0;
        report->fileName = name != NULL ? Util_SafeStrdup(name) : NULL;
    }
}

// Looks a name up; a missing one is reported once per node and ends the node's search.
Bool SnapshotConfigExtFinder(Finder *f, const char *name, char **found)
{
    if (SnapshotFindFile(f->info, name, found)) {
        return TRUE;
    }
    Log("SNAPSHOT: %s: Unable to find file: '%s'\n", kExpandName, name);
    if (!f->tolerateMissing && f->allFound) {
        Report(f->report, name);
    }
    f->allFound = FALSE;
    return FALSE;
}

void ExtentCallback(void *data, const char *extentFile)
{
    Finder *f = (Finder *)data;
    char *found = NULL;
    if (f->allFound) {
        SnapshotConfigExtFinder(f, extentFile, &found);
    }
    free(found);
}

}  // namespace

static SnapshotError SnapshotConfigInfoExpandDisksInt(SnapshotTreeInt *node, void *data)
{
    Finder *f = (Finder *)data;
    SnapshotError missing = f->tolerateMissing ? Success()
                                               : SnapshotMakeError(SNAPSHOTERR_NOTFOUND, 0);
    f->allFound = TRUE;
    for (int i = 0; i < node->numDisks; i++) {
        SnapshotDiskInfo *disk = &node->disks[i];
        if (disk->fileName == NULL) {
            if (disk->baseUrl == NULL) {
                Log("SNAPSHOT: %s: No filename or baseUrl for device '%s'.\n", kExpandName,
                    disk->node != NULL ? disk->node : "");
                return SnapshotMakeError(SNAPSHOTERR_CONFIG, 0);
            }
            continue;
        }
        char *found = NULL;
        if (!SnapshotConfigExtFinder(f, disk->fileName, &found)) {
            return missing;
        }
        free(disk->fileName);
        disk->fileName = found;
        SnapshotError err =
            SnapshotEnumExtentFiles(disk->fileName, f->info->allDataKeys, ExtentCallback, f);
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            Report(f->report, disk->fileName);
            Log("SNAPSHOT: %s: Failed to enumerate the disks for '%s'.\n", kExpandName,
                disk->fileName);
            return f->tolerateMissing ? Success() : err;
        }
        if (!f->allFound) {
            return missing;
        }
    }
    return Success();
}

SnapshotError SnapshotConfigInfoExpandDisks(SnapshotConfigInfo *info, Bool tolerateMissing,
                                            SnapshotMissingFile *report)
{
    static const char name[] = "SnapshotConfigInfoExpandDisks";
    Finder finder = {info, tolerateMissing, report, TRUE};
    SnapshotError err = SnapshotConfigInfoExpandDisksInt(info->currentState, &finder);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s: SnapshotConfigInfoExpandDisksInt Error %d\n", name,
            SNAPSHOT_ERROR_TYPE(err));
        return err;
    }
    err = SnapshotTreeIntIterate(info->root, SnapshotConfigInfoExpandDisksInt, &finder);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s: SnapshotTreeIntIterate Error %d\n", name, SNAPSHOT_ERROR_TYPE(err));
    }
    return err;
}

SnapshotError SnapshotConfigInfoExpand(SnapshotConfigInfo *info, Bool tolerateMissing)
{
    static const char name[] = "SnapshotConfigInfoExpand";
    SnapshotError err = SnapshotConfigInfoExpandVM(info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s: SnapshotConfigInfoExpandVM Error %d\n", name, SNAPSHOT_ERROR_TYPE(err));
        return err;
    }
    err = SnapshotConfigInfoExpandDisks(info, tolerateMissing, NULL);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s SnapshotConfigInfoExpandDisks: Error %d\n", name,
            SNAPSHOT_ERROR_TYPE(err));
    }
    return err;
}

SnapshotError SnapshotConfigGenNewDataKeys(SnapshotConfigInfo *info)
{
    static const char name[] = "SnapshotConfigGenNewDataKeys";
    SnapshotError crypto = SnapshotMakeError(SNAPSHOTERR_CRYPTO, 0);
    KeySafeError ke;
    if (info->dataKey != NULL) {
        if (info->ancestorDataKeys == NULL &&
            (ke = KeySafeUserRing_Create(&info->ancestorDataKeys)) != KEYSAFE_SUCCESS) {
            Log("SNAPSHOT: %s: Failed to create new parent data keys: %s.\n", name,
                KeySafeError_ToString(ke));
            return crypto;
        }
        if ((ke = KeySafeUserRing_AddKey(info->ancestorDataKeys, info->dataKey)) !=
            KEYSAFE_SUCCESS) {
            Log("SNAPSHOT: %s: Failed to add key to parent data keys: %s.\n", name,
                KeySafeError_ToString(ke));
            return crypto;
        }
    }
    CryptoKey_Free(info->dataKey);
    info->dataKey = NULL;
    const CryptoCipher *cipher = NULL;
    if ((ke = KeySafeUserRing_GetAppropriateCipher(info->userRing, &cipher)) != KEYSAFE_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to determine cipher type: %s.\n", name,
            KeySafeError_ToString(ke));
        return crypto;
    }
    KeySafeUserRing_Destroy(info->dataKeyRing);
    info->dataKeyRing = NULL;
    CryptoError ce = CryptoKey_Generate(cipher, &info->dataKey);
    if (ce != CRYPTO_ERROR_SUCCESS) {
        info->dataKey = NULL;
        Log("SNAPSHOT: %s: Failed to generate new data key: %s.\n", name,
            CryptoError_ToString(ce));
        return crypto;
    }
    if ((ke = KeySafeUserRing_Create(&info->dataKeyRing)) != KEYSAFE_SUCCESS ||
        (ke = KeySafeUserRing_AddKey(info->dataKeyRing, info->dataKey)) != KEYSAFE_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to make the data key's ring: %s.\n", name,
            KeySafeError_ToString(ke));
        return crypto;
    }
    if (info->allDataKeys == NULL &&
        (ke = KeySafeUserRing_Create(&info->allDataKeys)) != KEYSAFE_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to create new all data keys: %s.\n", name,
            KeySafeError_ToString(ke));
        return crypto;
    }
    if ((ke = KeySafeUserRing_AddKey(info->allDataKeys, info->dataKey)) != KEYSAFE_SUCCESS) {
        Log("SNAPSHOT: %s: Failed to add key to all data keys: %s.\n", name,
            KeySafeError_ToString(ke));
        return crypto;
    }
    return Success();
}
