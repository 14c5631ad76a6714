// Values read out of Apple-event descriptors, and the rich-text helpers: line breaks that fit
// a width and addresses turned into links.
#include <gtest/gtest.h>

#include "appKitControls.h"
#include "vmCocoaAdditions.h"
#include "vmImageAdditions.h"
#include "vmipcAppleEvent.h"

namespace {

using Desc = NSAppleEventDescriptorVMCocoaAdditions;
using Text = NSAttributedStringVMCocoaAdditions;

// A quit-class event (or another) with the reason as its 'why?' value when not 0; the
// caller disposes it.
AppleEvent Event(AEEventID eventID, OSType reason)
{
    ProcessSerialNumber psn = {0, 1};
    AEDesc target, event;
    EXPECT_EQ(noErr, AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target));
    EXPECT_EQ(noErr, AECreateAppleEvent(kCoreEventClass, eventID, &target, kAutoGenerateReturnID,
                                        kAnyTransactionID, &event));
    // The event holds its own copy of the address, so the target descriptor can go before the
    // event is used.
    AEDisposeDesc(&target);
    // A reason of 0 leaves the parameter out altogether, which is how a quit event without a
    // reason is made.
    if (reason != 0) {
        EXPECT_EQ(noErr, AEPutParamPtr(&event, keyAEQuitReason, typeType, &reason, sizeof reason));
    }
    return event;
}

TEST(VMCocoaAdditionsTest, OnlyAQuitEventWithAKnownReasonAnswersItsReason)
{
    // Both the event ID and the reason must match. An unlisted reason or a missing one gives 0,
    // and so does a known reason in an open event.
    const struct {
        AEEventID eventID;
        OSType reason, want;
    } cases[] = {
        {kAEQuitApplication, kAEQuitAll, kAEQuitAll},
        {kAEQuitApplication, kAERestart, kAERestart},
        {kAEQuitApplication, kAEReallyLogOut, kAEReallyLogOut},
        {kAEQuitApplication, kAEShutDown, kAEShutDown},
        {kAEQuitApplication, AE_FOUR_CHAR('l', 'o', 'g', 'o'), 0},  // log out, unconfirmed
        {kAEQuitApplication, 0, 0},
        {kAEOpenApplication, kAEShutDown, 0},
    };
    for (const auto &c : cases) {
        AppleEvent event = Event(c.eventID, c.reason);
        EXPECT_EQ(c.want, Desc::systemQuitEventReason(&event)) << std::hex << c.reason;
        AEDisposeDesc(&event);
    }
    // A plain text descriptor is no event at all and has no event ID to read; the answer is 0 here
    // too.
    AEDesc text;
    ASSERT_EQ(noErr, AECreateDesc(typeUTF8Text, "quit", 4, &text));
    EXPECT_EQ(0u, Desc::systemQuitEventReason(&text));
    AEDisposeDesc(&text);
}

TEST(VMCocoaAdditionsTest, APropertyListComesBackFromTheLaunchRecordsWriter)
{
    // Writer and reader are tested against each other: addPropertyList stores the dictionary in
    // the record under a key, and propertyListValue must rebuild an equal one from the descriptor
    // found there.
    NSAutoreleasePool pool;
    VMAppleEvent *record = VMAppleEvent::eventRecordWithErrorCode(nullptr);
    ASSERT_NE(nullptr, record);
    NSMutableDictionary *plist = NSMutableDictionary::dictionary();
    plist->setObject(NSString::stringWithUTF8String("powerOn"), "action");
    const AEKeyword key = AE_FOUR_CHAR('a', 'c', 't', 'n');
    ASSERT_EQ(noErr, record->addPropertyList(plist, key));
    AEDesc value;
    // The wildcard type asks for the value without coercion, so the type check that follows sees
    // what the writer really stored.
    ASSERT_EQ(noErr, AEGetParamDesc(&record->eventRecord(), key, typeWildCard, &value));
    EXPECT_EQ((DescType)typeVMPropertyList, value.descriptorType);
    id read = Desc::propertyListValue(&value);
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(read->isEqual(plist));
    AEDisposeDesc(&value);

    // Each row breaks one stage of the reading: the descriptor's type, the presence of data, then
    // the parsing. The answer is null in all three.
    const struct {
        const char *name;
        DescType type;
        std::string bytes;
    } bad[] = {
        {"another type", typeUTF8Text, "bplist00"},
        {"no data", typeVMPropertyList, ""},
        {"no property list", typeVMPropertyList, "not a plist"},
    };
    for (const auto &c : bad) {
        AEDesc desc;
        ASSERT_EQ(noErr, AECreateDesc(c.type, c.bytes.data(), (Size)c.bytes.size(), &desc));
        EXPECT_EQ(nullptr, Desc::propertyListValue(&desc)) << c.name;
        AEDisposeDesc(&desc);
    }
}

TEST(VMCocoaAdditionsTest, SerialNumbersAndBooleansReadOnlyFromTheirOwnTypes)
{
    // The high and low parts differ, and the low one uses all its four bytes, so swapped or cut
    // halves would show.
    const ProcessSerialNumber psn = {7, 0x12345678};
    const int32 one = 1;
    const unsigned char no = 0, yes = 5;
    // A serial number needs both the right type and the full size: the 4 byte one gives {0, 0} and
    // not just its high part. The boolean reading is wider: a 32-bit integer of 1 is true, and so
    // is a boolean byte other than 0, such as 5.
    const struct {
        const char *name;
        DescType type;
        const void *data;
        Size size;
        uint32 high, low;
        bool boolean;
    } cases[] = {
        {"psn", typeProcessSerialNumber, &psn, sizeof psn, 7, 0x12345678, false},
        {"short psn", typeProcessSerialNumber, &psn, 4, 0, 0, false},
        {"long as psn", typeSInt32, &one, sizeof one, 0, 0, true},
        {"false", typeBoolean, &no, 1, 0, 0, false},
        {"true as 5", typeBoolean, &yes, 1, 0, 0, true},
    };
    for (const auto &c : cases) {
        AEDesc desc;
        ASSERT_EQ(noErr, AECreateDesc(c.type, c.data, c.size, &desc));
        const ProcessSerialNumber got = Desc::psnValue(&desc);
        EXPECT_EQ(c.high, got.highLongOfPSN) << c.name;
        EXPECT_EQ(c.low, got.lowLongOfPSN) << c.name;
        EXPECT_EQ(c.boolean, Desc::boolValue(&desc)) << c.name;
        AEDisposeDesc(&desc);
    }
}

TEST(VMCocoaAdditionsTest, TheFirstLineBreakIsTheLatestThatFits)
{
    NSAutoreleasePool pool;
    // The widths are written as multiples of one character's advance, so the cases do not depend
    // on the font's actual size.
    const CGFloat advance = NSFont::systemFontOfSize(12)->advance();
    // The result is the index just after the space, where the next line would start. At six
    // advances and one point "ab cd " fits and gives 6; at three and one only "ab " does, giving
    // 3. The extra point matters because the part before the break must be strictly narrower than
    // the width. NSNotFound means that no break fits, or that the text has none.
    const struct {
        const char *text;
        CGFloat width;
        size_t want;
    } cases[] = {
        {"word", 1000, NSNotFound},
        {"ab cd", 3 * advance + 1, 3},
        {"ab cd", 1000, 3},  // the whole text fits and still breaks
        {"ab cd ef", 3 * advance + 1, 3},
        {"ab cd ef", 6 * advance + 1, 6},
        {"ab cd", 3 * advance, NSNotFound},  // "ab " is not narrower than the width
        {"", 1000, NSNotFound},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.want,
                  Text::firstLineBreakForWidth(Text::attributedStringWithString(c.text), c.width))
            << c.text << " at " << c.width;
    }
    // A long text walks back one break at a time without recursing.
    std::string many;
    // This makes 5000 possible breaks of which only the first fits, so the search has to pass
    // nearly all of them before it answers 3.
    for (int i = 0; i < 5000; i++) {
        many += "ab ";
    }
    EXPECT_EQ(3u, Text::firstLineBreakForWidth(Text::attributedStringWithString(many + "x"),
                                               3 * advance + 1));
}

// An index without a link reads as an empty string, so linked and plain positions can be compared
// in the same way.
std::string LinkAt(const NSAttributedString *text, size_t index)
{
    id link = text->attribute(NSLinkAttributeName, index);
    return link != nullptr ? link->description() : "";
}

TEST(VMCocoaAdditionsTest, AddressesBecomeLinksAndPunctuationStaysOutside)
{
    NSAutoreleasePool pool;
    const struct {
        const char *text, *shown;
        size_t at, length;  // the linked range of the shown text
        const char *target;
    } cases[] = {
        {"see (www.a.org).", "see (www.a.org).", 5, 9, "http://www.a.org"},
        {"\"http://a.org/\"", "\"http://a.org/\"", 1, 13, "http://a.org/"},
        {"http://a.org//x", "http://a.org//x", 0, 15, "http://a.org//x"},
        {"mail mailto:me@a.org!", "mail me@a.org!", 5, 8, "mailto:me@a.org"},
        {"to <me@a.org>, ok", "to <me@a.org>, ok", 4, 8, "mailto:me@a.org"},
        {"@me and me@ stay", "@me and me@ stay", 0, 0, ""},
        {"plain words", "plain words", 0, 0, ""},
        {"http://a.org\xff", "http://a.org\xff", 0, 0, ""},  // the target is no text
        {"a mailto:x@y.z and www.b.org", "a x@y.z and www.b.org", 2, 5, "mailto:x@y.z"},
    };
    for (const auto &c : cases) {
        NSAttributedString *linked =
            Text::linkedAttributedString(Text::attributedStringWithString(c.text));
        EXPECT_EQ(c.shown, linked->string()) << c.text;
        // A length of 0 stands for a text without links, so every index is looked at and not just
        // one range.
        if (c.length == 0) {
            for (size_t i = 0; i < linked->length(); i++) {
                EXPECT_EQ("", LinkAt(linked, i)) << c.text << " at " << i;
            }
            continue;
        }
        EXPECT_EQ("", c.at > 0 ? LinkAt(linked, c.at - 1) : "") << c.text;
        EXPECT_EQ(c.target, LinkAt(linked, c.at)) << c.text;
        EXPECT_EQ(c.target, LinkAt(linked, c.at + c.length - 1)) << c.text;
        EXPECT_EQ("", LinkAt(linked, c.at + c.length)) << c.text;
        id colour = linked->attribute(NSForegroundColorAttributeName, c.at);
        ASSERT_NE(nullptr, colour) << c.text;
        EXPECT_TRUE(colour->isEqual(NSColor::blueColor())) << c.text;
        id underline = linked->attribute(NSUnderlineStyleAttributeName, c.at);
        ASSERT_NE(nullptr, underline) << c.text;
        EXPECT_EQ("1", underline->description()) << c.text;
    }
}

TEST(VMCocoaAdditionsTest, LinkingKeepsTheAttributesThatWereThere)
{
    NSAutoreleasePool pool;
    NSAttributedString *text = Text::attributedStringWithString("go mailto:me@a.org now");
    // Index 19 is the start of "now": 3 for "go ", 15 for the address with its "mailto:" and 1 for
    // the space. Taking out the 7 characters of "mailto:" moves it to 12.
    text->addAttribute(NSBaselineOffsetAttributeName, NSNumber::numberWithInt(2), 19, 3);
    text->addAttribute(NSBaselineOffsetAttributeName, NSNumber::numberWithInt(4), 0, 2);
    NSAttributedString *linked = Text::linkedAttributedString(text);
    ASSERT_EQ("go me@a.org now", linked->string());
    // "now" moved left by the length of "mailto:"; "go" stayed.
    ASSERT_NE(nullptr, linked->attribute(NSBaselineOffsetAttributeName, 12));
    EXPECT_EQ("2", linked->attribute(NSBaselineOffsetAttributeName, 12)->description());
    EXPECT_EQ("4", linked->attribute(NSBaselineOffsetAttributeName, 0)->description());
    // Index 5 lies within the link, between the two marked words; neither word's attribute may
    // spread into it when the text is rebuilt.
    EXPECT_EQ(nullptr, linked->attribute(NSBaselineOffsetAttributeName, 5));
    EXPECT_EQ("go mailto:me@a.org now", text->string());  // the receiver is unchanged
}

TEST(VMCocoaAdditionsTest, AnImageStringIsOneAttachmentWithItsBaselineOffset)
{
    NSAutoreleasePool pool;
    NSBitmapImageRep *bitmap =
        NSBitmapImageRepVMAppKitAdditions::imageRepWith32bitBuffer(nullptr, 3, 2, 0, 0);
    NSImage *image = NSImageVMAppKitAdditions::imageWithRepresentations({bitmap});
    NSAttributedString *text = Text::attributedStringWithImage(image, -3);
    ASSERT_NE(nullptr, text);
    // These three bytes are U+FFFC in UTF-8, the object replacement character that stands for an
    // attachment in rich text.
    EXPECT_EQ("\xef\xbf\xbc", text->string());
    ASSERT_EQ(1u, text->attachments().size());
    NSImage *shown = NSAttributedStringVMAppKitAdditions::firstImage(text);
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ(NSMakeSize(3, 2), shown->size());
    // The offset must cover the attachment's whole range, however many indexes length() counts for
    // the one character.
    for (size_t i = 0; i < text->length(); i++) {
        ASSERT_NE(nullptr, text->attribute(NSBaselineOffsetAttributeName, i));
        EXPECT_EQ("-3", text->attribute(NSBaselineOffsetAttributeName, i)->description());
    }
    // Without an image there is nothing to attach, and the result is null, not an empty string.
    EXPECT_EQ(nullptr, Text::attributedStringWithImage(nullptr, 0));
}

}  // namespace
