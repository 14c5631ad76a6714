// Reading the user information of a message from a Docker process. Every value comes from
// another process: a value of the wrong type reads as absent (nil, 0, 0.0 or false), floats
// become integers by truncation toward zero saturated to the target type, and rectangles go
// through a bounded parser.
#pragma once

#include <string>

#include "appKitGeometry.h"
#include "foundationValues.h"

namespace dui::docker {

// Truncated toward zero and saturated to int; NaN gives 0.
int TruncatedInt(double value);

// The text form "{{x, y}, {width, height}}" of at most 256 bytes with finite numbers; any
// other text (or nil) gives the zero rectangle.
NSRect RectFromString(NSString *text);
// The text form of the rectangle, as RectFromString reads it.
NSString *StringFromRect(NSRect rect);

class Info {
public:
    explicit Info(NSDictionary *info) : info_(info) {}

    NSString *String(const char *key) const;
    // The string's text, empty when absent.
    std::string Text(const char *key) const;
    int64 Integer(const char *key) const;
    // Saturated to 32 bits.
    int Int(const char *key) const;
    bool Bool(const char *key) const;
    // Non-finite values read as 0.0.
    double Float(const char *key) const;
    // A coordinate: the value saturated to a 32-bit float.
    float Float32(const char *key) const;
    NSRect Rect(const char *key) const;

private:
    NSNumber *Number(const char *key) const;

    NSDictionary *info_;
};

}  // namespace dui::docker
