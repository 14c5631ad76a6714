#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "appKitAttributedString.h"
#include "appKitView.h"
#include "codeset.h"

namespace {

NSAttributedString *Read(const std::string &bytes)
{
    auto *text =
        (new NSAttributedString)->initWithRTFD(NSDataWithBytes(bytes.data(), bytes.size()));
    if (text != nullptr) {
        text->autorelease();
    }
    return text;
}

TEST(AppKitAttributedString, FlattenedFormRoundTripsAndMalformedBytesAreRefused)
{
    NSAutoreleasePool pool;
    std::string bytes =
        NSAttributedString::flattenedRTFD("{\\rtf1 x}", {{"a.txt", "hi"}, {"b", ""}});
    NSAttributedString *text = Read(bytes);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("{\\rtf1 x}", text->rtfText());
    ASSERT_EQ(2u, text->attachments().size());
    EXPECT_EQ("a.txt", text->attachments()[0]->fileName());
    EXPECT_EQ("hi", text->attachments()[0]->contents());
    EXPECT_EQ(nullptr, text->attachments()[0]->image());
    for (const std::string &bad :
         {std::string(), std::string("rtf"), bytes.substr(0, bytes.size() - 1), bytes + "x",
          "RTFD" + bytes.substr(4), std::string("rtfd\xff\xff\xff\xff", 8)}) {
        EXPECT_EQ(nullptr, Read(bad)) << bad.size();
    }
    EXPECT_EQ("", NSDataBytes(nullptr));
}

// The text's attributed stretches as "start-end look" (look: the colour as RRGGBB and/or "u"
// for underlined), each a maximal range of one look other than the plain one.
std::string Looks(const NSAttributedString *text)
{
    auto lookAt = [&](size_t i) {
        std::string look;
        if (auto *c = dynamic_cast<NSColor *>(text->attribute(NSForegroundColorAttributeName, i))) {
            char hex[8];
            snprintf(hex, sizeof hex, "%02x%02x%02x", (int)std::lround(c->redComponent() * 255),
                     (int)std::lround(c->greenComponent() * 255),
                     (int)std::lround(c->blueComponent() * 255));
            look += hex;
        }
        auto *u = dynamic_cast<NSNumber *>(text->attribute(NSUnderlineStyleAttributeName, i));
        if (u != nullptr && u->intValue() != 0) {
            look += look.empty() ? "u" : " u";
        }
        return look;
    };
    std::string out;
    for (size_t i = 0; i < text->length();) {
        const std::string look = lookAt(i);
        size_t end = i + 1;
        while (end < text->length() && lookAt(end) == look) {
            end++;
        }
        if (!look.empty()) {
            out += (out.empty() ? "" : ", ") + std::to_string(i) + "-" + std::to_string(end) + " " +
                   look;
        }
        i = end;
    }
    return out;
}

TEST(AppKitAttributedString, RTFTextIsReadWithItsColoursAndUnderlines)
{
    const struct {
        const char *rtf;
        const char *text;
        const char *looks;
    } cases[] = {
        {"{\\rtf1\\ansi Hello\\par World\\line x\\tab y}", "Hello\nWorld\nx\ty", ""},
        // control symbols; a control word's one delimiting space is not text, a second is
        {"{\\rtf1 a\\\\b\\{c\\}d\\~e\\-f\\_g\\b  h}", "a\\b{c}d\u00A0ef\u2011g h", ""},
        // \uN and its stand-ins per \ucN, negative N, a surrogate pair; a group ends the skip
        {"{\\rtf1 \\u233?x\\uc2\\u-4064ab c\\uc0\\u55357\\u56832 z}", "\u00E9x\uF020 c\U0001F600z",
         ""},
        {"{\\rtf1 {\\uc3\\u8364 a}b}", "\u20ACb", ""},
        // hex bytes: Windows-1252 unless the file names another code page
        {"{\\rtf1\\ansi \\'e9\\'80\\'93\\'41}", "\u00E9\u20AC\u201CA", ""},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'c4\\'e0}", "\u0414\u0430", ""},
        // a character of a double-byte code page spans two escapes; an unknown code page
        // is read as Windows-1252; a raw byte past ASCII is one of the code page's too
        {"{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0!}", "\u3042!", ""},
        {"{\\rtf1\\ansi\\ansicpg99999 \\'e9\x80}", "\u00E9\u20AC", ""},
        // destinations: font table, style sheet, info, pictures (binary data too), \* groups
        {"{\\rtf1{\\fonttbl{\\f0 Helvetica;}}{\\stylesheet{\\s1 Heading;}}{\\info{\\title T}}"
         "A{\\pict\\pngblip\\bin3 }{} 0a}B{\\*\\generator W;}{\\*\\unknown{\\x y}}C}",
         "ABC", ""},
        // nested groups keep the outer look after they close
        {"{\\rtf1 a{\\b b{\\i c}d}e}", "abcde", ""},
        // colours from the table (entry 0 is the automatic colour), underlines, \plain
        {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue255;}"
         "a\\cf1 bb\\cf2\\ul c\\ulnone d\\cf0 e{\\cf1\\ul f}g\\cf2\\ul0 h\\plain i\\cf9 j}",
         "abbcdefghij", "1-3 ff0000, 3-4 0080ff u, 4-5 0080ff, 6-7 ff0000 u, 8-9 0080ff"},
        {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Helvetica;}}\n\\f0\\fs24 {\\b Title}\\par\n"
         "\\par\nBody.\\par\n}",
         "Title\n\nBody.\n", ""},
        // unknown control words (with parameters) are skipped
        {"{\\rtf1\\foo12 a\\bar-3 b\\qux c}", "abc", ""},
        // malformed: unbalanced braces, a truncated or bad escape, a lone backslash, a lone
        // surrogate, a code point past the last
        {"}}a{b", "ab", ""},
        {"{\\rtf1 ab\\'4", "ab", ""},
        {"{\\rtf1 ab\\'zzc\\", "abzzc", ""},
        {"{\\rtf1\\uc0 a\\u55357 b\\u2000000000 c}", "a\uFFFDb\uFFFDc", ""},
        {"{\\rtf1{\\colortbl;\\red300\\green-4\\blue1;}\\cf1 a\\cf-1 b\\cf99999999999999 c}", "abc",
         "0-1 ff0001"},
    };
    // Code pages are converted as in the program, which sets up the converters first.
    ASSERT_TRUE(CodeSet_Init(NULL));
    NSAutoreleasePool pool;
    for (const auto &c : cases) {
        NSAttributedString *text = Read(NSAttributedString::flattenedRTFD(c.rtf, {}));
        ASSERT_NE(nullptr, text) << c.rtf;
        EXPECT_EQ(c.text, text->string()) << c.rtf;
        EXPECT_EQ(c.looks, Looks(text)) << c.rtf;
        EXPECT_EQ(c.rtf, text->rtfText()) << "the RTF bytes are kept as read";
    }
}

}  // namespace
