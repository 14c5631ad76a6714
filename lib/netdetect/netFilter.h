// The host traffic filter rules of a quarantine policy: a default rule set and one per named
// zone, the zone map that ties them to zone descriptions, the filter driver's drop logging
// and the log lines of dropped frames.
#pragma once

#include "netdetect.h"

#define NETFILTER_ANY_PROTO 0xffff
#define NETFILTER_DROP_LOG_REQUEST 0x800C99E1ul

enum {
    NETFILTER_DIRECTION_IN = 0,
    NETFILTER_DIRECTION_OUT = 1,
    NETFILTER_DIRECTION_BOTH = 2,
};

struct NetFilterPortRange {
    uint16 low;
    uint16 high;
    NetFilterPortRange *next;
};

struct NetFilterRule {
    Bool allow;
    int32 direction;
    uint16 ipProto;       // NETFILTER_ANY_PROTO: any
    DnsAddrList *addrs;   // remote addresses and subnets
    NetFilterPortRange *localPorts;   // NULL: any
    NetFilterPortRange *remotePorts;  // NULL: any
};

struct NetFilterRuleSet {
    Bool defaultAllow;  // for traffic no rule matches
    int32 ruleCount;
    NetFilterRule *rules;
};

struct NetFilterZoneMapping {
    NetFilterRuleSet *ruleSet;
    int32 zoneIndex;                 // -1 for the default mapping
    NetZoneDescription *zone;        // NULL for the default mapping; not owned
    NetFilterZoneMapping *next;
};

struct NetFilterZoneMap {
    NetFilterZoneMapping *defaultMapping;
    NetFilterZoneMapping *zones;  // in policy order
};

// The caller's handle of the filter driver's control device.
struct NetFilterDriver {
    Bool logEnabled;
    int fd;
};

// The number of zone rule sets, or -1 with *map untouched and nothing allocated.
int NetFilter_LoadRules(NetDetectConfig *config, const char *prefix,
                        NetZoneDescription *zoneDescriptions, NetFilterZoneMap **map);
Bool NetFilterLoadRuleSet(NetDetectConfig *config, const char *keyPrefix,
                          NetFilterRuleSet **set);
NetFilterPortRange *NetFilterParsePorts(const char *text);
uint16 NetFilterServicePort(const char *text);
void NetFilterFreePorts(NetFilterPortRange *ports);

NetFilterRuleSet *NetFilter_CopyRuleSet(const NetFilterRuleSet *set);
void NetFilter_FreeRuleSet(NetFilterRuleSet *set);
Bool NetFilter_ResolveRuleSet(NetFilterRuleSet *set);
Bool NetFilter_IsRestricted(const NetFilterRuleSet *set);

// The zone map takes the rule sets it is given.
NetFilterZoneMap *SetDefaultFilter(NetFilterRuleSet *set);
Bool AddZonedFilter(NetFilterZoneMap *map, NetFilterRuleSet *set, NetZoneDescription *zone);
Bool NetDetect_FindZone(NetFilterZoneMap *map, int index, NetFilterZoneMapping **mapping);
void NetFilter_FreeZoneMap(NetFilterZoneMap *map);
NetFilterRuleSet *NetFilter_GetMappingFilter(const NetFilterZoneMapping *mapping);
int32 NetFilter_GetMappingZoneIndex(const NetFilterZoneMapping *mapping);
char *NetFilter_GetMappingZoneName(const NetFilterZoneMapping *mapping);
// 0 with the current zone's mapping; on this host always the default mapping.
int NetDetect_GetMappingForCurrentZone(Bool detect, NetFilterZoneMap *map,
                                       NetFilterZoneMapping **mapping);

Bool NetFilter_SetDropLogging(NetFilterDriver *driver, Bool on);
void NetFilter_ClearHostFilter(void);

// Verbose log lines for dropped frames; captured is what the buffer holds.
void NetFilter_LogDroppedIPv4(const uint8 *header, uint32 captured, uint32 length);
void NetFilter_LogDroppedIPv6(const uint8 *header, uint32 captured, uint32 length);
void NetFilter_LogDroppedARP(const uint8 *packet, uint32 captured, uint32 length);
void NetFilter_LogDroppedOther(uint16 etherType, const uint8 *packet, uint32 captured,
                               uint32 length);
