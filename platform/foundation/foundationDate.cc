/*
 * Makes date objects from a replaceable clock or from given seconds, writes them as text and
 * counts the calendar days between them. Text and day counts both start by breaking the time down
 * into local calendar fields; a date that is nil or out of range stops there and yields an empty
 * string or 0.
 */
#include "foundationDate.h"

#include <chrono>
#include <cmath>
#include <ctime>

const NSClassInfo &NSDate::Class()
{
    static const NSClassInfo info("NSDate", &NSObject::Class());
    return info;
}

NS_REGISTER_CLASS(NSDate);

namespace {

std::function<double()> &Clock()
{
    static std::function<double()> clock;
    return clock;
}

bool LocalTime(const NSDate *date, struct tm *out)
{
    // Only times a time_t holds convert; a cast of any other is undefined.
    const double interval = date != nullptr ? std::floor(date->timeIntervalSince1970()) : NAN;
    // The range test is negated so that NaN, which a nil date also produces, fails both
    // comparisons and is rejected.
    if (!(interval >= -0x1p62 && interval <= 0x1p62)) {
        return false;
    }
    // The value is already floored, so times before 1970 keep their second: -0.5 became -1, where
    // a bare cast would give 0.
    const time_t seconds = (time_t)interval;
    return localtime_r(&seconds, out) != nullptr;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(long year, unsigned month, unsigned day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = (unsigned)(year - era * 400);
    // 1970-01-01 becomes year 1969, era 4, yoe 369 and doy 306, so doe is 135080 and 4 * 146097 +
    // 135080 - 719468 gives 0.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long)doe - 719468;
}

std::string Format(const struct tm &t, const char *format)
{
    char text[128];
    // strftime returns 0 when the text does not fit, which gives an empty string here instead of
    // undefined buffer contents.
    const size_t n = strftime(text, sizeof text, format, &t);
    return std::string(text, n);
}

std::string DatePart(const struct tm &t, NSDateFormatterStyle style)
{
    static const char *const months[] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
    const std::string month = months[t.tm_mon % 12];
    const std::string day = std::to_string(t.tm_mday);
    const std::string year = std::to_string(t.tm_year + 1900);
    switch (style) {
    case NSDateFormatterShortStyle:
        return std::to_string(t.tm_mon + 1) + "/" + day + "/" + Format(t, "%y");
    case NSDateFormatterMediumStyle:
        return month.substr(0, 3) + " " + day + ", " + year;
    case NSDateFormatterLongStyle:
        return month + " " + day + ", " + year;
    default:
        return std::string();
    }
}

std::string TimePart(const struct tm &t, NSDateFormatterStyle style)
{
    if (style == NSDateFormatterNoStyle) {
        return std::string();
    }
    // Hours 0 and 12 both read 12, told apart by the suffix: 0 is "12 AM", 13 is "1 PM".
    const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    std::string text = std::to_string(hour) + Format(t, ":%M");
    if (style != NSDateFormatterShortStyle) {
        text += Format(t, ":%S");
    }
    text += t.tm_hour < 12 ? " AM" : " PM";
    if (style == NSDateFormatterLongStyle) {
        text += Format(t, " %Z");
    }
    return text;
}

}  // namespace

void NSDateSetClock(std::function<double()> clock)
{
    Clock() = std::move(clock);
}

NSDate *NSDate::date()
{
    using namespace std::chrono;
    if (Clock()) {
        return dateWithTimeIntervalSince1970(Clock()());
    }
    auto now = duration<double>(system_clock::now().time_since_epoch()).count();
    return dateWithTimeIntervalSince1970(now);
}

NSDate *NSDate::dateWithTimeIntervalSince1970(double seconds)
{
    auto *date = new NSDate;
    date->seconds_ = seconds;
    return static_cast<NSDate *>(date->autorelease());
}

bool NSDate::isEqual(id other) const
{
    auto *date =
        other != nullptr && other->isKindOfClass(Class()) ? static_cast<NSDate *>(other) : nullptr;
    // Exact comparison, with no tolerance; hash() uses the same number, so equal dates hash alike.
    return date != nullptr && date->seconds_ == seconds_;
}

unsigned long NSDate::hash() const
{
    return std::hash<double>()(seconds_);
}

std::string NSDateString(const NSDate *date, NSDateFormatterStyle dateStyle,
                         NSDateFormatterStyle timeStyle)
{
    struct tm t = {};
    if (!LocalTime(date, &t)) {
        return std::string();
    }
    const std::string day = DatePart(t, dateStyle);
    const std::string time = TimePart(t, timeStyle);
    // With a part missing, the sum is just the other part, without a separator.
    if (day.empty() || time.empty()) {
        return day + time;
    }
    return day + ", " + time;
}

long NSCalendarDaysBetween(const NSDate *from, const NSDate *to)
{
    struct tm a = {}, b = {};
    if (!LocalTime(from, &a) || !LocalTime(to, &b)) {
        return 0;
    }
    // Subtracting day numbers ignores the time of day and daylight-saving shifts: 23:59 to 00:01
    // the next morning counts as 1.
    return DaysFromCivil(b.tm_year + 1900L, b.tm_mon + 1, b.tm_mday) -
           DaysFromCivil(a.tm_year + 1900L, a.tm_mon + 1, a.tm_mday);
}
