// Cloning a VM into another crypto state, and checking that every file of a VM is encrypted
// exactly as its state says.
#include <stdlib.h>
#include <strings.h>
#include <string.h>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "fileIO.h"
#include "keySafe.h"
#include "log.h"
#include "snapshot.h"
#include "snapshotClone.h"
#include "snapshotQuery.h"
#include "str.h"
#include "utilMem.h"
#include "vmEncryptorInt.h"

namespace {

// The crypto action of a clone into target from a VM in source; -1 for an unknown target.
int CloneCryptoAction(VMEncryptorCryptoState source, VMEncryptorCryptoState target)
{
    switch (target) {
    case VMENCRYPTOR_STATE_NONE:
    case VMENCRYPTOR_STATE_ENCRYPTED:
    case VMENCRYPTOR_STATE_OBFUSCATED:
    case VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED:
        break;
    default:
        return -1;
    }
    if (target == source) {
        return 0;
    }
    if (target == VMENCRYPTOR_STATE_NONE) {
        return 1;
    }
    return target == VMENCRYPTOR_STATE_OBFUSCATED ? 2 : 3;
}

struct CloneProgress {
    VMEncryptorProgressFunc func;
    void *data;
};

Bool CloneProgressAdapter(void *data, int percent)
{
    CloneProgress *p = (CloneProgress *)data;
    return p->func == NULL || p->func(p->data, percent, FALSE);
}

const char kCloneDictError[] =
    "@&!*@*@(msg.vmencryptor.cloneVMDictError)Could not load '%s'.";
const char kCloneInternalError[] = "@&!*@*@(msg.vmencryptor.cloneVMInternalError)There was "
                                   "internal error while cloning the virtual machine.";

// Writes targetState into the clone's configuration.
VMEncryptorError MarkClone(const char *newConfigPath, KeyLocatorState *keyLocatorState,
                           KeySafeUserRing *userRing, VMEncryptorCryptoState targetState)
{
    Dictionary *clone = NULL;
    if (!VMEncryptorLoadDictionary(newConfigPath, keyLocatorState, userRing, &clone)) {
        Log("VMEncryptor_CloneVM: could not load cloned config file.\n");
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    VMEncryptorWriteCryptoState(clone, targetState);
    Bool written = Dictionary_Write(clone, newConfigPath);
    Dictionary_Free(clone);
    if (!written) {
        Log("VMEncryptor_CloneVM: error writing out dictionary.\n");
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    return VMENCRYPTOR_SUCCESS;
}

}  // namespace

Bool VMEncryptorLoadDictionary(const char *path, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *ring, Dictionary **dict)
{
    *dict = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(*dict, path, keyLocatorState, ring, 0)) {
        Dictionary_Free(*dict);
        *dict = NULL;
        return FALSE;
    }
    return TRUE;
}

VMEncryptorError VMEncryptor_CloneVM(const char *configPath, KeyLocatorState *keyLocatorState,
                                     KeySafeUserRing *userRing, int uid, int cloneType,
                                     const char *newConfigPath, const char *cloneName,
                                     VMEncryptorCryptoState targetState,
                                     const SnapshotCloneParams *cloneParams,
                                     KeySafeUserRing *authKeys,
                                     VMEncryptorProgressFunc progressFunc, void *progressData,
                                     char **errorMessage)
{
    if (errorMessage != NULL) {
        *errorMessage = NULL;
    }
    char *message = NULL;
    VMEncryptorError err = VMENCRYPTOR_SUCCESS;
    Dictionary *source = NULL;
    if (configPath == NULL || newConfigPath == NULL) {
        err = VMENCRYPTOR_ERR_BAD_PARAMETER;
    } else if (!VMEncryptorLoadDictionary(configPath, keyLocatorState, userRing, &source)) {
        Log("VMEncryptor_CloneVM: could not load cloned config file.\n");
        message = Str_Asprintf(NULL, kCloneDictError, configPath);
        err = VMENCRYPTOR_ERR_DICTIONARY;
    }
    SnapshotCloneParams params = {};
    VMEncryptorDiskKeyScope keys(source);
    if (err == VMENCRYPTOR_SUCCESS) {
        if (cloneParams != NULL) {
            params = *cloneParams;
        }
        params.cryptoMode = CloneCryptoAction(VMEncryptorReadCryptoState(source), targetState);
        Dictionary_Free(source);
        if (params.cryptoMode < 0) {
            Log("VMEncryptor_CloneVM: refused target state %d.\n", targetState);
            err = VMENCRYPTOR_ERR_BAD_PARAMETER;
        }
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        CloneProgress progress = {progressFunc, progressData};
        SnapshotError snapErr =
            Snapshot_CloneEx(configPath, keyLocatorState, userRing, uid, cloneType,
                             newConfigPath, cloneName, &params, CloneProgressAdapter, &progress);
        if (!SNAPSHOT_IS_SUCCESS(snapErr)) {
            Log("VMEncryptor_CloneVM: could not clone VM: %d.\n", (int)SNAPSHOT_ERROR_TYPE(snapErr));
            message = Util_SafeStrdup(Snapshot_Err2MsgString(SNAPSHOT_ERROR_TYPE(snapErr),
                                                             SNAPSHOT_ERROR_CODE(snapErr)));
            err = VMENCRYPTOR_ERR_SNAPSHOT;
        }
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = MarkClone(newConfigPath, keyLocatorState, userRing, targetState);
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = VMEncryptor_SetAuthenticationKeys(newConfigPath, keyLocatorState, userRing,
                                                authKeys);
        if (err != VMENCRYPTOR_SUCCESS) {
            Log("VMEncryptor_CloneVM: failed to set authentication keys: %s.\n",
                VMEncryptor_Err2String(err));
        }
    }
    if (err != VMENCRYPTOR_SUCCESS && errorMessage != NULL) {
        *errorMessage = message != NULL ? message : Util_SafeStrdup(kCloneInternalError);
        message = NULL;
    }
    free(message);
    return err;
}

namespace {

struct Expectation {
    Bool hasData;
    Bool encrypted;
};

VMEncryptorError ValidateFiles(SnapshotStringList *list, Expectation e)
{
    for (; list != NULL; list = list->next) {
        if (!VMEncryptorValidateFile(list->str, e.hasData)) {
            return VMENCRYPTOR_ERR_FILE_IO;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

Bool IsSnapshotDictName(const char *name)
{
    size_t length = strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, "vmsd") == 0;
}

VMEncryptorError ValidateSnapshotDict(const char *path, Expectation e)
{
    int64 size = FileIO_GetSizeByPath(path);
    if (size == 0) {
        return VMENCRYPTOR_SUCCESS;
    }
    Dictionary *dict = Dictionary_Create();
    Bool matches = Dictionary_Load(dict, path, 0) && Dictionary_IsEncrypted(dict) == e.hasData;
    Dictionary_Free(dict);
    if (!matches) {
        Log("VMEVD: File %s should be %s.\n", path, e.hasData ? "encrypted" : "in the clear");
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError ValidateConfigFiles(SnapshotStringList *list, Expectation e)
{
    for (; list != NULL; list = list->next) {
        if (IsSnapshotDictName(list->str)) {
            VMEncryptorError err = ValidateSnapshotDict(list->str, e);
            if (err != VMENCRYPTOR_SUCCESS) {
                return err;
            }
        } else if (!VMEncryptorValidateFile(list->str, e.hasData)) {
            return VMENCRYPTOR_ERR_FILE_IO;
        }
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError ValidateDisk(const char *path, KeySafeUserRing *ring, Expectation e)
{
    return VMEncryptorValidateDiskFile(path, ring, e.encrypted, e.hasData)
               ? VMENCRYPTOR_SUCCESS
               : VMENCRYPTOR_ERR_DISKLIB;
}

// The checks against the snapshot library's lists, in order; the first mismatch ends them.
struct Validation {
    const char *configPath;
    KeyLocatorState *keyLocatorState;
    KeySafeUserRing *userRing;
    KeySafeUserRing *ring;  // the data ring with the ancestors' keys
    Expectation e;

    VMEncryptorError SuspendFiles()
    {
        SnapshotStringList *list = NULL;
        int count = 0;
        if (!SNAPSHOT_IS_SUCCESS(
                Snapshot_ListSuspendFiles(configPath, keyLocatorState, userRing, &list, &count))) {
            Log("VE_VVEF: Failed to get suspend files.\n");
            return VMENCRYPTOR_ERR_SNAPSHOT;
        }
        VMEncryptorError err = ValidateFiles(list, e);
        Snapshot_FreeStringList(list);
        return err;
    }
    VMEncryptorError ConfigFiles()
    {
        SnapshotStringList *list = NULL;
        int count = 0;
        if (!SNAPSHOT_IS_SUCCESS(
                Snapshot_ListConfigFiles(configPath, keyLocatorState, userRing, &list, &count))) {
            Log("VE_VVEF: Failed to get config files.\n");
            return VMENCRYPTOR_ERR_SNAPSHOT;
        }
        VMEncryptorError err = ValidateConfigFiles(list, e);
        Snapshot_FreeStringList(list);
        return err;
    }
    VMEncryptorError CurrentDisks()
    {
        SnapshotStringList *nodes = NULL;
        SnapshotStringList *files = NULL;
        int count = 0;
        if (!SNAPSHOT_IS_SUCCESS(Snapshot_GetCurrentDisks(configPath, keyLocatorState, userRing,
                                                          &nodes, &files, &count))) {
            Log("VE_VVEF: Failed to get base disks.\n");
            return VMENCRYPTOR_ERR_SNAPSHOT;
        }
        VMEncryptorError err = VMENCRYPTOR_SUCCESS;
        for (SnapshotStringList *f = files; f != NULL && err == VMENCRYPTOR_SUCCESS; f = f->next) {
            err = ValidateDisk(f->str, ring, e);
        }
        Snapshot_FreeStringList(nodes);
        Snapshot_FreeStringList(files);
        return err;
    }
    VMEncryptorError SnapshotFiles(int uid)
    {
        SnapshotStringList *list = NULL;
        int count = 0;
        if (!SNAPSHOT_IS_SUCCESS(Snapshot_ListSnapshotFiles(configPath, keyLocatorState,
                                                            userRing, uid, &list, &count))) {
            Log("VE_VVEF: Failed to get files for snapshot.\n");
            return VMENCRYPTOR_ERR_SNAPSHOT;
        }
        VMEncryptorError err = VMENCRYPTOR_SUCCESS;
        for (SnapshotStringList *f = list; f != NULL && err == VMENCRYPTOR_SUCCESS; f = f->next) {
            if (VMEncryptorIsDiskFileName(f->str)) {
                err = ValidateDisk(f->str, ring, e);
            } else if (!VMEncryptorValidateFile(f->str, e.hasData)) {
                err = VMENCRYPTOR_ERR_FILE_IO;
            }
        }
        Snapshot_FreeStringList(list);
        return err;
    }
    VMEncryptorError Snapshots()
    {
        SnapshotInfo *info = NULL;
        if (!SNAPSHOT_IS_SUCCESS(
                Snapshot_GetSnapshotInfo(configPath, keyLocatorState, userRing, &info))) {
            Log("VE_VVEF: Failed to get snapshot tree.\n");
            return VMENCRYPTOR_ERR_SNAPSHOT;
        }
        VMEncryptorError err = VMENCRYPTOR_SUCCESS;
        for (int i = 0; i < info->numSnapshots && err == VMENCRYPTOR_SUCCESS; i++) {
            err = SnapshotFiles(info->entries[i].uid);
        }
        Snapshot_FreeSnapshotInfo(info);
        return err;
    }
};

}  // namespace

VMEncryptorError VMEncryptor_ValidateVMEncryptedFiles(const char *configPath,
                                                      KeySafeUserRing *userRing,
                                                      KeyLocatorState *keyLocatorState)
{
    Dictionary *config = NULL;
    if (configPath == NULL ||
        !VMEncryptorLoadDictionary(configPath, keyLocatorState, userRing, &config)) {
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    int32 version = Dict_GetLong(config, 1, "config.version");
    if (version < 8) {
        Log("VMEncryptor_ValidateVMEncryptedFiles: Encountered legacy VM, version = %d.\n",
            version);
        Dictionary_Free(config);
        return VMENCRYPTOR_ERR_LEGACY_VM;
    }
    VMEncryptorCryptoState state = VMEncryptorReadCryptoState(config);
    KeySafeUserRing *ancestors = NULL;
    KeySafeUserRing *ring = NULL;
    VMEncryptorError err = VMEncryptorGetAncestorDataFileRing(config, &ancestors, &ring);
    Dictionary_Free(config);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VE_VVEF: Failed to import data key.\n");
        return err;
    }
    VMEncryptorDiskKeyScope keys(ring, NULL);
    Validation v = {configPath, keyLocatorState, userRing, ring,
                    {VMEncryptorHasDataEncryption(state), VMEncryptor_IsEncryptedState(state)}};
    err = v.SuspendFiles();
    if (err == VMENCRYPTOR_SUCCESS) {
        err = v.ConfigFiles();
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = v.CurrentDisks();
    }
    if (err == VMENCRYPTOR_SUCCESS) {
        err = v.Snapshots();
    }
    KeySafeUserRing_Destroy(ancestors);
    KeySafeUserRing_Destroy(ring);
    return err;
}
