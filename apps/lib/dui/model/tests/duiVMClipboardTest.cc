// The VM face's clipboard: host text sent to the VM process stand-in once per change, in
// UTF-8 with "\n" line ends and never beside file URLs; the guest's text put on the host
// clipboard in three flavors, or the clipboard kept when the reply is not plain UTF-8 text.
#include <string>
#include <vector>

#include "cfStringEncodings.h"
#include "cuiVMGuest.h"
#include "duiVM.h"
#include "../../tests/duiClipboardFixture.h"
#include "uniformTypes.h"
#include "vmHome.h"

namespace {

using namespace std::string_literals;
using ombrix::test::HexOf;

// The length is passed along, so text with a NUL inside is taken whole. The string comes from a
// Create call, and the caller has to release it.
CFStringRef Str(const std::string &utf8)
{
    return CFStringCreateWithBytes(NULL, reinterpret_cast<const uint8 *>(utf8.data()),
                                   CFIndex(utf8.size()), kCFStringEncodingUTF8, false);
}

struct Flavor {
    const char *type;
    // A std::string with its own length, because UTF-16 data holds zero bytes that would end a C
    // string.
    std::string bytes;
};
using ItemFlavors = std::vector<Flavor>;

// A reference of the test's own to a pasteboard (the clipboard unless given).
class Board {
public:
    explicit Board(CFStringRef name = kPasteboardClipboard)
    {
        // A NULL name makes a new pasteboard with a unique name, so the tests that pass it do not
        // touch the clipboard.
        EXPECT_EQ(noErr, PasteboardCreate(name, &pb));
    }
    ~Board() { CFRelease(pb); }
    // Copying is ruled out because a second object would release the same reference again in its
    // destructor.
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // A new content of these items, each with its flavors in order.
    void Set(const std::vector<ItemFlavors> &items)
    {
        // The pasteboard has to be cleared before flavors can be put on it; clearing makes this
        // reference the owner of the new content.
        ASSERT_EQ(noErr, PasteboardClear(pb));
        // Item identifiers are opaque pointer-sized values. Counting starts at 1 so that none is
        // null, and flavors put under the same identifier belong to one item.
        uintptr_t id = 0;
        for (const ItemFlavors &item : items) {
            id++;
            for (const Flavor &f : item) {
                CFStringRef type = Str(f.type);
                CFDataRef data = CFDataCreate(NULL, reinterpret_cast<const uint8 *>(f.bytes.data()),
                                              f.bytes.size());
                ASSERT_EQ(noErr, PasteboardPutItemFlavor(pb, reinterpret_cast<PasteboardItemID>(id),
                                                         type, data, 0));
                CFRelease(data);
                CFRelease(type);
            }
        }
    }
    // "type=hex" for each flavor of each item.
    std::vector<std::string> Contents()
    {
        std::vector<std::string> out;
        ItemCount count = 0;
        EXPECT_EQ(noErr, PasteboardGetItemCount(pb, &count));
        // The Pasteboard Manager counts items from 1, while the flavor array inside is indexed
        // from 0.
        for (CFIndex i = 1; i <= CFIndex(count); i++) {
            PasteboardItemID item = nullptr;
            EXPECT_EQ(noErr, PasteboardGetItemIdentifier(pb, i, &item));
            CFArrayRef types = nullptr;
            EXPECT_EQ(noErr, PasteboardCopyItemFlavors(pb, item, &types));
            for (CFIndex t = 0; t < CFArrayGetCount(types); t++) {
                // The type is borrowed from the array and not released here; the data comes from a
                // Copy call and is.
                CFStringRef type = static_cast<CFStringRef>(CFArrayGetValueAtIndex(types, t));
                CFDataRef data = nullptr;
                EXPECT_EQ(noErr, PasteboardCopyItemFlavorData(pb, item, type, &data));
                out.push_back(
                    std::string(CFStringGetCStringPtr(type, kCFStringEncodingUTF8)) + "=" +
                    HexOf(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(data)),
                                    CFDataGetLength(data))));
                CFRelease(data);
            }
            CFRelease(types);
        }
        return out;
    }

    PasteboardRef pb = nullptr;
};

const char kUTF8[] = "public.utf8-plain-text";
const char kUTF16External[] = "public.utf16-external-plain-text";
const char kUTF16[] = "public.utf16-plain-text";
const char kMacRoman[] = "com.apple.traditional-mac-plain-text";
const char kFileURL[] = "public.file-url";

// Builds an entry in the same form as Board::Contents(), so expected and actual flavors compare as
// strings.
std::string Flavored(const char *type, const std::string &utf8)
{
    return std::string(type) + "=" + HexOf(utf8);
}

TEST(DuiVMClipboardTextTest, HostTextGoesOnInThreeFlavorsOrTwo)
{
    // The expected flavors are written out as bytes. For "é" that is C3 A9 in UTF-8, E9 00 in
    // UTF-16 after the little-endian mark FF FE, and 8E in Mac Roman. The character U+65E5 in the
    // second row has no Mac Roman form, so that flavor is left out entirely and not filled with a
    // substitute.
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> contents;
    } cases[] = {
        {"Latin",
         "h\xc3\xa9",
         {Flavored(kUTF8, "h\xc3\xa9"), Flavored(kUTF16External, "\xff\xfeh\0\xe9\0"s),
          Flavored(kMacRoman, "h\x8e")}},
        {"NoMacRomanForm",
         "\xe6\x97\xa5!",
         {Flavored(kUTF8, "\xe6\x97\xa5!"), Flavored(kUTF16External, "\xff\xfe\xe5\x65!\0"s)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Board board(NULL);
        // Two older items are put on first. Comparing the whole content afterwards shows that both
        // were removed, not just added to.
        board.Set({{{kUTF8, "old"}}, {{kUTF8, "older"}}});
        CFStringRef text = Str(c.text);
        DUIVM::setPasteboardText(board.pb, text);
        CFRelease(text);
        EXPECT_EQ(c.contents, board.Contents());
    }
}

TEST(DuiVMClipboardTextTest, OnlyPlainUTF8TextFromTheGuestReplacesTheClipboard)
{
    // Only format 1 with non-empty, well-formed UTF-8 replaces the content. "\xc3" at the end is a
    // lead byte without its continuation, and "\xed\xa0\x80" would encode the surrogate U+D800,
    // which UTF-8 does not allow. A NUL inside the text is no reason to refuse it.
    const struct {
        const char *name;
        int32 format;
        std::string bytes;
        bool replaced;
    } cases[] = {
        {"PlainText", 1, "guest \xc3\xa9", true},
        {"EmbeddedNul", 1, "a\0b"s, true},
        {"RichText", 2, "guest", false},
        {"FormatZero", 0, "guest", false},
        {"Empty", 1, "", false},
        {"NotUTF8", 1, "guest \xe9", false},
        {"Truncated", 1, "guest \xc3", false},
        {"Surrogate", 1, "\xed\xa0\x80", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Board board(NULL);
        board.Set({{{kUTF8, "host"}}});
        bool replaced = DUIVM::putGuestClipboardText(
            board.pb, c.format, std::vector<uint8>(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(c.replaced, replaced);
        std::vector<std::string> contents = board.Contents();
        ASSERT_FALSE(contents.empty());
        // The UTF-8 flavor comes first on either path: the guest's bytes unchanged when accepted,
        // or the old "host" when refused.
        EXPECT_EQ(Flavored(kUTF8, c.replaced ? c.bytes : "host"), contents[0]);
    }
}

// Start() gives this switch to each VM it runs. The test for a guest without copy and paste leaves
// it out, and CanCopyPasteWithGuest() then stays false.
const char kCopyPasteV2[] = "ombrix.test.guestState1=rux/copypaste/cap/copyPasteGuestVersion=2";

class DuiVMClipboardTest : public VMHomeTest {
protected:
    void TearDown() override
    {
        // The adapted VM is reached through the face, so it has to be deleted before the face's
        // reference is given up. The check covers a test that stopped before it had a face.
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        vm = nullptr;
        VMHomeTest::TearDown();
    }
    // A running VM whose guest speaks copy and paste.
    void Start(std::vector<std::string> switches = {})
    {
        // The list was passed by value, so adding to it leaves the caller's switches alone.
        switches.push_back(kCopyPasteV2);
        bundle = MakeBundle("vm1");
        Manage(bundle, switches);
        vm = Face(bundle);
        vm->setPowerState(1, false);
        // Being powered on is not enough: until the guest's copy and paste is known, a sync sends
        // nothing. Waiting for all three conditions keeps the first sync of a test from being
        // lost. A failed assertion leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(RunUntil([&] {
            return vm->powerState() == 1 && !vm->isPowerStateTransitioning() &&
                   vm->adaptedVM()->CanCopyPasteWithGuest();
        }));
    }
    void Stop()
    {
        vm->setPowerState(2, false);
        ASSERT_TRUE(RunUntil([&] { return vm->powerState() == 2; }));
    }
    // The bytes of each text the stand-in received, as hex.
    std::vector<std::string> Sent()
    {
        const std::string start = "dnd copyPasteData format=1 length=";
        std::vector<std::string> sent;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            if (line.compare(0, start.size(), start) == 0) {
                // The stated length is checked against the hex that follows. For "once" the line
                // ends in "length=4 bytes=6f6e6365": skipping the 7 characters of " bytes=" leaves
                // 8 hex digits, so 4 bytes.
                size_t at = line.find(" bytes=");
                EXPECT_EQ(line.substr(start.size(), at - start.size()),
                          std::to_string((line.size() - at - 7) / 2))
                    << "the length is the byte count";
                sent.push_back(line.substr(at + 7));
            }
        }
        return sent;
    }
    // Syncs and waits until the stand-in logged one more text: the last one sent.
    std::string SyncAndAwait()
    {
        // The count has to be taken before the sync, or a text that arrives quickly would be
        // counted as old and the wait would run out.
        size_t before = Sent().size();
        vm->syncHostClipboardToGuest();
        EXPECT_TRUE(RunUntil([&] { return Sent().size() > before; }));
        std::vector<std::string> sent = Sent();
        // "(nothing)" is not hex, so a sync that sent nothing fails the caller's comparison with a
        // readable value.
        return sent.size() > before ? sent.back() : "(nothing)";
    }
    // Syncs; when nothing may go, a following marker text must be the next one to arrive.
    void ExpectNothingSent()
    {
        // That nothing was sent cannot be waited for, so a marker is sent after it. A text wrongly
        // sent by the first sync would reach the log ahead of the marker. Afterwards the clipboard
        // holds "marker" and the face has already sent it, so another plain sync has nothing new.
        vm->syncHostClipboardToGuest();
        board.Set({{{kUTF8, "marker"}}});
        EXPECT_EQ(HexOf("marker"), SyncAndAwait());
    }

    Bundle bundle;
    DUIVM *vm = nullptr;
    // Made without a name, so this is the clipboard that the face itself reads and writes.
    Board board;
};

TEST_F(DuiVMClipboardTest, HostTextReachesTheGuestOncePerChange)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // In "a\r\nb\rc\n\r\n" each "\r\n" and the lone "\r" become one "\n", giving "a\nb\nc\n\n".
    // The marked UTF-16 row is big-endian (FE FF), the unmarked one little-endian. The first text
    // flavor found decides: if it does not decode, the good text on a later item is not used
    // instead. Three bytes of UTF-16 are not whole units, so nothing goes. A file URL on any item
    // holds back the text.
    const struct {
        const char *name;
        std::vector<ItemFlavors> items;
        const char *sent;  // UTF-8, or nullptr for nothing
    } cases[] = {
        {"LineEnds", {{{kUTF8, "a\r\nb\rc\n\r\n"}}}, "a\nb\nc\n\n"},
        {"NonASCIIWhole",
         {{{kUTF8, "gr\xc3\xbc\xc3\x9f \xe2\x9c\x93 \xf0\x9f\x98\x80"}}},
         "gr\xc3\xbc\xc3\x9f \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {"UTF16WithMark", {{{kUTF16External, "\xfe\xff\0h\0\xe9"s}}}, "h\xc3\xa9"},
        {"UTF16LittleEndian", {{{kUTF16, "h\0\xe9\0\r\0"s}}}, "h\xc3\xa9\n"},
        {"MacRoman", {{{kMacRoman, "h\x8e"}}}, "h\xc3\xa9"},
        {"FirstTextFlavorTaken",
         {{{"org.example.own", "x"}, {kUTF8, "one"}, {kUTF16, "t\0"s}}},
         "one"},
        {"TextOnALaterItem", {{{"org.example.own", "x"}}, {{kUTF8, "two"}}}, "two"},
        {"FileURLAfterText", {{{kUTF8, "text"}, {kFileURL, "file:///etc/passwd"}}}, nullptr},
        {"FileURLOnALaterItem", {{{kUTF8, "text"}}, {{kFileURL, "file:///tmp/a"}}}, nullptr},
        {"TextThatDoesNotDecode", {{{kUTF8, "bad \xff"}}, {{kUTF16, "ok\0"s}}}, nullptr},
        {"OddUTF16", {{{kUTF16, "abc"}}}, nullptr},
        {"NoText", {{{"org.example.own", "x"}}}, nullptr},
        {"NoItem", {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set() asserts inside a helper, so its failure has to be passed on here, or the row would
        // run on with the wrong content.
        ASSERT_NO_FATAL_FAILURE(board.Set(c.items));
        if (c.sent != nullptr) {
            EXPECT_EQ(HexOf(c.sent), SyncAndAwait());
        } else {
            ExpectNothingSent();
        }
    }
    // Unchanged since the marker: nothing goes again.
    ExpectNothingSent();
    Stop();
}

TEST_F(DuiVMClipboardTest, TwoSyncsWithoutAChangeSendOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    board.Set({{{kUTF8, "once"}}});
    EXPECT_EQ(HexOf("once"), SyncAndAwait());
    ExpectNothingSent();
    // The whole log is compared, so a second "once" would be seen wherever it arrived.
    EXPECT_EQ((std::vector<std::string>{HexOf("once"), HexOf("marker")}), Sent());
    Stop();
}

TEST_F(DuiVMClipboardTest, GuestTextLandsOnTheHostClipboardAndIsNotSentBack)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.copyPasteItem1=1:17:ZnJvbSB0aGUgZ3Vlc3Qgw6k="}));
    board.Set({{{kUTF8, "host"}}});
    vm->syncGuestClipboardToHost();
    const std::string guestText = Flavored(kUTF8, "from the guest \xc3\xa9");
    // The guest's reply arrives later, so the clipboard is polled. The test for an empty list
    // comes first, because contents[0] may only be read when there is an item.
    ASSERT_TRUE(RunUntil([&] {
        std::vector<std::string> contents = board.Contents();
        return !contents.empty() && contents[0] == guestText;
    }));
    std::vector<std::string> contents = board.Contents();
    // The UTF-8, UTF-16 and Mac Roman flavors; the text's "é" has a Mac Roman form, so the third
    // is present.
    EXPECT_EQ(3u, contents.size());

    // The face wrote it: its next sync has nothing new to send.
    ExpectNothingSent();
    Stop();
}

TEST_F(DuiVMClipboardTest, GuestBytesThatAreNotUTF8LeaveTheHostClipboardAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(Start({"ombrix.test.copyPasteItem1=1:3:YWL/"}));
    board.Set({{{kUTF8, "host"}}});
    vm->syncGuestClipboardToHost();
    // Replies come in order: once the test's own request is answered, so was the face's.
    bool answered = false;
    vm->adaptedVM()->GetGuest()->GetCopyPasteData(
        [&](int32 format, const std::vector<uint8> &bytes) {
            EXPECT_EQ(1, format);
            // The byte FF never occurs in UTF-8. The raw reply still reaches this callback
            // unchanged, so the refusal happens where the text is put on the clipboard.
            EXPECT_EQ("ab\xff", std::string(bytes.begin(), bytes.end()));
            answered = true;
        },
        cui::AbortSlot());
    ASSERT_TRUE(RunUntil([&] { return answered; }));
    EXPECT_EQ(std::vector<std::string>{Flavored(kUTF8, "host")}, board.Contents());
    // One request is the face's and one the test's own. Without this count, an unchanged clipboard
    // could also mean that the face had never asked.
    EXPECT_EQ(2u, LoggedStarting(bundle, "dnd getCopyPasteData items=1"));
    Stop();
}

TEST_F(DuiVMClipboardTest, SetHostClipboardDataReplacesTheSharedClipboard)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // A file URL is put on first to show that the old flavors go as well: the comparison below
    // lists the full content.
    board.Set({{{kFileURL, "file:///tmp/a"}}});
    CFStringRef text = Str("new");
    vm->setHostClipboardData(text);
    CFRelease(text);
    // "new" is plain ASCII, so its Mac Roman bytes equal its UTF-8 bytes, and the UTF-16 flavor
    // adds the mark and a zero byte after each letter.
    EXPECT_EQ((std::vector<std::string>{Flavored(kUTF8, "new"),
                                        Flavored(kUTF16External, "\xff\xfen\0e\0w\0"s),
                                        Flavored(kMacRoman, "new")}),
              board.Contents());
    Stop();
}

TEST_F(DuiVMClipboardTest, NothingMovesWithoutTheGuestsCopyAndPaste)
{
    // Start() cannot be used here, since it adds the copy-and-paste switch and waits for a state
    // that this guest never reaches.
    bundle = MakeBundle("vm1");
    Manage(bundle, {});
    vm = Face(bundle);
    vm->setPowerState(1, false);
    ASSERT_TRUE(
        RunUntil([&] { return vm->powerState() == 1 && !vm->isPowerStateTransitioning(); }));
    ASSERT_FALSE(vm->adaptedVM()->CanCopyPasteWithGuest());
    board.Set({{{kUTF8, "host"}}});
    vm->syncHostClipboardToGuest();
    vm->syncGuestClipboardToHost();
    Stop();
    // The log is read only after the VM has stopped, which gives anything sent by mistake time to
    // appear. Both directions are checked: no text went out and no request for the guest's text
    // was made.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(0u, LoggedStarting(bundle, "dnd getCopyPasteData"));
}

}  // namespace
