/*
 * Checks that a backup exclusion mark stays with a file through a rename and can be cleared, and
 * that null or missing paths give an errno value from the setter and false from the query.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>

#include "backupExclusion.h"
#include "testSupport.h"

using ombrix::test::TempDir;

TEST(BackupExclusion, MarkFollowsTheFile)
{
    TempDir dir;
    std::string path = dir.write("f", "");
    int error = CSBackupSetItemExcluded(path.c_str(), TRUE, FALSE);
    // The mark needs user extended attributes; where they are not supported the case is skipped
    // instead of failed.
    if (error == ENOTSUP) {
        GTEST_SKIP() << "no user extended attributes here";
    }
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(CSBackupIsItemExcluded(path.c_str()));
    std::string moved = dir.file("g");
    // Only the name changes here, so the mark has to belong to the file and not to its path.
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    EXPECT_TRUE(CSBackupIsItemExcluded(moved.c_str()));

    EXPECT_EQ(CSBackupSetItemExcluded(moved.c_str(), FALSE, TRUE), 0);
    EXPECT_FALSE(CSBackupIsItemExcluded(moved.c_str()));
    // Clearing an unmarked file is fine.
    EXPECT_EQ(CSBackupSetItemExcluded(moved.c_str(), FALSE, FALSE), 0);
}

TEST(BackupExclusion, BadPaths)
{
    TempDir dir;
    EXPECT_EQ(CSBackupSetItemExcluded(NULL, TRUE, FALSE), EFAULT);
    EXPECT_EQ(CSBackupSetItemExcluded(dir.file("none").c_str(), TRUE, FALSE), ENOENT);
    EXPECT_FALSE(CSBackupIsItemExcluded(NULL));
    EXPECT_FALSE(CSBackupIsItemExcluded(dir.file("none").c_str()));
}
