// Strings to and from bytes in the encodings the clipboard speaks: UTF-8, ASCII, UTF-16 in
// either byte order or led by a byte-order mark, and Mac Roman (the system encoding).
#pragma once

#include "cfBase.h"
#include "cfPropertyList.h"

enum {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
};

// Mac Roman.
CFStringEncoding CFStringGetSystemEncoding(void);

// NULL for bytes that are not valid in the encoding or an encoding not listed above. For
// kCFStringEncodingUTF16 a leading byte-order mark sets the order and is dropped; without one
// the host order is used. An unpaired surrogate becomes U+FFFD.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const uint8 *bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);

// The string's bytes in the encoding; kCFStringEncodingUTF16 gives a byte-order mark and the
// host order. A character the encoding lacks becomes lossByte; with lossByte 0 the call
// fails (NULL).
CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef alloc, CFStringRef str,
                                               CFStringEncoding encoding, uint8 lossByte);
