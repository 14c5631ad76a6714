// Helpers over the platform's strings and I/O Registry shared by the file, device, disk and
// proxy code, and the default folder of virtual machines. Strings returned are new and
// freed by the caller with free().
#pragma once

#include "cfBase.h"
#include "cfCollections.h"
#include "cfNumber.h"
#include "ioKitLib.h"
#include "vm_basic_types.h"

char *UtilMacos_CFStringToUTF8(CFStringRef cfString);

// The string property key of the entry, or NULL when it is absent or not a string.
char *UtilMacos_GetIORegistryString(io_registry_entry_t entry, CFStringRef key);
// Stores the number property in *value when it is a number stored with exactly that type.
Bool UtilMacos_GetIORegistryNumber(io_registry_entry_t entry, CFStringRef key, CFNumberType type,
                                   void *value);
// Stores the boolean property in *value when it exists (as a boolean).
Bool UtilMacos_GetIORegistryBool(io_registry_entry_t entry, CFStringRef key, Bool *value);

// A dictionary of count key/value pairs (CFTypeRef arguments), or NULL when any key or
// value is NULL. Takes over the caller's reference of every key and value passed.
CFMutableDictionaryRef UtilMacos_CreateMatchingDict(int count, ...);

// A copy of the path without a leading "/dev/".
char *UtilMacos_StripDevPrefix(const char *bsdPath);
// The I/O Registry medium of a BSD device name or path, or 0 (release it with
// IOObjectRelease).
io_service_t UtilMacos_FindMediaByBSDName(const char *bsdName);
// The "Physical Interconnect" found on the medium or its ancestors ("USB", ...), or NULL.
char *UtilMacos_GetPhysicalInterconnect(const char *bsdName);

// The user's documents folder followed by "/Virtual Machines.localized".
char *UtilMacos_GetDefaultVMFolder(void);
