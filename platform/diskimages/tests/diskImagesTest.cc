// Partition tables written by sfdisk, read back with their content types; and refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskImages.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Flattens a table into "number:type" strings so one vector comparison covers count, order,
// numbers and names. A refusal gives the single entry "none" and leaves *gpt untouched.
std::vector<std::string> Parse(const std::string &bytes, bool *gpt)
{
    DiskImagesTable table;
    std::vector<std::string> out;
    if (!DiskImages_ParseTable((const uint8 *)bytes.data(), bytes.size(), &table)) {
        return {"none"};
    }
    if (gpt != NULL) {
        *gpt = table.gpt;
    }
    for (size_t i = 0; i < table.count; i++) {
        out.push_back(std::to_string(table.partitions[i].number) + ":" +
                      table.partitions[i].contentType);
    }
    return out;
}

TEST(DiskImagesTable, TablesWrittenBySfdisk)
{
    if (CommandOutput("command -v sfdisk").empty()) {
        GTEST_SKIP() << "needs sfdisk";
    }
    TempDir dir;
    // In the first case the type 5 entry takes slot 2 but is not expected back, while the entries
    // after it keep their slot numbers 3 and 4.
    struct Case {
        const char *script;
        bool gpt;
        std::vector<std::string> want;
    } cases[] = {
        {"label: dos\\nsize=2048, type=c\\nsize=2048, type=5\\nsize=2048, type=83\\n"
         "size=1024, type=ef\\n",
         false, {"1:DOS_FAT_32", "3:Linux", "4:EFI"}},
        {"label: dos\\nsize=2048, type=42\\nsize=2048, type=af\\nsize=2048, type=7\\n", false,
         {"1:Windows_LDM", "2:Apple_HFS", "3:Windows_NTFS"}},
        {"label: gpt\\nsize=2048, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
         "size=2048, type=48465300-0000-11AA-AA11-00306543ECAC\\n"
         "size=2048, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n"
         "size=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n",
         true, {"1:EFI", "2:Apple_HFS", "3:Linux", "4:Microsoft_Basic_Data"}},
    };
    for (const auto &c : cases) {
        std::string image = dir.file("image");
        RunTool("rm -f '" + image + "'; truncate -s 16M '" + image + "'; printf '" + c.script +
                "' | sfdisk -q '" + image + "'");
        // 34 sectors are 17408 bytes: the MBR, the GPT header and 32 sectors holding 128 entries
        // of 128 bytes.
        std::string head = ReadFile(image).substr(0, 34 * 512);
        // Starts as the opposite of the expected value, so a refusal, which never writes it, fails
        // the check below.
        bool gpt = !c.gpt;
        EXPECT_EQ(c.want, Parse(head, &gpt)) << c.script;
        EXPECT_EQ(c.gpt, gpt);
    }
}

TEST(DiskImagesTable, Refusals)
{
    std::string mbr(512, '\0');
    EXPECT_EQ(std::vector<std::string>{"none"}, Parse(mbr, NULL));  // no signature
    mbr[510] = '\x55';
    mbr[511] = '\xaa';
    EXPECT_EQ(std::vector<std::string>{"none"}, Parse(mbr, NULL));  // no entries
    // The first entry starts at byte 446, with its type at offset 4 and its little-endian sector
    // count at offset 12, here 1.
    mbr[446 + 4] = '\xee';
    mbr[446 + 12] = 1;
    EXPECT_EQ(std::vector<std::string>{"none"}, Parse(mbr, NULL));  // protective, no header
    // Shorter than one sector, so the signature at bytes 510 and 511 is cut off.
    EXPECT_EQ(std::vector<std::string>{"none"}, Parse(mbr.substr(0, 100), NULL));
}

}  // namespace
