/*
 * Boxes C numbers as immutable objects and converts them back to the C type a caller asks for.
 * CanonicalType folds the many type names onto six fixed-size ones, and both creating and reading
 * go through it before they touch the caller's memory, so an unknown type never leads to a read or
 * write. An object carries its value as an integer or as a double, and the canonical type tells
 * which one counts. The two booleans are static objects that live as long as the process.
 */
#include "cfNumber.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "cfRuntime.h"

// Just one of intValue and floatValue carries the number, as IsFloat tells; the other stays 0.
struct CFNumberObj : CFObject {
    CFNumberObj(CFNumberType t, int64 i, double d)
        : CFObject(CFNumberGetTypeID()), type(t), intValue(i), floatValue(d)
    {
    }
    bool IsFloat() const { return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type; }
    bool Equal(const CFObject &other) const override
    {
        const CFNumberObj &o = static_cast<const CFNumberObj &>(other);
        // A mixed pair is compared as doubles, so the integer 2 equals the double 2.0. Two
        // integers skip this, because a double has 53 significant bits and could not tell all
        // 64-bit values apart.
        if (IsFloat() || o.IsFloat()) {
            return (IsFloat() ? floatValue : (double)intValue) ==
                   (o.IsFloat() ? o.floatValue : (double)o.intValue);
        }
        return intValue == o.intValue;
    }

    const CFNumberType type;  // canonical
    const int64 intValue;
    const double floatValue;
};

// Instances sit in static storage and were not made with new, so they are marked immortal:
// deleting one would be an error.
struct CFBooleanObj : CFObject {
    explicit CFBooleanObj(bool v) : CFObject(CFBooleanGetTypeID()), value(v) { immortal = true; }
    const bool value;
};

namespace {

// The fixed-size type a C type is stored as; 0 for an unknown type.
CFNumberType CanonicalType(CFNumberType type)
{
    switch (type) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType:
            return kCFNumberSInt8Type;
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
            return kCFNumberSInt16Type;
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            return kCFNumberSInt32Type;
        case kCFNumberSInt64Type:
        // Stored as 64 bits, so the caller's variable must be 8 bytes wide: that many are read on
        // creation and written by CFNumberGetValue.
        case kCFNumberLongType:
        case kCFNumberLongLongType:
        case kCFNumberCFIndexType:
        case kCFNumberNSIntegerType:
            return kCFNumberSInt64Type;
        case kCFNumberFloat32Type:
        case kCFNumberFloatType:
            return kCFNumberFloat32Type;
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType:
        case kCFNumberCGFloatType:
            return kCFNumberFloat64Type;
        default:
            return 0;
    }
}

// Casts back after storing to see whether anything was lost: 300 as int8 is stored as 44 and
// answers false, since 44 is not 300. The memcpy lets out be unaligned.
template <class T>
bool StoreInt(int64 v, void *out)
{
    T t = (T)v;
    memcpy(out, &t, sizeof t);
    return (int64)t == v;
}

template <class T>
bool StoreFloat(double v, void *out)
{
    T t = (T)v;
    memcpy(out, &t, sizeof t);
    // NaN never equals itself, so without the second test it would count as a lossy conversion.
    return (double)t == v || (isnan(v) && isnan((double)t));
}

}  // namespace

CFTypeID CFNumberGetTypeID(void)
{
    static const CFTypeID id = CFRuntime_RegisterType("CFNumber");
    return id;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void *valuePtr)
{
    CFNumberType canonical = CanonicalType(type);
    if (canonical == 0 || valuePtr == NULL) {
        return NULL;
    }
    int64 i = 0;
    double d = 0;
    switch (canonical) {
        case kCFNumberSInt8Type:
            i = *(const int8 *)valuePtr;
            break;
        case kCFNumberSInt16Type:
            i = *(const int16 *)valuePtr;
            break;
        case kCFNumberSInt32Type:
            i = *(const int32 *)valuePtr;
            break;
        case kCFNumberSInt64Type:
            i = *(const int64 *)valuePtr;
            break;
        case kCFNumberFloat32Type:
            d = *(const float *)valuePtr;
            break;
        // Only kCFNumberFloat64Type is left here, as 0 was turned away above.
        default:
            d = *(const double *)valuePtr;
            break;
    }
    return CFRuntime_Ref<CFNumberRef>(new CFNumberObj(canonical, i, d));
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    const CFNumberObj *n = CFRuntime_As<const CFNumberObj>(number, CFNumberGetTypeID());
    // No valid type has the value 0, so it marks an object that is not a number.
    return n != NULL ? n->type : 0;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *valuePtr)
{
    const CFNumberObj *n = CFRuntime_As<const CFNumberObj>(number, CFNumberGetTypeID());
    CFNumberType canonical = CanonicalType(type);
    if (n == NULL || canonical == 0 || valuePtr == NULL) {
        return FALSE;
    }
    if (n->IsFloat()) {
        double v = n->floatValue;
        switch (canonical) {
            case kCFNumberFloat32Type:
                return StoreFloat<float>(v, valuePtr);
            case kCFNumberFloat64Type:
                return StoreFloat<double>(v, valuePtr);
            default: {
                // Converting an out-of-range float is undefined: such values are never exact.
                bool inRange = v >= -ldexp(1, 63) && v < ldexp(1, 63);
                // The upper bound is exclusive because int64 ends at 2^63 - 1, while -2^63 itself
                // fits. Values beyond the range go to the nearer limit and NaN to 0: 1e30 gives
                // INT64_MAX.
                int64 i = inRange ? (int64)v : (isnan(v) ? 0 : v < 0 ? INT64_MIN : INT64_MAX);
                // The cast cuts off the fraction: 2.5 gives 2, which is not 2.5, so the conversion
                // is not exact.
                bool exact = inRange && (double)i == v;
                switch (canonical) {
                    case kCFNumberSInt8Type:
                        // StoreInt stands first in the && so that the value is written even when
                        // exact is already false.
                        return StoreInt<int8>(i, valuePtr) && exact;
                    case kCFNumberSInt16Type:
                        return StoreInt<int16>(i, valuePtr) && exact;
                    case kCFNumberSInt32Type:
                        return StoreInt<int32>(i, valuePtr) && exact;
                    default:
                        return StoreInt<int64>(i, valuePtr) && exact;
                }
            }
        }
    }
    int64 v = n->intValue;
    switch (canonical) {
        case kCFNumberSInt8Type:
            return StoreInt<int8>(v, valuePtr);
        case kCFNumberSInt16Type:
            return StoreInt<int16>(v, valuePtr);
        case kCFNumberSInt32Type:
            return StoreInt<int32>(v, valuePtr);
        case kCFNumberSInt64Type:
            return StoreInt<int64>(v, valuePtr);
        case kCFNumberFloat32Type:
            // A float has 24 significant bits, so 16777217 is stored as 16777216 and answers
            // FALSE.
            StoreFloat<float>((double)v, valuePtr);
            return (long double)(float)v == (long double)v;
        default:
            // StoreFloat's own answer is not used: it sees v after the cast to double, when 2^53 +
            // 1 has already become 2^53 and would pass as exact. The next line compares with the
            // integer instead.
            StoreFloat<double>((double)v, valuePtr);
            return (long double)(double)v == (long double)v;
    }
}

CFTypeID CFBooleanGetTypeID(void)
{
    // Registered on the first call, so the constructors of the static booleans below can ask for
    // the id during static initialisation.
    static const CFTypeID id = CFRuntime_RegisterType("CFBoolean");
    return id;
}

static CFBooleanObj booleanTrue(true);
static CFBooleanObj booleanFalse(false);
const CFBooleanRef kCFBooleanTrue = CFRuntime_Ref<CFBooleanRef>(&booleanTrue);
const CFBooleanRef kCFBooleanFalse = CFRuntime_Ref<CFBooleanRef>(&booleanFalse);

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    const CFBooleanObj *b = CFRuntime_As<const CFBooleanObj>(boolean, CFBooleanGetTypeID());
    return b != NULL && b->value;
}
