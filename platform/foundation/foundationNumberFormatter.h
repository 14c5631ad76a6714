// Number formatters: numbers written by a format's fraction digits and read back within a
// range, as whole numbers only when fractions are not allowed.
#pragma once

#include <string>

#include "foundationValues.h"

enum NSNumberFormatterBehavior : int {
    NSNumberFormatterBehaviorDefault = 0,
    NSNumberFormatterBehavior10_0 = 1000,
    NSNumberFormatterBehavior10_4 = 1040,
};

class NSNumberFormatter : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // A pattern such as "##0" or "###.00": the '0's after the point are the fraction digits
    // written. Empty: written as "%g" writes it.
    const std::string &format() const { return format_; }
    void setFormat(const std::string &format) { format_ = format; }
    NSNumberFormatterBehavior formatterBehavior() const { return behavior_; }
    void setFormatterBehavior(NSNumberFormatterBehavior behavior) { behavior_ = behavior; }
    // Retained; nil bounds nothing.
    NSNumber *minimum() const { return minimum_.get(); }
    void setMinimum(NSNumber *minimum);
    NSNumber *maximum() const { return maximum_.get(); }
    void setMaximum(NSNumber *maximum);
    bool allowsFloats() const { return allowsFloats_; }
    void setAllowsFloats(bool on) { allowsFloats_ = on; }
    // The locale's style: the decimal separator written and read ('.' by default), and a
    // grouping separator skipped where it is read ('\0', the default, for none).
    char decimalSeparator() const { return decimalSeparator_; }
    void setDecimalSeparator(char separator) { decimalSeparator_ = separator; }
    char groupingSeparator() const { return groupingSeparator_; }
    void setGroupingSeparator(char separator) { groupingSeparator_ = separator; }

    // Autoreleased; nil for nil.
    NSString *stringFromNumber(NSNumber *number) const;
    // The number the whole text (spaces around it aside) writes; nil when it is none, not
    // finite, a fraction the formatter does not allow, or outside the bounds. Autoreleased.
    NSNumber *numberFromString(NSString *string) const;
    // numberFromString into *object (nil on failure); a failure explains itself in *error
    // when error is not NULL (autoreleased). FALSE on failure.
    virtual bool getObjectValue(id *object, NSString *string, NSString **error);

protected:
    ~NSNumberFormatter() override;

private:
    // The reason the text is refused, or NULL when it reads as *value.
    const char *refusal(NSString *string, double *value) const;

    std::string format_;
    NSNumberFormatterBehavior behavior_ = NSNumberFormatterBehaviorDefault;
    NSHolder<NSNumber> minimum_;
    NSHolder<NSNumber> maximum_;
    bool allowsFloats_ = true;
    char decimalSeparator_ = '.';
    char groupingSeparator_ = '\0';
};

// The value of a number of any kind, as a double; 0 for nil.
double NSNumberDoubleValue(const NSNumber *number);
// A number holding the double, autoreleased.
NSNumber *NSNumberWithDouble(double value);
