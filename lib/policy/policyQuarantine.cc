// Network quarantine: quarantine states, zone checks, their effects and messages, log levels.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "dudovmcfg.h"
#include "log.h"
#include "msg.h"
#include "policyFile.h"
#include "policyHostPolicies.h"
#include "policyInt.h"
#include "policyQuarantine.h"
#include "utilMem.h"

namespace {

// Builds a quarantine state from a policy subtree, compares the zone found by network detection
// with the mapping last applied, and turns a difference into a filter, a message and stored
// properties. A host state has one filter set and a guest state two; zone checks read the one
// called active. PolicyCheckForZoneChange proposes a mapping, and its guest and host callers make
// it current by storing it in the state. A rebuilt state therefore starts with no current mapping,
// and its first successful check reports a change. The log level functions translate stored texts
// into levels and the levels into logging switches.
enum {
    PROP_HQ_LOG_LEVEL = 97,
    PROP_GQ_LOG_LEVEL = 98,
    PROP_GQ_ENABLED = 100,
    PROP_GQ_DISCONNECT_TIME = 102,
    PROP_GQ_BLOCKING = 103,
    PROP_GQ_CURRENT_ZONE = 104,
    PROP_GQ_OUT_OF_COMPLIANCE = 105,
};

const char kDefaultZone[] = "Default Zone";
const char kGuestSubtree[] = "policySet/guestQuarantine/";
const char kHostSubtree[] = "policySet/hostQuarantine/";

// Accepts NULL, which is what a host state holds for its restricted set. errorEntry is not
// released here because it was looked up in zoneMap and must not be used once that map is gone.
void FreeFilterSet(PolicyNQFilterSet *set)
{
    if (set != NULL) {
        NetFilter_FreeZoneMap(set->zoneMap);
        free(set);
    }
}

// The error entry of one filter set for the zone index; FALSE when the set has none.
bool FindErrorEntry(PolicyNQFilterSet *set, int32 index)
{
    // The lookup writes straight into the set, so a hit is enough for PolicyCheckForZoneChange to
    // use this mapping on a timeout.
    return set != NULL && NetDetect_FindZone(set->zoneMap, index, &set->errorEntry);
}

// The mapping used while zone detection fails, from zonePolicyOnError.
PolicyError SetupTimeoutZoneAndFilter(PolicyNQState *state)
{
    static const char kName[] = "PolicySetupTimeoutZoneAndFilter";
    char *policy = NetDetect_GetString(state->netDetect, "current", "zonePolicyOnError");
    // Index -1 denotes the default zone, the same value Policy_GetCurrentZoneInfo tests for, so
    // the "default" policy keeps it unchanged and goes on to the lookup.
    int32 index = -1;
    PolicyError err = POLICY_ERROR_NONE;
    bool find = true;
    // With "current" the lookups are skipped and errorEntry stays NULL from the zeroed allocation.
    // A timeout then falls back on the mapping already in force.
    if (strcasecmp(policy, "current") == 0) {
        find = false;
    } else if (strcasecmp(policy, "custom") == 0) {
        // The fallback value is -2 because -1 already means the default zone. A customErrorZone of
        // 3 gives index 3, while a value that cannot be read comes back as -2 and makes the
        // creation of the state fail.
        index = NetDetect_GetLong(state->netDetect, -2, "customErrorZone");
        if (index == -2) {
            Log("%s: error getting valid custom timeout zone value.\n", kName);
            err = POLICY_ERROR_INVALID_DATA;
        }
    } else if (strcasecmp(policy, "default") != 0) {
        // A damaged policy text keeps the current zone while detection fails.
        Log("%s: unknown timeout policy string: %s.\n", kName, policy);
        find = false;
    }
    free(policy);
    // A policy naming a zone without a mapping is refused while the state is built, so a finished
    // state either has its timeout mapping or deliberately keeps the current one.
    if (err == POLICY_ERROR_NONE && find && !FindErrorEntry(state->normal, index)) {
        Log("%s: error getting normal timeout zone and filter for zone '%d'.\n", kName, index);
        err = POLICY_ERROR_INVALID_DATA;
    }
    // The restricted set must know the same zone. A host state has no such set and passes.
    if (err == POLICY_ERROR_NONE && find && state->restricted != NULL &&
        !FindErrorEntry(state->restricted, index)) {
        Log("%s: error getting restricted timeout zone and filter for zone '%d'.\n", kName, index);
        err = POLICY_ERROR_INVALID_DATA;
    }
    return err;
}

// Loads the rules of the sets that exist into their zone maps. The log name is that of
// PolicyCreateNQState, its caller, so the messages read as part of the creation.
PolicyError LoadRuleSets(PolicyNQState *state, Bool isHost)
{
    static const char kName[] = "PolicyCreateNQState";
    // One row per set. Host rules lie directly under the host subtree, hence the empty prefix,
    // while guest rules are split into "normal/" and "restricted/". Each failure text must keep
    // exactly one %s, which receives kName.
    struct {
        PolicyNQFilterSet *set;
        const char *prefix;
        const char *failure;
    } loads[] = {
        {state->normal, isHost ? "" : "normal/",
         isHost ? "%s: unable to load filter rules.\n"
                : "%s: unable to load non-restricted filter rules.\n"},
        {state->restricted, "restricted/", "%s: unable to load restricted filter rules.\n"},
    };
    for (const auto &load : loads) {
        // The first failure ends the loop and may leave a set without its map; the caller then
        // destroys the whole state.
        if (load.set != NULL && NetFilter_LoadRules(state->netDetect, load.prefix, state->zones,
                                                    &load.set->zoneMap) < 0) {
            Log(load.failure, kName);
            return POLICY_ERROR_INVALID_DATA;
        }
    }
    return POLICY_ERROR_NONE;
}

// Two NULL texts do not count as the same, so a state without a stored hash is rebuilt instead of
// being taken for unchanged.
bool Same(const char *a, const char *b)
{
    return a != NULL && b != NULL && strcasecmp(a, b) == 0;
}

}  // namespace

// Success has two forms: a new state that the caller must destroy, or NULL when the policy is
// disabled. Callers have to test the pointer as well as the error code. The hash field is left
// NULL for the caller to fill.
PolicyError PolicyCreateNQState(DudoCtxH ctx, Bool isHost, PolicyNQState **out)
{
    static const char kName[] = "PolicyCreateNQState";
    if (ctx == NULL || out == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *out = NULL;
    const char *subtree = isHost ? kHostSubtree : kGuestSubtree;
    Bool enabled = FALSE;
    // The flag is read before the first allocation, so the disabled and unreadable cases can
    // return without cleaning up.
    DudoRet ret = Dudo_GetBool(ctx, (std::string(subtree) + "enabled/").c_str(), &enabled);
    if (ret < 0) {
        Log("%s: DUDO error getting enabled flag: %d.\n", kName, ret);
        return POLICY_ERROR_INVALID_DATA;
    }
    if (!enabled) {
        return POLICY_ERROR_NONE;
    }
    // Zeroed memory lets PolicyDestroyNQState take a state abandoned halfway, since the pointers
    // not reached yet are NULL.
    PolicyNQState *state = (PolicyNQState *)Util_SafeCalloc(1, sizeof *state);
    state->normal = (PolicyNQFilterSet *)Util_SafeCalloc(1, sizeof *state->normal);
    if (!isHost) {
        state->restricted = (PolicyNQFilterSet *)Util_SafeCalloc(1, sizeof *state->restricted);
    }
    // This is a second pointer to the same set and not a copy, which is why the destructor leaves
    // active alone.
    state->active = state->normal;
    PolicyError err = POLICY_ERROR_NONE;
    state->netDetect = NetDetect_LoadUsingDudo(ctx, subtree);
    if (state->netDetect == NULL) {
        Log("%s: unable to create netdetect state.\n", kName);
        err = POLICY_ERROR_INVALID_DATA;
    } else {
        // The zone descriptions have to be loaded first because LoadRuleSets hands them to the
        // rule loader.
        state->zones = NetDetect_LoadZoneDescriptions(state->netDetect);
        err = LoadRuleSets(state, isHost);
    }
    // The timeout setup searches the zone maps, so it may run only after the rules have loaded.
    // The assignment inside the condition keeps its error code for the return below.
    if (err == POLICY_ERROR_NONE && (err = SetupTimeoutZoneAndFilter(state)) != POLICY_ERROR_NONE) {
        Log("%s: unable to setup timeout zone and filter.\n", kName);
    }
    if (err != POLICY_ERROR_NONE) {
        PolicyDestroyNQState(state);
        return err;
    }
    *out = state;
    return POLICY_ERROR_NONE;
}

// Frees what the state owns. active, current and the error entries are borrowed from the filter
// sets and become invalid here, as does a rule set earlier handed out in a change record. The
// caller must replace its own pointer to the state.
void PolicyDestroyNQState(PolicyNQState *state)
{
    if (state == NULL) {
        return;
    }
    FreeFilterSet(state->normal);
    FreeFilterSet(state->restricted);
    NetDetect_FreeZoneDescriptions(state->zones);
    NetDetect_FreeConfig(state->netDetect);
    free(state->hash);
    free(state);
}

// Gives a text that can be stored and compared to tell whether a quarantine subtree has changed.
// NULL means that no digest could be made, which the caller must not read as "unchanged".
char *PolicyHashQuarantinePolicies(PolicyState *state, const char *subtree)
{
    uint8 *digest = NULL;
    if (DudoVmCfgUtil_HashTree(state->ctx, subtree, NULL, &digest) < 0 || digest == NULL) {
        free(digest);
        return NULL;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // Twenty bytes become 40 digits with the high half of each byte first, so a byte 0xA7 adds
    // "a7".
    for (int i = 0; i < 20; i++) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    free(digest);
    return Util_SafeStrdup(hex.c_str());
}

// Looks for a mapping whose rule set has to be applied, without changing state->current. Success
// with *entry NULL means there is nothing to apply. sameFilter TRUE means the rule set is the one
// in force but has to be applied again. In the change record it writes nothing but timedOut.
PolicyError PolicyCheckForZoneChange(PolicyNQState *state, Bool detect,
                                     PolicyFilterChangedInfo *change, NetFilterZoneMapping **entry,
                                     Bool *sameFilter)
{
    *entry = NULL;
    *sameFilter = FALSE;
    change->timedOut = FALSE;
    NetFilterZoneMapping *found = NULL;
    // Answers 0 and 1 both go on with whatever mapping the call stored in found; 1 is merely
    // logged in addition.
    int answer = NetDetect_GetMappingForCurrentZone(detect, state->active->zoneMap, &found);
    switch (answer) {
        case 0:
            break;
        case 1:
            Log("HostFilterCheckForChange: Failed to detect current zone.\n");
            break;
        case 2:
            change->timedOut = TRUE;
            // On a timeout the configured error mapping wins over the mapping in force. When
            // neither exists, found keeps what the detection call left there.
            if (state->active->errorEntry != NULL) {
                found = state->active->errorEntry;
            } else if (state->current != NULL) {
                found = state->current;
            }
            break;
        default:
            Log("HostFilterCheckForChange: Unexpected result from GetMappingForCurrentZone: %d.\n",
                answer);
            return POLICY_ERROR_INVALID_DATA;
    }
    // No mapping at all is an error and not "no change", so the caller leaves the filter in force
    // untouched.
    if (found == NULL) {
        return POLICY_ERROR_INVALID_DATA;
    }
    NetFilterRuleSet *rules = NetFilter_GetMappingFilter(found);
    // Rule sets are compared by address, not zones by name. If two zones share one rule set,
    // moving between them does not count as a new filter. Without a current mapping the found one
    // is reported at once, which makes the first check after a rebuild deliver a filter.
    if (state->current == NULL || NetFilter_GetMappingFilter(state->current) != rules) {
        *entry = found;
    } else if (NetFilter_ResolveRuleSet(rules)) {
        *entry = found;
        *sameFilter = TRUE;
    }
    return POLICY_ERROR_NONE;
}

char *PolicyGetZoneName(const NetFilterZoneMapping *entry)
{
    char *name = NetFilter_GetMappingZoneName(entry);
    // The fallback is duplicated so that the caller can free the result in either case.
    return name != NULL ? name : Util_SafeStrdup(kDefaultZone);
}

/*
 * Guest quarantine.
 */

namespace {

// Releases the old message before resetting the record to zeros. The record must have been
// initialised earlier: infoMessage has to be NULL or a heap text, or the free acts on a wild
// pointer.
void ClearChange(PolicyFilterChangedInfo *change)
{
    free(change->infoMessage);
    *change = PolicyFilterChangedInfo();
}

// Whether the zone is listed in forceNATToBridgedInTheseZones.
bool ForcesBridged(PolicyState *state, const char *zone)
{
    std::vector<std::string> entries;
    std::string list =
        std::string(state->basePath) + kGuestSubtree + "forceNATToBridgedInTheseZones/#/";
    // A list that cannot be read counts as not naming the zone, so the network cards are not
    // forced to bridged mode.
    if (PolicyListEntries(state->ctx, list.c_str(), &entries) < 0) {
        return false;
    }
    for (const std::string &entry : entries) {
        // The entries returned by PolicyListEntries end in a slash, so the field name can be
        // appended directly. A failed comparison is treated like a different name and the search
        // goes on.
        if (Dudo_TestEqual(state->ctx, (entry + "descriptionName/").c_str(), zone) == DUDO_S_OK) {
            return true;
        }
    }
    return false;
}

// Returns a heap text owned by the caller. A refreshed rule set gets its own wording without a
// zone name and skips the change log, because the zone filter in force is still the same one.
char *ZoneMessage(const char *zone, Bool blocking, Bool sameFilter)
{
    if (sameFilter) {
        return Msg_GetString(
            "@&!*@*@(msg.policy.GQ.filterUpdateDNS)Network access filter "
            "updated. The network access filter for this KORU has been "
            "updated.");
    }
    // The default zone is shown in its translated form and other names as they stand. Both
    // branches allocate, so a single free serves them.
    char *shown = strcasecmp(zone, kDefaultZone) == 0
                      ? Msg_GetString("@&!*@*@(msg.policy.GQ.defaultZone)Default Zone")
                      : Util_SafeStrdup(zone);
    char *text = Msg_Format(blocking ? "@&!*@*@(msg.policy.GQ.filterUpdateBlockingZone)Changed "
                                       "to zone \"%s\". The KORU's new network access filter is "
                                       "blocking traffic."
                                     : "@&!*@*@(msg.policy.GQ.filterUpdateNonBlockingZone)"
                                       "Changed to zone \"%s\". The KORU's new network access "
                                       "filter is not blocking traffic.",
                            shown);
    free(shown);
    // The log receives the untranslated name, which keeps its entries independent of the user's
    // language.
    NetDetect_LogChange("Changed to zone: \"%s\"\n", zone);
    return text;
}

}  // namespace

PolicyError Policy_CheckForFilterChangeForGQ(PolicyState *state, PolicyFilterChangedInfo *change,
                                             Bool detect)
{
    static const char kName[] = "Policy_CheckForFilterChangeForGQ";
    if (state == NULL || change == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    ClearChange(change);
    // A missing state is how a disabled quarantine appears, and it has its own error code so that
    // callers can tell it from a failed check.
    if (state->quarantine == NULL) {
        Log("Policy_CheckForFilterChangeForGQ: called when GQ is disabled.\n");
        return POLICY_ERROR_NQ_NOT_INITIALIZED;
    }
    NetFilterZoneMapping *entry = NULL;
    Bool sameFilter = FALSE;
    PolicyError err =
        PolicyCheckForZoneChange(state->quarantine, detect, change, &entry, &sameFilter);
    // Success without an entry leaves through here too, with filterChanged still FALSE from the
    // reset above.
    if (err != POLICY_ERROR_NONE || entry == NULL) {
        return err;
    }
    change->filterChanged = TRUE;
    change->filter = NetFilter_GetMappingFilter(entry);
    char *zone = PolicyGetZoneName(entry);
    Bool blocking = NetFilter_IsRestricted(change->filter);
    // The mapping becomes current before the properties are written, so a failure to store them
    // does not make the next check report the same change again.
    state->quarantine->current = entry;
    change->forceNICsToBridged = ForcesBridged(state, zone);
    change->infoMessage = ZoneMessage(zone, blocking, sameFilter);
    // The arguments are pairs of property id and value closed by POLICY_PROP_END. A failure is
    // logged and then dropped, since the caller still has to apply the new filter.
    err = Policy_SetProperties(state, PROP_GQ_BLOCKING, (int)blocking, PROP_GQ_CURRENT_ZONE, zone,
                               POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error setting 'policyEffects': %d.\n", kName, err);
    }
    free(zone);
    return POLICY_ERROR_NONE;
}

PolicyError Policy_UpdateFilterChangeForGQ(PolicyState *state, void *reserved,
                                           PolicyFilterChangedInfo *change)
{
    (void)reserved;
    if (state == NULL || change == NULL) {
        Log("Policy_UpdateFilterChangeForGQ: invalid arguments to function.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    ClearChange(change);
    // The result of the check is not passed on. With valid arguments the caller sees success even
    // while quarantine is disabled, and has to look at filterChanged.
    Policy_CheckForFilterChangeForGQ(state, change, FALSE);
    return POLICY_ERROR_NONE;
}

// Brings the guest quarantine in line with the policies. An equal hash ends the work early;
// otherwise a new state replaces the old one and is checked at once, or the quarantine is removed
// if the policy is now disabled. After an error in creation the old state stays in force.
PolicyError Policy_UpdateGuestQuarantine(PolicyState *state, void *reserved,
                                         PolicyFilterChangedInfo *change)
{
    static const char kName[] = "Policy_UpdateGuestQuarantine";
    (void)reserved;
    if (state == NULL || change == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    ClearChange(change);
    char *hash = PolicyHashQuarantinePolicies(state, kGuestSubtree);
    if (hash == NULL) {
        Log("%s: failed to hash GQ policies: %d.\n", kName, POLICY_ERROR_DUDO_FAILURE);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    PolicyNQState *old = state->quarantine;
    // While quarantine is disabled there is no state to hold a hash, so this shortcut does not
    // apply and the creation below runs again.
    if (old != NULL && Same(old->hash, hash)) {
        free(hash);
        return POLICY_ERROR_NONE;
    }
    PolicyNQState *fresh = NULL;
    PolicyError err = PolicyCreateNQState(state->ctx, FALSE, &fresh);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: unable to create NQ state: %d.\n", kName, err);
        free(hash);
        return err;
    }
    // The old state goes only after the new one was created successfully. Its current mapping goes
    // with it, so the check below reports a change even if the zone is the same.
    PolicyDestroyNQState(old);
    state->quarantine = fresh;
    if (fresh != NULL) {
        // Ownership of the hash passes to the state, which frees it on destruction; the other
        // paths free it themselves.
        fresh->hash = hash;
        return Policy_CheckForFilterChangeForGQ(state, change, FALSE);
    }
    free(hash);
    // Being disabled both before and now is no change. Here old serves just as a marker that there
    // was a state; its memory is already gone.
    if (old == NULL) {
        return POLICY_ERROR_NONE;
    }
    // A change with filter still NULL tells the caller that the filter was removed. The stored
    // zone and blocking flag go back to their unfiltered values to match.
    change->filterChanged = TRUE;
    err = Policy_SetProperties(state, PROP_GQ_CURRENT_ZONE, kDefaultZone, PROP_GQ_BLOCKING, 0,
                               POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error resetting  'policyEffects': %d.\n", kName, err);
        return err;
    }
    change->infoMessage = Msg_GetString(
        "@&!*@*@(msg.policy.GQ.disabled)Network access policy "
        "removed. This KORU's network access policy has been "
        "removed.");
    return POLICY_ERROR_NONE;
}

/*
 * Host quarantine.
 */

PolicyError Policy_CheckForAndHandleZoneChangeForHQ(PolicyState *state, NetFilterDriver *hostFilter,
                                                    PolicyFilterChangedInfo *change, Bool *notify)
{
    static const char kName[] = "Policy_CheckForAndHandleZoneChangeForHQ";
    // The flag is cleared before the arguments are tested, so it is defined on the error returns
    // as well.
    if (notify != NULL) {
        *notify = FALSE;
    }
    if (state == NULL || hostFilter == NULL || change == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (state->quarantine == NULL) {
        Log("Policy_CheckForAndHandleZoneChangeForHQ: called when HQ is disabled.\n");
        return POLICY_ERROR_NQ_NOT_INITIALIZED;
    }
    NetFilterZoneMapping *entry = NULL;
    Bool sameFilter = FALSE;
    // The caller's record is not reset on this path; the check sets timedOut and leaves the other
    // fields as they came in.
    PolicyError err =
        PolicyCheckForZoneChange(state->quarantine, FALSE, change, &entry, &sameFilter);
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    if (entry == NULL) {
        NetDetect_LogVerbose("%s: not making any filter change.\n", kName);
        return POLICY_ERROR_NONE;
    }
    char *zone = PolicyGetZoneName(entry);
    // A rule set that was merely refreshed is no zone change for the user, so it neither raises
    // notify nor enters the change log.
    if (!sameFilter) {
        if (notify != NULL) {
            *notify = TRUE;
        }
        NetDetect_LogChange("Changed to zone: \"%s\"\n", zone);
    }
    // This host has no traffic filter to hand the rule set to: the zone is recorded and the
    // host's traffic stays unfiltered.
    Log("%s: zone \"%s\" recorded; this host has no traffic filter, its traffic is not "
        "filtered.\n",
        kName, zone);
    free(zone);
    // Recording the mapping keeps the next check from reporting the same zone as new.
    state->quarantine->current = entry;
    return POLICY_ERROR_NONE;
}

/*
 * Log levels.
 */

namespace {

// Which kinds of detection messages are written; derived from a level by SwitchesOf.
struct LogSwitches {
    Bool initial, errors, changes, details;
};

// The levels are ordered, so comparisons suffice. TERSE turns on errors and changes, NORMAL adds
// the initial zone messages, and VERBOSE and MAXIMUM add the details. NONE leaves the four
// switches off.
LogSwitches SwitchesOf(PolicyNetFilterLogLevel level)
{
    return {level >= POLICY_NETFILTER_LOGLEVEL_NORMAL, level >= POLICY_NETFILTER_LOGLEVEL_TERSE,
            level >= POLICY_NETFILTER_LOGLEVEL_TERSE, level >= POLICY_NETFILTER_LOGLEVEL_VERBOSE};
}

// These setters take no state argument, and both the host and the guest level go through here, so
// the later call replaces the switches of the earlier one.
void SetSwitches(const LogSwitches &s)
{
    NetDetect_SetZoneLogging(s.initial);
    NetDetect_SetErrorLogging(s.errors);
    NetDetect_SetChangeLogging(s.changes);
    NetDetect_SetVerboseLogging(s.details);
}

const char *TrueFalse(Bool value)
{
    return value ? "TRUE" : "FALSE";
}

}  // namespace

// Accepts the stored texts without regard to case, for example "Mute" for NONE. A missing, empty
// or unknown text gives NORMAL, so a damaged property does not silence the log.
PolicyNetFilterLogLevel Policy_NetFilterLogLevelFromString(const char *text)
{
    static const struct {
        const char *text;
        PolicyNetFilterLogLevel level;
    } kLevels[] = {
        {"", POLICY_NETFILTER_LOGLEVEL_NORMAL},     {"normal", POLICY_NETFILTER_LOGLEVEL_NORMAL},
        {"terse", POLICY_NETFILTER_LOGLEVEL_TERSE}, {"verbose", POLICY_NETFILTER_LOGLEVEL_VERBOSE},
        {"mute", POLICY_NETFILTER_LOGLEVEL_NONE},
    };
    if (text == NULL) {
        return POLICY_NETFILTER_LOGLEVEL_NORMAL;
    }
    for (const auto &l : kLevels) {
        if (strcasecmp(text, l.text) == 0) {
            return l.level;
        }
    }
    Log("Policy_NetFilterLogLevelFromString: unknown log level: '%s'.\n", text);
    return POLICY_NETFILTER_LOGLEVEL_NORMAL;
}

// Returns a constant text that must not be freed, or NULL for a level out of range, which the
// setters use as their validity test. MAXIMUM shares "verbose" with VERBOSE, so level 4 is read
// back as 3.
const char *Policy_NetFilterLogLevelToString(PolicyNetFilterLogLevel level)
{
    // Indexed by the enum value, so the order must follow PolicyNetFilterLogLevel and the length
    // must cover MAXIMUM.
    static const char *const kTexts[] = {"mute", "terse", "normal", "verbose", "verbose"};
    if (level < 0 || level > POLICY_NETFILTER_LOGLEVEL_MAXIMUM) {
        return NULL;
    }
    return kTexts[level];
}

// Has no error return: a missing state or unreadable property is logged and gives NORMAL.
PolicyNetFilterLogLevel Policy_GetLogLevelForHQ(PolicyState *state)
{
    char *text = NULL;
    PolicyError err = state != NULL
                          ? Policy_GetProperties(state, PROP_HQ_LOG_LEVEL, &text, POLICY_PROP_END)
                          : POLICY_ERROR_INVALID_ARGS;
    if (err != POLICY_ERROR_NONE) {
        Log("Policy_GetLogLevelForHQ: error getting log level property: %d.\n", err);
        return POLICY_NETFILTER_LOGLEVEL_NORMAL;
    }
    PolicyNetFilterLogLevel level = Policy_NetFilterLogLevelFromString(text);
    free(text);
    return level;
}

// Stores the level and writes the host policy file, but does not touch the running switches;
// Policy_UpdateLogLevelForHQ applies the stored level. If writing the file fails, the property
// keeps the new value and the error is returned.
PolicyError Policy_SetLogLevelForHQ(PolicyState *state, PolicyNetFilterLogLevel level)
{
    static const char kName[] = "Policy_SetLogLevelForHQ";
    const char *text = Policy_NetFilterLogLevelToString(level);
    if (state == NULL || text == NULL) {
        Log("%s: unrecognized log level: %d.\n", kName, level);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err = Policy_SetProperties(state, PROP_HQ_LOG_LEVEL, text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error setting log level property: %d.\n", kName, err);
    } else if ((err = PolicyWriteHostPolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: error writing out host policy file: %d.\n", kName, err);
    }
    return err;
}

void Policy_UpdateLogLevelForHQ(PolicyState *state, NetFilterDriver *hostFilter)
{
    PolicyNetFilterLogLevel level = Policy_GetLogLevelForHQ(state);
    SetSwitches(SwitchesOf(level));
    // Logging of dropped packets starts at VERBOSE. Without a driver the detection switches above
    // are still set.
    if (hostFilter != NULL &&
        !NetFilter_SetDropLogging(hostFilter, level >= POLICY_NETFILTER_LOGLEVEL_VERBOSE)) {
        Log("Policy_UpdateLogLevelForHQ %d failed\n", level);
    }
}

// Unlike the host version this applies the switches itself, and does so before saving. An error
// return therefore means the level may not last, although it is already in effect.
PolicyError Policy_SetLogLevelForGQ(PolicyState *state, PolicyNetFilterLogLevel level)
{
    static const char kName[] = "Policy_SetLogLevelForGQ";
    const char *text = Policy_NetFilterLogLevelToString(level);
    if (state == NULL || text == NULL) {
        Log("%s: unrecognized log level: %d.\n", kName, level);
        return POLICY_ERROR_INVALID_ARGS;
    }
    LogSwitches s = SwitchesOf(level);
    Log("%s: LogInitial (%s)\n", kName, TrueFalse(s.initial));
    Log("%s: LogErrors  (%s)\n", kName, TrueFalse(s.errors));
    Log("%s: LogChanges (%s)\n", kName, TrueFalse(s.changes));
    Log("%s: LogDetails (%s)\n", kName, TrueFalse(s.details));
    SetSwitches(s);
    PolicyError err = Policy_SetProperties(state, PROP_GQ_LOG_LEVEL, text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error setting log level property: %d.\n", kName, err);
    } else if ((err = Policy_SavePolicyFile(state)) != POLICY_ERROR_NONE) {
        Log("%s: error savigin policies: %d.\n", kName, err);
    }
    return err;
}

/*
 * Queries.
 */

PolicyError Policy_GetCurrentZoneInfo(PolicyState *state, char **zoneName, Bool *isDefaultZone,
                                      Bool *blocking)
{
    // A state whose zone has not been checked yet has no current mapping and is reported like a
    // disabled quarantine.
    if (state == NULL || state->quarantine == NULL || state->quarantine->current == NULL) {
        Log("Policy_GetCurrentZoneInfo: no current zone information.\n");
        return POLICY_ERROR_INVALID_DATA;
    }
    const NetFilterZoneMapping *current = state->quarantine->current;
    if (zoneName != NULL) {
        *zoneName = PolicyGetZoneName(current);
    }
    if (isDefaultZone != NULL) {
        *isDefaultZone = NetFilter_GetMappingZoneIndex(current) == -1;
    }
    if (blocking != NULL) {
        *blocking = NetFilter_IsRestricted(NetFilter_GetMappingFilter(current));
    }
    return POLICY_ERROR_NONE;
}

PolicyError Policy_GetNQEnabled(PolicyState *state, Bool *enabled, Bool *zonesDefined)
{
    if (state == NULL || enabled == NULL || zonesDefined == NULL) {
        Log("Policy_GetNQEnabled: invalid arguments to function.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    // Index 0 is looked up because the default zone has index -1 and does not count as a defined
    // zone. A policy with just a default entry gives enabled TRUE and zonesDefined FALSE.
    NetFilterZoneMapping *zone = NULL;
    *enabled = state->quarantine != NULL;
    *zonesDefined = *enabled && NetDetect_FindZone(state->quarantine->active->zoneMap, 0, &zone);
    return POLICY_ERROR_NONE;
}

// Collects the stored guest quarantine properties, so the zone and blocking flag are those last
// written by a check. The result must be released with Policy_FreeGQInfo; on failure *infoOut
// stays NULL.
PolicyError Policy_GetGQInfo(PolicyState *state, PolicyGQInfo **infoOut)
{
    static const char kName[] = "Policy_GetGQInfo";
    if (state == NULL || infoOut == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *infoOut = NULL;
    // The zeroed record leaves the conditional and the version fields at 0 and the date NULL,
    // since they are not filled here.
    PolicyGQInfo *info = (PolicyGQInfo *)Util_SafeCalloc(1, sizeof *info);
    char *level = NULL;
    // A variadic call does not convert pointers, so the flags are read into bytes and widened into
    // the Bool fields afterwards.
    uint8 enabled = 0, blocking = 0, outOfCompliance = 0;
    PolicyError err =
        Policy_GetProperties(state, PROP_GQ_LOG_LEVEL, &level, PROP_GQ_ENABLED, &enabled,
                             PROP_GQ_BLOCKING, &blocking, PROP_GQ_CURRENT_ZONE, &info->currentZone,
                             PROP_GQ_OUT_OF_COMPLIANCE, &outOfCompliance, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting GQ properties: %d.\n", kName, err);
        free(level);
        // currentZone may already have been filled before the error, and this frees it together
        // with the record.
        Policy_FreeGQInfo(info);
        return err;
    }
    // An unset zone and an empty one are both shown as the default zone. The empty text has to be
    // freed before it is replaced.
    if (info->currentZone == NULL || info->currentZone[0] == '\0') {
        free(info->currentZone);
        info->currentZone = Util_SafeStrdup(kDefaultZone);
    }
    info->enabled = enabled;
    info->blockingTraffic = blocking;
    info->outOfCompliance = outOfCompliance;
    info->logLevel = Policy_NetFilterLogLevelFromString(level);
    free(level);
    *infoOut = info;
    return POLICY_ERROR_NONE;
}

void Policy_FreeGQInfo(PolicyGQInfo *info)
{
    if (info != NULL) {
        free(info->currentZone);
        free(info->latestVersionDate);
        free(info);
    }
}

PolicyError Policy_GetNICSwitchDisconnectTime(PolicyState *state, int32 *seconds)
{
    if (state == NULL || seconds == NULL) {
        Log("Policy_GetNICSwitchDisconnectTime: invalid arguments to function.\n");
        return POLICY_ERROR_INVALID_ARGS;
    }
    // Read with the schema's default (15) when the policy sets none.
    const char *path = Policy_GetPropertyInfo(PROP_GQ_DISCONNECT_TIME)->path;
    DudoRet ret = Dudo_GetInt(state->ctx, path, seconds);
    if (ret < 0) {
        Log("Policy_GetNICSwitchDisconnectTime: error getting reconnect time property: %d.\n", ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}
