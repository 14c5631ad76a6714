// The network-quarantine part of a managed VM's policy: where its settings are read from
// (a DUDO policy subtree or the user preferences), the descriptions of network zones, IPv4
// address lists with their parsing and name resolution, address comparisons, and the
// module's logging.
#pragma once

#include "dudolib.h"
#include "vm_basic_types.h"

struct NetDetectConfig {
    DudoCtxH ctx;  // current path at the policy subtree; NULL: read the user preferences
};

// IPv4 addresses in network byte order, without duplicates.
struct IPAddrList {
    uint32 *addrs;
    uint32 count;
    uint32 capacity;
};

struct IPMaskPair {
    uint32 addr;  // already masked
    uint32 mask;
};

struct IPMaskList {
    IPMaskPair *pairs;
    uint32 count;
    uint32 capacity;
};

// A named subnet of a DnsAddrList: the host text, its mask and what it resolved to.
struct DnsAddrEntry {
    char *name;
    uint32 mask;
    Bool resolved;
    IPAddrList addrs;
    DnsAddrEntry *next;
};

// Named subnets, re-resolved on demand. New entries go to the front.
struct DnsAddrList {
    DnsAddrEntry *entries;
    Bool allResolved;
    IPMaskList masks;  // every resolved address of every entry with its entry's mask
};

struct NetZoneDescription {
    char *name;
    int id;  // index in the policy array
    NetZoneDescription *next;
    DnsAddrList *subnets;
    char *domainName;
    Bool domainNameExactMatch;
    IPAddrList dhcpServers;
    IPAddrList gateways;
    IPAddrList dnsServers;
    uint32 minDnsServersToMatch;
    IPAddrList winsServers;
    uint32 minWinsServersToMatch;
};

// Configuration reader. Keys are dotted names; strings are the caller's to free.
NetDetectConfig *NetDetect_AllocConfig(void);
NetDetectConfig *NetDetect_LoadUsingDudo(DudoCtxH ctx, const char *path);
void NetDetect_FreeConfig(NetDetectConfig *config);
Bool NetDetect_GetBool(NetDetectConfig *config, Bool defaultValue, const char *key);
int32 NetDetect_GetLong(NetDetectConfig *config, int32 defaultValue, const char *key);
char *NetDetect_GetString(NetDetectConfig *config, const char *defaultValue, const char *key);
// The key prefix of the array element whose key is index, or NULL.
char *NetDetect_GetArrayElement(NetDetectConfig *config, const char *arrayKey, int index);
int NetDetect_GetArrayCount(NetDetectConfig *config, const char *arrayKey);

// Zone descriptions, in policy order (at most 10).
NetZoneDescription *NetDetect_LoadZoneDescriptions(NetDetectConfig *config);
void NetDetect_FreeZoneDescriptions(NetZoneDescription *list);
NetZoneDescription *NetDetect_FindZoneDescription(NetZoneDescription *list, const char *name);

// Address lists.
void IPAddr_Add(uint32 addr, IPAddrList *list);
void IPAddr_AddMasked(uint32 addr, uint32 mask, IPMaskList *list);
void IPAddr_Copy(IPAddrList *dst, const IPAddrList *src);
void IPAddr_CopyMasked(IPMaskList *dst, const IPMaskList *src);
void IPAddr_Clear(IPAddrList *list);
void IPAddr_ClearMasked(IPMaskList *list);

// Called for each host of an address list text with its mask (network order).
typedef Bool (*NetDetectAddFn)(const char *host, uint32 mask, void *list);
// Parses "host[/len], ..." in place (text is cut up); FALSE for no text.
Bool NetDetect_ParseAddrList(char *text, NetDetectAddFn add, void *list);
Bool NetDetect_ParseAddrs(char *text, IPAddrList *list);
Bool NetDetect_ParseMaskedAddrs(char *text, IPMaskList *list);
// Resolves a host name or dotted address by the host's IPv4 lookup into list.
Bool NetDetect_ResolveName(const char *name, IPAddrList *list);

DnsAddrList *DnsAddr_Create(const char *text);
Bool DnsAddr_Resolve(DnsAddrList *list, Bool force);
const IPMaskList *DnsAddr_GetMasks(const DnsAddrList *list);
DnsAddrList *DnsAddr_Clone(const DnsAddrList *list);
void DnsAddr_Free(DnsAddrList *list);

// Comparisons for zone detection.
Bool CheckIfAddrPresent(const char *text, const IPAddrList *list);
void AddIPV4AddrStringIfValid(const char *text16, IPAddrList *list);
int NetDetect_CountMatches(const IPAddrList *current, const IPAddrList *wanted);
int NetDetect_CountSubnetMatches(const IPAddrList *current, const IPMaskList *subnets);

// Logging: five switches, all off at first, and an optional sink for whole lines.
typedef void (*NetDetectLogFn)(const char *line);
void NetDetect_SetErrorLogging(Bool on);
void NetDetect_SetChangeLogging(Bool on);
void NetDetect_SetZoneLogging(Bool on);
void NetDetect_SetVerboseLogging(Bool on);
void NetDetect_SetPacketDetailLogging(Bool on);
Bool NetDetect_PacketDetailLogging(void);
void NetDetect_SetLogFunction(NetDetectLogFn fn);
void NetDetect_Log(const char *fmt, ...) PRINTF_DECL(1, 2);
void NetDetect_LogChange(const char *fmt, ...) PRINTF_DECL(1, 2);
void NetDetect_LogZones(const char *fmt, ...) PRINTF_DECL(1, 2);
void NetDetect_LogVerbose(const char *fmt, ...) PRINTF_DECL(1, 2);
