#include "timeutil.h"

#include <stdlib.h>
#include <string.h>

#include "utilMem.h"

// 100-ns units between 1601-01-01 and 1970-01-01.
#define TIMEUTIL_NT_UNIX_ORIGIN_DELTA 116444736000000000LL
#define TIMEUTIL_NT_UNITS_PER_SECOND 10000000LL

struct TimeUtilWinTimeZone {
    int winTzIndex;
    const char *winTzName;
    int utcStdOffMins;  // standard time east of UTC
};

// Ordered by offset; for an offset several zones share, the first row is the one chosen.
static const TimeUtilWinTimeZone timeUtilWinTimeZones[] = {
    {0, "Dateline Standard Time", -720},
    {1, "Samoa Standard Time", -660},
    {2, "Hawaiian Standard Time", -600},
    {3, "Alaskan Standard Time", -540},
    {4, "Pacific Standard Time", -480},
    {10, "Mountain Standard Time", -420},
    {13, "Mountain Standard Time (Mexico)", -420},
    {15, "US Mountain Standard Time", -420},
    {20, "Central Standard Time", -360},
    {25, "Canada Central Standard Time", -360},
    {30, "Central Standard Time (Mexico)", -360},
    {33, "Central America Standard Time", -360},
    {35, "Eastern Standard Time", -300},
    {40, "US Eastern Standard Time", -300},
    {45, "SA Pacific Standard Time", -300},
    {50, "Atlantic Standard Time", -240},
    {55, "SA Western Standard Time", -240},
    {56, "Pacific SA Standard Time", -240},
    {60, "Newfoundland Standard Time", -210},
    {65, "E. South America Standard Time", -180},
    {70, "SA Eastern Standard Time", -180},
    {73, "Greenland Standard Time", -180},
    {75, "Mid-Atlantic Standard Time", -120},
    {80, "Azores Standard Time", -60},
    {83, "Cape Verde Standard Time", -60},
    {85, "GMT Standard Time", 0},
    {90, "Greenwich Standard Time", 0},
    {110, "W. Europe Standard Time", 60},
    {95, "Central Europe Standard Time", 60},
    {100, "Central European Standard Time", 60},
    {105, "Romance Standard Time", 60},
    {113, "W. Central Africa Standard Time", 60},
    {115, "E. Europe Standard Time", 120},
    {120, "Egypt Standard Time", 120},
    {125, "FLE Standard Time", 120},
    {130, "GTB Standard Time", 120},
    {135, "Israel Standard Time", 120},
    {140, "South Africa Standard Time", 120},
    {145, "Russian Standard Time", 180},
    {150, "Arab Standard Time", 180},
    {155, "E. Africa Standard Time", 180},
    {158, "Arabic Standard Time", 180},
    {160, "Iran Standard Time", 210},
    {165, "Arabian Standard Time", 240},
    {170, "Caucasus Standard Time", 240},
    {175, "Afghanistan Standard Time", 270},
    {180, "Ekaterinburg Standard Time", 300},
    {185, "West Asia Standard Time", 300},
    {190, "India Standard Time", 330},
    {193, "Nepal Standard Time", 345},
    {195, "Central Asia Standard Time", 360},
    {200, "Sri Lanka Standard Time", 360},
    {201, "N. Central Asia Standard Time", 360},
    {203, "Myanmar Standard Time", 390},
    {205, "SE Asia Standard Time", 420},
    {207, "North Asia Standard Time", 420},
    {210, "China Standard Time", 480},
    {215, "Singapore Standard Time", 480},
    {220, "Taipei Standard Time", 480},
    {225, "W. Australia Standard Time", 480},
    {227, "North Asia East Standard Time", 480},
    {230, "Korea Standard Time", 540},
    {235, "Tokyo Standard Time", 540},
    {240, "Yakutsk Standard Time", 540},
    {245, "AUS Central Standard Time", 570},
    {250, "Cen. Australia Standard Time", 570},
    {255, "AUS Eastern Standard Time", 600},
    {260, "E. Australia Standard Time", 600},
    {265, "Tasmania Standard Time", 600},
    {270, "Vladivostok Standard Time", 600},
    {275, "West Pacific Standard Time", 600},
    {280, "Central Pacific Standard Time", 660},
    {285, "Fiji Standard Time", 720},
    {290, "New Zealand Standard Time", 720},
    {300, "Tonga Standard Time", 780},
};

static Bool TimeUtilIsLeapYear(uint32 year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in the month; a month outside 1-12 counts 31 days so that walking it stays bounded.
static uint32 TimeUtilDaysInMonth(uint32 year, uint32 month)
{
    static const uint32 days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 31;
    }
    return month == 2 && TimeUtilIsLeapYear(year) ? 29 : days[month - 1];
}

time_t TimeUtil_MakeTime(const TimeUtil_Date *d)
{
    struct tm t = {};
    t.tm_year = (int)d->year - 1900;
    t.tm_mon = (int)d->month - 1;
    t.tm_mday = (int)d->day;
    t.tm_hour = (int)d->hour;
    t.tm_min = (int)d->minute;
    t.tm_sec = (int)d->second;
    t.tm_isdst = -1;
    return mktime(&t);
}

Bool TimeUtil_DateLowerThan(const TimeUtil_Date *left, const TimeUtil_Date *right)
{
    const uint32 l[] = {left->year, left->month, left->day, left->hour, left->minute, left->second};
    const uint32 r[] = {right->year, right->month,  right->day,
                        right->hour, right->minute, right->second};
    for (size_t i = 0; i < ARRAYSIZE(l); i++) {
        if (l[i] != r[i]) {
            return l[i] < r[i];
        }
    }
    return FALSE;
}

static void TimeUtilNextDay(TimeUtil_Date *d)
{
    d->day++;
    if (d->day > TimeUtilDaysInMonth(d->year, d->month)) {
        d->day = 1;
        d->month++;
        if (d->month > 12) {
            d->month = 1;
            d->year++;
        }
    }
}

void TimeUtil_DaysAdd(TimeUtil_Date *d, unsigned int nr)
{
    for (unsigned int i = 0; i < nr; i++) {
        TimeUtilNextDay(d);
    }
}

Bool TimeUtil_DaysSubtract(TimeUtil_Date *d, unsigned int nr)
{
    // Over-estimate the distance in whole years, 30-day months and days, so that the
    // estimate lies at or before the answer; then walk forward to it.
    uint64 k = (uint64)nr + 2 * (nr / 365) + 3;
    int64 years = (int64)(k / 365);
    int64 months = (int64)(k % 365 / 30);
    int64 days = (int64)(k % 365 % 30);

    int64 day = (int64)d->day - days;
    while (day <= 0) {
        day += 30;
        months++;
    }
    int64 month = (int64)d->month - months;
    while (month <= 0) {
        month += 12;
        years++;
    }
    int64 year = (int64)d->year - years;
    if (year <= 0) {
        // The over-estimate may reach before year 1 when the answer does not: start at the
        // first day instead, and fail only when even that is too late.
        year = month = day = 1;
    }
    if (month == 2 && day > 28) {
        day = 28;
    }

    TimeUtil_Date answer = *d;
    answer.year = (uint32)year;
    answer.month = (uint32)month;
    answer.day = (uint32)day;
    TimeUtil_Date probe = answer;
    TimeUtil_DaysAdd(&probe, nr);
    if (TimeUtil_DateLowerThan(d, &probe)) {
        return FALSE;
    }
    while (TimeUtil_DateLowerThan(&probe, d)) {
        TimeUtilNextDay(&probe);
        TimeUtilNextDay(&answer);
    }
    d->year = answer.year;
    d->month = answer.month;
    d->day = answer.day;
    return TRUE;
}

int TimeUtil_DeltaDays(const TimeUtil_Date *left, const TimeUtil_Date *right)
{
    TimeUtil_Date l = {left->year, left->month, left->day, 0, 0, 0};
    TimeUtil_Date r = {right->year, right->month, right->day, 0, 0, 0};
    Bool leftLater = TimeUtil_DateLowerThan(&r, &l);
    TimeUtil_Date a = leftLater ? r : l;
    const TimeUtil_Date &b = leftLater ? l : r;
    int count = 0;
    while (TimeUtil_DateLowerThan(&a, &b)) {
        TimeUtilNextDay(&a);
        count++;
    }
    return leftLater ? -count : count;
}

void TimeUtil_PopulateWithCurrent(Bool local, TimeUtil_Date *d)
{
    time_t now = time(NULL);
    struct tm t;
    if (local) {
        localtime_r(&now, &t);
    } else {
        gmtime_r(&now, &t);
    }
    d->year = (uint32)(t.tm_year + 1900);
    d->month = (uint32)(t.tm_mon + 1);
    d->day = (uint32)t.tm_mday;
    d->hour = (uint32)t.tm_hour;
    d->minute = (uint32)t.tm_min;
    d->second = (uint32)t.tm_sec;
}

char *TimeUtil_GetTimeFormat(int64 utcTime, Bool showDate, Bool showTime)
{
    UNUSED_VARIABLE(showDate);
    UNUSED_VARIABLE(showTime);
    time_t t = (time_t)utcTime;
    char buf[64];
    if (ctime_r(&t, buf) == NULL) {
        return NULL;
    }
    size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\n') {
        buf[len - 1] = '\0';
    }
    return Util_SafeStrdup(buf);
}

int TimeUtil_NtTimeToUnixTime(struct timespec *unixTime, int64 ntTime)
{
    unixTime->tv_sec = 0;
    unixTime->tv_nsec = 0;
    if (ntTime < TIMEUTIL_NT_UNIX_ORIGIN_DELTA) {
        return -1;
    }
    int64 units = ntTime - TIMEUTIL_NT_UNIX_ORIGIN_DELTA;
    int64 seconds = units / TIMEUTIL_NT_UNITS_PER_SECOND;
    if (seconds > INT32_MAX) {
        unixTime->tv_sec = INT32_MAX;
        return 1;
    }
    unixTime->tv_sec = (time_t)seconds;
    unixTime->tv_nsec = (long)(units % TIMEUTIL_NT_UNITS_PER_SECOND * 100);
    return 0;
}

int64 TimeUtil_UnixTimeToNtTime(struct timespec unixTime)
{
    int64 units;
    // Times beyond the file-time scale saturate instead of wrapping.
    if (__builtin_mul_overflow((int64)unixTime.tv_sec, TIMEUTIL_NT_UNITS_PER_SECOND, &units) ||
        __builtin_add_overflow(units, (int64)unixTime.tv_nsec / 100, &units) ||
        __builtin_add_overflow(units, TIMEUTIL_NT_UNIX_ORIGIN_DELTA, &units)) {
        return unixTime.tv_sec < 0 ? INT64_MIN : INT64_MAX;
    }
    return units;
}

int TimeUtil_GetLocalWindowsTimeZoneIndexAndName(char **ptzName)
{
    *ptzName = NULL;
    time_t now = time(NULL);
    struct tm t;
    if (localtime_r(&now, &t) == NULL) {
        return -1;
    }
    int stdOffsetMins = (int)(t.tm_gmtoff / 60) - (t.tm_isdst > 0 ? 60 : 0);
    for (const TimeUtilWinTimeZone &zone : timeUtilWinTimeZones) {
        if (zone.utcStdOffMins == stdOffsetMins) {
            *ptzName = Util_SafeStrdup(zone.winTzName);
            return zone.winTzIndex;
        }
    }
    return -1;
}

static uint32 TimeUtilDigits(const char *text, size_t count)
{
    uint32 value = 0;
    for (size_t i = 0; i < count; i++) {
        value = value * 10 + (uint32)(text[i] - '0');
    }
    return value;
}

Bool TimeUtil_StringToDate(TimeUtil_Date *d, const char *date)
{
    char digits[8];
    size_t len = strlen(date);
    if (len == 8) {
        memcpy(digits, date, 8);
    } else if (len == 10) {
        // The bytes at offsets 4 and 7 separate the fields, whatever they are.
        memcpy(digits, date, 4);
        memcpy(digits + 4, date + 5, 2);
        memcpy(digits + 6, date + 8, 2);
    } else {
        return FALSE;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return FALSE;
        }
    }
    uint32 year = TimeUtilDigits(digits, 4);
    uint32 month = TimeUtilDigits(digits + 4, 2);
    uint32 day = TimeUtilDigits(digits + 6, 2);
    if (year == 0 || month < 1 || month > 12 || day == 0 ||
        day > TimeUtilDaysInMonth(year, month)) {
        return FALSE;
    }
    d->year = year;
    d->month = month;
    d->day = day;
    return TRUE;
}
