// The structured records of the networking database: NAT port forwards, DHCP reservations
// and bridge mappings. A change updates the table, appends its record lines and sets the
// cache's modified flag; a failure puts the previous state back.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "strutil.h"
#include "vnetlibInt.h"

namespace {

// Keeps port forwards, reservations and bridge mappings in hash tables and handles each kind on
// three levels: helpers that change a table alone, parsers that turn one record line into such a
// change, and public methods that validate, change the table and append matching record lines. The
// tables own their entries, so a public method copies out the values it may have to put back
// before it changes anything. Enumeration runs over an array built from a table on demand, which a
// change to that table discards.
const uint32 kHashBuckets = 512;

const char *Proto(Bool tcp)
{
    return tcp ? "tcp" : "udp";
}

// The port number itself is the key, cast into the pointer to suit the HASH_KEY_INT tables, so no
// key storage has to outlive the call.
void *PortKey(uint16 port)
{
    return (void *)(uintptr_t)port;
}

// Given to the table as its free callback and also used for half-built entries: those come from
// calloc, and free accepts fields that are still NULL. The record structs that public methods keep
// on the stack borrow their strings and must not be passed here.
void FreePortFwd(void *data)
{
    NATPortFwdEntry *e = (NATPortFwdEntry *)data;
    free(e->vmIP);
    free(e->description);
    free(e);
}

void FreeDhcp(void *data)
{
    DHCPMACToIPEntry *e = (DHCPMACToIPEntry *)data;
    free(e->mac);
    free(e->ip);
    free(e);
}

void FreeBridge(void *data)
{
    BridgeMappingEntry *e = (BridgeMappingEntry *)data;
    free(e->adapter);
    free(e);
}

// Gives NULL for a vnet that is out of range or has no configuration. The list is embedded in the
// configuration and its table can still be NULL, which has to be tested separately.
NATProtoPortFwdList *PortList(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp)
{
    NATVnetPortFwdConfig *cfg = vnet < VNL_NUM_VNETS ? db->natPortFwdCfg[vnet] : NULL;
    if (cfg == NULL) {
        return NULL;
    }
    return tcp ? &cfg->tcpPortList : &cfg->udpPortList;
}

// The array holds borrowed pointers to entries, so just the array is freed. A change to a table
// has to be followed by this, otherwise an enumeration could hand out an entry that no longer
// exists.
void DropArray(void ***arr)
{
    free(*arr);
    *arr = NULL;
}

// Frees the per-vnet configuration once neither protocol has a table.
void FreeEmptyVnetConfig(VNLNetworkConfigurationDB *db, uint32 vnet)
{
    // Indexes without a range check, so callers must have verified the vnet. A table that is
    // allocated but empty still keeps the configuration alive.
    NATVnetPortFwdConfig *cfg = db->natPortFwdCfg[vnet];
    if (cfg != NULL && cfg->tcpPortList.portList == NULL && cfg->udpPortList.portList == NULL) {
        free(cfg);
        db->natPortFwdCfg[vnet] = NULL;
    }
}

// Frees the contents but not the list itself, which is part of the per-vnet configuration;
// FreeEmptyVnetConfig can release that afterwards.
void FreePortList(NATProtoPortFwdList *list)
{
    if (list->portList != NULL) {
        HashTable_Free(list->portList);
        list->portList = NULL;
    }
    DropArray((void ***)&list->portListArr);
    list->portCount = 0;
}

// A reservation configuration serves a single table, unlike the one for port forwards, so both go
// together. The vnet must be in range.
void FreeDhcpConfig(VNLNetworkConfigurationDB *db, uint32 vnet)
{
    DHCPMACToIPConfig *cfg = db->dhcpMACToIPCfg[vnet];
    if (cfg == NULL) {
        return;
    }
    if (cfg->mappingList != NULL) {
        HashTable_Free(cfg->mappingList);
    }
    free(cfg->mappingListArr);
    free(cfg);
    db->dhcpMACToIPCfg[vnet] = NULL;
}

// Called after a failed insertion, so that a table created just for it does not linger. A table
// with other entries is kept.
void FreeEmptyTable(HashTable **table)
{
    if (*table != NULL && HashTable_GetNumElements(*table) == 0) {
        HashTable_Free(*table);
        *table = NULL;
    }
}

// The cached enumeration array of a table, built on first use.
template <class Entry>
bool CachedArray(HashTable *table, Entry ***arr, size_t *count)
{
    // For an empty table the array may stay NULL, which makes the next call build it again; the
    // count is then 0 and nothing is handed out.
    if (*arr == NULL) {
        void **items = NULL;
        size_t n = 0;
        HashTable_ToArray(table, &items, &n);
        if (n > 0 && items == NULL) {
            return false;
        }
        *arr = (Entry **)items;
        *count = n;
    }
    return true;
}

// Inserts entry under key, replacing the entry there; entry is freed when that fails.
bool ReplaceEntry(HashTable *table, const void *key, void *entry, HashTableFreeEntryFn freeEntry,
                  const char *fn, const char *replacedText)
{
    // The old entry is deleted before the new one goes in, so a failed insertion leaves the key
    // absent. A caller that wants the old value back must have copied it beforehand.
    if (HashTable_Lookup(table, key, NULL)) {
        VNLLog(LOG_INFO2, fn, "%s", replacedText);
        HashTable_Delete(table, key);
    }
    if (!HashTable_Insert(table, key, entry)) {
        freeEntry(entry);
        return false;
    }
    return true;
}

// Log messages for the outcomes of EnumEntry, so that port forwards and reservations share its
// code and keep their own wording.
struct EnumTexts {
    const char *created;
    const char *failed;
    const char *exhausted;
};

// The entry at offset of a table's cached array, building the array on first use.
template <class Entry>
Entry *EnumEntry(HashTable *table, Entry ***arr, size_t *count, uint32 offset, const char *fn,
                 const EnumTexts &texts)
{
    // Noted before the call, since CachedArray fills the array and the difference would then be
    // lost.
    bool built = *arr == NULL;
    if (!CachedArray(table, arr, count)) {
        VNLLog(LOG_ERR, fn, "%s", texts.failed);
        return NULL;
    }
    if (built) {
        VNLLog(LOG_INFO2, fn, "%s", texts.created);
    }
    // Reaching the end is the normal finish of an enumeration. The caller gets NULL for this as
    // well as for an array that could not be built.
    if (offset >= *count) {
        VNLLog(LOG_INFO2, fn, "%s", texts.exhausted);
        return NULL;
    }
    return (*arr)[offset];
}

// Copies text into buf when it fits with its terminator.
bool CopyOut(char *buf, size_t size, const char *text)
{
    if (buf == NULL || strlen(text) + 1 > size) {
        return false;
    }
    strcpy(buf, text);
    return true;
}

// Copies a description by the lookup's rules; false when the buffer is too small.
bool CopyDescription(const char *description, char *buf, size_t *len)
{
    // Without a buffer the description is skipped and the call succeeds. If the entry has no
    // description, the length becomes 0 and the buffer is left as it was, so its contents mean
    // nothing then.
    if (description != NULL && buf != NULL) {
        // The length has to exceed the text by two: for the three characters of web, 4 is refused
        // and 5 is accepted, and 5 is also what is written back.
        if (len == NULL || *len <= strlen(description) + 1) {
            VNLLog(LOG_INFO2, "VNLNetCfgLookupNATPortFwd", "Insufficient buffer length for description");
            return false;
        }
        strcpy(buf, description);
        *len = strlen(description) + 2;
    } else if (description == NULL && buf != NULL && len != NULL && *len != 0) {
        *len = 0;
    }
    return true;
}

// The next space-delimited word of *p, which then points after the one space that ends it.
std::string NextWord(const char **p)
{
    const char *start = *p;
    // From "8 tcp 80" the first call returns 8 and leaves the pointer at tcp; at the end of the
    // text the word is empty and the pointer stays. Two spaces in a row also give an empty word,
    // so fields must be separated by exactly one.
    const char *space = strchr(start, ' ');
    std::string word = space == NULL ? start : std::string(start, space - start);
    *p = space == NULL ? start + strlen(start) : space + 1;
    return word;
}

// The bound matters because the number is used as an index into the per-vnet arrays.
bool ParseVnet(const std::string &text, uint32 *vnet)
{
    return VNLParseUint(text.c_str(), vnet) && *vnet < VNL_NUM_VNETS;
}

bool ParsePort(const std::string &text, uint16 *port)
{
    uint32 value;
    // Checked as 32 bits before narrowing: 65616 would otherwise turn into port 80. Zero is
    // refused, and port is left unset on failure.
    if (!VNLParseUint(text.c_str(), &value) || value < 1 || value > 65535) {
        return false;
    }
    *port = (uint16)value;
    return true;
}

bool ParseProto(const std::string &text, Bool *tcp)
{
    // Upper and lower case are both accepted; any other word fails instead of counting as udp.
    if (strcasecmp(text.c_str(), "tcp") == 0 || strcasecmp(text.c_str(), "udp") == 0) {
        *tcp = strcasecmp(text.c_str(), "tcp") == 0;
        return true;
    }
    return false;
}

// The same length limit is applied when a line is parsed and before a name is copied into a
// VNL_HostAdapter, so a longer name could be neither read back nor listed.
bool ValidAdapter(const char *adapter)
{
    return NetCfgIsLineSafe(adapter, TRUE) && strlen(adapter) < VNL_MAX_ADAPTER_NAME;
}

}  // namespace

/*
 * Table-only changes.
 */

Bool NetCfgHashAddNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                             uint16 hostPort, const char *vmIP, uint16 vmPort,
                             const char *description)
{
    if (vnet >= VNL_NUM_VNETS || vmIP == NULL) {
        return FALSE;
    }
    // Configuration and table are created on first use. The zeroed memory leaves both protocol
    // tables NULL, so a vnet with tcp forwards alone has no udp table.
    if (db->natPortFwdCfg[vnet] == NULL) {
        db->natPortFwdCfg[vnet] = (NATVnetPortFwdConfig *)calloc(1, sizeof(NATVnetPortFwdConfig));
        if (db->natPortFwdCfg[vnet] == NULL) {
            return FALSE;
        }
    }
    NATProtoPortFwdList *list = PortList(db, vnet, tcp);
    if (list->portList == NULL) {
        list->portList = HashTable_Alloc(kHashBuckets, HASH_KEY_INT, FreePortFwd);
    }
    NATPortFwdEntry *entry = (NATPortFwdEntry *)calloc(1, sizeof *entry);
    // A missing description is stored as NULL and stays distinct from an empty one. If one of the
    // copies fails, the entry is freed with whatever was filled in.
    bool ok = entry != NULL && (entry->vmIP = strdup(vmIP)) != NULL &&
              (description == NULL || (entry->description = strdup(description)) != NULL);
    if (ok) {
        entry->vnet = vnet;
        entry->tcp = tcp;
        entry->hostPort = hostPort;
        entry->vmPort = vmPort;
        ok = ReplaceEntry(list->portList, PortKey(hostPort), entry, FreePortFwd, __func__,
                          "NAT port forward entry already exists, deleting existing entry");
    } else if (entry != NULL) {
        FreePortFwd(entry);
    }
    // Dropped on failure too, because ReplaceEntry may already have deleted an entry the array
    // points to.
    DropArray((void ***)&list->portListArr);
    if (!ok) {
        // The order matters: the configuration is released when the table pointers are NULL, and
        // FreeEmptyTable is what clears this one.
        FreeEmptyTable(&list->portList);
        FreeEmptyVnetConfig(db, vnet);
    }
    return ok;
}

// Leaves an emptied table and its configuration in place for later additions. A vnet without a
// table gives FALSE; otherwise the outcome of the deletion is passed on.
Bool NetCfgHashRemoveNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                                uint16 hostPort)
{
    NATProtoPortFwdList *list = PortList(db, vnet, tcp);
    if (list == NULL || list->portList == NULL) {
        VNLLog(LOG_WRN, __func__, "Cannot delete port list entry from empty port list");
        return FALSE;
    }
    Bool ok = HashTable_Delete(list->portList, PortKey(hostPort));
    DropArray((void ***)&list->portListArr);
    return ok;
}

Bool NetCfgHashAddDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac,
                              const char *ip)
{
    if (vnet >= VNL_NUM_VNETS || mac == NULL || ip == NULL) {
        return FALSE;
    }
    if (db->dhcpMACToIPCfg[vnet] == NULL) {
        db->dhcpMACToIPCfg[vnet] = (DHCPMACToIPConfig *)calloc(1, sizeof(DHCPMACToIPConfig));
        if (db->dhcpMACToIPCfg[vnet] == NULL) {
            return FALSE;
        }
    }
    DHCPMACToIPConfig *cfg = db->dhcpMACToIPCfg[vnet];
    if (cfg->mappingList == NULL) {
        // Keys ignore case and are copied by the table, so the caller's MAC text need not outlive
        // the call. The entry holds a copy of its own besides.
        cfg->mappingList = HashTable_Alloc(kHashBuckets, HASH_KEY_STRING_NOCASE | HASH_FLAG_COPY_KEY,
                                           FreeDhcp);
    }
    DHCPMACToIPEntry *entry = (DHCPMACToIPEntry *)calloc(1, sizeof *entry);
    bool ok = entry != NULL && (entry->mac = strdup(mac)) != NULL && (entry->ip = strdup(ip)) != NULL;
    if (ok) {
        entry->vnet = vnet;
        ok = ReplaceEntry(cfg->mappingList, mac, entry, FreeDhcp, __func__,
                          "DHCP entry already exists, deleting existing entry");
    } else if (entry != NULL) {
        FreeDhcp(entry);
    }
    DropArray((void ***)&cfg->mappingListArr);
    if (!ok) {
        FreeEmptyTable(&cfg->mappingList);
        // The configuration may go when its table is gone; a table that survived still holds other
        // reservations of the vnet.
        if (cfg->mappingList == NULL) {
            FreeDhcpConfig(db, vnet);
        }
    }
    return ok;
}

// Matches the MAC as given apart from case, so callers pass the standardized form.
Bool NetCfgHashRemoveDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac)
{
    DHCPMACToIPConfig *cfg = vnet < VNL_NUM_VNETS ? db->dhcpMACToIPCfg[vnet] : NULL;
    if (cfg == NULL || cfg->mappingList == NULL) {
        VNLLog(LOG_WRN, __func__, "Cannot delete mapping entry from empty mapping list");
        return FALSE;
    }
    Bool ok = HashTable_Delete(cfg->mappingList, mac);
    DropArray((void ***)&cfg->mappingListArr);
    return ok;
}

// Does not check the vnet number, so that is up to the caller: the parser and the public method
// allow -1 to 255, and the import passes a number SplitVnetKey has checked. The adapter is the
// key, so it has at most one mapping and a second one replaces the first.
Bool NetCfgHashAddBridgeMapping(VNLNetworkConfigurationDB *db, const char *adapter, int32 vnet)
{
    BridgeMappingConfig *cfg = &db->bridgeMappingCfg;
    if (adapter == NULL) {
        return FALSE;
    }
    if (cfg->mappingList == NULL) {
        cfg->mappingList = HashTable_Alloc(kHashBuckets, HASH_KEY_STRING_NOCASE | HASH_FLAG_COPY_KEY,
                                           FreeBridge);
    }
    BridgeMappingEntry *entry = (BridgeMappingEntry *)calloc(1, sizeof *entry);
    bool ok = entry != NULL && (entry->adapter = strdup(adapter)) != NULL;
    if (ok) {
        entry->vnet = vnet;
        ok = ReplaceEntry(cfg->mappingList, adapter, entry, FreeBridge, __func__,
                          "Bridge mapping entry already exists, deleting existing entry");
    } else if (entry != NULL) {
        FreeBridge(entry);
    }
    DropArray((void ***)&cfg->mappingListArr);
    // The bridge configuration is embedded in the database, so just its table is freed here, with
    // no per-vnet structure to release.
    if (!ok) {
        FreeEmptyTable(&cfg->mappingList);
    }
    return ok;
}

Bool NetCfgHashRemoveBridgeMapping(VNLNetworkConfigurationDB *db, const char *adapter)
{
    BridgeMappingConfig *cfg = &db->bridgeMappingCfg;
    if (cfg->mappingList == NULL) {
        VNLLog(LOG_WRN, __func__, "Cannot delete mapping entry from empty mapping list");
        return FALSE;
    }
    Bool ok = HashTable_Delete(cfg->mappingList, adapter);
    DropArray((void ***)&cfg->mappingListArr);
    return ok;
}

// Leaves the record pointers NULL, so a second call finds nothing to free. The two port lists go
// first, since FreeEmptyVnetConfig releases the configuration once both tables are gone.
void NetCfgFreeRecordTables(VNLNetworkConfigurationDB *db)
{
    for (uint32 vnet = 0; vnet < VNL_NUM_VNETS; vnet++) {
        if (db->natPortFwdCfg[vnet] != NULL) {
            FreePortList(&db->natPortFwdCfg[vnet]->tcpPortList);
            FreePortList(&db->natPortFwdCfg[vnet]->udpPortList);
            FreeEmptyVnetConfig(db, vnet);
        }
        FreeDhcpConfig(db, vnet);
    }
    BridgeMappingConfig *cfg = &db->bridgeMappingCfg;
    if (cfg->mappingList != NULL) {
        HashTable_Free(cfg->mappingList);
        cfg->mappingList = NULL;
    }
    DropArray((void ***)&cfg->mappingListArr);
    cfg->mappingListCount = 0;
}

// Collects the entries of one kind, named by its add type; another type gives an empty result.
// Port forwards come by vnet, tcp before udp, then host port; reservations by vnet, then in table
// order; bridge mappings by vnet, then adapter name. The caller frees the array, but the entries
// in it stay with the tables.
Bool NetCfgSortedRecords(VNLNetworkConfigurationDB *db, RecordTypeEnum type, void ***items,
                         size_t *count)
{
    std::vector<void *> all;
    for (uint32 vnet = 0; vnet < VNL_NUM_VNETS && type != NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM; vnet++) {
        std::vector<HashTable *> tables;
        if (type == NETCFGKEY_ADD_NAT_PORTFWD_ENUM && db->natPortFwdCfg[vnet] != NULL) {
            tables = {db->natPortFwdCfg[vnet]->tcpPortList.portList,
                      db->natPortFwdCfg[vnet]->udpPortList.portList};
        } else if (type == NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM && db->dhcpMACToIPCfg[vnet] != NULL) {
            tables = {db->dhcpMACToIPCfg[vnet]->mappingList};
        }
        for (HashTable *table : tables) {
            if (table == NULL) {
                continue;
            }
            void **arr = NULL;
            size_t n = 0;
            HashTable_ToArray(table, &arr, &n);
            if (n > 0 && arr == NULL) {
                return FALSE;
            }
            // Sorting starts at this index, so each table is ordered by itself. On one vnet, tcp
            // 443 thus stays ahead of udp 53.
            size_t first = all.size();
            all.insert(all.end(), arr, arr + n);
            free(arr);
            if (type == NETCFGKEY_ADD_NAT_PORTFWD_ENUM) {
                std::sort(all.begin() + first, all.end(), [](void *a, void *b) {
                    return ((NATPortFwdEntry *)a)->hostPort < ((NATPortFwdEntry *)b)->hostPort;
                });
            }
        }
    }
    if (type == NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM && db->bridgeMappingCfg.mappingList != NULL) {
        void **arr = NULL;
        size_t n = 0;
        HashTable_ToArray(db->bridgeMappingCfg.mappingList, &arr, &n);
        if (n > 0 && arr == NULL) {
            return FALSE;
        }
        all.assign(arr, arr + n);
        free(arr);
        // Comparing the names breaks ties, so two adapters on the same vnet come out in an order
        // that does not depend on the table.
        std::sort(all.begin(), all.end(), [](void *a, void *b) {
            auto *x = (BridgeMappingEntry *)a;
            auto *y = (BridgeMappingEntry *)b;
            return x->vnet != y->vnet ? x->vnet < y->vnet : strcmp(x->adapter, y->adapter) < 0;
        });
    }
    *count = all.size();
    *items = NULL;
    // An empty result is a success with NULL items and a count of 0.
    if (!all.empty()) {
        *items = (void **)malloc(all.size() * sizeof(void *));
        if (*items == NULL) {
            return FALSE;
        }
        memcpy(*items, all.data(), all.size() * sizeof(void *));
    }
    return TRUE;
}

/*
 * Parsers of the record lines.
 */

Bool NatFwdRecordParseFunct(VNLNetworkConfigurationDB *db, RecordTypeEnum type, const char *args)
{
    const char *p = args;
    uint32 vnet;
    Bool tcp;
    uint16 hostPort;
    if (!ParseVnet(NextWord(&p), &vnet)) {
        VNLLog(LOG_WRN, __func__, "Failed to extract vnet number or invalid vnet number");
        return FALSE;
    }
    if (!ParseProto(NextWord(&p), &tcp)) {
        VNLLog(LOG_WRN, __func__, "Failed to parse tcp/udp");
        return FALSE;
    }
    if (!ParsePort(NextWord(&p), &hostPort)) {
        VNLLog(LOG_WRN, __func__, "Failed to parse host port");
        return FALSE;
    }
    // A removal needs just the three fields that identify a forward; anything after them is
    // ignored.
    if (type == NETCFGKEY_REMOVE_NAT_PORTFWD_ENUM) {
        if (!NetCfgHashRemoveNATPortFwd(db, vnet, tcp, hostPort)) {
            VNLLog(LOG_WRN, __func__, "Failed to remove NAT port forward from hash table");
            return FALSE;
        }
        return TRUE;
    }
    std::string vmIP = NextWord(&p);
    if (!VNLIsValidIP(vmIP.c_str())) {
        VNLLog(LOG_WRN, __func__, "Failed to parse VM IP address or invalid address");
        return FALSE;
    }
    const char *portStart = p;
    std::string vmPortText = NextWord(&p);
    uint16 vmPort;
    if (!ParsePort(vmPortText, &vmPort)) {
        VNLLog(LOG_WRN, __func__, "Failed to parse host port");
        return FALSE;
    }
    // NextWord stops at a space or at the end of the text, so this tells whether a description
    // follows. The whole remainder belongs to it, spaces included. A line without one yields an
    // empty description, not NULL.
    bool hasSpace = portStart[vmPortText.size()] == ' ';
    const char *description = hasSpace ? p : "";
    // Too long a description costs the text but not the forward, which is added without one.
    if (strlen(description) >= VNL_MAX_DESCRIPTION) {
        VNLLog(LOG_ERR, __func__, "Discarding description since it is too long");
        description = NULL;
    }
    if (!NetCfgHashAddNATPortFwd(db, vnet, tcp, hostPort, vmIP.c_str(), vmPort, description)) {
        VNLLog(LOG_WRN, __func__, "Failed to add NAT Port forward to hash table");
        return FALSE;
    }
    return TRUE;
}

Bool DhcpMacRecordParseFunct(VNLNetworkConfigurationDB *db, RecordTypeEnum type, const char *args)
{
    const char *p = args;
    uint32 vnet;
    // A MAC written with separators, such as 00:11:22:33:44:55, has 17 characters and needs one
    // more for the terminator. The standardized text becomes the key, so the spelling used in the
    // line does not matter.
    char mac[18];
    if (!ParseVnet(NextWord(&p), &vnet)) {
        VNLLog(LOG_WRN, __func__, "Failed to parse vnet number or invalid vnet number");
        return FALSE;
    }
    // A removal line ends with the MAC, so the whole remainder is taken. An add line has the
    // address after it, which is then what p still points to.
    std::string macText = type == NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM ? NextWord(&p) : p;
    if (!VNLMACStandardizeFormat(macText.c_str(), mac)) {
        VNLLog(LOG_WRN, __func__, "Failed to parse MAC address or invalid MAC address");
        return FALSE;
    }
    bool add = type == NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM;
    if (add && !VNLIsValidIP(p)) {
        VNLLog(LOG_WRN, __func__, "Failed to parse IP address or invalid IP address");
        return FALSE;
    }
    bool ok = add ? NetCfgHashAddDHCPMACToIP(db, vnet, mac, p)
                  : NetCfgHashRemoveDHCPMACToIP(db, vnet, mac);
    if (!ok) {
        VNLLog(LOG_WRN, __func__, "Failed to %s DHCP MAC to IP mapping in hash table",
               add ? "add" : "remove");
    }
    return ok;
}

Bool BridgeMappingRecordParseFunct(VNLNetworkConfigurationDB *db, RecordTypeEnum type,
                                   const char *args)
{
    const char *p = args;
    std::string adapter = NextWord(&p);
    if (adapter.empty() || adapter.size() >= VNL_MAX_ADAPTER_NAME) {
        VNLLog(LOG_WRN, __func__, "Failed to parse host adapter or invalid host adpater name");
        return FALSE;
    }
    bool add = type == NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM;
    int32 vnet = 0;
    // The vnet is signed here and may be -1, which ParseVnet does not provide for. A removal goes
    // by the adapter alone, so no number is read and vnet stays at its unused 0.
    if (add && (*p == '\0' || !StrUtil_StrToInt(&vnet, p) || vnet < -1 || vnet > 255)) {
        VNLLog(LOG_WRN, __func__, "Failed to parse vnet number or invalid vnet number");
        return FALSE;
    }
    bool ok = add ? NetCfgHashAddBridgeMapping(db, adapter.c_str(), vnet)
                  : NetCfgHashRemoveBridgeMapping(db, adapter.c_str());
    if (!ok) {
        VNLLog(LOG_WRN, __func__, "Failed to %s bridge mapping in hash table", add ? "add" : "remove");
    }
    return ok;
}

/*
 * NAT port forwards.
 */

namespace {

// The entry belongs to the table and goes away when it is replaced or removed, so anything needed
// after such a change must be copied first.
NATPortFwdEntry *FindPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp, uint16 port)
{
    NATProtoPortFwdList *list = PortList(db, vnet, tcp);
    void *data;
    if (list == NULL || list->portList == NULL || !HashTable_Lookup(list->portList, PortKey(port), &data)) {
        return NULL;
    }
    return (NATPortFwdEntry *)data;
}

}  // namespace

Bool VNLNetCfgAddNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp, uint16 hostPort,
                            const char *vmIP, uint16 vmPort, const char *description,
                            Bool restoringForErrorHandling)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL || vnet >= VNL_NUM_VNETS || !VNLIsValidIP(vmIP) ||
        (description != NULL && !NetCfgIsLineSafe(description, FALSE))) {
        VNLLog(LOG_ERR, __func__, "Invalid arguments");
        return FALSE;
    }
    // The old values are copied now, since replacing the entry frees it together with its strings.
    char oldIP[16] = "";
    char oldDescription[VNL_MAX_DESCRIPTION] = "";
    size_t oldDescriptionLen = sizeof oldDescription;
    uint16 oldPort = 0;
    NATPortFwdEntry *existing = FindPortFwd(cache, vnet, tcp, hostPort);
    bool hadOld = existing != NULL;
    // Kept apart from the text, because an empty description and a missing one are different
    // values and have to be restored as such.
    bool oldHasDescription = hadOld && existing->description != NULL;
    if (hadOld) {
        VNLNetCfgLookupNATPortFwd(cache, vnet, tcp, hostPort, oldIP, sizeof oldIP, &oldPort,
                                  oldDescription, &oldDescriptionLen);
    }
    // Borrows the caller's strings for formatting and is not freed. The removal line can be made
    // from the new values, since the parser of removals reads just vnet, protocol and host port,
    // which are the same for both.
    NATPortFwdEntry record = {vnet, tcp != FALSE, hostPort, (char *)vmIP, vmPort, (char *)description};
    // Both lines are made before the table changes, so lack of memory shows up while the old entry
    // still stands. The removal is appended ahead of the addition below: replayed the other way
    // round, it would delete the record just added.
    char *removeLine = hadOld ? NetCfgFormatRecord(NETCFGKEY_REMOVE_NAT_PORTFWD_ENUM, &record) : NULL;
    char *addLine = NetCfgFormatRecord(NETCFGKEY_ADD_NAT_PORTFWD_ENUM, &record);
    bool ok = false;
    if (addLine == NULL || (hadOld && removeLine == NULL)) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failure");
    } else if (!NetCfgHashAddNATPortFwd(cache, vnet, tcp, hostPort, vmIP, vmPort, description)) {
        VNLLog(LOG_ERR, __func__, "Failed to add port forward record for %s port %u", Proto(tcp), hostPort);
    } else if (removeLine != NULL && !NetCfgAppendLine(cache, removeLine)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove port forward record for %s port %u", Proto(tcp),
               hostPort);
    } else if (!NetCfgAppendLine(cache, addLine)) {
        VNLLog(LOG_ERR, __func__, "Failed to add port forward record for %s port %u", Proto(tcp), hostPort);
    } else {
        ok = true;
    }
    free(removeLine);
    free(addLine);
    // A restoring call ends here whatever its result, which limits the recursion below to one
    // level.
    if (ok || restoringForErrorHandling) {
        return ok;
    }
    // The old record is restored through this method and not the table helper, because the removal
    // line may already be in the file and the record then has to be appended again. A forward that
    // was new needs just its table entry taken back, provided the insertion got that far.
    if (hadOld) {
        if (!VNLNetCfgAddNATPortFwd(cache, vnet, tcp, hostPort, oldIP, oldPort,
                                    oldHasDescription ? oldDescription : NULL, TRUE)) {
            VNLLog(LOG_ERR, __func__, "Failed to restore previous values, vnet: %u, %s, port %u, vmip: %s, vmPort: %u",
                   vnet, Proto(tcp), hostPort, oldIP, oldPort);
        }
    } else if (FindPortFwd(cache, vnet, tcp, hostPort) != NULL &&
               !NetCfgHashRemoveNATPortFwd(cache, vnet, tcp, hostPort)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove newly added record, vnet: %u, %s, port %u, vmip: %s, vmPort: %u",
               vnet, Proto(tcp), hostPort, vmIP, vmPort);
    }
    return FALSE;
}

Bool VNLNetCfgRemoveNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                               uint16 hostPort)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    char ip[16];
    char description[VNL_MAX_DESCRIPTION];
    size_t descriptionLen = sizeof description;
    uint16 vmPort;
    // The lookup doubles as the existence check and supplies the values needed to undo the
    // removal.
    if (cache == NULL || !VNLNetCfgLookupNATPortFwd(cache, vnet, tcp, hostPort, ip, sizeof ip,
                                                    &vmPort, description, &descriptionLen)) {
        return FALSE;
    }
    // Asked of the entry itself before it is deleted. Without a description the lookup leaves the
    // local buffer unset, so the buffer must not be read in that case.
    bool hasDescription = FindPortFwd(cache, vnet, tcp, hostPort)->description != NULL;
    NATPortFwdEntry record = {vnet, tcp != FALSE, hostPort, ip, vmPort, NULL};
    char *line = NetCfgFormatRecord(NETCFGKEY_REMOVE_NAT_PORTFWD_ENUM, &record);
    if (line == NULL) {
        VNLLog(LOG_ERR, __func__, "Memory allocation error");
        return FALSE;
    }
    bool ok = false;
    if (!NetCfgHashRemoveNATPortFwd(cache, vnet, tcp, hostPort)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove NAT port forward for %s port %u from hash table",
               Proto(tcp), hostPort);
    } else if (!NetCfgAppendLine(cache, line)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove NAT port forward for %s port %u from database file, error: %s",
               Proto(tcp), hostPort, strerror(errno));
        // The removal line could not be appended, so the entry goes back into the table directly,
        // with no further line written.
        if (!NetCfgHashAddNATPortFwd(cache, vnet, tcp, hostPort, ip, vmPort,
                                     hasDescription ? description : NULL)) {
            VNLLog(LOG_ERR, __func__, "Failed to restore previous value for NAT port  forward record, vnet: %u, \"%s\", hostPort: %u, vmIP: %s vmPort: %u, desc.: %s",
                   vnet, Proto(tcp), hostPort, ip, vmPort, hasDescription ? description : "");
        }
    } else {
        ok = true;
    }
    free(line);
    return ok;
}

// A FALSE result can come with partial output: if the description buffer is too small, address and
// port have already been written. The port pointer may be NULL, the address buffer may not.
Bool VNLNetCfgLookupNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                               uint16 hostPort, char *vmIP, size_t vmIPSize, uint16 *vmPort,
                               char *description, size_t *descriptionLen)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    NATProtoPortFwdList *list = cache == NULL ? NULL : PortList(cache, vnet, tcp);
    if (list == NULL || list->portList == NULL) {
        VNLLog(LOG_ERR, __func__, "List of NAT forwarded ports is empty");
        return FALSE;
    }
    NATPortFwdEntry *e = FindPortFwd(cache, vnet, tcp, hostPort);
    if (e == NULL) {
        VNLLog(LOG_ERR, __func__, "Port lookup failed");
        return FALSE;
    }
    VNLLog(LOG_INFO2, __func__, "Port Fwd Lookup succeeded: %s:%u for %u, %s", e->vmIP, e->vmPort,
           hostPort, e->description == NULL ? "" : e->description);
    if (!CopyOut(vmIP, vmIPSize, e->vmIP)) {
        VNLLog(LOG_ERR, __func__, "Insufficient buffer length: %zu for IP address: %s", vmIPSize, e->vmIP);
        return FALSE;
    }
    if (vmPort != NULL) {
        *vmPort = e->vmPort;
    }
    return CopyDescription(e->description, description, descriptionLen);
}

// Callers start with an offset of 0 and repeat until FALSE, which means the end or an error. The
// offset moves on after the copies have succeeded, so a call that failed on a small buffer can be
// repeated for the same entry. Adding or removing a forward in between causes the array to be
// rebuilt, after which an old offset can stand for another entry.
Bool VNLNetCfgEnumNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                             uint32 *enumOffset, uint16 *hostPort, char *vmIP, size_t vmIPSize,
                             uint16 *vmPort, char *description, size_t *descriptionLen)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    NATProtoPortFwdList *list = cache == NULL ? NULL : PortList(cache, vnet, tcp);
    if (list == NULL || list->portList == NULL || enumOffset == NULL) {
        VNLLog(LOG_ERR, __func__, "List of forwarded ports is empty");
        return FALSE;
    }
    NATPortFwdEntry *e = EnumEntry(list->portList, &list->portListArr, &list->portCount, *enumOffset,
                                   __func__, {"Created array of forwarded ports",
                                              "Failed to create array of forwarded ports",
                                              "No ports to enumerate"});
    if (e == NULL) {
        return FALSE;
    }
    if (!CopyOut(vmIP, vmIPSize, e->vmIP)) {
        VNLLog(LOG_ERR, __func__, "Insufficient buffer length: %zu for IP address: %s", vmIPSize, e->vmIP);
        return FALSE;
    }
    if (!CopyDescription(e->description, description, descriptionLen)) {
        return FALSE;
    }
    if (hostPort != NULL) {
        *hostPort = e->hostPort;
    }
    if (vmPort != NULL) {
        *vmPort = e->vmPort;
    }
    (*enumOffset)++;
    return TRUE;
}

// The tcp and udp arguments choose which lists to clear. With removeFromConfig a removal record is
// written for the forwards as well; without it just the cache is cleared and no record is written.
Bool VNLNetCfgRemoveAllNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp, Bool udp,
                                  Bool removeFromConfig)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL || vnet >= VNL_NUM_VNETS) {
        return FALSE;
    }
    bool ok = true;
    for (int i = 0; i < 2; i++) {
        Bool isTcp = i == 0;
        NATProtoPortFwdList *list = PortList(cache, vnet, isTcp);
        if (!(isTcp ? tcp : udp) || list == NULL || list->portList == NULL) {
            continue;
        }
        if (removeFromConfig) {
            NetCfgFormatterContext ctx = {NETCFGKEY_REMOVE_NAT_PORTFWD_ENUM, cache};
            // Has to run before the table is freed, since the records are formatted from its
            // entries. A failure shows in the result, but the table is cleared all the same.
            if (HashTable_ForEach(list->portList, NetCfgWriteRecordToConfig, &ctx) != 0) {
                VNLLog(LOG_WRN, __func__, isTcp ? "All the forwarded TCP ports could not be deleted"
                                                : "All the forwarded UDP ports could not be deleted");
                ok = false;
            }
        }
        FreePortList(list);
    }
    // Frees the configuration if the other protocol has no table either; otherwise it stays for
    // that one.
    FreeEmptyVnetConfig(cache, vnet);
    return ok;
}

/*
 * DHCP reservations.
 */

namespace {

// Expects a standardized MAC, because the table overlooks differences in case but not in
// separators.
DHCPMACToIPEntry *FindDhcp(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac)
{
    DHCPMACToIPConfig *cfg = vnet < VNL_NUM_VNETS ? db->dhcpMACToIPCfg[vnet] : NULL;
    void *data;
    if (cfg == NULL || cfg->mappingList == NULL || !HashTable_Lookup(cfg->mappingList, mac, &data)) {
        return NULL;
    }
    return (DHCPMACToIPEntry *)data;
}

}  // namespace

Bool VNLNetCfgAddDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac,
                             const char *ip, Bool restoringForErrorHandling)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    char normal[18];
    // From here on the standardized MAC serves as key and record field, so that different
    // spellings of one address reach the same reservation.
    if (cache == NULL || vnet >= VNL_NUM_VNETS || !VNLMACStandardizeFormat(mac, normal) ||
        !VNLIsValidIP(ip)) {
        VNLLog(LOG_ERR, __func__, "Invalid arguments");
        return FALSE;
    }
    DHCPMACToIPEntry *existing = FindDhcp(cache, vnet, normal);
    // Copied because the entry is freed when the new address takes its place, while the old
    // address is still needed for restoring and for the log.
    std::string oldIP = existing != NULL ? existing->ip : "";
    DHCPMACToIPEntry record = {vnet, normal, (char *)ip};
    char *removeLine = existing != NULL ? NetCfgFormatRecord(NETCFGKEY_REMOVE_DHCP_MAC_TO_IP_ENUM, &record) : NULL;
    char *addLine = NetCfgFormatRecord(NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM, &record);
    bool ok = false;
    if (addLine == NULL || (existing != NULL && removeLine == NULL)) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failure");
    } else if (!NetCfgHashAddDHCPMACToIP(cache, vnet, normal, ip)) {
        VNLLog(LOG_ERR, __func__, "Failed to add DHCP address mapping for MAC: %s To IP: %s", normal, ip);
    } else if (removeLine != NULL && !NetCfgAppendLine(cache, removeLine)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove DHCP address mapping for MAC: %s To IP: %s", normal,
               oldIP.c_str());
    } else if (!NetCfgAppendLine(cache, addLine)) {
        VNLLog(LOG_ERR, __func__, "Failed to add DHCP address mapping record for MAC: %s To IP: %s", normal, ip);
    } else {
        ok = true;
    }
    bool hadOld = removeLine != NULL || existing != NULL;
    free(removeLine);
    free(addLine);
    if (ok || restoringForErrorHandling) {
        return ok;
    }
    // An earlier address is restored by a second call, which also appends lines again; a
    // reservation that was new is taken out of the table alone. It is looked for first because the
    // insertion itself may have failed.
    if (hadOld) {
        if (!VNLNetCfgAddDHCPMACToIP(cache, vnet, normal, oldIP.c_str(), TRUE)) {
            VNLLog(LOG_ERR, __func__, "Failed to restore previous values %s:%s", normal, oldIP.c_str());
        }
    } else if (FindDhcp(cache, vnet, normal) != NULL && !NetCfgHashRemoveDHCPMACToIP(cache, vnet, normal)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove newly added record, %s:%s", normal, ip);
    }
    return FALSE;
}

Bool VNLNetCfgRemoveDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    char normal[18];
    char ip[16];
    // The lookup also covers the range check of the vnet and fetches the address that is put back
    // if the line cannot be appended.
    if (cache == NULL || !VNLMACStandardizeFormat(mac, normal) ||
        !VNLNetCfgLookupDHCPMACToIP(cache, vnet, normal, ip, sizeof ip)) {
        return FALSE;
    }
    DHCPMACToIPEntry record = {vnet, normal, ip};
    char *line = NetCfgFormatRecord(NETCFGKEY_REMOVE_DHCP_MAC_TO_IP_ENUM, &record);
    if (line == NULL) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failure, error: %s", strerror(ENOMEM));
        return FALSE;
    }
    bool ok = false;
    if (!NetCfgHashRemoveDHCPMACToIP(cache, vnet, normal)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove DHCP address mapping for MAC: %s", normal);
    } else if (!NetCfgAppendLine(cache, line)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove DHCP address mapping for MAC: %s", normal);
        if (!NetCfgHashAddDHCPMACToIP(cache, vnet, normal, ip)) {
            VNLLog(LOG_ERR, __func__, "Failed to restore previous values of DHCP mapping, mac: %s, ip: %s",
                   normal, ip);
        }
    } else {
        ok = true;
    }
    free(line);
    return ok;
}

// The MAC is used as given, with just its case ignored, so callers pass the standardized form. The
// address buffer is filled when the call succeeds and left alone otherwise.
Bool VNLNetCfgLookupDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac,
                                char *ip, size_t ipSize)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    DHCPMACToIPConfig *cfg = cache != NULL && vnet < VNL_NUM_VNETS ? cache->dhcpMACToIPCfg[vnet] : NULL;
    if (cfg == NULL || cfg->mappingList == NULL) {
        VNLLog(LOG_ERR, __func__, "List of DHCP mappings is empty");
        return FALSE;
    }
    DHCPMACToIPEntry *e = mac == NULL ? NULL : FindDhcp(cache, vnet, mac);
    if (e == NULL) {
        VNLLog(LOG_INFO2, __func__, "Cannot find mapping for MAC: %s in hash: %p", mac == NULL ? "" : mac,
               (void *)cfg->mappingList);
        return FALSE;
    }
    VNLLog(LOG_INFO2, __func__, "Found DHCP entry: %p for MAC: %s", (void *)e, mac);
    if (!CopyOut(ip, ipSize, e->ip)) {
        VNLLog(LOG_ERR, __func__, "Insufficient buffer size: %zu for IP address: %s", ipSize, e->ip);
        return FALSE;
    }
    return TRUE;
}

// Start at 0 and repeat until FALSE, as with port forwards. The address is copied before the MAC,
// so a MAC buffer that is too small leaves the address already written, while the offset stays at
// the same entry.
Bool VNLNetCfgEnumDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, uint32 *enumOffset,
                              char *mac, size_t macSize, char *ip, size_t ipSize)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    DHCPMACToIPConfig *cfg = cache != NULL && vnet < VNL_NUM_VNETS ? cache->dhcpMACToIPCfg[vnet] : NULL;
    if (cfg == NULL || cfg->mappingList == NULL || enumOffset == NULL) {
        VNLLog(LOG_ERR, __func__, "List of mappings is empty");
        return FALSE;
    }
    DHCPMACToIPEntry *e = EnumEntry(cfg->mappingList, &cfg->mappingListArr, &cfg->mappingAddrCount,
                                    *enumOffset, __func__, {"Created array of DHCP mappings",
                                                            "Failure in creating array of DHCP mappings",
                                                            "No mappings to enumerate"});
    if (e == NULL) {
        return FALSE;
    }
    if (!CopyOut(ip, ipSize, e->ip)) {
        VNLLog(LOG_ERR, __func__, "Insufficient buffer size: %zu for IP address: %s", ipSize, e->ip);
        return FALSE;
    }
    if (!CopyOut(mac, macSize, e->mac)) {
        VNLLog(LOG_ERR, __func__, "Insufficient buffer size: %zu for MAC address: %s", macSize, e->mac);
        return FALSE;
    }
    (*enumOffset)++;
    return TRUE;
}

// A vnet without reservations counts as cleared and gives TRUE.
Bool VNLNetCfgRemoveAllDHCPMACToIPMapping(VNLNetworkConfigurationDB *db, uint32 vnet,
                                          Bool removeFromConfig)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL || vnet >= VNL_NUM_VNETS) {
        return FALSE;
    }
    DHCPMACToIPConfig *cfg = cache->dhcpMACToIPCfg[vnet];
    bool ok = true;
    if (cfg != NULL && cfg->mappingList != NULL && removeFromConfig) {
        NetCfgFormatterContext ctx = {NETCFGKEY_REMOVE_DHCP_MAC_TO_IP_ENUM, cache};
        // Needs the entries, so it comes before the configuration is freed. If it fails, the cache
        // is still emptied and the result is FALSE.
        if (HashTable_ForEach(cfg->mappingList, NetCfgWriteRecordToConfig, &ctx) != 0) {
            VNLLog(LOG_ERR, __func__, "All the DHCP mappings could not be deleted");
            ok = false;
        }
    }
    FreeDhcpConfig(cache, vnet);
    return ok;
}

/*
 * Bridge mappings.
 */

namespace {

// Ignores the case of the name, as the table is created with HASH_KEY_STRING_NOCASE.
BridgeMappingEntry *FindBridge(VNLNetworkConfigurationDB *db, const char *adapter)
{
    void *data;
    if (db->bridgeMappingCfg.mappingList == NULL ||
        !HashTable_Lookup(db->bridgeMappingCfg.mappingList, adapter, &data)) {
        return NULL;
    }
    return (BridgeMappingEntry *)data;
}

}  // namespace

Bool VNLNetCfgAddHostAdapterMapping(VNLNetworkConfigurationDB *db, const char *adapter,
                                    int32 vnet, Bool restoringForErrorHandling)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    // The range is the one BridgeMappingRecordParseFunct accepts, so a number written from here is
    // not refused when its line is parsed.
    if (cache == NULL || adapter == NULL || !ValidAdapter(adapter) || vnet < -1 || vnet > 255) {
        VNLLog(LOG_ERR, __func__, "Invalid arguments");
        return FALSE;
    }
    BridgeMappingEntry *existing = FindBridge(cache, adapter);
    bool hadOld = existing != NULL;
    int32 oldVnet = hadOld ? existing->vnet : 0;
    // Asking for the mapping that already exists is a success and leaves table and file untouched.
    // The add methods of the other two kinds write a removal and an addition even then.
    if (hadOld && oldVnet == vnet) {
        VNLLog(LOG_INFO2, __func__, "New and old value vnet in the configuration are same: %d for adapter: %s",
               vnet, adapter);
        return TRUE;
    }
    BridgeMappingEntry record = {vnet, (char *)adapter};
    char *removeLine = hadOld ? NetCfgFormatRecord(NETCFGKEY_REMOVE_BRIDGE_MAPPING_ENUM, &record) : NULL;
    char *addLine = NetCfgFormatRecord(NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM, &record);
    bool ok = false;
    if (addLine == NULL || (hadOld && removeLine == NULL)) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failure");
    } else if (!NetCfgHashAddBridgeMapping(cache, adapter, vnet)) {
        VNLLog(LOG_ERR, __func__, "Failed to add Bridge mapping for adapter: %s to vnet: %d", adapter, vnet);
    } else if (removeLine != NULL && !NetCfgAppendLine(cache, removeLine)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove bridge mapping for adapter: %s To vnet: %d from database file, error: %s",
               adapter, oldVnet, strerror(errno));
    } else if (!NetCfgAppendLine(cache, addLine)) {
        VNLLog(LOG_ERR, __func__, "Failed to write bridge for adapter: %s To vnet: %d to database file, error: %s",
               adapter, vnet, strerror(errno));
    } else {
        ok = true;
    }
    free(removeLine);
    free(addLine);
    if (ok || restoringForErrorHandling) {
        return ok;
    }
    // If the lines could not be formatted, the table still holds the old vnet and the second call
    // returns at once through the early exit above. After a failed append it holds the new vnet,
    // so the second call replaces that and appends lines again.
    if (hadOld) {
        if (!VNLNetCfgAddHostAdapterMapping(cache, adapter, oldVnet, TRUE)) {
            VNLLog(LOG_ERR, __func__, "Failed to restore previous values of Bridge mapping adapter: %s, vnet: %d",
                   adapter, oldVnet);
        }
    } else if (FindBridge(cache, adapter) != NULL && !NetCfgHashRemoveBridgeMapping(cache, adapter)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove newly added record, adapter: %s, vnet:%d", adapter, vnet);
    }
    return FALSE;
}

Bool VNLNetCfgRemoveHostAdapterMapping(VNLNetworkConfigurationDB *db, const char *adapter)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    BridgeMappingEntry *existing = cache == NULL || adapter == NULL ? NULL : FindBridge(cache, adapter);
    if (existing == NULL) {
        return FALSE;
    }
    // Copied because the removal frees the entry, and taken from there because the lookup ignores
    // case: a request for ETH0 can find eth0, and the line and a restored entry then keep the
    // stored spelling.
    std::string name = existing->adapter;
    int32 vnet = existing->vnet;
    BridgeMappingEntry record = {vnet, &name[0]};
    char *line = NetCfgFormatRecord(NETCFGKEY_REMOVE_BRIDGE_MAPPING_ENUM, &record);
    if (line == NULL) {
        VNLLog(LOG_ERR, __func__, "Memory allocation failed, error: %s", strerror(ENOMEM));
        return FALSE;
    }
    bool ok = false;
    if (!NetCfgHashRemoveBridgeMapping(cache, adapter)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove Bridge mapping for adapter: %s from hash table", adapter);
    } else if (!NetCfgAppendLine(cache, line)) {
        VNLLog(LOG_ERR, __func__, "Failed to remove Bridge mapping for adapter: %s from database file", adapter);
        // Puts the entry back into the table directly, as the removal line could not be appended.
        if (!NetCfgHashAddBridgeMapping(cache, name.c_str(), vnet)) {
            VNLLog(LOG_ERR, __func__, "Failed to restore previous values of Bridge mapping, adapter: %s, vnet: %d",
                   name.c_str(), vnet);
        }
    } else {
        ok = true;
    }
    free(line);
    if (!ok) {
        VNLLog(LOG_ERR, __func__, "Removing Bridge mapping failed");
    }
    return ok;
}

// The vnet is written on success alone, and its pointer must not be NULL.
Bool VNLNetCfgLookupVnetForHostAdapter(VNLNetworkConfigurationDB *db, const char *adapter,
                                       int32 *vnet)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    if (cache == NULL || cache->bridgeMappingCfg.mappingList == NULL ||
        HashTable_GetNumElements(cache->bridgeMappingCfg.mappingList) == 0) {
        VNLLog(LOG_INFO2, __func__, "List of Bridge mappings is empty");
        return FALSE;
    }
    BridgeMappingEntry *e = adapter == NULL ? NULL : FindBridge(cache, adapter);
    if (e == NULL) {
        VNLLog(LOG_INFO2, __func__, "Cannot find mapping for adapter: %s in hash: %p",
               adapter == NULL ? "" : adapter, (void *)cache->bridgeMappingCfg.mappingList);
        return FALSE;
    }
    VNLLog(LOG_INFO2, __func__, "Found Bridge mapping entry: %p for adapter: %s", (void *)e, adapter);
    *vnet = e->vnet;
    return TRUE;
}

// Builds a linked list that passes to the caller. No mappings, or none that match, is a success
// with a count of 0 and a NULL list; FALSE means that memory for the array or a node was lacking.
Bool VNLNetCfgLookupHostAdaptersForVnet(VNLNetworkConfigurationDB *db, int32 vnet,
                                        uint32 *adapterCount, VNL_HostAdapter **hostAdapterList,
                                        Bool exclude)
{
    VNLNetworkConfigurationDB *cache = NetCfgCache(db);
    *adapterCount = 0;
    *hostAdapterList = NULL;
    BridgeMappingConfig *cfg = cache == NULL ? NULL : &cache->bridgeMappingCfg;
    if (cfg == NULL || cfg->mappingList == NULL || HashTable_GetNumElements(cfg->mappingList) == 0) {
        VNLLog(LOG_INFO2, __func__, "List of bridge mappings is empty");
        return TRUE;
    }
    bool built = cfg->mappingListArr == NULL;
    if (!CachedArray(cfg->mappingList, &cfg->mappingListArr, &cfg->mappingListCount)) {
        VNLLog(LOG_ERR, __func__, "Failure in creating array of Bridge mappings");
        return FALSE;
    }
    if (built) {
        VNLLog(LOG_INFO2, __func__, "Created array of Bridge mappings");
    }
    // Points to the link to be filled next, first the caller's head and then the next field of the
    // latest node. The list thus keeps the order of the array with no special case for the first
    // node, and calloc leaves the final link NULL.
    VNL_HostAdapter **tail = hostAdapterList;
    for (size_t i = 0; i < cfg->mappingListCount; i++) {
        BridgeMappingEntry *m = cfg->mappingListArr[i];
        // For vnet 2, mappings to vnets 0, 2 and 3 give the one on 2, or with exclude those on 0
        // and 3. VNL_ALL_VNETS takes them all, whatever exclude says.
        bool taken = vnet == VNL_ALL_VNETS || (exclude ? m->vnet != vnet : m->vnet == vnet);
        if (!taken) {
            continue;
        }
        // Checked again here because NetCfgHashAddBridgeMapping sets no limit on names and the
        // strcpy below does not check lengths.
        if (strlen(m->adapter) >= VNL_MAX_ADAPTER_NAME) {
            VNLLog(LOG_ERR, __func__, "Adapter: %s is longer than expected, skipping", m->adapter);
            continue;
        }
        VNL_HostAdapter *a = (VNL_HostAdapter *)calloc(1, sizeof *a);
        if (a == NULL) {
            VNLLog(LOG_ERR, __func__, "Memory allocation error");
            // A partial list is not handed out: the nodes built so far are released and both
            // outputs are reset.
            VNLFreeHostAdapList(hostAdapterList);
            *hostAdapterList = NULL;
            *adapterCount = 0;
            return FALSE;
        }
        a->version = 1;
        a->network.version = 1;
        a->network.networkType = 1;
        a->network.networkName.number = m->vnet;
        strcpy(a->SystemName.bsdName, m->adapter);
        *tail = a;
        tail = &a->next;
        (*adapterCount)++;
    }
    return TRUE;
}
