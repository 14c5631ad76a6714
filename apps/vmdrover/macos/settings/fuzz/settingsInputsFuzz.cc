// Text that reaches the settings from outside: a category type named by another process's
// action, and text typed into a number field or an image path. The type either names a
// listed category or is refused; a number's text always reads as a non-negative number,
// whatever its bytes.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundationValues.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsValueTransformers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    static bool registered = false;
    if (!registered) {
        KXVMSettingsRegisterValueTransformers();
        registered = true;
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    bool listed = false;
    for (const KXVMSettingsCategoryClass &c : KXVMSettingsCategoryClasses()) {
        listed = listed || text == c.type;
    }
    if (KXVMSettingsCategoryIsKnownType(text) != listed) {
        abort();
    }
    NSString *string = NSString::stringWithUTF8String(text.c_str());
    if (string == nullptr) {
        return 0;  // not UTF-8: no text object holds it
    }
    for (const char *name : {"KXStringFromUnsignedNumber", "KXStringFromUnsignedNumberMBUnits"}) {
        auto *number = dynamic_cast<NSNumber *>(
            NSValueTransformer::valueTransformerForName(name)->reverseTransformedValue(string));
        if (number == nullptr || number->longLongValue() < 0) {
            abort();
        }
    }
    auto *name =
        dynamic_cast<NSString *>(NSValueTransformer::valueTransformerForName("KXPathFromImageName")
                                     ->reverseTransformedValue(string));
    if (name == nullptr || name->UTF8String().find('/') != std::string::npos) {
        abort();
    }
    return 0;
}
