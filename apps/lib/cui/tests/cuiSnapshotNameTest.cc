// Numbered snapshot names read and made as plain text from catalogue patterns.
#include <gtest/gtest.h>

#include <optional>

#include "cuiSnapshotName.h"

namespace {

TEST(CuiSnapshotNameTest, APatternNeedsExactlyOneNumberAndNoOtherConversion)
{
    struct Row {
        const char *pattern;
        bool usable;
        const char *prefix;
        const char *suffix;
    };
    const Row rows[] = {
        {"Snapshot %d", true, "Snapshot ", ""},
        {"%d. Aufnahme (100%%)", true, "", ". Aufnahme (100%)"},
        {"Snapshot", false, "", ""},
        {"Snapshot %d of %d", false, "", ""},
        {"Snapshot %s", false, "", ""},
        {"%n Snapshot %d", false, "", ""},
        {"Snapshot %d%", false, "", ""},
        {"Snapshot %%d", false, "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.pattern);
        auto parts = cui::SnapshotName_ParsePattern(row.pattern);
        ASSERT_EQ(row.usable, parts.has_value());
        if (parts) {
            EXPECT_EQ(row.prefix, parts->prefix);
            EXPECT_EQ(row.suffix, parts->suffix);
        }
    }
}

TEST(CuiSnapshotNameTest, TheNumberIsReadAsScanfWouldAndAnOverflowIsIgnored)
{
    struct Row {
        const char *pattern;
        const char *name;
        std::optional<int> number;
    };
    const Row rows[] = {
        {"Snapshot %d", "Snapshot 7", 7},
        {"Snapshot %d", "Snapshot    12", 12},
        {"Snapshot %d", "Snapshot-3", -3},
        {"Snapshot %d", "Snapshot  -3", -3},
        {"Snapshot %d", "Snapshot 4 (copy)", 4},
        {"Snapshot %d", "Snapshot", std::nullopt},
        {"Snapshot %d", "snapshot 7", std::nullopt},
        {"Snapshot %d", "My first", std::nullopt},
        {"Snapshot %d", "Snapshot 2147483647", 2147483647},
        {"Snapshot %d", "Snapshot 2147483648", std::nullopt},
        {"Snapshot %d", "Snapshot -2147483648", -2147483647 - 1},
        {"Snapshot %d", "Snapshot 99999999999999999999999", std::nullopt},
        {"Snapshot\t%d", "Snapshot9", 9},
        {"%d. Aufnahme", "3. Aufnahme", 3},
        {"%d. Aufnahme", "3 Aufnahme", std::nullopt},
        {"Copy (%d)", "Copy (5", std::nullopt},
        {"Copy (%d)", "Copy (5)", 5},
        {"Snapshot %d", "Snapshot \xff\xfe", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " / " + row.name);
        auto parts = cui::SnapshotName_ParsePattern(row.pattern);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(row.number, cui::SnapshotName_ScanNumber(*parts, row.name));
    }
}

TEST(CuiSnapshotNameTest, FormatPutsTheNumberInPlaceWithoutReadingConversions)
{
    auto parts = cui::SnapshotName_ParsePattern("%d%% done, Snapshot");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ("8% done, Snapshot", cui::SnapshotName_Format(*parts, 8));
    EXPECT_EQ(8, cui::SnapshotName_ScanNumber(*parts, cui::SnapshotName_Format(*parts, 8)));
}

}  // namespace
