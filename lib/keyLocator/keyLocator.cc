// Key locator nodes: construction, access, lists, cloning and destruction.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "config.h"
#include "crypto.h"
#include "cryptoDict.h"
#include "cryptoHash.h"
#include "cryptoPass2Key.h"
#include "cryptoRandom.h"
#include "keyLocatorInt.h"
#include "utilMem.h"
#include "vm_assert.h"

#define UNIQUE_ID_BYTES 8
#define PASSPHRASE_SALT_BYTES 16
#define PASSPHRASE_ROUNDS 1000
#define PASSPHRASE_METHOD "PBKDF2-HMAC-SHA-1"
#define PAIR_MAC "HMAC-SHA-1"
#define WRAP_PASSWORD_DEFAULT "{3E9D51A6-C2F8-4B5A-9E03-6A7D2C18E4F0}"

static const char *const kErrorTexts[] = {
    "The operation completed successfully.",
    "Memory exhausted.",
    "Unknown error.",
    "Key locator cache not enabled.",
    "Collision in key locator cache.",
    "Exported cache is bad.",
    "Key locator is of the wrong type.",
    "Exported key locator is invalid.",
    "Illegal locator type.",
    "Invalid element building URL.",
    "Crypto operation failed.",
    "KeyLocator module not initialized.",
    "NULL callback prevents locator follow.",
};

const char *KeyLocError_ToString(KeyLocError error)
{
    if (error < 0 || (size_t)error >= sizeof kErrorTexts / sizeof kErrorTexts[0]) {
        return "Unknown KeyLocator error.";
    }
    return kErrorTexts[error];
}

char *KeyLocatorWrapPassword(void)
{
    return Config_GetString(WRAP_PASSWORD_DEFAULT, KEYLOCATOR_WRAP_PASSWORD_SETTING);
}

KeyLocatorPassword::~KeyLocatorPassword()
{
    Crypto_FreeString(value_);
}

const char *KeyLocatorPassword::Get()
{
    if (value_ == nullptr) {
        value_ = KeyLocatorWrapPassword();
    }
    return value_;
}

KeyLocatorClass KeyLocatorTypeToClass(KeyLocatorType type)
{
    switch (type) {
        case KEYLOCATOR_TYPE_NULL:
        case KEYLOCATOR_TYPE_KEY:
            return KEYLOCATOR_CLASS_ATOMIC;
        case KEYLOCATOR_TYPE_PASSPHRASE:
        case KEYLOCATOR_TYPE_LDAP:
        case KEYLOCATOR_TYPE_SCRIPT:
        case KEYLOCATOR_TYPE_ROLE:
            return KEYLOCATOR_CLASS_INDIRECT;
        case KEYLOCATOR_TYPE_LIST:
        case KEYLOCATOR_TYPE_PAIR:
            return KEYLOCATOR_CLASS_COMPOUND;
        default:
            NOT_REACHED();
    }
}

static KeyLocator *NewLocator(KeyLocatorType type)
{
    KeyLocator *kl = (KeyLocator *)Util_SafeCalloc(1, sizeof *kl);
    DblLnkLst_Init(&kl->links);
    kl->type = type;
    if (type == KEYLOCATOR_TYPE_LIST) {
        DblLnkLst_Init(&kl->u.anchor);
    }
    return kl;
}

static KeyLocError NewUniqueId(char **uniqueId)
{
    uint8 bytes[UNIQUE_ID_BYTES];
    *uniqueId = NULL;
    if (CryptoRandom_GetBytes(bytes, sizeof bytes) != CRYPTO_ERROR_SUCCESS) {
        return KEYLOC_CRYPTO_FAILED;
    }
    Bool ok = Base64_EasyEncode(bytes, sizeof bytes, uniqueId);
    return ok ? KEYLOC_SUCCESS : KEYLOC_OUT_OF_MEMORY;
}

// An indirect locator of the type with a fresh unique id and empty parameters.
static KeyLocError NewIndirect(KeyLocatorType type, KeyLocator **kl)
{
    char *uniqueId;
    *kl = NULL;
    KeyLocError err = NewUniqueId(&uniqueId);
    if (err != KEYLOC_SUCCESS) {
        return err;
    }
    *kl = NewLocator(type);
    (*kl)->u.kli = (KeyLocatorIndirect *)Util_SafeCalloc(1, sizeof *(*kl)->u.kli);
    (*kl)->u.kli->type = type;
    (*kl)->u.kli->uniqueId = uniqueId;
    return KEYLOC_SUCCESS;
}

KeyLocError KeyLocator_CreateNull(KeyLocator **kl)
{
    *kl = NewLocator(KEYLOCATOR_TYPE_NULL);
    return KEYLOC_SUCCESS;
}

KeyLocError KeyLocator_CreateList(KeyLocator **list)
{
    *list = NewLocator(KEYLOCATOR_TYPE_LIST);
    return KEYLOC_SUCCESS;
}

KeyLocError KeyLocator_CreateLeaf(CryptoKey *key, KeyLocator **kl)
{
    *kl = NULL;
    if (key == NULL) {
        return KEYLOC_WRONG_TYPE;
    }
    *kl = NewLocator(KEYLOCATOR_TYPE_KEY);
    (*kl)->u.key = CryptoKey_Clone(key);
    return KEYLOC_SUCCESS;
}

// The exported crypto dictionary that turns a passphrase into a key of the cipher.
static KeyLocError MakeKeyGenData(const char *cipherName, char **keyGenData, size_t *size)
{
    const CryptoCipher *cipher;
    const CryptoPass2Key *pass2key;
    uint8 salt[PASSPHRASE_SALT_BYTES];
    CryptoDict *dict = NULL;

    *keyGenData = NULL;
    *size = 0;
    CryptoError err = CryptoCipher_FromString(cipherName, &cipher);
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoPass2Key_FromString(PASSPHRASE_METHOD, &pass2key);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoRandom_GetBytes(salt, sizeof salt);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        err = CryptoDict_Create(&dict);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        CryptoDict_Set(dict, "pass2key", CryptoPass2Key_ToString(pass2key));
        CryptoDict_Set(dict, "cipher", CryptoCipher_ToString(cipher));
        CryptoDict_SetUint32(dict, "rounds", PASSPHRASE_ROUNDS);
        CryptoDict_SetBase64(dict, "salt", salt, sizeof salt);
        err = CryptoDict_HadSetError(dict) ? CRYPTO_ERROR_NOMEM
                                           : CryptoDict_Export(dict, FALSE, keyGenData, size);
    }
    CryptoDict_Free(dict);
    memset(salt, 0, sizeof salt);
    return err == CRYPTO_ERROR_SUCCESS ? KEYLOC_SUCCESS : KEYLOC_CRYPTO_FAILED;
}

KeyLocError KeyLocator_CreateLinkToPassphrase(const char *cipherName, KeyLocator **kl)
{
    char *keyGenData;
    size_t size;
    *kl = NULL;
    KeyLocError err = MakeKeyGenData(cipherName, &keyGenData, &size);
    if (err == KEYLOC_SUCCESS) {
        err = NewIndirect(KEYLOCATOR_TYPE_PASSPHRASE, kl);
    }
    if (err != KEYLOC_SUCCESS) {
        Crypto_FreeString(keyGenData);
        return err;
    }
    (*kl)->u.kli->u.phrase.keyGenData = keyGenData;
    (*kl)->u.kli->u.phrase.keyGenDataSize = size;
    return KEYLOC_SUCCESS;
}

static char *StrdupOrNull(const char *s)
{
    return s != NULL ? Util_SafeStrdup(s) : NULL;
}

KeyLocError KeyLocator_CreateLinkToLDAP(const char *server, const char *domain, uint32 port,
                                        Bool useSSL, const char *path, KeyLocator **kl)
{
    KeyLocError err = NewIndirect(KEYLOCATOR_TYPE_LDAP, kl);
    if (err == KEYLOC_SUCCESS) {
        KeyLocatorLDAPParams *ldap = &(*kl)->u.kli->u.ldap;
        ldap->server = StrdupOrNull(server);
        ldap->domain = StrdupOrNull(domain);
        ldap->port = port;
        ldap->useSSL = useSSL;
        ldap->path = StrdupOrNull(path);
    }
    return err;
}

static uint8 *CopyBytes(const uint8 *data, size_t size)
{
    if (data == NULL) {
        return NULL;
    }
    uint8 *copy = (uint8 *)Util_SafeMalloc(size > 0 ? size : 1);
    memcpy(copy, data, size);
    return copy;
}

KeyLocError KeyLocator_CreateLinkToScript(const char *relPath, const uint8 *signature,
                                          size_t signatureSize, KeyLocator **kl)
{
    KeyLocError err = NewIndirect(KEYLOCATOR_TYPE_SCRIPT, kl);
    if (err == KEYLOC_SUCCESS) {
        KeyLocatorScriptParams *script = &(*kl)->u.kli->u.script;
        script->relPath = StrdupOrNull(relPath);
        script->signature = CopyBytes(signature, signatureSize);
        script->signatureSize = signature != NULL ? signatureSize : 0;
    }
    return err;
}

KeyLocError KeyLocator_CreateLinkToRole(KeyLocatorRole role, KeyLocator **kl)
{
    KeyLocError err = NewIndirect(KEYLOCATOR_TYPE_ROLE, kl);
    if (err == KEYLOC_SUCCESS) {
        (*kl)->u.kli->u.role = role;
    }
    return err;
}

KeyLocError KeyLocator_CreatePair(KeyLocator *locker, CryptoKey *key, const uint8 *data,
                                  size_t sizeData, KeyLocator **pair)
{
    const CryptoKeyedHash *mac;
    uint8 *locked;
    size_t lockedSize;
    KeyLocator *lockerCopy;

    *pair = NULL;
    if (locker == NULL || key == NULL) {
        return KEYLOC_WRONG_TYPE;
    }
    if (CryptoKeyedHash_FromString(PAIR_MAC, &mac) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_EncryptWithMAC(key, mac, data, sizeData, &locked, &lockedSize) !=
            CRYPTO_ERROR_SUCCESS) {
        return KEYLOC_CRYPTO_FAILED;
    }
    KeyLocError err = KeyLocator_Clone(locker, &lockerCopy);
    if (err != KEYLOC_SUCCESS) {
        Crypto_Free(locked, lockedSize);
        return err;
    }
    *pair = NewLocator(KEYLOCATOR_TYPE_PAIR);
    (*pair)->u.pair = (KeyLocatorPair *)Util_SafeCalloc(1, sizeof *(*pair)->u.pair);
    (*pair)->u.pair->locker = lockerCopy;
    (*pair)->u.pair->cryptoMAC = mac;
    (*pair)->u.pair->lockedData = locked;
    (*pair)->u.pair->lockedDataSize = lockedSize;
    return KEYLOC_SUCCESS;
}

KeyLocatorClass KeyLocator_GetClass(const KeyLocator *kl)
{
    return KeyLocatorTypeToClass(kl->type);
}

KeyLocatorType KeyLocator_GetType(const KeyLocator *kl)
{
    return kl->type;
}

KeyLocatorIndirect *KeyLocator_GetIndirect(KeyLocator *kl)
{
    return KeyLocator_GetClass(kl) == KEYLOCATOR_CLASS_INDIRECT ? kl->u.kli : NULL;
}

KeyLocatorPair *KeyLocator_GetPair(KeyLocator *kl)
{
    return kl->type == KEYLOCATOR_TYPE_PAIR ? kl->u.pair : NULL;
}

KeyLocError KeyLocator_Extract(KeyLocator *kl, CryptoKey **key)
{
    if (kl->type != KEYLOCATOR_TYPE_KEY) {
        *key = NULL;
        return KEYLOC_WRONG_TYPE;
    }
    *key = CryptoKey_Clone(kl->u.key);
    return KEYLOC_SUCCESS;
}

static Bool IsList(const KeyLocator *kl)
{
    return kl != NULL && kl->type == KEYLOCATOR_TYPE_LIST;
}

static KeyLocator *ElementOf(KeyLocator *list, DblLnkLst_Links *links)
{
    if (links == &list->u.anchor) {
        return NULL;
    }
    return (KeyLocator *)((char *)links - offsetof(KeyLocator, links));
}

Bool KeyLocator_ListIsEmpty(KeyLocator *list)
{
    return !IsList(list) || !DblLnkLst_IsLinked(&list->u.anchor);
}

KeyLocator *KeyLocator_ListFirst(KeyLocator *list)
{
    return IsList(list) ? ElementOf(list, list->u.anchor.next) : NULL;
}

KeyLocator *KeyLocator_ListLast(KeyLocator *list)
{
    return IsList(list) ? ElementOf(list, list->u.anchor.prev) : NULL;
}

KeyLocator *KeyLocator_ListNext(KeyLocator *list, KeyLocator *elem)
{
    return IsList(list) ? ElementOf(list, elem->links.next) : NULL;
}

KeyLocator *KeyLocator_ListPrev(KeyLocator *list, KeyLocator *elem)
{
    return IsList(list) ? ElementOf(list, elem->links.prev) : NULL;
}

Bool KeyLocator_ListRemove(KeyLocator *list, KeyLocator *elem)
{
    if (!IsList(list)) {
        return FALSE;
    }
    DblLnkLst_Unlink1(&elem->links);
    return TRUE;
}

Bool KeyLocator_ListAddAfter(KeyLocator *list, KeyLocator *elem, KeyLocator *newElem)
{
    if (!IsList(list)) {
        return FALSE;
    }
    DblLnkLst_Link(elem->links.next, &newElem->links);
    return TRUE;
}

Bool KeyLocator_ListAddBefore(KeyLocator *list, KeyLocator *elem, KeyLocator *newElem)
{
    if (!IsList(list)) {
        return FALSE;
    }
    DblLnkLst_Link(&elem->links, &newElem->links);
    return TRUE;
}

Bool KeyLocator_ListAddFirst(KeyLocator *list, KeyLocator *newElem)
{
    if (!IsList(list)) {
        return FALSE;
    }
    DblLnkLst_LinkFirst(&list->u.anchor, &newElem->links);
    return TRUE;
}

Bool KeyLocator_ListAddLast(KeyLocator *list, KeyLocator *newElem)
{
    if (!IsList(list)) {
        return FALSE;
    }
    DblLnkLst_LinkLast(&list->u.anchor, &newElem->links);
    return TRUE;
}

static KeyLocatorIndirect *CloneIndirect(const KeyLocatorIndirect *kli)
{
    KeyLocatorIndirect *copy = (KeyLocatorIndirect *)Util_SafeCalloc(1, sizeof *copy);
    copy->type = kli->type;
    copy->uniqueId = StrdupOrNull(kli->uniqueId);
    switch (kli->type) {
        case KEYLOCATOR_TYPE_PASSPHRASE:
            copy->u.phrase.keyGenData = StrdupOrNull(kli->u.phrase.keyGenData);
            copy->u.phrase.keyGenDataSize = kli->u.phrase.keyGenDataSize;
            break;
        case KEYLOCATOR_TYPE_LDAP:
            copy->u.ldap.server = StrdupOrNull(kli->u.ldap.server);
            copy->u.ldap.domain = StrdupOrNull(kli->u.ldap.domain);
            copy->u.ldap.port = kli->u.ldap.port;
            copy->u.ldap.useSSL = kli->u.ldap.useSSL;
            copy->u.ldap.path = StrdupOrNull(kli->u.ldap.path);
            break;
        case KEYLOCATOR_TYPE_SCRIPT:
            copy->u.script.relPath = StrdupOrNull(kli->u.script.relPath);
            copy->u.script.signature =
                CopyBytes(kli->u.script.signature, kli->u.script.signatureSize);
            copy->u.script.signatureSize = kli->u.script.signatureSize;
            break;
        case KEYLOCATOR_TYPE_ROLE:
            copy->u.role = kli->u.role;
            break;
        default:
            NOT_REACHED();
    }
    return copy;
}

KeyLocError KeyLocator_Clone(KeyLocator *kl, KeyLocator **clone)
{
    *clone = NewLocator(kl->type);
    switch (KeyLocator_GetClass(kl)) {
        case KEYLOCATOR_CLASS_ATOMIC:
            if (kl->type == KEYLOCATOR_TYPE_KEY) {
                (*clone)->u.key = CryptoKey_Clone(kl->u.key);
            }
            break;
        case KEYLOCATOR_CLASS_INDIRECT:
            (*clone)->u.kli = CloneIndirect(kl->u.kli);
            break;
        case KEYLOCATOR_CLASS_COMPOUND:
            if (kl->type == KEYLOCATOR_TYPE_LIST) {
                for (KeyLocator *e = KeyLocator_ListFirst(kl); e != NULL;
                     e = KeyLocator_ListNext(kl, e)) {
                    KeyLocator *elemCopy;
                    KeyLocator_Clone(e, &elemCopy);
                    KeyLocator_ListAddLast(*clone, elemCopy);
                }
            } else {
                const KeyLocatorPair *pair = kl->u.pair;
                KeyLocatorPair *copy = (KeyLocatorPair *)Util_SafeCalloc(1, sizeof *copy);
                if (pair->locker != NULL) {
                    KeyLocator_Clone(pair->locker, &copy->locker);
                }
                copy->cryptoMAC = pair->cryptoMAC;
                copy->lockedData = CopyBytes(pair->lockedData, pair->lockedDataSize);
                copy->lockedDataSize = pair->lockedDataSize;
                (*clone)->u.pair = copy;
            }
            break;
        default:
            NOT_REACHED();
    }
    return KEYLOC_SUCCESS;
}

static void DestroyIndirect(KeyLocatorIndirect *kli)
{
    switch (kli->type) {
        case KEYLOCATOR_TYPE_PASSPHRASE:
            Crypto_Free(kli->u.phrase.keyGenData, kli->u.phrase.keyGenDataSize);
            break;
        case KEYLOCATOR_TYPE_LDAP:
            free(kli->u.ldap.server);
            free(kli->u.ldap.domain);
            free(kli->u.ldap.path);
            break;
        case KEYLOCATOR_TYPE_SCRIPT:
            free(kli->u.script.relPath);
            free(kli->u.script.signature);
            break;
        default:
            break;
    }
    free(kli->uniqueId);
    free(kli);
}

void KeyLocator_Destroy(KeyLocator *kl)
{
    if (kl == NULL) {
        return;
    }
    // An element destroyed while still in a list leaves the list intact.
    DblLnkLst_Unlink1(&kl->links);
    switch (kl->type) {
        case KEYLOCATOR_TYPE_KEY:
            CryptoKey_Free(kl->u.key);
            break;
        case KEYLOCATOR_TYPE_PASSPHRASE:
        case KEYLOCATOR_TYPE_LDAP:
        case KEYLOCATOR_TYPE_SCRIPT:
        case KEYLOCATOR_TYPE_ROLE:
            if (kl->u.kli != NULL) {
                DestroyIndirect(kl->u.kli);
            }
            break;
        case KEYLOCATOR_TYPE_LIST:
            while (DblLnkLst_IsLinked(&kl->u.anchor)) {
                KeyLocator_Destroy(KeyLocator_ListFirst(kl));
            }
            break;
        case KEYLOCATOR_TYPE_PAIR:
            if (kl->u.pair != NULL) {
                KeyLocator_Destroy(kl->u.pair->locker);
                Crypto_Free(kl->u.pair->lockedData, kl->u.pair->lockedDataSize);
                free(kl->u.pair);
            }
            break;
        default:
            break;
    }
    free(kl);
}
