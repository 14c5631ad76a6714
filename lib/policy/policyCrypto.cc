#include "policyCrypto.h"

#include <stdlib.h>
#include <strings.h>

#include "log.h"

enum {
    PROP_DEPLOYED_DISK_FORMAT = 110,
};

PolicyError PolicyCryptoLevelToVMCryptoState(PolicyCryptoLevel level,
                                             VMEncryptorCryptoState *cryptoState)
{
    switch (level) {
    case POLICY_CRYPTO_CLEAR:
        *cryptoState = VMENCRYPTOR_STATE_NONE;
        return POLICY_ERROR_NONE;
    case POLICY_CRYPTO_PARTIAL:
        *cryptoState = VMENCRYPTOR_STATE_OBFUSCATED;
        return POLICY_ERROR_NONE;
    case POLICY_CRYPTO_ENCRYPTED:
        *cryptoState = VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED;
        return POLICY_ERROR_NONE;
    default:
        Log("PolicyCryptoLevelToVMCryptoState: unknown crypto level %d.\n", (int)level);
        return POLICY_ERROR_INVALID_DATA;
    }
}

PolicyError PolicyGetDeployedDiskType(PolicyState *state, int32 *type)
{
    static const char kName[] = "PolicyGetDeployedDiskType";
    if (state == NULL || type == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *text = NULL;
    PolicyError err =
        Policy_GetProperties(state, PROP_DEPLOYED_DISK_FORMAT, &text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting properties: %d.\n", kName, err);
        return err;
    }
    static const struct {
        const char *text;
        int32 type;
    } kTypes[] = {
        {"flat", POLICY_DISK_FLAT},
        {"sparse", POLICY_DISK_SPARSE},
        {"sparseCompressed", POLICY_DISK_SPARSE_COMPRESSED},
        {"", POLICY_DISK_SPARSE_COMPRESSED},
    };
    const char *given = text != NULL ? text : "";
    err = POLICY_ERROR_INVALID_DATA;
    for (const auto &t : kTypes) {
        if (strcasecmp(given, t.text) == 0) {
            *type = t.type;
            err = POLICY_ERROR_NONE;
            break;
        }
    }
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unknown disk type string: %s.\n", kName, given);
    }
    free(text);
    return err;
}
