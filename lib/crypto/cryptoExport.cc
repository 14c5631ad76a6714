// Key texts: the default "type=key" form, password-wrapped keys and key files.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cryptoDict.h"
#include "cryptoInt.h"
#include "cryptoPass2Key.h"
#include "err.h"
#include "log.h"
#include "posix.h"

// Exclusive limit: a file of exactly 4 GiB is already refused.
#define KEY_FILE_MAX_SIZE (1ULL << 32)

static void ClearText(char **text, size_t *textSize)
{
    *text = NULL;
    *textSize = 0;
}

// Builds the unencrypted text through a temporary dictionary. On success the caller owns *text; on
// failure the outputs may be left unset and must not be read.
static CryptoError ExportKey(CryptoKey *key, char **text, size_t *textSize)
{
    CryptoDict *dict;
    CryptoError err = CryptoDict_Create(&dict);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    // The results of these two calls are not checked one by one, because a set that runs out of
    // memory is also recorded in the dictionary and picked up below by CryptoDict_HadSetError.
    CryptoDict_Set(dict, "type", "key");
    CryptoDict_Set(dict, "cipher", key->cipher->name);
    err = CryptoDict_SetBase64(dict, "key", key->keyData, key->keyDataSize);
    if (CryptoDict_HadSetError(dict)) {
        err = CRYPTO_ERROR_NOMEM;
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        // The single-line form is used, so CryptoFile_ExportToFile has to add the final newline
        // itself.
        err = CryptoDict_Export(dict, FALSE, text, textSize);
    }
    CryptoDict_Free(dict);
    return err;
}

// Without a password the caller receives the plain text itself. With one, the plain text is only
// an intermediate that is wrapped and then wiped, and the caller receives the wrapped text.
CryptoError CryptoKey_DefaultExport(CryptoKey *key, const char *password, char **text,
                                    size_t *textSize)
{
    ClearText(text, textSize);
    char *plain;
    size_t plainSize;
    CryptoError err = ExportKey(key, &plain, &plainSize);
    // Both cases end here: after a failure plain was never set, so nothing is freed, and without a
    // password its ownership passes to the caller.
    if (err != CRYPTO_ERROR_SUCCESS || password == NULL) {
        if (err == CRYPTO_ERROR_SUCCESS) {
            *text = plain;
            *textSize = plainSize;
        }
        return err;
    }
    err = Crypto_PasswordWrapData((const uint8 *)password, strlen(password), (const uint8 *)plain,
                                  plainSize, text, textSize);
    // Runs whether or not wrapping succeeded, so the clear key text does not outlive this call.
    Crypto_Free(plain, plainSize);
    return err;
}

CryptoError CryptoKey_Export(CryptoKey *key, const char *password, char **text, size_t *textSize)
{
    // A cipher with its own ExportKey replaces the default form entirely, including the handling
    // of the password.
    if (key->cipher->ExportKey != NULL) {
        ClearText(text, textSize);
        return key->cipher->ExportKey(key, password, text, textSize);
    }
    return CryptoKey_DefaultExport(key, password, text, textSize);
}

// Unwraps the text with the password and imports what was inside as a key text of its own. The
// unwrapped bytes are wiped on success and failure alike.
static CryptoError ImportEncryptedKey(const char *text, size_t textSize, const char *password,
                                      CryptoKey **key)
{
    if (password == NULL) {
        Log("ImportEncryptedKey: cannot import encrypted key without password\n");
        return CRYPTO_ERROR_NEED_PASSWORD;
    }
    uint8 *plain;
    size_t plainSize;
    CryptoError err = Crypto_PasswordUnwrapData((const uint8 *)password, strlen(password), text,
                                                textSize, &plain, &plainSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    // Going back through CryptoKey_Import lets the inner text be in the default form or a cipher's
    // own form. The NULL password means a second wrapped layer is refused by the default importer
    // with CRYPTO_ERROR_NEED_PASSWORD.
    err = CryptoKey_Import((const char *)plain, plainSize, NULL, key);
    Crypto_Free(plain, plainSize);
    return err;
}

static CryptoError ImportPlainKey(CryptoDict *dict, CryptoKey **key)
{
    const CryptoCipher *cipher;
    // An absent "cipher" gives the CryptoDict_NotFound object rather than NULL, so the lookup can
    // compare it like any other name.
    CryptoError err = CryptoCipher_FromString(CryptoDict_Get(dict, "cipher"), &cipher);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    uint8 *keyData;
    size_t keyDataSize;
    err = CryptoDict_GetBase64(dict, "key", &keyData, &keyDataSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    err = CryptoKey_Create(cipher, keyData, keyDataSize, key);
    // CryptoKey_Create took its own copy, so the decoded key bytes are wiped here in either
    // outcome.
    Crypto_Free(keyData, keyDataSize);
    return err;
}

// Reads the "type" field to choose the importer: "wrappedData" needs the password, "key" ignores
// it, and anything else is CRYPTO_ERROR_UNKNOWN_ALGORITHM.
CryptoError CryptoKey_DefaultImport(const char *text, size_t textSize, const char *password,
                                    CryptoKey **key)
{
    *key = NULL;
    CryptoDict *dict;
    CryptoError err = CryptoDict_CreateAndImport(text, textSize, &dict);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    const char *type = CryptoDict_Get(dict, "type");
    if (strcmp(type, "wrappedData") == 0) {
        // The original text is passed on, not the parsed dictionary, because unwrapping takes the
        // whole text.
        err = ImportEncryptedKey(text, textSize, password, key);
    } else if (strcmp(type, "key") == 0) {
        err = ImportPlainKey(dict, key);
    } else {
        err = CRYPTO_ERROR_UNKNOWN_ALGORITHM;
    }
    CryptoDict_Free(dict);
    return err;
}

// Tries the default form first, then each cipher's own importer in registry order; the first
// success wins. *key is reset before each attempt and again after the last failure, so a failed
// import leaves it NULL.
CryptoError CryptoKey_Import(const char *text, size_t textSize, const char *password,
                             CryptoKey **key)
{
    if (CryptoKey_DefaultImport(text, textSize, password, key) == CRYPTO_ERROR_SUCCESS) {
        return CRYPTO_ERROR_SUCCESS;
    }
    // Returned only if no cipher has an importer; otherwise the caller sees the error of the last
    // importer tried.
    CryptoError err = CRYPTO_ERROR_OPERATION_FAILED;
    for (size_t i = 0; allCiphers[i] != NULL; i++) {
        if (allCiphers[i]->ImportKey == NULL) {
            continue;
        }
        *key = NULL;
        err = allCiphers[i]->ImportKey(text, textSize, password, key);
        if (err == CRYPTO_ERROR_SUCCESS) {
            return err;
        }
    }
    *key = NULL;
    return err;
}

// Writes the whole buffer, retrying interrupted and short writes.
static Bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A zero return leaves errno alone, so it is set here to give the caller's log
                // line a meaningful reason.
                errno = EIO;
            }
            return FALSE;
        }
        data += n;
        size -= n;
    }
    return TRUE;
}

// Fills exactly size bytes or fails; reaching end of file early counts as a failure. A size of 0
// succeeds without reading.
static Bool ReadAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;  // the file shrank under us
            }
            return FALSE;
        }
        data += n;
        size -= n;
    }
    return TRUE;
}

CryptoError CryptoFile_ExportToFile(CryptoKey *key, const char *password, ConstUnicode path)
{
    static const char func[] = "CryptoFile_ExportToFile";
    char *text;
    size_t textSize;
    CryptoError err = CryptoKey_Export(key, password, &text, &textSize);
    if (err != CRYPTO_ERROR_SUCCESS) {
        return err;
    }
    // The text may hold the key in clear: only the owner may read the file.
    int fd = Posix_Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log("%s: open failed on %s: %s\n", func, path, Err_Errno2String(errno));
        Crypto_Free(text, textSize);
        return CRYPTO_ERROR_IO_ERROR;
    }
    // textSize does not count the terminator, so the NUL stays out of the file and a newline ends
    // it instead.
    if (!WriteAll(fd, text, textSize) || !WriteAll(fd, "\n", 1)) {
        Log("%s: write of %s failed: %s\n", func, path, Err_Errno2String(errno));
        err = CRYPTO_ERROR_IO_ERROR;
    }
    // A delayed write error may only surface at close, so a failed close also fails the export,
    // though an earlier error is kept.
    if (close(fd) != 0) {
        Log("%s: close failed on %s\n", func, path);
        if (err == CRYPTO_ERROR_SUCCESS) {
            err = CRYPTO_ERROR_IO_ERROR;
        }
    }
    Crypto_Free(text, textSize);
    return err;
}

CryptoError CryptoFile_ImportFromFile(ConstUnicode path, const char *password, CryptoKey **key)
{
    static const char func[] = "CryptoFile_ImportFromFile";
    *key = NULL;
    int fd = Posix_Open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log("%s: open of %s failed: %s\n", func, path, Err_Errno2String(errno));
        return CRYPTO_ERROR_IO_ERROR;
    }
    struct stat st;
    // The unsigned cast makes a negative size look huge, so the same comparison rejects it.
    if (fstat(fd, &st) != 0 || (unsigned long long)st.st_size >= KEY_FILE_MAX_SIZE) {
        Log("%s: stat of %s failed\n", func, path);
        close(fd);
        return CRYPTO_ERROR_IO_ERROR;
    }
    size_t size = (size_t)st.st_size;
    // The extra byte holds the terminator added below, and keeps the request above zero for an
    // empty file.
    char *buffer = (char *)malloc(size + 1);
    CryptoError err = CRYPTO_ERROR_SUCCESS;
    if (buffer == NULL) {
        err = CRYPTO_ERROR_NOMEM;
    } else if (!ReadAll(fd, buffer, size)) {
        Log("%s: read of %s failed: %s\n", func, path, Err_Errno2String(errno));
        err = CRYPTO_ERROR_IO_ERROR;
    }
    // Only logged: the bytes are already in memory, so the import can still go on.
    if (close(fd) != 0) {
        Log("%s: close of %s failed\n", func, path);
    }
    if (err == CRYPTO_ERROR_SUCCESS) {
        buffer[size] = '\0';
        err = CryptoKey_Import(buffer, size, password, key);
    }
    // Wipes the key text with its terminator; a NULL buffer from a failed allocation is accepted.
    Crypto_Free(buffer, size + 1);
    return err;
}
