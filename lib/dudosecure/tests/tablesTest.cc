#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookupTable.h"
#include "pathInfoTable.h"

namespace {

class TablesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(MemPool_InitMalloc(&pool)); }

    // "path rank/groupSize" of every entry, in table order.
    std::vector<std::string> Entries(PathInfoTable *table)
    {
        std::vector<std::string> out;
        for (int32 i = 0; i < table->count; i++) {
            PathInfoEntry *e = PathInfoTable_Entry(table, i, &pool);
            out.push_back(std::string(PathInfoTable_Path(e, &pool)) + " " +
                          std::to_string(e->rank) + "/" + std::to_string(e->groupSize));
        }
        return out;
    }

    MemPool pool;
};

TEST_F(TablesTest, PathInfoOrdersByDepthThenCaseInsensitively)
{
    struct Case {
        std::vector<const char *> inserts;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"/b/", "/A/"}, {"/A/ 0/2", "/b/ 1/2"}},
        {{"/a/b/", "/"}, {"/ 0/1", "/a/b/ 0/1"}},
        {{"/x/y/", "/c/", "/B/", "/a/", "/x/a/"},
         {"/a/ 0/3", "/B/ 1/3", "/c/ 2/3", "/x/a/ 0/2", "/x/y/ 1/2"}},
        {{"/b/", "/B/"}, {"/b/ 0/2", "/B/ 1/2"}},
    };
    for (const Case &c : cases) {
        PathInfoTable table = {};
        ASSERT_TRUE(PathInfoTable_Init(&table, 1, &pool));
        for (const char *path : c.inserts) {
            PathInfoTable_Insert(&table, path, 7, &pool);
        }
        EXPECT_EQ(c.expected, Entries(&table)) << c.inserts[0];
        EXPECT_GE(table.capacity, table.count);
        PathInfoTable_Destroy(&table, &pool);
        EXPECT_EQ(0, table.count);
    }
}

TEST_F(TablesTest, PathInfoInsertKeepsCursorAndValue)
{
    PathInfoTable table = {};
    PathInfoTable_Init(&table, 1, &pool);
    EXPECT_EQ(0, PathInfoTable_Insert(&table, "/m/", 1, &pool));
    table.cursor = 1;
    EXPECT_EQ(0, PathInfoTable_Insert(&table, "/a/", 2, &pool));
    EXPECT_EQ(2, table.cursor);
    EXPECT_EQ(2, PathInfoTable_Insert(&table, "/z/", 3, &pool));
    EXPECT_EQ(2, table.cursor);
    EXPECT_EQ(1u, PathInfoTable_Entry(&table, 1, &pool)->value);
    EXPECT_EQ(2, PathInfoTable_Entry(&table, 0, &pool)->depth);
    PathInfoTable_Destroy(&table, &pool);
}

TEST_F(TablesTest, LookupReusesFreeSlotsAndGrowsOnSet)
{
    LookupTable table = {};
    LookupTable_Init(&table, 2, &pool);
    EXPECT_EQ(0, LookupTable_Add(&table, 10, &pool));
    EXPECT_EQ(1, LookupTable_Add(&table, 11, &pool));
    EXPECT_EQ(2, LookupTable_Add(&table, 12, &pool));
    LookupTable_Remove(&table, 1, &pool);
    EXPECT_FALSE(LookupTable_IsUsed(&table, 1, &pool));
    EXPECT_EQ(1, LookupTable_Add(&table, 21, &pool));
    EXPECT_EQ(21u, LookupTable_Get(&table, 1, &pool)->value);
    EXPECT_EQ(3, LookupTable_Count(&table));
    LookupTable_Destroy(&table, &pool);

    LookupTable_Init(&table, 1, &pool);
    EXPECT_EQ(5u, LookupTable_Set(&table, 10, 5, &pool));
    EXPECT_EQ(11, LookupTable_Count(&table));
    EXPECT_GT(table.capacity, table.count);
    for (int32 i = 0; i < 10; i++) {
        EXPECT_FALSE(LookupTable_IsUsed(&table, i, &pool)) << i;
    }
    EXPECT_TRUE(LookupTable_IsUsed(&table, 10, &pool));
    EXPECT_FALSE(LookupTable_IsUsed(&table, 11, &pool));
    EXPECT_EQ(0, LookupTable_Add(&table, 6, &pool));
    LookupTable_Set(&table, 4, 7, &pool);

    std::vector<int32> visited;
    LookupTable_Rewind(&table);
    int32 index = 0;
    while (LookupTable_NextUsed(&table, &index, &pool) != NULL) {
        visited.push_back(index);
    }
    EXPECT_EQ((std::vector<int32>{0, 4, 10}), visited);
    EXPECT_EQ(-1, index);
    LookupTable_Destroy(&table, &pool);
    EXPECT_EQ(0, table.capacity);
}

}  // namespace
