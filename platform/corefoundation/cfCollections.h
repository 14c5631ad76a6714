// Arrays and dictionaries of platform objects. Collections created with the kCFType
// call-backs retain what they hold and release it when removed or destroyed; with NULL
// call-backs they hold plain pointers. Dictionary keys are compared with CFEqual.
#pragma once

#include "cfBase.h"

typedef const struct CFArrayObj *CFArrayRef;
typedef struct CFArrayObj *CFMutableArrayRef;
typedef const struct CFDictionaryObj *CFDictionaryRef;
typedef struct CFDictionaryObj *CFMutableDictionaryRef;

// Only the address of a call-back table matters: the kCFType tables retain and release.
typedef struct {
    CFIndex version;
} CFArrayCallBacks;
typedef struct {
    CFIndex version;
} CFDictionaryKeyCallBacks;
typedef struct {
    CFIndex version;
} CFDictionaryValueCallBacks;

extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFTypeID CFArrayGetTypeID(void);
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void **values, CFIndex numValues,
                         const CFArrayCallBacks *callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                       const CFArrayCallBacks *callBacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void *value);
CFIndex CFArrayGetCount(CFArrayRef array);
const void *CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

CFTypeID CFDictionaryGetTypeID(void);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks);
// A mutable dictionary of type-retaining callbacks holding the entries of dict, in order.
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                     CFDictionaryRef dict);
// Adds or replaces.
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void *key, const void *value);
// Adds only when the key is absent.
void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void *key, const void *value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void *key);
// The value (not retained for the caller) or NULL.
const void *CFDictionaryGetValue(CFDictionaryRef dict, const void *key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
// Fills the arrays (either may be NULL) in insertion order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void **keys, const void **values);
