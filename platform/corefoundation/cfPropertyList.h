// Byte buffers and the XML property-list reader: dict, array, string, data, integer, real,
// true and false become CFDictionary, CFArray, CFString, CFData, CFNumber and CFBoolean.
// The reader never loads anything from the network or from other files and never expands
// entities: a document that declares or references entities is refused.
#pragma once

#include "cfBase.h"
#include "cfCollections.h"
#include "cfNumber.h"

#ifndef kCFAllocatorNull
// As a deallocator: the bytes are not freed.
#define kCFAllocatorNull ((CFAllocatorRef)1)
#endif

typedef const struct CFDataObj *CFDataRef;
typedef const void *CFPropertyListRef;
typedef CFIndex CFPropertyListFormat;
typedef struct CFErrorObj *CFErrorRef;

enum {
    kCFPropertyListXMLFormat_v1_0 = 100,
};
enum {
    kCFPropertyListImmutable = 0,
};

CFTypeID CFDataGetTypeID(void);
CFDataRef CFDataCreate(CFAllocatorRef alloc, const uint8 *bytes, CFIndex length);
// Wraps the bytes without copying; with kCFAllocatorNull they stay the caller's.
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const uint8 *bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator);
CFIndex CFDataGetLength(CFDataRef data);
const uint8 *CFDataGetBytePtr(CFDataRef data);

// The top-level object of an XML property list, or NULL (error, if asked for, is left NULL:
// there is no error object on this host).
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat *format,
                                               CFErrorRef *error);
