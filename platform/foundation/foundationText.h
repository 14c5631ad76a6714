// The short forms the class code writes for a selector by name and for the text of a string.
// A file takes the ones it uses with `using ns::Sel;` and the like.
#pragma once

#include <string>

#include "foundationObject.h"
#include "foundationValues.h"

namespace ns {

inline SEL Sel(const char *name)
{
    return sel_registerName(name);
}

// The string's UTF-8 text; empty for nil.
inline std::string Text(NSString *string)
{
    return string != nullptr ? string->UTF8String() : std::string();
}

// An autoreleased string of the text (up to a NUL); nil where the text is no UTF-8.
inline NSString *String(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

// The same for a C string; nil also for NULL.
inline NSString *String(const char *text)
{
    return NSString::stringWithUTF8String(text);
}

// Never nil: the empty string where the text is no UTF-8.
inline NSString *StringOrEmpty(const std::string &text)
{
    NSString *string = String(text);
    return string != nullptr ? string : String("");
}

}  // namespace ns
