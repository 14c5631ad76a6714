// A point in time, held as seconds since 1970-01-01 00:00 UTC; the clock that says "now";
// dates written in the date and time styles; calendar-day differences in the local time zone.
#pragma once

#include <functional>
#include <string>

#include "foundationObject.h"

class NSDate : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Both autoreleased. date() reads the clock.
    static NSDate *date();
    static NSDate *dateWithTimeIntervalSince1970(double seconds);

    double timeIntervalSince1970() const { return seconds_; }
    bool isEqual(id other) const override;
    unsigned long hash() const override;
    id copyWithZone(void *) override { return retain(); }

private:
    double seconds_ = 0;
};

// The clock NSDate::date() reads, in seconds since 1970; an empty function restores the
// system clock.
void NSDateSetClock(std::function<double()> clock);

enum NSDateFormatterStyle : int {
    NSDateFormatterNoStyle = 0,
    NSDateFormatterShortStyle = 1,    // "12/31/26", "9:05 AM"
    NSDateFormatterMediumStyle = 2,   // "Dec 31, 2026", "9:05:07 AM"
    NSDateFormatterLongStyle = 3,     // "December 31, 2026", "9:05:07 AM UTC"
};

// The date in the local time zone: the date part, then ", " and the time part; either may be
// left out with the no style. Empty for nil.
std::string NSDateString(const NSDate *date, NSDateFormatterStyle dateStyle,
                         NSDateFormatterStyle timeStyle);

// The number of calendar days (local time zone) from the day of one date to the day of the
// other; negative when to lies before from.
long NSCalendarDaysBetween(const NSDate *from, const NSDate *to);
