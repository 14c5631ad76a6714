/*
 * Takes a template under management and releases it again by calling VMHS_ManageMVMT and
 * VMHS_UnmanageMVMT directly, then looks at the records in state->mvmts. Name first writes the
 * template's file and marks below one VM path in the tree; the manage call gets only that path and
 * hands back the new record's root through a buffer. An unmanaged record leaves the map later,
 * while the event loop runs, so the tests wait with RunUntil or AwaitSweep before they check the
 * map.
 */
#include <string>

#include "vmhsFixture.h"

namespace {

// A template is named through a DUDO node "<path>cfgPath".
class VMHSMVMTTest : public VMHSTest {
protected:
    const std::string path = "/vm/#0000000000000001/";

    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER); }
    // The template file, and the marks of a template in its VM's tree.
    void Name(const std::string &file)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (path + "cfgPath").c_str(), file.c_str()));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (path + "rux/cfgState/val/policy/vm/mvmtid").c_str(), kId));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (path + "rux/cfgState/val/policy/vm/managedVMTemplate").c_str(),
                           "1"));
    }
    static constexpr const char *kId = "5c0ffee0-1111-2222-3333-444455556666";
};

TEST_F(VMHSMVMTTest, ATemplateIsManagedOnceAndTakenBackBeforeTheSweep)
{
    Name(home.dir().write("t/t.mvmt", "config.version = \"8\"\n"));
    char root[DUDO_PATH_BUF_SIZE] = "";
    ASSERT_EQ(DUDO_S_OK, VMHS_ManageMVMT(state, path.c_str(), 0, root));
    EXPECT_EQ(0, strncmp(root, "/mvmt/#", 7)) << root;
    EXPECT_EQ(DUDO_S_FALSE, VMHS_ManageMVMT(state, path.c_str(), 0, root));
    VMHSEntry *record = state->mvmts.at(root);
    EXPECT_NE(nullptr, record->fileLock);  // single-user: the file is held

    EXPECT_EQ(DUDO_S_OK, VMHS_UnmanageMVMT(state, root));
    // The unmanaged record is still in the map here, since no event loop has run in between.
    // Managing takes that same record back and answers DUDO_S_OK, not the DUDO_S_FALSE of a
    // template already managed; the pointer comparison after the sweep proves no new record was
    // made.
    EXPECT_EQ(DUDO_S_OK, VMHS_ManageMVMT(state, path.c_str(), 0, root));
    AwaitSweep();
    ASSERT_EQ(1u, state->mvmts.size());
    EXPECT_EQ(record, state->mvmts.at(root));

    EXPECT_EQ(DUDO_S_OK, VMHS_UnmanageMVMT(state, root));
    EXPECT_TRUE(RunUntil([&] { return state->mvmts.empty(); }));
    // The root of a record that is gone answers DUDO_S_FALSE, not an error.
    EXPECT_EQ(DUDO_S_FALSE, VMHS_UnmanageMVMT(state, root));
}

TEST_F(VMHSMVMTTest, AMissingTemplateFileGivesItsMessageAndNoRecord)
{
    Name(home.dir().file("t/missing.mvmt"));
    char root[DUDO_PATH_BUF_SIZE] = "";
    EXPECT_EQ(DUDO_E_MESSAGE, VMHS_ManageMVMT(state, path.c_str(), 0, root));
    ASSERT_NE(nullptr, VMHS_GetErrorText(state));
    EXPECT_NE(nullptr, strstr(VMHS_GetErrorText(state), "msg.vmhs.MVMTNotFound"));
    EXPECT_TRUE(state->mvmts.empty());
}

TEST_F(VMHSMVMTTest, AnEmptyNameIsRefused)
{
    Name("");
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMHS_ManageMVMT(state, path.c_str(), 0, NULL));
    EXPECT_TRUE(state->mvmts.empty());
}

}  // namespace
