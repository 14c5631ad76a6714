/*
 * Feeds XML property lists to the parser and checks what comes back: one document with values of
 * several kinds, then a table of inputs that must be turned down. Parse wraps the text in a CFData
 * and hands back a plist the caller owns, or null when it is refused; Get looks up a value that
 * the plist goes on owning. Values from Get are therefore used only before the plist is released.
 */
#include <gtest/gtest.h>

#include <string>

#include "cfPropertyList.h"
#include "cfRuntime.h"

namespace {

CFPropertyListRef Parse(const std::string &xml)
{
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)xml.data(), (CFIndex)xml.size());
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, data, 0, NULL, NULL);
    CFRelease(data);
    return plist;
}

CFTypeRef Get(CFTypeRef dict, const char *key)
{
    // The temporary key can go right after the lookup, since strings in the dictionary are matched
    // by content and not by address.
    CFStringRef k = CFRuntime_CreateString(key);
    CFTypeRef v = CFDictionaryGetValue((CFDictionaryRef)dict, k);
    CFRelease(k);
    return v;
}

TEST(CFPropertyList, ValuesOfEveryKind)
{
    CFPropertyListRef p = Parse(
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
        "<key>s</key><string>a &amp; b</string><key>i</key><integer>-42</integer>"
        "<key>r</key><real>2.5</real><key>t</key><true/><key>f</key><false/>"
        "<key>d</key><data>\n  AAEC\n  /w==\n</data>"
        "<key>a</key><array><string>x</string><dict/></array></dict></plist>");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(CFRuntime_StringUTF8((CFStringRef)Get(p, "s")), "a & b");
    int64 i = 0;
    CFNumberGetValue((CFNumberRef)Get(p, "i"), kCFNumberSInt64Type, &i);
    EXPECT_EQ(i, -42);
    double r = 0;
    CFNumberGetValue((CFNumberRef)Get(p, "r"), kCFNumberFloat64Type, &r);
    EXPECT_EQ(r, 2.5);
    // Booleans are shared constants, so the pointers themselves are compared.
    EXPECT_EQ(Get(p, "t"), kCFBooleanTrue);
    EXPECT_EQ(Get(p, "f"), kCFBooleanFalse);
    CFDataRef d = (CFDataRef)Get(p, "d");
    ASSERT_EQ(CFGetTypeID(d), CFDataGetTypeID());
    // The length is given because the expected bytes start with a zero, where a plain C string
    // would end.
    EXPECT_EQ(std::string((const char *)CFDataGetBytePtr(d), CFDataGetLength(d)),
              std::string("\x00\x01\x02\xff", 4));
    CFArrayRef a = (CFArrayRef)Get(p, "a");
    ASSERT_EQ(CFArrayGetCount(a), 2);
    EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(a, 1)), CFDictionaryGetTypeID());
    CFRelease(p);
}

TEST(CFPropertyList, RefusedDocuments)
{
    // A hundred arrays, opened and closed in balance, so the depth is the only ground for refusing
    // them.
    std::string deep;
    for (int i = 0; i < 100; i++) {
        deep += "<array>";
    }
    for (int i = 0; i < 100; i++) {
        deep += "</array>";
    }
    const std::string cases[] = {
        "",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>no key</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><data>!!!</data></plist>",
        "<plist><unknown/></plist>",
        "<other><dict/></other>",
        "<plist><dict/><dict/></plist>",
        "<plist>" + deep + "</plist>",
        // Entities are never expanded, declared inside or fetched from outside.
        "<!DOCTYPE plist [<!ENTITY a \"x\">]><plist><string>&a;</string></plist>",
        "<!DOCTYPE plist [<!ENTITY a SYSTEM \"file:///etc/passwd\">]>"
        "<plist><string>&a;</string></plist>",
        "<!DOCTYPE plist SYSTEM \"http://server.example/plist.dtd\"><plist><string>&a;</string>"
        "</plist>",
    };
    for (const std::string &xml : cases) {
        CFPropertyListRef p = Parse(xml);
        EXPECT_EQ(p, nullptr) << xml;
        if (p != NULL) {
            CFRelease(p);
        }
    }
}

}  // namespace
