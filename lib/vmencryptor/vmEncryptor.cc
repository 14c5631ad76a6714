#include "vmEncryptor.h"

#include "crypto.h"
#include "keySafe.h"
#include "log.h"

const char *VMEncryptor_Err2String(VMEncryptorError code)
{
    static const char *const texts[] = {
        "The operation completed successfully.",
        "Memory exhausted.",
        "Unknown error.",
        "Dictionary error.",
        "Key locator error.",
        "Key safe error.",
        "File I/O error.",
        "Unrecoverable error, VM may be corrupted.",
        "VM is not currently encrypted.",
        "Bad parameter.",
        "Crypto error.",
        "Disklib error.",
    };
    if (code < 0 || (size_t)code >= sizeof texts / sizeof texts[0]) {
        return "Unknown VMEncryptor error.";
    }
    return texts[code];
}

VMEncryptorError VMEncryptor_CreateDataFileKey(const CryptoCipher *cipher, CryptoKey **key,
                                               KeySafeUserRing **ring)
{
    if (key != NULL) {
        *key = NULL;
    }
    if (ring != NULL) {
        *ring = NULL;
    }
    if (key == NULL && ring == NULL) {
        Log("VE_CDFK: Need either key or userRing.\n");
        return VMENCRYPTOR_ERR_BAD_PARAMETER;
    }
    if (cipher == NULL && CryptoCipher_FromString("AES-128", &cipher) != CRYPTO_ERROR_SUCCESS) {
        Log("VE_CDFK: CC_FS failed.\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    CryptoKey *newKey = NULL;
    if (CryptoKey_Generate(cipher, &newKey) != CRYPTO_ERROR_SUCCESS) {
        Log("VE_CDFK: CK_G failed.\n");
        return VMENCRYPTOR_ERR_CRYPTO;
    }
    KeySafeUserRing *newRing = NULL;
    if (ring != NULL) {
        if (KeySafeUserRing_Create(&newRing) != KEYSAFE_SUCCESS) {
            Log("VE_CDFK: KSUR_C failed.\n");
            CryptoKey_Free(newKey);
            return VMENCRYPTOR_ERR_KEY_SAFE;
        }
        if (KeySafeUserRing_AddKey(newRing, newKey) != KEYSAFE_SUCCESS) {
            Log("VE_CDFK: KSUR_AK failed.\n");
            KeySafeUserRing_Destroy(newRing);
            CryptoKey_Free(newKey);
            return VMENCRYPTOR_ERR_KEY_SAFE;
        }
        *ring = newRing;
    }
    if (key != NULL) {
        *key = newKey;
    } else {
        CryptoKey_Free(newKey);
    }
    return VMENCRYPTOR_SUCCESS;
}
