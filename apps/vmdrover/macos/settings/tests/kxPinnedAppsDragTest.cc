// The pinned-applications table's drags: what the drag pasteboard carries (read back by
// xmllint), which pasteboard contents a drop accepts, and the order a drop makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitPasteboard.h"
#include "foundationValues.h"
#include "kxPinnedAppsDrag.h"
#include "testSupport.h"

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

std::string Plist(const std::string &body)
{
    return kHead + body + "\n</plist>\n";
}

NSPasteboard *DragPasteboard(const std::string &bytes)
{
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxPinnedAppsDragTest");
    pasteboard->declareTypes({KXPinnedAppsDragType}, nullptr);
    EXPECT_TRUE(pasteboard->setData(bytes.data(), bytes.size(), KXPinnedAppsDragType));
    return pasteboard;
}

TEST(KXPinnedAppsDragTest, TheTypeIsTheMakersPrivateOne)
{
    EXPECT_STREQ("com.ombrix.halvar.PINNED_APPS_TABLE_VIEW_DRAG_TYPE", KXPinnedAppsDragType);
}

TEST(KXPinnedAppsDragTest, TheRowsTravelAsAnArrayOfIntegers)
{
    NSAutoreleasePool pool;
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxPinnedAppsDragWrite");
    ASSERT_TRUE(KXWritePinnedAppsDrag(pasteboard, {4, 0, 2}, nullptr));
    EXPECT_EQ(std::vector<std::string>{KXPinnedAppsDragType}, pasteboard->types());
    NSData *data = pasteboard->dataForType(KXPinnedAppsDragType);
    ASSERT_NE(nullptr, data);
    ombrix::test::TempDir dir;
    const std::string path = dir.write("drag.plist", NSDataBytes(data));
    EXPECT_EQ("3",
              ombrix::test::RunToolLine("xmllint --xpath 'count(/plist/array/*)' '" + path + "'"));
    EXPECT_EQ("3", ombrix::test::RunToolLine("xmllint --xpath 'count(/plist/array/integer)' '" +
                                             path + "'"));
    EXPECT_EQ("0 2 4", ombrix::test::RunToolLine("xmllint --xpath '/plist/array/integer/text()' '" +
                                                 path + "' | tr '\\n' ' ' | sed 's/ *$//'; echo"));
}

TEST(KXPinnedAppsDragTest, ADropTakesOnlyRowNumbersOfTheTableFromTheTable)
{
    struct Case {
        const char *name;
        std::string bytes;
        bool fromTable;
        std::optional<std::vector<long>> rows;  // of a table of five rows
    };
    const std::vector<Case> cases = {
        {"rows in any order", Plist("<array><integer>3</integer><integer>1</integer></array>"),
         true, std::vector<long>{1, 3}},
        {"every row",
         Plist("<array><integer>0</integer><integer>1</integer><integer>2</integer>"
               "<integer>3</integer><integer>4</integer></array>"),
         true, std::vector<long>{0, 1, 2, 3, 4}},
        {"from another source", Plist("<array><integer>1</integer></array>"), false, std::nullopt},
        {"past the last row", Plist("<array><integer>5</integer></array>"), true, std::nullopt},
        {"negative", Plist("<array><integer>-1</integer></array>"), true, std::nullopt},
        {"huge", Plist("<array><integer>9223372036854775807</integer></array>"), true,
         std::nullopt},
        {"twice", Plist("<array><integer>2</integer><integer>2</integer></array>"), true,
         std::nullopt},
        {"empty array", Plist("<array/>"), true, std::nullopt},
        {"a fraction", Plist("<array><real>1.5</real></array>"), true, std::nullopt},
        {"a whole real", Plist("<array><real>1</real></array>"), true, std::vector<long>{1}},
        {"a boolean", Plist("<array><true/></array>"), true, std::nullopt},
        {"a string", Plist("<array><string>1</string></array>"), true, std::nullopt},
        {"nested array", Plist("<array><array><integer>1</integer></array></array>"), true,
         std::nullopt},
        {"a dictionary", Plist("<dict><key>a</key><integer>1</integer></dict>"), true,
         std::nullopt},
        {"a bare number", Plist("<integer>1</integer>"), true, std::nullopt},
        {"a keyed archive",
         Plist("<dict><key>$archiver</key><string>NSKeyedArchiver</string><key>$objects</key>"
               "<array><string>$null</string></array></dict>"),
         true, std::nullopt},
        {"not a property list", "\x01\x02garbage", true, std::nullopt},
        {"nothing", "", true, std::nullopt},
    };
    int table = 0, other = 0;
    for (const Case &c : cases) {
        NSAutoreleasePool pool;
        NSPasteboard *pasteboard = DragPasteboard(c.bytes);
        id source = c.fromTable ? (id)&table : (id)&other;
        EXPECT_EQ(c.rows, KXReadPinnedAppsDrag(pasteboard, source, (id)&table, 5)) << c.name;
    }
}

TEST(KXPinnedAppsDragTest, APasteboardWithoutTheTypeOrNoSourceGivesNothing)
{
    NSAutoreleasePool pool;
    int table = 0;
    NSPasteboard *pasteboard = NSPasteboard::pasteboardWithName("kxPinnedAppsDragOther");
    pasteboard->declareTypes({NSStringPboardType}, nullptr);
    pasteboard->setString(NSString::stringWithUTF8String("1"), NSStringPboardType);
    EXPECT_EQ(std::nullopt, KXReadPinnedAppsDrag(pasteboard, (id)&table, (id)&table, 5));
    ASSERT_TRUE(KXWritePinnedAppsDrag(pasteboard, {1}, nullptr));
    EXPECT_EQ(std::nullopt, KXReadPinnedAppsDrag(pasteboard, nullptr, nullptr, 5));
    EXPECT_EQ(std::vector<long>{1}, KXReadPinnedAppsDrag(pasteboard, (id)&table, (id)&table, 5));
}

TEST(KXPinnedAppsDragTest, ADropPutsTheMovedRowsBeforeTheDropRowInTheirOldOrder)
{
    struct Case {
        const char *name;
        long count;
        std::vector<long> moved;
        long dropRow;
        std::vector<long> order;
        long start;
    };
    const std::vector<Case> cases = {
        {"three to the end", 6, {0, 2, 3}, 6, {1, 4, 5, 0, 2, 3}, 3},
        {"last to the top", 4, {3}, 0, {3, 0, 1, 2}, 0},
        {"first down past one", 4, {0}, 2, {1, 0, 2, 3}, 1},
        {"onto its own place", 4, {1}, 1, {0, 1, 2, 3}, 1},
        {"just below itself", 4, {1}, 2, {0, 1, 2, 3}, 1},
        {"scattered into the middle", 6, {0, 5}, 3, {1, 2, 0, 5, 3, 4}, 2},
        {"all of them", 3, {0, 1, 2}, 1, {0, 1, 2}, 0},
        {"a drop row past the end", 3, {0}, 9, {1, 2, 0}, 2},
    };
    for (const Case &c : cases) {
        KXPinnedAppsOrder order = KXReorderPinnedApps(c.count, c.moved, c.dropRow);
        EXPECT_EQ(c.order, order.rows) << c.name;
        EXPECT_EQ(c.start, order.movedStart) << c.name;
    }
}

}  // namespace
