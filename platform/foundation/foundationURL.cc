#include "foundationURL.h"

#include <functional>
#include <utility>

namespace {

bool IsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeChar(char c)
{
    return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of the text's scheme; 0 when it has none.
size_t SchemeLength(const std::string &text)
{
    if (text.empty() || !IsAlpha(text[0])) {
        return 0;
    }
    size_t i = 1;
    while (i < text.size() && IsSchemeChar(text[i])) {
        i++;
    }
    return i < text.size() && text[i] == ':' ? i : 0;
}

bool HasOnlyURLBytes(const std::string &text)
{
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

const NSClassInfo &NSURL::Class()
{
    static const NSClassInfo info("NSURL", &NSObject::Class());
    return info;
}

NSURL *NSURL::URLWithString(NSString *text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const std::string &chars = text->UTF8String();
    size_t schemeLength = SchemeLength(chars);
    if (schemeLength == 0 || !HasOnlyURLBytes(chars)) {
        return nullptr;
    }
    auto *url = new NSURL(chars, schemeLength);
    url->autorelease();
    return url;
}

NSString *NSURL::scheme() const
{
    return NSString::stringWithUTF8String(mText.substr(0, mSchemeLength).c_str());
}

NSString *NSURL::absoluteString() const
{
    return NSString::stringWithUTF8String(mText.c_str());
}

bool NSURL::isEqual(id other) const
{
    auto *url = dynamic_cast<NSURL *>(other);
    return url != nullptr && url->mText == mText;
}

unsigned long NSURL::hash() const
{
    return std::hash<std::string>()(mText);
}
