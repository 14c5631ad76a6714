// The network library's inner layers: context and log, managed files, addresses and the
// networking database with its records.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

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
#define VNL_DEFAULT_LOG_PATH "/var/log/vnetlib"
#define VNL_LOG_FOLDER "/var/log/"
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
Bool VNLNetCfgExportConfig(VNLNetworkConfigurationDB *db, const char *fileName,
                           uint32 majorVersion, uint32 minorVersion);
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

Bool VNLNetCfgAddHostAdapterMapping(VNLNetworkConfigurationDB *db, const char *adapter,
                                    int32 vnet, Bool restoringForErrorHandling);
Bool VNLNetCfgRemoveHostAdapterMapping(VNLNetworkConfigurationDB *db, const char *adapter);
Bool VNLNetCfgLookupVnetForHostAdapter(VNLNetworkConfigurationDB *db, const char *adapter,
                                       int32 *vnet);
#define VNL_ALL_VNETS (-100)
Bool VNLNetCfgLookupHostAdaptersForVnet(VNLNetworkConfigurationDB *db, int32 vnet,
                                        uint32 *adapterCount, VNL_HostAdapter **hostAdapterList,
                                        Bool exclude);
void VNLFreeHostAdapList(VNL_HostAdapter *list);

// Table-only changes, used by the file parsers and the import.
Bool NetCfgHashAddNATPortFwd(VNLNetworkConfigurationDB *db, uint32 vnet, Bool tcp,
                             uint16 hostPort, const char *vmIP, uint16 vmPort,
                             const char *description);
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
