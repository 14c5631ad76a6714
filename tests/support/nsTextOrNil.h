// A string's text as a test shows it: nil reads "(nil)", so an expected empty text and a
// missing string tell apart.
#pragma once

#include <string>

#include "foundationValues.h"

namespace ombrix::test {

inline std::string TextOrNil(NSString *string)
{
    return string != nullptr ? string->UTF8String() : std::string("(nil)");
}

}  // namespace ombrix::test
