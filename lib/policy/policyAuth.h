// How a managed VM's user proves who they are: authentication types, credential records,
// password rules and the lockout after repeated wrong passwords.
#pragma once

#include "policyState.h"
#include "vm_basic_types.h"

enum PolicyAuthenticationType {
    POLICY_AUTHENTICATION_INVALID = -1,  // a text outside the table; never treated as none
    POLICY_AUTHENTICATION_NONE = 0,
    POLICY_AUTHENTICATION_SCRIPT = 1,
    POLICY_AUTHENTICATION_PASSWORD = 2,
    POLICY_AUTHENTICATION_SERVER_AD = 3,
};

// A user's answer. Password: text1. Directory user: text1 user name, text2 password, text3
// domain. Every text is a private copy, "" when missing.
struct PolicyAuthInfo {
    PolicyAuthenticationType kind;
    char *text1;
    char *text2;
    char *text3;
};

// Any case; NULL, "" and "none" are none, "token" and "tokenList" are password.
PolicyAuthenticationType PolicyAuthTypeFromString(const char *text);
// The table's text, or NULL for a value outside it.
const char *PolicyAuthTypeToString(PolicyAuthenticationType type);
// The server's codes 0-3 as texts; NULL for another code.
const char *PolicyServerAuthTypeToString(int serverCode);

PolicyAuthInfo *PolicyAuthInfo_Create(PolicyAuthenticationType kind);
PolicyAuthInfo *PolicyAuthInfo_CreatePassword(const char *password);
PolicyAuthInfo *PolicyAuthInfo_CreateDirectoryUser(const char *userName, const char *password,
                                                   const char *domain);
PolicyAuthInfo *PolicyAuthInfo_Clone(const PolicyAuthInfo *info);
// Zeroes the secrets before freeing; NULL is ignored.
void PolicyAuthInfo_Free(PolicyAuthInfo *info);

// The configured type (property 12): none when unset or unreadable.
PolicyAuthenticationType Policy_GetAuthTypes(PolicyState *state);
// The type the instance is set up with (property 11); 16 for a text outside the table.
PolicyError PolicyGetCurrentAuthType(PolicyState *state, PolicyAuthenticationType *type);
// The same type; none when the read failed, POLICY_AUTHENTICATION_INVALID for a bad text.
PolicyAuthenticationType Policy_GetCurrentAuthType(PolicyState *state);
PolicyAuthenticationType Policy_GetEffectiveAuthType(PolicyState *state);
Bool Policy_IsAuthTypeSupported(PolicyState *state, PolicyAuthenticationType type);
Bool Policy_CanChangePassword(PolicyState *state);
Bool PolicyAuthenticationSwitchedToPassword(PolicyState *state);
// The localised refusal message for the kind (caller frees).
char *PolicyAuthFailureMessage(PolicyAuthenticationType kind);

// 18 with a message listing every rule of the policy when the password is too weak.
PolicyError Policy_CheckPasswordStrength(PolicyState *state, const PolicyAuthInfo *info,
                                         char **errorMessage);
// Outputs other than locked are optional; the remaining time is a new text.
PolicyError Policy_CheckAuthenticationLockout(PolicyState *state, int32 *threshold,
                                              char **remainingTime, Bool *locked);
// Counts a wrong password or clears the count after a success, then saves the policy file.
PolicyError PolicyAuthenticationUpdateLockout(PolicyState *state, Bool success,
                                              int32 *threshold, char **duration, Bool *locked);

// The comma-separated fields of text as new texts (free each and the array); NULL and 0 for
// NULL or "".
char **PolicySplitList(const char *text, int *count);

// The host's time of day in whole seconds.
int64 PolicyGetCurrentTime(void);

// Duration texts: the largest whole unit ("2 day(s)", "3 hour(s)", "5 minute(s)", "9
// second(s)"), localised; NULL for values of 0 or less.
void Policy_SplitMinutes(int32 minutes, int32 *days, int32 *hours, int32 *rest);
char *Policy_FormatMinutes(int32 minutes);
char *Policy_FormatSeconds(int32 seconds);
int32 Policy_SecondsToMinutesRoundUp(int32 seconds);
