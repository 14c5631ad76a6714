/*
 * Turns crypto result codes into message text. A code indexes one table, and the plain form is a
 * pointer past the id within the same entry, so the texts are static and callers must not free
 * them.
 */
#include "cryptoError.h"

#include <string.h>

#define MSG_PREFIX "@&!*@*@"

// Indexed directly by CryptoError, so the entries must stay in enum order, from 0 to 12.
static const char *const kMessages[] = {
    MSG_PREFIX "(msg.crypto.success)The operation completed successfully",
    MSG_PREFIX "(msg.crypto.failed)Cryptographic operation failed",
    MSG_PREFIX "(msg.crypto.algorithm)The specified algorithm is unknown",
    MSG_PREFIX "(msg.crypto.buffer)Input or output buffer invalid size",
    MSG_PREFIX "(msg.crypto.invalid)Invalid operation",
    MSG_PREFIX "(msg.crypto.mem)Memory exhausted",
    MSG_PREFIX "(msg.crypto.password)Password required for operation",
    MSG_PREFIX "(msg.crypto.badPass)Wrong password supplied",
    MSG_PREFIX "(msg.crypto.io)I/O error",
    MSG_PREFIX "(msg.crypto.unknown)Unknown error",
    MSG_PREFIX "(msg.crypto.name)Name not found in dictionary",
    MSG_PREFIX "(msg.crypto.noCrypto)Cryptography not supported",
    MSG_PREFIX "(msg.crypto.lockFailure)Locking failure",
};

static const char kUnknownMessage[] =
    MSG_PREFIX "(msg.crypto.crypto.unknown)Unknown cryptographic error";

const char *CryptoError_ToMsgString(CryptoError error)
{
    // With 13 entries, 12 is the last valid code; -1 and 13 both get the fallback.
    if (error < 0 || (size_t)error >= sizeof kMessages / sizeof kMessages[0]) {
        return kUnknownMessage;
    }
    return kMessages[error];
}

const char *CryptoError_ToString(CryptoError error)
{
    const char *msg = CryptoError_ToMsgString(error);
    size_t prefixLen = strlen(MSG_PREFIX);
    // The id ends at the first ")", so "(msg.crypto.io)I/O error" yields "I/O error".
    if (strncmp(msg, MSG_PREFIX "(", prefixLen + 1) == 0) {
        const char *close = strchr(msg + prefixLen + 1, ')');
        if (close != NULL) {
            return close + 1;
        }
    }
    return msg;
}
