// Keys typed in groups: filtering, separators, deletion, cutting and the delegate's notices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundationText.h"
#include "vmSerialFormatter.h"

namespace {

NSArgument Record(id self, const char *notice);

class InputDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "SerialFormatterTestDelegate", &NSObject::Class(),
            {{"serialInputBlank", "v@:", [](id s, NSInvocation &) { return Record(s, "blank"); }},
             {"serialInputInProgress",
              "v@:", [](id s, NSInvocation &) { return Record(s, "progress"); }},
             {"serialInputComplete",
              "v@:", [](id s, NSInvocation &) { return Record(s, "complete"); }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> notices;
};

NSArgument Record(id self, const char *notice)
{
    static_cast<InputDelegate *>(self)->notices.push_back(notice);
    return NSArgument();
}

// A text field: what the user types replaces the selection, the formatter rewrites it.
struct Field {
    SerialFormatter *formatter;
    std::string text;
    VMTextRange selection;

    // original: the selection before the edit as the field reports it; the replaced range
    // unless given.
    bool replace(const std::string &typed, VMTextRange range, VMTextRange original = {-1, 0})
    {
        if (original.location < 0) {
            original = range;
        }
        std::string proposed =
            text.substr(0, range.location) + typed + text.substr(range.location + range.length);
        VMTextRange sel{range.location + (int64)typed.size(), 0};
        bool valid = formatter->isPartialStringValid(&proposed, &sel, text, original, nullptr);
        text = proposed;
        selection = sel;
        return valid;
    }
    void type(const std::string &keys)
    {
        for (char c : keys) {
            replace(std::string(1, c), selection);
        }
    }
};

NSHolder<SerialFormatter> Windows()
{
    return NSHolder<SerialFormatter>::Adopt((new SerialFormatter)->initForWindows());
}

NSHolder<SerialFormatter> Mac()
{
    return NSHolder<SerialFormatter>::Adopt((new SerialFormatter)->initForMACAddress());
}

TEST(SerialFormatterTest, TypingIsUpperCasedFilteredAndGrouped)
{
    NSAutoreleasePool pool;
    const struct {
        bool windows;
        const char *typed;
        const char *shown;
    } cases[] = {
        {true, "ab-", "AB"},
        {true, "abcde", "ABCDE-"},
        {true, "abcdef", "ABCDE-F"},
        {true, "io01", "01"},
        {true, "abcdefghjklmnpqrstuvwxyz0123456789", "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ0"},
        {false, "00:1c:42:zz", "00:1C:42:"},
        {false, "001c42aabbccdd", "00:1C:42:AA:BB:CC"},
    };
    for (const auto &c : cases) {
        auto formatter = c.windows ? Windows() : Mac();
        Field field{formatter.get(), "", {0, 0}};
        field.type(c.typed);
        EXPECT_EQ(c.shown, field.text) << c.typed;
        EXPECT_EQ((int64)field.text.size(), field.selection.location) << c.typed;
    }
}

TEST(SerialFormatterTest, APasteIsKeptToTheFullLength)
{
    NSAutoreleasePool pool;
    auto formatter = Windows();
    Field field{formatter.get(), "", {0, 0}};
    field.replace(std::string("ABCDEFGHJKLMNPQRSTUVWXYZ01234") + "56", {0, 0});
    EXPECT_EQ("ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ0", field.text);
    EXPECT_EQ(29, field.selection.location);
    // Only a text the formatter leaves as it is stands as typed.
    std::string start = "ABCD";
    VMTextRange sel{4, 0};
    EXPECT_TRUE(formatter->isPartialStringValid(&start, &sel, "ABC", {3, 0}, nullptr));
}

TEST(SerialFormatterTest, DeletingASeparatorTakesTheCharacterBeforeIt)
{
    NSAutoreleasePool pool;
    auto formatter = Windows();
    const struct {
        const char *text;
        const char *typed;
        VMTextRange replaced;
        VMTextRange original;
        const char *shown;
    } cases[] = {
        // The selection covers the "-": it goes with the group's last character.
        {"ABCDE-", "", {5, 1}, {5, 1}, "ABCD"},
        // Deleted with the selection elsewhere, the "-" comes back.
        {"ABCDE-", "", {5, 1}, {6, 0}, "ABCDE-"},
        {"ABCDE-FGHJK-", "", {11, 1}, {11, 1}, "ABCDE-FGHJ"},
        // Dropped characters pasted over the separator leave nothing before it to take.
        {"ABCDE-", "??", {3, 3}, {3, 3}, "ABC"},
        {"ABCDE-", "*", {4, 2}, {4, 2}, "ABCD"},
    };
    for (const auto &c : cases) {
        Field field{formatter.get(), c.text, {0, 0}};
        field.replace(c.typed, c.replaced, c.original);
        EXPECT_EQ(c.shown, field.text) << c.text << " " << c.original.location;
        EXPECT_LE(field.selection.location + field.selection.length, (int64)field.text.size());
    }
}

TEST(SerialFormatterTest, TheDelegateHearsBlankProgressAndComplete)
{
    NSAutoreleasePool pool;
    const struct {
        bool windows;
        const char *typed;
        const char *last;
    } cases[] = {
        {true, "a", "progress"},
        {true, "abcde", "progress"},
        {true, "abcdefghjklmnpqrstuvwxyz0", "complete"},
        {false, "001c42aabbcc", "complete"},
        {false, "001c42aabbc", "progress"},
    };
    for (const auto &c : cases) {
        auto formatter = c.windows ? Windows() : Mac();
        auto delegate = NSHolder<InputDelegate>::Adopt(new InputDelegate);
        formatter->setDelegate(delegate.get());
        Field field{formatter.get(), "", {0, 0}};
        field.type(c.typed);
        ASSERT_FALSE(delegate->notices.empty());
        EXPECT_EQ(c.last, delegate->notices.back()) << c.typed;
        field.replace("", {0, (int64)field.text.size()});
        EXPECT_EQ("blank", delegate->notices.back()) << c.typed;
    }
}

TEST(SerialFormatterTest, FilteringKeepsTheSetsCharactersInOrder)
{
    NSAutoreleasePool pool;
    EXPECT_EQ("ACA",
              VMStringByFilteringCharacters(ns::String("xAbCzA"), ns::String("ABC"))->UTF8String());
    EXPECT_EQ("\u00e9\u00e9",
              VMStringByFilteringCharacters(ns::String("\u00e9a\u00e9"), ns::String("\u00e9"))
                  ->UTF8String());
    EXPECT_EQ("", VMStringByFilteringCharacters(ns::String(""), ns::String("ABC"))->UTF8String());
    EXPECT_EQ("", VMStringByFilteringCharacters(nullptr, ns::String("ABC"))->UTF8String());
}

TEST(SerialFormatterTest, TheOtherFormatIsCompleteAtItsLength)
{
    NSAutoreleasePool pool;
    auto formatter = NSHolder<SerialFormatter>::Adopt(
        (new SerialFormatter)
            ->initWithValidChars(NSString::stringWithUTF8String("0123456789"), 4, 1, 3));
    auto delegate = NSHolder<InputDelegate>::Adopt(new InputDelegate);
    formatter->setDelegate(delegate.get());
    EXPECT_EQ(15u, formatter->fullLength());
    EXPECT_EQ(7u, formatter->alternativeLength());
    Field field{formatter.get(), "", {0, 0}};
    field.type("123456");
    EXPECT_EQ("123-456", field.text);
    EXPECT_EQ("complete", delegate->notices.back());
    field.type("7");
    EXPECT_EQ("123-456-7", field.text);
    EXPECT_EQ("progress", delegate->notices.back());
}

}  // namespace
