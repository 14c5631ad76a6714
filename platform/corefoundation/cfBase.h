// Reference-counted platform objects: the common object calls and strings. Objects are
// created with a count of one and freed by the CFRelease that drops it to zero; the
// constant strings of CFSTR live for the whole process.
#pragma once

#include "vm_basic_types.h"

typedef const void *CFTypeRef;
typedef unsigned long CFTypeID;
typedef long CFIndex;
typedef unsigned char Boolean;
typedef uint16 UniChar;
typedef double CFTimeInterval;
typedef uint32 CFStringEncoding;
typedef uint32 CFOptionFlags;

typedef const struct CFAllocatorObj *CFAllocatorRef;
#define kCFAllocatorDefault ((CFAllocatorRef)NULL)

typedef const struct CFStringObj *CFStringRef;

#define kCFNotFound ((CFIndex)-1)

enum {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

CFTypeRef CFRetain(CFTypeRef obj);
void CFRelease(CFTypeRef obj);
CFIndex CFGetRetainCount(CFTypeRef obj);
CFTypeID CFGetTypeID(CFTypeRef obj);
// Same object, or same type and same contents (strings by their characters, numbers by
// value, collections element by element).
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

CFTypeID CFStringGetTypeID(void);
// NULL for bytes that are not valid in the encoding (UTF-8 or ASCII; other encodings are
// not supported).
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char *cStr,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar *chars,
                                         CFIndex numChars);
// Length in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef str);
// The string's own NUL-terminated bytes when they are already in the encoding, else NULL.
const char *CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
// Copies the string with its NUL into buffer; FALSE when it does not fit or cannot be
// represented in the encoding.
Boolean CFStringGetCString(CFStringRef str, char *buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// Bytes needed at most for length UTF-16 units in the encoding (without the NUL), or
// kCFNotFound for an unsupported encoding.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// A process-wide constant string, one per distinct text; retain and release do nothing.
CFStringRef CFStringMakeConstantString(const char *cStr);
#define CFSTR(cStr) CFStringMakeConstantString("" cStr "")
