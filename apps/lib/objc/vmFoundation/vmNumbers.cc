/*
 * Reads and writes numbers in the user's decimal style, turns numbers into size text for value
 * transformers, and maps codesets to platform encodings. Both conversion functions go through
 * VMNewNumberFormatter, which takes its separators from the language part of the user's locale.
 * The two transformers follow one pattern: a value that is not an NSNumber gives nil, and the C
 * string from the Msg call is freed once the NSString is made.
 */
#include "vmNumbers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "localeMacos.h"
#include "msg.h"
#include "unicode.h"

namespace {

// The decimal separator of the user's locale. Languages that write a decimal comma; the rest
// write a point (the host has no locale data of its own to ask).
char DecimalSeparator()
{
    static const char *const commaLanguages[] = {
        "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et",
        "eu", "fi", "fo", "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka",
        "kk", "ky", "lt", "lv", "mk", "mn", "nb", "nl", "nn", "no", "pl", "pt",
        "ro", "ru", "sk", "sl", "sq", "sr", "sv", "tr", "uk", "uz", "vi",
    };
    char *locale = Locale_GetUserLocale();
    std::string language = locale != nullptr ? locale : "";
    free(locale);
    // Only the language part is compared: "de_DE.UTF-8" is cut at the underscore to "de", which is
    // in the list, so a comma is returned. Without a delimiter the whole string is kept. A null
    // locale has become an empty string, which matches no entry and so gets the point.
    language = language.substr(0, language.find_first_of("_-.@"));
    for (const char *c : commaLanguages) {
        if (language == c) {
            return ',';
        }
    }
    return '.';
}

}  // namespace

NSNumberFormatter *VMNewNumberFormatter()
{
    auto *formatter = new NSNumberFormatter;
    formatter->setFormatterBehavior(NSNumberFormatterBehavior10_4);
    const char decimal = DecimalSeparator();
    formatter->setDecimalSeparator(decimal);
    // The two separators must differ, or a grouping mark would read as a decimal one. With "de",
    // 1.234,5 stands for the same value as 1,234.5 with "en".
    formatter->setGroupingSeparator(decimal == ',' ? '.' : ',');
    return formatter;
}

double VMDoubleFromLocalizedString(NSString *string)
{
    // Adopt takes over the reference that VMNewNumberFormatter leaves to its caller, so the
    // formatter is released on return.
    auto formatter = NSHolder<NSNumberFormatter>::Adopt(VMNewNumberFormatter());
    return NSNumberDoubleValue(formatter->numberFromString(string));
}

NSString *VMLocalizedStringFromDouble(double value)
{
    auto formatter = NSHolder<NSNumberFormatter>::Adopt(VMNewNumberFormatter());
    return formatter->stringFromNumber(NSNumberWithDouble(value));
}

CFStringEncoding VMStringEncodingForCodeset(StringEncoding codeset)
{
    static const struct {
        const char *name;
        CFStringEncoding encoding;
    } known[] = {
        {"UTF-8", kCFStringEncodingUTF8},       {"US-ASCII", kCFStringEncodingASCII},
        {"UTF-16", kCFStringEncodingUTF16},     {"UTF-16BE", kCFStringEncodingUTF16BE},
        {"UTF-16LE", kCFStringEncodingUTF16LE}, {"macintosh", kCFStringEncodingMacRoman},
    };
    // The codeset's IANA name, matched through the library's aliases of each known name.
    const char *name = Unicode_IsEncodingValid(codeset) || codeset == STRING_ENCODING_DEFAULT
                           ? Unicode_EncodingEnumToName(codeset)
                           : nullptr;
    // Names are compared by the enum they resolve to, not by spelling, so an alias matches its
    // known entry. A null name fails every test in the loop and ends in
    // kCFStringEncodingInvalidId.
    StringEncoding named = name != nullptr ? Unicode_EncodingNameToEnum(name) : codeset;
    for (const auto &k : known) {
        if (name != nullptr && Unicode_EncodingNameToEnum(k.name) == named) {
            return k.encoding;
        }
    }
    return kCFStringEncodingInvalidId;
}

const NSClassInfo &VMStringFromUnsignedNumberInBytes::Class()
{
    static const NSClassInfo info("VMStringFromUnsignedNumberInBytes",
                                  &NSValueTransformer::Class());
    return info;
}

id VMStringFromUnsignedNumberInBytes::transformedValue(id value)
{
    if (value == nullptr || !value->isKindOfClass(NSNumber::Class())) {
        return nullptr;
    }
    char *text = Msg_FormatSizeInBytes((uint64) static_cast<NSNumber *>(value)->longLongValue());
    NSString *string = text != nullptr ? NSString::stringWithUTF8String(text) : nullptr;
    // free accepts null, so a failed format needs no branch of its own.
    free(text);
    return string;
}

const NSClassInfo &VMStringFromFloatForSizeDisplay::Class()
{
    static const NSClassInfo info("VMStringFromFloatForSizeDisplay", &NSValueTransformer::Class());
    return info;
}

id VMStringFromFloatForSizeDisplay::transformedValue(id value)
{
    if (value == nullptr || !value->isKindOfClass(NSNumber::Class())) {
        return nullptr;
    }
    char *text = Msg_FormatFloat(NSNumberDoubleValue(static_cast<NSNumber *>(value)), 1);
    NSString *string = text != nullptr ? NSString::stringWithUTF8String(text) : nullptr;
    free(text);
    return string;
}

void VMRegisterValueTransformers()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait until both registrations are done. Each
    // holder drops its reference at the end of its statement, so a transformer lives on only
    // through what the registry keeps.
    std::call_once(once, [] {
        NSValueTransformer::setValueTransformer(
            NSHolder<NSValueTransformer>::Adopt(new VMStringFromUnsignedNumberInBytes).get(),
            "VMStringFromUnsignedNumberInBytes");
        NSValueTransformer::setValueTransformer(
            NSHolder<NSValueTransformer>::Adopt(new VMStringFromFloatForSizeDisplay).get(),
            "VMStringFromFloatForSizeDisplay");
    });
}
