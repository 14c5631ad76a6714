/*
 * Reads typed values out of a message's dictionary and replaces what does not fit by a neutral
 * value or the nearest limit. String() and Number() check the type, and the other getters build on
 * them and add their own range rules.
 */
#include "duiDockerMessage.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "appKitView.h"
#include "foundationText.h"

namespace dui::docker {

namespace {

constexpr size_t kMaxRectText = 256;

}  // namespace

int TruncatedInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // The limits are tested before the cast, since converting an out-of-range double to int is
    // undefined. So 3e9 gives INT_MAX, and -2.7 gives -2.
    if (value >= double(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= double(INT_MIN)) {
        return INT_MIN;
    }
    return int(value);
}

NSRect RectFromString(NSString *text)
{
    if (text == nullptr || text->UTF8String().size() > kMaxRectText) {
        return NSRect();
    }
    bool whole = false;
    const NSRect r = NSRectFromString(text->UTF8String(), &whole);
    // Text that parses only in part is dropped whole, so no half-read rectangle gets out.
    return whole ? r : NSRect();
}

NSString *StringFromRect(NSRect rect)
{
    return ns::String(NSStringFromRect(rect));
}

NSString *Info::String(const char *key) const
{
    return NSDictionary::objectOfClassForKey<NSString>(info_, key);
}

std::string Info::Text(const char *key) const
{
    return ns::Text(String(key));
}

NSNumber *Info::Number(const char *key) const
{
    return NSDictionary::objectOfClassForKey<NSNumber>(info_, key);
}

int64 Info::Integer(const char *key) const
{
    NSNumber *n = Number(key);
    return n != nullptr ? n->longLongValue() : 0;
}

int Info::Int(const char *key) const
{
    const int64 v = Integer(key);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

bool Info::Bool(const char *key) const
{
    NSNumber *n = Number(key);
    return n != nullptr && n->boolValue();
}

double Info::Float(const char *key) const
{
    NSNumber *n = Number(key);
    const double v = n != nullptr ? n->doubleValue() : 0.0;
    return std::isfinite(v) ? v : 0.0;
}

float Info::Float32(const char *key) const
{
    const double v = Float(key);
    // Float() has already turned NaN and infinities into 0.0, so these comparisons see a finite
    // value; 1e300 becomes FLT_MAX.
    return v >= FLT_MAX ? FLT_MAX : v <= -FLT_MAX ? -FLT_MAX : float(v);
}

NSRect Info::Rect(const char *key) const
{
    return RectFromString(String(key));
}

}  // namespace dui::docker
