// URLs as texts: which texts are URLs, and their schemes; file URLs of paths and back.
#include <gtest/gtest.h>

#include "foundationURL.h"

namespace {

// A scheme starts with a letter and goes on with letters, digits, "+", "." or "-", up to the first
// colon. Its case is kept, so "HTTP" is not lowered. Spaces and control bytes refuse the whole
// text, while bytes beyond ASCII pass unchanged.
TEST(FoundationURLTest, ATextWithASchemeIsAURL)
{
    NSAutoreleasePool pool;
    const struct {
        std::string text;
        // Null also means that URLWithString itself must return nil, not a URL without a scheme.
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
        // Fatal, because the lines below call methods on the result.
        ASSERT_NE(nullptr, url) << c.text;
        EXPECT_EQ(c.scheme, url->scheme()->UTF8String()) << c.text;
        EXPECT_EQ(c.text, url->absoluteString()->UTF8String());
    }
    EXPECT_EQ(nullptr, NSURL::URLWithString(nullptr));
}

// Equality goes by text within the class: two separate objects match and must then share a hash,
// while a string holding the very same text is not equal to the URL.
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

// A path becomes a file URL whose text escapes every byte a URL reads otherwise, and the URL
// gives the same path back, whatever the name holds.
TEST(FoundationURLTest, PathsRoundTripThroughFileURLs)
{
    NSAutoreleasePool pool;
    // Letters, digits, "-", ".", "_", "~" and the slash stay as they are; each other byte becomes
    // "%" and two upper-case hex digits. The percent sign is escaped too: "/tmp/%20" turns into
    // "/tmp/%2520", and decoding once gives back "%20", not a space.
    const struct {
        std::string path;
        std::string url;
    } cases[] = {
        {"/Users/bob/a.txt", "file:///Users/bob/a.txt"},
        {"/Users/bob/My VM.ombrixvm", "file:///Users/bob/My%20VM.ombrixvm"},
        {"/tmp/100%.rux", "file:///tmp/100%25.rux"},
        {"/tmp/%20", "file:///tmp/%2520"},
        {"/tmp/a#b", "file:///tmp/a%23b"},
        {"/tmp/why?.rux", "file:///tmp/why%3F.rux"},
        {"/tmp/a?b#c d%e", "file:///tmp/a%3Fb%23c%20d%25e"},
        {"/tmp/[x]@!$&'()*+,;=:", "file:///tmp/%5Bx%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A"},
        {"/tmp/Caf\xc3\xa9", "file:///tmp/Caf%C3%A9"},
        {"/tmp/tab\there", "file:///tmp/tab%09here"},
        {"/a-b_c.d~e/", "file:///a-b_c.d~e/"},
        {"/", "file:///"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        NSURL *url = NSURL::fileURLWithPath(NSString::stringWithUTF8String(c.path.c_str()));
        ASSERT_NE(nullptr, url);
        EXPECT_EQ(c.url, url->absoluteString()->UTF8String());
        EXPECT_TRUE(url->isFileURL());
        ASSERT_NE(nullptr, url->path());
        // The path is read back by decoding, so this fails if a byte such as "?" or "#" were left
        // bare and cut the path short.
        EXPECT_EQ(c.path, url->path()->UTF8String());
        // The text read back as a URL is the same URL.
        NSURL *again = NSURL::URLWithString(url->absoluteString());
        ASSERT_NE(nullptr, again);
        ASSERT_NE(nullptr, again->path());
        EXPECT_EQ(c.path, again->path()->UTF8String());
    }
    // A path must begin with a slash. There is no joining with the current folder, and "~" is not
    // expanded.
    for (const char *notAbsolute : {"", "relative/a.rux", "./a", "~/a"}) {
        EXPECT_EQ(nullptr, NSURL::fileURLWithPath(NSString::stringWithUTF8String(notAbsolute)))
            << notAbsolute;
    }
    EXPECT_EQ(nullptr, NSURL::fileURLWithPath(nullptr));
}

// Only a file URL of this host has a path; what it names is decoded, and a query or fragment
// is no part of it.
TEST(FoundationURLTest, OnlyFileURLsOfThisHostHaveAPath)
{
    NSAutoreleasePool pool;
    // The host may be empty, left out or "localhost" in any case; another host gives no path. The
    // path must start with a slash. A cut escape ("%2"), one that is not hex ("%zz") and an
    // escaped zero byte ("%00"), which would end a C string early, each give none.
    const struct {
        const char *url;
        const char *path;  // null: none
    } cases[] = {
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"FILE:///tmp/a", "/tmp/a"},
        {"file://localhost/tmp/a", "/tmp/a"},
        {"file://LocalHost/tmp/a", "/tmp/a"},
        {"file:/tmp/a", "/tmp/a"},
        {"file:///tmp/a?query", "/tmp/a"},
        {"file:///tmp/a#part", "/tmp/a"},
        {"file:///tmp/%e2%82%ac", "/tmp/\xe2\x82\xac"},
        {"file://server.example/tmp/a", nullptr},
        {"file://server.example", nullptr},
        {"file://", nullptr},
        {"file:", nullptr},
        {"file:relative", nullptr},
        {"file:///tmp/a%2", nullptr},
        {"file:///tmp/a%zz", nullptr},
        {"file:///tmp/a%00b", nullptr},
        {"http://server.example/tmp/a", nullptr},
        {"x-ombrix-share://Work/a%20b", nullptr},
        {"filex:///tmp/a", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        NSURL *url = NSURL::URLWithString(NSString::stringWithUTF8String(c.url));
        ASSERT_NE(nullptr, url);
        NSString *path = url->path();
        if (c.path == nullptr) {
            EXPECT_EQ(nullptr, path);
            continue;
        }
        ASSERT_NE(nullptr, path);
        EXPECT_EQ(c.path, path->UTF8String());
    }
}

}  // namespace
