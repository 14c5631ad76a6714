// Migrating a VM of the first managed-VM generation: one key per disk ("<node>.key") and one
// for the other files ("ancillaryFiles.key") become one data-file key. The old key entries
// stay in the configuration until its final write, so an interrupted migration leaves files
// that the configuration's keys open.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "fileIO.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "util.h"
#include "utilMem.h"
#include "vmEncryptorInt.h"

namespace {

// A key entry's text imported as a key; NULL when missing or damaged (missing: *present
// false).
CryptoKey *ImportKeyEntry(Dictionary *dict, const char *name, Bool *present)
{
    char *text = Dict_GetString(dict, NULL, "%s", name);
    *present = text != NULL;
    if (text == NULL) {
        return NULL;
    }
    CryptoKey *key = NULL;
    if (CryptoKey_Import(text, strlen(text), NULL, &key) != CRYPTO_ERROR_SUCCESS) {
        key = NULL;
    }
    Crypto_FreeString(text);
    return key;
}

VMEncryptorError LegacyGetDiskKey(Dictionary *config, const char *node, CryptoKey **key,
                                  KeySafeUserRing **ring)
{
    *key = NULL;
    *ring = NULL;
    std::string name = std::string(node) + ".key";
    Bool present = FALSE;
    CryptoKey *diskKey = ImportKeyEntry(config, name.c_str(), &present);
    if (!present) {
        return VMENCRYPTOR_SUCCESS;
    }
    if (diskKey == NULL) {
        Log("VELGDK: Could not get import key for legacy disk\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    if (KeySafeUserRing_Create(ring) != KEYSAFE_SUCCESS) {
        *ring = NULL;
        Log("VELGDK: Creating keyring failed\n");
        CryptoKey_Free(diskKey);
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    if (KeySafeUserRing_AddKey(*ring, diskKey) != KEYSAFE_SUCCESS) {
        Log("VELGDK: Could not add key to ring\n");
        KeySafeUserRing_Destroy(*ring);
        *ring = NULL;
        CryptoKey_Free(diskKey);
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    *key = diskKey;
    return VMENCRYPTOR_SUCCESS;
}

// The disk nodes of a first-generation configuration, in the order they are looked at.
std::vector<std::string> LegacyDiskNodes(Dictionary *config)
{
    std::vector<std::string> nodes;
    auto consider = [&](const std::string &node, const char *defaultType) {
        char *type = Dict_GetString(config, defaultType, "%s.deviceType", node.c_str());
        static const char *const diskTypes[] = {"ata-hardDisk", "scsi-hardDisk", "plainDisk",
                                                "rawDisk"};
        for (const char *t : diskTypes) {
            if (strcasecmp(type, t) == 0) {
                nodes.push_back(node);
                break;
            }
        }
        free(type);
    };
    for (int c = 0; c <= 1; c++) {
        for (int u = 0; u <= 1; u++) {
            std::string node = "ide" + std::to_string(c) + ":" + std::to_string(u);
            if (Dict_GetBool(config, FALSE, "%s.present", node.c_str())) {
                consider(node, "ata-hardDisk");
            }
        }
    }
    for (int c = 0; c <= 3; c++) {
        if (!Dict_GetBool(config, FALSE, "scsi%d.present", c)) {
            continue;
        }
        for (int u = 0; u <= 15; u++) {
            std::string node = "scsi" + std::to_string(c) + ":" + std::to_string(u);
            if (Dict_GetBool(config, FALSE, "%s.present", node.c_str())) {
                consider(node, "scsi-hardDisk");
            }
        }
    }
    return nodes;
}

struct LegacyDisk {
    std::string path;
    std::string node;
    KeySafeUserRing *ring;  // owned by the entry
};

// The building of a migration; the record owns its rings until they go to the state.
struct Migration {
    VMEncryptorReencryptState *state;
    KeySafeUserRing *configDataRing = NULL;  // "dataFileKey" of an interrupted migration
    std::vector<LegacyDisk> disks;
    std::vector<std::string> staleKeys;
    ~Migration()
    {
        for (LegacyDisk &d : disks) {
            KeySafeUserRing_Destroy(d.ring);
        }
        KeySafeUserRing_Destroy(configDataRing);
    }
};

VMEncryptorError AddDiskEntries(Migration *m, const std::string &node, KeySafeUserRing *ring)
{
    VMEncryptorReencryptState *state = m->state;
    char *file = Dictionary_DeriveFileName(state->config, state->configPath, node.c_str(),
                                           "fileName");
    if (file == NULL) {
        KeySafeUserRing_Destroy(ring);
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    // A disk converted by an interrupted migration opens with the key it left named.
    KeySafeUserRing *opener = VMEncryptorJoinRings(ring, m->configDataRing);
    KeySafeUserRing_Destroy(ring);
    KeySafeUserRing *copy = NULL;
    if (opener != NULL && KeySafeUserRing_Clone(opener, &copy) != KEYSAFE_SUCCESS) {
        Log("VELCDRE: Could not clone key ring.\n");
        free(file);
        KeySafeUserRing_Destroy(opener);
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    m->disks.push_back({file, node, copy});
    free(file);
    char *redo = Dictionary_DeriveFileName(state->config, state->configPath, node.c_str(), "redo");
    if (redo != NULL && File_Exists(redo)) {
        m->disks.push_back({redo, node, opener});
        opener = NULL;
    }
    free(redo);
    KeySafeUserRing_Destroy(opener);
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError ScanDisks(Migration *m)
{
    VMEncryptorReencryptState *state = m->state;
    Bool takeKey = VMEncryptorHasDataEncryption(state->currentState) ==
                       VMEncryptorHasDataEncryption(state->targetState) &&
                   VMEncryptor_IsEncryptedState(state->currentState) ==
                       VMEncryptor_IsEncryptedState(state->targetState);
    for (const std::string &node : LegacyDiskNodes(state->config)) {
        CryptoKey *key = NULL;
        KeySafeUserRing *ring = NULL;
        VMEncryptorError err = LegacyGetDiskKey(state->config, node.c_str(), &key, &ring);
        if (err != VMENCRYPTOR_SUCCESS) {
            return err;
        }
        if (ring != NULL) {
            m->staleKeys.push_back(node + ".key");
        }
        if (takeKey && key != NULL) {
            // This disk's key becomes the VM's data-file key; its data stay as they are.
            state->newDataKey = key;
            state->newDataRing = ring;
            takeKey = FALSE;
            continue;
        }
        CryptoKey_Free(key);
        err = AddDiskEntries(m, node, ring);
        if (err != VMENCRYPTOR_SUCCESS) {
            return err;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError LegacyDataFiles(Migration *m)
{
    VMEncryptorReencryptState *state = m->state;
    struct Name {
        const char *name;
        const char *ext;
        const char *failure;
    };
    const Name names[] = {
        {"nvram", NULL, "VELCDRA: Could not derive filename for nvram.\n"},
        {"nvram", "sav", "VELCDRA: Could not derive filename for backup nvram.\n"},
        {NULL, "vmss", "VELCDRA: Could not derive filename for suspend file.\n"},
        {NULL, "vmsn", "VELCDRA: Could not derive filename for vmsn file.\n"},
    };
    std::vector<std::string> paths;
    for (const Name &n : names) {
        char *path = Util_DeriveFileName(state->configPath, n.name, n.ext);
        if (path == NULL) {
            Log("%s", n.failure);
            Log("VEBVMS: Creating legacy data files reencrypt array failed.\n");
            return VMENCRYPTOR_ERR_NO_MEMORY;
        }
        if (File_Exists(path) || File_Exists((std::string(path) + ".orig").c_str())) {
            paths.push_back(path);
        }
        free(path);
    }
    std::vector<const char *> list;
    for (const std::string &p : paths) {
        list.push_back(p.c_str());
    }
    state->legacyDataFileCount = (int)list.size();
    return VMEncryptorCreateDataFileReencryptArray(list.data(), (int)list.size(),
                                                   &state->legacyDataFiles);
}

VMEncryptorError NewKeyIfNeeded(VMEncryptorReencryptState *state)
{
    if (!VMEncryptorHasDataEncryption(state->targetState) || state->newDataKey != NULL) {
        return VMENCRYPTOR_SUCCESS;
    }
    const CryptoCipher *cipher = NULL;
    if (KeySafeUserRing_GetAppropriateCipher(state->authKeys, &cipher) != KEYSAFE_SUCCESS) {
        Log("VEBVMS: couldn't determine cipher\n");
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    VMEncryptorError err =
        VMEncryptor_CreateDataFileKey(cipher, &state->newDataKey, &state->newDataRing);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VEBVMS: Create datafile key failed\n");
    }
    return err;
}

VMEncryptorError BuildMigration(Migration *m)
{
    VMEncryptorReencryptState *state = m->state;
    Bool present = FALSE;
    // After an interrupted migration the files are settled against the key it left named.
    CryptoKey *named = ImportKeyEntry(state->config, "dataFileKey", &present);
    state->ancillaryKey = named;
    if (named == NULL) {
        state->ancillaryKey = ImportKeyEntry(state->config, "ancillaryFiles.key", &present);
        if (!present) {
            Log("VELGAK: Could not get ancillary files key\n");
        } else if (state->ancillaryKey == NULL) {
            Log("VELGAK: Could not import ancillary files key\n");
        }
    } else if (VMEncryptorGetDataFileKey(state->config, &state->currentDataKey,
                                         &m->configDataRing) != VMENCRYPTOR_SUCCESS ||
               KeySafeUserRing_Clone(m->configDataRing, &state->currentDataRing) !=
                   KEYSAFE_SUCCESS) {
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    VMEncryptorError err = LegacyDataFiles(m);
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    err = VMEncryptorRecoverDataFiles(state->ancillaryKey, state->legacyDataFiles,
                                      state->legacyDataFileCount);
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    err = ScanDisks(m);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VEBVMS: Creating legacy disks reencrypt struct failed\n");
        return err;
    }
    err = NewKeyIfNeeded(state);
    if (err == VMENCRYPTOR_SUCCESS &&
        VMEncryptorSetDataFileKey(state->config, state->newDataKey) != VMENCRYPTOR_SUCCESS) {
        Log("VEBVMS: Set datafile key failed on config file\n");
        err = VMENCRYPTOR_ERR_CRYPTO;
    }
    if (err == VMENCRYPTOR_SUCCESS && state->backupConfig != NULL &&
        VMEncryptorSetDataFileKey(state->backupConfig, state->newDataKey) !=
            VMENCRYPTOR_SUCCESS) {
        Log("VEBVMS: Set datafile key failed on bkp config file\n");
        err = VMENCRYPTOR_ERR_CRYPTO;
    }
    if (err == VMENCRYPTOR_SUCCESS && state->newDataRing != NULL &&
        KeySafeUserRing_Clone(state->newDataRing, &state->newOpenRing) != KEYSAFE_SUCCESS) {
        state->newOpenRing = NULL;
        err = VMENCRYPTOR_ERR_KEY_SAFE;
    }
    return err;
}

// Hands the disks and the stale key names over to the state.
VMEncryptorError FinishMigration(Migration *m)
{
    VMEncryptorReencryptState *state = m->state;
    std::vector<const char *> paths;
    std::vector<const char *> nodes;
    for (const LegacyDisk &d : m->disks) {
        paths.push_back(d.path.c_str());
        nodes.push_back(d.node.c_str());
    }
    state->diskCount = (int)paths.size();
    VMEncryptorCreateDiskReencryptArray(paths.data(), nodes.data(), state->diskCount,
                                        &state->disks);
    for (size_t i = 0; i < m->disks.size(); i++) {
        state->disks[i].ring = m->disks[i].ring;
        m->disks[i].ring = NULL;
    }
    if (VMEncryptorHasDataEncryption(state->currentState) ||
        VMEncryptor_IsEncryptedState(state->currentState)) {
        m->staleKeys.push_back("ancillaryFiles.key");
        state->staleKeyCount = (int)m->staleKeys.size();
        state->staleKeys = (char **)Util_SafeCalloc(m->staleKeys.size(), sizeof(char *));
        for (size_t i = 0; i < m->staleKeys.size(); i++) {
            state->staleKeys[i] = Util_SafeStrdup(m->staleKeys[i].c_str());
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

uint64 SizeOf(const char *path)
{
    int64 size = FileIO_GetSizeByPath(path);
    return size < 0 ? 0 : (uint64)size;
}

void MigrationSizes(VMEncryptorReencryptState *state)
{
    uint64 total = 0;
    for (int i = 0; i < state->legacyDataFileCount; i++) {
        total += SizeOf(state->legacyDataFiles[i].path);
    }
    for (int i = 0; i < state->diskCount; i++) {
        VMEncryptorDiskInfo info;
        if (VMEncryptorGetDiskInfo(state->disks[i].path, state->disks[i].ring, &info) ==
            VMENCRYPTOR_SUCCESS) {
            total += info.sizeBytes;
        }
    }
    state->totalBytes = total + SizeOf(state->configPath);
    state->progressTotal = 2 * total + SizeOf(state->configPath);
}

VMEncryptorError LoadConfigs(const char *configPath, KeyLocatorState *keyLocatorState,
                             KeySafeUserRing *userRing, Dictionary **config,
                             Dictionary **backup, char **backupPath)
{
    *config = Dictionary_Create();
    if (!Dictionary_Load(*config, configPath, 0)) {
        Log("VE_MV: Dictionary_Load failed, path \"%s\"\n", configPath);
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    if (!Dictionary_Unlock(*config, keyLocatorState, userRing, 0)) {
        Log("VE_MV: Dictionary_Unlock failed, path \"%s\"\n", configPath);
        return VMENCRYPTOR_ERR_UNLOCK;
    }
    *backupPath = Util_DeriveFileName(configPath, NULL, "rux.sav");
    if (*backupPath == NULL) {
        Log("VE_MV: Could not derive backup config file name.\n");
        return VMENCRYPTOR_ERR_NO_MEMORY;
    }
    if (File_Exists(*backupPath) &&
        !VMEncryptorLoadDictionary(*backupPath, keyLocatorState, userRing, backup)) {
        Log("VE_MV: Dictionary_LoadAndUnlock failed, path \"%s\"\n", *backupPath);
        return VMENCRYPTOR_ERR_UNLOCK;
    }
    return VMENCRYPTOR_SUCCESS;
}

}  // namespace

VMEncryptorError VMEncryptor_MigrateVM(const char *configPath, VMEncryptorCryptoState targetState,
                                       KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, KeySafeUserRing *authKeys,
                                       VMEncryptorProgressFunc progressFunc, void *progressData)
{
    if (configPath == NULL || (VMEncryptorHasDataEncryption(targetState) && authKeys == NULL)) {
        Log("VE_MV: Bad parameter.\n");
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    KeyLocatorState *ownState = NULL;
    if (keyLocatorState == NULL) {
        if (!KeyLocator_AllocState(NULL, NULL, &ownState) ||
            KeyLocator_EnableKeyCache(ownState) != KEYLOC_SUCCESS) {
            Log("VE_MV: KeyLocator_AllocState failed\n");
            KeyLocator_FreeState(ownState);
            return VMENCRYPTOR_ERR_CRYPTO;
        }
        keyLocatorState = ownState;
    }
    Dictionary *config = NULL;
    Dictionary *backup = NULL;
    char *backupPath = NULL;
    VMEncryptorError err =
        LoadConfigs(configPath, keyLocatorState, userRing, &config, &backup, &backupPath);
    if (err == VMENCRYPTOR_SUCCESS && (Dict_GetLong(config, 1, "config.version") != 7 ||
                                       Dict_GetLong(config, 1, "virtualHW.version") != 3)) {
        Log("VE_MV: Called on non KORU 1 VM!\n");
        err = VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    VMEncryptorCryptoState current = err == VMENCRYPTOR_SUCCESS
                                         ? VMEncryptorReadCryptoState(config)
                                         : VMENCRYPTOR_STATE_NONE;
    if (err != VMENCRYPTOR_SUCCESS ||
        (current == VMENCRYPTOR_STATE_NONE && targetState == VMENCRYPTOR_STATE_NONE)) {
        if (config != NULL) {
            Dictionary_Free(config);
        }
        if (backup != NULL) {
            Dictionary_Free(backup);
        }
        free(backupPath);
        KeyLocator_FreeState(ownState);
        return err;
    }
    VMEncryptorReencryptState *state =
        (VMEncryptorReencryptState *)Util_SafeCalloc(1, sizeof *state);
    state->config = config;
    state->configPath = configPath;
    state->keyLocatorState = keyLocatorState;
    state->userRing = userRing;
    state->authKeys = authKeys;
    state->backupConfig = backup;
    state->backupConfigPath = backupPath;
    state->currentState = current;
    state->targetState = targetState;
    state->forceNewDataKey = TRUE;
    state->progressFunc = progressFunc;
    state->progressData = progressData;
    {
        Migration m;
        m.state = state;
        err = BuildMigration(&m);
        if (err == VMENCRYPTOR_SUCCESS) {
            err = FinishMigration(&m);
        } else {
            Log("VEMVS: building of migrate struct failed\n");
        }
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        MigrationSizes(state);
        err = VMEncryptorReencryptDataFilesStart(state, state->legacyDataFiles,
                                                 state->legacyDataFileCount);
        if (err == VMENCRYPTOR_SUCCESS) {
            err = VMEncryptorReencryptDisksStart(state, state->disks, state->diskCount);
            if (err != VMENCRYPTOR_SUCCESS) {
                Log("VEMVS: reencrypt disk start failed\n");
            }
        }
    }
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VE_MV: VEMVS failed\n");
        VMEncryptorFreeReencryptState(state);
    } else if ((err = VMEncryptorReencryptVMCommit(state)) != VMENCRYPTOR_SUCCESS) {
        Log("VE_MV: VEMVC failed\n");
    }
    Dictionary_Free(config);
    KeyLocator_FreeState(ownState);
    return err;
}
