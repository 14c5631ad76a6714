#include "utilMacos.h"

#include <glob.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "searchPath.h"
#include "str.h"
#include "utilMem.h"

#define VM_FOLDER_NAME "Virtual Machines.localized"

char *UtilMacos_CFStringToUTF8(CFStringRef cfString)
{
    char *result = NULL;
    if (cfString != NULL && CFGetTypeID(cfString) == CFStringGetTypeID()) {
        const char *direct = CFStringGetCStringPtr(cfString, kCFStringEncodingUTF8);
        if (direct != NULL) {
            result = strdup(direct);
        } else {
            CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(cfString),
                                                             kCFStringEncodingUTF8) +
                           1;
            result = (char *)malloc(size);
            if (result != NULL &&
                !CFStringGetCString(cfString, result, size, kCFStringEncodingUTF8)) {
                free(result);
                result = NULL;
            }
        }
    }
    if (result == NULL) {
        Log("UtilMacOS: Failed to get C string from CFString.\n");
    }
    return result;
}

char *UtilMacos_GetIORegistryString(io_registry_entry_t entry, CFStringRef key)
{
    CFTypeRef property = IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0);
    if (property == NULL) {
        return NULL;
    }
    char *result = UtilMacos_CFStringToUTF8((CFStringRef)property);
    CFRelease(property);
    return result;
}

Bool UtilMacos_GetIORegistryNumber(io_registry_entry_t entry, CFStringRef key, CFNumberType type,
                                   void *value)
{
    CFTypeRef property = IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0);
    if (property == NULL) {
        return FALSE;
    }
    Bool stored = CFGetTypeID(property) == CFNumberGetTypeID() &&
                  CFNumberGetType((CFNumberRef)property) == type &&
                  CFNumberGetValue((CFNumberRef)property, type, value);
    CFRelease(property);
    return stored;
}

Bool UtilMacos_GetIORegistryBool(io_registry_entry_t entry, CFStringRef key, Bool *value)
{
    CFTypeRef property = IORegistryEntryCreateCFProperty(entry, key, kCFAllocatorDefault, 0);
    if (property == NULL) {
        return FALSE;
    }
    // Only a boolean has a truth value to report.
    Bool isBool = CFGetTypeID(property) == CFBooleanGetTypeID();
    if (isBool) {
        *value = CFBooleanGetValue((CFBooleanRef)property);
    }
    CFRelease(property);
    return isBool;
}

CFMutableDictionaryRef UtilMacos_CreateMatchingDict(int count, ...)
{
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; i++) {
        CFTypeRef key = va_arg(args, CFTypeRef);
        CFTypeRef value = va_arg(args, CFTypeRef);
        if (dict != NULL && key != NULL && value != NULL) {
            CFDictionarySetValue(dict, key, value);
        } else if (dict != NULL) {
            CFRelease(dict);
            dict = NULL;
        }
        if (key != NULL) {
            CFRelease(key);
        }
        if (value != NULL) {
            CFRelease(value);
        }
    }
    va_end(args);
    return dict;
}

char *UtilMacos_StripDevPrefix(const char *bsdPath)
{
    if (bsdPath == NULL) {
        return NULL;
    }
    return Util_SafeStrdup(strncmp(bsdPath, "/dev/", 5) == 0 ? bsdPath + 5 : bsdPath);
}

io_service_t UtilMacos_FindMediaByBSDName(const char *bsdName)
{
    char *name = UtilMacos_StripDevPrefix(bsdName);
    if (name == NULL) {
        return IO_OBJECT_NULL;
    }
    CFStringRef nameString =
        CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingASCII);
    CFMutableDictionaryRef matching = UtilMacos_CreateMatchingDict(
        2, CFSTR(kIOProviderClassKey), CFSTR(kIOMediaClass), CFSTR(kIOPropertyMatchKey),
        UtilMacos_CreateMatchingDict(1, CFSTR(kIOBSDNameKey), nameString));
    io_service_t service = IO_OBJECT_NULL;
    if (matching != NULL) {
        service = IOServiceGetMatchingService(kIOMasterPortDefault, matching);
    }
    if (service == IO_OBJECT_NULL) {
        Log("UtilMacOS: Didn't find any object with BSD Name=%s.\n", name);
    }
    free(name);
    return service;
}

char *UtilMacos_GetPhysicalInterconnect(const char *bsdName)
{
    io_service_t service = UtilMacos_FindMediaByBSDName(bsdName);
    if (service == IO_OBJECT_NULL) {
        return NULL;
    }
    CFStringRef key = CFSTR(kIOPropertyPhysicalInterconnectTypeKey);
    char *interconnect = UtilMacos_GetIORegistryString(service, key);
    io_iterator_t ancestors;
    if (interconnect == NULL &&
        IORegistryEntryCreateIterator(service, kIOServicePlane,
                                      kIORegistryIterateRecursively | kIORegistryIterateParents,
                                      &ancestors) == KERN_SUCCESS) {
        io_registry_entry_t entry;
        while (interconnect == NULL && (entry = IOIteratorNext(ancestors)) != IO_OBJECT_NULL) {
            interconnect = UtilMacos_GetIORegistryString(entry, key);
            IOObjectRelease(entry);
        }
        IOObjectRelease(ancestors);
    }
    IOObjectRelease(service);
    return interconnect;
}

// Escapes the pattern characters of a path so that glob only expands its leading "~".
static std::string UtilMacosGlobLiteral(const char *path)
{
    std::string out;
    for (const char *p = path; *p != '\0'; p++) {
        if (strchr("*?[\\", *p) != NULL) {
            out += '\\';
        }
        out += *p;
    }
    return out;
}

char *UtilMacos_GetDefaultVMFolder(void)
{
    char *folder = NULL;
    char path[PATH_MAX];
    NSSearchPathEnumerationState state =
        NSStartSearchPathEnumeration(NSDocumentDirectory, NSUserDomainMask);
    while (folder == NULL && (state = NSGetNextSearchPathEnumeration(state, path)) != 0) {
        glob_t expanded;
        memset(&expanded, 0, sizeof expanded);
        if (glob(UtilMacosGlobLiteral(path).c_str(), GLOB_TILDE, NULL, &expanded) == 0 &&
            expanded.gl_pathc > 0) {
            folder = Util_SafeStrdup(expanded.gl_pathv[0]);
        }
        globfree(&expanded);
    }
    char *result = Str_SafeAsprintf(NULL, "%s/%s", folder != NULL ? folder : "~", VM_FOLDER_NAME);
    free(folder);
    return result;
}
