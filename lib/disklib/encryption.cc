// Encryption parameters, key lists and their key-safe form.
#include "encryption.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "cryptoDict.h"
#include "keySafe.h"
#include "log.h"
#include "sectorCipher.h"
#include "utilMem.h"
#include "vm_assert.h"

// Builds the parameters for new encrypted disks and moves data keys between an in-memory list and
// sealed key safes. Sealing writes the list into a dictionary as numbered text entries, exports
// that dictionary and hands the text to the key safe; importing parses such text and adds the
// entries back. Both directions share the names built by DiskLibEntryName, so a change to the
// naming or numbering has to be made for both. Sector ciphers are reference counted: each list
// entry owns one reference, and a lookup hands out another.
struct DiskLibKeyEntry {
    uint32 keyID;
    SectorCipher *cipher;
    DiskLibKeyEntry *next;
};

struct DiskLibKeyList {
    DiskLibKeyEntry *head;
};

DiskLibEncryptionParams *DiskLib_EncryptionParamsCreate(uint8 kind)
{
    // Zeroed memory leaves keyRing and keyList NULL until somebody sets them.
    DiskLibEncryptionParams *params = (DiskLibEncryptionParams *)Util_SafeCalloc(1, sizeof *params);
    params->kind = kind;
    // The configured default cipher is looked up for kind 0 as well, so an unknown default name
    // makes creation return NULL for every kind.
    if (CryptoCipher_FromString(DiskLib_Tunables()->defaultCipher, &params->cipher) !=
        CRYPTO_ERROR_SUCCESS) {
        free(params);
        return NULL;
    }
    return params;
}

void DiskLib_EncryptionParamsSetKeySafe(DiskLibEncryptionParams *params, KeySafeUserRing *ring)
{
    params->keyRing = ring;
}

DiskLibError DiskLib_EncryptionParamsSetCipher(DiskLibEncryptionParams *params,
                                               const char *cipherName)
{
    if (params == NULL || cipherName == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // The lookup goes into a local, so a rejected name leaves the previously chosen cipher in
    // params.
    const CryptoCipher *cipher = NULL;
    CryptoError err = CryptoCipher_FromString(cipherName, &cipher);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return DiskLib_MakeError(DISKLIB_CRYPTO, err);
    }
    params->cipher = cipher;
    return DISKLIB_SUCCESS;
}

// Frees the structure alone. The key ring and the key list stay with whoever supplied them.
void DiskLib_EncryptionParamsFree(DiskLibEncryptionParams *params)
{
    free(params);
}

DiskLibKeyList *DiskLibKeyListCreate(void)
{
    return (DiskLibKeyList *)Util_SafeCalloc(1, sizeof(DiskLibKeyList));
}

// Takes its own reference, so the caller still has to release the one it holds. IDs are not
// checked for duplicates: after adding ID 5 twice, both entries stay and a lookup meets the later
// one first.
void DiskLibKeyListAdd(DiskLibKeyList *list, uint32 keyID, SectorCipher *cipher)
{
    DiskLibKeyEntry *entry = (DiskLibKeyEntry *)Util_SafeMalloc(sizeof *entry);
    SectorCipher_AddRef(cipher);
    entry->keyID = keyID;
    entry->cipher = cipher;
    entry->next = list->head;
    list->head = entry;
}

// The caller must release the returned cipher; the extra reference keeps it usable after the list
// is freed.
SectorCipher *DiskLibKeyListFind(DiskLibKeyList *list, uint32 keyID)
{
    for (DiskLibKeyEntry *entry = list->head; entry != NULL; entry = entry->next) {
        if (entry->keyID == keyID) {
            SectorCipher_AddRef(entry->cipher);
            return entry->cipher;
        }
    }
    return NULL;
}

void DiskLibKeyListFree(DiskLibKeyList *list)
{
    if (list == NULL) {
        return;
    }
    while (list->head != NULL) {
        DiskLibKeyEntry *entry = list->head;
        // Unlink before freeing, because the next pointer lives inside the entry.
        list->head = entry->next;
        SectorCipher_Release(entry->cipher);
        free(entry);
    }
    free(list);
}

// Entry names and key-ID texts live in 64-byte buffers that are cleared after use.
struct DiskLibEntryName {
    char text[64];
    DiskLibEntryName(int n, const char *field)
    {
        // For n = 2 and field "iv" the text is "dataKey2.iv".
        snprintf(text, sizeof text, "dataKey%d.%s", n, field);
    }
    ~DiskLibEntryName() { memset(text, 0, sizeof text); }
};

// The key entries numbered n, or FALSE when they are not usable.
static Bool DiskLibKeyListImportOne(DiskLibKeyList *list, CryptoDict *dict, int n, uint32 keyID)
{
    DiskLibEntryName keyName(n, "key");
    DiskLibEntryName ivName(n, "iv");
    const char *keyText = CryptoDict_Get(dict, keyName.text);
    CryptoKey *key = NULL;
    if (CryptoKey_Import(keyText, strlen(keyText), NULL, &key) != CRYPTO_ERROR_SUCCESS) {
        return FALSE;
    }
    const CryptoCipher *cipher = CryptoKey_GetCipher(key);
    uint8 *iv = NULL;
    size_t ivSize = 0;
    // The order matters: the IV is fetched only for a symmetric cipher, and ivSize means something
    // only once the fetch succeeded. Otherwise iv may still be NULL here.
    Bool usable = CryptoCipher_GetType(cipher) == CRYPTO_CIPHER_SYMMETRIC &&
                  CryptoDict_GetBase64(dict, ivName.text, &iv, &ivSize) == CRYPTO_ERROR_SUCCESS &&
                  ivSize == CryptoCipher_GetIVSize(cipher);
    if (usable) {
        SectorCipher *sc = SectorCipher_Create(key, iv, ivSize);
        ASSERT_MEM_ALLOC(sc);
        DiskLibKeyListAdd(list, keyID, sc);
        // The list took its own reference, so dropping the creator's leaves the entry as the
        // owner.
        SectorCipher_Release(sc);
    }
    // Outside the usable branch, since an IV of the wrong size was fetched too and must be freed.
    if (iv != NULL) {
        Crypto_Free(iv, ivSize);
    }
    CryptoKey_Free(key);
    return usable;
}

// Returns 0 both for data that does not parse as a dictionary and for a dictionary without usable
// entries. Entries already in the list are kept.
int DiskLibKeyListImport(DiskLibKeyList *list, const uint8 *data, size_t size)
{
    CryptoDict *dict = NULL;
    if (CryptoDict_CreateAndImport((const char *)data, size, &dict) != CRYPTO_ERROR_SUCCESS) {
        return 0;
    }
    int count = 0;
    // Numbering starts at 1 and must have no gaps: the first number whose keyID does not parse as
    // hex ends the loop, so later entries go unread. An entry with a valid ID but an unusable key
    // is skipped without ending it.
    for (int n = 1;; n++) {
        DiskLibEntryName idName(n, "keyID");
        uint32 keyID = 0;
        if (sscanf(CryptoDict_Get(dict, idName.text), "%08x", &keyID) != 1) {
            break;
        }
        if (DiskLibKeyListImportOne(list, dict, n, keyID)) {
            count++;
        }
    }
    CryptoDict_Free(dict);
    return count;
}

// Writes the list's key entries into the dictionary.
static CryptoError DiskLibKeyListToDict(DiskLibKeyList *list, CryptoDict *dict)
{
    int n = 1;
    // Follows list order, so the newest entry becomes dataKey1. Each entry gets the next number,
    // which keeps the run unbroken for the import loop.
    for (DiskLibKeyEntry *entry = list->head; entry != NULL; entry = entry->next, n++) {
        DiskLibEntryName idName(n, "keyID");
        DiskLibEntryName keyName(n, "key");
        DiskLibEntryName ivName(n, "iv");
        char idText[64];
        // Zero-padded hex, as the import scans it: ID 0x1a2b becomes "00001a2b".
        snprintf(idText, sizeof idText, "%08x", entry->keyID);
        CryptoDict_Set(dict, idName.text, idText);
        memset(idText, 0, sizeof idText);

        char *keyText = NULL;
        size_t keyTextSize = 0;
        CryptoError err =
            CryptoKey_Export(SectorCipher_GetKey(entry->cipher), NULL, &keyText, &keyTextSize);
        if (err != CRYPTO_ERROR_SUCCESS) {
            // The dictionary may be partly filled at this point; the caller sees the error, skips
            // the export and frees it.
            return err;
        }
        CryptoDict_Set(dict, keyName.text, keyText);
        // Stored under the iv name; the import compares its decoded size with the cipher's IV
        // size.
        CryptoDict_SetBase64(dict, ivName.text, SectorCipher_GetBuffer(entry->cipher),
                             SectorCipher_GetBufferSize(entry->cipher));
        Crypto_Free(keyText, keyTextSize);
    }
    // A failed setter would leave a safe without some of the keys: refuse instead.
    return CryptoDict_HadSetError(dict) ? CRYPTO_ERROR_NOMEM : CRYPTO_ERROR_SUCCESS;
}

DiskLibError DiskLibKeyListSeal(KeySafeUserRing *ring, DiskLibKeyList *list, KeySafe **keySafe)
{
    *keySafe = NULL;
    // Checked first, so no key is turned into text when there is nobody to seal it for.
    if (KeySafeUserRing_IsEmpty(ring)) {
        return DiskLib_MakeError(DISKLIB_NOKEY, 0);
    }
    CryptoDict *dict = NULL;
    char *text = NULL;
    size_t textSize = 0;
    CryptoError err = CryptoDict_Create(&dict);
    // Each stage runs only if the one before succeeded, and err keeps the first failure for the
    // result below.
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = DiskLibKeyListToDict(list, dict);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoDict_Export(dict, TRUE, &text, &textSize);
    }
    CryptoDict_Free(dict);
    DiskLibError result = DISKLIB_SUCCESS;
    if (err != CRYPTO_ERROR_SUCCESS) {
        result = DiskLib_MakeError(DISKLIB_CRYPTO, err);
    } else {
        KeySafeError kerr = KeySafe_Create(ring, (const uint8 *)text, textSize, keySafe);
        if (kerr != KEYSAFE_SUCCESS) {
            *keySafe = NULL;
            result = DiskLib_MakeError(DISKLIB_KEYSAFE, kerr);
        }
    }
    // Reached whether or not sealing worked, because the exported text holds the keys. It is still
    // NULL if the export never ran.
    if (text != NULL) {
        Crypto_Free(text, textSize);
    }
    return result;
}

// Makes a safe around a freshly generated key, using the cipher the ring asks for. The key itself
// is not returned: after this call the caller has only the safe.
DiskLibError DiskLibNewKeySafeFromUserRing(KeySafeUserRing *ring, KeySafe **keySafe)
{
    static const char *const fn = "DiskLibNewKeySafeFromUserRing";
    *keySafe = NULL;
    const CryptoCipher *cipher = NULL;
    KeySafeError kerr = KeySafeUserRing_GetAppropriateCipher(ring, &cipher);
    if (kerr != KEYSAFE_SUCCESS) {
        Log("DISKLIB-DL-ENCRYPT: %s: failed to obtain cipher: %s\n", fn,
            KeySafeError_ToString(kerr));
        return DiskLib_MakeError(DISKLIB_KEYSAFE, kerr);
    }
    CryptoKey *key = NULL;
    CryptoError cerr = CryptoKey_Generate(cipher, &key);
    if (cerr != CRYPTO_ERROR_SUCCESS) {
        Log("DISKLIB-DL-ENCRYPT: %s: CryptoCipher_Generate failed\n", fn);
        return DiskLib_MakeError(DISKLIB_CRYPTO, cerr);
    }
    kerr = KeySafe_Seal(ring, &key, keySafe, NULL, NULL);
    // Freed before the result is examined, so that the failure path releases the key as well.
    CryptoKey_Free(key);
    if (kerr != KEYSAFE_SUCCESS) {
        Log("DISKLIB-DL-ENCRYPT: %s: KeySafe_Seal failed\n", fn);
        *keySafe = NULL;
        return DiskLib_MakeError(DISKLIB_KEYSAFE, kerr);
    }
    return DISKLIB_SUCCESS;
}
