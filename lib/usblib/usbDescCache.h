// The USB descriptors read from one device (device, configuration and string descriptors),
// one entry per (type, index, language id), with change detection and iterators over the
// interfaces and endpoints of a configuration.
#pragma once

#include <stddef.h>

#include "dbllnklst.h"
#include "vm_basic_types.h"

#define USB_DESC_TYPE_DEVICE 1
#define USB_DESC_TYPE_CONFIG 2
#define USB_DESC_TYPE_STRING 3
#define USB_DESC_TYPE_INTERFACE 4
#define USB_DESC_TYPE_ENDPOINT 5

#define USB_DEVICE_DESC_SIZE 18
#define USB_CONFIG_DESC_SIZE 9
#define USB_INTERFACE_DESC_SIZE 9
#define USB_ENDPOINT_DESC_SIZE 7
#define USB_SETUP_SIZE 8

#define USB_XFER_CONTROL 0
#define USB_XFER_ISOCHRONOUS 1
#define USB_XFER_BULK 2
#define USB_XFER_INTERRUPT 3

struct UsbDescEntry {
    DblLnkLst_Links links;
    uint8 type;
    uint8 index;
    uint16 langId;  // 0 for non-string descriptors
    uint32 length;
    uint8 data[];   // as the device returned it
};

struct UsbDescCache {
    DblLnkLst_Links entries;  // newest last
};

struct UsbDescEndpointIter {
    const uint8 *endpoint;   // current endpoint descriptor
    const uint8 *interface;  // current interface descriptor, NULL when none
    const uint8 *pos;
    const uint8 *end;        // the smaller of the stored length and wTotalLength
    int altSetting;          // -1: any
    int interfaceNum;        // -1: any
};

struct UsbDescInterfaceIter {
    const uint8 *interface;
    const uint8 *pos;
    const uint8 *end;
};

// What the cache needs of a completed URB on the default control pipe: its setup packet and
// data (setup first), the transferred length including the setup packet, and its status.
struct UsbDescSnoop {
    const uint8 *buffer;
    uint32 actualLength;
    int32 status;
    uint8 endpoint;
};

void UsbDescCache_Init(UsbDescCache *cache);
void UsbDescCache_Destroy(UsbDescCache *cache);
UsbDescEntry *UsbDescCache_NewEntry(uint32 length);
void UsbDescCache_FreeEntry(UsbDescEntry *entry);
// Takes ownership of entry. TRUE when the stored descriptor changed in a way that needs a
// re-enumeration.
Bool UsbDescCache_Store(UsbDescCache *cache, UsbDescEntry *entry);
Bool UsbDescCache_AddRaw(UsbDescCache *cache, uint8 type, uint8 index, uint16 langId,
                         const uint8 *bytes, uint32 length);
Bool UsbDescCache_AddString(UsbDescCache *cache, uint8 index, uint16 langId, const char *utf8);
Bool UsbDescCache_SnoopUrb(UsbDescCache *cache, const UsbDescSnoop *urb);
UsbDescEntry *UsbDescCache_Find(UsbDescCache *cache, uint8 type, uint8 index, uint16 langId);
const uint8 *UsbDescCache_GetDevice(UsbDescCache *cache);
UsbDescEntry *UsbDescCache_GetConfigByIndex(UsbDescCache *cache, uint8 index);
UsbDescEntry *UsbDescCache_FindConfig(UsbDescCache *cache, uint8 configValue);
int UsbDescCache_Count(const UsbDescCache *cache);

void UsbDesc_EndpointIterInit(const UsbDescEntry *config, int altSetting, int interfaceNum,
                              UsbDescEndpointIter *iter);
Bool UsbDesc_EndpointIterNext(UsbDescEndpointIter *iter);
// Every interface descriptor of alternate setting 0 with bLength >= 9.
void UsbDesc_InterfaceIterInit(const UsbDescEntry *config, UsbDescInterfaceIter *iter);
Bool UsbDesc_InterfaceIterNext(UsbDescInterfaceIter *iter);
// The polling interval in 125-microsecond units.
uint32 UsbDesc_EndpointInterval(uint32 speed, const uint8 *endpoint);

static inline uint16 UsbDesc_Word(const uint8 *p)
{
    return (uint16)(p[0] | (p[1] << 8));
}
