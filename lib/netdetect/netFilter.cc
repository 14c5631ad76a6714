/*
 * Loads packet filter rules from the configuration into a map of rule sets, one default and one
 * per zone, and formats log lines for dropped frames. NetFilter_LoadRules drives the loading: it
 * reads the default set, then zones 0, 1, 2 and so on until an index is missing. The map owns its
 * mappings and their rule sets but merely points at the zone descriptions, which must outlive it.
 * Host names in rules are looked up during loading, and NetFilter_ResolveRuleSet later retries
 * those that failed.
 */
#include "netFilter.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "hostFilter.h"
#include "utilMem.h"

namespace {

// No dot is inserted, so the prefix must end with its own, as "defaultZone.filterRuleSet." does.
std::string Key(const char *prefix, const char *name)
{
    return std::string(prefix) + name;
}

char *GetString(NetDetectConfig *config, const char *defaultValue, const std::string &key)
{
    return NetDetect_GetString(config, defaultValue, key.c_str());
}

// A missing direction means both without a message; an unknown text means both as well, but is
// logged.
int32 Direction(NetDetectConfig *config, const std::string &element)
{
    char *text = GetString(config, NULL, element + ".direction");
    int32 direction = NETFILTER_DIRECTION_BOTH;
    if (text != NULL && strcmp(text, "in") == 0) {
        direction = NETFILTER_DIRECTION_IN;
    } else if (text != NULL && strcmp(text, "out") == 0) {
        direction = NETFILTER_DIRECTION_OUT;
    } else if (text != NULL && strcmp(text, "both") != 0) {
        NetDetect_Log("Rule %s has an unknown direction \"%s\", using both.\n", element.c_str(),
                      text);
    }
    free(text);
    return direction;
}

void LoadRule(NetDetectConfig *config, const std::string &element, NetFilterRule *rule)
{
    // A rule without an "allow" setting does not allow, whereas a rule set without "defaultAllow"
    // does.
    rule->allow = NetDetect_GetBool(config, FALSE, (element + ".allow").c_str());
    rule->direction = Direction(config, element);
    rule->ipProto =
        (uint16)NetDetect_GetLong(config, NETFILTER_ANY_PROTO, (element + ".IPproto").c_str());
    // Without addresses the rule covers all of IPv4: length 0 gives mask 0, and any address masked
    // with 0 equals the stored 0.
    char *text = GetString(config, "0.0.0.0/0", element + ".IPaddrs");
    rule->addrs = DnsAddr_Create(text);
    free(text);
    // With no default the text may be NULL, which NetFilterParsePorts turns into an empty list.
    text = GetString(config, NULL, element + ".localPorts");
    rule->localPorts = NetFilterParsePorts(text);
    free(text);
    text = GetString(config, NULL, element + ".remotePorts");
    rule->remotePorts = NetFilterParsePorts(text);
    free(text);
}

// Appending through link keeps the ranges in their order; an empty list gives NULL.
NetFilterPortRange *CopyPorts(const NetFilterPortRange *ports)
{
    NetFilterPortRange *first = NULL;
    NetFilterPortRange **link = &first;
    for (; ports != NULL; ports = ports->next) {
        NetFilterPortRange *copy = (NetFilterPortRange *)Util_SafeMalloc(sizeof *copy);
        *copy = {ports->low, ports->high, NULL};
        *link = copy;
        link = &copy->next;
    }
    return first;
}

// On failure NULL is returned and set still belongs to the caller. The zone is borrowed, not
// copied.
NetFilterZoneMapping *NewMapping(NetFilterRuleSet *set, int32 index, NetZoneDescription *zone)
{
    NetFilterZoneMapping *mapping = (NetFilterZoneMapping *)calloc(1, sizeof *mapping);
    if (mapping != NULL) {
        mapping->ruleSet = set;
        mapping->zoneIndex = index;
        mapping->zone = zone;
    }
    return mapping;
}

// -1 after freeing what was built; the rule set in hand, if any, goes too.
int LoadFailure(NetFilterZoneMap *map, NetFilterRuleSet *set)
{
    // set must not be in the map yet, because the map frees the sets it holds and this one would
    // be freed twice. NULL is accepted.
    NetFilter_FreeRuleSet(set);
    NetFilter_FreeZoneMap(map);
    return -1;
}

void FormatAddr(char *buf, size_t size, const uint8 *addr)
{
    // Octets are padded to three places, so the text has 15 characters and exactly fills the
    // callers' 16-byte buffers with its terminator.
    snprintf(buf, size, "%3u.%3u.%3u.%3u", addr[0], addr[1], addr[2], addr[3]);
}

uint16 Be16(const uint8 *p)
{
    // Works byte by byte, so p needs no alignment and the host's byte order does not matter: 0x01
    // 0xBB gives 443.
    return (uint16)(p[0] << 8 | p[1]);
}

const char *ArpOperation(uint16 op)
{
    switch (op) {
    case 1:
        return "ArpRequest";
    case 2:
        return "ArpReply";
    case 3:
        return "RarpRequest";
    case 4:
        return "RarpReply";
    case 8:
        return "IarpRequest";
    case 9:
        return "IarpReply";
    default:
        return "ArpUnknown";
    }
}

}  // namespace

// Service names are not looked up: a text that does not start with a digit gives port 0 and a log
// line.
uint16 NetFilterServicePort(const char *text)
{
    if (!isdigit((unsigned char)text[0])) {
        NetDetect_Log("Couldn't figure out port for service \"%s\"", text);
        return 0;
    }
    return (uint16)strtoul(text, NULL, 10);
}

// "80,1000-2000" becomes 80 to 80 followed by 1000 to 2000. NULL or an empty text gives NULL, and
// the caller releases the list with NetFilterFreePorts.
NetFilterPortRange *NetFilterParsePorts(const char *text)
{
    if (text == NULL || *text == '\0') {
        return NULL;
    }
    char *copy = Util_SafeStrdup(text);
    NetFilterPortRange *first = NULL;
    NetFilterPortRange **link = &first;
    char *save = NULL;
    // strtok_r passes over empty entries, so "80,,443" gives two ranges. It writes into the text,
    // which is why a copy is parsed.
    for (char *entry = strtok_r(copy, ",", &save); entry != NULL;
         entry = strtok_r(NULL, ",", &save)) {
        NetFilterPortRange *range = (NetFilterPortRange *)Util_SafeCalloc(1, sizeof *range);
        char *dash = strchr(entry, '-');
        if (dash != NULL) {
            *dash = '\0';
            range->low = NetFilterServicePort(entry);
            range->high = NetFilterServicePort(dash + 1);
        } else {
            range->low = range->high = NetFilterServicePort(entry);
        }
        *link = range;
        link = &range->next;
    }
    free(copy);
    return first;
}

void NetFilterFreePorts(NetFilterPortRange *ports)
{
    while (ports != NULL) {
        NetFilterPortRange *next = ports->next;
        free(ports);
        ports = next;
    }
}

Bool NetFilterLoadRuleSet(NetDetectConfig *config, const char *keyPrefix, NetFilterRuleSet **out)
{
    NetFilterRuleSet *set = (NetFilterRuleSet *)Util_SafeCalloc(1, sizeof *set);
    set->defaultAllow = NetDetect_GetBool(config, TRUE, Key(keyPrefix, "defaultAllow").c_str());
    std::string array = Key(keyPrefix, "filterRule");
    int count = NetDetect_GetArrayCount(config, array.c_str());
    // At least one slot is allocated, so rules is a real array even with no rules.
    set->rules = (NetFilterRule *)Util_SafeCalloc(count > 0 ? count : 1, sizeof *set->rules);
    for (int i = 0; i < count; i++) {
        char *element = NetDetect_GetArrayElement(config, array.c_str(), i);
        if (element == NULL) {
            continue;
        }
        // ruleCount advances just for elements that were found, so skipped ones leave no hole in
        // rules.
        LoadRule(config, element, &set->rules[set->ruleCount++]);
        free(element);
    }
    *out = set;
    return TRUE;
}

// Returns the number of zone rule sets, or -1 with everything built so far freed. *out is written
// on success alone, and the caller then owns the map.
int NetFilter_LoadRules(NetDetectConfig *config, const char *prefix,
                        NetZoneDescription *zoneDescriptions, NetFilterZoneMap **out)
{
    NetFilterRuleSet *set = NULL;
    if (!NetFilterLoadRuleSet(config, Key(prefix, "defaultZone.filterRuleSet.").c_str(), &set)) {
        NetDetect_Log("LoadHostFilterRules: Failed to load default rules set.\n");
        return -1;
    }
    // On success the map owns set; on failure it is still ours, hence the separate free below.
    NetFilterZoneMap *map = SetDefaultFilter(set);
    if (map == NULL) {
        NetDetect_Log("LoadHostFilterRules: Failed to set default policy.\n");
        NetFilter_FreeRuleSet(set);
        return -1;
    }
    std::string zoneArray = Key(prefix, "zone");
    for (int index = 0;; index++) {
        char *element = NetDetect_GetArrayElement(config, zoneArray.c_str(), index);
        // The first missing index ends the load successfully, so zones stored after a gap are not
        // read.
        if (element == NULL) {
            NetDetect_LogZones(
                "In addition to the default policy, policies for %d zone(s) have been defined.\n",
                index);
            *out = map;
            return index;
        }
        // Held as a string so that the many exits below need not free it.
        std::string elementKey = element;
        free(element);
        // Descriptions are required as soon as one zone exists; a configuration with just the
        // default set loads without them.
        if (zoneDescriptions == NULL) {
            NetDetect_Log("LoadHostFilterRule: found zone based rule '%d' but wasn't passed any "
                          "zone descriptions.\n",
                          index);
            return LoadFailure(map, NULL);
        }
        char *name = GetString(config, NULL, elementKey + ".descriptionName");
        if (name == NULL) {
            NetDetect_Log("LoadHostFilterRule: Rule %d lacked a zone description.\n", index);
            return LoadFailure(map, NULL);
        }
        NetZoneDescription *zone = NetDetect_FindZoneDescription(zoneDescriptions, name);
        if (zone == NULL) {
            NetDetect_Log("LoadHostFilterRule: Failed to locate zone description named '%s'.\n",
                          name);
            free(name);
            return LoadFailure(map, NULL);
        }
        free(name);
        if (!NetFilterLoadRuleSet(config, (elementKey + ".filterRuleSet.").c_str(), &set)) {
            NetDetect_Log("LoadHostFilterRules: Failed to load rule set %d.\n", index);
            // set may still point at the previous rule set, which the map already owns, so NULL is
            // passed to keep it from being freed twice.
            return LoadFailure(map, NULL);
        }
        NetDetect_LogZones("Policy set # %d has been defined for a zone called \"%s\"\n", index,
                           zone->name);
        if (!AddZonedFilter(map, set, zone)) {
            NetDetect_Log("NetFilter_LoadRules: Failed to add mapping.\n");
            // Here the new set did not get into the map, so it has to be freed separately.
            return LoadFailure(map, set);
        }
    }
}

// A deep copy that shares nothing with set, so each can be changed or freed independently.
NetFilterRuleSet *NetFilter_CopyRuleSet(const NetFilterRuleSet *set)
{
    NetFilterRuleSet *copy = (NetFilterRuleSet *)Util_SafeCalloc(1, sizeof *copy);
    copy->defaultAllow = set->defaultAllow;
    copy->ruleCount = set->ruleCount;
    copy->rules =
        (NetFilterRule *)Util_SafeCalloc(set->ruleCount > 0 ? set->ruleCount : 1, sizeof(NetFilterRule));
    for (int32 i = 0; i < set->ruleCount; i++) {
        const NetFilterRule &rule = set->rules[i];
        // The clone brings the resolved addresses along, so copying a rule set does no name
        // lookups.
        copy->rules[i] = {rule.allow,
                          rule.direction,
                          rule.ipProto,
                          DnsAddr_Clone(rule.addrs),
                          CopyPorts(rule.localPorts),
                          CopyPorts(rule.remotePorts)};
    }
    return copy;
}

// Accepts NULL, which LoadFailure relies on.
void NetFilter_FreeRuleSet(NetFilterRuleSet *set)
{
    if (set == NULL) {
        return;
    }
    for (int32 i = 0; i < set->ruleCount; i++) {
        DnsAddr_Free(set->rules[i].addrs);
        NetFilterFreePorts(set->rules[i].localPorts);
        NetFilterFreePorts(set->rules[i].remotePorts);
    }
    free(set->rules);
    free(set);
}

Bool NetFilter_ResolveRuleSet(NetFilterRuleSet *set)
{
    Bool changed = FALSE;
    for (int32 i = 0; i < set->ruleCount; i++) {
        // The lookup stands left of ||, so it runs for each rule even after one has changed. The
        // other way round, the first change would skip the rules after it.
        changed = DnsAddr_Resolve(set->rules[i].addrs, FALSE) || changed;
    }
    return changed;
}

// Tells whether the set can block anything: either the default does, or a rule does.
Bool NetFilter_IsRestricted(const NetFilterRuleSet *set)
{
    if (!set->defaultAllow) {
        return TRUE;
    }
    for (int32 i = 0; i < set->ruleCount; i++) {
        const IPMaskList *masks = DnsAddr_GetMasks(set->rules[i].addrs);
        // A blocking rule counts once it has at least one resolved subnet. If its names have not
        // resolved, it matches no address yet.
        if (!set->rules[i].allow && masks != NULL && masks->count > 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Starts a map whose default mapping has index -1 and no zone. It takes over set only on success.
NetFilterZoneMap *SetDefaultFilter(NetFilterRuleSet *set)
{
    NetFilterZoneMap *map = (NetFilterZoneMap *)calloc(1, sizeof *map);
    if (map == NULL) {
        NetDetect_Log("SetDefaultFilter: Failed to allocate memory for default zone mapping.\n");
        return NULL;
    }
    map->defaultMapping = NewMapping(set, -1, NULL);
    if (map->defaultMapping == NULL) {
        NetDetect_Log("SetDefaultFilter: Failed to allocate memory for default zone and "
                      "filter.\n");
        free(map);
        return NULL;
    }
    return map;
}

// Appends at the end and numbers the mapping by its position: with two zones present the new one
// gets index 2. This agrees with the index in NetFilter_LoadRules, which adds zones in order. On
// failure set stays with the caller.
Bool AddZonedFilter(NetFilterZoneMap *map, NetFilterRuleSet *set, NetZoneDescription *zone)
{
    int32 index = 0;
    NetFilterZoneMapping **link = &map->zones;
    for (; *link != NULL; link = &(*link)->next) {
        index++;
    }
    *link = NewMapping(set, index, zone);
    if (*link == NULL) {
        NetDetect_Log("AddZonedFilter: Falled to allocate memory for zone and filter.\n");
        return FALSE;
    }
    return TRUE;
}

// Index -1 selects the default mapping. *mapping is left untouched when FALSE is returned, and a
// mapping found still belongs to the map.
Bool NetDetect_FindZone(NetFilterZoneMap *map, int index, NetFilterZoneMapping **mapping)
{
    if (index == -1) {
        *mapping = map->defaultMapping;
        return TRUE;
    }
    for (NetFilterZoneMapping *m = map->zones; m != NULL; m = m->next) {
        if (m->zoneIndex == index) {
            *mapping = m;
            return TRUE;
        }
    }
    return FALSE;
}

void NetFilter_FreeZoneMap(NetFilterZoneMap *map)
{
    if (map == NULL) {
        return;
    }
    for (NetFilterZoneMapping *m = map->zones; m != NULL;) {
        // next is read before the mapping is freed. The zone description is not freed, as the map
        // does not own it.
        NetFilterZoneMapping *next = m->next;
        NetFilter_FreeRuleSet(m->ruleSet);
        free(m);
        m = next;
    }
    if (map->defaultMapping != NULL) {
        NetFilter_FreeRuleSet(map->defaultMapping->ruleSet);
        free(map->defaultMapping);
    }
    free(map);
}

// The rule set stays owned by the map; a caller that needs it for longer can use
// NetFilter_CopyRuleSet.
NetFilterRuleSet *NetFilter_GetMappingFilter(const NetFilterZoneMapping *mapping)
{
    return mapping->ruleSet;
}

int32 NetFilter_GetMappingZoneIndex(const NetFilterZoneMapping *mapping)
{
    return mapping->zoneIndex;
}

// The caller frees the copy. The default mapping has no zone and gives NULL.
char *NetFilter_GetMappingZoneName(const NetFilterZoneMapping *mapping)
{
    return mapping->zone != NULL ? Util_SafeStrdup(mapping->zone->name) : NULL;
}

int NetDetect_GetMappingForCurrentZone(Bool detect, NetFilterZoneMap *map,
                                       NetFilterZoneMapping **mapping)
{
    (void)detect;  // zones are not detected on this host
    *mapping = map->defaultMapping;
    return 0;
}

Bool NetFilter_SetDropLogging(NetFilterDriver *driver, Bool on)
{
    // Nothing is sent to the driver when it is already in the wanted state.
    if (on == driver->logEnabled) {
        return TRUE;
    }
    uint32 block[4] = {0x1005, 1, 16, on ? 3u : 0u};
    if (HostFilter_Control(driver->fd, NETFILTER_DROP_LOG_REQUEST, block) != 0) {
        NetDetect_Log("HostTrafficFilterLog %s failed: %d\n", on ? "enable" : "disable", errno);
        return FALSE;
    }
    // Recorded after the request succeeded, so a failed switch can be tried again and is not taken
    // for done.
    driver->logEnabled = on;
    return TRUE;
}

void NetFilter_ClearHostFilter(void)
{
}

// captured is the number of bytes that may be read from header; length is only printed.
void NetFilter_LogDroppedIPv4(const uint8 *header, uint32 captured, uint32 length)
{
    // An IPv4 header without options has 20 bytes, so the fixed fields read below all lie within
    // the captured part.
    if (captured < 20) {
        NetDetect_LogVerbose("DROP unknown length %4u\n", length);
        return;
    }
    int version = header[0] >> 4;
    int words = header[0] & 0xF;
    // The header length counts 32-bit words, and 5 words, or 20 bytes, is the least a header can
    // have.
    if (version != 4 || words <= 4) {
        NetDetect_LogVerbose("DROP IPv%d length %4u\n", version, length);
        return;
    }
    char src[16], dst[16];
    FormatAddr(src, sizeof src, header + 12);
    FormatAddr(dst, sizeof dst, header + 16);
    uint8 proto = header[9];
    // Ports are read at bytes 20 to 23, which holds only for a header of exactly 5 words and at
    // least 24 captured bytes. With options, a shorter capture or another protocol, just the
    // protocol number is printed.
    if (words >= 6 || captured <= 23 || (proto != 1 && proto != 2 && proto != 6 && proto != 17)) {
        NetDetect_LogVerbose("DROP IPv4 length %4u src %s dst %s proto %u\n", length, src, dst,
                             proto);
    } else if (proto == 1 || proto == 2) {
        NetDetect_LogVerbose("DROP IPv4 length %4u src %s dst %s %s\n", length, src, dst,
                             proto == 1 ? "ICMP" : "IGMP");
    } else if (!NetDetect_PacketDetailLogging()) {
        NetDetect_LogVerbose("DROP IPv4 length %4u src %s dst %s %s srcPort %5u dstPort %5u\n",
                             length, src, dst, proto == 6 ? "TCP" : "UDP", Be16(header + 20),
                             Be16(header + 22));
    } else {
        // The top 3 bits are flags and the low 13 the offset in units of 8 bytes: 0x2005 gives
        // flags 1 and offset 5, which is byte 40.
        uint16 fragment = Be16(header + 6);
        NetDetect_LogVerbose("DROP IPv4 length %4u src %s dst %s %s srcPort %5u dstPort %5u ipLen "
                             "%5u tos %3u id 0x%04x flags 0x%04x offset %5u ttl %3u\n",
                             length, src, dst, proto == 6 ? "TCP" : "UDP", Be16(header + 20),
                             Be16(header + 22), Be16(header + 2), header[1], Be16(header + 4),
                             fragment >> 13, fragment & 0x1FFF, header[8]);
    }
}

void NetFilter_LogDroppedIPv6(const uint8 *, uint32, uint32 length)
{
    NetDetect_LogVerbose("DROP IPv6 length %4u\n", length);
}

void NetFilter_LogDroppedARP(const uint8 *packet, uint32 captured, uint32 length)
{
    // The types, lengths and operation take up the first 8 bytes; without them nothing can be
    // decoded.
    if (captured < 8) {
        NetDetect_LogVerbose("DROP ARP length %4u\n", length);
        return;
    }
    uint16 hwType = Be16(packet), protoType = Be16(packet + 2);
    uint8 hwLen = packet[4], protoLen = packet[5];
    // The offsets below hold only for 6-byte hardware and 4-byte IPv4 addresses, which need 8 + 6
    // + 4 + 6 + 4 = 28 bytes. Other packets get their types and lengths printed instead.
    if ((hwType != 1 && hwType != 6) || protoType != 0x0800 || hwLen != 6 || protoLen != 4 ||
        captured < 28) {
        NetDetect_LogVerbose("DROP ARP length %4u hwAddr 0x%04x protoAddr 0x%04x hwLen %3u "
                             "protoLen %3u\n",
                             length, hwType, protoType, hwLen, protoLen);
        return;
    }
    // Sender hardware and IP address come first, then the target's pair, directly after the 8
    // fixed bytes.
    const uint8 *sha = packet + 8, *spa = packet + 14, *tha = packet + 18, *tpa = packet + 24;
    NetDetect_LogVerbose("DROP ARP %s srcIP %3u.%3u.%3u.%3u targetIP %3u.%3u.%3u.%3u sourceHw "
                         "%02x:%02x:%02x:%02x:%02x:%02x targetHw %02x:%02x:%02x:%02x:%02x:%02x\n",
                         ArpOperation(Be16(packet + 6)), spa[0], spa[1], spa[2], spa[3], tpa[0],
                         tpa[1], tpa[2], tpa[3], sha[0], sha[1], sha[2], sha[3], sha[4], sha[5],
                         tha[0], tha[1], tha[2], tha[3], tha[4], tha[5]);
}

// Prints the type and length it is given and does not look at the frame's bytes.
void NetFilter_LogDroppedOther(uint16 etherType, const uint8 *, uint32, uint32 length)
{
    NetDetect_LogVerbose("DROP EtherType 0x%04x length %4u\n", etherType, length);
}
