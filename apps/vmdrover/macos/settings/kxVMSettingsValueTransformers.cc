#include "kxVMSettingsValueTransformers.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <string>

#include "duiLocalized.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "foundationValues.h"

using ns::String;

namespace {

constexpr double kSizeScale = -22.9909;
constexpr double kPositionScale = -0.00466415;

// The value's integer: a number's, or a text's leading one; nil for anything else.
bool IntegerOf(id value, int64 *out)
{
    if (auto *number = dynamic_cast<NSNumber *>(value)) {
        *out = number->longLongValue();
        return true;
    }
    return false;
}

// The leading integer of a text as a person typed it (blanks, a sign, digits), saturated at
// the int range; 0 without one.
int64 LeadingInteger(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && isspace((unsigned char)text[i])) {
        i++;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    int64 value = 0;
    for (; i < text.size() && isdigit((unsigned char)text[i]); i++) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) {
            value = (int64)INT_MAX + 1;
        }
    }
    value = negative ? -value : value;
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value;
}

bool SupportedType(id value)
{
    int64 type;
    return IntegerOf(value, &type) && (uint64)type < 4;
}

}  // namespace

// Network type tests

const NSClassInfo &KXIsHostIFSupported::Class()
{
    static const NSClassInfo info("KXIsHostIFSupported", &NSValueTransformer::Class());
    return info;
}

const NSClassInfo &KXIsHostIFSupported::transformedValueClass() const
{
    return NSNumber::Class();
}

id KXIsHostIFSupported::transformedValue(id value)
{
    return NSNumber::numberWithBool(SupportedType(value));
}

const NSClassInfo &KXIsHostIFUnsupported::Class()
{
    static const NSClassInfo info("KXIsHostIFUnsupported", &KXIsHostIFSupported::Class());
    return info;
}

id KXIsHostIFUnsupported::transformedValue(id value)
{
    NSValueTransformer *supported =
        NSValueTransformer::valueTransformerForName("KXIsHostIFSupported");
    auto *answer = dynamic_cast<NSNumber *>(
        supported != nullptr ? supported->transformedValue(value) : nullptr);
    return NSNumber::numberWithBool(answer == nullptr || !answer->boolValue());
}

const NSClassInfo &KXIsHostIFBridged::Class()
{
    static const NSClassInfo info("KXIsHostIFBridged", &KXIsHostIFSupported::Class());
    return info;
}

id KXIsHostIFBridged::transformedValue(id value)
{
    int64 type;
    return NSNumber::numberWithBool(IntegerOf(value, &type) && (type == 0 || type == 3));
}

// Numbers as text

const NSClassInfo &KXStringFromUnsignedNumber::Class()
{
    static const NSClassInfo info("KXStringFromUnsignedNumber", &NSValueTransformer::Class());
    return info;
}

const NSClassInfo &KXStringFromUnsignedNumber::transformedValueClass() const
{
    return NSString::Class();
}

id KXStringFromUnsignedNumber::transformedValue(id value)
{
    auto *number = dynamic_cast<NSNumber *>(value);
    return number != nullptr ? String(number->description()) : nullptr;
}

id KXStringFromUnsignedNumber::reverseTransformedValue(id value)
{
    auto *text = dynamic_cast<NSString *>(value);
    const int64 integer = text != nullptr ? LeadingInteger(text->UTF8String()) : 0;
    return NSNumber::numberWithInt(integer < 0 ? 0 : (int)integer);
}

const NSClassInfo &KXStringFromUnsignedNumberMBUnits::Class()
{
    static const NSClassInfo info("KXStringFromUnsignedNumberMBUnits",
                                  &KXStringFromUnsignedNumber::Class());
    return info;
}

id KXStringFromUnsignedNumberMBUnits::transformedValue(id value)
{
    auto *text = dynamic_cast<NSString *>(KXStringFromUnsignedNumber::transformedValue(value));
    if (text == nullptr) {
        return nullptr;
    }
    return DUILocalizedFormat("@&!*@*@(msg.msg.megabyte.abbreviation)%s MB",
                              text->UTF8String().c_str());
}

// Scale by four

const NSClassInfo &KXScaleByFour::Class()
{
    static const NSClassInfo info("KXScaleByFour", &NSValueTransformer::Class());
    return info;
}

const NSClassInfo &KXScaleByFour::transformedValueClass() const
{
    return NSNumber::Class();
}

id KXScaleByFour::transformedValue(id value)
{
    auto *number = dynamic_cast<NSNumber *>(value);
    // C++ division rounds toward zero.
    return number != nullptr ? NSNumber::numberWithInt(number->intValue() / 4) : nullptr;
}

id KXScaleByFour::reverseTransformedValue(id value)
{
    auto *number = dynamic_cast<NSNumber *>(value);
    if (number == nullptr) {
        return nullptr;
    }
    const int64 scaled = (int64)number->intValue() * 4;
    return NSNumber::numberWithInt(scaled > INT_MAX   ? INT_MAX
                                   : scaled < INT_MIN ? INT_MIN
                                                      : (int)scaled);
}

// Image names

const NSClassInfo &KXPathFromImageName::Class()
{
    static const NSClassInfo info("KXPathFromImageName", &NSValueTransformer::Class());
    return info;
}

const NSClassInfo &KXPathFromImageName::transformedValueClass() const
{
    return NSString::Class();
}

id KXPathFromImageName::transformedValue(id value)
{
    auto *name = dynamic_cast<NSString *>(value);
    if (name == nullptr || name->UTF8String().empty()) {
        return nullptr;
    }
    NSBundle *bundle = NSBundle::mainBundle();
    NSString *path = bundle->pathForResource(name, String("png"));
    return path != nullptr ? path : bundle->pathForResource(name, nullptr);
}

id KXPathFromImageName::reverseTransformedValue(id value)
{
    auto *path = dynamic_cast<NSString *>(value);
    if (path == nullptr) {
        return nullptr;
    }
    std::string last = path->UTF8String();
    const size_t slash = last.rfind('/');
    if (slash != std::string::npos) {
        last = last.substr(slash + 1);
    }
    const size_t dot = last.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        last = last.substr(0, dot);
    }
    return String(last);
}

// Disk size

const NSClassInfo &KXDiskSizeTransformer::Class()
{
    static const NSClassInfo info("KXDiskSizeTransformer", &NSValueTransformer::Class());
    return info;
}

const NSClassInfo &KXDiskSizeTransformer::transformedValueClass() const
{
    return NSNumber::Class();
}

id KXDiskSizeTransformer::transformedValue(id value)
{
    auto *number = dynamic_cast<NSNumber *>(value);
    if (number == nullptr) {
        return nullptr;
    }
    const double position = asinh(number->doubleValue() / kSizeScale) / kPositionScale;
    // A position the slider cannot take stands as 0.
    return NSNumber::numberWithDouble(std::isfinite(position) ? position : 0);
}

id KXDiskSizeTransformer::reverseTransformedValue(id value)
{
    auto *number = dynamic_cast<NSNumber *>(value);
    if (number == nullptr) {
        return nullptr;
    }
    const double size = sinh(number->doubleValue() * kPositionScale) * kSizeScale;
    return NSNumber::numberWithDouble(std::isfinite(size) ? size : 0);
}

void KXVMSettingsRegisterValueTransformers()
{
    NSValueTransformer *transformers[] = {
        new KXIsHostIFSupported,
        new KXIsHostIFUnsupported,
        new KXIsHostIFBridged,
        new KXStringFromUnsignedNumber,
        new KXStringFromUnsignedNumberMBUnits,
        new KXScaleByFour,
        new KXPathFromImageName,
        new KXDiskSizeTransformer,
    };
    for (NSValueTransformer *made : transformers) {
        const NSHolder<NSValueTransformer> transformer = NSAdopt(made);  // the registry keeps it
        NSValueTransformer::setValueTransformer(transformer.get(), transformer->classInfo().name());
    }
}
