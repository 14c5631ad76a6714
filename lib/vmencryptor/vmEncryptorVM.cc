// The whole-VM operations: moving a VM to another crypto state, giving it a new data-file
// key, and counting what such a change reads.
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "utilMem.h"
#include "vmEncryptorInt.h"

namespace {

Bool DiskOpWanted(const VMEncryptorDiskOps *diskOps)
{
    return diskOps != NULL &&
           (diskOps->kind != VMENCRYPTOR_DISKOP_NONE || diskOps->checkIndependent);
}

// The configuration and key-locator state of one operation.
struct Prepared {
    KeyLocatorState *keyLocatorState = NULL;
    Dictionary *config = NULL;
    Bool ownsKeyLocatorState = TRUE;
    ~Prepared()
    {
        if (config != NULL) {
            Dictionary_Free(config);
        }
        if (ownsKeyLocatorState) {
            KeyLocator_FreeState(keyLocatorState);
        }
    }
};

// Prepares a change of the VM to targetState; nothingToDo when it is there already and no disk
// operation is asked for.
VMEncryptorError PrepareChange(const char *prefix, const char *configPath,
                               VMEncryptorCryptoState targetState,
                               const VMEncryptorDiskOps *diskOps,
                               KeyLocatorState *keyLocatorState, KeySafeUserRing *userRing,
                               KeySafeUserRing *authKeys, Prepared *p,
                               VMEncryptorCryptoState *current, Bool *nothingToDo)
{
    *current = VMENCRYPTOR_STATE_NONE;
    *nothingToDo = FALSE;
    VMEncryptorError err = VMEncryptorReencryptVMPrepare(
        configPath, targetState, keyLocatorState, userRing, authKeys, &p->keyLocatorState,
        &p->config);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("%s: VERVP failed\n", prefix);
        return err;
    }
    *current = VMEncryptorReadCryptoState(p->config);
    if (*current == targetState && !DiskOpWanted(diskOps)) {
        Log("%s: VM already in desired state and no disk ops, nothing to do.\n", prefix);
        *nothingToDo = TRUE;
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError StartAndCommit(Prepared *p, const char *configPath,
                                const VMEncryptorDiskOps *diskOps, KeySafeUserRing *userRing,
                                KeySafeUserRing *authKeys,
                                VMEncryptorCryptoState current, VMEncryptorCryptoState target,
                                Bool forceNewDataKey, Bool fullDataReencrypt,
                                VMEncryptorProgressFunc progressFunc, void *progressData,
                                const char *prefix)
{
    VMEncryptorReencryptState *state = NULL;
    VMEncryptorError err = VMEncryptorReencryptVMStart(
        p->config, configPath, diskOps, p->keyLocatorState, userRing, authKeys, current, target,
        forceNewDataKey, fullDataReencrypt, progressFunc, progressData, &state);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("%s: VERVS failed\n", prefix);
        return err;
    }
    err = VMEncryptorReencryptVMCommit(state);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("%s: VERVC failed\n", prefix);
    }
    return err;
}

}  // namespace

// Builds the whole-VM state of a change from current to target (which recovers what an
// interrupted change left: originals kept as "<file>.orig", re-key copies) and frees it;
// bytes, when given, receives what the change would read.
static VMEncryptorError BuildAndFreeState(const char *name, Prepared *p, const char *configPath,
                                          KeySafeUserRing *userRing, KeySafeUserRing *authKeys,
                                          VMEncryptorCryptoState current,
                                          VMEncryptorCryptoState targetState, uint64 *bytes)
{
    VMEncryptorDiskKeyScope keys(p->config);
    VMEncryptorReencryptState *state =
        (VMEncryptorReencryptState *)Util_SafeCalloc(1, sizeof *state);
    VMEncryptorError err = VMEncryptorBuildVMReencryptState(
        state, p->config, configPath, NULL, p->keyLocatorState, userRing, authKeys, current,
        targetState, FALSE, FALSE, NULL, NULL);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("%s: VEBVRS failed\n", name);
    } else if (bytes != NULL) {
        *bytes = state->totalBytes;
    }
    VMEncryptorFreeReencryptState(state);
    return err;
}

VMEncryptorError VMEncryptor_SetCryptoState(const char *configPath,
                                            VMEncryptorCryptoState targetState,
                                            const VMEncryptorDiskOps *diskOps,
                                            KeyLocatorState *keyLocatorState,
                                            KeySafeUserRing *userRing, KeySafeUserRing *authKeys,
                                            VMEncryptorProgressFunc progressFunc,
                                            void *progressData)
{
    Prepared p;
    VMEncryptorCryptoState current;
    Bool nothingToDo;
    VMEncryptorError err =
        PrepareChange("VE_SVCS", configPath, targetState, diskOps, keyLocatorState, userRing,
                      authKeys, &p, &current, &nothingToDo);
    if (err == VMENCRYPTOR_SUCCESS && nothingToDo) {
        // A change stopped after its last configuration write still has originals to settle.
        return BuildAndFreeState("VE_SVCS", &p, configPath, userRing, authKeys, current,
                                 targetState, NULL);
    }
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    return StartAndCommit(&p, configPath, diskOps, userRing, authKeys, current, targetState, FALSE, FALSE,
                          progressFunc, progressData, "VE_SVCS");
}

VMEncryptorError VMEncryptor_GetBytesToReencrypt(const char *configPath,
                                                 VMEncryptorCryptoState targetState,
                                                 const VMEncryptorDiskOps *diskOps,
                                                 KeyLocatorState *keyLocatorState,
                                                 KeySafeUserRing *userRing,
                                                 KeySafeUserRing *authKeys, uint64 *bytes)
{
    *bytes = 0;
    Prepared p;
    VMEncryptorCryptoState current;
    Bool nothingToDo;
    VMEncryptorError err =
        PrepareChange("VE_GNBTR", configPath, targetState, diskOps, keyLocatorState, userRing,
                      authKeys, &p, &current, &nothingToDo);
    if (err != VMENCRYPTOR_SUCCESS || nothingToDo) {
        return err;
    }
    return BuildAndFreeState("VE_GNBTR", &p, configPath, userRing, authKeys, current, targetState,
                             bytes);
}

VMEncryptorError VMEncryptor_ReencryptVM(const char *configPath, Bool fullDataReencrypt,
                                         const VMEncryptorDiskOps *diskOps,
                                         KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing,
                                         VMEncryptorProgressFunc progressFunc,
                                         void *progressData)
{
    if (configPath == NULL) {
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    Prepared p;
    p.keyLocatorState = keyLocatorState;
    p.ownsKeyLocatorState = keyLocatorState == NULL;
    if (keyLocatorState == NULL &&
        (!KeyLocator_AllocState(NULL, NULL, &p.keyLocatorState) ||
         KeyLocator_EnableKeyCache(p.keyLocatorState) != KEYLOC_SUCCESS)) {
        Log("VE_RV: KL_AS failed\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    p.config = Dictionary_Create();
    if (!Dictionary_Load(p.config, configPath, 0)) {
        Log("VE_RV: Dictionary_Load failed, path \"%s\"\n", configPath);
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    if (!Dictionary_Unlock(p.config, p.keyLocatorState, userRing, 0)) {
        Log("VE_RV: Dictionary_Unlock failed, path \"%s\"\n", configPath);
        return VMENCRYPTOR_ERR_UNLOCK;
    }
    if (!Dictionary_IsEncrypted(p.config)) {
        Log("VE_RV: VM not encrypted, nothing to do\n");
        return VMENCRYPTOR_SUCCESS;
    }
    VMEncryptorCryptoState current = VMEncryptorReadCryptoState(p.config);
    if (current == VMENCRYPTOR_STATE_NONE) {
        Log("VE_RV: VM data not encrypted, nothing to do\n");
        return VMENCRYPTOR_SUCCESS;
    }
    KeySafeUserRing *authKeys = userRing;
    KeySafeUserRing *regenerated = NULL;
    if (userRing == NULL) {
        if (KeySafe_RegenerateUserRing(Dictionary_GetKeySafe(p.config), p.keyLocatorState,
                                       &regenerated) != KEYSAFE_SUCCESS) {
            Log("VE_RV: KS_RUR failed\n");
            return VMENCRYPTOR_ERR_KEY_SAFE;
        }
        authKeys = regenerated;
    }
    VMEncryptorError err =
        StartAndCommit(&p, configPath, diskOps, userRing, authKeys, current, current, TRUE,
                       fullDataReencrypt, progressFunc, progressData, "VE_RV");
    KeySafeUserRing_Destroy(regenerated);
    return err;
}
