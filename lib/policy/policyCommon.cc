// Settings of the fixed values, secret clean-up and small reads shared by the engine.
#include <stdlib.h>
#include <string.h>

#include "config.h"
#include "crypto.h"
#include "hexDigit.h"
#include "log.h"
#include "policyInt.h"
#include "roamingSession.h"
#include "snapshot.h"

#define EXPORT_PASSWORD_DEFAULT "{K7M3WQ5T-2619-7c4e-R8N2-5YUX3LF9BV6S}"
#define PASSWORD_SALT_DEFAULT "138f03569349e513"
#define SCRIPT_SALT_DEFAULT "5fc4e4a6a1cf3adc"
#define LEGACY_SCRIPT_SALT_DEFAULT "b4e1073c9a6d52f8"

enum { PROP_NEEDS_POLICY_UPDATE = 51 };

char *PolicyExportPassword(void)
{
    return Config_GetString(EXPORT_PASSWORD_DEFAULT, "%s", POLICY_EXPORT_PASSWORD_SETTING);
}

// Setting names other than the two script ones fall back to the password default. The salt counts
// only when TRUE is returned: text of the wrong length leaves the array unwritten, and a bad digit
// ends the loop with a zero in its place and the later bytes unset.
Bool PolicyGetSalt(const char *setting, uint8 salt[POLICY_SALT_SIZE])
{
    const char *defaultHex = strcmp(setting, POLICY_SCRIPT_SALT_SETTING) == 0 ? SCRIPT_SALT_DEFAULT
                             : strcmp(setting, POLICY_LEGACY_SCRIPT_SALT_SETTING) == 0
                                 ? LEGACY_SCRIPT_SALT_DEFAULT
                                 : PASSWORD_SALT_DEFAULT;
    char *hex = Config_GetString(defaultHex, "%s", setting);
    // The length test comes first so that the loop can read two digits per byte without passing
    // the end of the text.
    Bool ok = hex != NULL && strlen(hex) == 2 * POLICY_SALT_SIZE;
    for (size_t i = 0; ok && i < POLICY_SALT_SIZE; i++) {
        int hi = HexDigitValue(hex[2 * i]);
        int lo = HexDigitValue(hex[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        // The first digit is the high half: "3c" gives 3 << 4 | 12 = 60.
        salt[i] = ok ? (uint8)(hi << 4 | lo) : 0;
    }
    Crypto_FreeString(hex);
    if (!ok) {
        Log("PolicyGetSalt: setting %s is not %d bytes in hex.\n", setting, POLICY_SALT_SIZE);
    }
    return ok;
}

int PolicyCommitPolicyFiles(const char *configPath)
{
    return (int)SNAPSHOT_ERROR_TYPE(Snapshot_SessionCommitPolicyFiles(configPath));
}

// A failed read stores FALSE and still returns the error, so the flag has a defined value either
// way.
PolicyError PolicyNeedsUpdate(PolicyState *state, Bool *needsUpdate)
{
    uint8 flag = 0;
    PolicyError err = Policy_GetProperties(state, PROP_NEEDS_POLICY_UPDATE, &flag, POLICY_PROP_END);
    *needsUpdate = err == POLICY_ERROR_NONE && flag != 0;
    return err;
}

void PolicyZeroFree(char *text)
{
    if (text != NULL) {
        // An ordinary memset just before free may be optimised away; explicit_bzero is not.
        explicit_bzero(text, strlen(text));
        free(text);
    }
}

// Takes the size from the caller because binary data may hold zero bytes, where strlen would stop
// early.
void PolicyZeroFreeBytes(void *data, size_t size)
{
    if (data != NULL) {
        explicit_bzero(data, size);
        free(data);
    }
}
