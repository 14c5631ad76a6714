// Whole-dictionary encryption: the plain head of the file is followed by a key safe that
// seals the data key and by the rest of the text encrypted with that key, in Base64.

#include <string.h>
#include <strings.h>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "dictionaryCrypt.h"
#include "dictionaryInt.h"
#include "dictll.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

#define ENVELOPE_KEY_SAFE "encryption.keySafe"
#define ENVELOPE_DATA "encryption.data"
#define ENVELOPE_MAC "HMAC-SHA-1"

namespace {

bool IsEnvelopeName(const char *name, const char *)
{
    return strcasecmp(name, ENVELOPE_KEY_SAFE) == 0 || strcasecmp(name, ENVELOPE_DATA) == 0;
}

// Decrypts the Base64 text of the data entry with the dictionary's key.
Bool DecryptData(Dictionary *dict, uint8 **plain, size_t *plainSize)
{
    static const char fn[] = "Dictionary_Unlock";
    char *text = Dict_GetString(dict, NULL, "%s", ENVELOPE_DATA);
    uint8 *cipherText = NULL;
    size_t cipherSize = 0;
    Bool decoded = text != NULL && Base64_EasyDecode(text, &cipherText, &cipherSize);
    free(text);
    if (!decoded) {
        Warning("%s: base-64 decoding failed", fn);
        return FALSE;
    }
    const CryptoKeyedHash *mac;
    CryptoError err = CryptoKeyedHash_FromString(ENVELOPE_MAC, &mac);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Warning("%s: CryptoKeyedHash_FromString failed: %s.\n", fn, CryptoError_ToString(err));
    } else {
        err = CryptoKey_DecryptWithMAC(dict->key, mac, cipherText, cipherSize, plain, plainSize);
        if (err != CRYPTO_ERROR_SUCCESS) {
            Warning("%s: CryptoKey_DecryptWithMAC failed: %s.\n", fn, CryptoError_ToString(err));
        }
    }
    free(cipherText);
    return err == CRYPTO_ERROR_SUCCESS;
}

// Parses the decrypted lines after the entries already there.
void ParseBody(Dictionary *dict, const uint8 *plain, size_t plainSize, int defaultLevel)
{
    char *text = (char *)Crypto_Alloc(plainSize + 1);
    VERIFY(text != NULL);
    memcpy(text, plain, plainSize);
    text[plainSize] = '\0';
    // Errors in the lines are posted as for a file; they do not undo the unlock.
    Dictionary_LoadFromBuffer(dict, text, defaultLevel, TRUE);
    Crypto_Free(text, plainSize + 1);
}

// Opens the envelope once the key safe and its key are in the dictionary.
Bool OpenEnvelope(Dictionary *dict, int defaultLevel)
{
    if (Dictionary_NotSet(dict, ENVELOPE_DATA)) {
        // An encrypted dictionary without entries: the next write makes a fresh envelope.
        Dictionary_Unset(dict, ENVELOPE_KEY_SAFE);
        return TRUE;
    }
    uint8 *plain = NULL;
    size_t plainSize = 0;
    if (!DecryptData(dict, &plain, &plainSize)) {
        return FALSE;
    }
    DictionaryRemoveEntries(dict, IsEnvelopeName, NULL);
    // What is left stood in clear beside the envelope.
    for (Entry *e = dict->firstEntry; e != NULL; e = e->next) {
        if (!e->versionSpec) {
            e->dontEncrypt = TRUE;
        }
    }
    ParseBody(dict, plain, plainSize, defaultLevel);
    Crypto_Free(plain, plainSize);
    return TRUE;
}

// The encrypted text of the body in Base64; NULL after a failure, which is logged.
char *EncryptData(Dictionary *dict, const DynBuf *plain)
{
    static const char fn[] = "DictionaryEncryptData";
    const CryptoKeyedHash *mac;
    CryptoError err = CryptoKeyedHash_FromString(ENVELOPE_MAC, &mac);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Warning("%s: CryptoKeyedHash_FromString failed: %s.\n", fn, CryptoError_ToString(err));
        return NULL;
    }
    uint8 *cipherText = NULL;
    size_t cipherSize = 0;
    err = dict->key == NULL ? CRYPTO_ERROR_INVALID_OPERATION
                            : CryptoKey_EncryptWithMAC(dict->key, mac, (const uint8 *)plain->data,
                                                       plain->size, &cipherText, &cipherSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        Warning("%s: error encrypting data: %s.\n", fn, CryptoError_ToString(err));
        return NULL;
    }
    char *base64 = NULL;
    if (!Base64_EasyEncode(cipherText, cipherSize, &base64)) {
        NOT_REACHED();
    }
    Crypto_Free(cipherText, cipherSize);
    return base64;
}

void DictionaryReleaseKeys(Dictionary *dict)
{
    if (dict->keySafe != NULL) {
        KeySafe_Destroy(dict->keySafe);
        dict->keySafe = NULL;
    }
    CryptoKey_Free(dict->key);
    dict->key = NULL;
}

Bool DictionaryEncryptBody(Dictionary *dict, DynBuf *plain, DynBuf *out)
{
    if (dict->keySafe == NULL) {
        return DynBuf_Append(out, plain->data, plain->size);
    }
    char *base64 = EncryptData(dict, plain);
    if (base64 == NULL) {
        return FALSE;
    }
    char *keySafeText = NULL;
    size_t keySafeSize = 0;
    KeySafeError err = KeySafe_Export(dict->keySafe, &keySafeText, &keySafeSize);
    if (err != KEYSAFE_SUCCESS) {
        Warning("%s: error exporting key safe: %s.\n", "DictionaryEncryptData",
                KeySafeError_ToString(err));
        free(base64);
        return FALSE;
    }
    Bool ok = DictLL_MarshalLine(out, ENVELOPE_KEY_SAFE, keySafeText) &&
              DictLL_MarshalLine(out, ENVELOPE_DATA, base64);
    free(base64);
    Crypto_Free(keySafeText, keySafeSize);
    return ok;
}

const DictionaryCrypt dictionaryCrypt = {DictionaryReleaseKeys, DictionaryEncryptBody};

// Before keys are set: the dictionary releases and uses them through these calls.
void UseCrypt(Dictionary *dict)
{
    dict->crypt = &dictionaryCrypt;
}

}  // namespace

Bool Dictionary_IsEncrypted(Dictionary *dict)
{
    DictionaryLock lock(dict);
    return dict->keySafe != NULL || (Dictionary_IsDefined(dict, ENVELOPE_KEY_SAFE) &&
                                     Dictionary_IsDefined(dict, ENVELOPE_DATA));
}

Bool Dictionary_VerifyExistsAndIsEnc(const char *pathName)
{
    Dictionary *dict = Dictionary_Create();
    Bool encrypted = Dictionary_Load(dict, pathName, 0) && Dictionary_IsEncrypted(dict);
    Dictionary_Free(dict);
    Msg_Reset(FALSE);
    return encrypted;
}

Bool Dictionary_Unlock(Dictionary *dict, KeyLocatorState *state, KeySafeUserRing *userRing,
                       int defaultLevel)
{
    DictionaryLock lock(dict);
    if (dict->keySafe != NULL || Dictionary_NotSet(dict, ENVELOPE_KEY_SAFE)) {
        return TRUE;
    }
    if (state == NULL && userRing == NULL) {
        return FALSE;
    }
    char *text = Dict_GetString(dict, NULL, "%s", ENVELOPE_KEY_SAFE);
    UseCrypt(dict);
    KeySafeError err = text == NULL ? KEYSAFE_BAD_PARAMETER
                                    : KeySafe_Unseal(state, text, strlen(text), userRing,
                                                     &dict->keySafe, &dict->key);
    free(text);
    if (err == KEYSAFE_SUCCESS && OpenEnvelope(dict, defaultLevel)) {
        return TRUE;
    }
    // Still locked, envelope intact: other keys may open it later.
    DictionaryReleaseKeys(dict);
    return FALSE;
}

Bool Dictionary_LoadAndUnlock(Dictionary *dict, const char *pathName, KeyLocatorState *state,
                              KeySafeUserRing *userRing, int defaultLevel)
{
    return Dictionary_Load(dict, pathName, defaultLevel) &&
           Dictionary_Unlock(dict, state, userRing, defaultLevel);
}

Bool Dictionary_LoadFileAndUnlock(Dictionary *dict, FileIODescriptor *file, KeyLocatorState *state,
                                  KeySafeUserRing *userRing, int defaultLevel)
{
    return Dictionary_LoadFile(dict, file, defaultLevel) &&
           Dictionary_Unlock(dict, state, userRing, defaultLevel);
}

// A dictionary that was never unlocked keeps its envelope: dropping it would lose the
// encrypted entries for good.
Bool Dictionary_Rekey(Dictionary *dict, KeySafeUserRing *userRing)
{
    DictionaryLock lock(dict);
    if (!Dictionary_NotSet(dict, ENVELOPE_KEY_SAFE)) {
        Warning("%s: called on a locked, encrypted dictionary.", "Dictionary_Rekey");
        return FALSE;
    }
    DictionaryReleaseKeys(dict);
    UseCrypt(dict);
    if (userRing == NULL) {
        return TRUE;
    }
    if (KeySafe_Seal(userRing, &dict->key, &dict->keySafe, NULL, NULL) != KEYSAFE_SUCCESS) {
        DictionaryReleaseKeys(dict);
        return FALSE;
    }
    return TRUE;
}

Bool Dictionary_CopyCryptoState(Dictionary *target, Dictionary *source)
{
    DictionaryLock targetLock(target);
    DictionaryLock sourceLock(source);
    DictionaryReleaseKeys(target);
    UseCrypt(target);
    if (source->keySafe != NULL &&
        KeySafe_Clone(source->keySafe, &target->keySafe) != KEYSAFE_SUCCESS) {
        target->keySafe = NULL;
        return FALSE;
    }
    if (source->key != NULL) {
        target->key = CryptoKey_Clone(source->key);
    }
    return TRUE;
}

KeySafe *Dictionary_GetKeySafe(Dictionary *dict)
{
    DictionaryLock lock(dict);
    return dict->keySafe;
}
