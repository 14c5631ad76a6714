/*
 * Runs tables of samples through the CFString conversions in both directions and compares the
 * exact bytes. External takes UTF-8 text to the bytes of an encoding, and Decoded takes bytes back
 * to UTF-8. Both turn a NULL result into "(none)", so a refused conversion is an expected value in
 * the same column as a successful one.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "cfStringEncodings.h"

namespace {

// With lossByte 0 a character the encoding lacks makes the whole conversion fail; with '?' that
// byte takes its place, so "a" plus an accented e becomes "a?" in ASCII.
std::string External(const std::string &utf8, CFStringEncoding encoding, uint8 lossByte = 0)
{
    CFStringRef str = CFStringCreateWithCString(NULL, utf8.c_str(), kCFStringEncodingUTF8);
    CFDataRef data = CFStringCreateExternalRepresentation(NULL, str, encoding, lossByte);
    CFRelease(str);
    if (data == NULL) {
        return "(none)";
    }
    // The length is passed explicitly because UTF-16 output contains zero bytes, which would end a
    // C string early.
    std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                      CFDataGetLength(data));
    CFRelease(data);
    return bytes;
}

std::string Decoded(const std::string &bytes, CFStringEncoding encoding)
{
    CFStringRef str = CFStringCreateWithBytes(NULL, reinterpret_cast<const uint8 *>(bytes.data()),
                                              (CFIndex)bytes.size(), encoding, true);
    if (str == NULL) {
        return "(none)";
    }
    // An upper bound for the UTF-8 form, not its real length; the extra byte holds the terminator.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(str), kCFStringEncodingUTF8);
    std::string text(size + 1, '\0');
    EXPECT_TRUE(CFStringGetCString(str, text.data(), size + 1, kCFStringEncodingUTF8));
    CFRelease(str);
    // Drops the unused tail of the buffer, without which no comparison with a shorter literal
    // would match.
    text.resize(strlen(text.c_str()));
    return text;
}

TEST(CFStringEncodingsTest, ExternalRepresentations)
{
    using namespace std::string_literals;
    // Literals containing zero bytes need the s suffix to keep their full length. U+1F600 becomes
    // the surrogates D83D DE00, stored low byte first as 3d d8 00 de.
    const struct {
        const char *text;
        CFStringEncoding encoding;
        uint8 lossByte;
        std::string bytes;
    } cases[] = {
        {"h\xc3\xa9", kCFStringEncodingUTF8, 0, "h\xc3\xa9"},
        // The mark and the units in the host order (little-endian here).
        {"h\xc3\xa9", kCFStringEncodingUTF16, 0, "\xff\xfeh\0\xe9\0"s},
        {"h\xc3\xa9", kCFStringEncodingUTF16LE, 0, "h\0\xe9\0"s},
        {"h\xc3\xa9", kCFStringEncodingUTF16BE, 0, "\0h\0\xe9"s},
        {"\xf0\x9f\x98\x80", kCFStringEncodingUTF16LE, 0, "\x3d\xd8\x00\xde"s},
        {"h\xc3\xa9\xe2\x80\xa0", kCFStringEncodingMacRoman, 0, "h\x8e\xa0"},
        {"\xe6\x97\xa5", kCFStringEncodingMacRoman, 0, "(none)"},
        // A default-ignorable character (the soft hyphen) has no Mac Roman byte either.
        {"h\xc2\xadh", kCFStringEncodingMacRoman, 0, "(none)"},
        {"a\xe6\x97\xa5", kCFStringEncodingMacRoman, '?', "a?"},
        {"a\xc3\xa9", kCFStringEncodingASCII, 0, "(none)"},
        {"a\xc3\xa9", kCFStringEncodingASCII, '?', "a?"},
        {"", kCFStringEncodingUTF16, 0, "\xff\xfe"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.encoding));
        EXPECT_EQ(c.bytes, External(c.text, c.encoding, c.lossByte));
    }
}

TEST(CFStringEncodingsTest, BytesToStrings)
{
    using namespace std::string_literals;
    // UTF-8 input is refused when cut short, overlong (c0 af) or encoding a surrogate (ed a0 80).
    // UTF-16 is refused for an odd byte count, but a lone surrogate decodes to U+FFFD. Without a
    // mark, plain UTF-16 is read in host order.
    const struct {
        std::string bytes;
        CFStringEncoding encoding;
        const char *text;
    } cases[] = {
        {"h\xc3\xa9", kCFStringEncodingUTF8, "h\xc3\xa9"},
        {"h\xc3", kCFStringEncodingUTF8, "(none)"},
        {"\xc0\xaf", kCFStringEncodingUTF8, "(none)"},
        {"\xed\xa0\x80", kCFStringEncodingUTF8, "(none)"},
        {"a\0\xff"s, kCFStringEncodingUTF8, "(none)"},
        {"a\x80", kCFStringEncodingASCII, "(none)"},
        {"\xff\xfeh\0\xe9\0"s, kCFStringEncodingUTF16, "h\xc3\xa9"},
        {"\xfe\xff\0h\0\xe9"s, kCFStringEncodingUTF16, "h\xc3\xa9"},
        {"h\0\xe9\0"s, kCFStringEncodingUTF16, "h\xc3\xa9"},
        {"h\0\xe9"s, kCFStringEncodingUTF16LE, "(none)"},
        {"\x3d\xd8\x00\xde"s, kCFStringEncodingUTF16LE, "\xf0\x9f\x98\x80"},
        {"\x00\xd8"s, kCFStringEncodingUTF16LE, "\xef\xbf\xbd"},
        {"\0h"s, kCFStringEncodingUTF16BE, "h"},
        {"h\x8e\xa0", kCFStringEncodingMacRoman, "h\xc3\xa9\xe2\x80\xa0"},
        {"x", 0x7777, "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding) + ": " + c.text);
        EXPECT_EQ(c.text, Decoded(c.bytes, c.encoding));
    }
    EXPECT_EQ(CFStringEncoding(kCFStringEncodingMacRoman), CFStringGetSystemEncoding());
}

}  // namespace
