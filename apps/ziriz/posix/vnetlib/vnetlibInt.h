// The network library's inner layers: context and log, managed files, addresses and the
// networking database with its records.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "hashTable.h"
#include "vnetlib.h"

// Log types, bit flags tested against the current mask.
enum logtype {
    LOG_ERR = 1,
    LOG_INFO = 2,
    LOG_ERRCMN = 4,
    LOG_WRN = 8,
    LOG_OK = 16,
    LOG_INFO2 = 32,
    LOG_ARGS = 64,
};

#define VNL_DEFAULT_LOG_LEVEL 25u
#define VNL_MAX_LOG_LEVEL 127u
#define VNL_LOG_FOLDER "/var/log/"
// The library log is kept as an older log and started again at this size.
#define VNL_LOG_ROTATE_SIZE (1024u * 1024u)
#define VNL_LOG_KEEP_OLD 3
#define VNL_DEFAULT_CONFIG_DIR "/Library/Application Support/Ombrix Halvar"
#define VNL_LEASES_DIR "/var/db/ombrix"
#define VNL_MAX_PATH 256
#define VNL_MAX_ADAPTER_NAME 128
#define VNL_MAX_DESCRIPTION 128
#define VNL_LOCK_WAIT_MS 2500u

typedef struct VNLLibraryContext {
    uint16 usageCount;
    bool initialized;
    uint32 vnlLogLevel;
    FILE *log;
} VNLLibraryContext;

extern VNLLibraryContext vnlContext;

void VNLLog(uint32 type, const char *function, const char *format, ...) PRINTF_DECL(3, 4);
void VNLVLog(uint32 type, const char *function, const char *format, va_list args);
// Opens the default library log as the log of the library; FALSE when it cannot be opened.
Bool VNLOpenDefaultLog(void);
// One log line with its line end, formatted into buffer for a later write(2) (between fork
// and exec); FALSE and an empty buffer when the type is switched off or there is no log.
Bool VNLFormatLogLine(uint32 type, const char *function, char *buffer, size_t size,
                      const char *format, ...) PRINTF_DECL(5, 6);

// Logs " Entering Function, <function>:<line>" now and " Exiting Function, ..." when the
// scope ends.
class VNLFunctionFrame {
public:
    VNLFunctionFrame(const char *function, int line);
    ~VNLFunctionFrame();
    VNLFunctionFrame(const VNLFunctionFrame &) = delete;
    VNLFunctionFrame &operator=(const VNLFunctionFrame &) = delete;

private:
    const char *function_;
    int line_;
};

Bool VNLSetVnetCfgLogLevel(uint32 mask);
uint32 VNLGetVnetCfgLogLevel(void);
Bool VNLGetLogPath(char *buffer, size_t size);

typedef enum TypeOfFile {
    NETWORKING_DB_FILE = 0,
    ZIRIZ_DIR = 1,
    DHCP_DIR = 2,
    NAT_DIR = 3,
    CUSTOM_FILENAME = 4,
    DHCPCONFIG_FILE = 5,
    DHCPCONFIG_FILE_BAK = 6,
    DHCP_LEASES = 7,
    DHCP_LEASES_BAK = 8,
    NATMAC_FILE = 9,
    NATCONFIG_FILE = 10,
    NATCONFIG_FILE_BAK = 11,
    PRODUCT_FILE_CONFIG = 12,
    ZIRIZ_DEVICE = 13,
} TypeOfFile;

Bool VNLGetFileName(int vnet, TypeOfFile type, char *buffer, size_t size);
// The configuration folder as a Mac path: the answer "CONFIGDIR" or the default.
const char *VNLGetConfigDir(void);
Bool VNLCreateFile(int vnet, TypeOfFile type, const char *customPath);
Bool VNLRemoveFile(int vnet, TypeOfFile type, const char *customPath);
Bool VNLFileExists(int vnet, TypeOfFile type, const char *customPath);
Bool VNLCopyFile(const char *source, const char *destination);

// Records of created and removed files: accepted and not kept.
typedef enum BookkeepingRecordTypeEnum {
    CREATE_FILE_ENUM = 0,
    CREATE_DIR_ENUM = 1,
    REMOVE_FILE_ENUM = 2,
    REMOVE_DIR_ENUM = 3,
} BookkeepingRecordTypeEnum;

typedef struct BookkeepingRecordDB {
    FILE *file;
    void *lockToken;
    char *fileName;
} BookkeepingRecordDB;

Bool VNLFileDirBookkeepingDBLoad(void);
Bool VNLFileDirBookkeepingDBUnload(void);
Bool VNLRecordFileCreation(const char *path, const char *mtime);
Bool VNLRecordDirectoryCreation(const char *path);
Bool VNLRecordFileDeletion(const char *path);
Bool VNLRecordDirectoryDeletion(const char *path);

// Dotted IPv4 addresses (host byte order) and MAC addresses.
Bool VNLIPStr2Int(const char *text, uint32 *value);
void VNLIPInt2Str(uint32 value, char buffer[16]);
Bool VNLIsValidIP(const char *text);
Bool VNLIsValidSubnetMask(const char *text);
Bool VNLMACStandardizeFormat(const char *text, char buffer[18]);
Bool VNLIsValidMACAddr(const char *text);

// Whether a number of the database file parses: decimal, hexadecimal after "0x" or octal
// after a leading zero, the whole text.
Bool VNLParseUint(const char *text, uint32 *value);

/*
 * The networking database.
 */

typedef enum RecordTypeEnum {
    NETCFGKEY_ENUM_BASE_VALUE = 0,
    NETCFGKEY_ANSWER_ENUM = 1,
    NETCFGKEY_REMOVE_ENUM = 2,
    NETCFGKEY_ADD_NAT_PORTFWD_ENUM = 3,
    NETCFGKEY_REMOVE_NAT_PORTFWD_ENUM = 4,
    NETCFGKEY_ADD_DHCP_MAC_TO_IP_ENUM = 5,
    NETCFGKEY_REMOVE_DHCP_MAC_TO_IP_ENUM = 6,
    NETCFGKEY_ADD_BRIDGE_MAPPING_ENUM = 7,
    NETCFGKEY_REMOVE_BRIDGE_MAPPING_ENUM = 8,
    NETCFGKEY_ENUM_MAX_VALUE = 9,
} RecordTypeEnum;

typedef struct NetworkConfigDictionaryEntry {
    int32 vnet;
    char *vnetField;  // into key, after "VNET_<n>_"; set by the import clean-up only
    char *key;
    char *value;
} NetworkConfigDictionaryEntry;

typedef struct NATPortFwdEntry {
    uint32 vnet;
    bool tcp;
    uint16 hostPort;
    char *vmIP;
    uint16 vmPort;
    char *description;  // NULL: none
} NATPortFwdEntry;

typedef struct NATProtoPortFwdList {
    HashTable *portList;
    NATPortFwdEntry **portListArr;
    size_t portCount;
} NATProtoPortFwdList;

typedef struct NATVnetPortFwdConfig {
    NATProtoPortFwdList tcpPortList;
    NATProtoPortFwdList udpPortList;
} NATVnetPortFwdConfig;

typedef struct DHCPMACToIPEntry {
    uint32 vnet;
    char *mac;
    char *ip;
} DHCPMACToIPEntry;

typedef struct DHCPMACToIPConfig {
    HashTable *mappingList;
    DHCPMACToIPEntry **mappingListArr;
    size_t mappingAddrCount;
} DHCPMACToIPConfig;

typedef struct BridgeMappingEntry {
    int32 vnet;
    char *adapter;
} BridgeMappingEntry;

typedef struct BridgeMappingConfig {
    HashTable *mappingList;
    BridgeMappingEntry **mappingListArr;
    size_t mappingListCount;
} BridgeMappingConfig;

typedef struct VNLNetworkConfigurationDB {
    void *lockToken;
    FILE *file;
    char *fileName;
    bool backupFile;
    bool modified;
    uint32 dbFileMajorVersion;
    uint32 dbFileMinorVersion;
    HashTable *dictHash;
    BridgeMappingConfig bridgeMappingCfg;
    NATVnetPortFwdConfig *natPortFwdCfg[VNL_NUM_VNETS];
    DHCPMACToIPConfig *dhcpMACToIPCfg[VNL_NUM_VNETS];
} VNLNetworkConfigurationDB;

typedef Bool (*ConfigRecordParseFn)(VNLNetworkConfigurationDB *db, RecordTypeEnum type,
                                    const char *args);

typedef struct ConfigRecordStruct {
    const char *string;
    RecordTypeEnum type;
    size_t len;
    ConfigRecordParseFn parseFunct;
} ConfigRecordStruct;

typedef struct NetCfgFormatterContext {
    uint32 recordType;
    VNLNetworkConfigurationDB *db;
} NetCfgFormatterContext;

extern VNLNetworkConfigurationDB *netCfgDB;

Bool VNLNetCfgLoad(const char *dbFile, VNLNetworkConfigurationDB **db, Bool backupFile);
Bool VNLNetCfgUnload(VNLNetworkConfigurationDB **db, Bool rewriteDBFile);
Bool VNLNetCfgLockConfig(VNLNetworkConfigurationDB *db);
Bool VNLNetCfgUnlockConfig(VNLNetworkConfigurationDB *db);
Bool VNLNetCfgCheckVersion(const char *dbFile);
Bool VNLNetCfgCreateDB(const char *fileName, Bool backup);
Bool VNLNetCfgExportConfig(VNLNetworkConfigurationDB *db, const char *fileName, uint32 majorVersion,
                           uint32 minorVersion);
Bool VNLNetCfgImportConfig(const char *importFile, const char *dbFile);

Bool VNLNetCfgGetAnswerString(VNLNetworkConfigurationDB *db, const char *key, const char **value);
Bool VNLNetCfgGetAnswerBool(VNLNetworkConfigurationDB *db, const char *key, Bool *value);
Bool VNLNetCfgGetAnswerInt32(VNLNetworkConfigurationDB *db, const char *key, int32 *value);
Bool VNLNetCfgAddAnswerString(VNLNetworkConfigurationDB *db, const char *key, const char *value);
Bool VNLNetCfgAddAnswerInt32(VNLNetworkConfigurationDB *db, const char *key, int32 value);
Bool VNLNetCfgAddAnswerBool(VNLNetworkConfigurationDB *db, const char *key, Bool value);
Bool VNLNetCfgRemoveAnswer(VNLNetworkConfigurationDB *db, const char *key);

// The records of the database file, read from a stream positioned after the header; the
// line numbers of messages start at firstLine. FALSE on a read error or an overlong line.
Bool NetCfgReadRecords(VNLNetworkConfigurationDB *db, FILE *stream, uint32 firstLine);
// A zeroed cache with nothing loaded, and its release (without any file work).
VNLNetworkConfigurationDB *NetCfgAllocCache(void);
void NetCfgFreeCache(VNLNetworkConfigurationDB *db);

Bool NetCfgHashAddAnswer(VNLNetworkConfigurationDB *db, const char *key, const char *value);
Bool NetCfgHashRemoveAnswer(VNLNetworkConfigurationDB *db, const char *key);
// Appends one formatted record line to the cache's file and sets modified.
Bool NetCfgAppendLine(VNLNetworkConfigurationDB *db, const char *line);
int NetCfgWriteRecordToConfig(const char *key, void *entry, void *context);
Bool NetCfgWriteDatabaseFile(VNLNetworkConfigurationDB *db, const char *fileName, Bool backup);
Bool NetCfgUtilAddVnetRecord(VNLNetworkConfigurationDB *db, uint32 vnet, const char *field,
                             const char *value);
// The cache a call means: db, or the default cache for NULL.
VNLNetworkConfigurationDB *NetCfgCache(VNLNetworkConfigurationDB *db);
// Whether text can stand in a record line: keys and adapter names hold no blank or control
// character, values and descriptions no line end.
Bool NetCfgIsLineSafe(const char *text, Bool isWord);

/*
 * Records: NAT port forwards, DHCP reservations and bridge mappings.
 */

Bool VNLNetCfgAddNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp, uint16 hostPort,
                            const char *vmIP, uint16 vmPort, const char *description,
                            Bool restoringForErrorHandling);
Bool VNLNetCfgRemoveNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                               uint16 hostPort);
Bool VNLNetCfgLookupNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                               uint16 hostPort, char *vmIP, size_t vmIPSize, uint16 *vmPort,
                               char *description, size_t *descriptionLen);
Bool VNLNetCfgEnumNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                             uint32 *enumOffset, uint16 *hostPort, char *vmIP, size_t vmIPSize,
                             uint16 *vmPort, char *description, size_t *descriptionLen);
Bool VNLNetCfgRemoveAllNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp, Bool udp,
                                  Bool removeFromConfig);

Bool VNLNetCfgAddDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac,
                             const char *ip, Bool restoringForErrorHandling);
Bool VNLNetCfgRemoveDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac);
Bool VNLNetCfgLookupDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac,
                                char *ip, size_t ipSize);
Bool VNLNetCfgEnumDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, uint32 *enumOffset,
                              char *mac, size_t macSize, char *ip, size_t ipSize);
Bool VNLNetCfgRemoveAllDHCPMACToIPMapping(VNLNetworkConfigurationDB *db, uint32 vnet,
                                          Bool removeFromConfig);

Bool VNLNetCfgAddHostAdapterMapping(VNLNetworkConfigurationDB *db, const char *adapter, int32 vnet,
                                    Bool restoringForErrorHandling);
Bool VNLNetCfgRemoveHostAdapterMapping(VNLNetworkConfigurationDB *db, const char *adapter);
Bool VNLNetCfgLookupVnetForHostAdapter(VNLNetworkConfigurationDB *db, const char *adapter,
                                       int32 *vnet);
#define VNL_ALL_VNETS (-100)
Bool VNLNetCfgLookupHostAdaptersForVnet(VNLNetworkConfigurationDB *db, int32 vnet,
                                        uint32 *adapterCount, VNL_HostAdapter **hostAdapterList,
                                        Bool exclude);
// Frees every node of the list and sets the head to NULL.
void VNLFreeHostAdapList(VNL_HostAdapter **list);

// Table-only changes, used by the file parsers and the import.
Bool NetCfgHashAddNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp, uint16 hostPort,
                             const char *vmIP, uint16 vmPort, const char *description);
Bool NetCfgHashRemoveNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                                uint16 hostPort);
Bool NetCfgHashAddDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac,
                              const char *ip);
Bool NetCfgHashRemoveDHCPMACToIP(VNLNetworkConfigurationDB *db, uint32 vnet, const char *mac);
Bool NetCfgHashAddBridgeMapping(VNLNetworkConfigurationDB *db, const char *adapter, int32 vnet);
Bool NetCfgHashRemoveBridgeMapping(VNLNetworkConfigurationDB *db, const char *adapter);
// Frees every record table of the cache (port forwards, reservations, bridge mappings).
void NetCfgFreeRecordTables(VNLNetworkConfigurationDB *db);
// The sorted record arrays of one kind, for the writer (caller frees the array only).
Bool NetCfgSortedRecords(VNLNetworkConfigurationDB *db, RecordTypeEnum type, void ***items,
                         size_t *count);

// The record parsers of the database file.
Bool DictRecordParseFunct(VNLNetworkConfigurationDB *db, RecordTypeEnum type, const char *args);
Bool NatFwdRecordParseFunct(VNLNetworkConfigurationDB *db, RecordTypeEnum type, const char *args);
Bool DhcpMacRecordParseFunct(VNLNetworkConfigurationDB *db, RecordTypeEnum type, const char *args);
Bool BridgeMappingRecordParseFunct(VNLNetworkConfigurationDB *db, RecordTypeEnum type,
                                   const char *args);
// The record line of an entry of the given type (caller frees); NULL on allocation failure.
char *NetCfgFormatRecord(RecordTypeEnum type, const void *entry);

/*
 * Per-vnet configuration and bridging.
 */

#define VNL_MAX_KEY 512
#define VNL_ADAPTER_NAME_LEN 16
#define VNL_DEFAULT_BRIDGE_UNREAD (-100)

typedef enum VnetConfigOption {
    VNET_OPTION_UNKNOWN = 0,
    VNET_OPTION_BRIDGE = 1,
    VNET_OPTION_DHCP = 2,
    VNET_OPTION_NAT = 3,
    VNET_OPTION_HOSTONLY_ADAPTER = 4,
    VNET_OPTION_SUBNET = 5,
} VnetConfigOption;

extern int32 vnlDefaultBridgeVnet;

const char *VNLGetVnetCfg(int vnet, const char *cfgOption);
Bool VNLGetVnetCfgCpy(int vnet, const char *cfgOption, char *buffer, size_t *length);
Bool VNLGetVnetCfgBool(int vnet, const char *cfgOption);
Bool VNLSetVnetCfg(int vnet, const char *cfgOption, const char *value);
Bool VNLSetVnetCfgBool(int vnet, const char *cfgOption, Bool value);
Bool VNLRemoveVnetCfg(int vnet, const char *cfgOption);
Bool VNLGetVnetUseDHCP(int vnet);
Bool VNLGetVnetUseNAT(int vnet);
Bool VNLGetVnetVirtAdapter(int vnet, char *buffer, size_t size);
Bool VNLSetVnetVirtAdapter(int vnet, const char *name);
Bool VNLSetVnetUseDHCP(int vnet, Bool setting, Bool uninstall);
Bool VNLSetVnetUseNAT(int vnet, Bool setting, Bool uninstall);
Bool VNLSetVnetUseAdapter(int vnet, Bool setting, Bool uninstall);
Bool VNLVnetIsOptionConfigured(int vnet, VnetConfigOption opt);
int VNLConvVnetNameToNum(const char *vnetName);
Bool VNLConvVnetNumToName(int vnetNum, char *buffer);
Bool VNLValidateNetIDStruct(const VNL_VirtualNetworkId *netId);

Bool VNLGetDefaultBridgeVnet(int32 *vnet);
Bool VNLSetDefaultBridgeVnet(int32 vnet);
Bool VNLGetBridgeMappingForAdapter(const char *adapter, int32 *vnet);
Bool VNLSetBridgeMappingForAdapter(const char *adapter, int32 vnet);
Bool VNLSetBridgeMappingForMultipleAdapters(int32 vnet, VNL_HostAdapter *list);
Bool VNLGetVnetBridge(int32 vnet, uint32 *count, VNL_HostAdapter **list);
Bool VNLRemoveBridgeMappingsForVnet(int32 vnet);
Bool VNLCreateHostAdapList(uint32 *count, VNL_HostAdapter **list);

/*
 * Service daemons: known by their executable, command line, status pipe and pid file.
 */

typedef enum ServiceName {
    VNET_SERVICE_UNKNOWN = 0,
    VNET_SERVICE_BRIDGE = 1,
    VNET_SERVICE_NETIFUP = 2,
    VNET_SERVICE_DHCP = 3,
    VNET_SERVICE_NAT = 4,
    VNET_SERVICE_NETDETECT = 5,
} ServiceName;

#define VNL_DEFAULT_RUN_DIR "/var/run"

const char *VNLLookupDescStringForServiceID(ServiceName service);
VnetConfigOption VNLLookupConfigOptionForServiceID(ServiceName service);
// *path is new (caller frees); *desc, when asked for, is the service's display text.
Bool VNLGetPidFilename(int vnet, ServiceName service, char **path, const char **desc);
// The pid of the file's first line, or 0 when it is missing, not a number or no daemon's
// (1 and below, above 2147483647).
pid_t VNLExtractPidFromFile(const char *path, Bool *fileDoesNotExist);
// The same from an open stream.
pid_t VNLReadPidFromStream(FILE *stream);
uint32 VNLServiceStatus(int vnet, ServiceName service);
Bool VNLServiceStop(int vnet, ServiceName service);
Bool VNLServiceStart(int vnet, ServiceName service);
// The host path of the service's daemon program; empty when it has none.
std::string VNLServiceExecutable(ServiceName service);
ServiceName VNLLookupIntServiceID(uint32 serviceType);
Bool VNLRestartService(int vnet, ServiceName service, Bool *running, Bool *restarted,
                       Bool forceful);

/*
 * Subnets of host-only and NAT vnets, and the host's virtual adapters.
 */

typedef enum AdapterStatus {
    ADAPTER_STATUS_NONE = 0,
    ADAPTER_STATUS_NOT_FOUND = 1,
    ADAPTER_STATUS_ENABLED = 2,
    ADAPTER_STATUS_DISABLED = 3,
} AdapterStatus;

#define VNL_MAX_USED_SUBNETS 256
#define VNL_MAX_AVAILABLE_SUBNETS 512

typedef struct VNLUsedSubnetPool {
    bool valid;
    int32 count;
    uint32 subnets[VNL_MAX_USED_SUBNETS];
} VNLUsedSubnetPool;

typedef struct VNLAvailableSubnetPool {
    bool valid;
    int32 count;
    int32 next;
    uint32 subnets[VNL_MAX_AVAILABLE_SUBNETS];
    bool subnetused[VNL_MAX_AVAILABLE_SUBNETS];
} VNLAvailableSubnetPool;

Bool VNLGetVnetSubnetAddr(int vnet, char *buffer, size_t size);
Bool VNLSetVnetSubnetAddr(int vnet, const char *subnet);
Bool VNLGetVnetSubnetMask(int vnet, char *buffer, size_t size);
Bool VNLSetVnetSubnetMask(int vnet, const char *mask);
Bool VNLRemoveVnetSubnetMask(int vnet);
Bool VNLGetHostOnlySubnet(int vnet, uint32 *address);
Bool VNLSubnetUsed(uint32 subnet);
Bool VNLMarkSubnetUsed(const char *subnet, Bool used);
Bool VNLSubnetProbe(char *subnet, char *netmask);
Bool VNLPingAndCheckSubnet(const char *subnet, Bool broadcast, uint32 timeout, uint32 interval);
Bool VNLAssignUnusedSubnetAddressToVNet(int vnet);
Bool VNLRemoveVnetSubnetAddr(int vnet);
Bool VNLRemoveSubnetAssignment(int vnet);
Bool VNLSetVnetVirtAdapterAddr(int vnet, const char *address);
Bool VNLRemoveVnetVirtAdapterAddr(int vnet);
Bool VNLGetVnetVirtAdapterAddr(int vnet, char *buffer, size_t size, Bool useDefault);
Bool VNLCalcVirtAdapAddr(const char *subnet, char *buffer);
Bool VNLGetBcastAddr(const char *network, const char *mask, char *buffer);
Bool VNLIPBelongsToSubnet(int vnet, const char *ip);
Bool VNLVirtAdapterEnable(int vnet);
Bool VNLVirtAdapterDisable(int vnet);
AdapterStatus VNLAdapterStatus(const char *name);
Bool VNLLoadZirizDriver(void);
Bool VNLUnloadZirizDriver(void);

// The ping program's outcome for one address.
typedef enum VNLPingOutcome {
    VNL_PING_ANSWER = 0,
    VNL_PING_NO_ANSWER = 1,
    VNL_PING_ERROR = 2,
} VNLPingOutcome;

// Runs the ping program with argv (argv[0] its path, NULL-terminated) and answers its exit
// status, or -1 when it could not run or did not exit normally.
typedef int (*VNLPingRunner)(const char *const *argv);
// Replaces the runner (NULL: the default, fork and exec); for tests.
void VNLSetPingRunner(VNLPingRunner runner);
// Empties both subnet pools so that the next use fills them again; for tests.
void VNLResetSubnetPools(void);

/*
 * NAT parameters and "nat.conf".
 */

#define VNL_NAT_PARAM_BASE 13858u
#define VNL_NAT_PARAM_GATEWAY_IP 13859u
#define VNL_NAT_PARAM_GATEWAY_NETMASK 13860u
#define VNL_NAT_PARAM_CONFIG_PORT 13862u
#define VNL_NAT_PARAM_ACTIVE_FTP 13863u
#define VNL_NAT_PARAM_ALLOW_ANY_OUI 13864u
#define VNL_NAT_PARAM_DEVICE 13865u
#define VNL_NAT_PARAM_UDP_TIMEOUT 13866u
#define VNL_NAT_PARAM_MAX 13867u

const char *VNLNATMapParamIDToName(uint32 paramID);
const char *VNLNATMapParamIDToConfigOption(uint32 paramID);
uint32 VNLNATMapIntParamID(uint32 publicID);
Bool VNLNATSetParameter(int vnet, uint32 paramID, const char *value);
Bool VNLNATGetParameter(int vnet, uint32 paramID, Bool useDefault, char *buffer, size_t len);
Bool VNLNATGetParamDefault(int vnet, uint32 paramID, char *buffer, size_t len);
Bool VNLNATRemoveParam(int vnet, uint32 paramID);
Bool VNLNATRemoveConfig(int vnet);
Bool VNLNATUpdateFromConfig(int vnet);
Bool VNLNATSetPortForward(int vnet, Bool tcp, uint16 hostPort, const char *vmIP, uint16 vmPort,
                          const char *description);
Bool VNLNATGetPortForward(int vnet, Bool tcp, uint16 hostPort, char *vmIP, size_t vmIPSize,
                          uint16 *vmPort, char *description, size_t *descriptionLen);
Bool VNLNATEnumPortForward(int vnet, Bool tcp, uint32 *enumOffset, uint16 *hostPort, char *vmIP,
                           size_t vmIPSize, uint16 *vmPort, char *description,
                           size_t *descriptionLen);

/*
 * DHCP parameters and the library's section of "dhcpd.conf".
 */

#define VNL_DHCP_PARAM_BASE 9538u
#define VNL_DHCP_PARAM_LEASE_BEGIN_IP 9542u
#define VNL_DHCP_PARAM_LEASE_END_IP 9543u
#define VNL_DHCP_PARAM_DEFAULT_LEASE_DURATION_SEC 9546u
#define VNL_DHCP_PARAM_MAX_LEASE_DURATION_SEC 9547u
#define VNL_DHCP_PARAM_BROADCAST_ADDR 9548u
#define VNL_DHCP_PARAM_DNS_ADDR 9549u
#define VNL_DHCP_PARAM_ROUTERS 9550u
#define VNL_DHCP_PARAM_DOMAIN_NAME 9551u
#define VNL_DHCP_PARAM_SUB_DEFAULT_LEASE_DURATION_SEC 9552u
#define VNL_DHCP_PARAM_SUB_MAX_LEASE_DURATION_SEC 9553u
#define VNL_DHCP_PARAM_MAX 9554u

// The first three bytes of the host adapters' MAC addresses: the product's prefix (02:6B:4D),
// which guest adapters' generated addresses share. A host adapter's fourth byte has both top
// bits set, which no generated guest address has.
#define VNL_HOST_ADAPTER_OUI_0 0x02u
#define VNL_HOST_ADAPTER_OUI_1 0x6Bu
#define VNL_HOST_ADAPTER_OUI_2 0x4Du

const char *VNLDHCPMapParamIDToName(uint32 paramID);
const char *VNLDHCPMapParamIDToConfigOption(uint32 paramID);
uint32 VNLDHCPMapIntParamID(uint32 publicID);
Bool VNLDHCPSetParameter(int vnet, uint32 paramID, const char *value);
Bool VNLDHCPGetParameter(int vnet, uint32 paramID, Bool useDefault, char *buffer, size_t bufSize);
Bool VNLDHCPGetParameterDefault(int vnet, uint32 paramID, char *buffer, size_t bufSize);
Bool VNLDHCPRemoveParameter(int vnet, uint32 paramID);
Bool VNLDHCPRemoveDHCPConfig(int vnet);
Bool VNLDHCPWriteDHCPCfg(int vnet);
Bool VNLDHCPUpdateFromConfig(int vnet);
Bool VNLDHCPGetIPToMAC(int vnet, char *ip, size_t ipSize, const char *mac);
Bool VNLDHCPSetIPToMAC(int vnet, const char *ip, const char *mac);
Bool VNLDHCPEnumIPToMAC(int vnet, uint32 *enumOffset, char *ip, size_t ipSize, char *mac,
                        size_t macSize);
// Whether a domain name may be written: a DNS name of letters, digits, "-" and dots.
Bool VNLDHCPIsValidDomainName(const char *name);
// The SHA-1 of bytes start..end of the stream as 40 upper-case hex digits (caller frees).
char *VNLCalculateHashStrForBlock(FILE *stream, int64 start, int64 end);
Bool VNLCopyFileData(int64 start, int64 end, const char *source, FILE *destination);
// Where the library's section lies in a stream: start at its start marker, end after its
// end marker; FALSE when there is no start marker before the first end marker.
Bool VNLLocateZirizDHCPBlock(FILE *stream, int64 *start, int64 *end);
