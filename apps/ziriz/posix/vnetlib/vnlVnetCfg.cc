// Per-vnet settings stored as answers "VNET_<n>_<field>" of the default database, the vnet
// names, and the bridging of host adapters to vnets with the default bridge vnet.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "vnetlibInt.h"

// Cached default bridge vnet, where -1 stands for no default bridge. It holds the unread mark
// until VNLGetDefaultBridgeVnet first succeeds or VNLSetDefaultBridgeVnet stores a value.
int32 vnlDefaultBridgeVnet = VNL_DEFAULT_BRIDGE_UNREAD;

namespace {

const char kZiriz[] = "ziriz";

// Vnet 8 with "DHCP" gives "VNET_8_DHCP". snprintf returns the full length without the NUL, so n
// at or above VNL_MAX_KEY means the key was cut; that is refused, as a shortened key could name a
// different entry.
bool VnetKey(int vnet, const char *cfgOption, char key[VNL_MAX_KEY])
{
    int n = snprintf(key, VNL_MAX_KEY, "VNET_%d_%s", vnet, cfgOption);
    return n >= 0 && n < VNL_MAX_KEY;
}

// function is the calling setter's name, so the log shows which setting was being changed.
bool SetFlag(int vnet, const char *field, Bool setting, const char *function)
{
    if (!VNLSetVnetCfgBool(vnet, field, setting)) {
        VNLLog(LOG_ERR, function, "Error setting %s to %u in vnet config", field,
               (unsigned)setting);
        return false;
    }
    VNLLog(LOG_INFO2, function, "%s set to %u in vnet config for vnet: %u", field,
           (unsigned)setting, (unsigned)vnet);
    return true;
}

// Matches a prefix and ignores case: "ziriz8" and "Ziriz-x" both count, "ziri" doesn't. Host
// adapters with such a name are left out of bridging.
bool IsZirizName(const char *name)
{
    return strncasecmp(name, kZiriz, strlen(kZiriz)) == 0;
}

// Compares names without regard to case, up to VNL_MAX_ADAPTER_NAME characters. A NULL list
// contains nothing.
bool InList(const VNL_HostAdapter *list, const char *name)
{
    for (; list != NULL; list = list->next) {
        if (strncasecmp(list->SystemName.bsdName, name, VNL_MAX_ADAPTER_NAME) == 0) {
            return true;
        }
    }
    return false;
}

// Moves the host adapters that reach vnet (or any vnet for VNL_ALL_VNETS) through the default
// bridge to the front of *result; the others are freed.
bool AddDefaultBridgedAdapters(int32 vnet, VNL_HostAdapter **result, uint32 *count)
{
    // Takes ownership of the whole host list: each node either moves to *result or is freed. On
    // failure the nodes already moved stay in *result, and VNLGetVnetBridge frees them.
    VNL_HostAdapter *host = NULL;
    uint32 hostCount = 0;
    if (!VNLCreateHostAdapList(&hostCount, &host)) {
        VNLLog(LOG_ERR, "VNLGetVnetBridge", "Error creating list of adapters on host");
        return false;
    }
    VNLLog(LOG_INFO2, "VNLGetVnetBridge", "Obtained list of %u host adapters from the system",
           hostCount);
    bool ok = true;
    while (host != NULL) {
        VNL_HostAdapter *a = host;
        host = host->next;
        // Detached from the list so that a node freed or moved below carries no link to the
        // remaining ones.
        a->next = NULL;
        const char *name = a->SystemName.bsdName;
        int32 mapped = 0;
        if (IsZirizName(name)) {
            VNLLog(LOG_INFO2, "VNLGetVnetBridge", "Skipping ziriz virtual adapter: %s", name);
        } else if (!VNLGetBridgeMappingForAdapter(name, &mapped)) {
            VNLLog(LOG_ERR, "VNLGetVnetBridge", "Failed to get the bridge mapping for host adapter: %s",
                   name);
            ok = false;
        } else if (vnet != VNL_ALL_VNETS && mapped != vnet) {
            VNLLog(LOG_INFO2, "VNLGetVnetBridge", "Removing adapter: %s not bridged to DefaultBridge",
                   name);
        } else if (InList(*result, name)) {
            VNLLog(LOG_INFO2, "VNLGetVnetBridge", "Removing duplicate adapter: %s", name);
        } else {
            // Version 1 and type 1 are the values that VNLValidateNetIDStruct accepts.
            a->network.version = 1;
            a->network.networkType = 1;
            a->network.networkName.number = mapped;
            a->next = *result;
            *result = a;
            (*count)++;
            // Skips the free below, because the node now belongs to *result.
            continue;
        }
        free(a);
        if (!ok) {
            // Releases the nodes not yet looked at. The loop ends when host is NULL, so it relies
            // on this call clearing the pointer.
            VNLFreeHostAdapList(&host);
        }
    }
    return ok;
}

}  // namespace

// NULL stands for a missing entry, a NULL option or a key that is too long. The text isn't handed
// over to the caller: code here reads or copies it and doesn't free it.
const char *VNLGetVnetCfg(int vnet, const char *cfgOption)
{
    char key[VNL_MAX_KEY];
    const char *value;
    if (cfgOption == NULL || !VnetKey(vnet, cfgOption, key) ||
        !VNLNetCfgGetAnswerString(NULL, key, &value)) {
        return NULL;
    }
    return value;
}

// *length is the buffer size on entry. On success, or when the buffer is NULL or too small, it
// becomes the size needed with the NUL, so "yes" gives 4; a missing entry leaves it unchanged.
Bool VNLGetVnetCfgCpy(int vnet, const char *cfgOption, char *buffer, size_t *length)
{
    const char *value = VNLGetVnetCfg(vnet, cfgOption);
    if (value == NULL) {
        VNLLog(LOG_INFO2, __func__, "Unable to find host configuration entry : \"%s\" for Vnet: %d",
               cfgOption == NULL ? "(null)" : cfgOption, vnet);
        return FALSE;
    }
    size_t needed = strlen(value) + 1;
    if (buffer == NULL || *length < needed) {
        VNLLog(LOG_INFO2, __func__, "Insufficient space provided for host configuration entry: \"%s\".",
               cfgOption);
        *length = needed;
        return FALSE;
    }
    memcpy(buffer, value, needed);
    *length = needed;
    return TRUE;
}

Bool VNLGetVnetCfgBool(int vnet, const char *cfgOption)
{
    const char *value = VNLGetVnetCfg(vnet, cfgOption);
    // Anything other than "yes" in any letter case reads as false, a missing entry included.
    return value != NULL && strcasecmp(value, "yes") == 0;
}

Bool VNLSetVnetCfg(int vnet, const char *cfgOption, const char *value)
{
    char key[VNL_MAX_KEY];
    if (cfgOption == NULL || !VnetKey(vnet, cfgOption, key)) {
        VNLLog(LOG_ERR, __func__, "Invalid config option");
        return FALSE;
    }
    // Unlike a failed read, a NULL or overlong option is logged as an error by the functions that
    // set and remove entries.
    return VNLNetCfgAddAnswerString(NULL, key, value);
}

Bool VNLSetVnetCfgBool(int vnet, const char *cfgOption, Bool value)
{
    char key[VNL_MAX_KEY];
    if (cfgOption == NULL || !VnetKey(vnet, cfgOption, key)) {
        VNLLog(LOG_ERR, __func__, "Invalid config option");
        return FALSE;
    }
    return VNLNetCfgAddAnswerBool(NULL, key, value);
}

Bool VNLRemoveVnetCfg(int vnet, const char *cfgOption)
{
    char key[VNL_MAX_KEY];
    if (cfgOption == NULL || !VnetKey(vnet, cfgOption, key)) {
        VNLLog(LOG_ERR, __func__, "Invalid config option");
        return FALSE;
    }
    return VNLNetCfgRemoveAnswer(NULL, key);
}

Bool VNLGetVnetUseDHCP(int vnet)
{
    return VNLGetVnetCfgBool(vnet, "DHCP");
}

Bool VNLGetVnetUseNAT(int vnet)
{
    return VNLGetVnetCfgBool(vnet, "NAT");
}

// A stored name wins; otherwise vnet 8 gets "ziriz8". When the name doesn't fit, the result is
// FALSE and buffer holds a shortened name that must not be used.
Bool VNLGetVnetVirtAdapter(int vnet, char *buffer, size_t size)
{
    const char *name = VNLGetVnetCfg(vnet, "VIRTUAL_ADAPTER_NAME");
    int n = name != NULL ? snprintf(buffer, size, "%s", name)
                         : snprintf(buffer, size, "%s%d", kZiriz, vnet);
    return n >= 0 && (size_t)n < size;
}

Bool VNLSetVnetVirtAdapter(int vnet, const char *name)
{
    return VNLSetVnetCfg(vnet, "VIRTUAL_ADAPTER_NAME", name);
}

Bool VNLSetVnetUseDHCP(int vnet, Bool setting, Bool uninstall)
{
    if (!SetFlag(vnet, "DHCP", setting, __func__)) {
        return FALSE;
    }
    // The flag is already stored at this point, so FALSE from here means that the setting changed
    // but the DHCP configuration wasn't removed.
    if (uninstall && !VNLDHCPRemoveDHCPConfig(vnet)) {
        VNLLog(LOG_ERR, __func__, "Error removing DHCP configuration informtion");
        return FALSE;
    }
    return TRUE;
}

Bool VNLSetVnetUseNAT(int vnet, Bool setting, Bool uninstall)
{
    if (!SetFlag(vnet, "NAT", setting, __func__)) {
        return FALSE;
    }
    // A failure here is logged and the call still succeeds, unlike the same step for DHCP.
    if (uninstall && !VNLNATRemoveConfig(vnet)) {
        VNLLog(LOG_INFO, __func__, "Error removing NAT coniguration information");
    }
    return TRUE;
}

Bool VNLSetVnetUseAdapter(int vnet, Bool setting, Bool uninstall)
{
    if (!SetFlag(vnet, "VIRTUAL_ADAPTER", setting, __func__)) {
        return FALSE;
    }
    // Switching the adapter off without uninstall keeps its stored address and name, so switching
    // it on again finds the same ones.
    if (!uninstall) {
        return TRUE;
    }
    if (!VNLRemoveVnetCfg(vnet, "VIRTUAL_ADAPTER_ADDR")) {
        VNLLog(LOG_ERR, __func__, "Error removing Adapter address from vnet config");
        return FALSE;
    }
    if (!VNLRemoveVnetCfg(vnet, "VIRTUAL_ADAPTER_NAME")) {
        VNLLog(LOG_ERR, __func__, "Error removing Adapter name from vnet config");
        return FALSE;
    }
    return TRUE;
}

Bool VNLVnetIsOptionConfigured(int vnet, VnetConfigOption opt)
{
    switch (opt) {
        case VNET_OPTION_BRIDGE: {
            int32 defaultBridge;
            if (!VNLGetDefaultBridgeVnet(&defaultBridge)) {
                VNLLog(LOG_ERR, __func__, "Failed to get the value of default bridge");
            } else if (defaultBridge == vnet) {
                return TRUE;
            }
            uint32 count = 0;
            VNL_HostAdapter *list = NULL;
            if (!VNLGetVnetBridge(vnet, &count, &list)) {
                VNLLog(LOG_ERR, __func__, "Cannot get bridge mappings for vnet: %d", vnet);
                return FALSE;
            }
            // The number of adapters is all that matters here, but the list belongs to this
            // function and must be freed.
            VNLFreeHostAdapList(&list);
            return count > 0;
        }
        case VNET_OPTION_DHCP:
            return VNLGetVnetUseDHCP(vnet);
        case VNET_OPTION_NAT:
            return VNLGetVnetUseNAT(vnet);
        case VNET_OPTION_HOSTONLY_ADAPTER:
            return VNLGetVnetCfgBool(vnet, "VIRTUAL_ADAPTER");
        case VNET_OPTION_SUBNET:
            return VNLGetVnetCfg(vnet, "HOSTONLY_SUBNET") != NULL;
        default:
            return FALSE;
    }
}

// "ziriz8" gives 8. A NULL name, a bare "ziriz", trailing letters as in "ziriz8a" or a number
// outside the vnet range gives -1. Leading zeros are accepted, so "ziriz08" is 8 too.
int VNLConvVnetNameToNum(const char *vnetName)
{
    if (vnetName == NULL || !IsZirizName(vnetName)) {
        return -1;
    }
    const char *digits = vnetName + strlen(kZiriz);
    if (*digits == '\0') {
        return -1;
    }
    int value = 0;
    for (const char *p = digits; *p != '\0'; p++) {
        if (!isdigit((unsigned char)*p)) {
            return -1;
        }
        value = value * 10 + (*p - '0');
        // Checked after each digit, not at the end, so value is below VNL_NUM_VNETS before the
        // next multiplication and a long row of digits can't overflow it.
        if (value >= VNL_NUM_VNETS) {
            return -1;
        }
    }
    return value;
}

Bool VNLConvVnetNumToName(int vnetNum, char *buffer)
{
    if (buffer == NULL || vnetNum < 0 || vnetNum >= VNL_NUM_VNETS) {
        return FALSE;
    }
    // buffer must hold at least 20 bytes, since its real size isn't passed in.
    snprintf(buffer, 20, "%s%d", kZiriz, vnetNum);
    return TRUE;
}

Bool VNLValidateNetIDStruct(const VNL_VirtualNetworkId *netId)
{
    if (netId->version != 1) {
        VNLLog(LOG_ERR, __func__, "Unsupported network ID version: %u", netId->version);
        return FALSE;
    }
    if (netId->networkType != 1) {
        VNLLog(LOG_ERR, __func__, "Non vnet network not supported");
        return FALSE;
    }
    int32 vnet = netId->networkName.number;
    // -1 is allowed: it is the number an adapter carries when it is bridged to no vnet.
    if (vnet < -1 || vnet >= VNL_NUM_VNETS) {
        VNLLog(LOG_ERR, __func__, "Invalid vnet number: %d", vnet);
        return FALSE;
    }
    return TRUE;
}

Bool VNLGetDefaultBridgeVnet(int32 *vnet)
{
    // Reads the configuration until a valid value has been found, then answers from the cache.
    // After an invalid value the cache stays unread, so the next call reads again.
    if (vnlDefaultBridgeVnet == VNL_DEFAULT_BRIDGE_UNREAD) {
        int32 value = 0;
        const char *text;
        // With no entry, value stays 0 and vnet 0 is the default bridge. An entry that isn't a
        // number becomes the unread mark, which the range test below turns into a failure.
        if (VNLNetCfgGetAnswerString(NULL, "VNL_DEFAULT_BRIDGE_VNET", &text) &&
            !VNLNetCfgGetAnswerInt32(NULL, "VNL_DEFAULT_BRIDGE_VNET", &value)) {
            value = VNL_DEFAULT_BRIDGE_UNREAD;
        }
        if (value != 0 && value != -1) {
            VNLLog(LOG_ERR, __func__, "Invalid value of defaultBridge in config");
            return FALSE;
        }
        vnlDefaultBridgeVnet = value;
    }
    if (vnet != NULL) {
        *vnet = vnlDefaultBridgeVnet;
    }
    return TRUE;
}

Bool VNLSetDefaultBridgeVnet(int32 vnet)
{
    // The database is written first. If that fails the cache keeps its old value and still agrees
    // with what is stored.
    if (!VNLNetCfgAddAnswerInt32(NULL, "VNL_DEFAULT_BRIDGE_VNET", vnet)) {
        VNLLog(LOG_ERR, __func__, "Error setting value of DefaultBridge in config");
        return FALSE;
    }
    vnlDefaultBridgeVnet = vnet;
    return TRUE;
}

Bool VNLGetBridgeMappingForAdapter(const char *adapter, int32 *vnet)
{
    // A mapping stored for the adapter itself wins over the default bridge, so *vnet may be -1
    // when neither names a vnet.
    if (VNLNetCfgLookupVnetForHostAdapter(NULL, adapter, vnet)) {
        return TRUE;
    }
    return VNLGetDefaultBridgeVnet(vnet);
}

Bool VNLSetBridgeMappingForAdapter(const char *adapter, int32 vnet)
{
    return VNLNetCfgAddHostAdapterMapping(NULL, adapter, vnet, FALSE);
}

// Carries on after a failure so that the remaining adapters still get their mapping; FALSE reports
// that at least one failed. An empty list gives TRUE.
Bool VNLSetBridgeMappingForMultipleAdapters(int32 vnet, VNL_HostAdapter *list)
{
    Bool all = TRUE;
    for (; list != NULL; list = list->next) {
        const char *name = list->SystemName.bsdName;
        VNLLog(LOG_INFO2, __func__, "Iterating adapter: %s", name);
        if (!VNLSetBridgeMappingForAdapter(name, vnet)) {
            VNLLog(LOG_ERR, __func__, "Failed to set bridge mapping, vnet: %d, host adapter: %s",
                   vnet, name);
            all = FALSE;
        }
    }
    return all;
}

// On success the caller owns *list and must free it with VNLFreeHostAdapList. On failure *list is
// NULL and *count is untouched; count may be NULL.
Bool VNLGetVnetBridge(int32 vnet, uint32 *count, VNL_HostAdapter **list)
{
    VNL_HostAdapter *result = NULL;
    uint32 n = 0;
    *list = NULL;
    if (!VNLNetCfgLookupHostAdaptersForVnet(NULL, vnet, &n, &result, FALSE)) {
        VNLLog(LOG_ERR, __func__, "Cannot get list of bridge mappings for vnet: %d", vnet);
        return FALSE;
    }
    VNLLog(LOG_INFO2, __func__,
           "Obtained list of %u adapters with bridge mapping configured for vnet: %d", n, vnet);
    int32 defaultBridge;
    bool ok = VNLGetDefaultBridgeVnet(&defaultBridge);
    if (!ok) {
        VNLLog(LOG_ERR, __func__, "Failed to get the value of default bridge");
    } else if (vnet == VNL_ALL_VNETS || vnet == defaultBridge) {
        ok = AddDefaultBridgedAdapters(vnet, &result, &n);
    }
    if (!ok) {
        VNLFreeHostAdapList(&result);
        return FALSE;
    }
    if (count != NULL) {
        *count = n;
    }
    *list = result;
    return TRUE;
}

// Hands the vnet's adapters over to the default bridge. With default bridge 0, removing vnet 2
// maps its adapters to 0 and restarts the bridge service there; removing vnet 0 itself sets the
// default to -1 and maps its adapters to -1.
Bool VNLRemoveBridgeMappingsForVnet(int32 vnet)
{
    Bool result = TRUE;
    int32 defaultBridge;
    if (!VNLGetDefaultBridgeVnet(&defaultBridge)) {
        VNLLog(LOG_ERR, __func__, "Failed to get value of default bridge");
        defaultBridge = -1;
        result = FALSE;
    }
    VNL_HostAdapter *list = NULL;
    // Must run before the default bridge is changed below, because adapters that reach the vnet
    // through the default are listed just as long as it is the default.
    if (!VNLGetVnetBridge(vnet, NULL, &list)) {
        VNLLog(LOG_ERR, __func__, "Failed to get list of adapters bridged to vnet: %d", vnet);
        result = FALSE;
    }
    if (vnet == defaultBridge) {
        if (!VNLSetDefaultBridgeVnet(-1)) {
            VNLLog(LOG_ERR, __func__, "Failed to set value of default bridge");
            result = FALSE;
        } else {
            // The local copy has to follow the stored value, as it is the target of the new
            // mappings and decides on the restart. If storing failed, the adapters are mapped to
            // the old default.
            defaultBridge = -1;
        }
    }
    // list is NULL if the lookup failed or found nothing. The call then does nothing and succeeds,
    // and an earlier failure is still reported through result.
    if (!VNLSetBridgeMappingForMultipleAdapters(defaultBridge, list)) {
        VNLLog(LOG_ERR, __func__, "Failed to set the bridge mapping for vnet: %d, host adapter: %s",
               vnet, list != NULL ? list->SystemName.bsdName : "");
        result = FALSE;
    }
    VNLFreeHostAdapList(&list);
    // With no default bridge, defaultBridge is -1 and there is no service to restart. The restart
    // follows the new mappings so that the service starts with them in place.
    if (defaultBridge >= 0 && defaultBridge < VNL_NUM_VNETS &&
        !VNLRestartService(defaultBridge, VNET_SERVICE_BRIDGE, NULL, NULL, FALSE)) {
        VNLLog(LOG_ERR, __func__, "Failed to restart bridge service on default bridge: %d",
               defaultBridge);
        return FALSE;
    }
    return result;
}
