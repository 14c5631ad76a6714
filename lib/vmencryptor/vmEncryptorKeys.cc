// The keys that lock a VM's configuration: authentication keys, passwords, recovery keys and
// obfuscation; and the checks of single files.
#include <string.h>
#include <strings.h>

#include "crypto.h"
#include "cryptoError.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "encFile.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "vmEncryptor.h"

VMEncryptorError VMEncryptor_SetAuthenticationKeys(const char *configPath,
                                                   KeyLocatorState *keyLocatorState,
                                                   KeySafeUserRing *userRing,
                                                   KeySafeUserRing *authKeys)
{
    if (configPath == NULL) {
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    Dictionary *config = Dictionary_Create();
    VMEncryptorError err = VMENCRYPTOR_ERR_DICTIONARY;
    if (!Dictionary_LoadAndUnlock(config, configPath, keyLocatorState, userRing, 0)) {
        Log("VE_SAK: D_LAU failed, path \"%s\"\n", configPath);
    } else if (!Dictionary_Rekey(config, authKeys)) {
        Log("VE_SAK: Dictionary_Rekey failed\n");
    } else if (!Dictionary_Write(config, configPath)) {
        Log("VE_SAK: Dictionary_Write failed\n");
    } else {
        err = VMENCRYPTOR_SUCCESS;
    }
    Dictionary_Free(config);
    return err;
}

// Removes and destroys every locator pair of the list whose locker is a passphrase; gives how
// many went.
static int VMEncryptorRemovePassphraseLocators(KeyLocator *pairs)
{
    int removed = 0;
    KeyLocator *next = NULL;
    for (KeyLocator *kl = KeyLocator_ListFirst(pairs); kl != NULL; kl = next) {
        next = KeyLocator_ListNext(pairs, kl);
        KeyLocatorPair *pair = KeyLocator_GetPair(kl);
        if (pair != NULL && KeyLocator_GetType(pair->locker) == KEYLOCATOR_TYPE_PASSPHRASE) {
            KeyLocator_ListRemove(pairs, kl);
            KeyLocator_Destroy(kl);
            removed++;
        }
    }
    return removed;
}

static VMEncryptorError VMEncryptorAddPassword(KeySafe *keySafe, KeyLocatorState *keyLocatorState,
                                               const char *newPassword, const char *cipherName)
{
    KeySafeUserRing *ring = NULL;
    if (KeySafeUserRing_Create(&ring) != KEYSAFE_SUCCESS) {
        Log("VECPOD: KSUR_C failed\n");
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    VMEncryptorError err = VMENCRYPTOR_ERR_KEY_SAFE;
    if (KeySafeUserRing_AddPassphraseWithCaching(ring, newPassword, cipherName,
                                                 keyLocatorState) != KEYSAFE_SUCCESS) {
        Log("VECPOD: KSUR_APWC failed\n");
    } else if (KeySafe_AddLocators(keySafe, ring) != KEYSAFE_SUCCESS) {
        Log("VECPOD: KS_AL failed\n");
    } else {
        err = VMENCRYPTOR_SUCCESS;
    }
    KeySafeUserRing_Destroy(ring);
    return err;
}

static VMEncryptorError VMEncryptorReplacePassword(Dictionary *config, const char *configPath,
                                                   KeyLocatorState *keyLocatorState,
                                                   const char *newPassword,
                                                   const char *cipherName, Bool requireExisting)
{
    KeySafe *keySafe = Dictionary_GetKeySafe(config);
    int removed = VMEncryptorRemovePassphraseLocators(KeySafe_GetLocators(keySafe));
    if (removed == 0 && requireExisting) {
        Log("VECPOD: Trying to change existing password but no existing password seen on "
            "dictionary file \"%s\"\n",
            configPath);
        return VMENCRYPTOR_ERR_NO_PASSWORD;
    }
    VMEncryptorError err =
        VMEncryptorAddPassword(keySafe, keyLocatorState, newPassword, cipherName);
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    if (!Dictionary_Write(config, configPath)) {
        Log("VECPOD: Dictionary_Write failed\n");
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    return VMENCRYPTOR_SUCCESS;
}

static VMEncryptorError VMEncryptorChangePasswordOnDictionary(const char *configPath,
                                                              KeyLocatorState *keyLocatorState,
                                                              KeySafeUserRing *userRing,
                                                              const char *newPassword,
                                                              const char *cipherName,
                                                              Bool requireExisting)
{
    if (configPath == NULL || newPassword == NULL) {
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    Dictionary *config = Dictionary_Create();
    VMEncryptorError err = VMENCRYPTOR_ERR_DICTIONARY;
    if (!Dictionary_Load(config, configPath, 0)) {
        Log("VECPOD: Dictionary_Load failed, path \"%s\"\n", configPath);
    } else if (!Dictionary_IsEncrypted(config)) {
        err = VMENCRYPTOR_ERR_NEED_AUTH_KEYS;
    } else if (!Dictionary_Unlock(config, keyLocatorState, userRing, 0)) {
        Log("VECPOD: Dictionary_Unlock failed, path \"%s\"\n", configPath);
    } else {
        err = VMEncryptorReplacePassword(config, configPath, keyLocatorState, newPassword,
                                         cipherName, requireExisting);
    }
    Dictionary_Free(config);
    return err;
}

VMEncryptorError VMEncryptor_ChangePassword(const char *configPath,
                                            KeyLocatorState *keyLocatorState,
                                            KeySafeUserRing *userRing, const char *newPassword,
                                            const char *cipherName)
{
    return VMEncryptorChangePasswordOnDictionary(configPath, keyLocatorState, userRing,
                                                 newPassword, cipherName, TRUE);
}

VMEncryptorError VMEncryptor_GetRecoveryKeyRing(const char *recoveryKeyFile,
                                                const char *recoveryKeyPassword,
                                                CryptoKey **key, KeySafeUserRing **ring)
{
    if (key != NULL) {
        *key = NULL;
    }
    if (ring != NULL) {
        *ring = NULL;
    }
    if (recoveryKeyFile == NULL) {
        Log("VE_GRKR: invalid arguments to function.\n");
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    CryptoKey *recoveryKey = NULL;
    CryptoError cryptoErr =
        CryptoFile_ImportFromFile(recoveryKeyFile, recoveryKeyPassword, &recoveryKey);
    if (cryptoErr != CRYPTO_ERROR_SUCCESS) {
        Log("VE_GRK: Failed to import key from file '%s': %s.\n", recoveryKeyFile,
            CryptoError_ToString(cryptoErr));
        return VMENCRYPTOR_ERR_UNRECOVERABLE;
    }
    if (!CryptoKey_HasPrivateKey(recoveryKey)) {
        Log("VE_GRK: Imported key is not a private key.\n");
        CryptoKey_Free(recoveryKey);
        return VMENCRYPTOR_ERR_NOT_PRIVATE_KEY;
    }
    KeySafeUserRing *newRing = NULL;
    KeySafeError ksErr = KeySafeUserRing_Create(&newRing);
    if (ksErr != KEYSAFE_SUCCESS) {
        Log("VE_GRK: KSUR_C failed: %s.\n", KeySafeError_ToString(ksErr));
    } else if ((ksErr = KeySafeUserRing_AddKey(newRing, recoveryKey)) != KEYSAFE_SUCCESS) {
        Log("VE_GRK: KSUR_AK failed: %s.\n", KeySafeError_ToString(ksErr));
        KeySafeUserRing_Destroy(newRing);
    }
    if (ksErr != KEYSAFE_SUCCESS) {
        CryptoKey_Free(recoveryKey);
        return VMENCRYPTOR_ERR_KEY_SAFE;
    }
    if (ring != NULL) {
        *ring = newRing;
    } else {
        KeySafeUserRing_Destroy(newRing);
    }
    if (key != NULL) {
        *key = recoveryKey;
    } else {
        CryptoKey_Free(recoveryKey);
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError VMEncryptor_ResetPassword(const char *configPath, const char *recoveryKeyFile,
                                           const char *recoveryKeyPassword,
                                           const char *newPassword, const char *cipherName)
{
    KeySafeUserRing *recoveryRing = NULL;
    VMEncryptorError err =
        VMEncryptor_GetRecoveryKeyRing(recoveryKeyFile, recoveryKeyPassword, NULL, &recoveryRing);
    if (err != VMENCRYPTOR_SUCCESS) {
        Log("VMEncryptor_ResetPassword: failed to get recovery key ring: %s.\n",
            VMEncryptor_Err2String(err));
        return err;
    }
    err = VMEncryptorChangePasswordOnDictionary(configPath, NULL, recoveryRing, newPassword,
                                                cipherName, FALSE);
    KeySafeUserRing_Destroy(recoveryRing);
    return err;
}

// A ring holding the obfuscation key under a link to the obfuscation role.
static VMEncryptorError VMEncryptorObfuscationRing(CryptoKey *obfuscationKey,
                                                   KeySafeUserRing **ring)
{
    KeyLocator *role = NULL;
    if (KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &role) != KEYLOC_SUCCESS) {
        Log("VE_SDO: KL_CLTR failed\n");
        return VMENCRYPTOR_ERR_KEY_LOCATOR;
    }
    VMEncryptorError err = VMENCRYPTOR_ERR_KEY_SAFE;
    if (KeySafeUserRing_Create(ring) != KEYSAFE_SUCCESS) {
        *ring = NULL;
        Log("VE_SDO: KSUR_C failed\n");
    } else if (KeySafeUserRing_AddLocator(*ring, role, obfuscationKey) != KEYSAFE_SUCCESS) {
        Log("VE_SDO: KSUR_AL failed\n");
        KeySafeUserRing_Destroy(*ring);
        *ring = NULL;
    } else {
        err = VMENCRYPTOR_SUCCESS;
    }
    KeyLocator_Destroy(role);
    return err;
}

// Locks or clears the loaded file; a file already as asked is not written.
static VMEncryptorError VMEncryptorApplyObfuscation(Dictionary *dict, const char *path,
                                                    KeySafeUserRing *ring, Bool obfuscate)
{
    Bool locked = Dictionary_IsEncrypted(dict);
    if (locked == obfuscate) {
        return VMENCRYPTOR_SUCCESS;
    }
    if (!Dictionary_Rekey(dict, obfuscate ? ring : NULL)) {
        Log(obfuscate ? "VE_SDO: Dictionary_Rekey 1 failed\n"
                      : "VE_SDO: Dictionary_Rekey 2 failed\n");
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    if (!Dictionary_Write(dict, path)) {
        Log("VE_SDO: Dictionary_Write failed\n");
        return VMENCRYPTOR_ERR_DICTIONARY;
    }
    return VMENCRYPTOR_SUCCESS;
}

VMEncryptorError VMEncryptor_SetObfuscation(const char *configPath, CryptoKey *obfuscationKey,
                                            Bool obfuscate)
{
    if (configPath == NULL || obfuscationKey == NULL) {
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    KeySafeUserRing *ring = NULL;
    VMEncryptorError err = VMEncryptorObfuscationRing(obfuscationKey, &ring);
    if (err != VMENCRYPTOR_SUCCESS) {
        return err;
    }
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_LoadAndUnlock(dict, configPath, NULL, ring, 0)) {
        Log("VE_SDO: D_LAU failed\n");
        err = VMENCRYPTOR_ERR_DICTIONARY;
    } else {
        err = VMEncryptorApplyObfuscation(dict, configPath, ring, obfuscate);
    }
    Dictionary_Free(dict);
    KeySafeUserRing_Destroy(ring);
    return err;
}

static const char *VMEncryptorExpectation(Bool encrypted)
{
    return encrypted ? "encrypted" : "in the clear";
}

Bool VMEncryptorValidateFile(const char *path, Bool expectEncrypted)
{
    Bool encrypted = EncFile_IsEncrypted(path) == FILEIO_SUCCESS;
    if (encrypted != expectEncrypted) {
        Log("VMEVF: File %s should be %s.\n", path, VMEncryptorExpectation(expectEncrypted));
        return FALSE;
    }
    return TRUE;
}

Bool VMEncryptorIsDiskFileName(const char *name)
{
    size_t length = name != NULL ? strlen(name) : 0;
    return length > 5 && strcasecmp(name + length - 5, ".vmdk") == 0;
}
