// The date styles, calendar days across midnight and month ends in a set time zone, and the
// clock that tests set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundationDate.h"

namespace {

// Fixes the time zone to UTC for each test, so the expected texts and day counts do not depend on
// the machine, and puts the old zone and the real clock back afterwards.
class FoundationDateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *old = getenv("TZ");
        // Unset and empty are kept apart because they differ: an unset TZ means the system's zone,
        // an empty one UTC. The value is copied since setenv may invalidate the pointer from
        // getenv.
        hadTZ = old != nullptr;
        oldTZ = hadTZ ? old : "";
        setenv("TZ", "UTC", 1);
        // localtime_r need not look at TZ again by itself, so tzset follows each change of the
        // variable.
        tzset();
    }
    void TearDown() override
    {
        if (hadTZ) {
            setenv("TZ", oldTZ.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        NSDateSetClock(nullptr);
    }
    NSAutoreleasePool pool;
    bool hadTZ = false;
    std::string oldTZ;
};

// 2026-12-31 21:05:07 UTC.
const double kLate = 1798751107;

TEST_F(FoundationDateTest, Styles)
{
    NSDate *date = NSDate::dateWithTimeIntervalSince1970(kLate);
    const struct {
        NSDateFormatterStyle day, time;
        const char *text;
    } cases[] = {
        {NSDateFormatterLongStyle, NSDateFormatterShortStyle, "December 31, 2026, 9:05 PM"},
        {NSDateFormatterMediumStyle, NSDateFormatterShortStyle, "Dec 31, 2026, 9:05 PM"},
        {NSDateFormatterShortStyle, NSDateFormatterShortStyle, "12/31/26, 9:05 PM"},
        {NSDateFormatterShortStyle, NSDateFormatterNoStyle, "12/31/26"},
        {NSDateFormatterNoStyle, NSDateFormatterMediumStyle, "9:05:07 PM"},
        {NSDateFormatterNoStyle, NSDateFormatterLongStyle, "9:05:07 PM UTC"},
        {NSDateFormatterNoStyle, NSDateFormatterNoStyle, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, NSDateString(date, c.day, c.time)) << c.day << " " << c.time;
    }
    // Second 0 is midnight, which the 12-hour clock writes as 12 and not as 0.
    EXPECT_EQ("12:00 AM", NSDateString(NSDate::dateWithTimeIntervalSince1970(0),
                                       NSDateFormatterNoStyle, NSDateFormatterShortStyle));
    // A null date gives an empty text, whatever the styles.
    EXPECT_EQ("", NSDateString(nullptr, NSDateFormatterLongStyle, NSDateFormatterShortStyle));
}

// Days are counted by date and not in spans of 24 hours. From 21:05:07, three hours more is
// 00:05:07 of the next day and counts 1, while twenty hours less is 01:05:07 of the same day and
// counts 0. Times with no calendar date give 0; 9.3e18 is just above the 64-bit limit of about
// 9.22e18.
TEST_F(FoundationDateTest, CalendarDays)
{
    const double day = 86400;
    const struct {
        double from, to;
        long days;
    } cases[] = {
        {kLate, kLate, 0},
        {kLate, kLate + 3 * 3600, 1},    // past midnight: the next day
        {kLate - 20 * 3600, kLate, 0},   // same day, hours apart
        {kLate - 30 * day, kLate, 30},   // across a month end
        {kLate + 60 * day, kLate, -60},  // backwards, across a year end
        {0, 1e300, 0},                   // no calendar date
        {-1e300, 0, 0},
        {0, 9.3e18, 0},                  // just past what a time_t holds
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.days, NSCalendarDaysBetween(NSDate::dateWithTimeIntervalSince1970(c.from),
                                                NSDate::dateWithTimeIntervalSince1970(c.to)))
            << c.from << " " << c.to;
    }
}

TEST_F(FoundationDateTest, TheClockTestsSet)
{
    NSDateSetClock([] { return kLate; });
    // Exact comparison is fine here: a whole number of this size has an exact double.
    EXPECT_EQ(kLate, NSDate::date()->timeIntervalSince1970());
    NSDateSetClock(nullptr);
    // A null clock brings back the system's; 1.7e9 seconds falls in November 2023, which a machine
    // with its clock set has passed.
    EXPECT_GT(NSDate::date()->timeIntervalSince1970(), 1.7e9);
}

}  // namespace
