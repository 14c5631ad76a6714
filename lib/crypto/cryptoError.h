// The result of every crypto operation, with its message texts.
#pragma once

#include "vm_basic_types.h"

typedef int32 CryptoError;

enum {
    CRYPTO_ERROR_SUCCESS = 0,
    CRYPTO_ERROR_OPERATION_FAILED = 1,
    CRYPTO_ERROR_UNKNOWN_ALGORITHM = 2,
    CRYPTO_ERROR_BAD_BUFFER_SIZE = 3,
    CRYPTO_ERROR_INVALID_OPERATION = 4,
    CRYPTO_ERROR_NOMEM = 5,
    CRYPTO_ERROR_NEED_PASSWORD = 6,
    CRYPTO_ERROR_BAD_PASSWORD = 7,
    CRYPTO_ERROR_IO_ERROR = 8,
    CRYPTO_ERROR_UNKNOWN_ERROR = 9,
    CRYPTO_ERROR_NAME_NOT_FOUND = 10,
    CRYPTO_ERROR_NO_CRYPTO = 11,
    CRYPTO_ERROR_LOCK_FAILURE = 12,
};

// The message with its message id, for message lists.
const char *CryptoError_ToMsgString(CryptoError error);
// The plain English message.
const char *CryptoError_ToString(CryptoError error);
