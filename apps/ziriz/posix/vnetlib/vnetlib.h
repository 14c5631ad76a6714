// The virtual network library: the host's virtual networks ("ziriz" 0 to 255) and the
// networking database that describes them.
#pragma once

#include "vm_basic_types.h"

#define VNL_NUM_VNETS 256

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
