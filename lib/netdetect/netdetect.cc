// Zone descriptions of a quarantine policy.
#include <stdlib.h>
#include <strings.h>

#include <string>

#include "netdetect.h"
#include "utilMem.h"

namespace {

const int kMaxZoneDescriptions = 10;

std::string Key(const char *element, const char *name)
{
    return std::string(element) + "." + name;
}

char *GetString(NetDetectConfig *config, const char *element, const char *name)
{
    return NetDetect_GetString(config, NULL, Key(element, name).c_str());
}

// Reads an address list setting into list; the text is handed back for the log (or NULL).
char *GetAddrs(NetDetectConfig *config, const char *element, const char *name, IPAddrList *list)
{
    char *text = GetString(config, element, name);
    if (text == NULL) {
        return NULL;
    }
    char *parsed = Util_SafeStrdup(text);
    NetDetect_ParseAddrs(parsed, list);
    free(parsed);
    return text;
}

// FALSE when the description has no name: loading ends there.
Bool LoadZoneDescription(NetDetectConfig *config, const char *element, NetZoneDescription *zone)
{
    unsigned id = zone->id;
    zone->name = GetString(config, element, "name");
    if (zone->name == NULL) {
        NetDetect_Log("LoadZoneDescription: Rule %d missing a name.\n", zone->id);
        return FALSE;
    }
    NetDetect_LogZones("Zone description # %u is called \"%s\"\n", id, zone->name);

    char *text = GetString(config, element, "subnets");
    if (text != NULL) {
        zone->subnets = DnsAddr_Create(text);
        NetDetect_LogZones("Zone description # %u subnet(s): \"%s\"\n", id, text);
        free(text);
    }
    zone->domainNameExactMatch =
        NetDetect_GetBool(config, FALSE, Key(element, "domainNameExactMatch").c_str());
    zone->domainName = GetString(config, element, "domainName");
    if (zone->domainName != NULL) {
        NetDetect_LogZones(zone->domainNameExactMatch
                               ? "Zone description # %u domain name must exactly match: \"%s\"\n"
                               : "Zone description # %u domain name must contain: \"%s\"\n",
                           id, zone->domainName);
    }
    if ((text = GetAddrs(config, element, "dhcpServers", &zone->dhcpServers)) != NULL) {
        NetDetect_LogZones("Zone description # %u DHCP server(s): \"%s\"\n", id, text);
        free(text);
    }
    if ((text = GetAddrs(config, element, "gateways", &zone->gateways)) != NULL) {
        NetDetect_LogZones("Zone description # %u default gateway(s): \"%s\"\n", id, text);
        free(text);
    }
    zone->minDnsServersToMatch =
        (uint32)NetDetect_GetLong(config, 0, Key(element, "minDnsServersToMatch").c_str());
    if ((text = GetAddrs(config, element, "dnsServers", &zone->dnsServers)) != NULL) {
        NetDetect_LogZones("Zone description # %u requires %u DNS server(s): \"%s\"\n", id,
                           zone->minDnsServersToMatch != 0 ? zone->minDnsServersToMatch : 1, text);
        free(text);
    }
    zone->minWinsServersToMatch =
        (uint32)NetDetect_GetLong(config, 0, Key(element, "minWinsServersToMatch").c_str());
    if ((text = GetAddrs(config, element, "winsServers", &zone->winsServers)) != NULL) {
        NetDetect_LogZones("Zone description # %d requires %u WINS server(s): \"%s\"\n", zone->id,
                           zone->minWinsServersToMatch != 0 ? zone->minWinsServersToMatch : 1,
                           text);
        free(text);
    }
    return TRUE;
}

void FreeZone(NetZoneDescription *zone)
{
    free(zone->name);
    DnsAddr_Free(zone->subnets);
    free(zone->domainName);
    IPAddr_Clear(&zone->dhcpServers);
    IPAddr_Clear(&zone->gateways);
    IPAddr_Clear(&zone->dnsServers);
    IPAddr_Clear(&zone->winsServers);
    free(zone);
}

}  // namespace

NetZoneDescription *NetDetect_LoadZoneDescriptions(NetDetectConfig *config)
{
    NetZoneDescription *first = NULL;
    NetZoneDescription **link = &first;
    int loaded = 0;
    for (int index = 0; index < kMaxZoneDescriptions; index++) {
        char *element = NetDetect_GetArrayElement(config, "zoneDescription", index);
        if (element == NULL) {
            break;
        }
        NetZoneDescription *zone = (NetZoneDescription *)calloc(1, sizeof *zone);
        if (zone == NULL) {
            NetDetect_Log("LoadZoneDescription: Failed to allocate memory for rule # %d\n", index);
            free(element);
            break;
        }
        zone->id = index;
        Bool named = LoadZoneDescription(config, element, zone);
        free(element);
        if (!named) {
            FreeZone(zone);
            break;
        }
        *link = zone;
        link = &zone->next;
        loaded++;
    }
    if (loaded == 0) {
        NetDetect_LogZones("No zone descriptions were defined.\n");
    } else {
        NetDetect_LogZones("Descriptions for %d zone(s) were loaded.\n", loaded);
    }
    return first;
}

void NetDetect_FreeZoneDescriptions(NetZoneDescription *list)
{
    while (list != NULL) {
        NetZoneDescription *next = list->next;
        FreeZone(list);
        list = next;
    }
}

NetZoneDescription *NetDetect_FindZoneDescription(NetZoneDescription *list, const char *name)
{
    for (; list != NULL; list = list->next) {
        if (strcasecmp(list->name, name) == 0) {
            return list;
        }
    }
    return NULL;
}
