/*
 * Checks the clipboard calls against a byte layout that the tests spell out themselves: a 4-byte
 * count, six slots of an exists byte, a 4-byte size and the data, then a one-byte changed flag.
 * Wire input is put together from U8, U32 and Slot, so a mistake made alike in serialising and
 * unserialising would still show. Clip holds a clipboard under test and turns its results into
 * byte strings that can be compared. The later tests act on slots directly and cover size limits,
 * slot numbers, empty items and copying.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "cpClipboard.h"
#include "dndTestBytes.h"

namespace {

// Ties the clipboard to a scope, so its items are released even when a failed ASSERT returns from
// the test early.
struct Clip {
    CPClipboard c;
    Clip() { CPClipboard_Init(&c); }
    ~Clip() { CPClipboard_Destroy(&c); }
    Bytes Item(int format)
    {
        void *buf;
        size_t size;
        if (!CPClipboard_GetItem(&c, format, &buf, &size)) {
            return "<none>";
        }
        return Bytes((const char *)buf, size);
    }
    Bytes Serialized()
    {
        DynBuf out;
        DynBuf_Init(&out);
        EXPECT_TRUE(CPClipboard_Serialize(&c, &out));
        Bytes b = Of(out);
        DynBuf_Destroy(&out);
        return b;
    }
};

// The size is written even for an absent slot: Slot(false, "") takes 1 + 4 = 5 bytes and
// Slot(true, "a") takes 6.
Bytes Slot(bool exists, const Bytes &data)
{
    return U8(exists) + U32((uint32)data.size()) + (exists ? data : "");
}

// 4 bytes of count, 6 * 5 bytes of absent slots and 1 flag byte make 35. The count is one more
// than the number of slots, hence 7 for six.
Bytes EmptyClipboardWire()
{
    Bytes wire = U32(7);
    for (int i = 0; i < 6; i++) {
        wire += Slot(false, "");
    }
    return wire + U8(1);
}

TEST(CPClipboard, EmptyClipboardIsThirtyFiveBytes)
{
    Clip clip;
    EXPECT_EQ(clip.Serialized(), EmptyClipboardWire());
    EXPECT_EQ(EmptyClipboardWire().size(), 35u);
}

TEST(CPClipboard, UnserialisesAroundTheChangedByte)
{
    Bytes wire = EmptyClipboardWire();
    // The flag is taken from the input just when exactly one byte follows the slots. With none
    // left, or with two as in the last case, the clipboard reads as changed whatever those bytes
    // hold.
    struct Case {
        const char *what;
        Bytes wire;
        bool changed;
    } cases[] = {
        {"all 35 bytes", wire, true},
        {"without the changed byte", wire.substr(0, 34), true},
        {"changed byte 0", wire.substr(0, 34) + U8(0), false},
        {"one extra byte", wire + "x", true},
        {"extra bytes ignore a cleared flag", wire.substr(0, 34) + U8(0) + "x", true},
    };
    for (const Case &c : cases) {
        Clip clip;
        ASSERT_TRUE(CPClipboard_Unserialize(&clip.c, c.wire.data(), c.wire.size())) << c.what;
        EXPECT_TRUE(CPClipboard_IsEmpty(&clip.c)) << c.what;
        EXPECT_EQ(CPClipboard_IsChanged(&clip.c), c.changed) << c.what;
    }
}

TEST(CPClipboard, RoundTripKeepsEverySlotAndTheFlag)
{
    Clip clip;
    // Indexed by format - 1, because slot numbers start at 1. Each slot gets different contents,
    // so swapped slots would be noticed.
    const char *const contents[] = {"text", "files", "rtf", "uri", "contents", "png"};
    for (int format = CPFORMAT_TEXT; format < CPFORMAT_MAX; format++) {
        const char *s = contents[format - 1];
        ASSERT_TRUE(CPClipboard_SetItem(&clip.c, format, s, strlen(s) + 1));
    }
    // A clipboard read without its flag counts as changed, so only a cleared flag proves that the
    // byte made the trip.
    CPClipboard_SetChanged(&clip.c, FALSE);
    Bytes wire = clip.Serialized();

    Clip back;
    ASSERT_TRUE(CPClipboard_Unserialize(&back.c, wire.data(), wire.size()));
    for (int format = CPFORMAT_TEXT; format < CPFORMAT_MAX; format++) {
        const char *s = contents[format - 1];
        EXPECT_EQ(back.Item(format), Bytes(s, strlen(s) + 1)) << format;
    }
    EXPECT_FALSE(CPClipboard_IsChanged(&back.c));
    EXPECT_EQ(back.Serialized(), wire);
}

TEST(CPClipboard, FormatCountLimitsTheSlotsRead)
{
    // A count of n reads n - 1 slots, up to six: 4 reads three, and 8 or 0xffffffff still read
    // six. A count of 0 reads none, so the subtraction must not wrap round.
    struct Case {
        uint32 count;
        int slotsRead;
    } cases[] = {{0, 0}, {1, 0}, {4, 3}, {7, 6}, {8, 6}, {0xffffffff, 6}};
    for (const Case &c : cases) {
        Bytes wire = U32(c.count);
        for (int slot = 1; slot <= c.slotsRead; slot++) {
            wire += Slot(true, Bytes(1, (char)('0' + slot)));
        }
        Clip clip;
        ASSERT_TRUE(CPClipboard_Unserialize(&clip.c, wire.data(), wire.size())) << c.count;
        for (int slot = 1; slot <= 6; slot++) {
            EXPECT_EQ(CPClipboard_ItemExists(&clip.c, slot), slot <= c.slotsRead)
                << c.count << " slot " << slot;
        }
    }
}

TEST(CPClipboard, MalformedInputFailsWholeAndLeavesNothing)
{
    // Each input breaks off or oversteps at a different step. The slot above the limit comes with
    // all of its bytes, so its size alone is the reason for refusal. The last case fails after a
    // first slot with data has been read, and that slot must be given up too.
    struct Case {
        const char *what;
        Bytes wire;
    } cases[] = {
        {"count cut short", Bytes("\x07\x00", 2)},
        {"size cut short", U32(7) + U8(1) + "\x05"},
        {"data cut short", U32(7) + U8(1) + U32(10) + "abcde"},
        {"slot above the limit",
         U32(2) + U8(1) + U32(CPCLIPITEM_MAX_SIZE + 1) + Bytes(CPCLIPITEM_MAX_SIZE + 1, 'x')},
        {"third slot missing", U32(7) + Slot(true, "a") + Slot(false, "")},
    };
    for (const Case &c : cases) {
        // Left uninitialised on purpose: the failing read itself has to put the items into the
        // empty state checked below.
        CPClipboard clip;
        EXPECT_FALSE(CPClipboard_Unserialize(&clip, c.wire.data(), c.wire.size())) << c.what;
        for (const CPClipItem &item : clip.items) {
            EXPECT_EQ(item.buf, nullptr) << c.what;
            EXPECT_FALSE(item.exists) << c.what;
        }
    }
}

TEST(CPClipboard, TextAndRichTextShareOneLimit)
{
    // The two texts may take 4194190 bytes together: 3000000 + 1194190 just fits, and one byte
    // more does not. Whichever is stored first, it is the rich text that goes and the plain text
    // that stays.
    struct Case {
        const char *what;
        int firstFormat;
        size_t firstSize;
        int secondFormat;
        size_t secondSize;
        bool richTextKept;
    } cases[] = {
        {"rich text after text", CPFORMAT_TEXT, 3000000, CPFORMAT_RTF, 2000000, false},
        {"text after rich text", CPFORMAT_RTF, 2000000, CPFORMAT_TEXT, 3000000, false},
        {"rich text filling the share", CPFORMAT_TEXT, 3000000, CPFORMAT_RTF, 1194190, true},
        {"text filling the share", CPFORMAT_RTF, 1194190, CPFORMAT_TEXT, 3000000, true},
        {"rich text one byte over", CPFORMAT_TEXT, 3000000, CPFORMAT_RTF, 1194191, false},
        {"text one byte over", CPFORMAT_RTF, 1194191, CPFORMAT_TEXT, 3000000, false},
    };
    for (const Case &c : cases) {
        Clip clip;
        const Bytes first(c.firstSize, 'f');
        const Bytes second(c.secondSize, 's');
        ASSERT_TRUE(CPClipboard_SetItem(&clip.c, c.firstFormat, first.data(), first.size()))
            << c.what;
        // Succeeds even when the item being stored is the rich text that gets dropped, so the
        // result alone does not tell whether it was kept.
        EXPECT_TRUE(CPClipboard_SetItem(&clip.c, c.secondFormat, second.data(), second.size()))
            << c.what;
        EXPECT_EQ(clip.Item(CPFORMAT_TEXT).size(), 3000000u) << c.what;
        EXPECT_EQ(CPClipboard_ItemExists(&clip.c, CPFORMAT_RTF), c.richTextKept) << c.what;
    }
}

TEST(CPClipboard, SlotLimitAtAndPastItsEdge)
{
    Clip clip;
    // Filling the slot first lets the last check see that the refused store emptied it.
    const Bytes atLimit(CPCLIPITEM_MAX_SIZE, 'p');
    EXPECT_TRUE(CPClipboard_SetItem(&clip.c, CPFORMAT_IMG_PNG, atLimit.data(), atLimit.size()));
    const Bytes pastLimit(CPCLIPITEM_MAX_SIZE + 1, 'p');
    EXPECT_FALSE(
        CPClipboard_SetItem(&clip.c, CPFORMAT_IMG_PNG, pastLimit.data(), pastLimit.size()));
    // A refused store has still emptied the slot.
    EXPECT_EQ(clip.Item(CPFORMAT_IMG_PNG), "<none>");
}

TEST(CPClipboard, SlotNumbersOutsideOneToSixAreRefused)
{
    Clip clip;
    for (int format : {0, 7, -1}) {
        void *buf;
        size_t size;
        EXPECT_FALSE(CPClipboard_SetItem(&clip.c, format, "x", 1)) << format;
        EXPECT_FALSE(CPClipboard_GetItem(&clip.c, format, &buf, &size)) << format;
        EXPECT_FALSE(CPClipboard_ClearItem(&clip.c, format)) << format;
        EXPECT_FALSE(CPClipboard_ItemExists(&clip.c, format)) << format;
    }
}

TEST(CPClipboard, EmptySlotExistsWithoutCountingAsContent)
{
    Clip clip;
    // A store of size 0 succeeds, and CPClipboard_GetItem then finds the slot, but
    // CPClipboard_ItemExists and CPClipboard_IsEmpty treat it as no content.
    ASSERT_TRUE(CPClipboard_SetItem(&clip.c, CPFORMAT_TEXT, NULL, 0));
    EXPECT_EQ(clip.Item(CPFORMAT_TEXT), "");
    EXPECT_FALSE(CPClipboard_ItemExists(&clip.c, CPFORMAT_TEXT));
    EXPECT_TRUE(CPClipboard_IsEmpty(&clip.c));
}

TEST(CPClipboard, CopyReplacesEverySlotAndTheFlag)
{
    Clip src;
    Clip dest;
    ASSERT_TRUE(CPClipboard_SetItem(&src.c, CPFORMAT_TEXT, "new", 3));
    CPClipboard_SetChanged(&src.c, FALSE);
    // The destination starts with a longer text and with an image the source lacks, so leftovers
    // from either would show up after the copy.
    ASSERT_TRUE(CPClipboard_SetItem(&dest.c, CPFORMAT_TEXT, "old text", 8));
    ASSERT_TRUE(CPClipboard_SetItem(&dest.c, CPFORMAT_IMG_PNG, "stale", 5));
    ASSERT_TRUE(CPClipboard_Copy(&dest.c, &src.c));
    EXPECT_EQ(dest.Item(CPFORMAT_TEXT), "new");
    EXPECT_EQ(dest.Item(CPFORMAT_IMG_PNG), "<none>");
    EXPECT_FALSE(CPClipboard_IsChanged(&dest.c));
    EXPECT_EQ(dest.Serialized(), src.Serialized());
}

}  // namespace
