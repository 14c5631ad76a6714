// URLs as texts: which texts are URLs, and their schemes.
#include <gtest/gtest.h>

#include "foundationURL.h"

namespace {

TEST(FoundationURLTest, ATextWithASchemeIsAURL)
{
    NSAutoreleasePool pool;
    const struct {
        std::string text;
        const char *scheme;  // null: no URL
    } cases[] = {
        {"x-ombrix-share://Work/sub/a%20b.txt", "x-ombrix-share"},
        {"file:///Users/bob/a.txt", "file"},
        {"HTTP://server.example/", "HTTP"},
        {"a+b.c-d:rest", "a+b.c-d"},
        {"mailto:bob@server.example", "mailto"},
        {"", nullptr},
        {"/Users/bob/a.txt", nullptr},
        {"relative/path", nullptr},
        {"1abc:x", nullptr},
        {":x", nullptr},
        {"sch_eme:x", nullptr},
        {"file:///a b", nullptr},
        {"file:///a\tb", nullptr},
        {"file:///a\x7f", nullptr},
        {"x-ombrix-share://Caf\xc3\xa9/", "x-ombrix-share"},
    };
    for (const auto &c : cases) {
        NSURL *url = NSURL::URLWithString(NSString::stringWithUTF8String(c.text.c_str()));
        if (c.scheme == nullptr) {
            EXPECT_EQ(nullptr, url) << c.text;
            continue;
        }
        ASSERT_NE(nullptr, url) << c.text;
        EXPECT_EQ(c.scheme, url->scheme()->UTF8String()) << c.text;
        EXPECT_EQ(c.text, url->absoluteString()->UTF8String());
    }
    EXPECT_EQ(nullptr, NSURL::URLWithString(nullptr));
}

TEST(FoundationURLTest, URLsOfTheSameTextAreEqual)
{
    NSAutoreleasePool pool;
    NSURL *a = NSURL::URLWithString(NSString::stringWithUTF8String("file:///a"));
    NSURL *b = NSURL::URLWithString(NSString::stringWithUTF8String("file:///a"));
    NSURL *c = NSURL::URLWithString(NSString::stringWithUTF8String("file:///b"));
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(c));
    EXPECT_FALSE(a->isEqual(NSString::stringWithUTF8String("file:///a")));
}

}  // namespace
