// A point in time, held as seconds since 1970-01-01 00:00 UTC.
#pragma once

#include "foundationObject.h"

class NSDate : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Both autoreleased.
    static NSDate *date();
    static NSDate *dateWithTimeIntervalSince1970(double seconds);

    double timeIntervalSince1970() const { return seconds_; }
    bool isEqual(id other) const override;
    unsigned long hash() const override;
    id copyWithZone(void *) override { return retain(); }

private:
    double seconds_ = 0;
};
