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
    // The file URL of an absolute path: "file://", then the path with every byte but the
    // unreserved ones (letters, digits, "-", ".", "_", "~") and "/" percent-escaped, so that a
    // "%", "#", "?" or space in a name comes back from path(). Autoreleased; nil for nil, a
    // path that is not absolute, or one holding a NUL.
    static NSURL *fileURLWithPath(NSString *path);
    // The scheme is "file", in any case.
    bool isFileURL() const;
    // The path of a file URL of this host ("file:///p", "file://localhost/p" or "file:/p"),
    // percent-decoded, without a query or fragment; nil for any other URL, a file URL of
    // another host, a malformed escape, or one that decodes to NUL. Autoreleased.
    NSString *path() const;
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
