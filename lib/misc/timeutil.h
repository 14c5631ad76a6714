// Calendar arithmetic on whole days (proleptic Gregorian), Windows file time, compact dates
// and the Windows time-zone index of the host's zone.
#pragma once

#include <time.h>

#include "vm_basic_types.h"

struct TimeUtil_Date {
    uint32 year;   // full year, e.g. 2009
    uint32 month;  // 1-12
    uint32 day;    // 1-31
    uint32 hour;
    uint32 minute;
    uint32 second;
};

// The date as local time (daylight saving decided by the C library).
time_t TimeUtil_MakeTime(const TimeUtil_Date *d);
// TRUE when left is strictly earlier than right.
Bool TimeUtil_DateLowerThan(const TimeUtil_Date *left, const TimeUtil_Date *right);
// Moves the date by nr days; the time of day stays. Subtracting fails (date unchanged) when
// the result would fall before year 1.
void TimeUtil_DaysAdd(TimeUtil_Date *d, unsigned int nr);
Bool TimeUtil_DaysSubtract(TimeUtil_Date *d, unsigned int nr);
// Days from left to right (times ignored), negative when right is earlier.
int TimeUtil_DeltaDays(const TimeUtil_Date *left, const TimeUtil_Date *right);
void TimeUtil_PopulateWithCurrent(Bool local, TimeUtil_Date *d);

// The ctime text of utcTime without its line feed, or NULL when the C library has none;
// the flags have no effect. The caller frees the text.
char *TimeUtil_GetTimeFormat(int64 utcTime, Bool showDate, Bool showTime);

// Windows file time: 100-ns units since 1601-01-01 00:00 UTC.
// 0 converted; -1 before 1970 (0 s, 0 ns); 1 when the seconds exceed 31 bits
// (2147483647 s, 0 ns).
int TimeUtil_NtTimeToUnixTime(struct timespec *unixTime, int64 ntTime);
int64 TimeUtil_UnixTimeToNtTime(struct timespec unixTime);

// Windows time-zone index of the host's current zone, with its name as a new UTF-8 text the
// caller frees; -1 and no name when no zone has the host's standard-time offset.
int TimeUtil_GetLocalWindowsTimeZoneIndexAndName(char **ptzName);

// Parses "YYYYMMDD" or "YYYY?MM?DD" (any separator); on success writes only year, month
// and day.
Bool TimeUtil_StringToDate(TimeUtil_Date *d, const char *date);
