// VM keys: the key-locator callback of the host services, the VM's exported key-locator
// cache, and the data-file key and key rings read from a VM's configuration tree.
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "encryption.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "koru.h"
#include "log.h"
#include "obfuskey.h"
#include "vmhsInt.h"

namespace {

// Overwrites a secret text with zero bytes and frees it.
void WipeFree(char *text)
{
    if (text != NULL) {
        volatile char *p = text;
        while (*p != '\0') {
            *p++ = '\0';
        }
        free(text);
    }
}

Bool ObfuscationKey(uint8 **data, size_t *size)
{
    char *policyPath = NULL;
    CryptoKey *key = NULL;
    KeyLocator *leaf = NULL;
    char *text = NULL;
    Bool ok = KORU_GetPath(KORU_PATH_POLICY, &policyPath) && Obfuskey_LoadKey(policyPath, &key) &&
              KeyLocator_CreateLeaf(key, &leaf) == KEYLOC_SUCCESS &&
              KeyLocator_Export(leaf, &text) == KEYLOC_SUCCESS;
    if (leaf != NULL) {
        KeyLocator_Destroy(leaf);
    }
    CryptoKey_Free(key);
    free(policyPath);
    if (!ok) {
        Log("VMHSKeyLocatorCallback: Failed to get obfuscation key: %s\n", "no key");
        return FALSE;
    }
    *data = reinterpret_cast<uint8 *>(text);
    *size = strlen(text);
    return TRUE;
}

// The key text at <vmRoot><node>, or NULL when unset; 0 or a DUDO error.
DudoRet ReadSecret(DudoCtxH ctx, const char *vmRoot, const char *node, char **text)
{
    *text = NULL;
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_JoinPath(vmRoot, node, path);
    if (ret < 0) {
        return ret;
    }
    if (Dudo_IsUnset(ctx, path) == DUDO_S_FALSE) {
        return DUDO_S_OK;
    }
    ret = Dudo_AllocGet(ctx, NULL, path, text);
    if (ret >= 0 && *text != NULL && (*text)[0] == '\0') {
        WipeFree(*text);
        *text = NULL;
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

}  // namespace

Bool VMHSKeyLocatorCallback(KeyLocatorState *state, void *data, KeyLocatorIndirect *kli,
                            uint8 **out, size_t *outSize)
{
    (void)state;
    (void)data;
    *out = NULL;
    *outSize = 0;
    switch (kli->type) {
    case KEYLOCATOR_TYPE_ROLE:
        if (kli->u.role == KEYLOCATOR_ROLE_OBFUSCATION) {
            return ObfuscationKey(out, outSize);
        }
        if (kli->u.role == KEYLOCATOR_ROLE_SERVER) {
            Log("VMHSKeyLocatorCallback: Pelorin \"server\" keyLocator encountered.\n");
        } else {
            Log("VMHSKeyLocatorCallback: Unsupported role %d seen\n", (int)kli->u.role);
        }
        break;
    case KEYLOCATOR_TYPE_PASSPHRASE:
        Log("VMHSKeyLocatorCallback: Old password keyLocator encountered.\n");
        break;
    case KEYLOCATOR_TYPE_LDAP:
        Log("VMHSKeyLocatorCallback: Old LDAP keyLocator encountered.\n");
        break;
    case KEYLOCATOR_TYPE_SCRIPT:
        Log("VMHSKeyLocatorCallback: Old script keyLocator encountered.\n");
        break;
    default:
        Log("VMHSKeyLocatorCallback: Unsupported key type %d seen\n", (int)kli->type);
        break;
    }
    return FALSE;
}

DudoRet VMHSVMGetKeyLocatorState(DudoCtxH ctx, const char *vmRoot, KeyLocatorState **out)
{
    *out = NULL;
    KeyLocatorState *state = NULL;
    if (!KeyLocator_AllocState(VMHSKeyLocatorCallback, NULL, &state)) {
        return DUDO_E_NO_MEMORY;
    }
    char *cache = NULL;
    DudoRet ret = KeyLocator_EnableKeyCache(state) == KEYLOC_SUCCESS ? DUDO_S_OK : DUDO_E_NO_MEMORY;
    if (ret >= 0) {
        ret = ReadSecret(ctx, vmRoot, "keyLocatorCache", &cache);
    }
    if (ret >= 0 && cache != NULL &&
        KeyLocator_ImportKeyCache(state, cache, strlen(cache)) != KEYLOC_SUCCESS) {
        ret = DUDO_E_FAIL;
    }
    WipeFree(cache);
    if (ret < 0) {
        KeyLocator_FreeState(state);
        return ret;
    }
    *out = state;
    return DUDO_S_OK;
}

DudoRet VMHSVMGetDataFileKey(DudoCtxH ctx, const char *vmRoot, CryptoKey **key,
                             KeySafeUserRing **ring)
{
    if (key == NULL && ring == NULL) {
        return DUDO_E_FAIL;
    }
    if (key != NULL) {
        *key = NULL;
    }
    if (ring != NULL) {
        *ring = NULL;
    }
    char *text = NULL;
    DudoRet ret = ReadSecret(ctx, vmRoot, "rux/cfgState/val/dataFileKey", &text);
    if (ret < 0 || text == NULL) {
        return ret;
    }
    CryptoKey *imported = NULL;
    KeySafeUserRing *made = NULL;
    Bool ok = CryptoKey_Import(text, strlen(text), NULL, &imported) == CRYPTO_ERROR_SUCCESS;
    WipeFree(text);
    if (ok && ring != NULL) {
        ok = KeySafeUserRing_Create(&made) == KEYSAFE_SUCCESS &&
             KeySafeUserRing_AddKey(made, imported) == KEYSAFE_SUCCESS;
    }
    if (!ok) {
        KeySafeUserRing_Destroy(made);
        CryptoKey_Free(imported);
        return DUDO_E_FAIL;
    }
    if (ring != NULL) {
        *ring = made;
    }
    if (key != NULL) {
        *key = imported;
    } else {
        CryptoKey_Free(imported);
    }
    return DUDO_S_OK;
}

DudoRet VMHSVMGetKeyRing(DudoCtxH ctx, const char *vmRoot, KeySafeUserRing **parents,
                         KeySafeUserRing **full)
{
    KeySafeUserRing *own = NULL;
    KeySafeUserRing *parentRing = NULL;
    char *text = NULL;
    DudoRet ret = VMHSVMGetDataFileKey(ctx, vmRoot, NULL, &own);
    if (ret >= 0) {
        ret = ReadSecret(ctx, vmRoot, "rux/cfgState/val/parentDataFileKeys", &text);
    }
    if (ret >= 0 && text != NULL) {
        Bool ok = KeySafeUserRing_Import(text, strlen(text), &parentRing) == KEYSAFE_SUCCESS;
        if (ok && own != NULL) {
            ok = KeySafeUserRing_AddRing(own, parentRing) == KEYSAFE_SUCCESS;
        } else if (ok) {
            ok = KeySafeUserRing_Clone(parentRing, &own) == KEYSAFE_SUCCESS;
        }
        ret = ok ? DUDO_S_OK : DUDO_E_FAIL;
    }
    WipeFree(text);
    if (ret < 0) {
        KeySafeUserRing_Destroy(own);
        KeySafeUserRing_Destroy(parentRing);
        own = parentRing = NULL;
    }
    if (parents != NULL) {
        *parents = parentRing;
    } else {
        KeySafeUserRing_Destroy(parentRing);
    }
    if (full != NULL) {
        *full = own;
    } else {
        KeySafeUserRing_Destroy(own);
    }
    return ret;
}

DudoRet VMHSVMGetDiskCryptoParams(DudoCtxH ctx, const char *vmRoot, Bool *encryptData,
                                  Bool *encryptDescriptor, DiskLibEncryptionParams **params,
                                  CryptoKey **key, KeySafeUserRing **ring)
{
    *encryptData = FALSE;
    *encryptDescriptor = FALSE;
    *params = NULL;
    *key = NULL;
    *ring = NULL;
    char *cryptoState = NULL;
    DudoRet ret = ReadSecret(ctx, vmRoot, "rux/cfgState/val/cryptoState", &cryptoState);
    if (ret < 0 || cryptoState == NULL) {
        return ret;
    }
    // Any other text counts as "none".
    *encryptData = strcmp(cryptoState, "encrypted") == 0 ||
                   strcmp(cryptoState, "encryptedObfuscated") == 0;
    free(cryptoState);
    ret = VMHSVMGetDataFileKey(ctx, vmRoot, key, NULL);
    ret = ret < 0 ? ret : VMHSVMGetKeyRing(ctx, vmRoot, NULL, ring);
    if (ret < 0) {
        CryptoKey_Free(*key);
        *key = NULL;
        *encryptData = FALSE;
        return ret;
    }
    *encryptDescriptor = *key != NULL;
    if (*encryptData || *encryptDescriptor) {
        *params = DiskLib_EncryptionParamsCreate(1);
        if (*params == NULL) {
            return DUDO_E_NO_MEMORY;
        }
        DiskLib_EncryptionParamsSetKeySafe(*params, *ring);
    }
    return DUDO_S_OK;
}
