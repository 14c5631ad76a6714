// Instance customisation: the host side of the guest agent's conversation (requests, replies,
// placeholders, progress), the customisation snapshot and the guest report for the server.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "policyState.h"
#include "vm_basic_types.h"

struct KeyLocatorState;
struct KeySafeUserRing;

enum PolicyGuestConfigStatus : int32_t {
    POLICY_GUESTCONFIG_UNKNOWN = 0,
    POLICY_GUESTCONFIG_SUCCESS = 1,
    POLICY_GUESTCONFIG_FAILURE = 2,
};

struct PolicyGuestInfo {
    char *mac;
    char *machineName;
    char *configMsg;
    PolicyGuestConfigStatus configStatus;
    char *ip;
};

// The key locator state and ring of the VM, handed through to the snapshot library.
struct PolicyImcKeys {
    KeyLocatorState *klState;
    KeySafeUserRing *ring;
};

// The completion of an asynchronous operation, on the main loop: (user data, result).
typedef void (*PolicyCallbackProc)(void *userData, PolicyError result);

// Copies each given string; the record is new (free it with Policy_ImcFreeGuestInfo, then
// free()).
PolicyGuestInfo *Policy_ImcCreateGuestInfo(const char *mac, const char *machineName,
                                           const char *configMsg,
                                           PolicyGuestConfigStatus status, const char *ip);
PolicyGuestInfo *Policy_ImcCopyGuestInfo(const PolicyGuestInfo *info);
// Frees and clears the strings, not the record.
void Policy_ImcFreeGuestInfo(PolicyGuestInfo *info);

// One request of the guest agent (outside bytes). 0 handled (*reply may be set), 28 done
// with the snapshot gone, 25 failed with *message set. The caller frees reply and message.
PolicyError Policy_ImcHandleGuestRequest(PolicyState *state, const void *request, size_t size,
                                         const char *configPath, const PolicyImcKeys *keys,
                                         void **reply, size_t *replySize, char **message);
// At set-up: takes the customisation snapshot, or reverts to it when an earlier attempt left
// it. 0, or 1 with a localised message.
int PolicyImcManageSnapshot(PolicyState *state, const char *configPath,
                            const PolicyImcKeys *keys, char **message);

// kind 0: a plain value, 1: an obfuscated one; FALSE for any other kind or a DUDO failure.
Bool Policy_ImcSetCustomizationItem(PolicyState *state, const char *name, const char *value,
                                    int kind);
// secondsWest: the host's offset west of UTC; FALSE when it has no entry.
Bool Policy_ImcGetWindowsTimeZoneIndex(int secondsWest, int *index);
// The time-zone name of the same table; NULL when there is none.
const char *PolicyImcGetWindowsTimeZoneName(int secondsWest);
int Policy_ImcGetUseHostTimeZone(PolicyState *state, Bool *useHostTimeZone);

// Reports the guest on a worker thread (a clone of state, a copy of info): 15 without state
// or info, 14 while shutting down.
PolicyError Policy_ImcStartPostGuestInfo(PolicyState *state, PolicyCallbackProc callback,
                                         void *callbackData, const PolicyGuestInfo *info);
PolicyError PolicyImcPostGuestInfo(PolicyState *state, const PolicyGuestInfo *info);
PolicyError PolicyImcGetServerCustomizationData(PolicyState *state, char **message);

Bool PolicyImcGetRequiredFlag(PolicyState *state, Bool *required);
Bool PolicyImcSetRequiredFlag(PolicyState *state, Bool required);
Bool PolicyImcIsVistaGuest(PolicyState *state, Bool *vista);
Bool PolicyImcSetSnapshotUID(PolicyState *state, int32 uid);
Bool PolicyImcGetSnapshotUID(PolicyState *state, const char *configPath,
                             const PolicyImcKeys *keys, int32 *uid);
Bool PolicyImcSetState(PolicyState *state, const char *step, int32 status,
                       const char *description);
Bool PolicyImcSetProgress(PolicyState *state, const char *message, int32 percent);
Bool PolicyImcSetFileList(PolicyState *state, const char *text);
Bool PolicyImcGetResolvedInfo(PolicyState *state, PolicyGuestInfo *info);
// Converts *text (a new string, replaced) for an older-family guest; *length its byte length.
Bool PolicyImcLocalEncode(PolicyState *state, char **text, size_t *length);
// Cuts *text (replaced) after length UTF-16 units when 0 < length < its length.
Bool PolicyImcTruncate(char **text, int length);

// The host user's name (new text); replaced by tests.
extern char *(*PolicyImcHostUserQuery)(void);
// Starts the next-step machine again at 0, as a new VM process would.
void PolicyImcResetNextStep(void);
