// Numbers and booleans. A number keeps the canonical type it was created with
// (kCFNumberIntType is stored as kCFNumberSInt32Type, kCFNumberLongLongType as
// kCFNumberSInt64Type, ...) and CFNumberGetType answers that type.
#pragma once

#include "cfBase.h"

typedef const struct CFNumberObj *CFNumberRef;
typedef const struct CFBooleanObj *CFBooleanRef;

typedef CFIndex CFNumberType;
enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
};

CFTypeID CFNumberGetTypeID(void);
// NULL for an unknown type.
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void *valuePtr);
CFNumberType CFNumberGetType(CFNumberRef number);
// Stores the value converted to type; FALSE when the conversion loses information (the
// converted value is stored all the same) or the type is unknown.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *valuePtr);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID(void);
// FALSE also for an object that is not a boolean.
Boolean CFBooleanGetValue(CFBooleanRef boolean);
