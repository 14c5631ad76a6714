#include <string>

#include "vmhsFixture.h"

namespace {

class VMHSManagedVMTest : public VMHSTest {};

// A managed VM (a policy file beside its configuration) is managed here only as a
// virtual-desktop instance; without such a policy it is refused and leaves no record.
TEST_F(VMHSManagedVMTest, AManagedVMWithoutADesktopPolicyIsRefused)
{
    StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED);
    std::string plain = home.dir().write("vms/p/p.rux", "config.version = \"8\"\n");
    std::string managed = home.dir().write("vms/m/m.rux", "config.version = \"8\"\n");
    home.dir().write("vms/m/m.vmpl", "policy\n");
    char root[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(DUDO_S_OK, VMHS_ManageVM(state, plain.c_str(), 0, 0, NULL, root));
    EXPECT_EQ(DUDO_E_INVALID_ARG, VMHS_ManageVM(state, managed.c_str(), 0, 0, NULL, root));
    ASSERT_NE(nullptr, VMHS_GetErrorText(state));
    EXPECT_NE(nullptr, strstr(VMHS_GetErrorText(state), "is not supported in this version of"));
    EXPECT_EQ(1u, state->vms.size());
    EXPECT_EQ(0u, state->vms.count(root));
}

}  // namespace
