// Named pasteboards over the host clipboard store, and images carried on them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "appKitBackend.h"
#include "appKitBitmapImageRep.h"
#include "appKitPasteboard.h"
#include "nsTextOrNil.h"
#include "pasteboard.h"
#include "pasteboardHostFake.h"

using ombrix::test::TextOrNil;

namespace {

// Another writer or reader of the store, as the host's other programs use it.
struct StoreRef {
    // A failed create is noted with EXPECT because ASSERT returns from the function around it,
    // which a constructor does not allow. The reference belongs to this object and goes in the
    // destructor.
    explicit StoreRef(const std::string &name)
    {
        CFStringRef cfName = CFStringCreateWithCString(NULL, name.c_str(), kCFStringEncodingUTF8);
        EXPECT_EQ(noErr, PasteboardCreate(cfName, &pb));
        CFRelease(cfName);
    }
    ~StoreRef() { CFRelease(pb); }
    // Replaces the whole content: the clear drops what any earlier writer left, so a case never
    // sees the flavors of the one before. A failing ASSERT here ends only this call, not the test
    // that made it.
    void Write(const std::vector<std::pair<std::string, std::string>> &flavors)
    {
        ASSERT_EQ(noErr, PasteboardClear(pb));
        for (const auto &[type, bytes] : flavors) {
            CFDataRef data =
                CFDataCreate(NULL, reinterpret_cast<const uint8 *>(bytes.data()), bytes.size());
            CFStringRef cfType =
                CFStringCreateWithCString(NULL, type.c_str(), kCFStringEncodingUTF8);
            // All flavors go on the one item 7, which makes them representations of the same thing
            // in the order given. Read finds the item by position, so the number only has to be
            // the same for each flavor.
            EXPECT_EQ(noErr, PasteboardPutItemFlavor(pb, (PasteboardItemID)7, cfType, data, 0));
            CFRelease(cfType);
            CFRelease(data);
        }
    }
    // The bytes of a flavor of the first item, or "none".
    std::string Read(const std::string &type)
    {
        // Another reference may have written since the last look; without the synchronize this one
        // could go on answering from the content it knew before.
        PasteboardSynchronize(pb);
        PasteboardItemID item = nullptr;
        // Item positions count from 1. An empty store ends here, and a store whose item lacks the
        // flavor ends at the second "none", so callers cannot tell the two apart.
        if (PasteboardGetItemIdentifier(pb, 1, &item) != noErr) {
            return "none";
        }
        CFStringRef cfType = CFStringCreateWithCString(NULL, type.c_str(), kCFStringEncodingUTF8);
        CFDataRef data = NULL;
        OSStatus status = PasteboardCopyItemFlavorData(pb, item, cfType, &data);
        CFRelease(cfType);
        if (status != noErr) {
            return "none";
        }
        // The bytes are copied with their length before the data is released, so zeros inside them
        // survive and nothing points into freed memory.
        std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                          CFDataGetLength(data));
        CFRelease(data);
        return bytes;
    }
    PasteboardRef pb = NULL;
};

// Each test its own store, since the named stores live as long as the process.
std::string FreshName()
{
    // The counter is raised before use, so the first name ends in 1 and no two calls in the
    // process share one. It is a plain int: call this from one thread only.
    static int n = 0;
    return "server.example.pasteboard." + std::to_string(++n);
}

std::string Bytes(NSData *data)
{
    // Spelling null as "nil" lets a missing flavor appear as a readable mismatch in a comparison
    // instead of being dereferenced.
    return data == nullptr ? "nil" : NSDataBytes(data);
}

// The headless window server with the fake host's clipboard behind it, while in scope.
struct HostClipboardServer {
    // The headless table is copied, and only the copy gets the new name and clipboard, so the
    // table other tests use stays as it was. The install comes last, when the copy is complete,
    // and hands back the table to restore.
    HostClipboardServer() : table(*AppKit_HeadlessBackend())
    {
        table.name = "headless with a host clipboard";
        table.clipboard = PasteboardHostFake::Ops();
        below = AppKit_InstallBackend(&table);
    }
    // Runs before the members go, so the program stops using the table while it still exists. A
    // test that also has a fake host declares the host first, so that it outlives this object.
    ~HostClipboardServer() { AppKit_InstallBackend(below); }
    // The installed table is this very member: the object must stay where it is while it is in
    // scope.
    AppKitBackendOps table;
    const AppKitBackendOps *below;
};

TEST(AppKitPasteboardTest, WhatOneObjectWritesEveryReaderOfTheStoreSees)
{
    NSAutoreleasePool pool;
    std::string name = FreshName();
    NSPasteboard *pb = NSPasteboard::pasteboardWithName(name);
    // Asking again for a name gives the same object, not a second one over the same store.
    EXPECT_EQ(pb, NSPasteboard::pasteboardWithName(name));
    pb->declareTypes({NSStringPboardType, NSRTFPboardType, NSFilenamesPboardType}, nullptr);
    ASSERT_TRUE(pb->setString(NSString::stringWithUTF8String("h\xc3\xa9llo"), NSStringPboardType));
    // The 9 is the length of {\rtf1 x} without the closing zero; the raw read further down would
    // show one byte more if the zero went along.
    ASSERT_TRUE(pb->setData("{\\rtf1 x}", 9, NSRTFPboardType));
    NSMutableArray *paths = NSMutableArray::array();
    paths->addObject(NSString::stringWithUTF8String("/a/b c"));
    paths->addObject(NSString::stringWithUTF8String("/d"));
    ASSERT_TRUE(pb->setPropertyList(paths, NSFilenamesPboardType));

    StoreRef other(name);
    // The reader asks the store itself, so these lines fix the names under which the types are
    // kept: text and RTF under their public names, the file list under its own, as a property list
    // in XML.
    EXPECT_EQ("h\xc3\xa9llo", other.Read("public.utf8-plain-text"));
    EXPECT_EQ("{\\rtf1 x}", other.Read("public.rtf"));
    EXPECT_NE(std::string::npos,
              other.Read("NSFilenamesPboardType").find("<string>/a/b c</string>"));

    EXPECT_EQ("h\xc3\xa9llo", pb->stringForType(NSStringPboardType)->UTF8String());
    auto *back = dynamic_cast<NSArray *>(pb->propertyListForType(NSFilenamesPboardType));
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(2, back->count());
    EXPECT_EQ("/a/b c", static_cast<NSString *>(back->objectAtIndex(0))->UTF8String());
    // The type has data, but it does not parse as a property list, and that reads as null just as
    // missing data does.
    EXPECT_EQ(nullptr, pb->propertyListForType(NSRTFPboardType)) << "RTF is no property list";
}

TEST(AppKitPasteboardTest, TheGeneralPasteboardIsTheHostClipboard)
{
    NSAutoreleasePool pool;
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    EXPECT_EQ(general, NSPasteboard::pasteboardWithName(NSGeneralPboard));
    EXPECT_NE(general, NSPasteboard::pasteboardWithName(NSDragPboard));
    // A reference made by this name reaches the same store as the general pasteboard, which is how
    // the test plays the host without a fake back end.
    StoreRef clipboard("com.apple.pasteboard.clipboard");
    clipboard.Write({{"public.utf8-plain-text", "from the host"}});
    EXPECT_EQ("from the host", general->stringForType(NSStringPboardType)->UTF8String());
    // The drag pasteboard is a store of its own: text on the clipboard must not show up in it.
    EXPECT_EQ(nullptr,
              NSPasteboard::pasteboardWithName(NSDragPboard)->stringForType(NSStringPboardType));
}

TEST(AppKitPasteboardTest, TheGeneralPasteboardSeesTheWindowServersClipboard)
{
    NSAutoreleasePool pool;
    PasteboardHostFake host;
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    NSPasteboard *drag = NSPasteboard::pasteboardWithName(NSDragPboard);
    {
        HostClipboardServer server;
        // The count is taken after the server is installed, so what follows is measured from
        // there: the host's offer makes it start + 1, our declaration start + 2, and the host's
        // second offer start + 3.
        int start = general->changeCount();
        host.Offer({{NSStringPboardType, "copied elsewhere"}, {NSRTFPboardType, "{\\rtf1 e}"}});
        EXPECT_EQ(start + 1, general->changeCount());
        EXPECT_EQ((std::vector<std::string>{"public.utf8-plain-text", "public.rtf"}),
                  general->types());
        EXPECT_EQ("copied elsewhere", TextOrNil(general->stringForType(NSStringPboardType)));
        EXPECT_EQ("(nil)", TextOrNil(drag->stringForType(NSStringPboardType)));

        size_t before = host.publications().size();
        general->declareTypes({NSStringPboardType, NSRTFPboardType, NSTIFFPboardType}, nullptr);
        ASSERT_TRUE(
            general->setString(NSString::stringWithUTF8String("copied here"), NSStringPboardType));
        ASSERT_TRUE(general->setData("{\\rtf1 h}", 9, NSRTFPboardType));
        std::vector<PasteboardHostFake::Publication> published = host.publications();
        // The three publications are the declaration, which offers no types since none has data
        // yet, then one for the text and one for the RTF, each listing all types filled so far.
        // TIFF was declared but never filled, so it is in none of them.
        ASSERT_EQ(before + 3, published.size());
        EXPECT_EQ((std::vector<std::string>{}), published[before].types);
        EXPECT_EQ((std::vector<std::string>{"public.utf8-plain-text"}),
                  published[before + 1].types);
        EXPECT_EQ((std::vector<std::string>{"public.utf8-plain-text", "public.rtf"}),
                  published[before + 2].types)
            << "a type declared without data is not offered";
        EXPECT_EQ("copied here", host.Paste("public.utf8-plain-text"));
        EXPECT_EQ("{\\rtf1 h}", host.Paste("public.rtf"));

        drag->declareTypes({NSStringPboardType}, nullptr);
        ASSERT_TRUE(drag->setString(NSString::stringWithUTF8String("dragged"), NSStringPboardType));
        // The host must hear nothing of a drag, so the number of publications is compared with the
        // one taken before it.
        EXPECT_EQ(published.size(), host.publications().size()) << "a drag stays in process";

        host.Offer({{NSStringPboardType, "copied elsewhere again"}});
        EXPECT_EQ(start + 3, general->changeCount());
        // TIFF was part of the declaration above and would still count as available if the host's
        // new offer had not replaced that declaration.
        EXPECT_EQ("", general->availableTypeFromArray({NSTIFFPboardType}))
            << "our declaration is forgotten";
    }
    // The headless server again: the clipboard keeps what it last had, in process.
    host.Offer({{NSStringPboardType, "not seen"}});
    EXPECT_EQ("copied elsewhere again", TextOrNil(general->stringForType(NSStringPboardType)));
}

// A display back end may serve the host clipboard from a thread of its own while the main
// thread copies and pastes.
TEST(AppKitPasteboardTest, TheHostClipboardMayCallFromAnotherThread)
{
    NSAutoreleasePool pool;
    PasteboardHostFake host;
    HostClipboardServer server;
    NSPasteboard *general = NSPasteboard::generalPasteboard();
    const int kRounds = 200;
    // Both threads set it, hence the atomic. It records text that is neither whole nor from an
    // expected writer, and is checked once the threads are joined.
    std::atomic<bool> torn{false};
    std::thread outside([&] {
        for (int i = 0; i < kRounds; i++) {
            host.Offer({{"public.utf8-plain-text", "theirs " + std::to_string(i)}});
            std::string pasted = host.Paste("public.utf8-plain-text");
            // Searching backwards from position 0 finds the prefix only at the very start, so this
            // is a "starts with" test. Having no text to paste is fine at any moment; the host's
            // own "theirs" coming back from a paste is not.
            if (pasted != "none" && pasted.rfind("ours ", 0) != 0) {
                torn = true;
            }
        }
    });
    for (int i = 0; i < kRounds; i++) {
        general->declareTypes({NSStringPboardType}, nullptr);
        // The result is left unchecked on purpose: the other thread may offer between the
        // declaration and this call, which ends the declaration and makes the call fail.
        general->setString(NSString::stringWithUTF8String(("ours " + std::to_string(i)).c_str()),
                           NSStringPboardType);
        std::string read = TextOrNil(general->stringForType(NSStringPboardType));
        // The read may find our text, the host's, or nothing, depending on how the threads
        // interleave. Only text with another beginning counts as torn.
        if (read != "(nil)" && read.rfind("ours ", 0) != 0 && read.rfind("theirs ", 0) != 0) {
            torn = true;
        }
    }
    // From here no one competes for the clipboard, so the last round can demand exact results,
    // which the loop could not.
    outside.join();
    EXPECT_FALSE(torn);

    general->declareTypes({NSStringPboardType}, nullptr);
    ASSERT_TRUE(general->setString(NSString::stringWithUTF8String("last"), NSStringPboardType));
    EXPECT_EQ("last", host.Paste("public.utf8-plain-text"));
    EXPECT_EQ("last", TextOrNil(general->stringForType(NSStringPboardType)));
}

TEST(AppKitPasteboardTest, TheChangeCountGrowsOncePerNewContent)
{
    NSAutoreleasePool pool;
    std::string name = FreshName();
    NSPasteboard *pb = NSPasteboard::pasteboardWithName(name);
    StoreRef other(name);
    int start = pb->changeCount();
    EXPECT_EQ(start, pb->changeCount()) << "nothing changed";

    other.Write({{"public.utf8-plain-text", "one"}});
    // The write clears the store and then adds a flavor, yet counts as one change. The second look
    // must not count it again.
    EXPECT_EQ(start + 1, pb->changeCount());
    EXPECT_EQ(start + 1, pb->changeCount());

    // Declaring is new content even before any data is there, and the new count is what the call
    // returns. Adding a type keeps the content, so it returns the count unchanged.
    EXPECT_EQ(start + 2, pb->declareTypes({NSStringPboardType}, nullptr));
    EXPECT_TRUE(pb->setString(NSString::stringWithUTF8String("two"), NSStringPboardType));
    EXPECT_EQ(start + 2, pb->changeCount()) << "data for a declared type is no new content";
    EXPECT_EQ(start + 2, pb->addTypes({NSRTFPboardType}, nullptr));
    EXPECT_EQ(start + 2, pb->changeCount());

    // Two writes between looks are one change seen.
    other.Write({{"public.rtf", "a"}});
    other.Write({{"public.rtf", "b"}});
    // The count moves when it is asked for, not when the other side writes, so callers may compare
    // it for change but not use it to count writes.
    EXPECT_EQ(start + 3, pb->changeCount());
}

TEST(AppKitPasteboardTest, OnlyTheCurrentDeclarationTakesData)
{
    NSAutoreleasePool pool;
    std::string name = FreshName();
    NSPasteboard *pb = NSPasteboard::pasteboardWithName(name);
    StoreRef other(name);

    pb->declareTypes({NSRTFPboardType, NSStringPboardType, NSRTFPboardType}, nullptr);
    EXPECT_EQ((std::vector<std::string>{NSRTFPboardType, NSStringPboardType}), pb->types())
        << "declared types without data count, once each, in order";
    EXPECT_EQ(nullptr, pb->dataForType(NSRTFPboardType)) << "declared, no data yet";
    // PNG is asked for first but was not declared, so the answer is the next type in the list that
    // is there. With no match the answer is an empty string, not null.
    EXPECT_EQ(NSStringPboardType,
              pb->availableTypeFromArray({NSPNGPboardType, NSStringPboardType}));
    EXPECT_EQ("", pb->availableTypeFromArray({NSPNGPboardType}));

    EXPECT_FALSE(pb->setData("x", 1, NSPNGPboardType)) << "not declared";
    EXPECT_TRUE(pb->setData("x", 1, NSStringPboardType));
    EXPECT_FALSE(pb->setData("y", 1, NSStringPboardType)) << "already has data";
    // Null input is refused without using up the type: RTF stays declared and empty, so the
    // refusal after the foreign write below can come only from that write.
    EXPECT_FALSE(pb->setString(nullptr, NSRTFPboardType));
    EXPECT_FALSE(pb->setPropertyList(nullptr, NSRTFPboardType));
    // The answer is the change count, with 0 kept for failure: here the declaration is still ours,
    // and after the foreign write the same call gives 0. Once added, PNG takes data as if it had
    // been declared at the start.
    EXPECT_NE(0, pb->addTypes({NSPNGPboardType}, nullptr));
    EXPECT_TRUE(pb->setData("p", 1, NSPNGPboardType));
    EXPECT_EQ("p", Bytes(pb->dataForType(NSPNGPboardType)));

    // Someone else's content ends the declaration.
    other.Write({{"public.tiff", "t"}});
    EXPECT_FALSE(pb->setData("r", 1, NSRTFPboardType));
    EXPECT_EQ(0, pb->addTypes({NSRTFPboardType}, nullptr));
    EXPECT_EQ(std::vector<std::string>{NSTIFFPboardType}, pb->types());
    EXPECT_EQ("t", Bytes(pb->dataForType(NSTIFFPboardType)));
    // The text had data of its own before the foreign write; it is gone as well, not merged with
    // the new content.
    EXPECT_EQ(nullptr, pb->dataForType(NSStringPboardType));
}

TEST(AppKitPasteboardTest, TextThatIsNoUTF8ReadsNil)
{
    NSAutoreleasePool pool;
    std::string name = FreshName();
    NSPasteboard *pb = NSPasteboard::pasteboardWithName(name);
    StoreRef other(name);
    other.Write({{"public.utf8-plain-text", "\xff\xfe"}, {"public.rtf", "ok"}});
    // The two bytes cannot occur in UTF-8, so the text is null instead of being repaired. The RTF
    // beside it still reads: the check is made for the type asked for, not for the whole
    // pasteboard.
    EXPECT_EQ(nullptr, pb->stringForType(NSStringPboardType));
    EXPECT_EQ("ok", pb->stringForType(NSRTFPboardType)->UTF8String());
}

// A TIFF of the given byte order and directory entries (tag, type, count, values); values
// that do not fit in four bytes go after the directory, then the pixels.
struct TiffEntry {
    // The type sets how wide each value is written: two bytes for 3, four for anything else.
    uint16 tag, type;
    std::vector<uint32> values;
};

// Writes the header, the directory, the values that did not fit and the pixels, in that order.
// Entries are taken as they stand, which is what lets the cases describe broken files; a strip
// offset must therefore be worked out by the caller with PixelsAt.
std::string Tiff(bool bigEndian, std::vector<TiffEntry> entries, const std::string &pixels)
{
    std::string out;
    auto put = [&](std::string &to, uint32 v, int size) {
        for (int i = 0; i < size; i++) {
            // Picks which byte goes first. For 42 in two bytes, big endian shifts by 8 and then 0
            // and writes 00 2a; little endian shifts by 0 and then 8 and writes 2a 00.
            int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
            to.push_back(char(v >> shift));
        }
    };
    out = bigEndian ? "MM" : "II";
    put(out, 42, 2);
    put(out, 8, 4);
    // Header, entry count, twelve bytes for each entry and the closing four: with 7 entries the
    // overflow begins at 8 + 2 + 84 + 4 = 98.
    size_t extraAt = 8 + 2 + entries.size() * 12 + 4;
    std::string extra;
    put(out, uint32(entries.size()), 2);
    for (const TiffEntry &e : entries) {
        int size = e.type == 3 ? 2 : 4;
        put(out, e.tag, 2);
        put(out, e.type, 2);
        put(out, uint32(e.values.size()), 4);
        std::string data;
        for (uint32 v : e.values) {
            put(data, v, size);
        }
        // An entry has four bytes for its values. One two-byte value is padded with zeros to fill
        // them; three, such as 8, 8, 8, need six bytes and are replaced by the offset of their
        // place in the overflow.
        if (data.size() <= 4) {
            data.resize(4, '\0');
            out += data;
        } else {
            // The offset is taken before the data is appended, so it points at the start of this
            // entry's values.
            put(out, uint32(extraAt + extra.size()), 4);
            extra += data;
        }
    }
    // The offset of the next directory; zero says there is none.
    put(out, 0, 4);
    out += extra;
    return out + pixels;
}

// Pixels start at this offset when the directory has n entries and `extra` bytes of values.
uint32 PixelsAt(size_t entries, size_t extra)
{
    // Must agree with the layout in Tiff, and the extra bytes must be counted by hand: three
    // two-byte samples make 6, and two lists of two four-byte values add 16. Ten entries with
    // those 22 bytes put the first strip at 156 and the second, six bytes on, at 162.
    return uint32(8 + 2 + entries * 12 + 4 + extra);
}

std::vector<unsigned char> Rgba(NSImage *image)
{
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithImage(image);
    return rep == nullptr ? std::vector<unsigned char>{} : rep->bitmapData();
}

TEST(AppKitPasteboardTest, TiffImagesOfEitherByteOrderDecode)
{
    NSAutoreleasePool pool;
    // 2x2 RGB: red, green / blue, white; as two strips of one row.
    const std::string rgb =
        std::string("\xff\0\0\0\xff\0", 6) + std::string("\0\0\xff\xff\xff\xff", 6);
    // The source has no alpha, so every pixel gains 255 as its fourth byte. Both the two-strip and
    // the one-strip file must come out like this.
    const std::vector<unsigned char> rgbWant = {255, 0, 0,   255, 0,   255, 0,   255,
                                                0,   0, 255, 255, 255, 255, 255, 255};
    // 1x1 RGBA, premultiplied half-transparent red.
    const std::string premultiplied("\x40\0\0\x80", 4);
    // Each refused file has one thing wrong and is otherwise complete. The strip past the end has
    // 11 of its 12 bytes; the too wide image has all 9000 * 3 = 27000 bytes, so only its width can
    // be the reason. For associated alpha the colour is divided by the alpha again: 64 * 255 / 128
    // = 127.5, which is expected as 128.
    const struct {
        const char *name;
        bool bigEndian;
        uint32 width;
        std::vector<TiffEntry> entries;
        std::string pixels;
        std::vector<unsigned char> want;  // empty: refused
    } cases[] = {
        {"little endian, two strips",
         false,
         2,
         {{256, 3, {2}},
          {257, 3, {2}},
          {258, 3, {8, 8, 8}},
          {259, 3, {1}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(10, 6 + 8 + 8), PixelsAt(10, 6 + 8 + 8) + 6}},
          {277, 3, {3}},
          {278, 3, {1}},
          {279, 4, {6, 6}},
          {284, 3, {1}}},
         rgb,
         rgbWant},
        {"big endian, one strip, rows-per-strip left out",
         true,
         2,
         {{256, 4, {2}},
          {257, 4, {2}},
          {258, 3, {8, 8, 8}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(7, 6)}},
          {277, 3, {3}},
          {279, 4, {12}}},
         rgb,
         rgbWant},
        {"big endian, associated alpha",
         true,
         1,
         {{256, 3, {1}},
          {257, 3, {1}},
          {258, 3, {8, 8, 8, 8}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(8, 8)}},
          {277, 3, {4}},
          {279, 4, {4}},
          {338, 3, {1}}},
         premultiplied,
         {128, 0, 0, 128}},
        {"compressed",
         false,
         2,
         {{256, 3, {2}},
          {257, 3, {2}},
          {258, 3, {8, 8, 8}},
          {259, 3, {5}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(8, 6)}},
          {277, 3, {3}},
          {279, 4, {12}}},
         rgb,
         {}},
        {"16-bit samples",
         false,
         1,
         {{256, 3, {1}},
          {257, 3, {1}},
          {258, 3, {16, 16, 16}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(7, 6)}},
          {277, 3, {3}},
          {279, 4, {6}}},
         rgb.substr(0, 6),
         {}},
        {"grey",
         false,
         2,
         {{256, 3, {2}},
          {257, 3, {2}},
          {258, 3, {8}},
          {262, 3, {1}},
          {273, 4, {PixelsAt(7, 0)}},
          {277, 3, {1}},
          {279, 4, {4}}},
         "abcd",
         {}},
        {"strip past the end",
         false,
         2,
         {{256, 3, {2}},
          {257, 3, {2}},
          {258, 3, {8, 8, 8}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(7, 6)}},
          {277, 3, {3}},
          {279, 4, {12}}},
         rgb.substr(0, 11),
         {}},
        {"more rows than strips",
         false,
         2,
         {{256, 3, {2}},
          {257, 3, {2}},
          {258, 3, {8, 8, 8}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(8, 6)}},
          {277, 3, {3}},
          {278, 3, {1}},
          {279, 4, {12}}},
         rgb,
         {}},
        {"too wide",
         false,
         9000,
         {{256, 3, {9000}},
          {257, 3, {1}},
          {258, 3, {8, 8, 8}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(7, 6)}},
          {277, 3, {3}},
          {279, 4, {27000}}},
         std::string(27000, 'x'),
         {}},
        {"no width",
         false,
         0,
         {{257, 3, {1}},
          {258, 3, {8, 8, 8}},
          {262, 3, {2}},
          {273, 4, {PixelsAt(6, 6)}},
          {277, 3, {3}},
          {279, 4, {3}}},
         "abc",
         {}},
        {"strip offset past the end",
         false,
         2,
         {{256, 3, {2}},
          {257, 3, {2}},
          {258, 3, {8, 8, 8}},
          {262, 3, {2}},
          {273, 4, {0xfffffff0, 0}},
          {277, 3, {3}},
          {278, 3, {1}},
          {279, 4, {6, 6}}},
         rgb,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Tiff(c.bigEndian, c.entries, c.pixels);
        NSImage *image = NSImageFromTIFF(bytes.data(), bytes.size());
        if (c.want.empty()) {
            EXPECT_EQ(nullptr, image);
            // Skips the checks below, which need an image; the width of a refused case is never
            // compared.
            continue;
        }
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(c.width, image->size().width);
        EXPECT_EQ(c.want, Rgba(image));
    }
    EXPECT_EQ(nullptr, NSImageFromTIFF(nullptr, 0));
    // A header that stops after four bytes, and then ten bytes that are long enough for a header
    // and an entry count but begin with no known byte order mark.
    EXPECT_EQ(nullptr, NSImageFromTIFF("II*\0", 4));
    EXPECT_EQ(nullptr, NSImageFromTIFF("XX*\0\x08\0\0\0\0\0", 10));
}

// A 3x2 image of distinct pixels, one of them half transparent.
NSImage *SampleImage()
{
    // With i up to 5 the channels stay between 0 and 255 and no two pixels are alike, so a swapped
    // row or channel shows. Pixel 4 is 160, 135, 28 at alpha 128.
    std::vector<unsigned char> rgba;
    for (int i = 0; i < 6; i++) {
        rgba.insert(rgba.end(), {(unsigned char)(40 * i), (unsigned char)(255 - 30 * i),
                                 (unsigned char)(7 * i), (unsigned char)(i == 4 ? 128 : 255)});
    }
    // The pixels pass through PNG so that the image holds encoded data, which the round trip test
    // compares byte for byte. The result is autoreleased: the caller needs a pool and must not
    // release it.
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithPixels(3, 2, rgba);
    std::vector<unsigned char> png = rep->representationUsingType(NSBitmapImageFileTypePNG);
    return static_cast<NSImage *>(
        (new NSImage)->initWithData(png.data(), png.size())->autorelease());
}

TEST(AppKitPasteboardTest, ImagesRoundTripAsTiffAndPng)
{
    NSAutoreleasePool pool;
    NSImage *image = SampleImage();
    std::string tiff = Bytes(NSImageTIFFRepresentation(image));
    NSImage *fromTiff = NSImageFromTIFF(tiff.data(), tiff.size());
    ASSERT_NE(nullptr, fromTiff);
    // The match is exact even for the half transparent pixel. Storing colour multiplied by alpha
    // would lose it: 160 becomes 80 and, rounded to nearest, returns as 159.
    EXPECT_EQ(Rgba(image), Rgba(fromTiff));
    EXPECT_EQ(std::string(image->data().begin(), image->data().end()),
              Bytes(NSImagePNGRepresentation(image)));

    auto *blank = new NSImage;
    // An image without content has nothing to encode and gives null, as a null image does, so
    // callers must check before using the data.
    EXPECT_EQ(nullptr, NSImagePNGRepresentation(blank));
    EXPECT_EQ(nullptr, NSImageTIFFRepresentation(blank));
    EXPECT_EQ(nullptr, NSImagePNGRepresentation(nullptr));
    blank->release();
}

TEST(AppKitPasteboardTest, APasteboardImageIsItsFirstTypeThatDecodes)
{
    NSAutoreleasePool pool;
    NSImage *image = SampleImage();
    std::string png = Bytes(NSImagePNGRepresentation(image));
    std::string tiff = Bytes(NSImageTIFFRepresentation(image));
    // A one-pixel TIFF, to tell which type was read.
    std::string dot = Tiff(false,
                           {{256, 3, {1}},
                            {257, 3, {1}},
                            {258, 3, {8, 8, 8}},
                            {262, 3, {2}},
                            {273, 4, {PixelsAt(7, 6)}},
                            {277, 3, {3}},
                            {279, 4, {3}}},
                           "abc");
    // The width tells which flavor was read: 1 is the dot, 3 the sample. The first case writes PNG
    // before TIFF and still expects 1, so the preference does not follow the order in the store.
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> flavors;
        double width;  // 0: no image
    } cases[] = {
        {"TIFF before PNG", {{"public.png", png}, {"public.tiff", dot}}, 1},
        {"a bad TIFF falls back to PNG", {{"public.tiff", "II*\0junk"}, {"public.png", png}}, 3},
        {"TIFF alone", {{"public.tiff", tiff}}, 3},
        {"nothing decodes", {{"public.png", "junk"}, {"public.utf8-plain-text", "x"}}, 0},
        {"no image types", {{"public.utf8-plain-text", "x"}}, 0},
    };
    std::string name = FreshName();
    NSPasteboard *pb = NSPasteboard::pasteboardWithName(name);
    StoreRef other(name);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each write replaces the flavors of the case before, so one pasteboard serves them all.
        other.Write(c.flavors);
        NSImage *got = NSImageFromPasteboard(pb);
        if (c.width == 0) {
            EXPECT_EQ(nullptr, got);
        } else {
            ASSERT_NE(nullptr, got);
            EXPECT_EQ(c.width, got->size().width);
        }
    }
    EXPECT_EQ(nullptr, NSImageFromPasteboard(nullptr));
    // The list is in the order of preference the cases above rely on, TIFF before PNG.
    EXPECT_EQ((std::vector<std::string>{NSTIFFPboardType, NSPNGPboardType}),
              NSImagePasteboardTypes());
}

}  // namespace
