// The public calls on one network: features, subnet and mask, the host-only adapter, DHCP
// and NAT, and the regeneration of their configuration files.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "vnlApiFrame.h"

namespace {

const char kEntryBanner[] = "\n----------------------------------\nEntering API Function, %s:%d\n";
const char kExitBanner[] = "\nExiting API Function, %s:%d\n-----------\n";

const char *SetOrRemoved(const char *value)
{
    return value != NULL ? "set" : "removed";
}

const char *SettingOrRemoving(const char *value)
{
    return value != NULL ? "setting" : "removing";
}

// A NUL-terminated copy of the first len bytes.
char *CopyParam(const char *param, uint32 len)
{
    char *copy = (char *)malloc((size_t)len + 1);
    if (copy != NULL) {
        memcpy(copy, param, len);
        copy[len] = '\0';
    }
    return copy;
}

}  // namespace

VNLApiFrame::VNLApiFrame(const char *function, int line) : function_(function), line_(line)
{
    VNLLog(LOG_INFO2, NULL, kEntryBanner, function_, line_);
}

VNLApiFrame::~VNLApiFrame()
{
    if (exitTrace_) {
        VNLLog(LOG_INFO2, NULL, kExitBanner, function_, line_ + 1);
    }
}

bool VNLApiFrame::Loaded()
{
    if (vnlContext.usageCount == 0) {
        VNLLog(LOG_ERR, function_, "Vnetlib Un-Initialized. Aborting API Function: %s", function_);
        exitTrace_ = false;
        return false;
    }
    return true;
}

VNLApiLock::VNLApiLock(const char *function, const char *failure)
    : held_(VNLNetCfgLockConfig(NULL))
{
    if (!held_) {
        VNLLog(LOG_ERR, function, "%s", failure);
    }
}

VNLApiLock::~VNLApiLock()
{
    if (held_) {
        VNLNetCfgUnlockConfig(NULL);
    }
}

int VNLApiVnetArg(const char *function, const char *vnet, const char *nullText)
{
    if (vnet == NULL) {
        VNLLog(LOG_ERR, function, nullText, (const void *)vnet);
        return -1;
    }
    int num = VNLConvVnetNameToNum(vnet);
    if (num < 0) {
        VNLLog(LOG_ERR, function, "Invalid vnet name: %s", vnet);
    }
    return num;
}

int VNLApiNamedVnet(const char *function, const char *vnet, const char *nullText)
{
    VNLLog(LOG_ARGS, function, "Arguments - v: %p,%s", (const void *)vnet, VNLShow(vnet));
    return VNLApiVnetArg(function, vnet, nullText);
}

bool VNLApiServiceRuns(int vnet, ServiceName service)
{
    return VNLServiceStatus(vnet, service) == VNL_SERVICE_STATUS_RUNNING;
}

Bool VNLApiAdapterStatus(int vnet, char name[VNL_ADAPTER_NAME_LEN], AdapterStatus *status)
{
    if (!VNLGetVnetVirtAdapter(vnet, name, VNL_ADAPTER_NAME_LEN)) {
        return FALSE;
    }
    *status = VNLAdapterStatus(name);
    return TRUE;
}

uint32 VNL_GetNumberOfVnets(void)
{
    return VNL_NUM_VNETS;
}

namespace {

// 1 when set, 2 when not: the filter values.
uint8 Tri(bool set)
{
    return set ? 1 : 2;
}

struct VnetState {
    uint8 subnet, bridge, dhcp, nat, adapter;  // configured
    uint8 rtBridge, rtDhcp, rtNat, rtAdapter;  // running
};

void ReadConfigured(int vnet, VnetState *s)
{
    s->subnet = Tri(VNLVnetIsOptionConfigured(vnet, VNET_OPTION_SUBNET));
    s->bridge = Tri(VNLVnetIsOptionConfigured(vnet, VNET_OPTION_BRIDGE));
    s->dhcp = Tri(VNLVnetIsOptionConfigured(vnet, VNET_OPTION_DHCP));
    s->nat = Tri(VNLVnetIsOptionConfigured(vnet, VNET_OPTION_NAT));
    s->adapter = Tri(VNLVnetIsOptionConfigured(vnet, VNET_OPTION_HOSTONLY_ADAPTER));
}

bool ReadRunning(const char *fn, int vnet, VnetState *s)
{
    s->rtBridge = Tri(VNLApiServiceRuns(vnet, VNET_SERVICE_BRIDGE));
    s->rtDhcp = Tri(VNLApiServiceRuns(vnet, VNET_SERVICE_DHCP));
    s->rtNat = Tri(VNLApiServiceRuns(vnet, VNET_SERVICE_NAT));
    char name[VNL_ADAPTER_NAME_LEN];
    AdapterStatus status;
    if (!VNLApiAdapterStatus(vnet, name, &status)) {
        VNLLog(LOG_ERR, fn, "Getting virtual adapter name failed");
        return false;
    }
    if (status == ADAPTER_STATUS_NONE) {
        VNLLog(LOG_ERR, fn, "Error getting status for virtual adapter: %s", name);
        return false;
    }
    s->rtAdapter = Tri(status == ADAPTER_STATUS_ENABLED);
    return true;
}

void FillAnswer(int vnet, const VnetState &s, VNL_FeatureStruct *ft)
{
    memset(ft, 0, sizeof *ft);
    ft->version = 1;
    ft->network.version = 1;
    ft->network.networkType = 1;
    ft->network.networkName.number = vnet;
    ft->hasSubnet = s.subnet == 1;
    ft->CF.bridge = s.bridge == 1;
    ft->CF.dhcp = s.dhcp == 1;
    ft->CF.nat = s.nat == 1;
    ft->CF.hostOnlyAdapter = s.adapter == 1;
    ft->RT.bridge = s.rtBridge == 1;
    ft->RT.dhcp = s.rtDhcp == 1;
    ft->RT.nat = s.rtNat == 1;
    ft->RT.hostOnlyAdapter = s.rtAdapter == 1;
}

// The network of a feature struct after the checks both feature calls share; -1 on failure.
int FeatureStructVnet(const char *fn, const VNL_FeatureStruct *ft, const char *rangeText)
{
    VNLLog(LOG_ARGS, fn, "Arguments - ft: %p", (const void *)ft);
    if (ft == NULL) {
        VNLLog(LOG_ERR, fn, "Invalid argument - ft: %p", (const void *)ft);
        return -1;
    }
    if (ft->version != 1) {
        VNLLog(LOG_ERR, fn, "Unsupported feature struct version: %u", ft->version);
        return -1;
    }
    if (ft->network.networkType != 1) {
        VNLLog(LOG_ERR, fn, "Query unsupported for non-vnets");
        return -1;
    }
    int vnet = ft->network.networkName.number;
    if (vnet < 0 || vnet >= VNL_NUM_VNETS) {
        VNLLog(LOG_ERR, fn, rangeText, vnet);
        return -1;
    }
    return vnet;
}

struct Comparison {
    uint8 filter;
    uint8 actual;
    const char *mismatch;
};

bool Matches(const char *fn, const Comparison *items, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (items[i].filter != 0 && items[i].filter != items[i].actual) {
            VNLLog(LOG_INFO2, fn, "%s", items[i].mismatch);
            return false;
        }
    }
    return true;
}

}  // namespace

Bool VNL_GetVnetFeatures(VNL_FeatureStruct *ft)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    int vnet = FeatureStructVnet(fn, ft, "Invalid vnet number: %d");
    VnetState s;
    if (vnet >= 0) {
        ReadConfigured(vnet, &s);
    }
    if (vnet < 0 || !ReadRunning(fn, vnet, &s)) {
        VNLLog(LOG_ERR, fn, "Failed to return vnet features");
        return FALSE;
    }
    FillAnswer(vnet, s, ft);
    VNLLog(LOG_INFO2, fn, "Returning features of vnet");
    return TRUE;
}

Bool VNL_FindVnetWithFeatures(VNL_FeatureStruct *ft)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    int start = FeatureStructVnet(fn, ft, "Invalid index of starting vnet: %d");
    if (start < 0) {
        return FALSE;
    }
    for (int vnet = start; vnet < VNL_NUM_VNETS; vnet++) {
        VNLLog(LOG_INFO2, fn, "Looking at vnet: %u to see if it matches", (unsigned)vnet);
        VnetState s;
        ReadConfigured(vnet, &s);
        const Comparison configured[] = {
            {ft->hasSubnet, s.subnet, "Subnet config-time feature does not match"},
            {ft->CF.bridge, s.bridge, "Bridge config-time feature does not match"},
            {ft->CF.dhcp, s.dhcp, "DHCP config-time feature does not match"},
            {ft->CF.nat, s.nat, "NAT config-time feature does not match"},
            {ft->CF.hostOnlyAdapter, s.adapter, "Host only adapter config-time feature does not match"},
        };
        if (!Matches(fn, configured, sizeof configured / sizeof configured[0])) {
            continue;
        }
        if (!ReadRunning(fn, vnet, &s)) {
            return FALSE;
        }
        const Comparison running[] = {
            {ft->RT.bridge, s.rtBridge, "Bridge runtime feature does not match"},
            {ft->RT.dhcp, s.rtDhcp, "DHCP runtime feature does not match"},
            {ft->RT.nat, s.rtNat, "NAT runtime feature does not match"},
            {ft->RT.hostOnlyAdapter, s.rtAdapter, "Host only adapter runtime feature does not match"},
        };
        if (!Matches(fn, running, sizeof running / sizeof running[0])) {
            continue;
        }
        VNLLog(LOG_INFO, fn, "Found matching vnet: %d", vnet);
        FillAnswer(vnet, s, ft);
        VNLLog(LOG_OK, fn, "Returning matching vnet: %d", vnet);
        return TRUE;
    }
    VNLLog(LOG_ERR, fn, "Could not find any matching vnet");
    return FALSE;
}

Bool VNL_AssignSubnetAddressToVnet(const char *vnet, Bool overwriteExisting)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, oE: %u", (const void *)vnet, VNLShow(vnet),
           (unsigned)overwriteExisting);
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    if (VNLVnetIsOptionConfigured(num, VNET_OPTION_SUBNET)) {
        if (!overwriteExisting) {
            VNLLog(LOG_INFO2, fn, "Not overwriting existing subnet");
            return TRUE;
        }
        VNLLog(LOG_INFO2, fn, "Overwriting existing subnet");
    }
    VNL_API_LOCK(FALSE);
    if (!VNLAssignUnusedSubnetAddressToVNet(num)) {
        VNLLog(LOG_ERR, fn, "Failed to assign subnet to vnet: %s", vnet);
        return FALSE;
    }
    VNLLog(LOG_OK, fn, "New subnet configured for vnet: %s", vnet);
    char subnet[16];
    if (VNLGetVnetSubnetAddr(num, subnet, sizeof subnet)) {
        VNLLog(LOG_INFO2, fn, "Subnet address: %s", subnet);
    }
    return TRUE;
}

namespace {

typedef Bool (*AddressGetter)(int vnet, char *buffer, size_t size);

struct AddressQuery {
    const char *argsText;
    const char *invalidText;
    const char *successText;
    const char *failureText;
};

Bool GetAddress(const char *fn, const AddressQuery &q, const char *vnet, char *addr,
                uint32 *addrLen, AddressGetter getter)
{
    unsigned len = addrLen == NULL ? 0 : *addrLen;
    VNLLog(LOG_ARGS, fn, q.argsText, (const void *)vnet, VNLShow(vnet), (void *)addr,
           (void *)addrLen, len);
    if (vnet == NULL || addr == NULL || addrLen == NULL || len < 16) {
        VNLLog(LOG_ERR, fn, q.invalidText, (const void *)vnet, (void *)addr, (void *)addrLen, len);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    if (!getter(num, addr, len)) {
        VNLLog(LOG_ERR, fn, "%s", q.failureText);
        return FALSE;
    }
    *addrLen = (uint32)strlen(addr) + 1;
    VNLLog(LOG_INFO2, fn, q.successText, addr, *addrLen);
    return TRUE;
}

Bool GetAdapterAddrDefault(int vnet, char *buffer, size_t size)
{
    return VNLGetVnetVirtAdapterAddr(vnet, buffer, size, TRUE);
}

Bool GetAdapterAddrStored(int vnet, char *buffer, size_t size)
{
    return VNLGetVnetVirtAdapterAddr(vnet, buffer, size, FALSE);
}

}  // namespace

Bool VNL_GetVnetSubnetAddr(const char *vnet, char *addr, uint32 *addrLen)
{
    VNL_API_FRAME(FALSE);
    static const AddressQuery q = {"Arguments - v: %p,%s, ad: %p, sz:%p,%u",
                                   "Invalid argument - vnet: %p, addr: %p, addrLen:%p,%u",
                                   "Retrieved subnet address: %s, len: %u",
                                   "Failure in getting subnet address"};
    return GetAddress(apiFrame.Name(), q, vnet, addr, addrLen, VNLGetVnetSubnetAddr);
}

Bool VNL_GetVnetSubnetMask(const char *vnet, char *mask, uint32 *maskLen)
{
    VNL_API_FRAME(FALSE);
    static const AddressQuery q = {"Arguments - v: %p,%s, mask: %p, maskLen:%p,%u",
                                   "Invalid argument - vnet: %p, mask: %p, maskLen:%p,%u",
                                   "Retrieved subnet mask: %s, len: %u",
                                   "Failure in getting subnet mask"};
    return GetAddress(apiFrame.Name(), q, vnet, mask, maskLen, VNLGetVnetSubnetMask);
}

Bool VNL_GetVnetAdapterAddr(const char *vnet, char *addr, uint32 *addrLen, Bool useDefault)
{
    VNL_API_FRAME(FALSE);
    static const AddressQuery q = {"Arguments - v: %p,%s, ad: %p, sz:%p,%u",
                                   "Invalid argument - vnet: %p, addr: %p, addrLen:%p,%u",
                                   "Retrieved adapter address: %s, len: %u",
                                   "Failure in getting the adapter address"};
    return GetAddress(apiFrame.Name(), q, vnet, addr, addrLen,
                      useDefault ? GetAdapterAddrDefault : GetAdapterAddrStored);
}

namespace {

// The setters of subnet, mask and adapter address: a value sets, NULL removes.
struct AddressSetter {
    Bool (*valid)(const char *text);
    const char *invalidText;
    Bool (*set)(int vnet, const char *value);
    Bool (*remove)(int vnet);
    const char *successText;
    const char *failureText;
};

Bool SetAddress(const char *fn, const AddressSetter &s, const char *vnet, const char *value)
{
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, sn: %p,%s", (const void *)vnet, VNLShow(vnet),
           (const void *)value, VNLShow(value));
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    if (value != NULL && !s.valid(value)) {
        VNLLog(LOG_ERR, fn, s.invalidText, value);
        return FALSE;
    }
    VNL_API_LOCK(FALSE);
    Bool ok = value != NULL ? s.set(num, value) : s.remove(num);
    if (ok) {
        VNLLog(LOG_OK, fn, s.successText, SetOrRemoved(value), vnet);
    } else {
        VNLLog(LOG_ERR, fn, s.failureText, SettingOrRemoving(value), vnet);
    }
    return ok;
}

}  // namespace

Bool VNL_SetVnetSubnetAddr(const char *vnet, const char *subnet)
{
    VNL_API_FRAME(FALSE);
    static const AddressSetter s = {VNLIsValidIP, "Subnet address is not valid: %s",
                                    VNLSetVnetSubnetAddr, VNLRemoveVnetSubnetAddr,
                                    "Successfully %s set the subnet address for vnet: %s",
                                    "Error %s subnet address for vnet: %s"};
    return SetAddress(apiFrame.Name(), s, vnet, subnet);
}

Bool VNL_SetVnetSubnetMask(const char *vnet, const char *mask)
{
    VNL_API_FRAME(FALSE);
    static const AddressSetter s = {VNLIsValidSubnetMask, "Specified mask is not valid",
                                    VNLSetVnetSubnetMask, VNLRemoveVnetSubnetMask,
                                    "Successfully %s the mask for vnet: %s",
                                    "Error %s mask for vnet: %s"};
    return SetAddress(apiFrame.Name(), s, vnet, mask);
}

Bool VNL_SetVnetAdapterAddr(const char *vnet, const char *adapter)
{
    VNL_API_FRAME(FALSE);
    static const AddressSetter s = {VNLIsValidIP, "Invalid adapter IP address: %s",
                                    VNLSetVnetVirtAdapterAddr, VNLRemoveVnetVirtAdapterAddr,
                                    "Successfully %s adapter address for vnet: %s",
                                    "Error %s adapter address for vnet: %s"};
    return SetAddress(apiFrame.Name(), s, vnet, adapter);
}

namespace {

// One member of the "use" family: its texts and inner calls.
struct UseFeature {
    const char *argsText;
    const char *nullText;
    Bool (*current)(int vnet);
    Bool (*setter)(int vnet, Bool setting, Bool uninstall);
    const char *sameText;
    const char *cleanedText;
    const char *cleanupFailedText;
    const char *changingText;  // with the current and requested states
    const char *subnetTryText;  // with the name when it has a %s
    uint32 subnetTryType;
    const char *subnetDoneText;
    uint32 subnetDoneType;
    const char *subnetFailedText;
    const char *removeSubnetText;  // NULL: none
    const char *onText;
    const char *onFailedText;
    const char *offText;
    const char *offFailedText;
};

Bool AdapterConfigured(int vnet)
{
    return VNLVnetIsOptionConfigured(vnet, VNET_OPTION_HOSTONLY_ADAPTER);
}

// Logs a text that may or may not take the network name.
void LogMaybeNamed(uint32 type, const char *fn, const char *text, const char *vnet)
{
    if (strstr(text, "%s") != NULL) {
        VNLLog(type, fn, text, vnet);
    } else {
        VNLLog(type, fn, "%s", text);
    }
}

Bool SwitchOn(const char *fn, const UseFeature &u, int num, const char *vnet, Bool cleanup)
{
    bool assigned = false;
    if (!VNLVnetIsOptionConfigured(num, VNET_OPTION_SUBNET)) {
        LogMaybeNamed(u.subnetTryType, fn, u.subnetTryText, vnet);
        if (!VNLAssignUnusedSubnetAddressToVNet(num)) {
            LogMaybeNamed(LOG_ERR, fn, u.subnetFailedText, vnet);
            if (u.removeSubnetText != NULL) {
                VNLLog(LOG_ERR, fn, u.removeSubnetText, vnet);
            }
            VNLRemoveSubnetAssignment(num);
            return FALSE;
        }
        LogMaybeNamed(u.subnetDoneType, fn, u.subnetDoneText, vnet);
        assigned = true;
    }
    if (u.setter(num, TRUE, cleanup)) {
        LogMaybeNamed(LOG_OK, fn, u.onText, vnet);
        return TRUE;
    }
    LogMaybeNamed(LOG_ERR, fn, u.onFailedText, vnet);
    if (assigned) {
        if (u.removeSubnetText != NULL) {
            VNLLog(LOG_ERR, fn, u.removeSubnetText, vnet);
        }
        VNLRemoveSubnetAssignment(num);
    }
    return FALSE;
}

Bool SetUse(const char *fn, const UseFeature &u, const char *vnet, Bool use, Bool cleanup)
{
    VNLLog(LOG_ARGS, fn, u.argsText, (const void *)vnet, VNLShow(vnet), (unsigned)use,
           (unsigned)cleanup);
    int num = VNLApiVnetArg(fn, vnet, u.nullText);
    if (num < 0) {
        return FALSE;
    }
    VNL_API_LOCK(FALSE);
    Bool current = u.current(num) ? TRUE : FALSE;
    Bool requested = use ? TRUE : FALSE;
    if (current == requested) {
        VNLLog(LOG_INFO, fn, "%s", u.sameText);
        if (!cleanup) {
            return TRUE;
        }
        Bool ok = u.setter(num, requested, cleanup);
        VNLLog(ok ? LOG_INFO : LOG_ERR, fn, ok ? u.cleanedText : u.cleanupFailedText, vnet);
        return ok;
    }
    VNLLog(LOG_INFO2, fn, u.changingText, (unsigned)current, (unsigned)requested);
    if (requested) {
        return SwitchOn(fn, u, num, vnet, cleanup);
    }
    if (u.setter(num, FALSE, cleanup)) {
        LogMaybeNamed(LOG_OK, fn, u.offText, vnet);
        return TRUE;
    }
    LogMaybeNamed(LOG_ERR, fn, u.offFailedText, vnet);
    return FALSE;
}

const UseFeature kUseAdapter = {
    "Arguments - v: %p,%s, uA: %u, c: %u",
    "Invalid argument - vnet: %p",
    AdapterConfigured,
    VNLSetVnetUseAdapter,
    "Current Adapter status and requested status are same",
    "Cleaned up existing adapter configuration values for vnet: %s",
    "Failed to cleanup existing adapter configuration values for vnet: %s",
    "Changing Adapter status",
    "Attemping to configure subnet for vnet",
    LOG_INFO2,
    "New subnet configured",
    LOG_INFO,
    "Failed to assign subnet to vnet",
    NULL,
    "Success in configuring Adapter for the vnet",
    "Configuring Adapter failed on vnet: %s, current status unknown",
    "Success in unconfiguring Adapter on vnet: %s",
    "Unconfiguring Adapter failed on vnet: %s, current status unknown",
};

const UseFeature kUseDHCP = {
    "Arguments - v: %p,%s, uD: %u",
    "Invalid argument - %p",
    VNLGetVnetUseDHCP,
    VNLSetVnetUseDHCP,
    "Current DHCP status and requested status are same",
    "Cleaned up existing DHCP configuration for vnet: %s",
    "Failed to cleanup existing DHCP configuration for vnet: %s",
    "Current DHCP status: %u, requested status: %u, changing DHCP status",
    "Attemping to configure subnet for vnet",
    LOG_INFO2,
    "New subnet configured",
    LOG_INFO2,
    "Failed to assign subnet to vnet",
    NULL,
    "Success in configuring DHCP for the vnet",
    "Configuring DHCP failed on vnet: %s, current status unknown",
    "Success in unconfiguring DHCP  on vnet: %s",
    "Unconfiguring DHCP failed on vnet: %s, current status unknown",
};

const UseFeature kUseNAT = {
    "Arguments - v: %p,%s, uN: %u",
    "Invalid argument - vnet: %p",
    VNLGetVnetUseNAT,
    VNLSetVnetUseNAT,
    "Current NAT status and requested status are same",
    "Cleaned up existing NAT configuration for vnet: %s",
    "Failed to cleanup existing NAT configuration for vnet: %s",
    "Current NAT status: %u, requested status: %u, changing NAT status",
    "Attempting to assign an unused subnet for vnet: %s",
    LOG_INFO2,
    "New subnet configured for vnet: %s",
    LOG_INFO2,
    "Failed to assign subnet to vnet: %s",
    "Removing assigned subnet for vnet: %s because of error",
    "Success in configuring NAT for vnet: %s",
    "Configuring NAT failed on vnet: %s",
    "Success in unconfiguring NAT on vnet: %s",
    "Unconfiguring NAT failed on vnet: %s",
};

}  // namespace

Bool VNL_SetVnetUseAdapter(const char *vnet, Bool useAdapter, Bool cleanup)
{
    VNL_API_FRAME(FALSE);
    return SetUse(apiFrame.Name(), kUseAdapter, vnet, useAdapter, cleanup);
}

Bool VNL_SetVnetUseDHCP(const char *vnet, Bool useDHCP, Bool cleanup)
{
    VNL_API_FRAME(FALSE);
    return SetUse(apiFrame.Name(), kUseDHCP, vnet, useDHCP, cleanup);
}

Bool VNL_SetVnetUseNAT(const char *vnet, Bool useNAT, Bool cleanup)
{
    VNL_API_FRAME(FALSE);
    return SetUse(apiFrame.Name(), kUseNAT, vnet, useNAT, cleanup);
}

Bool VNL_GetVnetUseDHCP(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - v:%p,%s", (const void *)vnet, VNLShow(vnet));
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    Bool use = VNLGetVnetUseDHCP(num);
    VNLLog(LOG_INFO2, fn, "DHCP %s on vnet: %s", use ? "configured" : "not configured", vnet);
    return use;
}

Bool VNL_GetVnetUseNAT(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    int num = VNLApiNamedVnet(fn, vnet, "Invalid argument - ziriz: %p");
    if (num < 0) {
        return FALSE;
    }
    Bool use = VNLGetVnetUseNAT(num);
    VNLLog(LOG_INFO2, fn, "NAT %s on vnet %s", use ? "configured" : "not configured", vnet);
    return use;
}

namespace {

// Setting or removing a DHCP or NAT parameter, under the lock.
struct ParamSetter {
    Bool (*remove)(int vnet, uint32 paramID);
    Bool (*set)(int vnet, uint32 paramID, const char *value);
    const char *deletedText;
    const char *deleteFailedText;
    const char *allocationText;
    const char *setText;
    const char *setFailedText;
    bool idFirst;  // the set texts show the id and value before the name
};

Bool SetParam(const char *fn, const ParamSetter &s, int num, const char *vnet, uint32 paramID,
              uint32 internal, const char *param, uint32 paramLen)
{
    VNL_API_LOCK(FALSE);
    if (param == NULL) {
        Bool ok = s.remove(num, internal);
        VNLLog(ok ? LOG_OK : LOG_ERR, fn, ok ? s.deletedText : s.deleteFailedText, paramID, vnet);
        return ok;
    }
    char *copy = CopyParam(param, paramLen);
    if (copy == NULL) {
        VNLLog(LOG_ERR, fn, "%s", s.allocationText);
        return FALSE;
    }
    Bool ok = s.set(num, internal, copy);
    const char *text = ok ? s.setText : s.setFailedText;
    uint32 type = ok ? LOG_OK : LOG_ERR;
    if (s.idFirst) {
        VNLLog(type, fn, text, paramID, copy, vnet);
    } else {
        VNLLog(type, fn, text, vnet, paramID, copy);
    }
    free(copy);
    return ok;
}

}  // namespace

Bool VNL_GetDHCPParam(const char *vnet, uint32 paramID, Bool useDefault, char *param,
                      uint32 *paramLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    unsigned len = paramLen == NULL ? 0 : *paramLen;
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, pID: %u, uD: %u, p: %p, pL: %p,%u",
           (const void *)vnet, VNLShow(vnet), paramID, (unsigned)useDefault, (void *)param,
           (void *)paramLen, len);
    if (vnet == NULL || param == NULL || paramLen == NULL || len == 0) {
        VNLLog(LOG_ERR, fn, "Invalid argument - vnet: %p, param: %p, paramLen: %p,%u",
               (const void *)vnet, (void *)param, (void *)paramLen, len);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    uint32 internal = VNLDHCPMapIntParamID(paramID);
    if (internal == VNL_DHCP_PARAM_MAX) {
        VNLLog(LOG_ERR, fn, "Unsupported DHCP Parameter");
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "Mapped external param ID: %u to internal paramID: %u", paramID, internal);
    if (!VNLDHCPGetParameter(num, internal, useDefault, param, len)) {
        VNLLog(LOG_ERR, fn, "Get DHCP Parameter failed on vnet: %s, paramID: %u", vnet, paramID);
        return FALSE;
    }
    *paramLen = (uint32)strlen(param) + 1;
    VNLLog(LOG_INFO2, fn,
           "Success in getting value of DHCP parameter,vnet: %s, paramID: %u, value: %s, len: %u",
           vnet, paramID, param, *paramLen);
    return TRUE;
}

Bool VNL_SetDHCPParam(const char *vnet, uint32 paramID, const char *param, uint32 paramLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, pID: %u, p: %p,%.*s, pL: %u", (const void *)vnet,
           VNLShow(vnet), paramID, (const void *)param, param == NULL ? 4 : (int)paramLen,
           param == NULL ? "null" : param, paramLen);
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p, param: %p");
    if (num < 0) {
        return FALSE;
    }
    uint32 internal = VNLDHCPMapIntParamID(paramID);
    if (internal == VNL_DHCP_PARAM_MAX) {
        VNLLog(LOG_ERR, fn, "Unsupported DHCP Parameter");
        return FALSE;
    }
    static const ParamSetter setter = {
        VNLDHCPRemoveParameter,
        VNLDHCPSetParameter,
        "Deleted value for DHCP parameter: %u for vnet: %s",
        "Deleting DHCP parameter: %u failed for vnet: %s",
        "Memory allocation failure for DHCP parameter",
        "Setting value for DHCP Parameter succeeded, vnet: %s, paramID: %u, param: %s",
        "Setting value for DHCP Parameter failed, vnet: %s, paramID: %u, param: %s",
        false};
    return SetParam(fn, setter, num, vnet, paramID, internal, param, paramLen);
}

Bool VNL_SetDHCPIPToMAC(const char *vnet, const char *ip, const char *mac)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, ip: %s, mac: %s", (const void *)vnet,
           VNLShow(vnet), VNLShow(ip), VNLShow(mac));
    if (vnet == NULL || mac == NULL) {
        VNLLog(LOG_ERR, fn, "Invalid argument - vnet: %p, mac: %p", (const void *)vnet,
               (const void *)mac);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    if (ip == NULL) {
        VNLLog(LOG_INFO2, fn, "IP address is NULL");
    } else if (!VNLIsValidIP(ip)) {
        VNLLog(LOG_ERR, fn, "IP address is not valid: %s", ip);
        return FALSE;
    }
    char standard[18];
    if (!VNLMACStandardizeFormat(mac, standard)) {
        VNLLog(LOG_ERR, fn, "MAC address is not valid: %s", mac);
        return FALSE;
    }
    VNL_API_LOCK(FALSE);
    if (!VNLDHCPSetIPToMAC(num, ip, standard)) {
        VNLLog(LOG_ERR, fn, "Creating/Removing DHCP static mapping failed for vnet: %s", vnet);
        return FALSE;
    }
    VNLLog(LOG_OK, fn, "Creating/Removing DHCP static mapping succeeded for vnet: %s, ip: %s, mac: %s",
           vnet, VNLShow(ip), standard);
    return TRUE;
}

Bool VNL_GetDHCPIPToMAC(const char *vnet, char *ip, uint32 *ipLen, const char *mac)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    unsigned len = ipLen == NULL ? 0 : *ipLen;
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, ip: %p, iL: %p,%u, m: %p, %s", (const void *)vnet,
           VNLShow(vnet), (void *)ip, (void *)ipLen, len, (const void *)mac, VNLShow(mac));
    if (vnet == NULL || ip == NULL || ipLen == NULL || len < 16 || mac == NULL) {
        VNLLog(LOG_ERR, fn, "Invalid argument - ziriz: %p, ip: %p, ipLen: %p,%u, mac: %p",
               (const void *)vnet, (void *)ip, (void *)ipLen, len, (const void *)mac);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    char standard[18];
    if (!VNLMACStandardizeFormat(mac, standard)) {
        VNLLog(LOG_ERR, fn, "MAC address is not valid: %s", mac);
        return FALSE;
    }
    if (!VNLDHCPGetIPToMAC(num, ip, len, standard)) {
        VNLLog(LOG_ERR, fn, "Getting DHCP static IP address mapping failedvnet: %s, MAC: %s", vnet,
               standard);
        return FALSE;
    }
    *ipLen = (uint32)strlen(ip) + 1;
    VNLLog(LOG_INFO, fn, "Success in getting DHCP static IP mapping, vnet: %s, MAC: %s, IP: %s, len: %u",
           vnet, standard, ip, *ipLen);
    return TRUE;
}

Bool VNL_EnumDHCPIPToMAC(const char *vnet, uint32 *enumOffset, char *ip, uint32 *ipLen,
                         char *mac, uint32 *macLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    unsigned off = enumOffset == NULL ? 0 : *enumOffset;
    unsigned il = ipLen == NULL ? 0 : *ipLen;
    unsigned ml = macLen == NULL ? 0 : *macLen;
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s eO: %p,%u ip: %p, iL: %p,%u, mac: %p, mL: %p,%u",
           (const void *)vnet, VNLShow(vnet), (void *)enumOffset, off, (void *)ip, (void *)ipLen,
           il, (void *)mac, (void *)macLen, ml);
    if (vnet == NULL || enumOffset == NULL || ip == NULL || ipLen == NULL || mac == NULL ||
        macLen == NULL || il < 16 || ml < 18) {
        VNLLog(LOG_ERR, fn,
               "Invalid argument: vnet: %p,%s enumOffset: %p,%u ip: %p, ipLen: %p,%u, mac: %p, macLen: %p,%u",
               (const void *)vnet, VNLShow(vnet), (void *)enumOffset, off, (void *)ip,
               (void *)ipLen, il, (void *)mac, (void *)macLen, ml);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    if (!VNLDHCPEnumIPToMAC(num, enumOffset, ip, il, mac, ml)) {
        VNLLog(LOG_ERR, fn, "No DHCP IP to MAC mappings to enumerate");
        return FALSE;
    }
    *ipLen = (uint32)strlen(ip) + 1;
    *macLen = (uint32)strlen(mac) + 1;
    VNLLog(LOG_INFO2, fn,
           "DHCP IP to MAC mapping enumerated, vnet: %s, ip: %s, len: %u, mac: %s, len: %u", vnet,
           ip, *ipLen, mac, *macLen);
    return TRUE;
}

Bool VNL_SetNATParam(const char *vnet, uint32 paramID, const char *param, uint32 paramLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, pID: %u, p: %p,%.*s, pL: %u", (const void *)vnet,
           VNLShow(vnet), paramID, (const void *)param, param == NULL ? 4 : (int)paramLen,
           param == NULL ? "null" : param, paramLen);
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - ziriz: %p");
    if (num < 0) {
        return FALSE;
    }
    uint32 internal = VNLNATMapIntParamID(paramID);
    if (internal == VNL_NAT_PARAM_MAX) {
        VNLLog(LOG_ERR, fn, "Unsupported NAT parameter: %u", paramID);
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "Mapped external parameter ID: %u to internal parameter ID: %u", paramID,
           internal);
    static const ParamSetter setter = {
        VNLNATRemoveParam,
        VNLNATSetParameter,
        "Deleted value for NAT parameter: %u for vnet: %s",
        "Deleting NAT parameter: %u failed for vnet: %s",
        "Memory allocation failure for NAT param string",
        "Setting value for NAT parameter: %u, %s succeeded for vnet: %s",
        "Setting value for NAT parameter: %u, %s failed for vnet: %s",
        true};
    return SetParam(fn, setter, num, vnet, paramID, internal, param, paramLen);
}

Bool VNL_GetNATParam(const char *vnet, uint32 paramID, Bool useDefault, char *param,
                     uint32 *paramLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    if (vnet == NULL || param == NULL || paramLen == NULL || *paramLen == 0) {
        VNLLog(LOG_ERR, fn, "Invalid argument");
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument");
    if (num < 0) {
        return FALSE;
    }
    uint32 internal = VNLNATMapIntParamID(paramID);
    if (internal == VNL_NAT_PARAM_MAX) {
        VNLLog(LOG_ERR, fn, "Unsupported NAT parameter ID: %u", paramID);
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "Mapped external NAT param ID: %u to internal param ID: %u", paramID,
           internal);
    if (!VNLNATGetParameter(num, internal, useDefault, param, *paramLen)) {
        VNLLog(LOG_ERR, fn, "Getting value of NAT Parameter: %u failed for vnet: %s", paramID, vnet);
        return FALSE;
    }
    *paramLen = (uint32)strlen(param) + 1;
    VNLLog(LOG_INFO2, fn, "Retrieved value of NAT parameter, paramID: %u, value: %s, len: %u for vnet: %s",
           paramID, param, *paramLen, vnet);
    return TRUE;
}

Bool VNL_SetNATPortForward(const char *vnet, Bool tcp, uint16 hostPort, const char *vmIP,
                           uint16 vmPort, const char *description, uint32 descriptionLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    int shown = description == NULL ? 4 : (int)(descriptionLen > 127 ? 127 : descriptionLen);
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, tcp: %u, hP: %u, vmIP: %p,%s, vmP: %u, d: %p,%.*s, dL: %u",
           (const void *)vnet, VNLShow(vnet), (unsigned)tcp, (unsigned)hostPort,
           (const void *)vmIP, VNLShow(vmIP), (unsigned)vmPort, (const void *)description, shown,
           description == NULL ? "null" : description, descriptionLen);
    if (vnet == NULL || hostPort == 0) {
        VNLLog(LOG_ERR, fn, "Invalid argument - ziriz: %p, hostPort: %u", (const void *)vnet,
               (unsigned)hostPort);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - ziriz: %p, hostPort: %u");
    if (num < 0) {
        return FALSE;
    }
    if (vmIP != NULL && (!VNLIsValidIP(vmIP) || vmPort == 0)) {
        VNLLog(LOG_ERR, fn, "Invalid VM IP: %s or port: %u", vmIP, (unsigned)vmPort);
        return FALSE;
    }
    char *copy = NULL;
    if (description != NULL && descriptionLen > VNL_MAX_DESCRIPTION - 1) {
        VNLLog(LOG_ERR, fn, "Description is too long, allowed is: %u bytes",
               (unsigned)VNL_MAX_DESCRIPTION);
        return FALSE;
    }
    if (description != NULL && descriptionLen == 0) {
        VNLLog(LOG_INFO2, fn, "Using a NULL description since, length is 0");
    } else if (description != NULL) {
        copy = CopyParam(description, descriptionLen);
        if (copy == NULL) {
            VNLLog(LOG_ERR, fn, "Error in memory allocation for NAT port forward description");
            return FALSE;
        }
    }
    Bool ok = FALSE;
    {
        VNLApiLock lock(fn);
        ok = lock.Held() && VNLNATSetPortForward(num, tcp, hostPort, vmIP, vmPort, copy);
        if (lock.Held() && !ok) {
            VNLLog(LOG_ERR, fn, "Setting/ Removing NAT Port Forward failed for vnet: %s, port: %u",
                   vnet, (unsigned)hostPort);
        }
    }
    if (ok && vmIP != NULL) {
        VNLLog(LOG_OK, fn,
               "Setting NAT Port Forward succeeded for vnet: %s, tcp: %u, hostPort: %u, vm IP: %s, vm port: %u, description: %s",
               vnet, (unsigned)tcp, (unsigned)hostPort, vmIP, (unsigned)vmPort, VNLShow(copy));
    } else if (ok) {
        VNLLog(LOG_OK, fn, "Removing NAT Port Forward succeeded for vnet: %s, tcp: %u, hostPort: %u",
               vnet, (unsigned)tcp, (unsigned)hostPort);
    }
    free(copy);
    return ok;
}

Bool VNL_GetNATPortForward(const char *vnet, Bool tcp, uint16 hostPort, char *vmIP,
                           uint32 *vmIPLen, uint16 *vmPort, char *description, uint32 *descLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    unsigned il = vmIPLen == NULL ? 0 : *vmIPLen;
    VNLLog(LOG_ARGS, fn,
           "Arguments - v: %p,%s, tcp: %u, hP: %u, vIP: %p, vIPL: %p, %u, vP: %p, d: %p, dL: %p,%u",
           (const void *)vnet, VNLShow(vnet), (unsigned)tcp, (unsigned)hostPort, (void *)vmIP,
           (void *)vmIPLen, il, (void *)vmPort, (void *)description, (void *)descLen,
           descLen == NULL ? 0u : *descLen);
    if (vnet == NULL || vmIP == NULL || vmIPLen == NULL || il < 16 || vmPort == NULL ||
        (description != NULL && descLen == NULL)) {
        VNLLog(LOG_ERR, fn,
               "Invalid argument - vnet: %p, vmIP: %p, vmIPLen: %p, %u, vmPort: %p, description: %p, descLen: %p",
               (const void *)vnet, (void *)vmIP, (void *)vmIPLen, il, (void *)vmPort,
               (void *)description, (void *)descLen);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    size_t dl = descLen == NULL ? 0 : *descLen;
    if (!VNLNATGetPortForward(num, tcp, hostPort, vmIP, il, vmPort, description, &dl)) {
        VNLLog(LOG_ERR, fn, "Getting NAT Port Forward failed on vnet: %s", vnet);
        return FALSE;
    }
    *vmIPLen = (uint32)strlen(vmIP) + 1;
    if (descLen != NULL) {
        *descLen = (uint32)dl;
    }
    VNLLog(LOG_INFO, fn,
           "Retrieved NAT Port forward record for vnet: %s, tcp: %u, hostport: %u, vmIP: %s, vmIPLen: %u, vmPort: %u, description: %s, description len: %u",
           vnet, (unsigned)tcp, (unsigned)hostPort, vmIP, *vmIPLen, (unsigned)*vmPort,
           description == NULL ? "null" : description, (unsigned)dl);
    return TRUE;
}

Bool VNL_EnumNATPortForward(const char *vnet, Bool tcp, uint32 *enumOffset, uint16 *hostPort,
                            char *vmIP, uint32 *vmIPLen, uint16 *vmPort, char *description,
                            uint32 *descLen)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    unsigned il = vmIPLen == NULL ? 0 : *vmIPLen;
    VNLLog(LOG_ARGS, fn,
           "Arguments - v: %p,%s, tcp: %u, eO: %p,%u, hP: %p, vIP: %p, vIPL: %p,%u, vP: %p, d: %p, dL: %p,%u",
           (const void *)vnet, VNLShow(vnet), (unsigned)tcp, (void *)enumOffset,
           enumOffset == NULL ? 0u : *enumOffset, (void *)hostPort, (void *)vmIP, (void *)vmIPLen,
           il, (void *)vmPort, (void *)description, (void *)descLen,
           descLen == NULL ? 0u : *descLen);
    if (vnet == NULL || enumOffset == NULL || hostPort == NULL || vmIP == NULL ||
        vmIPLen == NULL || il < 16 || vmPort == NULL || (description != NULL && descLen == NULL)) {
        VNLLog(LOG_ERR, fn,
               "Invalid argument, ziriz: %p, enumOffset: %p, vmIP: %p vmIPLen: %p, %u, vmPort: %p, description: %p, descLen: %p",
               (const void *)vnet, (void *)enumOffset, (void *)vmIP, (void *)vmIPLen, il,
               (void *)vmPort, (void *)description, (void *)descLen);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument, ziriz: %p");
    if (num < 0) {
        return FALSE;
    }
    size_t dl = descLen == NULL ? 0 : *descLen;
    if (!VNLNATEnumPortForward(num, tcp, enumOffset, hostPort, vmIP, il, vmPort, description, &dl)) {
        VNLLog(LOG_ERR, fn, "No ports to enumerate for vnet: %s", vnet);
        return FALSE;
    }
    *vmIPLen = (uint32)strlen(vmIP) + 1;
    if (descLen != NULL) {
        *descLen = (uint32)dl;
    }
    VNLLog(LOG_INFO2, fn,
           "Successfully enumerated NAT forwarde port, vnet: %s, tcp: %uenumOffset: %u, hostPort: %u, vmIP: %s, vmIPLen: %u, vmPort: %u, description: %s, description len: %u",
           vnet, (unsigned)tcp, *enumOffset, (unsigned)*hostPort, vmIP, *vmIPLen,
           (unsigned)*vmPort, description == NULL ? "null" : description, (unsigned)dl);
    return TRUE;
}

Bool VNL_GetVnetAdapterStatus(const char *vnet, Bool *installed, Bool *enabled)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    VNLLog(LOG_ARGS, fn, "Arguments - v: %p,%s, i: %p, e: %p", (const void *)vnet, VNLShow(vnet),
           (void *)installed, (void *)enabled);
    if (vnet == NULL || installed == NULL || enabled == NULL) {
        VNLLog(LOG_ERR, fn, "Invalid argument - vnet: %p, installed: %p, e: %p", (const void *)vnet,
               (void *)installed, (void *)enabled);
        return FALSE;
    }
    int num = VNLApiVnetArg(fn, vnet, "Invalid argument - vnet: %p");
    if (num < 0) {
        return FALSE;
    }
    *installed = FALSE;
    *enabled = FALSE;
    if (!VNLVnetIsOptionConfigured(num, VNET_OPTION_HOSTONLY_ADAPTER)) {
        VNLLog(LOG_ERR, fn, "Hostonly virtual adapter is not configured on vnet: %s", vnet);
        return TRUE;
    }
    *installed = TRUE;
    VNLLog(LOG_INFO2, fn, "Hostonly virtual adapter is configured on vnet: %s", vnet);
    char name[VNL_ADAPTER_NAME_LEN];
    AdapterStatus status;
    if (!VNLApiAdapterStatus(num, name, &status)) {
        VNLLog(LOG_ERR, fn, "Failed to get the name of hostonly adapter for vnet: %s", vnet);
        return FALSE;
    }
    if (status == ADAPTER_STATUS_NONE) {
        VNLLog(LOG_ERR, fn, "Could not determing runtime status of adapter on vnet: %s", vnet);
        return FALSE;
    }
    *enabled = status == ADAPTER_STATUS_ENABLED;
    VNLLog(LOG_INFO2, fn, "Hostonly virtual adapter is %s on vnet: %s",
           *enabled ? "enabled" : "disabled", vnet);
    return TRUE;
}

namespace {

struct FileUpdate {
    ServiceName service;
    const char *checkingText;
    const char *runningText;
    Bool (*inUse)(int vnet);
    TypeOfFile configFile;  // what removing takes away
    Bool (*update)(int vnet);
    const char *successText;
    const char *failureText;
};

Bool UpdateFromConfig(const char *fn, const FileUpdate &u, const char *vnet)
{
    int num = VNLApiNamedVnet(fn, vnet, "Invalid argument - ziriz: %p");
    if (num < 0) {
        return FALSE;
    }
    VNLLog(LOG_INFO2, fn, "%s", u.checkingText);
    if (VNLServiceStatus(num, u.service) != VNL_SERVICE_STATUS_STOPPED) {
        VNLLog(LOG_ERR, fn, "%s", u.runningText);
        return FALSE;
    }
    VNL_API_LOCK(FALSE);
    Bool inUse = u.inUse(num);
    const char *action = inUse ? "Writing" : "Removing";
    char path[VNL_MAX_PATH * 2];
    // Removing from a vnet that has no configuration file does nothing worth a line.
    bool nothingToDo = !inUse && VNLGetFileName(num, u.configFile, path, sizeof path) &&
                       access(path, F_OK) != 0 && errno == ENOENT;
    Bool ok = u.update(num);
    VNLLog(!ok ? LOG_ERR : nothingToDo ? LOG_INFO2 : LOG_OK, fn,
           ok ? u.successText : u.failureText, action, vnet);
    return ok;
}

}  // namespace

Bool VNL_UpdateDHCPFromConfig(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    static const FileUpdate u = {
        VNET_SERVICE_DHCP,
        "Checking to see if DHCP service is running",
        "DHCP service is not in stopped state on this vnet, Cannot update config files",
        VNLGetVnetUseDHCP,
        DHCPCONFIG_FILE,
        VNLDHCPUpdateFromConfig,
        "%s DHCP configuration file succeeded for vnet: %s",
        "%s DHCP configuration file failed for vnet: %s"};
    return UpdateFromConfig(apiFrame.Name(), u, vnet);
}

Bool VNL_UpdateNATFromConfig(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    static const FileUpdate u = {
        VNET_SERVICE_NAT,
        "Checking to see if NAT service is running",
        "NAT service is not in stopped state on this vnet,Cannot update config information",
        VNLGetVnetUseNAT,
        NATCONFIG_FILE,
        VNLNATUpdateFromConfig,
        "%s NAT configuration file succeeded for vnet: %s",
        "%s NAT configuration file failed for vnet: %s"};
    return UpdateFromConfig(apiFrame.Name(), u, vnet);
}

namespace {

void EnableAgain(const char *fn, int num, const char *vnet)
{
    if (VNLVirtAdapterEnable(num)) {
        VNLLog(LOG_OK, fn, "Successfully updated adapter from config on vnet: %s", vnet);
    } else {
        VNLLog(LOG_ERR, fn, "Failed to enable the virtual adapter on vnet: %s", vnet);
    }
}

}  // namespace

Bool VNL_UpdateAdapterFromConfig(const char *vnet)
{
    VNL_API_FRAME(FALSE);
    const char *fn = apiFrame.Name();
    int num = VNLApiNamedVnet(fn, vnet, "Invalid argument - ziriz: %p");
    if (num < 0) {
        return FALSE;
    }
    VNL_API_LOCK(FALSE);
    char name[VNL_ADAPTER_NAME_LEN];
    if (!VNLVnetIsOptionConfigured(num, VNET_OPTION_HOSTONLY_ADAPTER)) {
        VNLLog(LOG_ERR, fn, "Hostonly adapter not configured for vnet: %s", vnet);
        Bool disabled = VNLVirtAdapterDisable(num);
        if (!disabled) {
            VNLGetVnetVirtAdapter(num, name, sizeof name);
            VNLLog(LOG_ERR, fn, "Failed to disable hostonly adapter: %s for vnet: %s", name, vnet);
        }
        Bool stopped = VNLServiceStop(num, VNET_SERVICE_NETIFUP);
        if (!stopped) {
            VNLLog(LOG_ERR, fn, "Failed to stop netifup service for vnet: %s", vnet);
        }
        return disabled && stopped;
    }
    AdapterStatus status;
    if (!VNLApiAdapterStatus(num, name, &status)) {
        VNLLog(LOG_ERR, fn, "Failed to get the name of hostonly adapter for vnet: %s", vnet);
        return FALSE;
    }
    switch (status) {
        case ADAPTER_STATUS_NOT_FOUND:
        case ADAPTER_STATUS_DISABLED:
            VNLLog(LOG_ERR, fn, "Adapter is currently disabled, nothing to update on vnet: %s", vnet);
            return TRUE;
        case ADAPTER_STATUS_ENABLED:
            if (!VNLVirtAdapterDisable(num)) {
                VNLLog(LOG_ERR, fn, "Failed to disable hostonly adapter: %s for vnet: %s", name, vnet);
                return FALSE;
            }
            VNLLog(LOG_INFO, fn, "Successfully disabled hostonly adapter: %s for vnet: %s", name, vnet);
            EnableAgain(fn, num, vnet);
            return TRUE;
        case ADAPTER_STATUS_NONE:
        default:
            EnableAgain(fn, num, vnet);
            return FALSE;
    }
}
