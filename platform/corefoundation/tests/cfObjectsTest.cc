/*
 * Checks strings, numbers, booleans, dictionaries and arrays through the public Core Foundation
 * calls. The tests are independent of each other, and what a test gets from a Create call it also
 * releases, which is why it can compare exact retain counts. Constant strings are the exception:
 * they are shared by their text and need no release. Strings are compared either as objects or,
 * through UTF8, as their bytes.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "coreFoundation.h"

namespace {

// A string that offers no direct UTF-8 pointer compares as "(null)", since a std::string must not
// be built from a null pointer.
std::string UTF8(CFStringRef s)
{
    const char *p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p != nullptr ? p : "(null)";
}

}  // namespace

TEST(CFString, CreationChecksTheEncoding)
{
    struct {
        // A hex escape takes in every hex digit that follows it, so the literals below are split
        // before an "e" that would otherwise join \x9F.
        const char *bytes;
        CFStringEncoding encoding;
        bool valid;
        // Counted in UTF-16 units, not bytes: "Grüße" is 7 bytes but 5 units, and the emoji is 4
        // bytes but 2 units.
        CFIndex utf16Length;
    } cases[] = {
        {"disk2", kCFStringEncodingASCII, true, 5},
        {"", kCFStringEncodingUTF8, true, 0},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         kCFStringEncodingUTF8, true, 5},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         kCFStringEncodingASCII, false, 0},
        {"\xF0\x9F\x98\x80", kCFStringEncodingUTF8, true, 2},  // outside the BMP: a pair
        {"\xC3", kCFStringEncodingUTF8, false, 0},             // truncated sequence
        {"\xC0\xAF", kCFStringEncodingUTF8, false, 0},         // overlong "/"
        {"\xED\xA0\x80", kCFStringEncodingUTF8, false, 0},     // encoded surrogate
        {"abc", 0x0201 /* Latin-1 */, false, 0},
    };
    for (const auto &c : cases) {
        CFStringRef s = CFStringCreateWithCString(NULL, c.bytes, c.encoding);
        EXPECT_EQ(s != nullptr, c.valid) << c.bytes;
        if (s != nullptr) {
            EXPECT_EQ(CFStringGetLength(s), c.utf16Length) << c.bytes;
            EXPECT_EQ(UTF8(s), c.bytes);
            CFRelease(s);
        }
    }
}

TEST(CFString, CopiesOutOnlyWhenTheBufferHoldsTheNul)
{
    CFStringRef s = CFStringCreateWithCString(NULL, "d\xC3\xA9j\xC3\xA0", kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    char buf[16];
    // The text takes 1 + 2 + 1 + 2 = 6 bytes, so a size of 6 leaves no room for the NUL and 7 just
    // fits.
    EXPECT_FALSE(CFStringGetCString(s, buf, 6, kCFStringEncodingUTF8));  // 6 bytes + NUL
    EXPECT_TRUE(CFStringGetCString(s, buf, 7, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "d\xC3\xA9j\xC3\xA0");
    // Here the size is ample, and the call fails because the accented letters have no ASCII form.
    EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingASCII));
    EXPECT_EQ(CFStringGetCStringPtr(s, kCFStringEncodingASCII), nullptr);
    // 4 units at 3 bytes each give 12, with the NUL not counted.
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8), 12);
    CFRelease(s);
}

TEST(CFString, FromUTF16)
{
    const UniChar pair[] = {'a', 0xD83D, 0xDE00, 0xD800, 'b'};  // valid pair, lone surrogate
    CFStringRef s = CFStringCreateWithCharacters(NULL, pair, 5);
    // The pair becomes one 4-byte sequence and the lone 0xD800 becomes U+FFFD, so the 5 units turn
    // into 1 + 4 + 3 + 1 = 9 bytes.
    EXPECT_EQ(UTF8(s),
              "a\xF0\x9F\x98\x80\xEF\xBF\xBD"
              "b");
    // The replacement character is one unit, like the surrogate it stands for, so the length is
    // unchanged.
    EXPECT_EQ(CFStringGetLength(s), 5);
    // Every UTF-16 unit needs at most three bytes: the maximum size always suffices.
    char buf[32];
    ASSERT_LT(CFStringGetMaximumSizeForEncoding(5, kCFStringEncodingUTF8), (CFIndex)sizeof buf);
    // The maximum leaves out the NUL, hence the added 1: the size passed is 16, of which 10 bytes
    // are used.
    EXPECT_TRUE(CFStringGetCString(s, buf,
                                   CFStringGetMaximumSizeForEncoding(5, kCFStringEncodingUTF8) + 1,
                                   kCFStringEncodingUTF8));
    CFRelease(s);
}

TEST(CFString, ConstantsAreSharedAndImmortal)
{
    CFStringRef a = CFSTR("BSD Name");
    EXPECT_EQ(a, CFSTR("BSD Name"));
    // Neither release has a matching retain. They would destroy an ordinary string, but a constant
    // has to survive for the other users of the same text.
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(UTF8(CFSTR("BSD Name")), "BSD Name");
    // A separate object with the same text, so CFEqual has to compare contents rather than
    // pointers.
    CFStringRef b = CFStringCreateWithCString(NULL, "BSD Name", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_FALSE(CFEqual(a, CFSTR("UUID")));
    CFRelease(b);
}

TEST(CFNumber, KeepsItsCanonicalType)
{
    int32 i32 = 7;
    long long ll = 1LL << 40;
    double d = 2.5;
    struct {
        CFNumberType created;
        const void *value;
        // The fixed-width type that the number reports, even when it was created under a C type
        // such as int or double.
        CFNumberType stored;
    } cases[] = {
        {kCFNumberIntType, &i32, kCFNumberSInt32Type},
        {kCFNumberSInt32Type, &i32, kCFNumberSInt32Type},
        {kCFNumberLongLongType, &ll, kCFNumberSInt64Type},
        {kCFNumberDoubleType, &d, kCFNumberFloat64Type},
    };
    for (const auto &c : cases) {
        CFNumberRef n = CFNumberCreate(NULL, c.created, c.value);
        EXPECT_EQ(CFNumberGetType(n), c.stored) << c.created;
        CFRelease(n);
    }
    // An unknown type number yields null instead of an object.
    EXPECT_EQ(CFNumberCreate(NULL, 99, &i32), nullptr);
}

TEST(CFNumber, ConversionsReportLoss)
{
    // 2^40 + 1 does not fit in 32 bits, but a double's 53-bit significand holds it exactly, so
    // just the first conversion below reports loss.
    int64 big = (1LL << 40) + 1;
    CFNumberRef n = CFNumberCreate(NULL, kCFNumberSInt64Type, &big);
    int32 small = 0;
    int64 same = 0;
    double asDouble = 0;
    EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &small));
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &same));
    EXPECT_EQ(same, big);
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberFloat64Type, &asDouble));
    CFRelease(n);

    double huge = 1e300, half = 2.5;
    CFNumberRef h = CFNumberCreate(NULL, kCFNumberFloat64Type, &huge);
    CFNumberRef f = CFNumberCreate(NULL, kCFNumberFloat64Type, &half);
    EXPECT_FALSE(CFNumberGetValue(h, kCFNumberSInt64Type, &same));
    // A lossy conversion still writes its result: 2.5 arrives as 2 although the call returns
    // false.
    EXPECT_FALSE(CFNumberGetValue(f, kCFNumberSInt32Type, &small));
    EXPECT_EQ(small, 2);
    CFRelease(h);
    CFRelease(f);
}

TEST(CFBoolean, Values)
{
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_FALSE(CFBooleanGetValue((CFBooleanRef)CFSTR("true")));  // not a boolean
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
}

TEST(CFDictionary, RetainsKeysAndValuesWhileHeld)
{
    CFStringRef key = CFStringCreateWithCString(NULL, "Size", kCFStringEncodingUTF8);
    int64 v = 512;
    CFNumberRef value = CFNumberCreate(NULL, kCFNumberSInt64Type, &v);
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, key, value);
    // One reference is the test's own and the other is the dictionary's.
    EXPECT_EQ(CFGetRetainCount(key), 2);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    // An equal key finds the value; replacing releases the old value.
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Size")), value);
    CFDictionarySetValue(d, CFSTR("Size"), kCFBooleanTrue);
    EXPECT_EQ(CFGetRetainCount(value), 1);
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    CFDictionaryAddValue(d, CFSTR("Size"), value);  // present: no change
    EXPECT_EQ(CFDictionaryGetValue(d, key), kCFBooleanTrue);
    CFRelease(d);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    CFRelease(key);
    CFRelease(value);
}

TEST(CFDictionary, EqualityIsByContents)
{
    // The caller owns the result. CFSTR accepts just literals, so the key parameters go through
    // CFStringMakeConstantString.
    auto make = [](const char *k1, CFTypeRef v1, const char *k2, CFTypeRef v2) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(
            NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, CFStringMakeConstantString(k1), v1);
        CFDictionarySetValue(d, CFStringMakeConstantString(k2), v2);
        return d;
    };
    CFMutableDictionaryRef a = make("A", kCFBooleanTrue, "B", CFSTR("x"));
    // The same pairs as in a, inserted in the opposite order, which must not affect equality. In c
    // only the value of "B" differs.
    CFMutableDictionaryRef b = make("B", CFSTR("x"), "A", kCFBooleanTrue);
    CFMutableDictionaryRef c = make("A", kCFBooleanTrue, "B", CFSTR("y"));
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_FALSE(CFEqual(a, c));
    CFRelease(a);
    CFRelease(b);
    CFRelease(c);
}

TEST(CFArray, HoldsValuesInOrder)
{
    // Equal literals are one shared object, so the pointer comparison below holds.
    const void *values[] = {CFSTR("en"), CFSTR("de")};
    CFArrayRef a = CFArrayCreate(NULL, values, 2, &kCFTypeArrayCallBacks);
    ASSERT_EQ(CFArrayGetCount(a), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 1), CFSTR("de"));
    CFRelease(a);
}
