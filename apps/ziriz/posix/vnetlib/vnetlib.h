// The virtual network library: the host's virtual networks ("ziriz" 0 to 255) and the
// networking database that describes them.
#pragma once

#include "vm_basic_types.h"

#define VNL_NUM_VNETS 256
// The library log (a Mac path, below $OMBRIX_ROOT).
#define VNL_DEFAULT_LOG_PATH "/var/log/vnetlib"

typedef struct VNL_VirtualNetworkId {
    uint32 version;      // 1
    uint32 networkType;  // 1: a ziriz given by number
    union {
        int32 number;  // -1 for no network where a call allows it
        uint8 id[20];
    } networkName;
} VNL_VirtualNetworkId;

typedef struct VNL_HostAdapter {
    uint32 version;  // 1
    struct VNL_HostAdapter *next;
    VNL_VirtualNetworkId network;
    uint32 status;
    char printName[128];
    char driverName[128];
    union {
        char guid[128];
        char devName[128];
        char bsdName[128];  // the interface name on this platform
    } SystemName;
} VNL_HostAdapter;

typedef struct VNL_HostAdapterList {
    uint32 version;  // 1
    uint32 numAdapters;
    VNL_HostAdapter *firstAdapter;
} VNL_HostAdapterList;

// As an answer every flag is 0 or 1; as a filter 0 = no matter, 1 = set, 2 = not set.
typedef struct VNL_Feature {
    uint8 dhcp;
    uint8 nat;
    uint8 bridge;
    uint8 hostOnlyAdapter;
} VNL_Feature;

typedef struct VNL_FeatureStruct {
    uint32 version;  // 1
    VNL_VirtualNetworkId network;
    Bool hasSubnet;
    uint8 _pad[3];
    union {
        VNL_Feature CF;  // configured
        uint8 _cfPad[32];
    };
    union {
        VNL_Feature RT;  // running
        uint8 _rtPad[32];
    };
} VNL_FeatureStruct;

#define VNL_DHCP_LEASE_START_IP 13350u
#define VNL_DHCP_LEASE_END_IP 13351u
#define VNL_DHCP_SUBNET_DEFAULT_LEASE_TIME 13354u
#define VNL_DHCP_SUBNET_MAX_LEASE_TIME 13355u

#define VNL_NAT_GATEWAY_IP 9027u
#define VNL_NAT_CONFIG_PORT 9030u
#define VNL_NAT_ACTIVE_FTP 9031u
#define VNL_NAT_ALLOW_ANY_OUI 9032u
#define VNL_NAT_UDP_TIMEOUT 9033u

#define VNL_SERVICE_BRIDGE 0x8801u
#define VNL_SERVICE_DHCP 0x8802u
#define VNL_SERVICE_NAT 0x8803u
#define VNL_SERVICE_NETIFUP 0x8804u
#define VNL_SERVICE_NETDETECT 0x8805u

#define VNL_SERVICE_STATUS_STOPPED 0x8404u
#define VNL_SERVICE_STATUS_RUNNING 0x8408u
#define VNL_SERVICE_STATUS_UNKNOWN 0x8420u

Bool VNL_Load(void);
void VNL_Unload(void);
uint32 VNL_Version(void);

// Answers of the default networking database, without locking it.
Bool VNL_VnetCfgAddAnswer(const char *key, const char *value);
Bool VNL_VnetCfgRemoveAnswer(const char *key);
// *value belongs to the database and stays valid until the key changes.
Bool VNL_VnetCfgGetAnswer(const char *key, const char **value);

Bool VNL_SetDefaultLogLevel(uint32 mask);
uint32 VNL_GetDefaultLogLevel(void);
Bool VNL_SetCurrentLogLevel(uint32 mask);
uint32 VNL_GetCurrentLogLevel(void);

// Calls on one network. Text buffers for addresses and masks hold at least 16 bytes, for
// MAC addresses 18; a length taken by pointer is the size on entry and the text length plus
// one on success.
uint32 VNL_GetNumberOfVnets(void);
Bool VNL_GetVnetFeatures(VNL_FeatureStruct *ft);
Bool VNL_FindVnetWithFeatures(VNL_FeatureStruct *ft);
Bool VNL_AssignSubnetAddressToVnet(const char *vnet, Bool overwriteExisting);
// The ping program the subnet probe runs (below the host root, else on PATH); FALSE when
// there is none.
Bool VNL_FindPingProgram(char *path, size_t size);
Bool VNL_GetVnetSubnetAddr(const char *vnet, char *addr, uint32 *addrLen);
Bool VNL_SetVnetSubnetAddr(const char *vnet, const char *subnet);
Bool VNL_GetVnetSubnetMask(const char *vnet, char *mask, uint32 *maskLen);
Bool VNL_SetVnetSubnetMask(const char *vnet, const char *mask);
Bool VNL_GetVnetAdapterAddr(const char *vnet, char *addr, uint32 *addrLen, Bool useDefault);
Bool VNL_SetVnetAdapterAddr(const char *vnet, const char *adapter);
Bool VNL_SetVnetUseAdapter(const char *vnet, Bool useAdapter, Bool cleanup);
Bool VNL_GetVnetUseDHCP(const char *vnet);
Bool VNL_SetVnetUseDHCP(const char *vnet, Bool useDHCP, Bool cleanup);
Bool VNL_GetDHCPParam(const char *vnet, uint32 paramID, Bool useDefault, char *param,
                      uint32 *paramLen);
Bool VNL_SetDHCPParam(const char *vnet, uint32 paramID, const char *param, uint32 paramLen);
Bool VNL_SetDHCPIPToMAC(const char *vnet, const char *ip, const char *mac);
Bool VNL_GetDHCPIPToMAC(const char *vnet, char *ip, uint32 *ipLen, const char *mac);
Bool VNL_EnumDHCPIPToMAC(const char *vnet, uint32 *enumOffset, char *ip, uint32 *ipLen,
                         char *mac, uint32 *macLen);
Bool VNL_SetVnetUseNAT(const char *vnet, Bool useNAT, Bool cleanup);
Bool VNL_GetVnetUseNAT(const char *vnet);
Bool VNL_SetNATParam(const char *vnet, uint32 paramID, const char *param, uint32 paramLen);
Bool VNL_GetNATParam(const char *vnet, uint32 paramID, Bool useDefault, char *param,
                     uint32 *paramLen);
Bool VNL_SetNATPortForward(const char *vnet, Bool tcp, uint16 hostPort, const char *vmIP,
                           uint16 vmPort, const char *description, uint32 descriptionLen);
Bool VNL_GetNATPortForward(const char *vnet, Bool tcp, uint16 hostPort, char *vmIP,
                           uint32 *vmIPLen, uint16 *vmPort, char *description, uint32 *descLen);
Bool VNL_EnumNATPortForward(const char *vnet, Bool tcp, uint32 *enumOffset, uint16 *hostPort,
                            char *vmIP, uint32 *vmIPLen, uint16 *vmPort, char *description,
                            uint32 *descLen);
Bool VNL_GetVnetAdapterStatus(const char *vnet, Bool *installed, Bool *enabled);
Bool VNL_UpdateDHCPFromConfig(const char *vnet);
Bool VNL_UpdateNATFromConfig(const char *vnet);
Bool VNL_UpdateAdapterFromConfig(const char *vnet);

// Bridging, host adapters, services, the database as a whole, devices and free subnets.
Bool VNL_GetBridgeDefaultNetwork(VNL_VirtualNetworkId *netId);
Bool VNL_SetBridgeDefaultNetwork(const VNL_VirtualNetworkId *netId);
Bool VNL_GetHostAdapterList(uint32 version, VNL_HostAdapterList **header);
void VNL_FreeHostAdapterList(VNL_HostAdapterList *header);
Bool VNL_BridgeMoveAdapter(const VNL_HostAdapter *adapter, const VNL_VirtualNetworkId *source,
                           const VNL_VirtualNetworkId *dest);
Bool VNL_DisableNetworkAdapter(const char *vnet);
Bool VNL_EnableNetworkAdapter(const char *vnet);
Bool VNL_StartService(const char *vnet, uint32 serviceType);
Bool VNL_StopService(const char *vnet, uint32 serviceType);
uint32 VNL_GetServiceStatus(const char *vnet, uint32 serviceType);
// The host path of the service's daemon program (FALSE when it has none or it does not fit).
Bool VNL_GetServiceProgram(uint32 serviceType, char *path, uint32 size);
Bool VNL_DeleteVnetFromDatabase(const char *vnet);
Bool VNL_CreateNetworkingDB(Bool overwriteExisting);
// fileName NULL: a file in a root-only folder below the configuration folder.
Bool VNL_ExportDatabaseToFile(const char *fileName);
Bool VNL_ImportDatabaseFromFile(const char *fileName);
Bool VNL_CheckSubnetAvailability(const char *vnet, Bool broadcast, uint32 timeout,
                                 uint32 interval, Bool *available);
Bool VNL_NetworkingDBExists(void);
Bool VNL_CanReadNetworkingDB(void);
Bool VNL_DeleteNetworkingDB(void);
Bool VNL_CreateZirizDevice(const char *vnet);
Bool VNL_DeleteZirizDevice(const char *vnet);
Bool VNL_GetUnusedSubnet(char *subnet, uint32 subnetLen, char *netmask, uint32 maskLen);
