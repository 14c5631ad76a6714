// The VM encryptor: crypto states, data-file keys and the keys that lock a VM's
// configuration. Every operation returns one of the codes below; VMEncryptor_Err2String gives
// its text. Failures are logged under the prefix of the step that failed.
#pragma once

#include "dudolib.h"
#include "vm_basic_types.h"

struct CryptoCipher;
struct CryptoKey;
struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

typedef int VMEncryptorError;

enum {
    VMENCRYPTOR_SUCCESS = 0,
    VMENCRYPTOR_ERR_NO_MEMORY = 1,
    VMENCRYPTOR_ERR_UNKNOWN = 2,
    VMENCRYPTOR_ERR_DICTIONARY = 3,
    VMENCRYPTOR_ERR_KEY_LOCATOR = 4,
    VMENCRYPTOR_ERR_KEY_SAFE = 5,
    VMENCRYPTOR_ERR_FILE_IO = 6,
    VMENCRYPTOR_ERR_UNRECOVERABLE = 7,
    VMENCRYPTOR_ERR_NOT_ENCRYPTED = 8,
    VMENCRYPTOR_ERR_BAD_PARAMETER = 9,
    VMENCRYPTOR_ERR_CRYPTO = 10,
    VMENCRYPTOR_ERR_DISKLIB = 11,
    VMENCRYPTOR_ERR_NEED_AUTH_KEYS = 12,
    VMENCRYPTOR_ERR_CANCELLED = 13,
    VMENCRYPTOR_ERR_NO_PASSWORD = 14,
    VMENCRYPTOR_ERR_CHECKPOINT = 15,
    VMENCRYPTOR_ERR_NOT_PRIVATE_KEY = 16,
    VMENCRYPTOR_ERR_BAD_KEY = 17,
    VMENCRYPTOR_ERR_UNLOCK = 18,
    VMENCRYPTOR_ERR_SNAPSHOT = 19,
    VMENCRYPTOR_ERR_LINKED_CLONES = 20,
    VMENCRYPTOR_ERR_NO_SPACE = 21,
    VMENCRYPTOR_ERR_LEGACY_VM = 22,
};

// A VM's crypto state, kept as a word under "cryptoState" in its configuration.
typedef int VMEncryptorCryptoState;

enum {
    VMENCRYPTOR_STATE_NONE = 0,
    VMENCRYPTOR_STATE_ENCRYPTED = 1,
    VMENCRYPTOR_STATE_OBFUSCATED = 2,
    VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED = 3,
};

const char *VMEncryptor_Err2String(VMEncryptorError code);

// "none", "encrypted", "obfuscated", "encryptedObfuscated" in any case; anything else, and
// NULL, is VMENCRYPTOR_STATE_NONE.
VMEncryptorCryptoState VMEncryptor_CryptoStateFromString(const char *word);
// The word of a state, "unknown" for any other value.
const char *VMEncryptor_CryptoStateToString(VMEncryptorCryptoState state);
// TRUE when the disks of a VM in this state are encrypted (1 and 3).
Bool VMEncryptor_IsEncryptedState(VMEncryptorCryptoState state);
// TRUE when the state has a data-file key (1, 2 and 3).
Bool VMEncryptorHasDataEncryption(VMEncryptorCryptoState state);
VMEncryptorCryptoState VMEncryptorReadCryptoState(Dictionary *config);
void VMEncryptorWriteCryptoState(Dictionary *config, VMEncryptorCryptoState state);

// Data-file keys.
// A new random key of cipher ("AES-128" when cipher is NULL); hands out the key, a ring
// holding it, or both. At least one output must be asked for.
VMEncryptorError VMEncryptor_CreateDataFileKey(const CryptoCipher *cipher, CryptoKey **key,
                                               KeySafeUserRing **ring);
// The configuration's "dataFileKey" and a ring holding it; both NULL when it has none.
VMEncryptorError VMEncryptorGetDataFileKey(Dictionary *config, CryptoKey **key,
                                           KeySafeUserRing **ring);
// The ring of "ancestorDataFileKeys" (NULL when absent) and the data ring with it added.
VMEncryptorError VMEncryptorGetAncestorDataFileRing(Dictionary *config,
                                                    KeySafeUserRing **ancestorRing,
                                                    KeySafeUserRing **openRing);
// Writes key as "dataFileKey", or removes the entry for a NULL key.
VMEncryptorError VMEncryptorSetDataFileKey(Dictionary *config, CryptoKey *key);

// Authentication keys and passwords. Only the configuration file is rewritten: the data-file
// key, and so every other file of the VM, stays as it is.
VMEncryptorError VMEncryptor_SetAuthenticationKeys(const char *configPath,
                                                   KeyLocatorState *keyLocatorState,
                                                   KeySafeUserRing *userRing,
                                                   KeySafeUserRing *authKeys);
// Replaces the passphrase locators of the configuration's key safe by newPassword; the other
// locators (recovery, role and server keys) stay.
VMEncryptorError VMEncryptor_ChangePassword(const char *configPath,
                                            KeyLocatorState *keyLocatorState,
                                            KeySafeUserRing *userRing, const char *newPassword,
                                            const char *cipherName);
// As VMEncryptor_ChangePassword, unlocking with the recovery key file; also gives a password
// to a VM that had none.
VMEncryptorError VMEncryptor_ResetPassword(const char *configPath, const char *recoveryKeyFile,
                                           const char *recoveryKeyPassword,
                                           const char *newPassword, const char *cipherName);
// The private key of a recovery key file and a ring holding it, as asked for.
VMEncryptorError VMEncryptor_GetRecoveryKeyRing(const char *recoveryKeyFile,
                                                const char *recoveryKeyPassword,
                                                CryptoKey **key, KeySafeUserRing **ring);
// Locks a dictionary file with the obfuscation key, or unlocks it for good.
VMEncryptorError VMEncryptor_SetObfuscation(const char *configPath, CryptoKey *obfuscationKey,
                                            Bool obfuscate);

// Whole-VM changes. The progress function gets the percentage done and whether the commit
// runs; answering FALSE before the commit cancels.
typedef Bool (*VMEncryptorProgressFunc)(void *clientData, int percent, Bool committing);

// Disk conversions asked for with a state change.
enum {
    VMENCRYPTOR_DISKOP_NONE = 0,
    VMENCRYPTOR_DISKOP_PREALLOCATED = 1,      // 2 GB extents, all space allocated
    VMENCRYPTOR_DISKOP_SPARSE = 2,            // 2 GB growable extents
    VMENCRYPTOR_DISKOP_SPARSE_COMPRESSED = 3,  // as 2, compressed
};

struct VMEncryptorDiskOps {
    int32 kind;
    Bool checkIndependent;  // independent-persistent disks are never left compressed
};

// Moves the VM to targetState. userRing unlocks the present configuration, authKeys locks it
// at the end (required for a target with data encryption). diskOps may be NULL.
VMEncryptorError VMEncryptor_SetCryptoState(const char *configPath,
                                            VMEncryptorCryptoState targetState,
                                            const VMEncryptorDiskOps *diskOps,
                                            KeyLocatorState *keyLocatorState,
                                            KeySafeUserRing *userRing, KeySafeUserRing *authKeys,
                                            VMEncryptorProgressFunc progressFunc,
                                            void *progressData);
// Gives an encrypted VM a new data-file key, keeping its state and authentication keys.
VMEncryptorError VMEncryptor_ReencryptVM(const char *configPath, Bool fullDataReencrypt,
                                         const VMEncryptorDiskOps *diskOps,
                                         KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing,
                                         VMEncryptorProgressFunc progressFunc,
                                         void *progressData);
// The bytes VMEncryptor_SetCryptoState with the same arguments would read; 0 when nothing
// is to be done.
VMEncryptorError VMEncryptor_GetBytesToReencrypt(const char *configPath,
                                                 VMEncryptorCryptoState targetState,
                                                 const VMEncryptorDiskOps *diskOps,
                                                 KeyLocatorState *keyLocatorState,
                                                 KeySafeUserRing *userRing,
                                                 KeySafeUserRing *authKeys, uint64 *bytes);
// Brings a first-generation managed VM to one data-file key and to targetState.
VMEncryptorError VMEncryptor_MigrateVM(const char *configPath, VMEncryptorCryptoState targetState,
                                       KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, KeySafeUserRing *authKeys,
                                       VMEncryptorProgressFunc progressFunc, void *progressData);

// Clones the VM (Snapshot_CloneEx's uid and cloneType) into targetState, locked with
// authKeys. cloneParams and errorMessage may be NULL; a message is the caller's to free.
struct SnapshotCloneParams;
VMEncryptorError VMEncryptor_CloneVM(const char *configPath, KeyLocatorState *keyLocatorState,
                                     KeySafeUserRing *userRing, int uid, int cloneType,
                                     const char *newConfigPath, const char *cloneName,
                                     VMEncryptorCryptoState targetState,
                                     const SnapshotCloneParams *cloneParams,
                                     KeySafeUserRing *authKeys,
                                     VMEncryptorProgressFunc progressFunc, void *progressData,
                                     char **errorMessage);
// Checks that every file of the VM is encrypted exactly as its crypto state says.
VMEncryptorError VMEncryptor_ValidateVMEncryptedFiles(const char *configPath,
                                                      KeySafeUserRing *userRing,
                                                      KeyLocatorState *keyLocatorState);

// Checks.
// TRUE when the file is an encrypted file exactly when expectEncrypted.
Bool VMEncryptorValidateFile(const char *path, Bool expectEncrypted);
// TRUE for a name longer than five characters ending in ".vmdk" (any case).
Bool VMEncryptorIsDiskFileName(const char *name);

// The database and event-loop class the encryption code works with: Init keeps a reference to
// each (a second call replaces them), Exit lets both go; a second Exit does nothing. Both
// always answer TRUE.
Bool VMEncryptor_Init(DudoDbH db, IDudoPoll *poll);
Bool VMEncryptor_Exit(void);
