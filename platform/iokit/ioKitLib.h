// The I/O Registry: service entries with a class and properties, each linked to its parent
// in the "IOService" plane. On this host the registry shows the block devices: per disk a
// device entry (class "IOBlockStorageDevice") carrying the "Physical Interconnect" and
// "Protocol Characteristics" properties, below it the whole disk's "IOMedia" entry, below
// that one "IOMedia" entry per partition. Media carry "BSD Name", "Whole", "Size",
// "Removable" and, when the system names one, "UUID".
//
// Objects are handles with a reference count; IOObjectRelease drops one.
#pragma once

#include "cfBase.h"
#include "cfCollections.h"

typedef uint32 mach_port_t;
typedef int kern_return_t;
typedef kern_return_t IOReturn;
typedef mach_port_t io_object_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef io_object_t io_iterator_t;
typedef uint32 IOOptionBits;
typedef char io_name_t[128];

#define KERN_SUCCESS 0
#define IO_OBJECT_NULL ((io_object_t)0)
#define kIOReturnSuccess 0
#define kIOReturnBadArgument ((IOReturn)0xe00002c2)
#define kIOReturnUnsupported ((IOReturn)0xe00002c7)
#define kIOReturnNotFound ((IOReturn)0xe00002f0)

extern const mach_port_t kIOMasterPortDefault;
#define kIOMainPortDefault kIOMasterPortDefault

#define kIOServicePlane "IOService"
enum {
    kIORegistryIterateRecursively = 0x00000001,
    kIORegistryIterateParents = 0x00000002,
};

#define kIOProviderClassKey "IOProviderClass"
#define kIOPropertyMatchKey "IOPropertyMatch"
#define kIOBSDNameKey "BSD Name"
#define kIOMediaClass "IOMedia"
#define kIOMediaUUIDKey "UUID"
#define kIOMediaWholeKey "Whole"
#define kIOMediaSizeKey "Size"
#define kIOMediaRemovableKey "Removable"
#define kIOMediaEjectableKey "Ejectable"
#define kIOBlockStorageDeviceClass "IOBlockStorageDevice"
#define kIOPropertyProtocolCharacteristicsKey "Protocol Characteristics"
#define kIOPropertyPhysicalInterconnectTypeKey "Physical Interconnect"
#define kIOPropertyPhysicalInterconnectLocationKey "Physical Interconnect Location"
#define kIOPropertyPhysicalInterconnectTypeVirtual "Virtual Interface"
#define kIOPropertyInterconnectFileKey "File"
#define kIOPropertyInternalKey "Internal"
#define kIOPropertyExternalKey "External"

// {"IOProviderClass": name}
CFMutableDictionaryRef IOServiceMatching(const char *name);
// {"BSD Name": bsdName}; NULL for a name that is not ASCII.
CFMutableDictionaryRef IOBSDNameMatching(mach_port_t mainPort, uint32 options, const char *bsdName);
// The first service that matches (0 when none). Both consume one reference of matching.
// A matching dictionary's "IOProviderClass" names the entry's class ("IOService" matches
// every entry), its "IOPropertyMatch" lists properties the entry must have with equal
// values, and every other key is such a property itself.
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching);
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t *existing);

io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRetain(io_object_t object);
kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IOObjectGetClass(io_object_t object, io_name_t className);

// A new reference to the property, or NULL.
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);
// The property of the entry itself or, with kIORegistryIterateParents, of its nearest
// ancestor that has it (only the parent without kIORegistryIterateRecursively).
CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane,
                                          CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);
// With kIORegistryIterateParents: the ancestors, nearest first (only the parent without
// kIORegistryIterateRecursively); without it the children (all descendants when
// recursive), depth first.
kern_return_t IORegistryEntryCreateIterator(io_registry_entry_t entry, const io_name_t plane,
                                            IOOptionBits options, io_iterator_t *iterator);
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t *parent);
