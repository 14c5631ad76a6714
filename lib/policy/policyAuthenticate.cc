// Managed-VM authentication: credentials to key ring, lockout, clear-crypto challenge and
// password changes.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "keySafe.h"
#include "log.h"
#include "msg.h"
#include "policyAuthenticate.h"
#include "policyFile.h"
#include "policyInit.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyScript.h"
#include "policyServer.h"
#include "policySetup.h"

namespace {

// Ids for the variadic property calls, where the compiler can't check the value type: the runtime
// crypto level and the challenge are read into a char * that is freed here, the MAC set-up flag
// into a uint8, and the failed-password mark is written as an int.
enum {
    PROP_RUNTIME_CRYPTO = 9,
    PROP_CLEAR_CHALLENGE = 52,
    PROP_FAILED_PASSWORD_AUTH = 113,
    PROP_NEEDS_MAC_SETUP = 116,
    PROP_LAST_AD_USER = 131,
    PROP_LAST_AD_DOMAIN = 132,
};

const char kName[] = "PolicyAuthenticateMVM";
// Holds a %s, so it goes through PolicyKindMessage and not through Msg_GetString like the two
// progress texts below.
const char kInternalErrorMsg[] =
    "@&!*@*@(msg.policy.authenticateMVM.failure)An internal error "
    "occured while performing %s authentication.";
const char kScriptProgress[] =
    "@&!*@*@(msg.policy.runningAuthScript)Running authentication "
    "script...";
const char kServerProgress[] =
    "@&!*@*@(msg.policy.contactingPolicyServer)Contacting KORU "
    "Management Server...";

void Progress(PolicyProgressFunc progress, void *data, const char *idText)
{
    // The text is freed as soon as the callback returns, so a progress function that wants to keep
    // it must copy it.
    char *text = Msg_GetString(idText);
    progress(data, text, -1);
    free(text);
}

// Serves two moments: the attempt that triggers the lock, with the full duration, and a later
// attempt during the lock, with the time that remains. With "15 minutes" and 5 the text ends
// "locked for 15 minutes because of 5 or more failed authentication attempts." The caller frees
// the result; a NULL duration is replaced because it must not reach %s.
char *LockoutMessage(const char *duration, int32 threshold)
{
    char *kind = Policy_GetMVMTypeName();
    char *text = Msg_Format(
        "@&!*@*@(msg.policy.authenticateMVM.lockout)This %s will be locked "
        "for %s because of %d or more failed authentication attempts.",
        kind, duration != NULL ? duration : "", threshold);
    free(kind);
    return text;
}

// The level is stored as text and decides whether a ring is kept or just tested against the
// challenge. *level stays unwritten when the property can't be read, so callers must look at the
// error first.
PolicyError RuntimeLevel(PolicyState *state, PolicyCryptoLevel *level)
{
    char *text = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_RUNTIME_CRYPTO, &text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not get runtime crypto property: %d.\n", kName, err);
        return err;
    }
    *level = PolicyCryptoLevelFromString(text);
    free(text);
    // Text that names no known level stops authentication here. Passed on, it would count as "not
    // clear" in the ring functions and skip the challenge.
    if (*level == POLICY_CRYPTO_INVALID) {
        Log("%s: could not get runtime crypto property: %d.\n", kName, POLICY_ERROR_INVALID_DATA);
        return POLICY_ERROR_INVALID_DATA;
    }
    return POLICY_ERROR_NONE;
}

// At level clear a ring only opens the challenge and is dropped.
PolicyError ProveAgainstChallenge(PolicyState *state, KeySafeUserRing **ring, const char *failure)
{
    // Three failures stay distinct: POLICY_ERROR_REENTER_AUTH for a ring that doesn't open the
    // challenge, invalid data for an unset challenge and invalid arguments for a NULL ring.
    // Authenticate treats the first alone as wrong credentials.
    PolicyError err = PolicyCheckClearCryptoAuth(state, *ring);
    if (err != POLICY_ERROR_NONE) {
        // The caller's text is used as the format itself, so it must contain exactly one %s and
        // then one %d.
        Log(failure, kName, err);
    }
    // Done on success too: the caller then sees success with a NULL ring. Clearing the pointer
    // matters because Authenticate later destroys or hands out whatever it holds.
    KeySafeUserRing_Destroy(*ring);
    *ring = NULL;
    return err;
}

// The script's ring; at level clear it only opens the challenge and is dropped.
PolicyError ScriptRing(PolicyState *state, KeyLocatorState *klState, PolicyCryptoLevel level,
                       PolicyProgressFunc progress, void *progressData, KeySafeUserRing **ring,
                       char **errorMessage)
{
    Progress(progress, progressData, kScriptProgress);
    PolicyError err =
        PolicySetupScriptRing(state, klState, POLICY_SCRIPT_INSTANCE, ring, errorMessage);
    // Above clear the ring itself is the result, so the set-up error goes back unchanged. A
    // POLICY_ERROR_REENTER_AUTH from the script thus still reaches the wrong-credentials handling
    // in Authenticate.
    if (level != POLICY_CRYPTO_CLEAR) {
        if (err != POLICY_ERROR_NONE) {
            Log(state->isServerManaged
                    ? "%s: could not set up script ring for server based MVM script auth: %d.\n"
                    : "%s: could not set up script ring for non server based MVM script auth: "
                      "%d.\n",
                kName, err);
        }
        return err;
    }
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not set up script ring for clear crypto auth: %d.\n", kName, err);
        return err;
    }
    return ProveAgainstChallenge(state, ring,
                                 "%s: failed script check for clear crypto authentication: %d.\n");
}

// Above clear the ring is built with the key locator state and kept for the caller. At clear it is
// built without that state and serves as a test of the password, so *ring ends up NULL even when
// the password is right.
PolicyError PasswordRing(PolicyState *state, KeyLocatorState *klState, PolicyCryptoLevel level,
                         const PolicyAuthInfo *info, KeySafeUserRing **ring)
{
    if (level != POLICY_CRYPTO_CLEAR) {
        PolicyError err = PolicySetupPassphraseRing(klState, info, ring);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: failed to set up passphrase ring: %d.\n", kName, err);
        }
        return err;
    }
    PolicyError err = PolicySetupPassphraseRing(NULL, info, ring);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not set up password ring for clear crypto auth: %d.\n", kName, err);
        return err;
    }
    return ProveAgainstChallenge(
        state, ring, "%s: failed password check for clear crypto authentication: %d.\n");
}

// For a server-managed instance. A script runs first and must succeed before the server is asked;
// for the other kinds the server call itself checks the credentials and supplies the ring.
PolicyError ServerRing(PolicyState *state, KeyLocatorState *klState, const PolicyAuthInfo *info,
                       int flags, PolicyCryptoLevel level, PolicyProgressFunc progress,
                       void *progressData, KeySafeUserRing **ring, char **errorMessage)
{
    PolicyError err = POLICY_ERROR_NONE;
    bool script = info->kind == POLICY_AUTHENTICATION_SCRIPT;
    if (script) {
        err = ScriptRing(state, klState, level, progress, progressData, ring, errorMessage);
        if (err != POLICY_ERROR_NONE) {
            return err;
        }
    }
    // Without the verify flag a script's own result is enough, so it leaves before the user is
    // told that the server is being contacted.
    if (script && !(flags & POLICY_AUTH_VERIFY_WITH_SERVER)) {
        return POLICY_ERROR_NONE;
    }
    Progress(progress, progressData, kServerProgress);
    if (flags & POLICY_AUTH_VERIFY_WITH_SERVER) {
        // A script's ring was already made or, at level clear, tested and dropped. NULL goes in
        // its place so that the server call has nowhere to put another ring over it.
        err = PolicyServerVerifyInstance(state, script ? NULL : ring, klState, info, TRUE,
                                         errorMessage);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: could not verify instance: %d.\n", kName, err);
        }
    }
    return err;
}

// For an instance without a management server. *ring must be NULL on entry, because some
// successful paths never write it.
PolicyError LocalRing(PolicyState *state, KeyLocatorState *klState, const PolicyAuthInfo *info,
                      PolicyCryptoLevel level, PolicyProgressFunc progress, void *progressData,
                      KeySafeUserRing **ring, char **errorMessage)
{
    switch (info->kind) {
        case POLICY_AUTHENTICATION_SCRIPT:
            return ScriptRing(state, klState, level, progress, progressData, ring, errorMessage);
        case POLICY_AUTHENTICATION_PASSWORD:
            return PasswordRing(state, klState, level, info, ring);
        case POLICY_AUTHENTICATION_NONE: {
            // These instances have no implicit key to fetch: success with a NULL ring is the
            // intended answer, and callers must not take the missing ring for a failure.
            if (Policy_IsMVDIKORU(state) || level == POLICY_CRYPTO_CLEAR) {
                return POLICY_ERROR_NONE;
            }
            PolicyError err = PolicyRetrieveImplicitAuthKey(state, klState, ring);
            if (err != POLICY_ERROR_NONE) {
                Log("%s: failed to get implicit authentication key: %d.\n", kName, err);
            }
            return err;
        }
        default:
            // A directory user needs the management server to check the credentials.
            Log("%s: directory authentication needs a management server.\n", kName);
            return POLICY_ERROR_INVALID_ARGS;
    }
}

// Steps that can still turn accepted credentials into a failure. Their order matters: the
// directory user is cached first, the encryption is validated next, and the lockout count is
// cleared last, so a failed validation leaves the count as it was.
PolicyError AfterSuccess(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                         const PolicyAuthInfo *info, int flags, KeySafeUserRing *ring,
                         char **errorMessage)
{
    PolicyError err = POLICY_ERROR_NONE;
    if (info->kind == POLICY_AUTHENTICATION_SERVER_AD) {
        err = Policy_SetProperties(state, PROP_LAST_AD_USER, info->text1, PROP_LAST_AD_DOMAIN,
                                   info->text3, POLICY_PROP_END);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: error caching AD username and domain: %d.\n", kName, err);
            return err;
        }
        // Saved at once, before validation, so the cached user and domain remain even if a later
        // step fails. A failed save ends the authentication although the credentials were
        // accepted.
        if ((err = Policy_SavePolicyFile(state)) != POLICY_ERROR_NONE) {
            Log("%s: error saving AD properties: %d.\n", kName, err);
            return err;
        }
    }
    if (flags & POLICY_AUTH_VALIDATE_ENCRYPTION) {
        // The ring may be NULL here, for example at level clear, so the validation must cope with
        // that.
        err = PolicyCryptoSetup->validateMVMEncryption(state, configPath, ring, klState,
                                                       errorMessage);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: error validating MVM encryption level: %d.\n", kName, err);
            return err;
        }
    }
    // TRUE reports a successful attempt, and the three NULLs say that no lockout details are
    // wanted. For other kinds the assignment is never reached and err stays POLICY_ERROR_NONE. If
    // clearing fails, that error is returned and Authenticate destroys the ring.
    if (info->kind == POLICY_AUTHENTICATION_PASSWORD &&
        (err = PolicyAuthenticationUpdateLockout(state, TRUE, NULL, NULL, NULL)) !=
            POLICY_ERROR_NONE) {
        Log("%s: Could not clear lockout fields.\n", kName);
    }
    return err;
}

// Wrong credentials: the kind's message, the lockout count and the failed-password effect.
PolicyError AfterWrongCredentials(PolicyState *state, const PolicyAuthInfo *info,
                                  char **errorMessage)
{
    bool password = info->kind == POLICY_AUTHENTICATION_PASSWORD;
    PolicyError result = POLICY_ERROR_REENTER_AUTH;
    std::string message;
    // The message may be NULL, and a std::string must not be built from a null pointer.
    char *failure = PolicyAuthFailureMessage(info->kind);
    message = failure != NULL ? failure : "";
    free(failure);
    // Password attempts alone are counted; wrong credentials of another kind keep
    // POLICY_ERROR_REENTER_AUTH and never lead to a lockout from here.
    if (password) {
        int32 threshold = 0;
        char *duration = NULL;
        Bool locked = FALSE;
        PolicyError err =
            PolicyAuthenticationUpdateLockout(state, FALSE, &threshold, &duration, &locked);
        // An attempt that couldn't be counted is reported with the counting error instead of as a
        // wrong password. That leaves before any message is set, so PolicyAuthenticateMVM offers
        // its internal-error text.
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not update lockout fields.\n", kName);
            free(duration);
            return err;
        }
        // This very attempt reached the limit. The user gets both texts, the wrong-password one
        // and the lockout one, and the code changes so that the caller can stop prompting.
        if (locked) {
            char *lockout = LockoutMessage(duration, threshold);
            message += lockout;
            free(lockout);
            result = POLICY_ERROR_AUTH_LOCKOUT;
        }
        free(duration);
    }
    // Replaces whatever an earlier step, such as the script or the server, left there. It also
    // sets a rule for callers of PolicyAuthenticateMVM: *errorMessage must start as NULL or as a
    // malloc'd string, since an uninitialized pointer would be freed here.
    free(*errorMessage);
    *errorMessage = strdup(message.c_str());
    // Written for each kind, not just passwords: a wrong script result stores 0, as does a wrong
    // password on a server-managed instance. The cast gives the variadic call a plain int. A
    // failure to set it isn't reported.
    Policy_SetProperties(state, PROP_FAILED_PASSWORD_AUTH,
                         (int)(password && !state->isServerManaged), POLICY_PROP_END);
    return result;
}

// Runs the whole sequence: lockout check, crypto level, ring from server or local source, steps
// after success, steps after wrong credentials, and last the hand-over or destruction of the ring.
// It expects arguments already checked by PolicyAuthenticateMVM.
PolicyError Authenticate(PolicyState *state, const char *configPath, KeyLocatorState *klState,
                         const PolicyAuthInfo *info, int flags, PolicyProgressFunc progress,
                         void *progressData, KeySafeUserRing **ringOut, char **errorMessage)
{
    // Checked before the password is used at all, so during a lock even the right password is
    // refused and no further attempt is counted. If the lockout state can't be read, the attempt
    // is refused as well.
    if (info->kind == POLICY_AUTHENTICATION_PASSWORD) {
        int32 threshold = 0;
        char *remaining = NULL;
        Bool locked = FALSE;
        PolicyError err = Policy_CheckAuthenticationLockout(state, &threshold, &remaining, &locked);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not check authentication lockout.\n", kName);
        } else if (locked) {
            PolicyOfferMessage(errorMessage, LockoutMessage(remaining, threshold));
            err = POLICY_ERROR_AUTH_LOCKOUT;
        }
        // Shared by all outcomes; LockoutMessage has already formatted its own text from this
        // string.
        free(remaining);
        if (err != POLICY_ERROR_NONE) {
            return err;
        }
    }
    PolicyCryptoLevel level;
    PolicyError err = RuntimeLevel(state, &level);
    // Starts as NULL because several paths below succeed or fail without setting it, and it is
    // then handed out or destroyed in either case.
    KeySafeUserRing *ring = NULL;
    if (err == POLICY_ERROR_NONE) {
        err = state->isServerManaged ? ServerRing(state, klState, info, flags, level, progress,
                                                  progressData, &ring, errorMessage)
                                     : LocalRing(state, klState, info, level, progress,
                                                 progressData, &ring, errorMessage);
    }
    if (err == POLICY_ERROR_NONE) {
        err = AfterSuccess(state, configPath, klState, info, flags, ring, errorMessage);
    }
    // Placed after AfterSuccess on purpose of order: a POLICY_ERROR_REENTER_AUTH from the
    // encryption validation is handled like one from the ring step. AfterWrongCredentials always
    // returns an error, so the ring is never handed out after it.
    if (err == POLICY_ERROR_REENTER_AUTH) {
        err = AfterWrongCredentials(state, info, errorMessage);
    }
    // A successful caller that gave no ringOut, such as Policy_AuthenticateMVM, still causes a
    // ring to be built, and it must be destroyed here or it would leak.
    if (err == POLICY_ERROR_NONE && ringOut != NULL) {
        *ringOut = ring;
    } else {
        KeySafeUserRing_Destroy(ring);
    }
    return err;
}

}  // namespace

PolicyError PolicyAuthenticateMVM(PolicyState *state, const char *configPath,
                                  KeyLocatorState *klState, const PolicyAuthInfo *info, int flags,
                                  PolicyProgressFunc progress, void *progressData,
                                  KeySafeUserRing **ring, char **errorMessage)
{
    // Cleared before the arguments are checked, so the caller finds NULL after each failure. NULL
    // can also come with success, when the instance needs no ring.
    if (ring != NULL) {
        *ring = NULL;
    }
    // Note that progressData must be non-NULL too, even for a callback that ignores it; ring is
    // the one pointer that may be NULL.
    if (state == NULL || configPath == NULL || klState == NULL || info == NULL ||
        progress == NULL || progressData == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err = Authenticate(state, configPath, klState, info, flags, progress, progressData,
                                   ring, errorMessage);
    // Gives a general text to failures that set none of their own, such as an unreadable crypto
    // level.
    if (err != POLICY_ERROR_NONE) {
        PolicyOfferMessage(errorMessage, PolicyKindMessage(kInternalErrorMsg));
    }
    return err;
}

PolicyError Policy_AuthenticateMVM(PolicyState *state, const char *configPath,
                                   KeyLocatorState *klState, const PolicyAuthInfo *info,
                                   PolicyProgressFunc progress, void *progressData,
                                   char **errorMessage)
{
    static const char kPowerOnName[] = "Policy_AuthenticateMVM";
    if (state == NULL || configPath == NULL) {
        Log("%s: Invalid args.\n", kPowerOnName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    // No ring is requested: this call needs the verdict, and the ring is destroyed inside.
    // klState, info and the progress arguments are checked there too, which is why the test above
    // covers just two pointers.
    PolicyError err =
        PolicyAuthenticateMVM(state, configPath, klState, info,
                              POLICY_AUTH_VERIFY_WITH_SERVER | POLICY_AUTH_VALIDATE_ENCRYPTION,
                              progress, progressData, NULL, errorMessage);
    uint8 needsMAC = 0;
    // The property is read after a successful authentication alone. needsMAC starts at 0, and a
    // failed read becomes the result of the whole call.
    if (err == POLICY_ERROR_NONE &&
        (err = Policy_GetProperties(state, PROP_NEEDS_MAC_SETUP, &needsMAC, POLICY_PROP_END)) !=
            POLICY_ERROR_NONE) {
        Log("%s: Could not get mac setup needed property.\n", kPowerOnName);
    }
    if (err == POLICY_ERROR_NONE && needsMAC) {
        char *mac = NULL;
        // Runs last because it needs an authenticated instance. A failure here makes the call fail
        // although the credentials were right; the returned address string isn't used and is freed
        // on both outcomes.
        err = PolicySetMACAddress(state, configPath, NULL, NULL, klState, &mac, errorMessage);
        if (err != POLICY_ERROR_NONE) {
            Log("%s: Could not setup MAC address.\n", kPowerOnName);
        }
        free(mac);
    }
    if (err != POLICY_ERROR_NONE) {
        PolicyOfferMessage(errorMessage, PolicyKindMessage(kInternalErrorMsg));
    }
    return err;
}

// Reads the stored challenge and lets PolicyCheckClearCryptoAuthNoState try the ring on it. The
// ring stays the caller's: ProveAgainstChallenge and ChangeClearCryptoPassword both destroy it
// themselves.
PolicyError PolicyCheckClearCryptoAuth(PolicyState *state, KeySafeUserRing *ring)
{
    static const char kCheckName[] = "PolicyCheckClearCryptoAuth";
    if (state == NULL || ring == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *challenge = NULL;
    PolicyError err =
        Policy_GetProperties(state, PROP_CLEAR_CHALLENGE, &challenge, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not get challenge: %d.\n", kCheckName, err);
    } else if (challenge == NULL || challenge[0] == '\0') {
        // A missing challenge is an error and not a pass, otherwise any password would be
        // accepted. Since the code isn't POLICY_ERROR_REENTER_AUTH, it doesn't raise the lockout
        // count either.
        Log("%s: challenge not set.\n", kCheckName);
        err = POLICY_ERROR_INVALID_DATA;
    } else {
        err = PolicyCheckClearCryptoAuthNoState(challenge, ring);
    }
    free(challenge);
    return err;
}

namespace {

// A clear instance's password change: the old password must open the challenge, then the
// challenge is sealed for the new one.
PolicyError ChangeClearCryptoPassword(PolicyState *state, const PolicyAuthInfo *oldInfo,
                                      const PolicyAuthInfo *newInfo)
{
    static const char kClearName[] = "PolicyChangePasswordForClearCryptoAuth";
    KeySafeUserRing *newRing = NULL;
    KeySafeUserRing *oldRing = NULL;
    // Both rings are built before anything is tested or stored, and the challenge is replaced in
    // the last step. A wrong old password or a failed ring therefore leaves the stored challenge
    // untouched.
    PolicyError err = PolicySetupPassphraseRing(NULL, newInfo, &newRing);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: could not create ring for new password: %d.\n", kClearName, err);
    } else if ((err = PolicySetupPassphraseRing(NULL, oldInfo, &oldRing)) != POLICY_ERROR_NONE) {
        Log("%s: could not create ring for old password: %d.\n", kClearName, err);
    } else if ((err = PolicyCheckClearCryptoAuth(state, oldRing)) != POLICY_ERROR_NONE) {
        // A mistyped old password is an expected outcome, so it isn't logged as a problem with the
        // test.
        if (err != POLICY_ERROR_REENTER_AUTH) {
            Log("%s: problem testing old password %d.\n", kClearName, err);
        }
    } else if ((err = PolicySetupClearCryptoAuth(state, newRing, FALSE, TRUE)) !=
               POLICY_ERROR_NONE) {
        Log("%s: could not set up challenge for new password: %d.\n", kClearName, err);
    }
    KeySafeUserRing_Destroy(newRing);
    KeySafeUserRing_Destroy(oldRing);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error changing password for clear crypto authentication: %d.\n", kClearName, err);
    }
    return err;
}

}  // namespace

// On success *reencrypt tells who finishes the work: FALSE means the change is done, TRUE that the
// caller must still re-key the files. It isn't written on the argument, type or crypto-level
// failures, so it must not be read after an error.
PolicyError Policy_ChangePassword(PolicyState *state, const PolicyAuthInfo *oldInfo,
                                  const PolicyAuthInfo *newInfo, Bool *reencrypt,
                                  char **errorMessage)
{
    static const char kChangeName[] = "Policy_ChangePassword";
    if (state == NULL || oldInfo == NULL || newInfo == NULL || reencrypt == NULL ||
        errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", kChangeName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (!Policy_CanChangePassword(state)) {
        Log("%s: attempt to change the password of an MVM not using AD or password "
            "authentication.\n",
            kChangeName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyAuthenticationType type;
    // Policy_CanChangePassword can agree while the instance still authenticates in another way, so
    // the type in force now is fetched and tested separately.
    PolicyError err = PolicyGetCurrentAuthType(state, &type);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to get current auth type: %d.\n", kChangeName, err);
        return err;
    }
    if (type != POLICY_AUTHENTICATION_PASSWORD && type != POLICY_AUTHENTICATION_SERVER_AD) {
        // A pending switch to password: the instance still authenticates the old way.
        Log("%s: the current authentication has no password to change.\n", kChangeName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    // The server makes the change, for password and directory users alike, and nothing is left for
    // the caller to re-key.
    if (state->isServerManaged) {
        *reencrypt = FALSE;
        return PolicyServerChangePassword(state, type, oldInfo, newInfo, errorMessage);
    }
    // Directory passwords can be changed through a server alone, so a local instance gets past
    // this point with the password type and no other.
    if (type != POLICY_AUTHENTICATION_PASSWORD) {
        Log("%s: attempt to change the password of an MVM not using AD or password "
            "authentication.\n",
            kChangeName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyCryptoLevel level;
    if ((err = PolicyGetCurrentCryptoLevels(state, &level, NULL)) != POLICY_ERROR_NONE) {
        Log("%s: unable to get current crypto level: %d.\n", kChangeName, err);
        return err;
    }
    // Nothing has been changed or even tested yet: neither password is looked at on this path.
    // POLICY_ERROR_NONE with *reencrypt TRUE is a request to the caller, not a finished change.
    if (level != POLICY_CRYPTO_CLEAR) {
        *reencrypt = TRUE;
        return POLICY_ERROR_NONE;
    }
    if ((err = ChangeClearCryptoPassword(state, oldInfo, newInfo)) != POLICY_ERROR_NONE) {
        PolicyOfferMessage(errorMessage,
                           Msg_GetString("@&!*@*@(msg.policy.changePassword.badPassword)The "
                                         "password you entered is incorrect."));
        return err;
    }
    *reencrypt = FALSE;
    return POLICY_ERROR_NONE;
}
