#include "duiDockerMessage.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "appKitView.h"
#include "foundationText.h"

namespace dui::docker {

namespace {

constexpr size_t kMaxRectText = 256;

struct Cursor {
    const char *p;

    void SkipSpaces()
    {
        while (*p == ' ') {
            p++;
        }
    }
    bool Take(char c)
    {
        SkipSpaces();
        if (*p != c) {
            return false;
        }
        p++;
        return true;
    }
    bool Number(CGFloat *out)
    {
        SkipSpaces();
        const bool starts = (*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.';
        if (!starts) {
            return false;
        }
        char *end = nullptr;
        const double v = strtod(p, &end);
        if (end == p || !std::isfinite(v)) {
            return false;
        }
        p = end;
        *out = v;
        return true;
    }
    // "{a, b}"
    bool Pair(CGFloat *a, CGFloat *b)
    {
        return Take('{') && Number(a) && Take(',') && Number(b) && Take('}');
    }
};

}  // namespace

int TruncatedInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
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
    NSRect r;
    Cursor c{text->UTF8String().c_str()};
    if (!(c.Take('{') && c.Pair(&r.origin.x, &r.origin.y) && c.Take(',') &&
          c.Pair(&r.size.width, &r.size.height) && c.Take('}'))) {
        return NSRect();
    }
    c.SkipSpaces();
    return *c.p == '\0' ? r : NSRect();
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
    return v >= FLT_MAX ? FLT_MAX : v <= -FLT_MAX ? -FLT_MAX : float(v);
}

NSRect Info::Rect(const char *key) const
{
    return RectFromString(String(key));
}

}  // namespace dui::docker
