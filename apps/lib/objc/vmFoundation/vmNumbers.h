// Numbers as the user reads them, the value transformers of sizes, and string encodings by
// the base library's codeset.
#pragma once

#include "appKitValueTransformer.h"
#include "cfStringEncodings.h"
#include "foundationNumberFormatter.h"
#include "foundationValues.h"
#include "unicodeTypes.h"

// The value of the text read in the decimal style of the user's locale (its decimal
// separator; group separators are skipped); 0 for nil or text that holds no number.
double VMDoubleFromLocalizedString(NSString *string);
// The value in the decimal style of the user's locale, as "%g" writes it. Autoreleased.
NSString *VMLocalizedStringFromDouble(double value);

// A new number formatter with the modern (10.4) behaviour, in the user's decimal style (the
// decimal separator of VMDoubleFromLocalizedString, the other of point and comma skipped as
// grouping), owned by the caller.
NSNumberFormatter *VMNewNumberFormatter();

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
