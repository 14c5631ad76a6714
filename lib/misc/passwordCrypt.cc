#include "passwordCrypt.h"

#include <crypt.h>
#include <string.h>

#include "md5.h"
#include "str.h"
#include "vm_assert.h"

#define CRYPT_MD5_MAGIC "$1$"
#define CRYPT_MD5_MAX_SALT 8
#define CRYPT_MD5_ROUNDS 1000
#define CRYPT_DES_MAX_KEY 8

static const char cryptAlphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Appends count characters for the low 6-bit groups of value, least significant first.
static void CryptTo64(char *out, size_t outSize, uint32 value, int count)
{
    char chars[5];
    for (int i = 0; i < count; i++) {
        chars[i] = cryptAlphabet[value & 0x3f];
        value >>= 6;
    }
    chars[count] = '\0';
    Str_Strcat(out, chars, outSize);
}

static void CryptMD5Update(MD5Context *ctx, const void *data, size_t len)
{
    MD5_Update(ctx, (const unsigned char *)data, len);
}

const char *Crypt_MD5(const char *password, const char *salt)
{
    static char result[120];
    VERIFY(password != NULL && salt != NULL);

    const char *saltStart = salt;
    if (strncmp(saltStart, CRYPT_MD5_MAGIC, strlen(CRYPT_MD5_MAGIC)) == 0) {
        saltStart += strlen(CRYPT_MD5_MAGIC);
    }
    size_t saltLen = 0;
    while (saltLen < CRYPT_MD5_MAX_SALT && saltStart[saltLen] != '\0' &&
           saltStart[saltLen] != '$') {
        saltLen++;
    }
    size_t pwLen = strlen(password);
    unsigned char digest[MD5_HASH_LEN];

    MD5Context ctx;
    MD5_Init(&ctx);
    CryptMD5Update(&ctx, password, pwLen);
    CryptMD5Update(&ctx, CRYPT_MD5_MAGIC, strlen(CRYPT_MD5_MAGIC));
    CryptMD5Update(&ctx, saltStart, saltLen);

    MD5Context alt;
    MD5_Init(&alt);
    CryptMD5Update(&alt, password, pwLen);
    CryptMD5Update(&alt, saltStart, saltLen);
    CryptMD5Update(&alt, password, pwLen);
    MD5_Final(digest, &alt);
    for (size_t left = pwLen; left > 0; left -= MIN(left, sizeof digest)) {
        CryptMD5Update(&ctx, digest, MIN(left, sizeof digest));
    }

    // One byte per bit of the length: a zero byte for a set bit, else the first character.
    static const unsigned char zero = 0;
    for (size_t bits = pwLen; bits != 0; bits >>= 1) {
        CryptMD5Update(&ctx, (bits & 1) ? &zero : (const unsigned char *)password, 1);
    }
    MD5_Final(digest, &ctx);

    for (int i = 0; i < CRYPT_MD5_ROUNDS; i++) {
        MD5Context round;
        MD5_Init(&round);
        if (i & 1) {
            CryptMD5Update(&round, password, pwLen);
        } else {
            CryptMD5Update(&round, digest, sizeof digest);
        }
        if (i % 3 != 0) {
            CryptMD5Update(&round, saltStart, saltLen);
        }
        if (i % 7 != 0) {
            CryptMD5Update(&round, password, pwLen);
        }
        if (i & 1) {
            CryptMD5Update(&round, digest, sizeof digest);
        } else {
            CryptMD5Update(&round, password, pwLen);
        }
        MD5_Final(digest, &round);
    }

    char saltText[CRYPT_MD5_MAX_SALT + 1];
    memcpy(saltText, saltStart, saltLen);
    saltText[saltLen] = '\0';
    Str_Strcpy(result, CRYPT_MD5_MAGIC, sizeof result);
    Str_Strcat(result, saltText, sizeof result);
    Str_Strcat(result, "$", sizeof result);
    static const int groups[5][3] = {{0, 6, 12}, {1, 7, 13}, {2, 8, 14}, {3, 9, 15}, {4, 10, 5}};
    for (const auto &g : groups) {
        CryptTo64(result, sizeof result,
                  ((uint32)digest[g[0]] << 16) | ((uint32)digest[g[1]] << 8) | digest[g[2]], 4);
    }
    CryptTo64(result, sizeof result, digest[11], 2);
    memset(digest, 0, sizeof digest);
    return result;
}

static Bool CryptIsSaltChar(char c)
{
    return c != '\0' && strchr(cryptAlphabet, c) != NULL;
}

const char *Crypt_Des(const char *password, const char *salt)
{
    static struct crypt_data data;
    static char result[14];
    VERIFY(password != NULL && salt != NULL);

    // Only a two-character setting reaches the C library, so no other hash can be chosen.
    char setting[3] = {salt[0], salt[0] != '\0' && salt[1] != '\0' ? salt[1] : salt[0], '\0'};
    if (!CryptIsSaltChar(setting[0]) || !CryptIsSaltChar(setting[1])) {
        return NULL;
    }
    char key[CRYPT_DES_MAX_KEY + 1];
    Str_Strcpy(key, "", sizeof key);
    strncat(key, password, CRYPT_DES_MAX_KEY);

    const char *hash = crypt_rn(key, setting, &data, sizeof data);
    memset(key, 0, sizeof key);
    Bool ok = hash != NULL && strlen(hash) == sizeof result - 1;
    if (ok) {
        Str_Strcpy(result, hash, sizeof result);
    }
    memset(&data, 0, sizeof data);  // the key schedule of the password
    return ok ? result : NULL;
}
