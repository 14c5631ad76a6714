// The facts of an open disk, their write-back, the creation parameters derived from an open
// disk, and the disk database through the handle.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "createHelper.h"
#include "createParam.h"
#include "diskLibInt.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

// Gives each test its own new disk of 8192 sectors, split sparse, without a parent and open for
// writing. The framework builds a new fixture and runs SetUp for each test, so a test may change
// the descriptor or the database without disturbing the next one.
class DiskInfoTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        path_ = dir_.file("disk.vmdk");
        DiskLibCreateParam p = TestCreateParam(DISKLIB_CREATETYPE_2GBMAX_SPARSE, path_, 8192);
        // The clone test passes 0 as the adapter and still expects this one, which shows that the
        // value came from the source disk.
        p.adapterType = DISKLIB_ADAPTER_BUSLOGIC;
        ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        ASSERT_EQ(DiskLib_Open(path_.c_str(), DISKLIB_OPEN_PARENTS, NULL, &handle_),
                  (DiskLibError)DISKLIB_SUCCESS);
    }
    void TearDown() override
    {
        // The framework runs TearDown even after an assertion in SetUp has failed, and handle_ may
        // then still be null.
        if (handle_ != nullptr) {
            DiskLib_Close(handle_);
        }
        DiskLib_Exit();
    }

    TempDir dir_;
    std::string path_;
    DiskHandle handle_ = nullptr;
};

TEST_F(DiskInfoTest, InfoDescribesTheDisk)
{
    DiskLibInfo *info = NULL;
    ASSERT_EQ(DiskLib_GetInfo(handle_, &info), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(info->capacity, 8192u);
    EXPECT_EQ(info->createType, DISKLIB_CREATETYPE_2GBMAX_SPARSE);
    // Without a parent the chain is a single link, named by the path given to the open; the parent
    // hint is null and the parent's content ID is 0xffffffff.
    EXPECT_EQ(info->numLinks, 1);
    EXPECT_EQ(std::string(info->linkFileNames[0]), path_);
    EXPECT_EQ(info->parentFileNameHint, nullptr);
    EXPECT_EQ(info->parentContentID, 0xffffffffu);
    EXPECT_TRUE(info->contentUnchanged);
    EXPECT_EQ(info->openFlags, (uint32)DISKLIB_OPEN_PARENTS);
    EXPECT_EQ(info->extentAux1, 0);
    EXPECT_EQ(info->extentAux2, -1);
    EXPECT_EQ(info->devicePath, nullptr);
    EXPECT_FALSE(info->descriptorEncrypted);
    DiskLib_FreeInfo(info);
    DiskLib_FreeInfo(NULL);
}

TEST_F(DiskInfoTest, InvalidCallsAreRefused)
{
    LogCapture log;
    DiskLibInfo *info = NULL;
    // The address of a local variable is not null, yet no open returned it, so a null check alone
    // would not refuse it.
    DiskHandle bogus = (DiskHandle)&info;
    EXPECT_EQ(DiskLib_GetInfo(bogus, &info), (DiskLibError)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains("DISKLIB-LIB   : Failed to get info : "));
    // The handle is good here and only the place for the result is missing.
    EXPECT_EQ(DiskLib_GetInfo(handle_, NULL), (DiskLibError)DISKLIB_INVAL);
    EXPECT_EQ(DiskLib_SetInfo(bogus, info), (DiskLibError)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains("DISKLIB-LIB   : Failed to set info : "));
    EXPECT_EQ(DiskLib_GetContentID(handle_, NULL), (DiskLibError)DISKLIB_INVAL);
    EXPECT_EQ(DiskLib_DBEnum(bogus), nullptr);
}

// The descriptor's lines in order (the database's order is the writer's choice).
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    // For "b\na\n" the pieces start at 0 and 2; at then becomes 4, the size, so the final newline
    // adds no empty line. An empty line in the middle is kept as an empty string.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        // Without this clamp a last line lacking its newline would make end + 1 wrap to 0 and the
        // loop would start again from the top.
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Writing back an unchanged record changes no fact; a changed one lands in the descriptor.
TEST_F(DiskInfoTest, SetInfoWritesOnlyWhatChanged)
{
    std::string before = ReadFile(path_);
    DiskLibInfo *info = NULL;
    ASSERT_EQ(DiskLib_GetInfo(handle_, &info), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_SetInfo(handle_, info), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(Lines(ReadFile(path_)), Lines(before));

    info->contentID = 0x12345678;
    info->parentContentID = 0x9abcdef0;
    // The record's strings live on the heap, so the old hint is freed and the new one made with
    // strdup rather than pointed at a literal. This disk's hint is null, which free accepts.
    free(info->parentFileNameHint);
    info->parentFileNameHint = strdup("base.vmdk");
    ASSERT_EQ(DiskLib_SetInfo(handle_, info), (DiskLibError)DISKLIB_SUCCESS);
    DiskLib_FreeInfo(info);
    // The disk is still open when the file is read, so the new values must have been written by
    // DiskLib_SetInfo itself and not by the close. The IDs appear in hexadecimal without 0x.
    std::string after = ReadFile(path_);
    EXPECT_NE(after.find("CID=12345678"), std::string::npos) << after;
    EXPECT_NE(after.find("parentCID=9abcdef0"), std::string::npos) << after;
    EXPECT_NE(after.find("parentFileNameHint=\"base.vmdk\""), std::string::npos) << after;
}

TEST_F(DiskInfoTest, CloneParametersFollowTheSourceOrTheChoice)
{
    DiskLibCreateParam p = {};
    // Adapter, type and allocation are all passed as 0 and play no part: the results below are
    // those of the source disk.
    ASSERT_EQ(DiskLib_GetCloneCreateParam(handle_, DISKLIB_CLONE_LIKE_SOURCE, "c.vmdk", 0, 0, 0,
                                          NULL, &p),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(p.createType, DISKLIB_CREATETYPE_2GBMAX_SPARSE);
    EXPECT_EQ(p.adapterType, DISKLIB_ADAPTER_BUSLOGIC);
    // The create type decides which member of u holds the capacity: sparse here, monolithicFlat
    // for the flat clone below.
    EXPECT_EQ(p.u.sparse.capacity, 8192u);
    EXPECT_EQ(p.u.sparse.grainSize, 128u);
    EXPECT_STREQ(p.fileName, "c.vmdk");
    // The file name is a heap copy owned by the caller. It must be freed before p is filled again,
    // or the pointer is lost.
    free(p.fileName);

    // A custom clone takes its type and allocation from the arguments, but its capacity still
    // comes from the source.
    ASSERT_EQ(DiskLib_GetCloneCreateParam(handle_, DISKLIB_CLONE_CUSTOM, "f.vmdk",
                                          DISKLIB_ADAPTER_LSILOGIC,
                                          DISKLIB_CREATETYPE_MONOLITHIC_FLAT, 3, NULL, &p),
              (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(p.u.monolithicFlat.capacity, 8192u);
    EXPECT_EQ(p.u.monolithicFlat.allocateType, 3);
    free(p.fileName);

    // The first two rows use a kind that is not accepted; the others keep the custom kind and
    // depart from adapter 1, type 2, allocation 0 in one argument, so a logged line can be tied to
    // that argument.
    struct Case {
        int32 kind, adapter, type, alloc;
        const char *line;
    } refused[] = {
        {0, 1, 2, 0, ""},
        {4, 1, 2, 0, ""},
        {DISKLIB_CLONE_CUSTOM, 1, 2, 6, "Invalid allocType for customizing clone createParam."},
        {DISKLIB_CLONE_CUSTOM, 5, 2, 0, "Invalid adapterType for customizing clone createParam."},
        {DISKLIB_CLONE_CUSTOM, 1, 25, 0, "Invalid createType for customizing clone createParam."},
        {DISKLIB_CLONE_CUSTOM, 1, 14, 0, "Unsupported legacy type while creating clone"},
        {DISKLIB_CLONE_CUSTOM, 1, 24, 0, "Unsupported plugin create type"},
        {DISKLIB_CLONE_CUSTOM, 1, DISKLIB_CREATETYPE_VPC_SPARSE, 0, ""},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.kind * 100 + c.type);
        // A new capture for each row keeps a line logged for an earlier row from satisfying this
        // one.
        LogCapture log;
        EXPECT_EQ(DiskLib_GetCloneCreateParam(handle_, c.kind, "x.vmdk", c.adapter, c.type,
                                              c.alloc, NULL, &p),
                  (DiskLibError)DISKLIB_INVAL);
        EXPECT_TRUE(log.contains(c.line));
    }
}

// A source that can only be read (a dynamic VHD) cannot be cloned like itself.
TEST_F(DiskInfoTest, ForeignSourceIsNotClonedLikeItself)
{
    std::string vhd = dir_.file("d.vhd");
    RunTool("qemu-img create -q -f vpc -o subformat=dynamic '" + vhd + "' 4M");
    DiskHandle h = NULL;
    ASSERT_EQ(DiskLib_Open(vhd.c_str(), DISKLIB_OPEN_READ_ONLY, NULL, &h),
              (DiskLibError)DISKLIB_SUCCESS);
    DiskLibCreateParam p = {};
    // EXPECT rather than ASSERT, so that a failure still reaches the close of h.
    EXPECT_EQ(DiskLib_GetCloneCreateParam(h, DISKLIB_CLONE_LIKE_SOURCE, "c.vmdk", 0, 0, 0, NULL,
                                          &p),
              (DiskLibError)DISKLIB_INVAL);
    DiskLib_Close(h);
}

TEST_F(DiskInfoTest, DatabaseThroughTheHandle)
{
    // Starts non-null so that the null found afterwards proves the call stored it: a missing key
    // counts as success with no value, not as an error.
    char *value = (char *)"untouched";
    EXPECT_EQ(DiskLib_DBGet(handle_, "no.such.key", &value), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(DiskLibDBGetInt(handle_, "no.such.key", 42), 42);
    DiskGeometry geo = {100, 16, 63};
    ASSERT_EQ(DiskLibDBSetGeometry(handle_, &geo, TRUE), (DiskLibError)DISKLIB_SUCCESS);
    // The default passed is 0, so 100 can only have come from the database, where the call with
    // TRUE stored the geometry under the geometry.bios keys.
    EXPECT_EQ(DiskLibDBGetInt(handle_, "geometry.biosCylinders", 0), 100);
    EXPECT_EQ(DiskLibDBGetInt(handle_, "geometry.biosSectors", 0), 63);
    int32 adapter = 0;
    EXPECT_EQ(DiskLibGetAdapterType(handle_, &adapter), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(adapter, DISKLIB_ADAPTER_BUSLOGIC);
    // The result is an array ended by a null pointer. The caller frees each name and then the
    // array itself.
    char **keys = DiskLib_DBEnum(handle_);
    ASSERT_NE(keys, nullptr);
    std::vector<std::string> names;
    for (char **k = keys; *k != NULL; k++) {
        names.push_back(*k);
        free(*k);
    }
    free(keys);
    // The names have the form that the lookups above take; geometry.biosHeads is expected because
    // the geometry was set earlier in this test.
    for (const char *key : {"adapterType", "uuid", "longContentID", "geometry.biosHeads"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), key), names.end()) << key;
    }
}

TEST(DiskInfoAllocTest, AllocationTypeFromTheExtentRecord)
{
    // The value -1, which the sparse disk of InfoDescribesTheDisk reports, gives 0. For 0 the
    // answer depends on the effective user, so the expected value is worked out at run time: root
    // gets a different type from other users.
    struct Case {
        int32 aux2;
        int32 alloc;
    } cases[] = {{1, DISKLIB_ALLOC_ZEROEDTHICK},
                 {2, DISKLIB_ALLOC_ON_DEMAND},
                 {3, DISKLIB_ALLOC_ON_DEMAND},
                 {-1, 0},
                 {0, geteuid() == 0 ? DISKLIB_ALLOC_ZELDRA_NONZERO : DISKLIB_ALLOC_ZEROEDTHICK}};
    for (const Case &c : cases) {
        EXPECT_EQ(DiskLibAllocTypeFromInfo(c.aux2), c.alloc) << c.aux2;
    }
}

}  // namespace
