/*
 * Checks the pasteboard store through its public calls, first in process, then with a fake host
 * behind the general clipboard, and lastly checks type conformance. Tests act through Ref, which
 * holds one reference and turns its calls into plain strings and status values. Refs on the same
 * name share content, so a test plays writer and reader with two of them, and a test that needs
 * known content clears the pasteboard first. In the hosted tests the fake offers outside content
 * and records what the store publishes and fetches.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pasteboard.h"
#include "pasteboardHostFake.h"
#include "uniformTypes.h"

namespace {

// The tests only compare an identifier or hand it back, so a small number cast to a pointer will
// do; it points at nothing.
PasteboardItemID Item(uintptr_t n)
{
    return reinterpret_cast<PasteboardItemID>(n);
}

// One reference with its own synchronisation state and ownership. Two Refs on one name therefore
// see the same items but get separate change reports.
struct Ref {
    // Leaving the name out means the general clipboard, while passing NULL asks for a private
    // pasteboard, so the two are not interchangeable.
    explicit Ref(CFStringRef name = kPasteboardClipboard)
    {
        EXPECT_EQ(noErr, PasteboardCreate(name, &pb));
    }
    ~Ref() { CFRelease(pb); }
    // Returns the status instead of expecting success, so that tests can check refusals too.
    OSStatus Put(PasteboardItemID item, const char *flavor, const std::string &bytes)
    {
        CFDataRef data =
            CFDataCreate(NULL, reinterpret_cast<const uint8 *>(bytes.data()), bytes.size());
        CFStringRef type = CFStringCreateWithCString(NULL, flavor, kCFStringEncodingUTF8);
        OSStatus status = PasteboardPutItemFlavor(pb, item, type, data, 0);
        // Both objects are released whatever the status was, so later reads depend on the store
        // having kept what it needs.
        CFRelease(type);
        CFRelease(data);
        return status;
    }
    // A failed call is recorded as a test failure and gives an empty list, since types then stays
    // NULL.
    std::vector<std::string> Flavors(PasteboardItemID item)
    {
        CFArrayRef types = NULL;
        EXPECT_EQ(noErr, PasteboardCopyItemFlavors(pb, item, &types));
        std::vector<std::string> names;
        for (CFIndex i = 0; types != NULL && i < CFArrayGetCount(types); i++) {
            // The characters belong to strings held by the array, so they are copied into names
            // before the array is released.
            names.push_back(CFStringGetCStringPtr(
                static_cast<CFStringRef>(CFArrayGetValueAtIndex(types, i)), kCFStringEncodingUTF8));
        }
        if (types != NULL) {
            CFRelease(types);
        }
        return names;
    }
    // Puts success and failure into one string, so a single comparison covers both: a missing
    // flavor reads as "error -25133".
    std::string Data(PasteboardItemID item, const char *flavor)
    {
        CFStringRef type = CFStringCreateWithCString(NULL, flavor, kCFStringEncodingUTF8);
        CFDataRef data = NULL;
        OSStatus status = PasteboardCopyItemFlavorData(pb, item, type, &data);
        CFRelease(type);
        if (status != noErr) {
            return "error " + std::to_string(status);
        }
        // The length is passed explicitly, so bytes with a NUL among them would come back whole.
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
    // Clearing counts as a change for the reference that did it as well, so both flags are set on
    // this first call and only ownership remains on the next.
    EXPECT_EQ(kPasteboardModified | kPasteboardClientIsOwner, PasteboardSynchronize(writer.pb));
    ASSERT_EQ(noErr, writer.Put(Item(1), "public.utf8-plain-text", "hi"));
    // Adding flavors to the content just cleared is no new change for the writer.
    EXPECT_EQ(unsigned(kPasteboardClientIsOwner), PasteboardSynchronize(writer.pb));

    // The clear and the added flavor reach the reader as one report, because it did not
    // synchronise between them.
    EXPECT_EQ(kPasteboardModified, PasteboardSynchronize(reader.pb));
    EXPECT_EQ(0u, PasteboardSynchronize(reader.pb));
    EXPECT_EQ("hi", reader.Data(Item(1), "public.utf8-plain-text"));

    // This reference is made after the last change, yet its first synchronisation still reports
    // the content as modified.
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

    // Clearing through the other reference moves ownership, so the former owner is refused from
    // here on.
    ASSERT_EQ(noErr, PasteboardClear(other.pb));
    EXPECT_EQ(notPasteboardOwnerErr, owner.Put(Item(1), "public.utf8-plain-text", "c"));
    // Starts at a value the test does not expect, so a call that succeeds without setting the
    // count would be noticed.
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
    // Identifier 7 is already present, so this adds a second flavor to the first item and the
    // count stays at 2.
    ASSERT_EQ(noErr, pb.Put(Item(7), "public.utf8-plain-text", "a"));

    ItemCount count = 0;
    ASSERT_EQ(noErr, PasteboardGetItemCount(pb.pb, &count));
    ASSERT_EQ(2u, count);
    PasteboardItemID first = NULL, second = NULL, none = NULL;
    ASSERT_EQ(noErr, PasteboardGetItemIdentifier(pb.pb, 1, &first));
    ASSERT_EQ(noErr, PasteboardGetItemIdentifier(pb.pb, 2, &second));
    // Items keep the order in which they were first put, not that of their identifiers: 7 comes
    // before 3.
    EXPECT_EQ(Item(7), first);
    EXPECT_EQ(Item(3), second);
    // Both ends are tried: 0 lies below the first index and 3 is one past the two items.
    EXPECT_EQ(badPasteboardIndexErr, PasteboardGetItemIdentifier(pb.pb, 0, &none));
    EXPECT_EQ(badPasteboardIndexErr, PasteboardGetItemIdentifier(pb.pb, 3, &none));

    EXPECT_EQ((std::vector<std::string>{"public.utf16-plain-text", "public.utf8-plain-text"}),
              pb.Flavors(first));
    // The two errors differ: item 7 exists but lacks this flavor, although item 3 has it, while
    // identifier 5 names no item at all.
    EXPECT_EQ("error -25133", pb.Data(first, "public.file-url"));
    EXPECT_EQ("error -25132", pb.Data(Item(5), "public.utf8-plain-text"));
}

TEST(PasteboardTest, APrivatePasteboardSharesNothing)
{
    Ref clipboard, mine(NULL);
    ASSERT_EQ(noErr, PasteboardClear(clipboard.pb));
    ASSERT_EQ(noErr, clipboard.Put(Item(1), "public.utf8-plain-text", "shared"));
    ItemCount count = 9;
    // The private pasteboard is never cleared here, so this also shows that a new one starts out
    // empty.
    ASSERT_EQ(noErr, PasteboardGetItemCount(mine.pb, &count));
    EXPECT_EQ(0u, count);
}

// The general clipboard with the fake host's clipboard behind it.
class HostedPasteboardTest : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp and destroyed after TearDown, so the fake is
    // alive both when the host is set and when it is taken away.
    void SetUp() override { Pasteboard_SetHost(PasteboardHostFake::Ops()); }
    // Puts the clipboard back in process for the tests that follow. The store may still fetch
    // unread bytes during this call, which needs the fake alive.
    void TearDown() override { Pasteboard_SetHost(NULL); }

    PasteboardHostFake host;
};

using Types = std::vector<std::string>;
// The general clipboard's name as the plain string that the host calls use; it has to match
// kPasteboardClipboard.
const char kClipboardName[] = "com.apple.pasteboard.clipboard";

TEST_F(HostedPasteboardTest, AnOutsideCopyReachesEveryReaderAsContentNoReferenceOwns)
{
    // Each row makes a different call the first one after the outside copy, to show that any of
    // these readers takes the new content in. Only the row that reads data expects a fetch.
    const struct {
        const char *reader;
        std::function<void(PasteboardRef)> read;
        Types fetched;  // by that first read
    } cases[] = {
        {"PasteboardSynchronize", [](PasteboardRef pb) { PasteboardSynchronize(pb); }, {}},
        {"PasteboardGetItemCount",
         [](PasteboardRef pb) {
             ItemCount count;
             PasteboardGetItemCount(pb, &count);
         },
         {}},
        {"PasteboardGetItemIdentifier",
         [](PasteboardRef pb) {
             PasteboardItemID item;
             PasteboardGetItemIdentifier(pb, 1, &item);
         },
         {}},
        {"PasteboardCopyItemFlavors",
         [](PasteboardRef pb) {
             CFArrayRef types = NULL;
             if (PasteboardCopyItemFlavors(pb, Item(1), &types) == noErr) {
                 CFRelease(types);
             }
         },
         {}},
        {"PasteboardCopyItemFlavorData",
         [](PasteboardRef pb) {
             CFDataRef data = NULL;
             // Relies on the item made for outside content having identifier 1; with another
             // identifier nothing would be fetched and the row would fail.
             if (PasteboardCopyItemFlavorData(pb, Item(1), CFSTR("public.html"), &data) == noErr) {
                 CFRelease(data);
             }
         },
         {"public.html"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reader);
        PasteboardHostFake fake;  // a fresh record for each case
        Ref writer, reader, first;
        ASSERT_EQ(noErr, PasteboardClear(writer.pb));
        ASSERT_EQ(noErr, writer.Put(Item(5), "public.utf8-plain-text", "ours"));
        // Both references are brought up to date before the offer, so a modified flag seen later
        // can only come from the outside content.
        PasteboardSynchronize(writer.pb);
        PasteboardSynchronize(reader.pb);
        size_t published = fake.publications().size();

        fake.Offer({{"public.utf8-plain-text", "from outside"}, {"public.html", "<b>x</b>"}});
        // The read under test goes through a third reference, which leaves the change still to be
        // reported to reader and writer.
        c.read(first.pb);
        EXPECT_EQ(c.fetched, fake.fetches()) << "bytes are fetched when read";

        EXPECT_EQ(kPasteboardModified, PasteboardSynchronize(reader.pb));
        // The comparison is exact, so it also requires that the owner flag is gone.
        EXPECT_EQ(kPasteboardModified, PasteboardSynchronize(writer.pb)) << "no longer owner";
        EXPECT_EQ(notPasteboardOwnerErr, writer.Put(Item(5), "public.rtf", "x"));
        ItemCount count = 0;
        ASSERT_EQ(noErr, PasteboardGetItemCount(reader.pb, &count));
        ASSERT_EQ(1u, count);
        PasteboardItemID item = NULL;
        ASSERT_EQ(noErr, PasteboardGetItemIdentifier(reader.pb, 1, &item));
        EXPECT_EQ((Types{"public.utf8-plain-text", "public.html"}), reader.Flavors(item));
        EXPECT_EQ("from outside", reader.Data(item, "public.utf8-plain-text"));
        EXPECT_EQ("<b>x</b>", reader.Data(item, "public.html"));
        EXPECT_EQ("<b>x</b>", writer.Data(item, "public.html"));
        EXPECT_EQ("error -25133", reader.Data(item, "public.rtf"));
        // By now public.html has been read twice, or three times in the last row, yet there are
        // two fetches for two types: the store keeps bytes once it has them.
        EXPECT_EQ(2u, fake.fetches().size()) << "each type fetched once";
        EXPECT_EQ(0u, PasteboardSynchronize(reader.pb));
        EXPECT_EQ(published, fake.publications().size()) << "taking outside content in is no write";
        // The host is taken away and set again while this case's fake is still alive, so the next
        // case begins with a newly set host.
        Pasteboard_SetHost(NULL);
        Pasteboard_SetHost(PasteboardHostFake::Ops());
    }
}

TEST_F(HostedPasteboardTest, OurWritesArePublishedWithTheFirstItemsTypesInOrder)
{
    Ref writer, previous;
    ASSERT_EQ(noErr, PasteboardClear(previous.pb));
    ASSERT_EQ(noErr, PasteboardClear(writer.pb));
    ASSERT_EQ(noErr, writer.Put(Item(9), "public.utf8-plain-text", "a"));
    ASSERT_EQ(noErr, writer.Put(Item(9), "public.utf16-external-plain-text", "b"));
    // This flavor goes to a second item and leaves the first item's type list as it was.
    ASSERT_EQ(noErr, writer.Put(Item(4), "public.file-url", "file:///x"));
    ASSERT_EQ(duplicatePasteboardFlavorErr, writer.Put(Item(9), "public.utf8-plain-text", "c"));
    ASSERT_EQ(notPasteboardOwnerErr, previous.Put(Item(9), "public.rtf", "d"));
    ASSERT_EQ(noErr, writer.Put(Item(9), "com.apple.traditional-mac-plain-text", "e"));

    std::vector<PasteboardHostFake::Publication> published = host.publications();
    // Nothing for the second item nor for the refused writes.
    const Types expected[] = {
        {},
        {},
        {"public.utf8-plain-text"},
        {"public.utf8-plain-text", "public.utf16-external-plain-text"},
        {"public.utf8-plain-text", "public.utf16-external-plain-text",
         "com.apple.traditional-mac-plain-text"},
    };
    // Stops the test on a mismatch, because the loop indexes expected and the checks below use
    // entries 0, 1 and 4.
    ASSERT_EQ(std::size(expected), published.size());
    for (size_t i = 0; i < published.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kClipboardName, published[i].store);
        EXPECT_EQ(expected[i], published[i].types);
    }
    EXPECT_NE(published[0].content, published[1].content) << "each clear a new content";
    // Entry 1 is the writer's clear and entry 4 its last accepted flavor: adding flavors tells the
    // host again under the same content number.
    EXPECT_EQ(published[1].content, published[4].content);

    EXPECT_EQ("b", host.Paste("public.utf16-external-plain-text"));
    EXPECT_EQ("none", host.Paste("public.file-url")) << "the host sees the first item only";
    std::vector<uint8> bytes;
    EXPECT_FALSE(Pasteboard_HostFetch(kClipboardName, published[0].content,
                                      "public.utf8-plain-text", &bytes))
        << "a content replaced";
    // The content number is the current one, but it is given with another pasteboard's name and
    // must be refused.
    EXPECT_FALSE(Pasteboard_HostFetch("com.apple.pasteboard.drag", published[4].content,
                                      "public.utf8-plain-text", &bytes));

    host.Offer({{"public.utf8-plain-text", "theirs"}});
    // This synchronisation takes the outside content in, which ends the writer's content and so
    // what the host can paste from it.
    PasteboardSynchronize(writer.pb);
    EXPECT_EQ("none", host.Paste("public.utf8-plain-text")) << "ours was replaced from outside";
}

TEST_F(HostedPasteboardTest, OnlyTheGeneralClipboardHasTheHostBehindIt)
{
    const struct {
        const char *name;
        CFStringRef cfName;
    } cases[] = {
        {"drag", CFSTR("com.apple.pasteboard.drag")},
        {"named", CFSTR("server.example.pasteboard")},
        {"private", NULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PasteboardHostFake fake;
        Ref pb(c.cfName);
        ASSERT_EQ(noErr, PasteboardClear(pb.pb));
        ASSERT_EQ(noErr, pb.Put(Item(1), "public.utf8-plain-text", "mine"));
        // Uses up the change report of the clear, so the check after the offer would show the
        // modified flag only if outside content had got in.
        PasteboardSynchronize(pb.pb);
        fake.Offer({{"public.utf8-plain-text", "from outside"}});

        EXPECT_EQ(unsigned(kPasteboardClientIsOwner), PasteboardSynchronize(pb.pb));
        EXPECT_EQ("mine", pb.Data(Item(1), "public.utf8-plain-text"));
        EXPECT_TRUE(fake.publications().empty());
        EXPECT_TRUE(fake.fetches().empty());
    }
}

TEST_F(HostedPasteboardTest, AHostGoingAwayLeavesTheContentAsItWas)
{
    // Both kinds of content carry the same two types and bytes, so the checks after the host has
    // gone are shared; they differ only in ownership and in the withheld type.
    const struct {
        const char *name;
        bool outside;
        const char *readFirst;  // a type read before the host goes, or NULL
        const char *withheld;   // a type the host no longer gives, or NULL
        Types types;            // after the host went
    } cases[] = {
        {"outside, nothing read", true, NULL, NULL, {"public.utf8-plain-text", "public.html"}},
        {"outside, one type read",
         true,
         "public.html",
         NULL,
         {"public.utf8-plain-text", "public.html"}},
        {"outside, one type no longer given",
         true,
         NULL,
         "public.html",
         {"public.utf8-plain-text"}},
        {"ours", false, NULL, NULL, {"public.utf8-plain-text", "public.html"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PasteboardHostFake fake;
        // The previous case ended with no host, so it has to be set again here.
        Pasteboard_SetHost(PasteboardHostFake::Ops());
        Ref writer, reader;
        // The writer clears in the outside cases too, so it has an ownership to lose when the
        // offer is taken in.
        ASSERT_EQ(noErr, PasteboardClear(writer.pb));
        if (c.outside) {
            fake.Offer({{"public.utf8-plain-text", "text"}, {"public.html", "<i>html</i>"}});
        } else {
            ASSERT_EQ(noErr, writer.Put(Item(1), "public.utf8-plain-text", "text"));
            ASSERT_EQ(noErr, writer.Put(Item(1), "public.html", "<i>html</i>"));
        }
        PasteboardSynchronize(reader.pb);
        PasteboardSynchronize(writer.pb);
        if (c.readFirst != NULL) {
            // The expected bytes are those of public.html, so a row with another type in readFirst
            // needs this line changed.
            EXPECT_EQ("<i>html</i>", reader.Data(Item(1), c.readFirst));
        }
        if (c.withheld != NULL) {
            // Withheld only after the content was taken in, so the store already lists the type
            // and finds out when it asks for the bytes.
            fake.Withhold(c.withheld);
        }

        Pasteboard_SetHost(NULL);
        // Offered once the host is gone, so it must neither be reported nor replace the content.
        fake.Offer({{"public.utf8-plain-text", "later"}});
        EXPECT_EQ(0u, PasteboardSynchronize(reader.pb)) << "the content did not change";
        EXPECT_EQ(c.outside ? 0u : unsigned(kPasteboardClientIsOwner),
                  PasteboardSynchronize(writer.pb));
        PasteboardItemID item = NULL;
        ASSERT_EQ(noErr, PasteboardGetItemIdentifier(reader.pb, 1, &item));
        EXPECT_EQ(c.types, reader.Flavors(item));
        EXPECT_EQ("text", reader.Data(item, "public.utf8-plain-text"));
        // The item is still there without its dropped type, hence the missing flavor error and not
        // the missing item one.
        EXPECT_EQ(c.withheld == NULL ? "<i>html</i>" : "error -25133",
                  reader.Data(item, "public.html"));
    }
}

TEST_F(HostedPasteboardTest, OutsideTypesAreTakenAsTheStoreCanCarryThem)
{
    // The taken types keep the order of their first appearance. The row with a NUL passes a
    // length, 8 characters, the NUL and 2 more making 11, because a plain literal would end at the
    // NUL. The last row's two bytes are an overlong form that UTF-8 forbids.
    const struct {
        const char *name;
        Types offered;
        Types taken;
    } cases[] = {
        {"empty clipboard", {}, {}},
        {"a type twice",
         {"public.rtf", "public.html", "public.rtf"},
         {"public.rtf", "public.html"}},
        {"empty name", {"", "public.html"}, {"public.html"}},
        {"not UTF-8", {"public.\xff\xfe", "public.h\xc3\xa9"}, {"public.h\xc3\xa9"}},
        {"a NUL inside", {std::string("public.r\0tf", 11), "public.rtf"}, {"public.rtf"}},
        {"nothing carried", {"", "\xc0\x80"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PasteboardHostFake::Flavors flavors;
        for (const std::string &type : c.offered) {
            // The bytes contain the type's name, so a mix-up between types would show. A repeated
            // type gets equal bytes, so the test does not tell which of the two was kept.
            flavors.push_back({type, "bytes of " + type});
        }
        host.Offer(flavors);
        Ref reader;
        ItemCount count = 9;
        ASSERT_EQ(noErr, PasteboardGetItemCount(reader.pb, &count));
        // When no type can be carried there is no item at all, not an item without flavors.
        ASSERT_EQ(c.taken.empty() ? 0u : 1u, count);
        if (count == 1) {
            EXPECT_EQ(c.taken, reader.Flavors(Item(1)));
            for (const std::string &type : c.taken) {
                EXPECT_EQ("bytes of " + type, reader.Data(Item(1), type.c_str()));
            }
        }
    }
}

TEST(UniformTypesTest, ConformanceFollowsTheParents)
{
    // The rows cover a type against itself, letter case, parents and grandparents, the reverse
    // direction and siblings. A type outside the table conforms to itself alone, and an empty name
    // not even to that.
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
