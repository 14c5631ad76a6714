// The VM encryptor: data-file keys of encrypted VMs. Every operation returns one of the
// codes below; VMEncryptor_Err2String gives its text.
#pragma once

#include "vm_basic_types.h"

struct CryptoCipher;
struct CryptoKey;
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
};

const char *VMEncryptor_Err2String(VMEncryptorError code);

// A new random key of cipher ("AES-128" when cipher is NULL); hands out the key, a ring
// holding it, or both. At least one output must be asked for.
VMEncryptorError VMEncryptor_CreateDataFileKey(const CryptoCipher *cipher, CryptoKey **key,
                                               KeySafeUserRing **ring);
