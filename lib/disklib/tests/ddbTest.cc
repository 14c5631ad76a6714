/*
 * Checks the disk database, a store of text values under case-sensitive keys: the order in which
 * it lists keys, what it logs when a value changes, and how it reads a value as a number. Values
 * are set through printf-style formats.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ddb.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// The library hands over an array ended by a null pointer, and the caller frees both the strings
// and the array. An empty database still gives an array, with the null pointer first.
std::vector<std::string> Keys(const DiskLibDB *db)
{
    std::vector<std::string> out;
    char **keys = DiskLibDB_GetKeys(db);
    for (char **k = keys; *k != NULL; k++) {
        out.push_back(*k);
        free(*k);
    }
    free(keys);
    return out;
}

TEST(DiskDatabaseTest, NewestKeyFirstAndCaseMatters)
{
    DiskLibDB *db = DiskLibDB_Create();
    EXPECT_TRUE(Keys(db).empty());
    DiskLibDB_Set(db, "one", "%s", "1");
    DiskLibDB_Set(db, "two", "%d", 2);
    DiskLibDB_Set(db, "three", "%s", "3");
    DiskLibDB_Set(db, "UUID", "%s", "a");
    DiskLibDB_Set(db, "uuid", "%s", "b");
    DiskLibDB_Set(db, "two", "%s", "22");
    // New keys go to the front, but setting "two" again replaces its value and leaves it in place.
    EXPECT_EQ(Keys(db), (std::vector<std::string>{"uuid", "UUID", "three", "two", "one"}));
    EXPECT_EQ(TakeString(DiskLibDB_Get(db, "UUID")), "a");
    EXPECT_EQ(TakeString(DiskLibDB_Get(db, "two")), "22");
    EXPECT_EQ(DiskLibDB_Get(db, "Two"), nullptr);
    DiskLibDB_Destroy(db);
}

TEST(DiskDatabaseTest, OnlyAChangedValueIsLogged)
{
    LogCapture log;
    DiskLibDB *db = DiskLibDB_Create();
    DiskLibDB_Set(db, "adapterType", "%s", "ide");
    DiskLibDB_Set(db, "adapterType", "%s", "ide");
    EXPECT_EQ(log.count("DISKLIB-DDB"), 0u);
    DiskLibDB_Set(db, "adapterType", "%s", "lsilogic");
    EXPECT_TRUE(log.contains("DISKLIB-DDB   : \"adapterType\" = \"lsilogic\" (was \"ide\")\n"));
    // This count must come before the dump, whose lines carry the same prefix.
    EXPECT_EQ(log.count("DISKLIB-DDB"), 1u);
    DiskLibDB_Dump(db);
    EXPECT_TRUE(log.contains("DISKLIB-DDB   :          adapterType = 'lsilogic'\n"));
    DiskLibDB_Destroy(db);
}

TEST(DiskDatabaseTest, GetIntReadsTheLeadingNumber)
{
    DiskLibDB *db = DiskLibDB_Create();
    DiskLibDB_Set(db, "a", "%s", "12abc");
    DiskLibDB_Set(db, "b", "%s", "abc");
    int v = 0;
    EXPECT_TRUE(DiskLibDB_GetInt(db, "a", &v));
    EXPECT_EQ(v, 12);
    // A value without a leading number and a missing key both give FALSE.
    EXPECT_FALSE(DiskLibDB_GetInt(db, "b", &v));
    EXPECT_FALSE(DiskLibDB_GetInt(db, "c", &v));
    DiskLibDB_Destroy(db);
}

}  // namespace
