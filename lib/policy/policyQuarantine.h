// Network quarantine of the host (HQ, in the host policies) and of a managed VM's guest (GQ):
// the quarantine state built from a policy subtree, the zone check, the effects and messages
// of a change, and the quarantine log levels.
#pragma once

#include "netFilter.h"
#include "policyState.h"
#include "vm_basic_types.h"

// A set of rule sets: the zone map and the mapping used when zone detection fails (NULL: keep
// the current one).
struct PolicyNQFilterSet {
    NetFilterZoneMap *zoneMap;
    NetFilterZoneMapping *errorEntry;
};

struct PolicyQuarantineState {
    NetDetectConfig *netDetect;
    NetZoneDescription *zones;
    NetFilterZoneMapping *current;  // whose rule set was last applied, or NULL
    PolicyNQFilterSet *normal;
    PolicyNQFilterSet *restricted;  // guest only
    PolicyNQFilterSet *active;      // always the normal set
    char *hash;                     // of the quarantine subtree, in hex
};
typedef PolicyQuarantineState PolicyNQState;

// The result of a zone check; the caller owns the record and infoMessage, the state the filter.
struct PolicyFilterChangedInfo {
    Bool timedOut;
    Bool filterChanged;
    Bool forceNICsToBridged;
    NetFilterRuleSet *filter;
    char *infoMessage;
};

enum PolicyNetFilterLogLevel {
    POLICY_NETFILTER_LOGLEVEL_NONE = 0,
    POLICY_NETFILTER_LOGLEVEL_TERSE = 1,
    POLICY_NETFILTER_LOGLEVEL_NORMAL = 2,
    POLICY_NETFILTER_LOGLEVEL_VERBOSE = 3,
    POLICY_NETFILTER_LOGLEVEL_MAXIMUM = 4,
};

enum PolicyGQConditional {
    POLICY_GQ_CONDITIONAL_NONE = 0,
    POLICY_GQ_CONDITIONAL_VERSION = 1,
    POLICY_GQ_CONDITIONAL_SCRIPT = 2,
};

struct PolicyGQInfo {
    Bool enabled;
    Bool outOfCompliance;
    char *currentZone;
    Bool blockingTraffic;
    PolicyNetFilterLogLevel logLevel;
    PolicyGQConditional conditional;
    int32 curVersion;
    int32 minVersion;
    int32 latestVersion;
    char *latestVersionDate;
};

// NULL state and 0 while that kind of quarantine is disabled.
PolicyError PolicyCreateNQState(DudoCtxH ctx, Bool isHost, PolicyNQState **state);
void PolicyDestroyNQState(PolicyNQState *state);
// *entry NULL: nothing changed.
PolicyError PolicyCheckForZoneChange(PolicyNQState *state, Bool detect,
                                     PolicyFilterChangedInfo *change, NetFilterZoneMapping **entry,
                                     Bool *sameFilter);
// A new text; "Default Zone" for the default entry.
char *PolicyGetZoneName(const NetFilterZoneMapping *entry);
// The hex digest of a quarantine subtree (caller frees), or NULL.
char *PolicyHashQuarantinePolicies(PolicyState *state, const char *subtree);

PolicyError Policy_CheckForFilterChangeForGQ(PolicyState *state, PolicyFilterChangedInfo *change,
                                             Bool detect);
PolicyError Policy_UpdateFilterChangeForGQ(PolicyState *state, void *reserved,
                                           PolicyFilterChangedInfo *change);
PolicyError Policy_UpdateGuestQuarantine(PolicyState *state, void *reserved,
                                         PolicyFilterChangedInfo *change);
// hostFilter: the host traffic filter's handle. This host has no traffic filter: the zone's
// rule set is recorded and the traffic stays unfiltered (logged).
PolicyError Policy_CheckForAndHandleZoneChangeForHQ(PolicyState *state, NetFilterDriver *hostFilter,
                                                    PolicyFilterChangedInfo *change, Bool *notify);

PolicyNetFilterLogLevel Policy_GetLogLevelForHQ(PolicyState *state);
PolicyError Policy_SetLogLevelForHQ(PolicyState *state, PolicyNetFilterLogLevel level);
void Policy_UpdateLogLevelForHQ(PolicyState *state, NetFilterDriver *hostFilter);
PolicyError Policy_SetLogLevelForGQ(PolicyState *state, PolicyNetFilterLogLevel level);
PolicyNetFilterLogLevel Policy_NetFilterLogLevelFromString(const char *text);
const char *Policy_NetFilterLogLevelToString(PolicyNetFilterLogLevel level);

// Each output optional; zoneName is new.
PolicyError Policy_GetCurrentZoneInfo(PolicyState *state, char **zoneName, Bool *isDefaultZone,
                                      Bool *blocking);
PolicyError Policy_GetGQInfo(PolicyState *state, PolicyGQInfo **info);
void Policy_FreeGQInfo(PolicyGQInfo *info);
PolicyError Policy_GetNQEnabled(PolicyState *state, Bool *enabled, Bool *zonesDefined);
PolicyError Policy_GetNICSwitchDisconnectTime(PolicyState *state, int32 *seconds);
