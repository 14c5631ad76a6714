// NAT parameters of a vnet with their defaults, its port forwards, and "nat.conf", which the
// library writes whole from the database (after a backup copy).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vnetlibInt.h"

namespace {

struct NatParam {
    const char *name;
    const char *field;
};

// Indexed by (identifier - VNL_NAT_PARAM_BASE).
const NatParam kNatParams[] = {
    {"", ""},
    {"\"gateway ip\"", "NAT_PARAM_GATEWAY_IP"},
    {"\"gateway netmask\"", "NAT_PARAM_INT_GATEWAY_IPSUBNETMASK"},
    {"", ""},
    {"\"configport\"", "NAT_PARAM_CONFIG_PORT"},
    {"\"activeFTP\"", "NAT_PARAM_ACTIVE_FTP"},
    {"\"allowAnyOUI\"", "NAT_PARAM_ALLOW_ANY_OUI"},
    {"\"device\"", "NAT_PARAM_DEVICE"},
    {"\"timeout\"", "NAT_PARAM_UDP_TIMEOUT"},
    {"", ""},
};

const char kHeader[] = "# Linux NAT configuration file\n";
const char kHostSection[] = "[host]\n";
const char kIPDesc[] = "# NAT gateway address\n";
const char kIPParam[] = "ip = %s\n";
const char kNetmaskParam[] = "netmask = %s\n";
const char kDeviceDesc[] = "# ZIriz device if not specified on command line\n";
const char kDeviceParam[] = "device = %s\n";
const char kActiveFTPDesc[] =
    "# Allow PORT/EPRT FTP commands (they need incoming TCP stream ...)\n";
const char kActiveFTPParam[] = "activeFTP = %s\n";
const char kAllowAnyOUIDesc[] =
    "# Allows the source to have any OUI.  Turn this one if you change the OUI\n"
    "# in the MAC address of your virtual machines.\n";
const char kAllowAnyOUIParam[] = "allowAnyOUI = %s\n";
const char kUDPSection[] = "[udp]\n";
const char kUDPTimeoutDesc[] =
    "# Timeout in seconds, 0 = no timeout, default = 60; real value might\n"
    "# be up to 100% longer\n";
const char kUDPTimeoutParam[] = "timeout = %s\n";
const char kIncomingUDPSection[] = "[incomingudp]\n";
const char kIncomingTCPSection[] = "[incomingtcp]\n";
const char kPortForwardParam[] = "%u = %s:%u\n";

bool KnownParam(uint32 paramID)
{
    return paramID > VNL_NAT_PARAM_BASE && paramID <= VNL_NAT_PARAM_MAX;
}

// Digits only, with a value from min to max.
bool IsDecimalInRange(const char *text, uint64 min, uint64 max)
{
    if (text == NULL || *text == '\0' || strlen(text) > 10) {
        return false;
    }
    uint64 value = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + (*p - '0');
    }
    return value >= min && value <= max;
}

bool CopyValue(const char *value, char *buffer, size_t len, uint32 paramID, const char *function)
{
    if (buffer == NULL || strlen(value) + 1 > len) {
        VNLLog(LOG_ERR, function, "Insufficient space to store NAT param %d.", (int)paramID);
        return false;
    }
    strcpy(buffer, value);
    return true;
}

// Writes one "%u = %s:%u" line per forward of the protocol.
bool WriteForwards(FILE *f, int vnet, bool tcp)
{
    uint32 offset = 0;
    uint16 hostPort, vmPort;
    char vmIP[16];
    while (VNLNetCfgEnumNATPortFwd(NULL, vnet, tcp, &offset, &hostPort, vmIP, sizeof vmIP, &vmPort,
                                   NULL, NULL)) {
        if (fprintf(f, kPortForwardParam, hostPort, vmIP, vmPort) < 0) {
            VNLLog(LOG_ERR, "VNLNATUpdateFromConfig",
                   "fprintf: failed while writing NAT config %s port forward header, error: %s",
                   tcp ? "TCP" : "UDP", strerror(errno));
            return false;
        }
    }
    return true;
}

bool Put(FILE *f, const char *text, const char *what)
{
    if (fputs(text, f) < 0) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "%s, error: %s", what, strerror(errno));
        return false;
    }
    return true;
}

bool PutParam(FILE *f, const char *desc, const char *format, const char *value, const char *what)
{
    if ((desc != NULL && fputs(desc, f) < 0) || fprintf(f, format, value) < 0) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "%s, error: %s", what, strerror(errno));
        return false;
    }
    return true;
}

struct NatValues {
    char gateway[16];
    char netmask[16];
    char device[256];
    char activeFTP[10];
    char allowAnyOUI[10];
    char timeout[10];
};

bool WriteNatFile(FILE *f, int vnet, const NatValues &v)
{
    const char *ftpFailure = "fputs/fprintf: failed while writing NAT config active FTP value";
    bool ok =
        Put(f, kHeader, "fputs: failed while writing NAT config file header") &&
        Put(f, kHostSection, "fputs: failed while writing NAT config file host section header") &&
        PutParam(f, kIPDesc, kIPParam, v.gateway,
                 "fputs/fprintf: failed while writing NAT config IP gateway") &&
        PutParam(f, NULL, kNetmaskParam, v.netmask,
                 "fprintf: failed while writing NAT config netmask") &&
        PutParam(f, kDeviceDesc, kDeviceParam, v.device,
                 "fputs/fprintf: failed while writing NAT config device") &&
        PutParam(f, kActiveFTPDesc, kActiveFTPParam, v.activeFTP, ftpFailure) &&
        PutParam(f, kAllowAnyOUIDesc, kAllowAnyOUIParam, v.allowAnyOUI, ftpFailure) &&
        Put(f, kUDPSection, "fputs: failed while writing NAT config UDP sectionheader") &&
        PutParam(f, kUDPTimeoutDesc, kUDPTimeoutParam, v.timeout,
                 "fputs/fprintf: failed while writing NAT config UDP timeout value") &&
        Put(f, kIncomingUDPSection,
            "fputs: failed while writing NAT config UDP port forward header") &&
        WriteForwards(f, vnet, false);
    if (ok) {
        Put(f, "\n", "fputs: failed while writing");
        ok = Put(f, kIncomingTCPSection,
                 "fputs: failed while writing NAT config TCP port forward header") &&
             WriteForwards(f, vnet, true);
    }
    if (ok) {
        Put(f, "\n", "fputs: failed while writing");
    }
    return ok;
}

bool LookUpValues(int vnet, NatValues *v)
{
    const struct {
        uint32 paramID;
        char *buffer;
        size_t size;
        const char *failure;
    } lookups[] = {
        {VNL_NAT_PARAM_GATEWAY_IP, v->gateway, sizeof v->gateway,
         "Failure in looking up NAT gateway address"},
        {VNL_NAT_PARAM_GATEWAY_NETMASK, v->netmask, sizeof v->netmask,
         "Failure in looking up NAT netmask"},
        {VNL_NAT_PARAM_DEVICE, v->device, sizeof v->device, "Failure in looking up NAT device"},
        {VNL_NAT_PARAM_ACTIVE_FTP, v->activeFTP, sizeof v->activeFTP,
         "Failure in looking up value of Active FTP"},
        {VNL_NAT_PARAM_ALLOW_ANY_OUI, v->allowAnyOUI, sizeof v->allowAnyOUI,
         "Failure in looking up value of allow any oui"},
        {VNL_NAT_PARAM_UDP_TIMEOUT, v->timeout, sizeof v->timeout,
         "Failure in looking up value of timeout"},
    };
    for (const auto &l : lookups) {
        if (!VNLNATGetParameter(vnet, l.paramID, TRUE, l.buffer, l.size)) {
            VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "%s", l.failure);
            return false;
        }
    }
    return true;
}

bool RemoveNatFiles(int vnet)
{
    bool ok = VNLRemoveFile(vnet, NATCONFIG_FILE, NULL) && VNLRemoveFile(vnet, NATCONFIG_FILE_BAK, NULL);
    VNLRemoveFile(vnet, NAT_DIR, NULL);
    VNLRemoveFile(vnet, ZIRIZ_DIR, NULL);
    if (!ok || VNLFileExists(vnet, NATCONFIG_FILE, NULL) ||
        VNLFileExists(vnet, NATCONFIG_FILE_BAK, NULL)) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "Removing NAT configuration files failed");
        return false;
    }
    return true;
}

bool WriteNatConfig(int vnet)
{
    NatValues values;
    if (!LookUpValues(vnet, &values)) {
        return false;
    }
    char path[VNL_MAX_PATH * 2], backup[VNL_MAX_PATH * 2];
    bool created = false;
    if (!VNLFileExists(vnet, NATCONFIG_FILE, NULL)) {
        created = VNLCreateFile(vnet, ZIRIZ_DIR, NULL) && VNLCreateFile(vnet, NAT_DIR, NULL) &&
                  VNLCreateFile(vnet, NATCONFIG_FILE, NULL);
        if (!created) {
            VNLLog(LOG_ERR, "VNLNATUpdateFromConfig",
                   "Failed to create ziriz directory, or NAT directory or NAT config file");
        }
    } else if (!VNLGetFileName(vnet, NATCONFIG_FILE, path, sizeof path)) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "Cannot get the NAT config file name");
        return false;
    } else if (!VNLGetFileName(vnet, NATCONFIG_FILE_BAK, backup, sizeof backup)) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "Cannot get the NAT config backup file name");
        return false;
    } else if (!VNLCopyFile(path, backup)) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "Failed to backup NAT file");
        return false;
    }
    if (!VNLGetFileName(vnet, NATCONFIG_FILE, path, sizeof path)) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "Cannot get the NAT config file name");
        return false;
    }
    FILE *f = fopen(path, "we");
    if (f == NULL) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "fopen: failed to open NAT config file, error: %s",
               strerror(errno));
        return false;
    }
    bool ok = WriteNatFile(f, vnet, values);
    ok = fclose(f) == 0 && ok;
    if (!ok && created) {
        VNLLog(LOG_ERR, "VNLNATUpdateFromConfig", "Removing newly created NAT directory and config file");
        VNLRemoveFile(vnet, NATCONFIG_FILE, NULL);
        VNLRemoveFile(vnet, NAT_DIR, NULL);
    }
    return ok;
}

}  // namespace

const char *VNLNATMapParamIDToName(uint32 paramID)
{
    return KnownParam(paramID) ? kNatParams[paramID - VNL_NAT_PARAM_BASE].name : "";
}

const char *VNLNATMapParamIDToConfigOption(uint32 paramID)
{
    return KnownParam(paramID) ? kNatParams[paramID - VNL_NAT_PARAM_BASE].field : NULL;
}

uint32 VNLNATMapIntParamID(uint32 publicID)
{
    static const struct {
        uint32 publicID;
        uint32 internal;
    } kMap[] = {{9027, VNL_NAT_PARAM_GATEWAY_IP},
                {9030, VNL_NAT_PARAM_CONFIG_PORT},
                {9031, VNL_NAT_PARAM_ACTIVE_FTP},
                {9032, VNL_NAT_PARAM_ALLOW_ANY_OUI},
                {9033, VNL_NAT_PARAM_UDP_TIMEOUT}};
    for (const auto &m : kMap) {
        if (m.publicID == publicID) {
            return m.internal;
        }
    }
    VNLLog(LOG_ERR, __func__, "Could not map external paramID: %u", publicID);
    return VNL_NAT_PARAM_MAX;
}

Bool VNLNATSetParameter(int vnet, uint32 paramID, const char *value)
{
    VNLFunctionFrame frame(__func__, __LINE__);
    const char *name = VNLNATMapParamIDToName(paramID);
    bool valid = false;
    switch (paramID) {
        case VNL_NAT_PARAM_GATEWAY_IP:
            valid = VNLIsValidIP(value);
            if (!valid) {
                VNLLog(LOG_ERR, __func__, "Invalid IP address value: %s for NAT parameter: %s on vnet: %d",
                       value, name, vnet);
            }
            break;
        case VNL_NAT_PARAM_CONFIG_PORT:
            valid = IsDecimalInRange(value, 1, 65535);
            if (!valid) {
                VNLLog(LOG_ERR, __func__, "Invalid config port value: %s for NAT parameter: %s on vnet: %d ",
                       value, name, vnet);
            }
            break;
        case VNL_NAT_PARAM_ACTIVE_FTP:
        case VNL_NAT_PARAM_ALLOW_ANY_OUI:
        case VNL_NAT_PARAM_UDP_TIMEOUT:
            valid = value != NULL &&
                    (paramID == VNL_NAT_PARAM_UDP_TIMEOUT
                         ? IsDecimalInRange(value, 0, INT32_MAX)
                         : strcmp(value, "0") == 0 || strcmp(value, "1") == 0);
            if (!valid) {
                VNLLog(LOG_ERR, __func__, "Invalid value: %s for NAT parameter: %s on vnet: %d",
                       value == NULL ? "(null)" : value, name, vnet);
            }
            break;
        default:
            VNLLog(LOG_ERR, __func__, "Unrecognized NAT parameter ID: %u", paramID);
            break;
    }
    Bool result = FALSE;
    if (valid) {
        result = VNLSetVnetCfg(vnet, VNLNATMapParamIDToConfigOption(paramID), value);
        if (result) {
            VNLLog(LOG_INFO2, __func__, "Successfully set value of NAT parameter: %s to value: %s for vnet: %d",
                   name, value, vnet);
        } else {
            VNLLog(LOG_ERR, __func__, "Setting value of NAT parameter: %s failed for vnet: %d", name,
                   vnet);
        }
    }
    return result;
}

Bool VNLNATGetParameter(int vnet, uint32 paramID, Bool useDefault, char *buffer, size_t len)
{
    VNLFunctionFrame frame(__func__, __LINE__);
    Bool result = FALSE;
    if (!KnownParam(paramID)) {
        VNLLog(LOG_ERR, __func__, "Unrecognized NAT parameter ID: %d", (int)paramID);
    } else {
        const char *name = VNLNATMapParamIDToName(paramID);
        const char *value = VNLGetVnetCfg(vnet, VNLNATMapParamIDToConfigOption(paramID));
        if (value != NULL) {
            result = CopyValue(value, buffer, len, paramID, __func__);
            if (result) {
                VNLLog(LOG_INFO2, __func__, "Value of NAT parameter: %s is: %s for vnet: %d", name,
                       value, vnet);
            }
        } else {
            VNLLog(LOG_INFO2, __func__, "Value of NAT parameter: %s not found in configuration for vnet: %d",
                   name, vnet);
            if (useDefault) {
                VNLLog(LOG_INFO2, __func__, "Reverting to default value");
                result = VNLNATGetParamDefault(vnet, paramID, buffer, len);
                if (!result) {
                    VNLLog(LOG_ERR, __func__, "Failure in getting default value of parameter");
                }
            }
        }
    }
    return result;
}

Bool VNLNATGetParamDefault(int vnet, uint32 paramID, char *buffer, size_t len)
{
    VNLFunctionFrame frame(__func__, __LINE__);
    std::string value;
    bool ok = true;
    char text[256];
    switch (paramID) {
        case VNL_NAT_PARAM_GATEWAY_IP: {
            uint32 subnet;
            if (!VNLGetHostOnlySubnet(vnet, &subnet)) {
                VNLLog(LOG_ERR, __func__, "Could not get subnet address for vnet: %d", vnet);
                ok = false;
            } else {
                VNLIPInt2Str(subnet + 2, text);
                value = text;
            }
            break;
        }
        case VNL_NAT_PARAM_GATEWAY_NETMASK:
            ok = VNLGetVnetSubnetMask(vnet, text, sizeof text);
            if (!ok) {
                VNLLog(LOG_ERR, __func__, "Could not get subnet netmask for vnet: %d", vnet);
            }
            value = text;
            break;
        case VNL_NAT_PARAM_CONFIG_PORT:
            value = "33445";
            break;
        case VNL_NAT_PARAM_ACTIVE_FTP:
        case VNL_NAT_PARAM_ALLOW_ANY_OUI:
            value = "1";
            break;
        case VNL_NAT_PARAM_DEVICE:
            ok = VNLConvVnetNumToName(vnet, text);
            if (!ok) {
                VNLLog(LOG_ERR, __func__, "Could not get ziriz name for vnet: %d", vnet);
            }
            value = std::string("/dev/") + text;
            break;
        case VNL_NAT_PARAM_UDP_TIMEOUT:
            value = "60";
            break;
        default:
            VNLLog(LOG_ERR, __func__, "Unrecognized NAT parameter ID: %d", (int)paramID);
            ok = false;
            break;
    }
    ok = ok && CopyValue(value.c_str(), buffer, len, paramID, __func__);
    if (ok) {
        VNLLog(LOG_INFO2, __func__, "Default value of NAT parameter: %s is: %s for vnet: %d",
               VNLNATMapParamIDToName(paramID), value.c_str(), vnet);
    }
    return ok;
}

Bool VNLNATRemoveParam(int vnet, uint32 paramID)
{
    if (!KnownParam(paramID)) {
        VNLLog(LOG_ERR, __func__, "Unrecognized NAT parameter ID: %d", (int)paramID);
        return FALSE;
    }
    const char *field = VNLNATMapParamIDToConfigOption(paramID);
    if (field[0] == '\0' || VNLGetVnetCfg(vnet, field) == NULL) {
        return TRUE;
    }
    if (!VNLRemoveVnetCfg(vnet, field)) {
        VNLLog(LOG_ERR, __func__, "Failure while removing value of NAT parameter");
        return FALSE;
    }
    return TRUE;
}

Bool VNLNATRemoveConfig(int vnet)
{
    VNLFunctionFrame frame(__func__, __LINE__);
    static const struct {
        uint32 paramID;
        const char *failure;
    } kOrder[] = {
        {VNL_NAT_PARAM_GATEWAY_IP, "Failure while removing value for NAT parameter Gateway IP Address"},
        {VNL_NAT_PARAM_GATEWAY_NETMASK, "Failure while removing value for NAT parameter Gateway netmask"},
        {VNL_NAT_PARAM_CONFIG_PORT, "Failure while removing value for NAT parameter Config port"},
        {VNL_NAT_PARAM_DEVICE, "Failure while removing value for NAT parameter device"},
        {VNL_NAT_PARAM_ACTIVE_FTP, "Failure while removing value for NAT parameter active FTP"},
        {VNL_NAT_PARAM_ALLOW_ANY_OUI, "Failure while removing value for NAT parameter allow any OUI"},
        {VNL_NAT_PARAM_UDP_TIMEOUT, "Failure while setting value for NAT parameter UDP timeout"},
    };
    Bool result = TRUE;
    for (const auto &p : kOrder) {
        if (!VNLNATRemoveParam(vnet, p.paramID)) {
            VNLLog(LOG_ERR, __func__, "%s", p.failure);
            result = FALSE;
        }
    }
    VNLNetCfgRemoveAllNATPortFwd(NULL, vnet, TRUE, TRUE, TRUE);
    return result;
}

Bool VNLNATUpdateFromConfig(int vnet)
{
    VNLFunctionFrame frame(__func__, __LINE__);
    Bool result = VNLGetVnetUseNAT(vnet) ? WriteNatConfig(vnet) : RemoveNatFiles(vnet);
    return result;
}

Bool VNLNATSetPortForward(int vnet, Bool tcp, uint16 hostPort, const char *vmIP, uint16 vmPort,
                          const char *description)
{
    if (vmIP == NULL) {
        return VNLNetCfgRemoveNATPortFwd(NULL, vnet, tcp, hostPort);
    }
    return VNLNetCfgAddNATPortFwd(NULL, vnet, tcp, hostPort, vmIP, vmPort, description, FALSE);
}

Bool VNLNATGetPortForward(int vnet, Bool tcp, uint16 hostPort, char *vmIP, size_t vmIPSize,
                          uint16 *vmPort, char *description, size_t *descriptionLen)
{
    return VNLNetCfgLookupNATPortFwd(NULL, vnet, tcp, hostPort, vmIP, vmIPSize, vmPort,
                                     description, descriptionLen);
}

Bool VNLNATEnumPortForward(int vnet, Bool tcp, uint32 *enumOffset, uint16 *hostPort, char *vmIP,
                           size_t vmIPSize, uint16 *vmPort, char *description,
                           size_t *descriptionLen)
{
    return VNLNetCfgEnumNATPortFwd(NULL, vnet, tcp, enumOffset, hostPort, vmIP, vmIPSize, vmPort,
                                   description, descriptionLen);
}
