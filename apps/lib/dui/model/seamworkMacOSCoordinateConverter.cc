/*
 * Maps between guest and host coordinates by shifting x by the bounding box's origin and flipping
 * y within its height. The conversions read the stored box on each call, so SetBoundingBox has to
 * come first; until then the box is all zero. Results go through the saturating casts because
 * converting an out-of-range float to an integer is undefined in C++.
 */
#include "seamworkMacOSCoordinateConverter.h"

#include <cmath>
#include <limits>

namespace dui {

namespace {

template <typename Int>
Int Saturate(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= float(std::numeric_limits<Int>::min())) {
        return std::numeric_limits<Int>::min();
    }
    // The float nearest the maximum may lie above it (2^31 for int32).
    if (value >= float(std::numeric_limits<Int>::max())) {
        return std::numeric_limits<Int>::max();
    }
    return Int(value);
}

}  // namespace

int32_t SaturateToInt32(float value)
{
    return Saturate<int32_t>(value);
}

int16_t SaturateToInt16(float value)
{
    return Saturate<int16_t>(value);
}

NSSize SeamworkMacOSCoordinateConverter::SetBoundingBox(NSRect box)
{
    mBoundingBox = box;
    return box.size;
}

void SeamworkMacOSCoordinateConverter::ClampPoint(NSPoint &point) const
{
    const float bx = float(mBoundingBox.origin.x);
    const float by = float(mBoundingBox.origin.y);
    const float maxX = bx + float(mBoundingBox.size.width) - 1;
    const float maxY = by + float(mBoundingBox.size.height) - 1;
    float x = float(point.x);
    float y = float(point.y);
    // A NaN coordinate fails these comparisons and passes through unchanged; in HostToGuestPoint
    // the saturating cast then turns it into 0.
    if (x > maxX) {
        x = maxX;
    }
    if (x < bx) {
        x = bx;
    }
    if (y > maxY) {
        y = maxY;
    }
    if (y < by) {
        y = by;
    }
    point.x = x;
    point.y = y;
}

void SeamworkMacOSCoordinateConverter::GuestToHostPoint(const int32 in[2], int32 out[2])
{
    out[0] = in[0];
    out[1] = in[1];
}

void SeamworkMacOSCoordinateConverter::HostToGuestRect(const _Box &in, _Box &out)
{
    out = in;
}

void SeamworkMacOSCoordinateConverter::HostToGuestPoint(const int32 in[2], int32 out[2])
{
    NSPoint p{float(in[0]), float(in[1])};
    ClampPoint(p);
    const float bx = float(mBoundingBox.origin.x);
    const float by = float(mBoundingBox.origin.y);
    const float bh = float(mBoundingBox.size.height);
    out[0] = SaturateToInt32(float(p.x) - bx);
    out[1] = SaturateToInt32(bh - (float(p.y) - by));
}

void SeamworkMacOSCoordinateConverter::GuestToHostRect(const _Box &in, _Box &out)
{
    const float bx = float(mBoundingBox.origin.x);
    const float by = float(mBoundingBox.origin.y);
    const float bh = float(mBoundingBox.size.height);
    _Box host = in;
    host.x1 = SaturateToInt32(float(in.x1) + bx);
    host.x2 = SaturateToInt32(float(in.x2) + bx);
    // The flip swaps the edges, so the guest's y2 gives the smaller host y. With a box at (100,
    // 50) of 800 by 600, guest y 10 to 110 becomes host y 540 to 640.
    host.y1 = SaturateToInt32(bh - float(in.y2) + by);
    host.y2 = SaturateToInt32(bh - float(in.y1) + by);
    out = host;
}

}  // namespace dui
