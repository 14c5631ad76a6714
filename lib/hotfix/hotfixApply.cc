// Applying a hot fix to the VM it names. The target comes from the file's clear "cfgPath"
// field, which anyone can write: it is used only when it resolves to an existing
// configuration file of a managed VM, and only that file and its policy file are changed.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "hotfixInt.h"
#include "hotfixRoaming.h"
#include "keySafe.h"
#include "koru.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"

namespace {

const char kApply[] = "Hotfix_ApplyHotfixFile";
const char kPasswordFix[] = "HotfixApplyPasswordFix";
// Backups are numbered "%.3d"; past that range there is no free name.
constexpr int kMaxBackups = 1000;

struct ApplyState {
    Hotfix *hotfix = NULL;
    std::string target;
    HotfixRoamingInfo roaming = {};
    KeySafeUserRing *ring = NULL;
    Dictionary *policy = NULL;
    std::string policyPath;
    std::string backup;  // where the replaced configuration went

    ~ApplyState()
    {
        HotfixFree(hotfix);
        HotfixRoaming_Free(&roaming);
        KeySafeUserRing_Destroy(ring);
        Dictionary_Free(policy);
    }
};

std::string BackupName(const std::string &configPath, int number)
{
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%.3d", number);
    return configPath + suffix;
}

// The canonical path of an existing configuration file of a managed VM, or "".
std::string ManagedTarget(const char *cfgPath)
{
    char resolved[PATH_MAX];
    if (realpath(cfgPath, resolved) == NULL || !File_IsFile(resolved) ||
        !KORU_IsManagedVM(resolved)) {
        return "";
    }
    return resolved;
}

HotfixError ResolveTarget(ApplyState *s)
{
    char *cfgPath = NULL;
    HotfixGetNamedField(s->hotfix, "cfgPath", &cfgPath);
    if (cfgPath == NULL || *cfgPath == '\0') {
        free(cfgPath);
        Log("%s: could not get target config file.\n", kApply);
        return HOTFIX_ERR_BAD_DATA;
    }
    s->target = ManagedTarget(cfgPath);
    free(cfgPath);
    if (s->target.empty()) {
        Log("%s: the target is not a managed VM's configuration file.\n", kApply);
        return HOTFIX_ERR_TARGET;
    }
    const char *errorText = "";
    if (!HotfixRoaming_Init(s->target.c_str(), &s->roaming, &errorText)) {
        Log("%s: failed in call to initialize roaming VM cache: %s.\n", kApply, errorText);
        return HOTFIX_ERR_TARGET;
    }
    if (s->roaming.isRoaming) {
        if (s->roaming.shadowConfigPath == NULL || s->roaming.masterDir == NULL) {
            Log("%s: failed to get shadow config file and master directory.\n", kApply);
            return HOTFIX_ERR_TARGET;
        }
        s->target = s->roaming.shadowConfigPath;
    }
    if (!KORU_SetVMPath(s->target.c_str())) {
        return HOTFIX_ERR_TARGET;
    }
    if (s->roaming.isRoaming) {
        KORU_SetResourceDir(s->roaming.masterDir);
    }
    return HOTFIX_OK;
}

HotfixError LoadKeys(ApplyState *s)
{
    if (!Obfuskey_GetKeyRing(s->target.c_str(), &s->ring)) {
        const char *messages = Msg_GetMessagesAndReset();
        Log("%s: could not get obfuscation keys: %s\n", kApply, messages ? messages : "");
        return HOTFIX_ERR_TARGET;
    }
    return HOTFIX_OK;
}

HotfixError CheckApproved(ApplyState *s)
{
    char *response = NULL;
    HotfixError err = HotfixGetNamedField(s->hotfix, "response.type", &response);
    if (err != HOTFIX_OK || response == NULL) {
        Log("%s: error getting hotfix response: %d.\n", kApply, err);
        free(response);
        return HOTFIX_ERR_BAD_DATA;
    }
    bool approved = strcmp(response, "approved") == 0;
    free(response);
    return approved ? HOTFIX_OK : HOTFIX_ERR_NOT_APPROVED;
}

HotfixError LoadPolicy(ApplyState *s)
{
    char *path = NULL;
    if (!KORU_GetPath(KORU_PATH_POLICY, &path)) {
        Log("%s: error loading policy file: %s.\n", kApply, "no path");
        return HOTFIX_ERR_TARGET;
    }
    s->policyPath = path;
    free(path);
    s->policy = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(s->policy, s->policyPath.c_str(), NULL, s->ring, 0)) {
        const char *messages = Msg_GetMessagesAndReset();
        Log("%s: error loading policy file: %s.\n", kApply, messages ? messages : "");
        return HOTFIX_ERR_TARGET;
    }
    char *masterId = Dict_GetString(s->policy, NULL, "header.support.mvmtid");
    bool hasMaster = masterId != NULL && *masterId != '\0';
    free(masterId);
    return hasMaster ? HOTFIX_OK : HOTFIX_ERR_TARGET;
}

// A decimal field of the hot fix; 0 when missing.
HotfixError GetNumber(Hotfix *hotfix, const char *name, int64 *number)
{
    char *text = NULL;
    HotfixError err = HotfixGetNamedField(hotfix, name, &text);
    *number = 0;
    if (err == HOTFIX_OK && text != NULL && *text != '\0') {
        char *end = NULL;
        *number = strtoll(text, &end, 10);
        err = *end == '\0' ? HOTFIX_OK : HOTFIX_ERR_BAD_DATA;
    }
    free(text);
    return err;
}

HotfixError CheckMasterAndGeneration(ApplyState *s)
{
    char *masterId = NULL;
    HotfixError err = HotfixGetNamedField(s->hotfix, "masterID", &masterId);
    if (err != HOTFIX_OK || masterId == NULL || *masterId == '\0') {
        Log("%s: error getting the hotfix master ID: %d.\n", kApply, err);
        free(masterId);
        return HOTFIX_ERR_BAD_DATA;
    }
    char *policyMaster = Dict_GetString(s->policy, "", "header.support.mvmtid");
    bool sameMaster = strcasecmp(masterId, policyMaster) == 0;
    free(masterId);
    free(policyMaster);
    int64 generation = 0;
    if ((err = GetNumber(s->hotfix, "genID", &generation)) != HOTFIX_OK) {
        return err;
    }
    if (!sameMaster) {
        Log("%s: master ID mismatch.\n", kApply);
        return HOTFIX_ERR_MASTER_MISMATCH;
    }
    if (generation != Dict_GetInt64(s->policy, 0, "header.support.genID")) {
        Log("%s: generation ID mismatch.\n", kApply);
        return HOTFIX_ERR_GENERATION_MISMATCH;
    }
    Dict_SetInt64(s->policy, generation + 1, "header.support.genID");
    return HOTFIX_OK;
}

// Moves the configuration aside to the first free numbered name.
HotfixError BackUpConfig(ApplyState *s)
{
    for (int number = 0; number < kMaxBackups; number++) {
        std::string name = BackupName(s->target, number);
        if (File_Exists(name.c_str())) {
            continue;
        }
        if (!File_Rename(s->target.c_str(), name.c_str())) {
            return HOTFIX_ERR_FILE;
        }
        s->backup = name;
        return HOTFIX_OK;
    }
    Log("%s: no free backup name for the config file.\n", kPasswordFix);
    return HOTFIX_ERR_FILE;
}

// Puts the configuration moved aside by BackUpConfig back in place.
void RestoreConfig(ApplyState *s)
{
    if (s->backup.empty()) {
        return;
    }
    File_UnlinkNoFollowIfExists(s->target.c_str());
    if (!File_Rename(s->backup.c_str(), s->target.c_str())) {
        Log("%s: could not restore the config file from its backup.\n", kPasswordFix);
    }
    s->backup.clear();
}

HotfixError ReplaceEncryptedConfig(ApplyState *s, Dictionary *config)
{
    if (!Dictionary_IsEncrypted(config)) {
        Log("%s: config file is unexpectedly unencrypted.\n", kPasswordFix);
        return HOTFIX_ERR_BAD_DATA;
    }
    HotfixError err = BackUpConfig(s);
    if (err != HOTFIX_OK) {
        return err;
    }
    if ((err = HotfixExtractDataFile(s->hotfix, s->target.c_str())) != HOTFIX_OK) {
        Log("%s: failed to unpack new config file: %d.\n", kPasswordFix, err);
        RestoreConfig(s);
    }
    return err;
}

HotfixError SetNewChallenge(ApplyState *s, Dictionary *config)
{
    if (Dictionary_IsEncrypted(config)) {
        Log("%s: config file is unexpectedly encrypted.\n", kPasswordFix);
        return HOTFIX_ERR_BAD_DATA;
    }
    char *challenge = NULL;
    HotfixError err = HotfixGetNamedField(s->hotfix, "response.newChallenge", &challenge);
    if (err != HOTFIX_OK) {
        Log("%s: error getting new password challenge: %d.\n", kPasswordFix, err);
    } else if (challenge == NULL || *challenge == '\0') {
        Log("%s: no new challenge in the hotfix.\n", kPasswordFix);
        err = HOTFIX_ERR_BAD_DATA;
    } else {
        Dict_SetString(s->policy, challenge, "metadata.goofyCryptoSupport.authWithNoEnc");
    }
    free(challenge);
    return err;
}

HotfixError CheckShadowLevel(ApplyState *s)
{
    if (!s->roaming.isRoaming) {
        return HOTFIX_OK;
    }
    int64 level = 0;
    HotfixError err = GetNumber(s->hotfix, "shadowLevel", &level);
    if (err != HOTFIX_OK) {
        Log("%s: error getting shadow level from hotfix: %d.\n", kPasswordFix, err);
        return HOTFIX_ERR_BAD_DATA;
    }
    if (level != s->roaming.shadowLevel) {
        Log("%s: shadow level mismatch. Can't apply this hotfix to this pocket KORU.\n",
            kPasswordFix);
        return HOTFIX_ERR_SHADOW_MISMATCH;
    }
    return HOTFIX_OK;
}

HotfixError ApplyPasswordFix(ApplyState *s)
{
    HotfixError err = CheckShadowLevel(s);
    if (err != HOTFIX_OK) {
        return err;
    }
    if (s->hotfix == NULL || s->target.empty() || s->policy == NULL || s->ring == NULL) {
        Log("%s: invalid arguments to function.\n", kPasswordFix);
        return HOTFIX_ERR_INVALID_ARGS;
    }
    char *level = Dict_GetString(s->policy, NULL, "pkgSettings.runtimeCrypto");
    if (level == NULL) {
        Log("%s: could not get crypto level.\n", kPasswordFix);
        return HOTFIX_ERR_BAD_DATA;
    }
    bool clear = strcasecmp(level, "clear") == 0;
    free(level);
    Dictionary *config = Dictionary_Create();
    if (!Dictionary_Load(config, s->target.c_str(), 0)) {
        Log("%s: unable to load config file dictionary.\n", kPasswordFix);
        err = HOTFIX_ERR_FILE;
    } else {
        err = clear ? SetNewChallenge(s, config) : ReplaceEncryptedConfig(s, config);
    }
    Dictionary_Free(config);
    return err;
}

HotfixError ApplyRequest(ApplyState *s)
{
    char *type = NULL;
    HotfixError err = HotfixGetNamedField(s->hotfix, "request.type", &type);
    if (err != HOTFIX_OK || type == NULL) {
        Log("%s: error getting hotfix type: %d.\n", kApply, err);
        free(type);
        return HOTFIX_ERR_BAD_DATA;
    }
    if (strcasecmp(type, "password") == 0 && (err = ApplyPasswordFix(s)) != HOTFIX_OK) {
        Log("%s: error applying password hotfix: %d.\n", kApply, err);
    }
    free(type);
    return err;
}

HotfixError WritePolicy(ApplyState *s)
{
    if (!Dictionary_Write(s->policy, s->policyPath.c_str())) {
        const char *messages = Msg_GetMessagesAndReset();
        Log("%s: error writing out policy file: %s.\n", kApply, messages ? messages : "");
        RestoreConfig(s);  // a replaced configuration without the raised generation
        return HOTFIX_ERR_FILE;
    }
    const char *errorText = "";
    if (!HotfixRoaming_CommitPolicy(&s->roaming, &errorText)) {
        Log("%s: failed to commit the hotfix to the master: %s.\n", kApply, errorText);
    }
    return HOTFIX_OK;
}

}  // namespace

HotfixError Hotfix_ApplyHotfixFile(const char *hotfixPath)
{
    if (hotfixPath == NULL) {
        return HOTFIX_ERR_INVALID_ARGS;
    }
    ApplyState s;
    HotfixError err = HotfixLoad(&s.hotfix, hotfixPath);
    if (err != HOTFIX_OK) {
        Log("%s: could not load hotfix: %d.\n", kApply, err);
        return err;
    }
    if ((err = ResolveTarget(&s)) != HOTFIX_OK || (err = LoadKeys(&s)) != HOTFIX_OK) {
        return err;
    }
    if ((err = HotfixDecrypt(s.hotfix, s.ring)) != HOTFIX_OK) {
        Log("%s: could not decrypt hotfix file: %d.\n", kApply, err);
        return err;
    }
    if ((err = CheckApproved(&s)) != HOTFIX_OK || (err = LoadPolicy(&s)) != HOTFIX_OK ||
        (err = CheckMasterAndGeneration(&s)) != HOTFIX_OK || (err = ApplyRequest(&s)) != HOTFIX_OK) {
        return err;
    }
    return WritePolicy(&s);
}
