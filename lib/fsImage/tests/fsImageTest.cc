/*
 * Takes the volume interface through its whole cycle on temporary floppy images and checks its
 * result codes. A volume handle yields a root directory, which yields files; each is closed before
 * the one it came from. Content is checked from outside as well, through the raw image bytes and
 * mtype.
 */
#include <gtest/gtest.h>

#include <string>

#include "fsImage.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

TEST(FSImage, FormatWriteReadAndSkipBoot)
{
    TempDir dir;
    std::string path = dir.file("a.flp");
    FSImageVolume *volume = nullptr;
    ASSERT_EQ(FSImage_FormatVolume(nullptr, path.c_str(), FSIMAGE_FAT_FILE_SYSTEM, 1, &volume),
              0);
    ASSERT_EQ(FSImage_SkipVolumeBoot(volume, FSIMAGE_FAT_FILE_SYSTEM), 0);
    FSImageDir *root = nullptr;
    ASSERT_EQ(FSImage_OpenRootDirectory(volume, &root), 0);
    FSImageFile *file = nullptr;
    ASSERT_EQ(FSImage_CreateFile(root, "notes.txt", &file), 0);
    int64 written = 0;
    ASSERT_EQ(FSImage_WriteFile(file, 0, "hello", 5, &written), 0);
    EXPECT_EQ(written, 5);
    // Cuts "hello" to "hell", which is why the sizes and contents below expect 4 bytes.
    ASSERT_EQ(FSImage_SetFileSize(file, 4), 0);
    FSImage_Close(file);
    EXPECT_EQ(FSImage_GetEntryCount(root), 1);
    Bool exists = FALSE;
    char *name = nullptr;
    uint32 size = 0;
    ASSERT_EQ(FSImage_GetCatInfo(root, 0, &exists, &name, nullptr, nullptr, &size), 0);
    EXPECT_TRUE(exists);
    EXPECT_STREQ(name, "NOTES.TXT");
    EXPECT_EQ(size, 4u);
    free(name);
    // One past the last entry still returns 0; only exists tells the caller that the listing is
    // over.
    ASSERT_EQ(FSImage_GetCatInfo(root, 1, &exists, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(exists);
    FSImage_Close(root);
    FSImage_Close(volume);

    std::string image = ReadFile(path);
    // The jump's second byte is its displacement, counted from the end of the two-byte
    // instruction: 0x5A would give 92. The cast keeps a value above 127 from turning negative.
    size_t target = (uint8_t)image[1] + 2;
    EXPECT_EQ((uint8_t)image[target], 0xCD);
    EXPECT_EQ((uint8_t)image[target + 1], 0x18);
    EXPECT_EQ(RunTool("mtype -i '" + path + "' ::notes.txt"), "hell");

    ASSERT_EQ(FSImage_OpenVolume(nullptr, path.c_str(), FSIMAGE_FAT_FILE_SYSTEM, &volume), 0);
    ASSERT_EQ(FSImage_OpenRootDirectory(volume, &root), 0);
    ASSERT_EQ(FSImage_OpenFile(root, "NOTES.TXT", &file), 0);
    char buffer[8] = {};
    int64 got = 0;
    ASSERT_EQ(FSImage_ReadFile(file, 0, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(std::string(buffer, got), "hell");
    // The offset is passed by value, so got can serve as both offset and output. Reading exactly
    // at the end succeeds with 0 bytes.
    ASSERT_EQ(FSImage_ReadFile(file, got, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(got, 0);
    uint32 fileSize = 0;
    EXPECT_EQ(FSImage_GetFileSize(file, &fileSize), 0);
    EXPECT_EQ(fileSize, 4u);
    FSImage_Close(file);
    EXPECT_NE(FSImage_OpenFile(root, "absent.txt", &file), 0);
    FSImage_Close(root);
    FSImage_Close(volume);
}

TEST(FSImage, VolumeResultCodes)
{
    TempDir dir;
    // 100 bytes do not even fill one 512-byte sector, so this cannot be a FAT image.
    std::string junk = dir.write("junk.flp", std::string(100, 'x'));
    FSImageVolume *volume = nullptr;
    struct Case {
        const char *what;
        const char *path;
        int type;
        FSImageVolume **out;
        FSImageResult open;
    } cases[] = {
        {"no path", nullptr, 1, &volume, FSIMAGE_VOLUME_E_ARGS},
        {"no out", junk.c_str(), 1, nullptr, FSIMAGE_VOLUME_E_ARGS},
        {"not FAT", junk.c_str(), 2, &volume, FSIMAGE_VOLUME_E_TYPE},
        {"not an image", junk.c_str(), 1, &volume, FSIMAGE_VOLUME_E_FAILED},
        {"absent", "/nonexistent/x.flp", 1, &volume, FSIMAGE_VOLUME_E_FAILED},
    };
    // Rows fail on purpose, so there is nothing to close. The type row uses the junk file too, so
    // its code shows that the type is judged before the contents.
    for (const Case &c : cases) {
        EXPECT_EQ(FSImage_OpenVolume(nullptr, c.path, c.type, c.out), c.open) << c.what;
    }
    EXPECT_EQ(FSImage_FormatVolume(nullptr, dir.file("b.flp").c_str(), 2, 1, &volume),
              FSIMAGE_VOLUME_E_TYPE);
    EXPECT_EQ(FSImage_SkipVolumeBoot(nullptr, 1), FSIMAGE_VOLUME_E_ARGS);
    ASSERT_EQ(FSImage_FormatVolume(nullptr, dir.file("c.flp").c_str(), 1, 1, &volume), 0);
    // The type is checked again on an open volume, although the volume was formatted with type 1.
    EXPECT_EQ(FSImage_SkipVolumeBoot(volume, 2), FSIMAGE_VOLUME_E_TYPE);
    FSImage_Close(volume);
}

// A longer file formatted over becomes exactly the floppy image.
TEST(FSImage, FormattingOverALongerFileShortensIt)
{
    TempDir dir;
    // More than twice the image's length and filled with a non-zero byte, so old content would
    // show up either as extra length or as 0xAA in the data area.
    std::string path = dir.write("d.flp", std::string(2 * 1474560 + 7, '\xaa'));
    FSImageVolume *volume = nullptr;
    ASSERT_EQ(FSImage_FormatVolume(nullptr, path.c_str(), FSIMAGE_FAT_FILE_SYSTEM, 1, &volume), 0);
    FSImage_Close(volume);
    std::string image = ReadFile(path);
    EXPECT_EQ(image.size(), 1474560u);
    // The data area (its last sector here) is free and empty.
    EXPECT_EQ(image.substr(image.size() - 512), std::string(512, '\0'));
}

}  // namespace
