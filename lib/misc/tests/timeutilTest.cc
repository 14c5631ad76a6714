/*
 * Checks calendar arithmetic, date parsing, NT time conversion and time zone lookup. Expected
 * results come from fixed tables and, for some tests, from independent sources: the date tool,
 * Python and the calendar of std::chrono. Small helpers build dates, render them as text so that
 * one comparison covers all the fields, and turn them into day numbers so that differences become
 * plain subtraction. Tests that depend on the local zone set TZ through a scoped object before
 * calling the library, because the C library keeps its zone for the whole process.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>

#include "testSupport.h"
#include "timeutil.h"

namespace {

using ombrix::test::RunToolLine;

// The initialiser is positional, so it relies on the struct's fields running from year down to
// second. The time of day defaults to midnight.
TimeUtil_Date Date(uint32 y, uint32 m, uint32 d, uint32 hh = 0, uint32 mm = 0, uint32 ss = 0)
{
    return TimeUtil_Date{y, m, d, hh, mm, ss};
}

// Zero padding gives four-digit years a fixed layout such as "2008-02-29 13:14:15", which is what
// the expected strings in the tables use.
std::string Text(const TimeUtil_Date &d)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour,
             d.minute, d.second);
    return buf;
}

// The first ten characters are the date part, which holds for years of up to four digits.
std::string DayText(const TimeUtil_Date &d)
{
    return Text(d).substr(0, 10);
}

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Days counted from 1970-01-01, negative before it. The time of day is dropped, so 2009-03-01
// minus 2009-02-28 is exactly 1.
sys_days DayNumber(const TimeUtil_Date &d)
{
    return sys_days{year_month_day{std::chrono::year{(int)d.year}, std::chrono::month{d.month},
                                   std::chrono::day{d.day}}};
}

// The inverse of DayNumber, at midnight. The year goes through int because that is the type
// std::chrono converts it to.
TimeUtil_Date FromDayNumber(sys_days n)
{
    year_month_day ymd{n};
    return Date((uint32)(int)ymd.year(), (unsigned)ymd.month(), (unsigned)ymd.day());
}

// Sets the zone for the scope and makes the C library read it.
class ScopedTimeZone {
public:
    // TZ has to be set before tzset runs, and it is: members are initialised before the
    // constructor's body.
    explicit ScopedTimeZone(const char *tz) : env_("TZ", tz) { tzset(); }
    ~ScopedTimeZone() { tzset(); }

private:
    ombrix::test::ScopedEnv env_;
};

}  // namespace

TEST(TimeUtil, DaysAddCrossesMonthsYearsAndLeapDays)
{
    // The rows cover the leap rules (1900 has no February 29, 2000 has one), a count of 0, and a
    // span over the years 2008 to 2012, 1827 days in all. The time of day must come through
    // unchanged, as in 23:59:59 carried over New Year.
    struct {
        TimeUtil_Date from;
        unsigned n;
        const char *expected;
    } cases[] = {
        {Date(2008, 2, 28, 13, 14, 15), 1, "2008-02-29 13:14:15"},
        {Date(2009, 2, 28), 1, "2009-03-01 00:00:00"},
        {Date(2009, 12, 31, 23, 59, 59), 1, "2010-01-01 23:59:59"},
        {Date(2009, 1, 31), 0, "2009-01-31 00:00:00"},
        {Date(1900, 2, 28), 1, "1900-03-01 00:00:00"},
        {Date(2000, 2, 28), 1, "2000-02-29 00:00:00"},
        {Date(2009, 1, 1), 365, "2010-01-01 00:00:00"},
        {Date(2008, 1, 1), 366 + 365 + 365 + 365 + 366, "2013-01-01 00:00:00"},
    };
    for (const auto &c : cases) {
        TimeUtil_Date d = c.from;
        TimeUtil_DaysAdd(&d, c.n);
        EXPECT_EQ(Text(d), c.expected) << Text(c.from) << " + " << c.n;
    }
}

TEST(TimeUtil, DaysAddAgreesWithDate)
{
    struct {
        TimeUtil_Date from;
        unsigned n;
    } cases[] = {
        {Date(2008, 2, 28), 1},     {Date(2009, 2, 28), 1},    {Date(2009, 12, 31), 1},
        {Date(1999, 3, 15), 10000}, {Date(2096, 12, 1), 1600},
    };
    for (const auto &c : cases) {
        TimeUtil_Date d = c.from;
        TimeUtil_DaysAdd(&d, c.n);
        // The first row runs date -u -d '2008-02-28 +1 days' +%F. The -u keeps daylight saving
        // changes out of the sum, and the relative count after -d is GNU date syntax.
        std::string peer = RunToolLine("date -u -d '" + DayText(c.from) + " +" +
                                       std::to_string(c.n) + " days' +%F");
        EXPECT_EQ(DayText(d), peer);
    }
}

TEST(TimeUtil, DaysSubtract)
{
    // The earliest date allowed is 0001-01-01. Year 1 has 365 days, so 0002-01-01 minus 365 lands
    // exactly there and minus 366 is refused. 2009-01-01 minus 365 gives January 2, because 2008
    // has 366 days.
    struct {
        TimeUtil_Date from;
        unsigned n;
        const char *expected;  // NULL: refused
    } cases[] = {
        {Date(2009, 3, 1, 8, 9, 10), 1, "2009-02-28 08:09:10"},
        {Date(2009, 1, 1), 365, "2008-01-02 00:00:00"},
        {Date(2008, 3, 1), 1, "2008-02-29 00:00:00"},
        {Date(2009, 5, 31), 27, "2009-05-04 00:00:00"},
        {Date(2010, 1, 1), 0, "2010-01-01 00:00:00"},
        {Date(1, 1, 31), 30, "0001-01-01 00:00:00"},
        {Date(1, 3, 1), 59, "0001-01-01 00:00:00"},
        {Date(2, 1, 1), 365, "0001-01-01 00:00:00"},
        {Date(1, 1, 1), 1, NULL},
        {Date(2, 1, 1), 366, NULL},
        {Date(2009, 1, 1), 4000000, NULL},
    };
    for (const auto &c : cases) {
        TimeUtil_Date d = c.from;
        Bool ok = TimeUtil_DaysSubtract(&d, c.n);
        EXPECT_EQ(ok, c.expected != NULL) << Text(c.from) << " - " << c.n;
        // A refused subtraction must leave the date as it was, so those rows are compared with
        // their own start.
        EXPECT_EQ(Text(d), c.expected != NULL ? c.expected : Text(c.from)) << c.n;
    }
}

// The estimate-and-walk must land on the true day for every start day of several years.
TEST(TimeUtil, DaysSubtractAgreesWithDayNumbers)
{
    // The counts sit at and around the lengths of months and years, where an estimate is most
    // easily off by one; 1461 days are four years with one leap day.
    const unsigned counts[] = {1, 27, 28, 29, 30, 31, 59, 60, 364, 365, 366, 730, 1461};
    for (int startYear : {1, 3, 1899, 2000, 2003}) {
        sys_days first = DayNumber(Date(startYear, 1, 1));
        // Stepping by two over 731 days gives 366 start days for each start year, about two years'
        // worth, so the years after 1899 and 2003 bring in 1900 and 2004.
        for (int offset = 0; offset < 731; offset += 2) {
            TimeUtil_Date from = FromDayNumber(first + days{offset});
            for (unsigned n : counts) {
                TimeUtil_Date d = from;
                Bool ok = TimeUtil_DaysSubtract(&d, n);
                // Before year 1 this value is meaningless as an unsigned year, but it is compared
                // only after the range check below has passed.
                TimeUtil_Date expected = FromDayNumber(DayNumber(from) - days{n});
                bool inRange = DayNumber(from) - days{n} >= DayNumber(Date(1, 1, 1));
                // ASSERT ends the test at the first mismatch; otherwise one mistake could report
                // thousands of the 23790 combinations.
                ASSERT_EQ(ok, inRange) << DayText(from) << " - " << n;
                if (ok) {
                    ASSERT_EQ(DayText(d), DayText(expected)) << DayText(from) << " - " << n;
                }
            }
        }
    }
}

TEST(TimeUtil, DeltaDays)
{
    // The result is right minus left in calendar days, whatever the time of day: 23:00 to 01:00
    // the next day counts as 1, and two times on one day count as 0. From 1999-12-31 to 2001-01-01
    // is 1 + 366 = 367.
    struct {
        TimeUtil_Date left;
        TimeUtil_Date right;
        int expected;
    } cases[] = {
        {Date(2009, 1, 1), Date(2009, 1, 31), 30},
        {Date(2009, 1, 31), Date(2009, 1, 1), -30},
        {Date(2009, 1, 1, 23, 59, 59), Date(2009, 1, 1, 0, 0, 1), 0},
        {Date(2009, 1, 1, 23, 0, 0), Date(2009, 1, 2, 1, 0, 0), 1},
        {Date(2008, 2, 28), Date(2008, 3, 1), 2},
        {Date(1999, 12, 31), Date(2001, 1, 1), 367},
        {Date(2010, 6, 15), Date(1970, 1, 1), -14775},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TimeUtil_DeltaDays(&c.left, &c.right), c.expected)
            << Text(c.left) << " .. " << Text(c.right);
    }
}

TEST(TimeUtil, DateLowerThanComparesFieldsInOrder)
{
    // The first differing field decides: February 1 at midnight is not lower than January 31 at
    // 23:00, since the month outranks the hour. Equal dates are not lower.
    struct {
        TimeUtil_Date left;
        TimeUtil_Date right;
        Bool lower;
    } cases[] = {
        {Date(2008, 12, 31, 23, 59, 59), Date(2009, 1, 1), TRUE},
        {Date(2009, 1, 1), Date(2009, 1, 1), FALSE},
        {Date(2009, 1, 1, 0, 0, 1), Date(2009, 1, 1, 0, 0, 2), TRUE},
        {Date(2009, 2, 1), Date(2009, 1, 31, 23, 0, 0), FALSE},
        {Date(2009, 1, 1, 1, 0, 0), Date(2009, 1, 1, 0, 59, 59), FALSE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TimeUtil_DateLowerThan(&c.left, &c.right), c.lower)
            << Text(c.left) << " < " << Text(c.right);
    }
}

TEST(TimeUtil, StringToDateRefusesMalformedDates)
{
    // Length alone does not qualify a text: "+2009-1-31" and "2009-01-3a" have the ten characters
    // of the separated form and are still refused. Year 0, month 0, day 0 and days beyond the end
    // of the month are refused as well.
    struct {
        const char *text;
        const char *expected;  // NULL: refused
    } cases[] = {
        {"20090131", "2009-01-31"},
        {"2009-01-31", "2009-01-31"},
        {"2009/01/31", "2009-01-31"},
        {"2008-02-29", "2008-02-29"},
        {"20000229", "2000-02-29"},
        {"2009.12.01", "2009-12-01"},
        {"20090229", NULL},
        {"19000229", NULL},
        {"2009-1-31", NULL},
        {"200901311", NULL},
        {"2009013", NULL},
        {"", NULL},
        {"00000101", NULL},
        {"20091301", NULL},
        {"20090001", NULL},
        {"20090100", NULL},
        {"20090431", NULL},
        {"2009-01-3a", NULL},
        {"2009 01 3 ", NULL},
        {"+2009-1-31", NULL},
        {"2009-01-31T", NULL},
    };
    for (const auto &c : cases) {
        // The preset has a distinct value in each field, so it shows that success replaces the
        // date but keeps 04:05:06, and that failure changes nothing.
        TimeUtil_Date d = Date(1, 2, 3, 4, 5, 6);
        Bool ok = TimeUtil_StringToDate(&d, c.text);
        EXPECT_EQ(ok, c.expected != NULL) << c.text;
        if (ok) {
            EXPECT_EQ(Text(d), std::string(c.expected) + " 04:05:06") << "time left alone";
        } else {
            EXPECT_EQ(Text(d), "0001-02-03 04:05:06") << c.text;
        }
    }
}

TEST(TimeUtil, NtTimeConversions)
{
    const int64 origin = 116444736000000000LL;
    // NT time counts units of 100 ns, so origin + 12345678 is 1 second and 2345678 * 100 =
    // 234567800 ns. Times before the origin return -1 and give 0; seconds above 2147483647 return
    // 1 and are clamped to that second with no nanoseconds.
    struct {
        int64 ntTime;
        int result;
        int64 seconds;
        long nanoseconds;
    } cases[] = {
        {origin, 0, 0, 0},
        {origin - 1, -1, 0, 0},
        {0, -1, 0, 0},
        {origin + 12345678, 0, 1, 234567800},
        {origin + 2147483647LL * 10000000 + 9999999, 0, 2147483647, 999999900},
        {origin + 2147483648LL * 10000000, 1, 2147483647, 0},
        {INT64_MAX, 1, 2147483647, 0},
    };
    for (const auto &c : cases) {
        struct timespec ts = {99, 99};
        EXPECT_EQ(TimeUtil_NtTimeToUnixTime(&ts, c.ntTime), c.result) << c.ntTime;
        EXPECT_EQ(ts.tv_sec, c.seconds) << c.ntTime;
        EXPECT_EQ(ts.tv_nsec, c.nanoseconds) << c.ntTime;
        // A clamped result has lost its input, so only exact conversions are taken back again.
        if (c.result == 0) {
            EXPECT_EQ(TimeUtil_UnixTimeToNtTime(ts), c.ntTime);
        }
    }
    // This many seconds times 10000000 units is far more than 64 bits can hold.
    struct timespec huge = {INT64_MAX / 1000, 0};
    EXPECT_EQ(TimeUtil_UnixTimeToNtTime(huge), INT64_MAX) << "saturates, never wraps";
}

TEST(TimeUtil, NtTimeAgreesWithPython)
{
    std::string peer = RunToolLine(
        "python3 -c 'import datetime as d; "
        "print((d.datetime(2009,6,15,12,30,45,123456)-d.datetime(1601,1,1))"
        "//d.timedelta(microseconds=1)*10)'");
    // These are the seconds of 2009-06-15 12:30:45 UTC with 123456 microseconds. Python computes
    // the same span since 1601 in whole microseconds and multiplies by 10 to get units of 100 ns.
    struct timespec ts = {1245069045, 123456000};
    EXPECT_EQ(std::to_string(TimeUtil_UnixTimeToNtTime(ts)), peer);
}

TEST(TimeUtil, LocalTimeFunctionsFollowTheZone)
{
    ScopedTimeZone zone("UTC0");
    TimeUtil_Date d = Date(2009, 1, 1, 12, 0, 30);
    EXPECT_EQ(TimeUtil_MakeTime(&d), 1230811230);

    char *text = TimeUtil_GetTimeFormat(0, TRUE, FALSE);
    EXPECT_STREQ(text, "Thu Jan  1 00:00:00 1970");
    free(text);
    // The year of such a time does not fit in the int of struct tm, so there is no text to return.
    EXPECT_EQ(TimeUtil_GetTimeFormat(INT64_MAX, TRUE, TRUE), nullptr);

    // The clock may tick during the call, so the result is bracketed by two readings instead of
    // being compared with one.
    time_t before = time(NULL);
    TimeUtil_Date now;
    TimeUtil_PopulateWithCurrent(FALSE, &now);
    time_t after = time(NULL);
    EXPECT_GE(TimeUtil_MakeTime(&now), before);
    EXPECT_LE(TimeUtil_MakeTime(&now), after);
}

TEST(TimeUtil, WindowsTimeZoneOfTheHostOffset)
{
    // TZ offsets count westward, so EST5 lies behind UTC and IST-5:30 ahead of it. An offset
    // without a matching Windows zone gives index -1 and a NULL name.
    struct {
        const char *tz;
        int index;
        const char *name;
    } cases[] = {
        // Daylight saving time all year: the standard offset is one hour less.
        {"AAA-1BBB,0/0,J365/25", 110, "W. Europe Standard Time"},
        {"IST-5:30", 190, "India Standard Time"},
        {"NPT-5:45", 193, "Nepal Standard Time"},
        {"UTC0", 85, "GMT Standard Time"},
        {"EST5", 35, "Eastern Standard Time"},
        {"NST3:30", 60, "Newfoundland Standard Time"},
        {"XYZ-0:45", -1, NULL},
    };
    for (const auto &c : cases) {
        ScopedTimeZone zone(c.tz);
        // Starting from a non-null pointer proves that the function stores NULL when nothing
        // matches. The literal must not be freed; a name that was found is allocated and is freed
        // below.
        char *name = (char *)"untouched";
        EXPECT_EQ(TimeUtil_GetLocalWindowsTimeZoneIndexAndName(&name), c.index) << c.tz;
        if (c.name != NULL) {
            EXPECT_STREQ(name, c.name);
            free(name);
        } else {
            EXPECT_EQ(name, nullptr);
        }
    }
}
