// Numbers as the user reads them, the value transformers of sizes, and string encodings by
// the base library's codeset.
#pragma once

#include "appKitValueTransformer.h"
#include "cfStringEncodings.h"
#include "foundationValues.h"
#include "unicodeTypes.h"

// The value of the text read in the decimal style of the user's locale (its decimal
// separator; group separators are skipped); 0 for nil or text that holds no number.
double VMDoubleFromLocalizedString(NSString *string);
// The value in the decimal style of the user's locale, as "%g" writes it. Autoreleased.
NSString *VMLocalizedStringFromDouble(double value);

// A formatter of decimal numbers in the user's decimal style.
class VMNumberFormatter : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // VMLocalizedStringFromDouble of the value; nil for nil. Autoreleased.
    NSString *stringFromNumber(NSNumber *number) const;
    // VMDoubleFromLocalizedString of the text as a number; nil for text that holds none.
    // Autoreleased.
    NSNumber *numberFromString(NSString *string) const;
};

// A new formatter, owned by the caller.
VMNumberFormatter *VMNewNumberFormatter();

// The platform encoding of the codeset's IANA name; kCFStringEncodingInvalidId for one the
// platform does not speak.
#define kCFStringEncodingInvalidId 0xFFFFFFFFU
CFStringEncoding VMStringEncodingForCodeset(StringEncoding codeset);

// A size in bytes as Msg_FormatSizeInBytes writes it.
class VMStringFromUnsignedNumberInBytes : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override { return NSString::Class(); }
    bool allowsReverseTransformation() const override { return false; }
    id transformedValue(id value) override;
};

// A number with one decimal as Msg_FormatFloat writes it.
class VMStringFromFloatForSizeDisplay : public NSValueTransformer {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const NSClassInfo &transformedValueClass() const override { return NSString::Class(); }
    bool allowsReverseTransformation() const override { return false; }
    id transformedValue(id value) override;
};

// Registers one of each under its class name, once per process.
void VMRegisterValueTransformers();
