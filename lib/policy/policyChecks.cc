// Policy checks and queries: each answer is a read of policy properties with a fixed rule.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyChecks.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "productState.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"

namespace {

// Ids for Policy_GetProperties, which takes an untyped list of id and address pairs. The revoked
// and finalized flags are read into a uint8, the others into a char * that the reader must free; a
// variable of the wrong type wouldn't be caught by the compiler.
enum {
    PROP_MASTER_ID = 0,
    PROP_INSTANCE_ID = 2,
    PROP_REVOKED = 18,
    PROP_FINALIZED = 91,
    PROP_CUSTOM_EULA = 114,
    PROP_SESSION_OP = 123,
    PROP_GUEST_IP = 141,
    PROP_GUEST_NAME = 142,
    PROP_CLIENT_VERSION = 147,
};

// Shared by Policy_ComputeCreatorID, which encrypts, and Reveal's caller, which decrypts. Both
// must name the same hash, or texts already stored can no longer be read back.
const char kMac[] = "HMAC-SHA-1";
// What a development build's version compares as.
const char kDevelopmentVersion[] = "e.x.p";
const char kDevelopmentVersionAs[] = "3.0 zavez-204229";

// The format must hold exactly one %s. For the device "floppy0", "policySet/devices/#_%s/allow"
// gives "policySet/devices/#_floppy0/allow". Callers use c_str() on the returned temporary, which
// is valid until the end of that call's full expression and must not be stored.
std::string DevicePath(const char *format, const char *device)
{
    char *path = Str_Asprintf(NULL, format, device);
    std::string out = path;
    free(path);
    return out;
}

// The keyboard-filter query of the guest display libraries: always available on this host.
bool KeyboardFilterAvailable()
{
    return true;
}

// A copy of the first key of the policy file's obfuscation ring; logs with name on failure.
CryptoKey *ObfuscationKey(const char *policyPath, const char *name)
{
    KeySafeUserRing *ring = NULL;
    if (!Obfuskey_GetKeyRing(policyPath, &ring)) {
        Log("%s: Could not retrieve obfuscation key ring.\n", name);
        return NULL;
    }
    CryptoKey *key = NULL;
    // The key outlives the ring destroyed below, so the caller owns it and releases it with
    // CryptoKey_Free. NULL is the sole sign of failure; the reason goes to the log.
    if (KeySafeUserRing_GetKey(ring, 0, &key) != KEYSAFE_SUCCESS || key == NULL) {
        Log("%s: Could not retrieve obfuscation key.\n", name);
    }
    KeySafeUserRing_Destroy(ring);
    return key;
}

}  // namespace

// The default passed along is TRUE: a device without an entry of its own is allowed, and a policy
// has to deny it explicitly.
PolicyError Policy_IsDeviceAllowed(PolicyState *state, const char *device, Bool *allow)
{
    if (state == NULL || device == NULL || allow == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *allow = PolicyDudoGetBool(state, TRUE, DevicePath("policySet/devices/#_%s/allow", device).c_str());
    return POLICY_ERROR_NONE;
}

// The defaults differ: a device with no record counts as not connected last time, but as having
// had access.
PolicyError Policy_GetDeviceAccessInfo(PolicyState *state, const char *device,
                                       Bool *lastConnected, Bool *lastAccess)
{
    if (state == NULL || device == NULL || lastConnected == NULL || lastAccess == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *lastConnected = PolicyDudoGetBool(
        state, FALSE, DevicePath("metadata/devices/#_%s/lastConnected", device).c_str());
    *lastAccess = PolicyDudoGetBool(
        state, TRUE, DevicePath("metadata/devices/#_%s/lastAccess", device).c_str());
    return POLICY_ERROR_NONE;
}

// Writes the two entries that Policy_GetDeviceAccessInfo reads, so the paths in both must stay the
// same. The result reports on the arguments and not on the two writes.
PolicyError Policy_SetDeviceAccessInfo(PolicyState *state, const char *device,
                                       Bool lastConnected, Bool lastAccess)
{
    if (state == NULL || device == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyDudoSetBool(state, lastConnected,
                      DevicePath("metadata/devices/#_%s/lastConnected", device).c_str());
    PolicyDudoSetBool(state, lastAccess,
                      DevicePath("metadata/devices/#_%s/lastAccess", device).c_str());
    return POLICY_ERROR_NONE;
}

namespace {

// One entry of the policy's USB list. family is a bit mask tested against the device's own mask,
// except for -1, which marks the rule as the fallback for devices that nothing else matches.
struct UsbRule {
    int32 vendor, product, family;
    Bool allow;
};

// The field names are appended directly, so element must already end with its separator. Reading
// stops at the first failing field and leaves the later ones unset, so the rule must not be used
// after false.
bool ReadUsbRule(DudoCtxH ctx, const std::string &element, UsbRule *rule)
{
    return Dudo_GetInt(ctx, (element + "vendorID").c_str(), &rule->vendor) >= 0 &&
           Dudo_GetInt(ctx, (element + "productID").c_str(), &rule->product) >= 0 &&
           Dudo_GetInt(ctx, (element + "family").c_str(), &rule->family) >= 0 &&
           Dudo_GetBool(ctx, (element + "allow").c_str(), &rule->allow) >= 0;
}

}  // namespace

// Rules are tried in list order. An exact vendor and product match decides at once, either way; a
// matching family that denies also decides at once; a matching family that allows just counts as a
// vote; a family of -1 sets the fallback. *allow is written on success alone.
PolicyError Policy_CheckUsbDeviceAccess(PolicyState *state, uint32 idPair, uint32 unused,
                                        uint32 familyMask, Bool *allow)
{
    (void)unused;
    if (state == NULL || allow == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    DudoCtxH ctx = NULL;
    // Works on a clone because the current path is changed below; doing that on state->ctx would
    // shift the relative paths of other readers.
    if (Dudo_CloneCtx(state->ctx, 0, &ctx) != DUDO_S_OK) {
        return POLICY_ERROR_DUDO_FAILURE;
    }
    std::vector<std::string> rules;
    PolicyError err = POLICY_ERROR_NONE;
    if (Dudo_SetCurrentPath(ctx, state->basePath) != DUDO_S_OK ||
        PolicyListEntries(ctx, "policySet/usbDevices/#/", &rules) < 0) {
        err = POLICY_ERROR_DUDO_FAILURE;
    }
    // The vendor is in the upper 16 bits and the product in the lower: 0x12345678 gives 0x1234
    // (4660) and 0x5678 (22136). The shift is done on the unsigned value, so both lie between 0
    // and 65535 and never turn negative.
    int32 vendor = (int32)(idPair >> 16);
    int32 product = (int32)(idPair & 0xffff);
    // With no rules at all, or none that applies, the device is allowed.
    Bool fallback = TRUE;
    bool byFamily = false;
    bool decided = false;
    for (size_t i = 0; err == POLICY_ERROR_NONE && !decided && i < rules.size(); i++) {
        UsbRule rule;
        // One unreadable rule fails the whole check instead of being skipped, since the lost rule
        // might have been the one that denies.
        if (!ReadUsbRule(ctx, rules[i], &rule)) {
            err = POLICY_ERROR_DUDO_FAILURE;
        } else if (rule.vendor == vendor && rule.product == product) {
            *allow = rule.allow;
            decided = true;
        } else if (rule.family == -1) {
            // Tested before the mask, because -1 has all bits set and would otherwise match each
            // device with a nonzero mask. If several such rules exist, the last one read counts.
            fallback = rule.allow;
        } else if (((uint32)rule.family & familyMask) != 0) {
            // Denial wins among families. For a device with mask 9, a rule "family 8, allow"
            // followed by "family 1, deny" ends in a denial, and so does the reverse order.
            if (!rule.allow) {
                *allow = FALSE;
                decided = true;
            }
            byFamily = true;
        }
    }
    Dudo_FreeCtx(ctx);
    // An allowing family outranks the fallback. Given "family -1, deny" and "family 8, allow",
    // mask 8 is allowed through byFamily, while mask 2 matches no family and gets the fallback,
    // FALSE.
    if (err == POLICY_ERROR_NONE && !decided) {
        *allow = byFamily ? TRUE : fallback;
    }
    return err;
}

PolicyError Policy_CheckCustomEULA(PolicyState *state, char **path)
{
    static const char kName[] = "Policy_CheckCustomEULA";
    if (state == NULL || path == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    // The string goes straight into the caller's pointer, and the caller frees it.
    PolicyError err = Policy_GetProperties(state, PROP_CUSTOM_EULA, path, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting custom eula property: %d.\n", kName, err);
    }
    return err;
}

// FALSE has two meanings, told apart by *requiredVersion: a string there is the version the client
// lacks, and the caller owns it; NULL means that the arguments were invalid or the property
// couldn't be read.
Bool Policy_CheckClientVersion(PolicyState *state, char **requiredVersion)
{
    static const char kName[] = "Policy_CheckClientVersion";
    if (state == NULL || requiredVersion == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return FALSE;
    }
    *requiredVersion = NULL;
    char *required = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_CLIENT_VERSION, &required, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed to get required version property: %d.\n", kName, err);
        return FALSE;
    }
    // A policy that sets no minimum accepts each client.
    if (required == NULL || required[0] == '\0') {
        free(required);
        return TRUE;
    }
    const char *ours = ProductState_GetVersion();
    // The development text has no numbers to compare, so a fixed version stands in for it, as it
    // does when the product reports no version.
    if (ours == NULL || strcmp(ours, kDevelopmentVersion) == 0) {
        ours = kDevelopmentVersionAs;
    }
    // An equal version passes. On failure ownership of the string moves to the caller, which is
    // why it is freed on the passing path alone.
    if (Util_CompareDotted(ours, required) < 0) {
        *requiredVersion = required;
        return FALSE;
    }
    free(required);
    return TRUE;
}

PolicyError Policy_CheckFinalization(PolicyState *state, Bool *finalized)
{
    static const char kName[] = "Policy_CheckFinalization";
    if (state == NULL || finalized == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    // Starts at 0 so that a failed read reports "not finalized"; *finalized is written in that
    // case too, next to the error.
    uint8 flag = 0;
    PolicyError err = Policy_GetProperties(state, PROP_FINALIZED, &flag, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: failed to get finalization property: %d.\n", kName, err);
    }
    *finalized = flag != 0;
    return err;
}

// The return value speaks of the arguments; the answer is in *allow, which is FALSE for each
// state, so callers must not take POLICY_ERROR_NONE for a permission.
PolicyError Policy_AllowHotfixRequest(PolicyState *state, const void *unused, Bool *allow)
{
    (void)unused;
    if (state == NULL || allow == NULL) {
        Log("%s: invalid arguments to function.\n", "Policy_AllowHotfixRequest");
        return POLICY_ERROR_INVALID_ARGS;
    }
    *allow = FALSE;
    return POLICY_ERROR_NONE;
}

// Compares the UID from the configuration with the one inside the policy, to detect a policy file
// that belongs to another VM. *match is set to FALSE before the remaining checks, so after a data
// or property error it reads as a mismatch.
PolicyError Policy_CheckForPolicyFileSpliceAttack(PolicyState *state, const char *configUid,
                                                  Bool *match)
{
    static const char kName[] = "Policy_CheckForPolicyFileSpliceAttack";
    if (state == NULL || match == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *match = FALSE;
    // A NULL UID counts as bad data and not as a bad argument, so a caller can pass on what it
    // read from the configuration without testing it first.
    if (configUid == NULL) {
        Log("%s: passed NULL config file UID.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    char *policyUid = NULL;
    // The two kinds of instance are bound to their configuration by different ids, and comparing
    // the other one would report a mismatch for a proper pair.
    int id = Policy_IsMVDIKORU(state) ? PROP_INSTANCE_ID : PROP_MASTER_ID;
    PolicyError err = Policy_GetProperties(state, id, &policyUid, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: call to get policy file UID failed: %d.\n", kName, err);
        return err;
    }
    // The property call can succeed without yielding a string, and strcasecmp must not be given
    // NULL. The comparison below ignores case, so "AB-12" matches "ab-12".
    if (policyUid == NULL) {
        Log("%s: found NULL policy file UID.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    *match = strcasecmp(configUid, policyUid) == 0;
    free(policyUid);
    return POLICY_ERROR_NONE;
}

Bool Policy_CheckNotRevoked(PolicyState *state)
{
    // Starts as revoked, and a failed read also gives FALSE: an instance passes if the property
    // was read and is 0, and in no other case.
    uint8 revoked = 1;
    return Policy_GetProperties(state, PROP_REVOKED, &revoked, POLICY_PROP_END) ==
               POLICY_ERROR_NONE &&
           revoked == 0;
}

Bool Policy_CheckKeyboardFilter(PolicyState *state)
{
    // The filter's availability matters just when the policy asks for it. With the preference off,
    // or with no state, there is nothing to require and the check passes.
    if (state != NULL &&
        PolicyDudoGetBool(state, FALSE, "policySet/runtimePreferences/useKeyboardFilter")) {
        return KeyboardFilterAvailable();
    }
    return TRUE;
}

Bool Policy_IsThinPrintEnabled(PolicyState *state)
{
    return state != NULL && PolicyDudoGetBool(state, FALSE, "policySet/thinPrint/enabled");
}

// Missing or unknown text isn't an error: *op is preset to the user choice and keeps it unless a
// text matches. It also holds that value when the property can't be read.
PolicyError Policy_GetPocketKORUSessionOp(PolicyState *state, PolicyPocketKORUSessionOp *op)
{
    static const char kName[] = "Policy_GetPocketKORUSessionOp";
    static const char *const kTexts[] = {"user", "commit", "keep", "discard"};
    if (state == NULL || op == NULL) {
        Log("%s: Invalid parameters.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *op = POLICY_POCKETKORU_SESSION_OP_USER;
    char *text = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_SESSION_OP, &text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not get session info.\n", kName);
        return err;
    }
    if (text == NULL || text[0] == '\0') {
        Log("%s: Session Op not set.  Using default setting.\n", kName);
    } else {
        for (int i = 0; i < (int)ARRAYSIZE(kTexts); i++) {
            // The array index is cast to the enum, so the order of kTexts must follow the enum's
            // values: "keep" at index 2 becomes the value 2. Adding or moving a text means
            // changing both.
            if (strcasecmp(text, kTexts[i]) == 0) {
                *op = (PolicyPocketKORUSessionOp)i;
            }
        }
    }
    free(text);
    return POLICY_ERROR_NONE;
}

// Collects the guest's IP and name, then looks for the network card that holds this IP to get its
// MAC address. POLICY_ERROR_NONE doesn't promise a result: *infoOut is NULL if the cards couldn't
// be read, and ip, name or MAC may be missing from a returned struct.
PolicyError PolicyGetGuestInfo(PolicyState *state, PolicyGuestInfo **infoOut)
{
    static const char kName[] = "PolicyGetGuestInfo";
    if (state == NULL || infoOut == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *infoOut = NULL;
    PolicyGuestInfo *info = (PolicyGuestInfo *)Util_SafeCalloc(1, sizeof *info);
    // A failure here is logged and the work goes on; with ip still NULL the loop below is skipped
    // and the MAC address stays unset.
    if (Policy_GetProperties(state, PROP_GUEST_IP, &info->ip, PROP_GUEST_NAME,
                             &info->machineName, POLICY_PROP_END) != POLICY_ERROR_NONE) {
        Log("%s: Could not get guest IP from DUDO.\n", kName);
    }
    std::vector<std::string> cards;
    // The path climbs three levels from the current path of state->ctx, so it finds the guest's
    // data just while that path is where the policy functions expect it.
    bool ok = PolicyListEntries(state->ctx, "../../../guest/guestInfo/config/nicInfo/#/",
                                &cards) >= 0;
    for (size_t i = 0; ok && info->ip != NULL && info->mac == NULL && i < cards.size(); i++) {
        std::vector<std::string> addresses;
        ok = PolicyListEntries(state->ctx, (cards[i] + "ipList/#/").c_str(), &addresses) >= 0;
        for (size_t j = 0; ok && j < addresses.size(); j++) {
            char *address = PolicyDudoGetString(state, NULL, (addresses[j] + "ipAddress").c_str());
            // Compared as text, not as addresses: two spellings of one IPv6 address, such as "::1"
            // and "0:0:0:0:0:0:0:1", don't match.
            bool same = address != NULL && strcmp(address, info->ip) == 0;
            free(address);
            if (same) {
                ok = Dudo_AllocGet(state->ctx, NULL, (cards[i] + "macAddress").c_str(),
                                   &info->mac) >= 0;
                // Leaves the address loop alone. The card loop ends through its own condition, as
                // info->mac is now set or ok is false.
                break;
            }
        }
    }
    if (!ok) {
        Log("%s: Could not read the guest's network cards.\n", kName);
        // Releases what the struct points to; the struct itself was allocated here and is freed
        // separately.
        Policy_ImcFreeGuestInfo(info);
        free(info);
        return POLICY_ERROR_NONE;
    }
    *infoOut = info;
    return POLICY_ERROR_NONE;
}

PolicyError Policy_ComputeCreatorID(const char *policyPath, const char *creator, char **id)
{
    static const char kName[] = "Policy_ComputeCreatorID";
    if (policyPath == NULL || creator == NULL || id == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *id = NULL;
    // An empty creator is answered before a key is fetched or the file is read, so this case works
    // even without a usable policy file.
    if (creator[0] == '\0') {
        *id = Util_SafeStrdup("");
        return POLICY_ERROR_NONE;
    }
    CryptoKey *key = ObfuscationKey(policyPath, kName);
    if (key == NULL) {
        return POLICY_ERROR_CRYPTO_FAILURE;
    }
    KeySafeUserRing *ring = NULL;
    Obfuskey_GetKeyRing(policyPath, &ring);
    PolicyError err = POLICY_ERROR_NONE;
    Dictionary *dict = Dictionary_Create();
    // Each of these starts empty so that the one clean-up at the end fits each point at which the
    // chain below can stop.
    char *master = NULL;
    char *combined = NULL;
    const CryptoKeyedHash *mac = NULL;
    uint8 *cipher = NULL;
    size_t cipherSize = 0;
    if (!Dictionary_LoadAndUnlock(dict, policyPath, NULL, ring, 0)) {
        Msg_Reset(FALSE);
        Log("%s: Could not load policy file: %s.\n", kName, policyPath);
        err = POLICY_ERROR_FILE_FAILURE;
    } else if ((master = Dict_GetString(dict, NULL, "header.support.mvmtid")) == NULL) {
        Log("%s: Could not get master id.\n", kName);
        err = POLICY_ERROR_INVALID_DATA;
    } else {
        // The cast drops const to suit the array's type; the creator text is just an input here.
        // With the master id included, the id depends on the policy as well as on the creator.
        char *parts[] = {master, (char *)creator};
        combined = Util_CombineStrings(parts, 2);
        if (combined == NULL) {
            Log("%s: Could not combine strings.\n", kName);
            err = POLICY_ERROR_OUT_OF_MEMORY;
        } else if (CryptoKeyedHash_FromString(kMac, &mac) != CRYPTO_ERROR_SUCCESS) {
            Log("%s: Could not get keyed hash.\n", kName);
            err = POLICY_ERROR_CRYPTO_FAILURE;
        } else if (CryptoKey_EncryptWithMAC(key, mac, (const uint8 *)combined, strlen(combined),
                                            &cipher, &cipherSize) != CRYPTO_ERROR_SUCCESS) {
            Log("%s: Could not encrypt.\n", kName);
            err = POLICY_ERROR_CRYPTO_FAILURE;
        } else if (!Base64_EasyEncode(cipher, cipherSize, id)) {
            Log("%s: Could not base64 encode.\n", kName);
            err = POLICY_ERROR_OUT_OF_MEMORY;
        }
    }
    free(cipher);
    free(combined);
    free(master);
    Dictionary_Free(dict);
    KeySafeUserRing_Destroy(ring);
    CryptoKey_Free(key);
    return err;
}

namespace {

// The plain bytes of one obfuscated text; logs with name on failure.
bool Reveal(CryptoKey *key, const CryptoKeyedHash *mac, const char *text, const char *name,
            std::string *plain)
{
    uint8 *cipher = NULL;
    size_t cipherSize = 0;
    // The text may come from a damaged or foreign source, so a failed decoding is an ordinary
    // false and not a fatal error.
    if (!Base64_EasyDecode(text, &cipher, &cipherSize)) {
        Log("%s: Could not base 64 decode.\n", name);
        return false;
    }
    uint8 *bytes = NULL;
    size_t size = 0;
    bool ok = CryptoKey_DecryptWithMAC(key, mac, cipher, cipherSize, &bytes, &size) ==
              CRYPTO_ERROR_SUCCESS;
    free(cipher);
    if (!ok) {
        Log("%s: Could not decrypt data.\n", name);
        return false;
    }
    // The bytes carry no terminating zero, so the size must be given. The decrypted buffer is then
    // released through PolicyZeroFreeBytes and not with plain free, since it held the revealed
    // text.
    plain->assign((const char *)bytes, size);
    PolicyZeroFreeBytes(bytes, size);
    return true;
}

}  // namespace

// Decrypts both texts and compares what they hold, ignoring case, which a comparison of the
// encrypted texts couldn't do. FALSE also stands for each failure, such as a missing key or
// undecodable text, so it doesn't prove that the two differ.
Bool Policy_CompareObfuscatedStrings(const char *a, const char *b, const char *policyPath)
{
    static const char kName[] = "Policy_CompareObfuscatedStrings";
    if (a == NULL || b == NULL || policyPath == NULL) {
        Log("%s: Invalid args.\n", kName);
        return FALSE;
    }
    // Two empty texts are equal without any key, matching the early answer for an empty creator in
    // Policy_ComputeCreatorID.
    if (a[0] == '\0' && b[0] == '\0') {
        return TRUE;
    }
    CryptoKey *key = ObfuscationKey(policyPath, kName);
    if (key == NULL) {
        return FALSE;
    }
    const CryptoKeyedHash *mac = NULL;
    std::string plainA, plainB;
    bool equal = false;
    if (CryptoKeyedHash_FromString(kMac, &mac) != CRYPTO_ERROR_SUCCESS) {
        Log("%s: Could not get keyed hash.\n", kName);
    } else if (Reveal(key, mac, a, kName, &plainA) && Reveal(key, mac, b, kName, &plainB)) {
        // The sizes must be compared first: strncasecmp looks at plainA.size() characters, so
        // "abc" against "abcd" would otherwise count as equal after three.
        equal = plainA.size() == plainB.size() &&
                strncasecmp(plainA.data(), plainB.data(), plainA.size()) == 0;
    }
    CryptoKey_Free(key);
    return equal;
}
