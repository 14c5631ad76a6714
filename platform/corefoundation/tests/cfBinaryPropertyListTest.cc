/*
 * Checks the binary property list reader and writer against bytes built by hand, with the XML form
 * beside them where both must agree. Assemble lays out encoded objects as a complete list; Read
 * and Write pass bytes and values through the property list calls, so a test can compare either
 * side with a known layout. The tests cover round trips, input in forms the writer does not
 * choose, exact output, refused input and values that cannot be written. Two of them read or write
 * from a destructor that runs while a thread ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cfPropertyList.h"
#include "cfRuntime.h"

namespace {

// Assembles a binary property list from encoded objects: one-byte references and offsets
// unless asked otherwise.
std::string Assemble(const std::vector<std::string> &objects, uint64 top = 0,
                     unsigned offsetSize = 1, unsigned refSize = 1)
{
    // The signature takes 8 bytes, so the first object sits at offset 8 and no valid offset is
    // smaller.
    std::string out = "bplist00";
    std::vector<uint64> offsets;
    for (const std::string &o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    uint64 table = out.size();
    for (uint64 off : offsets) {
        // Big-endian, highest byte first: offset 300 with offsetSize 2 gives 01 2C. With
        // offsetSize 1 only the low byte would be kept, so a list whose objects start past 255
        // must ask for 2.
        for (unsigned i = offsetSize; i-- > 0;) {
            out.push_back((char)(off >> (8 * i)));
        }
    }
    // The last 32 bytes tell the reader how to find everything else: the two sizes at 6 and 7,
    // then the object count, the index of the top object and the table's offset, each as 8
    // big-endian bytes. Bytes 0 to 5 stay zero.
    std::string trailer(32, '\0');
    trailer[6] = (char)offsetSize;
    trailer[7] = (char)refSize;
    for (int i = 0; i < 8; i++) {
        trailer[8 + i] = (char)((uint64)objects.size() >> (8 * (7 - i)));
        trailer[16 + i] = (char)(top >> (8 * (7 - i)));
        trailer[24 + i] = (char)(table >> (8 * (7 - i)));
    }
    return out + trailer;
}

// Returns NULL when the bytes are refused; otherwise the caller releases the list. A format
// pointer, when given, receives the form the reader recognised.
CFPropertyListRef Read(const std::string &bytes, CFPropertyListFormat *format = nullptr)
{
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes.data(), (CFIndex)bytes.size());
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, data, 0, format, NULL);
    CFRelease(data);
    return plist;
}

// A value that cannot be written gives an empty string, which matches no expected prefix or
// layout, so a failed write shows up as a failed comparison.
std::string Write(CFPropertyListRef plist, CFPropertyListFormat format)
{
    CFDataRef data = CFPropertyListCreateData(NULL, plist, format, 0, NULL);
    if (data == NULL) {
        return "";
    }
    std::string bytes((const char *)CFDataGetBytePtr(data), CFDataGetLength(data));
    CFRelease(data);
    return bytes;
}

// The caller releases the string. Taking a std::string lets the text hold any length the tests
// build.
CFStringRef Str(const std::string &s)
{
    return CFRuntime_CreateString(s);
}

// Numbers are made as 64-bit here whatever their value; the writer still picks the width from the
// value, as 5 becomes 10 05 and 300 becomes 11 01 2C in the layout test.
CFNumberRef Int(int64 v)
{
    return CFNumberCreate(NULL, kCFNumberSInt64Type, &v);
}

// A value with every kind, counts past the one-nibble form and more than 255 objects.
CFPropertyListRef EveryKind()
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(NULL, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    // put takes over the caller's reference to value: the dictionary retains its own, then both
    // key and value are released. Pass only newly created or retained objects.
    auto put = [&](const char *key, CFTypeRef value) {
        CFStringRef k = Str(key);
        CFDictionarySetValue(d, k, value);
        CFRelease(k);
        CFRelease(value);
    };
    put("ascii", Str("plain & <text>"));
    put("unicode", Str("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"));
    put("empty", Str(""));
    // 255, 65535 and 4294967295 are the largest values that fit in 1, 2 and 4 unsigned bytes, so a
    // reader that took them as signed would return negative numbers. The 64-bit extremes and -42
    // cover the signed side.
    put("zero", Int(0));
    put("byte", Int(255));
    put("short", Int(65535));
    put("word", Int(4294967295LL));
    put("big", Int(INT64_MAX));
    put("negative", Int(-42));
    put("min", Int(INT64_MIN));
    // This magnitude is far outside the range of a 32-bit float, so narrowing it would lose the
    // value, while 0.25 below is exact in either width.
    double dbl = -2.5e300;
    put("double", CFNumberCreate(NULL, kCFNumberFloat64Type, &dbl));
    float flt = 0.25f;
    put("float", CFNumberCreate(NULL, kCFNumberFloat32Type, &flt));
    // The shared constant is retained first because put releases what it is given.
    put("true", CFRetain(kCFBooleanTrue));
    put("false", CFRetain(kCFBooleanFalse));
    // The length is passed explicitly because the first byte is zero.
    put("data", CFDataCreate(NULL, (const uint8 *)"\x00\x01\xff", 3));
    put("nodata", CFDataCreate(NULL, NULL, 0));
    put("emptyArray", CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks));
    CFMutableArrayRef many = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    // 300 elements bring the object count past 255, so references no longer fit in one byte.
    for (int i = 0; i < 300; i++) {
        CFNumberRef n = Int(i * 1000);
        CFArrayAppendValue(many, n);
        CFRelease(n);
    }
    put("many", many);
    CFMutableArrayRef mixed = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(mixed, kCFBooleanTrue);
    // 40 characters exceed the 14 that a marker's low nibble can count, so the length has to
    // follow as a separate integer.
    CFStringRef s = Str(std::string(40, 'x'));
    CFArrayAppendValue(mixed, s);
    CFRelease(s);
    CFMutableDictionaryRef inner = CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef innerKey = Str("inner");
    CFDictionarySetValue(inner, innerKey, kCFBooleanFalse);
    CFRelease(innerKey);
    CFArrayAppendValue(mixed, inner);
    CFRelease(inner);
    put("mixed", mixed);
    return d;
}

TEST(CFBinaryPropertyList, EveryKindRoundTripsInBothForms)
{
    // Comparing with CFEqual rather than by bytes makes the test independent of how either form
    // lays out the values.
    CFPropertyListRef original = EveryKind();
    const struct {
        CFPropertyListFormat format;
        const char *prefix;
    } forms[] = {
        {kCFPropertyListBinaryFormat_v1_0, "bplist00"},
        {kCFPropertyListXMLFormat_v1_0, "<?xml"},
    };
    for (const auto &form : forms) {
        std::string bytes = Write(original, form.format);
        ASSERT_EQ(bytes.compare(0, strlen(form.prefix), form.prefix), 0) << form.format;
        // Zero is neither format's value, so the check below passes only if the reader stored one.
        CFPropertyListFormat readAs = 0;
        CFPropertyListRef copy = Read(bytes, &readAs);
        ASSERT_NE(copy, nullptr) << form.format;
        EXPECT_EQ(readAs, form.format);
        EXPECT_TRUE(CFEqual(copy, original)) << form.format;
        CFRelease(copy);
    }
    CFRelease(original);
}

TEST(CFBinaryPropertyList, ReadsWhatOtherWritersProduce)
{
    // Two-byte offsets, a 128-bit integer, a date, a UTF-16 string, an extended count and a
    // string referenced twice.
    std::string longData(20, 'z');
    // Objects are referred to by their index in this list. The top dictionary's value references
    // are 5, 4 and 6, so "k" is the date, "u" the array and "n" the integer. Object 5 is reached
    // three times in all, once from the dictionary and twice from the array.
    std::string bytes = Assemble(
        {
            std::string("\xD3\x01\x02\x03\x05\x04\x06", 7),           // {k: 5, u: 4, n: 6}
            "\x51k", std::string("\x61\x00u", 3), "\x51n",            // keys
            std::string("\xA3\x05\x05\x07", 4),                       // [date, date, data]
            std::string("\x33\x41\xC0\x00\x00\x00\x00\x00\x00", 9),   // epoch + 2^29 s
            std::string("\x14", 1) + std::string(15, '\0') + "\x07",  // 7 in 128 bits
            std::string("\x4F\x10\x14", 3) + longData,                // data of 20
        },
        0, 2);
    CFPropertyListRef p = Read(bytes);
    ASSERT_NE(p, nullptr);
    CFStringRef key = Str("u");
    CFArrayRef array = (CFArrayRef)CFDictionaryGetValue((CFDictionaryRef)p, key);
    CFRelease(key);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(CFArrayGetCount(array), 3);
    // Compares pointers, not contents: two references to one encoded object must yield the same
    // decoded object.
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), CFArrayGetValueAtIndex(array, 1));
    // Dates come back as strings. The eight bytes 41 C0 00 ... are the double 2^29, or 536870912
    // seconds counted from 2001-01-01 UTC, which is 6213 days and 18:48:32 later.
    EXPECT_EQ(CFRuntime_StringUTF8((CFStringRef)CFArrayGetValueAtIndex(array, 0)),
              "2018-01-05T18:48:32Z");
    CFDataRef data = (CFDataRef)CFArrayGetValueAtIndex(array, 2);
    EXPECT_EQ(std::string((const char *)CFDataGetBytePtr(data), CFDataGetLength(data)), longData);
    key = Str("n");
    int64 n = 0;
    CFNumberGetValue((CFNumberRef)CFDictionaryGetValue((CFDictionaryRef)p, key),
                     kCFNumberSInt64Type, &n);
    CFRelease(key);
    EXPECT_EQ(n, 7);
    CFRelease(p);
}

TEST(CFBinaryPropertyList, SharedObjectsAreDecodedOnce)
{
    // Forty levels of arrays, each holding the next twice: two to the fortieth leaves if
    // each reference were decoded on its own.
    std::vector<std::string> objects;
    for (int i = 0; i < 40; i++) {
        // Level i refers twice to object i + 1: level 0 is A2 01 01, and level 39 refers to object
        // 40, the single true value added after the loop.
        objects.push_back(std::string("\xA2", 1) + (char)(i + 1) + (char)(i + 1));
    }
    objects.push_back("\x09");
    CFPropertyListRef p = Read(Assemble(objects));
    ASSERT_NE(p, nullptr);
    CFRelease(p);
}

// Lists read one after another whose strings repeat, differ by a last character or run past
// what a reader may keep from one list to the next: each reads the texts its bytes hold.
TEST(CFBinaryPropertyList, StringsRepeatedAcrossReadsKeepTheirTexts)
{
    // An ASCII string object, its length after the marker from 15 on.
    auto Ascii = [](const std::string &t) {
        return (t.size() < 15 ? std::string(1, (char)(0x50 | t.size()))
                              : std::string("\x5F\x10", 2) + (char)t.size()) +
               t;
    };
    // "name", "names" and "namf" share a prefix or a length, and the runs of 32 and 33 letters
    // differ only in length, so a lookup that compared too little would return the wrong text.
    std::vector<std::string> texts = {"", "n", "name", "names", "namf", std::string(32, 'k'),
                                      std::string(33, 'k')};
    for (int i = 0; i < 40; i++) {
        texts.push_back("key" + std::to_string(i));
    }
    for (int pass = 0; pass < 3; pass++) {
        for (size_t i = 0; i < texts.size(); i++) {
            const std::string &a = texts[i];
            // There are 47 texts and 7 shares no factor with 47, so each pass uses each text once
            // as b, in a different pairing. In pass 1, "n" at index 1 is paired with index 8,
            // "key1".
            const std::string &b = texts[(i * 7 + pass) % texts.size()];
            CFPropertyListRef p =
                Read(Assemble({std::string("\xA2\x01\x02", 3), Ascii(a), Ascii(b)}));  // [a, b]
            ASSERT_NE(p, nullptr) << a << " " << b;
            ASSERT_EQ(CFGetTypeID(p), CFArrayGetTypeID());
            EXPECT_EQ(CFRuntime_StringUTF8((CFStringRef)CFArrayGetValueAtIndex((CFArrayRef)p, 0)),
                      a);
            EXPECT_EQ(CFRuntime_StringUTF8((CFStringRef)CFArrayGetValueAtIndex((CFArrayRef)p, 1)),
                      b);
            CFRelease(p);
        }
    }
}

TEST(CFBinaryPropertyList, ReadsWhileTheThreadEnds)
{
    std::string read;
    // Thread-local destructors finish before join returns, so the string written by the destructor
    // can be checked here without further locking. It must be declared outside the thread to
    // outlive it.
    std::thread([&read] {
        struct ReadsAtExit {
            std::string *out;
            ~ReadsAtExit()
            {
                CFPropertyListRef p = Read(Assemble({"\x54name"}));
                *out = CFRuntime_StringUTF8((CFStringRef)p);
                CFRelease(p);
            }
        };
        thread_local ReadsAtExit reader{&read};  // made before the kept strings, so ends after
        // This read must come after the reader object is constructed: thread-local objects are
        // destroyed in reverse order, so whatever this read creates for the thread is gone when
        // the destructor reads again.
        CFRelease(Read(Assemble({"\x54name"})));
    }).join();
    EXPECT_EQ(read, "name");
}

// The written bytes against the layout: objects depth first, a dictionary's keys before its
// values, the narrowest references and offsets. A large write between two small ones shows
// that nothing of one write is left for the next.
TEST(CFBinaryPropertyList, WritesTheLayoutByteForByte)
{
    // Takes over the reference to each value, as put does, and the caller releases the result.
    // Entries are set in list order, which is also the key order the expected bytes assume.
    auto dict = [](std::vector<std::pair<const char *, CFTypeRef>> entries) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(
            NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (auto &[key, value] : entries) {
            CFStringRef k = Str(key);
            CFDictionarySetValue(d, k, value);
            CFRelease(k);
            CFRelease(value);
        }
        return (CFPropertyListRef)d;
    };
    CFPropertyListRef record = dict({{"message", dict({{"name", Str("ping")}})},
                                     {"psnKey", Int(5)},
                                     {"messageID", Int(300)},
                                     {"synchronous", CFRetain(kCFBooleanFalse)}});
    // The nested dictionary is object 5, and its key and value follow at once as 6 and 7, before
    // the outer dictionary's remaining values at 8, 9 and 10. That is why the outer value
    // references read 05 08 09 0A.
    std::string recordBytes = Assemble({
        std::string("\xD4\x01\x02\x03\x04\x05\x08\x09\x0A", 9),
        "\x57message",
        "\x56psnKey",
        "\x59messageID",
        "\x5Bsynchronous",
        std::string("\xD1\x06\x07", 3),
        "\x54name",
        "\x54ping",
        std::string("\x10\x05", 2),
        std::string("\x11\x01\x2C", 3),
        "\x08",
    });
    // 301 objects: two-byte references, and offsets past 255.
    CFMutableArrayRef many = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    // AF marks an array whose count follows, and 11 01 2C is that count, 300, in two bytes. The
    // loop appends a two-byte reference for each element.
    std::vector<std::string> manyObjects = {std::string("\xAF\x11\x01\x2C", 4)};
    for (int i = 1; i <= 300; i++) {
        CFArrayAppendValue(many, kCFBooleanTrue);
        manyObjects[0] += (char)(i >> 8);
        manyObjects[0] += (char)(i & 0xFF);
        // The same true value is expected as 300 separate objects: the writer does not merge
        // repeated booleans. The second object already starts at 8 + 4 + 600 = 612, past what one
        // offset byte can hold.
        manyObjects.push_back("\x09");
    }
    const struct {
        const char *name;
        CFPropertyListRef value;
        std::string bytes;
    } cases[] = {
        {"record", record, recordBytes},
        {"301 objects", many, Assemble(manyObjects, 0, 2, 2)},
        {"record again", record, recordBytes},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Write(c.value, kCFPropertyListBinaryFormat_v1_0), c.bytes) << c.name;
    }
    CFRelease(record);
    CFRelease(many);
}

// A destructor of the thread's own storage may still save a property list after the thread's
// writer has gone.
TEST(CFBinaryPropertyList, WritesWhileTheThreadEnds)
{
    std::string written;
    std::thread([&written] {
        struct SavesAtExit {
            std::string *out;
            ~SavesAtExit() { *out = Write(kCFBooleanTrue, kCFPropertyListBinaryFormat_v1_0); }
        };
        thread_local SavesAtExit saver{&written};  // made before the writer, so ends after it
        // Only run so that the thread's writer exists and is torn down before the saver's
        // destructor writes; the result is not needed.
        Write(kCFBooleanFalse, kCFPropertyListBinaryFormat_v1_0);
    }).join();
    EXPECT_EQ(written, Assemble({"\x09"}));
}

TEST(CFBinaryPropertyList, MalformedInputIsRefused)
{
    // The smallest array holding true, 45 bytes: signature at 0, array at 8, true at 10, offset
    // table at 11 and 12, trailer from 13. Several cases below change one byte of it, and it must
    // itself still read at the end, or their refusals would prove nothing.
    std::string good = Assemble({std::string("\xA1\x01", 2), "\x09"});
    std::vector<std::string> chain;
    for (int i = 0; i < 70; i++) {
        // Seventy arrays, each holding the next, with no cycle and only valid references, so the
        // depth alone is the reason for refusal.
        chain.push_back(std::string("\xA1", 1) + (char)(i + 1));
    }
    chain.push_back("\x08");
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"signature only", "bplist00"},
        {"truncated", good.substr(0, good.size() - 1)},
        {"offset size 0",
         [&] {
             std::string b = good;
             // 26 bytes from the end is trailer byte 6, the offset size.
             b[b.size() - 26] = 0;
             return b;
         }()},
        {"reference size 9",
         [&] {
             std::string b = good;
             // 25 bytes from the end is trailer byte 7, the reference size.
             b[b.size() - 25] = 9;
             return b;
         }()},
        {"top past count", Assemble({"\x09"}, 1)},
        {"no objects", Assemble({}, 0)},
        {"offset into the table",
         [&] {
             std::string b = good;
             // Byte 12 is the table entry of the second object; 11 is where the table itself
             // begins.
             b[12] = 11;
             return b;
         }()},
        {"offset into the signature",
         [&] {
             std::string b = good;
             // Offset 3 lies inside the 8-byte signature.
             b[12] = 3;
             return b;
         }()},
        {"dangling reference", Assemble({std::string("\xA1\x05", 2), "\x09"})},
        {"array holds itself", Assemble({std::string("\xA1\x00", 2)})},
        {"cycle through two", Assemble({std::string("\xA1\x01", 2), std::string("\xA1\x00", 2)})},
        {"count past the end", Assemble({std::string("\xAF\x12\x7F\xFF\xFF\xFF\x01", 7), "\x09"})},
        {"data past the end", Assemble({std::string("\x4F\x10\x40", 3)})},
        {"UTF-16 odd end", Assemble({std::string("\x61\x00", 2)})},
        {"non-ASCII in ASCII", Assemble({"\x52\xc3\xbc"})},
        {"number key", Assemble({std::string("\xD1\x01\x01", 3), "\x10\x01"})},
        {"null object", Assemble({std::string("\x00", 1)})},
        {"UID", Assemble({"\x80\x01"})},
        {"set", Assemble({std::string("\xC1\x01", 2), "\x09"})},
        {"128-bit too large", Assemble({std::string("\x14\x01", 2) + std::string(15, '\0')})},
        {"real of one byte", Assemble({"\x20\x01"})},
        {"date past year 9999", Assemble({std::string("\x33\x7F\xF0\0\0\0\0\0\0", 9)})},
        {"nested too deep", Assemble(chain)},
    };
    for (const auto &c : cases) {
        CFPropertyListRef p = Read(c.bytes);
        // EXPECT lets the remaining cases run after a failure, so a list that was read by mistake
        // is still released below.
        EXPECT_EQ(p, nullptr) << c.name;
        if (p != NULL) {
            CFRelease(p);
        }
    }
    CFPropertyListRef p = Read(good);
    ASSERT_NE(p, nullptr);
    CFRelease(p);
}

TEST(CFBinaryPropertyList, ValuesWithoutAFormAreNotWritten)
{
    CFMutableDictionaryRef numberKey = CFDictionaryCreateMutable(
        NULL, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFNumberRef one = Int(1);
    CFDictionarySetValue(numberKey, one, one);
    CFRelease(one);
    CFStringRef control = Str("bell \x07");
    // These three bytes are U+FFFF, valid as UTF-8 but, like the bell character above, not allowed
    // in XML text.
    CFStringRef nonCharacter = Str("\xEF\xBF\xBF");
    CFMutableArrayRef deep = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    for (int i = 0; i < 70; i++) {
        CFMutableArrayRef outer = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
        // The outer array retains deep, so the local reference is dropped before deep moves to the
        // new outermost array. After 70 turns one release of deep frees all 71 levels.
        CFArrayAppendValue(outer, deep);
        CFRelease(deep);
        deep = outer;
    }
    const struct {
        const char *name;
        CFTypeRef value;
        CFPropertyListFormat format;
    } cases[] = {
        {"number key, binary", numberKey, kCFPropertyListBinaryFormat_v1_0},
        {"number key, XML", numberKey, kCFPropertyListXMLFormat_v1_0},
        {"too deep, binary", deep, kCFPropertyListBinaryFormat_v1_0},
        {"too deep, XML", deep, kCFPropertyListXMLFormat_v1_0},
        {"control character, XML", control, kCFPropertyListXMLFormat_v1_0},
        {"noncharacter, XML", nonCharacter, kCFPropertyListXMLFormat_v1_0},
        {"unknown form", control, 300},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CFPropertyListCreateData(NULL, c.value, c.format, 0, NULL), nullptr) << c.name;
    }
    // The binary form holds any string.
    CFPropertyListRef back = Read(Write(control, kCFPropertyListBinaryFormat_v1_0));
    EXPECT_TRUE(back != NULL && CFEqual(back, control));
    if (back != NULL) {
        CFRelease(back);
    }
    CFRelease(numberKey);
    CFRelease(control);
    CFRelease(nonCharacter);
    CFRelease(deep);
}

}  // namespace
