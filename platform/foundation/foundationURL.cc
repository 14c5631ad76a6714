#include "foundationURL.h"

#include <ctype.h>
#include <stdlib.h>

#include <array>
#include <functional>
#include <utility>

#include "escape.h"
#include "vm_assert.h"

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

// The bytes a file URL's path escapes: all but the unreserved ones and "/".
const int *PathBytesToEscape()
{
    static const auto table = [] {
        std::array<int, 256> escape{};
        for (int c = 0; c < 256; c++) {
            escape[c] = !(IsAlpha((char)c) || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                          c == '_' || c == '~' || c == '/');
        }
        return escape;
    }();
    return table.data();
}

// Every "%" begins two hexadecimal digits, and none of them stands for a NUL.
bool EscapesAreWhole(const std::string &text)
{
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        if (at + 2 >= text.size() || !isxdigit((unsigned char)text[at + 1]) ||
            !isxdigit((unsigned char)text[at + 2]) || text.compare(at + 1, 2, "00") == 0) {
            return false;
        }
    }
    return true;
}

bool EqualIgnoringCase(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; i++) {
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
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

NSURL *NSURL::fileURLWithPath(NSString *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    const std::string &chars = path->UTF8String();
    if (chars.empty() || chars[0] != '/' || chars.find('\0') != std::string::npos) {
        return nullptr;
    }
    size_t size = 0;
    char *escaped = Escape_Do('%', PathBytesToEscape(), chars.data(), chars.size(), &size);
    VERIFY(escaped != nullptr);
    std::string text = "file://" + std::string(escaped, size);
    free(escaped);
    auto *url = new NSURL(text, 4);
    url->autorelease();
    return url;
}

bool NSURL::isFileURL() const
{
    return EqualIgnoringCase(mText.substr(0, mSchemeLength), "file");
}

NSString *NSURL::path() const
{
    if (!isFileURL()) {
        return nullptr;
    }
    std::string rest = mText.substr(mSchemeLength + 1);
    const size_t end = rest.find_first_of("?#");
    if (end != std::string::npos) {
        rest.erase(end);
    }
    if (rest.compare(0, 2, "//") == 0) {
        const size_t slash = rest.find('/', 2);
        const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos
                                                                            : slash - 2);
        if (!host.empty() && !EqualIgnoringCase(host, "localhost")) {
            return nullptr;
        }
        rest.erase(0, slash == std::string::npos ? rest.size() : slash);
    }
    if (!EscapesAreWhole(rest)) {
        return nullptr;
    }
    size_t size = 0;
    char *bytes = static_cast<char *>(Escape_Undo('%', rest.data(), rest.size(), &size));
    VERIFY(bytes != nullptr);
    const std::string decoded(bytes, size);
    free(bytes);
    if (decoded.empty() || decoded[0] != '/') {
        return nullptr;
    }
    return NSString::stringWithUTF8String(decoded.c_str());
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
