// Byte buffers and property lists in their XML and binary forms: dict, array, string, data,
// integer, real, true and false become CFDictionary, CFArray, CFString, CFData, CFNumber and
// CFBoolean (dates become their ISO 8601 text). The XML reader never loads anything from the
// network or from other files and never expands entities: a document that declares or
// references entities is refused. The binary reader bounds nesting, counts and offsets by
// the bytes it is given and refuses an object that contains itself.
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
    kCFPropertyListBinaryFormat_v1_0 = 200,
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

// The top-level object of an XML or binary property list, or NULL (error, if asked for, is
// left NULL: there is no error object on this host). format, if given, gets the form read.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat *format,
                                               CFErrorRef *error);

// The property list in the given form, or NULL for an unknown form or a value that is not a
// property list (another type, a key that is not a string, nesting deeper than the readers
// take, or, in XML, a string with a character XML cannot hold).
CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef plist,
                                   CFPropertyListFormat format, CFOptionFlags options,
                                   CFErrorRef *error);
