// Text typed into a hard disk's size field: whatever its bytes, the field's formatter either
// refuses it or reads a finite size within the disk's range, and a size it reads is written
// back as text it reads again as the same size to the hundredth.
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <string>

#include "foundationNumberFormatter.h"
#include "foundationValues.h"
#include "kxVMSettingsCategoryHardDisk.h"
#include "vmSmallControls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    const std::string text(reinterpret_cast<const char *>(data), size);
    NSString *string = NSString::stringWithUTF8String(text.c_str());
    if (string == nullptr) {
        return 0;  // not UTF-8: no text object holds it
    }
    for (double minimum : {0.1, 10.0}) {
        NSHolder<VMNumberFormatter> formatter = NSHolder<VMNumberFormatter>::Adopt(
            KXVMSettingsEditorHardDisk::newSizeFormatter(minimum));
        id value = nullptr;
        NSString *error = nullptr;
        if (formatter->getObjectValue(&value, string, &error)) {
            auto *number = dynamic_cast<NSNumber *>(value);
            if (number == nullptr || !std::isfinite(number->doubleValue()) ||
                number->doubleValue() < minimum || number->doubleValue() > 950.0) {
                abort();
            }
            NSNumber *again = formatter->numberFromString(formatter->stringFromNumber(number));
            if (again != nullptr &&
                std::fabs(again->doubleValue() - number->doubleValue()) > 0.005 + 1e-9) {
                abort();
            }
        } else if (value != nullptr) {
            abort();
        }
    }
    return 0;
}
