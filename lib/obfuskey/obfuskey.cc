// Obfuscation keys of managed VMs and the key file that keeps them beside the VM.
#include <string.h>

#include "base64.h"
#include "config.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "dictionary.h"
#include "file.h"
#include "fileIO.h"
#include "hexDigit.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "log.h"
#include "obfuskeyInt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

#define OBFUSKEY_CIPHER "AES-128"
#define OBFUSKEY_MAC "HMAC-SHA-1"
#define BUILTIN_KEY_SIZE 16

#define BUILTIN_KEY0_DEFAULT "3616f5ad0d4d30fd56200a0c54b29e30"
#define BUILTIN_KEY1_DEFAULT "7562262e5492a426e8a7bd78e776a179"
#define PASSWORD_DEFAULT "{9A4C06E5-8D37-4f5e-AD91-7C4B58F1E20D}"

// The bytes of a text of exactly 2 * size hexadecimal digits.
static Bool HexToBytes(const char *hex, uint8 *bytes, size_t size)
{
    if (hex == NULL || strlen(hex) != 2 * size) {
        return FALSE;
    }
    for (size_t i = 0; i < size; i++) {
        int hi = HexDigitValue(hex[2 * i]);
        int lo = HexDigitValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return FALSE;
        }
        bytes[i] = (uint8)(hi << 4 | lo);
    }
    return TRUE;
}

Bool ObfuskeyGetBuiltinKey(int index, CryptoKey **key)
{
    const char *setting;
    const char *defaultHex;
    switch (index) {
        case OBFUSKEY_OLD_KEY:
            setting = OBFUSKEY_BUILTIN_KEY0_SETTING;
            defaultHex = BUILTIN_KEY0_DEFAULT;
            break;
        case OBFUSKEY_CURRENT_KEY:
            setting = OBFUSKEY_BUILTIN_KEY1_SETTING;
            defaultHex = BUILTIN_KEY1_DEFAULT;
            break;
        default:
            NOT_REACHED();
    }
    *key = NULL;
    uint8 bytes[BUILTIN_KEY_SIZE];
    char *hex = Config_GetString(defaultHex, "%s", setting);
    Bool ok = HexToBytes(hex, bytes, sizeof bytes);
    Crypto_FreeString(hex);
    const CryptoCipher *cipher;
    if (!ok) {
        Log("%s: setting %s is not %d bytes in hex\n", __FUNCTION__, setting, BUILTIN_KEY_SIZE);
    } else {
        ok = CryptoCipher_FromString(OBFUSKEY_CIPHER, &cipher) == CRYPTO_ERROR_SUCCESS &&
             CryptoKey_Create(cipher, bytes, sizeof bytes, key) == CRYPTO_ERROR_SUCCESS;
    }
    memset(bytes, 0, sizeof bytes);
    return ok;
}

// Free it with Crypto_FreeString.
static char *ObfuskeyPassword(void)
{
    return Config_GetString(PASSWORD_DEFAULT, "%s", OBFUSKEY_PASSWORD_SETTING);
}

char *ObfuskeyKeyFileName(const char *vmPath)
{
    if (vmPath == NULL) {
        return Str_SafeAsprintf(NULL, "%s.%s", OBFUSKEY_KEY_FILE_NAME, OBFUSKEY_KEY_FILE_EXT);
    }
    return Util_DeriveFileName(vmPath, OBFUSKEY_KEY_FILE_NAME, OBFUSKEY_KEY_FILE_EXT);
}

Bool Obfuskey_GenerateKey(CryptoKey **key)
{
    const CryptoCipher *cipher;
    *key = NULL;
    return CryptoCipher_FromString(OBFUSKEY_CIPHER, &cipher) == CRYPTO_ERROR_SUCCESS &&
           CryptoKey_Generate(cipher, key) == CRYPTO_ERROR_SUCCESS;
}

// Base64 of the key's export under the password, encrypted with a MAC under built-in key 1.
static char *WrapKey(CryptoKey *key)
{
    char *password = ObfuskeyPassword();
    char *exported = NULL;
    size_t exportedSize = 0;
    CryptoKey *builtin = NULL;
    const CryptoKeyedHash *mac;
    uint8 *wrapped = NULL;
    size_t wrappedSize = 0;
    char *text = NULL;
    if (CryptoKey_Export(key, password, &exported, &exportedSize) == CRYPTO_ERROR_SUCCESS &&
        ObfuskeyGetBuiltinKey(OBFUSKEY_CURRENT_KEY, &builtin) &&
        CryptoKeyedHash_FromString(OBFUSKEY_MAC, &mac) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_EncryptWithMAC(builtin, mac, (const uint8 *)exported, exportedSize, &wrapped,
                                 &wrappedSize) == CRYPTO_ERROR_SUCCESS &&
        !Base64_EasyEncode(wrapped, wrappedSize, &text)) {
        text = NULL;
    }
    Crypto_Free(wrapped, wrappedSize);
    CryptoKey_Free(builtin);
    Crypto_Free(exported, exportedSize);
    Crypto_FreeString(password);
    return text;
}

Bool Obfuskey_SaveKey(const char *vmPath, CryptoKey *key)
{
    if (key == NULL) {
        return FALSE;
    }
    char *keyFile = ObfuskeyKeyFileName(vmPath);
    if (keyFile == NULL) {
        return FALSE;
    }
    Bool ok = FALSE;
    char *text = WrapKey(key);
    if (text != NULL) {
        Dictionary *dict = Dictionary_Create();
        Dict_SetString(dict, text, "%s", OBFUSKEY_DATA_ENTRY);
        ok = Dictionary_Write(dict, keyFile);
        Dictionary_Free(dict);
        Crypto_FreeString(text);
    }
    free(keyFile);
    return ok;
}

Bool Obfuskey_SaveNewKey(const char *vmPath, CryptoKey *key)
{
    if (key == NULL) {
        return FALSE;
    }
    char *keyFile = ObfuskeyKeyFileName(vmPath);
    if (keyFile == NULL) {
        return FALSE;
    }
    // The rewrite keeps the mode of the file it replaces, so the key never lies in a file
    // that others may read.
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    Bool ok = FileIO_Create(&fd, keyFile, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_SAFE,
                            0600) == FILEIO_SUCCESS;
    if (ok) {
        FileIO_Close(&fd);
        ok = Obfuskey_SaveKey(vmPath, key);
        if (!ok) {
            File_UnlinkNoFollow(keyFile);
        }
    }
    free(keyFile);
    return ok;
}

Bool Obfuskey_KeyFileExists(const char *vmPath)
{
    char *keyFile = ObfuskeyKeyFileName(vmPath);
    Bool exists = keyFile != NULL && File_Exists(keyFile);
    free(keyFile);
    return exists;
}

// The wrapped bytes of the key file's "data" entry.
static Bool ReadWrappedKey(const char *keyFile, uint8 **wrapped, size_t *wrappedSize)
{
    Dictionary *dict = Dictionary_Create();
    char *text = NULL;
    Bool ok = Dictionary_Load(dict, keyFile, 0) &&
              (text = Dict_GetString(dict, NULL, "%s", OBFUSKEY_DATA_ENTRY)) != NULL &&
              Base64_EasyDecode(text, wrapped, wrappedSize);
    free(text);
    Dictionary_Free(dict);
    return ok;
}

Bool ObfuskeyLoadKeyFile(const char *keyFile, int index, CryptoKey **key)
{
    if (key == NULL) {
        return FALSE;
    }
    *key = NULL;
    if (keyFile == NULL) {
        return FALSE;
    }
    uint8 *wrapped = NULL;
    size_t wrappedSize = 0;
    CryptoKey *builtin = NULL;
    const CryptoKeyedHash *mac;
    uint8 *plain = NULL;
    size_t plainSize = 0;
    Bool ok = ReadWrappedKey(keyFile, &wrapped, &wrappedSize) &&
              ObfuskeyGetBuiltinKey(index, &builtin) &&
              CryptoKeyedHash_FromString(OBFUSKEY_MAC, &mac) == CRYPTO_ERROR_SUCCESS &&
              CryptoKey_DecryptWithMAC(builtin, mac, wrapped, wrappedSize, &plain, &plainSize) ==
                  CRYPTO_ERROR_SUCCESS;
    if (ok) {
        char *password = ObfuskeyPassword();
        ok =
            CryptoKey_Import((const char *)plain, plainSize, password, key) == CRYPTO_ERROR_SUCCESS;
        Crypto_FreeString(password);
    }
    Crypto_Free(plain, plainSize);
    CryptoKey_Free(builtin);
    Crypto_Free(wrapped, wrappedSize);
    if (!ok) {
        CryptoKey_Free(*key);
        *key = NULL;
    }
    return ok;
}

Bool ObfuskeyLoadKeyForVM(const char *vmPath, int index, CryptoKey **key)
{
    char *keyFile = ObfuskeyKeyFileName(vmPath);
    Bool ok = ObfuskeyLoadKeyFile(keyFile, index, key);
    free(keyFile);
    return ok;
}

Bool Obfuskey_LoadKey(const char *vmPath, CryptoKey **key)
{
    return ObfuskeyLoadKeyForVM(vmPath, OBFUSKEY_CURRENT_KEY, key);
}

Bool Obfuskey_LoadOldKey(const char *vmPath, CryptoKey **key)
{
    return ObfuskeyLoadKeyForVM(vmPath, OBFUSKEY_OLD_KEY, key);
}

Bool Obfuskey_LoadKeyFromFile(const char *keyFile, CryptoKey **key)
{
    return ObfuskeyLoadKeyFile(keyFile, OBFUSKEY_CURRENT_KEY, key);
}

Bool Obfuskey_DeleteKeyFile(const char *vmPath)
{
    char *keyFile = ObfuskeyKeyFileName(vmPath);
    Bool ok = keyFile != NULL && File_UnlinkNoFollowIfExists(keyFile) == 0;
    free(keyFile);
    return ok;
}

Bool Obfuskey_GetKeyRing(const char *vmPath, KeySafeUserRing **ring)
{
    *ring = NULL;
    CryptoKey *key;
    if (!Obfuskey_LoadKey(vmPath, &key)) {
        return FALSE;
    }
    KeyLocator *role = NULL;
    KeySafeUserRing *newRing = NULL;
    Bool ok = KeyLocator_CreateLinkToRole(KEYLOCATOR_ROLE_OBFUSCATION, &role) == KEYLOC_SUCCESS &&
              KeySafeUserRing_Create(&newRing) == KEYSAFE_SUCCESS &&
              KeySafeUserRing_AddLocator(newRing, role, key) == KEYSAFE_SUCCESS;
    KeyLocator_Destroy(role);
    CryptoKey_Free(key);
    if (!ok) {
        KeySafeUserRing_Destroy(newRing);
        return FALSE;
    }
    *ring = newRing;
    return TRUE;
}
