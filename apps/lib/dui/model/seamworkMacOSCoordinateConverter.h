// Guest desktop coordinates (origin top-left, y down) against Cocoa screen coordinates (origin
// bottom-left of the main screen, y up), through one host rectangle, the bounding box, that
// stands for the whole guest desktop. Arithmetic is in 32-bit floats; every conversion to an
// integer saturates at the target type (NaN reads 0), then truncates toward zero.
#pragma once

#include <stdint.h>

#include "appKitGeometry.h"
#include "cuiSeamworkMgr.h"

namespace dui {

int32_t SaturateToInt32(float value);
int16_t SaturateToInt16(float value);

class SeamworkMacOSCoordinateConverter : public cui::SeamworkCoordinateConverting {
public:
    // Stores the box and answers its size.
    NSSize SetBoundingBox(NSRect box);
    NSRect GetBoundingBox() const { return mBoundingBox; }
    // Into [x, x + width - 1] and [y, y + height - 1]; the lower bound wins for a box
    // narrower than one unit.
    void ClampPoint(NSPoint &point) const;

    // Nothing on this host asks for these two; both answer their input unchanged.
    void GuestToHostPoint(const int32 in[2], int32 out[2]) override;
    void HostToGuestRect(const _Box &in, _Box &out) override;
    // The host point is clamped into the box first.
    void HostToGuestPoint(const int32 in[2], int32 out[2]) override;
    // The info part is copied; the result's "top" is its smaller Cocoa y.
    void GuestToHostRect(const _Box &in, _Box &out) override;

private:
    NSRect mBoundingBox = {};
};

}  // namespace dui
