// A URL held as its text: the scheme and the whole text, nothing resolved.
#pragma once

#include <string>
#include <utility>

#include "foundationValues.h"

class NSURL : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Autoreleased; nil for nil, or a text without a scheme (a letter, then letters, digits,
    // "+", "-" or ".", then ":") or with a space or a control character. Bytes above 0x7F
    // (UTF-8 that a share name may hold) are kept as they are.
    static NSURL *URLWithString(NSString *text);
    // The scheme as written, without its ":".
    NSString *scheme() const;
    NSString *absoluteString() const;
    std::string description() const override { return mText; }
    bool isEqual(id other) const override;
    unsigned long hash() const override;
    id copyWithZone(void *) override { return retain(); }

private:
    NSURL(std::string text, size_t schemeLength)
        : mText(std::move(text)), mSchemeLength(schemeLength)
    {
    }
    std::string mText;
    size_t mSchemeLength;
};
