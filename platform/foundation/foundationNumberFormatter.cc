/*
 * Writes numbers as text and reads text back, passing through double both ways. Both reading
 * methods go through refusal, which either fills in the value or returns the message saying why
 * not. The bounds and the whole-number rule bind reading only; stringFromNumber does not consult
 * them.
 */
#include "foundationNumberFormatter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const char kNotANumber[] = "The value is not a valid number.";
const char kNotWhole[] = "The value must be a whole number.";
const char kTooSmall[] = "The value is too small.";
const char kTooLarge[] = "The value is too large.";

// The fraction digits the format writes: its '0's after the point.
int FractionDigits(const std::string &format)
{
    const size_t point = format.find('.');
    int digits = 0;
    // Without a point the loop starts at the end and the count stays 0; "##0.00" gives 2, and a
    // '#' after the point adds nothing.
    for (size_t i = point == std::string::npos ? format.size() : point + 1; i < format.size();
         i++) {
        digits += format[i] == '0';
    }
    return digits;
}

}  // namespace

double NSNumberDoubleValue(const NSNumber *number)
{
    if (number == nullptr) {
        return 0;
    }
    double d = 0;
    CFPropertyListRef n = NSPropertyListFromObject(const_cast<NSNumber *>(number));
    // A form that is not a CFNumber, or that CFNumberGetValue reports as not converting exactly,
    // falls through to the integer value below.
    if (n != NULL && CFGetTypeID(n) == CFNumberGetTypeID() &&
        CFNumberGetValue((CFNumberRef)n, kCFNumberDoubleType, &d)) {
        return d;
    }
    return (double)number->longLongValue();
}

NSNumber *NSNumberWithDouble(double value)
{
    CFNumberRef n = CFNumberCreate(NULL, kCFNumberDoubleType, &value);
    auto *number = static_cast<NSNumber *>(NSObjectFromPropertyList(n));
    CFRelease(n);
    return number;
}

const NSClassInfo &NSNumberFormatter::Class()
{
    static const NSClassInfo info("NSNumberFormatter", &NSObject::Class());
    return info;
}

NSNumberFormatter::~NSNumberFormatter() {}

void NSNumberFormatter::setMinimum(NSNumber *minimum)
{
    minimum_.reset(minimum);
}

void NSNumberFormatter::setMaximum(NSNumber *maximum)
{
    maximum_.reset(maximum);
}

NSString *NSNumberFormatter::stringFromNumber(NSNumber *number) const
{
    if (number == nullptr) {
        return nullptr;
    }
    char text[64];
    if (format_.empty()) {
        // "%g" keeps six significant digits, so 1234567 is written as "1.23457e+06".
        snprintf(text, sizeof text, "%g", NSNumberDoubleValue(number));
    } else {
        snprintf(text, sizeof text, "%.*f", FractionDigits(format_), NSNumberDoubleValue(number));
    }
    for (char *c = text; *c != '\0'; c++) {
        if (*c == '.') {
            *c = decimalSeparator_;
        }
    }
    return NSString::stringWithUTF8String(text);
}

const char *NSNumberFormatter::refusal(NSString *string, double *value) const
{
    // Rewritten into the form strtod reads in the "C" locale the process keeps for numbers.
    std::string plain;
    for (char c : string != nullptr ? string->UTF8String() : std::string()) {
        // With ',' as the decimal and '.' as the grouping separator, "1.234,5" becomes "1234.5".
        // Grouping separators are dropped wherever they stand.
        if (groupingSeparator_ == '\0' || c != groupingSeparator_) {
            plain += c == decimalSeparator_ ? '.' : c;
        }
    }
    const char *text = plain.c_str();
    char *end = nullptr;
    *value = strtod(text, &end);
    // strtod skips leading blanks itself, so only trailing ones are stepped over here.
    while (end != text && (*end == ' ' || *end == '\t')) {
        end++;
    }
    // Nil or empty text leaves end at text; isfinite turns away the "inf" and "nan" that strtod
    // accepts, and a value that overflowed to infinity.
    if (end == text || *end != '\0' || !std::isfinite(*value)) {
        return kNotANumber;
    }
    if (!allowsFloats_ && *value != std::floor(*value)) {
        return kNotWhole;
    }
    // Both bounds are inclusive: with a minimum of 5, "5" is accepted.
    if (minimum_ != nullptr && *value < NSNumberDoubleValue(minimum_.get())) {
        return kTooSmall;
    }
    if (maximum_ != nullptr && *value > NSNumberDoubleValue(maximum_.get())) {
        return kTooLarge;
    }
    return nullptr;
}

NSNumber *NSNumberFormatter::numberFromString(NSString *string) const
{
    double value = 0;
    return refusal(string, &value) == nullptr ? NSNumberWithDouble(value) : nullptr;
}

bool NSNumberFormatter::getObjectValue(id *object, NSString *string, NSString **error)
{
    double value = 0;
    const char *why = refusal(string, &value);
    if (object != nullptr) {
        *object = why == nullptr ? NSNumberWithDouble(value) : nullptr;
    }
    // On success *error is left as it was, so it has a meaning only after a false result.
    if (why != nullptr && error != nullptr) {
        *error = NSString::stringWithUTF8String(why);
    }
    return why == nullptr;
}
