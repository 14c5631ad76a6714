// Authentication types, credential records, password rules and the lockout.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "policyAuth.h"
#include "policyFile.h"
#include "policyInt.h"
#include "util.h"
#include "utilMem.h"
#include "vm_assert.h"

// Ids passed in pairs with a value or a destination, up to POLICY_PROP_END. The compiler cannot
// check variadic destinations, so each type must match its property: char * for the authentication
// types, uint8 for flags, int32 for counts and durations, int64 for the lockout time.
enum {
    PROP_CURRENT_AUTH = 11,
    PROP_CONFIGURED_AUTH = 12,
    PROP_UPDATE_FREQUENCY = 17,
    PROP_NEEDS_POLICY_UPDATE = 51,
    PROP_MIN_LENGTH = 81,
    PROP_COMPLEXITY = 82,
    PROP_REQUIRE_UPPER = 83,
    PROP_REQUIRE_LOWER = 84,
    PROP_REQUIRE_DIGIT = 85,
    PROP_REQUIRE_SYMBOL = 86,
    PROP_LOCKOUT_ENABLED = 117,
    PROP_LOCKOUT_THRESHOLD = 118,
    PROP_LOCKOUT_DURATION = 119,
    PROP_LOCKOUT_BLOCKED = 120,
    PROP_WRONG_ATTEMPTS = 121,
    PROP_LOCKOUT_TIME = 122,
};

// The index is the enum value, so the order must follow PolicyAuthenticationType: "password" at 2
// is POLICY_AUTHENTICATION_PASSWORD.
static const char *const kAuthTypeTexts[] = {"none", "script", "password", "ad"};

PolicyAuthenticationType PolicyAuthTypeFromString(const char *text)
{
    if (text == NULL || text[0] == '\0') {
        return POLICY_AUTHENTICATION_NONE;
    }
    for (int type = 0; type < (int)ARRAYSIZE(kAuthTypeTexts); type++) {
        if (strcasecmp(text, kAuthTypeTexts[type]) == 0) {
            return (PolicyAuthenticationType)type;
        }
    }
    // These two texts are accepted on input only; converting the result back to text gives
    // "password".
    if (strcasecmp(text, "token") == 0 || strcasecmp(text, "tokenList") == 0) {
        return POLICY_AUTHENTICATION_PASSWORD;
    }
    return POLICY_AUTHENTICATION_INVALID;
}

const char *PolicyAuthTypeToString(PolicyAuthenticationType type)
{
    int index = (int)type;
    return index >= 0 && index < (int)ARRAYSIZE(kAuthTypeTexts) ? kAuthTypeTexts[index] : NULL;
}

// The server numbers its types differently from the enum: code 1 is "ad" here, while enum value 1
// is script. A server code must therefore go through this table and never be cast to the enum.
const char *PolicyServerAuthTypeToString(int serverCode)
{
    static const char *const kServerTexts[] = {"none", "ad", "password", "script"};
    return serverCode >= 0 && serverCode < (int)ARRAYSIZE(kServerTexts) ? kServerTexts[serverCode]
                                                                         : NULL;
}

/*
 * Credential records.
 */

static char *CopyText(const char *text)
{
    // Turns NULL into "", so the records built by the two helpers below never hold a NULL in a
    // text their kind uses.
    return Util_SafeStrdup(text != NULL ? text : "");
}

// The record starts zeroed, so texts that the kind does not use stay NULL.
PolicyAuthInfo *PolicyAuthInfo_Create(PolicyAuthenticationType kind)
{
    PolicyAuthInfo *info = (PolicyAuthInfo *)Util_SafeCalloc(1, sizeof *info);
    info->kind = kind;
    return info;
}

PolicyAuthInfo *PolicyAuthInfo_CreatePassword(const char *password)
{
    PolicyAuthInfo *info = PolicyAuthInfo_Create(POLICY_AUTHENTICATION_PASSWORD);
    info->text1 = CopyText(password);
    return info;
}

PolicyAuthInfo *PolicyAuthInfo_CreateDirectoryUser(const char *userName, const char *password,
                                                   const char *domain)
{
    PolicyAuthInfo *info = PolicyAuthInfo_Create(POLICY_AUTHENTICATION_SERVER_AD);
    info->text1 = CopyText(userName);
    info->text2 = CopyText(password);
    info->text3 = CopyText(domain);
    return info;
}

// Makes a deep copy, so the clone and the source are freed independently. For kinds other than
// password and directory user only the kind is carried over.
PolicyAuthInfo *PolicyAuthInfo_Clone(const PolicyAuthInfo *info)
{
    if (info == NULL) {
        return NULL;
    }
    switch (info->kind) {
    case POLICY_AUTHENTICATION_PASSWORD:
        return PolicyAuthInfo_CreatePassword(info->text1);
    case POLICY_AUTHENTICATION_SERVER_AD:
        return PolicyAuthInfo_CreateDirectoryUser(info->text1, info->text2, info->text3);
    default:
        return PolicyAuthInfo_Create(info->kind);
    }
}

void PolicyAuthInfo_Free(PolicyAuthInfo *info)
{
    if (info == NULL) {
        return;
    }
    // The user name and domain are zeroed along with the passwords, because which text holds the
    // secret depends on the kind.
    PolicyZeroFree(info->text1);
    PolicyZeroFree(info->text2);
    PolicyZeroFree(info->text3);
    free(info);
}

/*
 * Types in force.
 */

// The type of a property; an unknown text is refused with 16.
static PolicyError ReadAuthType(PolicyState *state, int id, PolicyAuthenticationType *type)
{
    // The property arrives as a text this function must free, on the refused path too. A NULL or
    // empty text counts as none, not as an error.
    char *text = NULL;
    // If the read fails, *type is left untouched, so callers that use it afterwards have to set it
    // first.
    PolicyError err = Policy_GetProperties(state, id, &text, POLICY_PROP_END);
    if (err == POLICY_ERROR_NONE) {
        *type = PolicyAuthTypeFromString(text);
        if (*type == POLICY_AUTHENTICATION_INVALID) {
            Log("PolicyAuthType: authentication type of property %d is not a known type.\n", id);
            err = POLICY_ERROR_INVALID_DATA;
        }
    }
    free(text);
    return err;
}

// Keeps a bad text apart from a failed read: an unknown word gives POLICY_AUTHENTICATION_INVALID,
// while a NULL state or a read error gives none.
PolicyAuthenticationType Policy_GetAuthTypes(PolicyState *state)
{
    PolicyAuthenticationType type = POLICY_AUTHENTICATION_NONE;
    PolicyError err = state != NULL ? ReadAuthType(state, PROP_CONFIGURED_AUTH, &type)
                                    : POLICY_ERROR_INVALID_ARGS;
    if (err == POLICY_ERROR_INVALID_DATA) {
        return POLICY_AUTHENTICATION_INVALID;
    }
    return err == POLICY_ERROR_NONE ? type : POLICY_AUTHENTICATION_NONE;
}

PolicyError PolicyGetCurrentAuthType(PolicyState *state, PolicyAuthenticationType *type)
{
    if (state == NULL || type == NULL) {
        Log("PolicyGetCurrentAuthType: Invalid arguments.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err = ReadAuthType(state, PROP_CURRENT_AUTH, type);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to get current auth type: %d.\n", "PolicyGetCurrentAuthType", err);
    }
    return err;
}

// A NULL state ends as none here, since PolicyGetCurrentAuthType reports it as invalid arguments.
PolicyAuthenticationType Policy_GetCurrentAuthType(PolicyState *state)
{
    PolicyAuthenticationType type = POLICY_AUTHENTICATION_NONE;
    PolicyError err = PolicyGetCurrentAuthType(state, &type);
    if (err == POLICY_ERROR_INVALID_DATA) {
        return POLICY_AUTHENTICATION_INVALID;
    }
    return err == POLICY_ERROR_NONE ? type : POLICY_AUTHENTICATION_NONE;
}

// The type to apply now, with a pending update taken into account. If the pending state cannot be
// read, the answer is none.
PolicyAuthenticationType Policy_GetEffectiveAuthType(PolicyState *state)
{
    PolicyAuthenticationType type = Policy_GetCurrentAuthType(state);
    Bool updatePending = FALSE;
    if (state == NULL || PolicyNeedsUpdate(state, &updatePending) != POLICY_ERROR_NONE) {
        return POLICY_AUTHENTICATION_NONE;
    }
    // In a server-managed instance a pending update suspends every type but script. For example, a
    // current type of password gives none while the update waits and password again afterwards.
    if (state->isServerManaged && updatePending && type != POLICY_AUTHENTICATION_SCRIPT) {
        return POLICY_AUTHENTICATION_NONE;
    }
    return type;
}

// A directory user needs a server-managed state. Script and invalid types are reported as
// unsupported.
Bool Policy_IsAuthTypeSupported(PolicyState *state, PolicyAuthenticationType type)
{
    switch (type) {
    case POLICY_AUTHENTICATION_NONE:
    case POLICY_AUTHENTICATION_PASSWORD:
        return TRUE;
    case POLICY_AUTHENTICATION_SERVER_AD:
        return state != NULL && state->isServerManaged;
    default:
        return FALSE;
    }
}

// Tells whether the configured type moves the instance to password from something else. From
// script to password is a switch; the reverse is not.
Bool PolicyAuthenticationSwitchedToPassword(PolicyState *state)
{
    char *current = NULL;
    char *configured = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_CURRENT_AUTH, &current, PROP_CONFIGURED_AUTH,
                                           &configured, POLICY_PROP_END);
    Bool switched = FALSE;
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting auth types.\n", "PolicyAuthenticationSwitchedToPassword");
    } else if (current != NULL && configured != NULL) {
        // The types are compared rather than the texts, so going from "token" to "password" is no
        // change.
        PolicyAuthenticationType from = PolicyAuthTypeFromString(current);
        PolicyAuthenticationType to = PolicyAuthTypeFromString(configured);
        switched = from != to && to == POLICY_AUTHENTICATION_PASSWORD;
    }
    free(current);
    free(configured);
    return switched;
}

// Decides in stages: the server's update frequency can forbid the change, a pending update makes
// the configured type decide, and otherwise the current type does. A failed read at any stage
// refuses the change.
Bool Policy_CanChangePassword(PolicyState *state)
{
    static const char kName[] = "Policy_CanChangePassword";
    if (state == NULL) {
        Log("%s: Invalid policy state.\n", kName);
        return FALSE;
    }
    int32 interval = 0;
    if (Policy_GetProperties(state, PROP_UPDATE_FREQUENCY, &interval, POLICY_PROP_END) !=
        POLICY_ERROR_NONE) {
        Log("%s: Could not get update frequency.\n", kName);
        return FALSE;
    }
    // The value -1 forbids changes only for server-managed instances; elsewhere it has no effect
    // here.
    if (state->isServerManaged && interval == -1) {
        return FALSE;
    }
    Bool updatePending;
    if (PolicyNeedsUpdate(state, &updatePending) != POLICY_ERROR_NONE) {
        Log("%s: Could not get mvm action.\n", kName);
        return FALSE;
    }
    // With an update pending, the answer rests on the type the instance is moving to, so a
    // directory type gives FALSE even if the current one is password.
    if (updatePending) {
        return Policy_GetAuthTypes(state) == POLICY_AUTHENTICATION_PASSWORD;
    }
    PolicyAuthenticationType type;
    if (PolicyGetCurrentAuthType(state, &type) != POLICY_ERROR_NONE) {
        Log("%s: Could not get current auth type.\n", kName);
        return FALSE;
    }
    if (type == POLICY_AUTHENTICATION_PASSWORD) {
        return TRUE;
    }
    // A directory password is changed through the server, so this needs a session whose server
    // information reports that it can do so.
    if (type == POLICY_AUTHENTICATION_SERVER_AD && state->isServerManaged &&
        state->session != NULL) {
        const KoruScServerInfo *info = KoruSc_ServerInfo(state->session);
        return info != NULL && info->ldap.pwdChangeCapable;
    }
    return FALSE;
}

char *PolicyAuthFailureMessage(PolicyAuthenticationType kind)
{
    switch (kind) {
    case POLICY_AUTHENTICATION_SCRIPT:
        return Msg_GetString("@&!*@*@(msg.policy.authenticateMVM.badScript)Access to this KORU "
                             "was denied by the authentication script. Please contact your KORU "
                             "administrator for more information.");
    case POLICY_AUTHENTICATION_PASSWORD:
        return Msg_GetString("@&!*@*@(msg.policy.authenticateMVM.badPassword)The password that "
                             "you entered is invalid.");
    case POLICY_AUTHENTICATION_SERVER_AD:
        return Msg_GetString("@&!*@*@(msg.policy.authenticateMVM.badCredentials)The "
                             "authentication credentials that you entered are invalid.");
    // None and invalid types also end here, with a general message that does not blame what the
    // user entered.
    default:
        return Msg_GetString("@&!*@*@(msg.policy.authenticateMVM.badKey)An internal error "
                             "occured while performing KORU authentication.");
    }
}

/*
 * Password rules.
 */

struct PasswordPolicy {
    int32 minLength = 0;
    uint8 complexity = 0;
    uint8 upper = 0;
    uint8 lower = 0;
    uint8 digit = 0;
    uint8 symbol = 0;
};

// Each byte counts for the first class that matches: upper, lower, digit, symbol.
static bool MeetsPolicy(const char *password, const PasswordPolicy &policy)
{
    // The classes found are gathered over the whole password first and compared with the required
    // ones afterwards.
    bool upper = false, lower = false, digit = false, symbol = false;
    // The unsigned pointer matters: the ctype functions are undefined for negative values, which a
    // plain char can yield for bytes above 127.
    for (const unsigned char *p = (const unsigned char *)password; *p != '\0'; p++) {
        if (isupper(*p)) {
            upper = true;
        } else if (islower(*p)) {
            lower = true;
        } else if (*p >= '0' && *p <= '9') {
            digit = true;
        } else if (ispunct(*p)) {
            symbol = true;
        }
    }
    // Length is counted in bytes, not characters, so a letter that UTF-8 stores in two bytes
    // counts twice towards the minimum.
    if (policy.minLength > 0 && strlen(password) < (size_t)policy.minLength) {
        Log("%s: password not long enough.\n", "Policy_CheckPasswordStrength");
        return false;
    }
    // A class that is present but not required never hurts. With only digit required, "abc1"
    // passes and "abcd" fails.
    if ((policy.upper && !upper) || (policy.lower && !lower) || (policy.digit && !digit) ||
        (policy.symbol && !symbol)) {
        Log("%s: password missing required character.\n", "Policy_CheckPasswordStrength");
        return false;
    }
    return true;
}

// A rule that does not apply yields "", which lets the caller fill a fixed number of places in its
// format.
static std::string RuleText(bool required, const char *idText)
{
    if (!required) {
        return "";
    }
    // The message text is a new allocation, so it is copied into the string and freed here.
    char *text = Msg_GetString(idText);
    std::string result = text;
    free(text);
    return result;
}

// The message naming every requirement of the policy, met or not.
static char *WeakPasswordMessage(const PasswordPolicy &policy)
{
    std::string length;
    if (policy.minLength > 0) {
        char *text = Msg_Format("@&!*@*@(msg.policy.weakPassword.length) Your password must be at "
                                "least %d characters long.",
                                policy.minLength);
        length = text;
        free(text);
    }
    // The five places take the four class rules and then the length. The temporary strings behind
    // c_str() live until the end of the full expression, so they outlast the call; storing those
    // pointers for later use would not work.
    return Msg_Format(
        "@&!*@*@(msg.policy.weakPassword)Your new password does not meet your KORU's strength "
        "requirements: %s%s%s%s%s",
        RuleText(policy.upper, "@&!*@*@(msg.policy.weakPassword.upperCase) An upper case letter "
                               "(A-Z) must be specified.")
            .c_str(),
        RuleText(policy.lower, "@&!*@*@(msg.policy.weakPassword.lowerCase) A lower case letter "
                               "(a-z) must be specified.")
            .c_str(),
        RuleText(policy.digit,
                 "@&!*@*@(msg.policy.weakPassword.digit) A digit (0-9) must be specified.")
            .c_str(),
        RuleText(policy.symbol, "@&!*@*@(msg.policy.weakPassword.symbol) A symbol or a "
                                "punctuation mark must be specified.")
            .c_str(),
        length.c_str());
}

// Picks the password out of the record by kind, reads the rules in one call and checks them. Only
// a weak password yields a message; other errors leave *errorMessage as it was.
PolicyError Policy_CheckPasswordStrength(PolicyState *state, const PolicyAuthInfo *info,
                                         char **errorMessage)
{
    static const char kName[] = "Policy_CheckPasswordStrength";
    if (state == NULL || info == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    const char *password;
    // The two kinds keep the password in different fields: text1 for a plain password, text2 for a
    // directory user, whose text1 is the user name.
    switch (info->kind) {
    case POLICY_AUTHENTICATION_PASSWORD:
        password = info->text1;
        break;
    case POLICY_AUTHENTICATION_SERVER_AD:
        password = info->text2;
        break;
    default:
        // Callers must pass only the two kinds above; any other kind is a programming error, not a
        // refusal.
        NOT_REACHED();
    }
    // Possible when the record was made with PolicyAuthInfo_Create alone, which sets no texts.
    if (password == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PasswordPolicy policy;
    PolicyError err = Policy_GetProperties(
        state, PROP_MIN_LENGTH, &policy.minLength, PROP_COMPLEXITY, &policy.complexity,
        PROP_REQUIRE_UPPER, &policy.upper, PROP_REQUIRE_LOWER, &policy.lower, PROP_REQUIRE_DIGIT,
        &policy.digit, PROP_REQUIRE_SYMBOL, &policy.symbol, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not get password policies: %d.\n", kName, err);
        return err;
    }
    // The complexity flag is the main switch: when it is 0 the length and class rules are not
    // applied at all.
    if (!policy.complexity || MeetsPolicy(password, policy)) {
        return POLICY_ERROR_NONE;
    }
    // The pointer must be initialised by the caller. A message already there is kept, and the
    // result is the same either way.
    if (*errorMessage == NULL) {
        *errorMessage = WeakPasswordMessage(policy);
    }
    return POLICY_ERROR_REENTER_AUTH;
}

/*
 * Lockout.
 */

int64 PolicyGetCurrentTime(void)
{
    VmTimeType now;
    Hostinfo_GetTimeOfDay(&now);
    // The host time is in microseconds; the division drops the fraction, so 1,500,000 becomes 1.
    return now / 1000000;
}

// Only reads: it works out from the stored lock time whether the lock still holds, and changes no
// property. The stored blocked flag may therefore stay set after the lock has run out.
PolicyError Policy_CheckAuthenticationLockout(PolicyState *state, int32 *threshold,
                                              char **remainingTime, Bool *locked)
{
    if (state == NULL || locked == NULL) {
        Log("Policy_CheckAuthenticationLockout: Invalid parameters.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    uint8 enabled = 0, blocked = 0;
    int64 lockoutTime = 0;
    int32 limit = 0, duration = 0;
    PolicyError err = Policy_GetProperties(
        state, PROP_LOCKOUT_ENABLED, &enabled, PROP_LOCKOUT_BLOCKED, &blocked, PROP_LOCKOUT_TIME,
        &lockoutTime, PROP_LOCKOUT_THRESHOLD, &limit, PROP_LOCKOUT_DURATION, &duration,
        POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("Policy_CheckAuthenticationLockout: Could not get lockedout property.\n");
        return err;
    }
    *locked = FALSE;
    // Without an active block only *locked is written, so callers should not read the other
    // outputs unless they set them beforehand.
    if (!enabled || !blocked) {
        return POLICY_ERROR_NONE;
    }
    // The sum is done in 64 bits because lockoutTime is int64. Locked at 1000 for 300 seconds, at
    // 1200 there are 100 left, shown as "2 minute(s)"; at 1300 nothing is left and the lock is
    // over.
    int64 remaining = lockoutTime + duration - PolicyGetCurrentTime();
    if (remaining > 0) {
        *locked = TRUE;
        // The text is made only while locked, and the wait is capped at INT32_MAX because
        // Policy_FormatSeconds takes an int32.
        if (remainingTime != NULL) {
            *remainingTime = Policy_FormatSeconds(remaining > INT32_MAX ? INT32_MAX
                                                                        : (int32)remaining);
        }
    }
    if (threshold != NULL) {
        *threshold = limit;
    }
    return POLICY_ERROR_NONE;
}

// Records one wrong password: counts it, or locks at the threshold.
static PolicyError CountFailure(PolicyState *state, int32 limit, int32 wrongAttempts,
                                Bool *lockedNow)
{
    static const char kName[] = "PolicyAuthenticationUpdateLockout";
    int32 count = wrongAttempts + 1;
    // With a limit of 5, three earlier failures store 4; four earlier failures reach 5 and lock. A
    // limit of 1 locks on the first wrong password.
    if (count < limit) {
        PolicyError err = Policy_SetProperties(state, PROP_WRONG_ATTEMPTS, count, POLICY_PROP_END);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not increment wrong attempts.\n", kName);
        }
        return err;
    }
    // The time, the block and the cleared count are set in one call. The count returns to 0 so
    // that a new round of attempts starts once the lock has run out. The time must be passed as
    // int64, since a variadic call does not widen it.
    PolicyError err = Policy_SetProperties(state, PROP_LOCKOUT_TIME, (int64)PolicyGetCurrentTime(),
                                           PROP_LOCKOUT_BLOCKED, 1, PROP_WRONG_ATTEMPTS, 0,
                                           POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not set lockout fields.\n", kName);
        return err;
    }
    *lockedNow = TRUE;
    return POLICY_ERROR_NONE;
}

// Changes the lockout properties for one attempt, saves the policy file, and fills the outputs
// only when all of that worked. Passing NULL for an output skips it.
PolicyError PolicyAuthenticationUpdateLockout(PolicyState *state, Bool success,
                                              int32 *threshold, char **duration, Bool *locked)
{
    static const char kName[] = "PolicyAuthenticationUpdateLockout";
    uint8 enabled = 0;
    int32 limit = 0, wrongAttempts = 0, seconds = 0;
    PolicyError err = Policy_GetProperties(
        state, PROP_LOCKOUT_ENABLED, &enabled, PROP_LOCKOUT_THRESHOLD, &limit,
        PROP_WRONG_ATTEMPTS, &wrongAttempts, PROP_LOCKOUT_DURATION, &seconds, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not get lockout properties.\n", kName);
        return err;
    }
    Bool lockedNow = FALSE;
    // A success clears the block and the count even when lockout is off, so no old count is left
    // if it is turned on later.
    if (success) {
        err = Policy_SetProperties(state, PROP_LOCKOUT_BLOCKED, 0, PROP_WRONG_ATTEMPTS, 0,
                                   POLICY_PROP_END);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not clear lockout fields.\n", kName);
            return err;
        }
    } else if (!enabled) {
        return POLICY_ERROR_NONE;
    } else if ((err = CountFailure(state, limit, wrongAttempts, &lockedNow)) != POLICY_ERROR_NONE) {
        return err;
    }
    // Both a counted failure and a lock are written to the file before the result is reported.
    err = Policy_SavePolicyFile(state);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Could not save policy file.\n", kName);
        return err;
    }
    // Gives the full configured duration, not the time left, which
    // Policy_CheckAuthenticationLockout works out.
    if (duration != NULL) {
        *duration = enabled ? Policy_FormatSeconds(seconds) : NULL;
    }
    if (threshold != NULL) {
        *threshold = enabled ? limit : 0;
    }
    if (locked != NULL) {
        *locked = lockedNow;
    }
    return POLICY_ERROR_NONE;
}

char **PolicySplitList(const char *text, int *count)
{
    *count = 0;
    if (text == NULL || text[0] == '\0') {
        return NULL;
    }
    // There is one field more than there are commas, and empty fields are kept: "a,,b" gives "a",
    // "", "b", and "a," gives "a" and "".
    int fields = 1;
    for (const char *p = text; *p != '\0'; p++) {
        fields += *p == ',';
    }
    char **list = (char **)Util_SafeCalloc(fields, sizeof *list);
    const char *start = text;
    for (int i = 0; i < fields; i++) {
        const char *end = strchr(start, ',');
        size_t length = end != NULL ? (size_t)(end - start) : strlen(start);
        list[i] = Util_SafeStrndup(start, length);
        // After the last field start rests on the terminating zero, so it never moves past the end
        // of the text.
        start = end != NULL ? end + 1 : start + length;
    }
    *count = fields;
    return list;
}

/*
 * Duration texts.
 */

void Policy_SplitMinutes(int32 minutes, int32 *days, int32 *hours, int32 *rest)
{
    *days = minutes / 1440;
    *hours = minutes / 60 - *days * 24;
    *rest = minutes % 60;
}

// Reports only the largest unit and drops the remainder, so 1500 minutes reads "1 day(s)".
char *Policy_FormatMinutes(int32 minutes)
{
    if (minutes <= 0) {
        return NULL;
    }
    int32 days, hours, rest;
    // Splits 1500 minutes into 1 day, 1 hour (25 - 24) and 0 minutes; the unit is the first of
    // days and hours that is above zero, else minutes.
    Policy_SplitMinutes(minutes, &days, &hours, &rest);
    char *unit;
    int32 count;
    if (days > 0) {
        count = days;
        unit = Msg_GetString("@&!*@*@(msg.policy.days)day(s)");
    } else if (hours > 0) {
        count = hours;
        unit = Msg_GetString("@&!*@*@(msg.policy.hours)hour(s)");
    } else {
        count = minutes;
        unit = Msg_GetString("@&!*@*@(msg.policy.minutes)minute(s)");
    }
    // The number is joined to a localised unit, which is freed once the new text holds its own
    // copy.
    char *text = Util_SafeStrdup((std::to_string(count) + " " + unit).c_str());
    free(unit);
    return text;
}

int32 Policy_SecondsToMinutesRoundUp(int32 seconds)
{
    // Testing the remainder instead of adding 59 first avoids overflow near INT32_MAX. 60 gives 1
    // and 61 gives 2.
    return seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
}

char *Policy_FormatSeconds(int32 seconds)
{
    if (seconds <= 0) {
        return NULL;
    }
    // From one minute up the value is rounded up, so a remaining wait is not understated at this
    // step: 90 seconds reads "2 minute(s)", and 3599 becomes 60 minutes, which reads "1 hour(s)".
    if (seconds >= 60) {
        return Policy_FormatMinutes(Policy_SecondsToMinutesRoundUp(seconds));
    }
    char *unit = Msg_GetString("@&!*@*@(msg.policy.seconds)second(s)");
    char *text = Util_SafeStrdup((std::to_string(seconds) + " " + unit).c_str());
    free(unit);
    return text;
}
