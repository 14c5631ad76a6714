// An affine transform of the plane as a value: x' = m11 x + m21 y + tX,
// y' = m12 x + m22 y + tY. Translating and scaling apply before what the transform already
// does, so the last step added is the first applied to a point.
#pragma once

#include "appKitGeometry.h"

struct NSAffineTransform {
    CGFloat m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;

    void translateXBy(CGFloat dx, CGFloat dy)
    {
        tX += m11 * dx + m21 * dy;
        tY += m12 * dx + m22 * dy;
    }
    void scaleXBy(CGFloat sx, CGFloat sy)
    {
        m11 *= sx;
        m12 *= sx;
        m21 *= sy;
        m22 *= sy;
    }
    NSPoint transformPoint(NSPoint p) const
    {
        return NSMakePoint(m11 * p.x + m21 * p.y + tX, m12 * p.x + m22 * p.y + tY);
    }
    NSSize transformSize(NSSize s) const
    {
        return NSMakeSize(m11 * s.width + m21 * s.height, m12 * s.width + m22 * s.height);
    }
    bool operator==(const NSAffineTransform &) const = default;
};
