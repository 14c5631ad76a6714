#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pasteboard.h"
#include "uniformTypes.h"

namespace {

PasteboardItemID Item(uintptr_t n)
{
    return reinterpret_cast<PasteboardItemID>(n);
}

struct Ref {
    explicit Ref(CFStringRef name = kPasteboardClipboard)
    {
        EXPECT_EQ(noErr, PasteboardCreate(name, &pb));
    }
    ~Ref() { CFRelease(pb); }
    OSStatus Put(PasteboardItemID item, const char *flavor, const std::string &bytes)
    {
        CFDataRef data =
            CFDataCreate(NULL, reinterpret_cast<const uint8 *>(bytes.data()), bytes.size());
        CFStringRef type = CFStringCreateWithCString(NULL, flavor, kCFStringEncodingUTF8);
        OSStatus status = PasteboardPutItemFlavor(pb, item, type, data, 0);
        CFRelease(type);
        CFRelease(data);
        return status;
    }
    std::vector<std::string> Flavors(PasteboardItemID item)
    {
        CFArrayRef types = NULL;
        EXPECT_EQ(noErr, PasteboardCopyItemFlavors(pb, item, &types));
        std::vector<std::string> names;
        for (CFIndex i = 0; types != NULL && i < CFArrayGetCount(types); i++) {
            names.push_back(CFStringGetCStringPtr(
                static_cast<CFStringRef>(CFArrayGetValueAtIndex(types, i)), kCFStringEncodingUTF8));
        }
        if (types != NULL) {
            CFRelease(types);
        }
        return names;
    }
    std::string Data(PasteboardItemID item, const char *flavor)
    {
        CFStringRef type = CFStringCreateWithCString(NULL, flavor, kCFStringEncodingUTF8);
        CFDataRef data = NULL;
        OSStatus status = PasteboardCopyItemFlavorData(pb, item, type, &data);
        CFRelease(type);
        if (status != noErr) {
            return "error " + std::to_string(status);
        }
        std::string bytes(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                          CFDataGetLength(data));
        CFRelease(data);
        return bytes;
    }
    PasteboardRef pb = NULL;
};

TEST(PasteboardTest, EachReferenceLearnsOfAChangeOnce)
{
    Ref writer, reader;
    EXPECT_EQ(kPasteboardModified, PasteboardSynchronize(reader.pb)) << "never synchronised";
    EXPECT_EQ(0u, PasteboardSynchronize(reader.pb));

    ASSERT_EQ(noErr, PasteboardClear(writer.pb));
    EXPECT_EQ(kPasteboardModified | kPasteboardClientIsOwner, PasteboardSynchronize(writer.pb));
    ASSERT_EQ(noErr, writer.Put(Item(1), "public.utf8-plain-text", "hi"));
    // Adding flavors to the content just cleared is no new change for the writer.
    EXPECT_EQ(unsigned(kPasteboardClientIsOwner), PasteboardSynchronize(writer.pb));

    EXPECT_EQ(kPasteboardModified, PasteboardSynchronize(reader.pb));
    EXPECT_EQ(0u, PasteboardSynchronize(reader.pb));
    EXPECT_EQ("hi", reader.Data(Item(1), "public.utf8-plain-text"));

    Ref late;
    EXPECT_EQ(kPasteboardModified, PasteboardSynchronize(late.pb));
    EXPECT_EQ("hi", late.Data(Item(1), "public.utf8-plain-text"));
}

TEST(PasteboardTest, OnlyTheOwnerAddsAndEachFlavorOnce)
{
    Ref owner, other;
    ASSERT_EQ(noErr, PasteboardClear(owner.pb));
    EXPECT_EQ(notPasteboardOwnerErr, other.Put(Item(1), "public.utf8-plain-text", "x"));
    ASSERT_EQ(noErr, owner.Put(Item(1), "public.utf8-plain-text", "a"));
    EXPECT_EQ(duplicatePasteboardFlavorErr, owner.Put(Item(1), "public.utf8-plain-text", "b"));
    EXPECT_EQ(paramErr, PasteboardPutItemFlavor(owner.pb, Item(1), kUTTypeText, NULL, 0))
        << "a promise has no data here";

    ASSERT_EQ(noErr, PasteboardClear(other.pb));
    EXPECT_EQ(notPasteboardOwnerErr, owner.Put(Item(1), "public.utf8-plain-text", "c"));
    ItemCount count = 9;
    ASSERT_EQ(noErr, PasteboardGetItemCount(owner.pb, &count));
    EXPECT_EQ(0u, count);
}

TEST(PasteboardTest, ItemsCountFromOneAndKeepTheirFlavorsInOrder)
{
    Ref pb;
    ASSERT_EQ(noErr, PasteboardClear(pb.pb));
    ASSERT_EQ(noErr, pb.Put(Item(7), "public.utf16-plain-text", "b"));
    ASSERT_EQ(noErr, pb.Put(Item(3), "public.file-url", "file:///x"));
    ASSERT_EQ(noErr, pb.Put(Item(7), "public.utf8-plain-text", "a"));

    ItemCount count = 0;
    ASSERT_EQ(noErr, PasteboardGetItemCount(pb.pb, &count));
    ASSERT_EQ(2u, count);
    PasteboardItemID first = NULL, second = NULL, none = NULL;
    ASSERT_EQ(noErr, PasteboardGetItemIdentifier(pb.pb, 1, &first));
    ASSERT_EQ(noErr, PasteboardGetItemIdentifier(pb.pb, 2, &second));
    EXPECT_EQ(Item(7), first);
    EXPECT_EQ(Item(3), second);
    EXPECT_EQ(badPasteboardIndexErr, PasteboardGetItemIdentifier(pb.pb, 0, &none));
    EXPECT_EQ(badPasteboardIndexErr, PasteboardGetItemIdentifier(pb.pb, 3, &none));

    EXPECT_EQ((std::vector<std::string>{"public.utf16-plain-text", "public.utf8-plain-text"}),
              pb.Flavors(first));
    EXPECT_EQ("error -25133", pb.Data(first, "public.file-url"));
    EXPECT_EQ("error -25132", pb.Data(Item(5), "public.utf8-plain-text"));
}

TEST(PasteboardTest, APrivatePasteboardSharesNothing)
{
    Ref clipboard, mine(NULL);
    ASSERT_EQ(noErr, PasteboardClear(clipboard.pb));
    ASSERT_EQ(noErr, clipboard.Put(Item(1), "public.utf8-plain-text", "shared"));
    ItemCount count = 9;
    ASSERT_EQ(noErr, PasteboardGetItemCount(mine.pb, &count));
    EXPECT_EQ(0u, count);
}

TEST(UniformTypesTest, ConformanceFollowsTheParents)
{
    const struct {
        const char *type;
        const char *to;
        bool conforms;
    } cases[] = {
        {"public.file-url", "public.file-url", true},
        {"PUBLIC.FILE-URL", "public.file-url", true},
        {"public.file-url", "public.url", true},
        {"public.url", "public.file-url", false},
        {"public.utf8-plain-text", "public.plain-text", true},
        {"public.utf8-plain-text", "public.data", true},
        {"public.utf8-plain-text", "public.utf16-plain-text", false},
        {"public.utf16-external-plain-text", "public.utf16-plain-text", false},
        {"com.apple.traditional-mac-plain-text", "public.text", true},
        {"public.plain-text", "public.utf8-plain-text", false},
        {"org.example.own", "org.example.own", true},
        {"org.example.own", "public.data", false},
        {"", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " -> " + c.to);
        CFStringRef type = CFStringCreateWithCString(NULL, c.type, kCFStringEncodingUTF8);
        CFStringRef to = CFStringCreateWithCString(NULL, c.to, kCFStringEncodingUTF8);
        EXPECT_EQ(c.conforms, bool(UTTypeConformsTo(type, to)));
        CFRelease(type);
        CFRelease(to);
    }
}

}  // namespace
