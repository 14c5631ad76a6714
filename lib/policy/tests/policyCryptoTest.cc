// Crypto levels as encryptor states and the deployed disk type. A level outside its table is
// refused with 16, never a stop (the DUDO schema already refuses other disk type texts).
#include "logCapture.h"
#include "policyCrypto.h"
#include "policyVMFixture.h"

namespace {

using ombrix::test::LogCapture;

TEST(PolicyCryptoLevelStates, EachLevelHasItsStateAndOthersAreRefused)
{
    const struct {
        PolicyCryptoLevel level;
        PolicyError result;
        VMEncryptorCryptoState state;
    } cases[] = {
        {POLICY_CRYPTO_CLEAR, POLICY_ERROR_NONE, VMENCRYPTOR_STATE_NONE},
        {POLICY_CRYPTO_PARTIAL, POLICY_ERROR_NONE, VMENCRYPTOR_STATE_OBFUSCATED},
        {POLICY_CRYPTO_ENCRYPTED, POLICY_ERROR_NONE, VMENCRYPTOR_STATE_ENCRYPTED_OBFUSCATED},
        {POLICY_CRYPTO_INVALID, POLICY_ERROR_INVALID_DATA, -7},
        {(PolicyCryptoLevel)3, POLICY_ERROR_INVALID_DATA, -7},
    };
    LogCapture log;
    for (const auto &c : cases) {
        VMEncryptorCryptoState state = -7;
        EXPECT_EQ(c.result, PolicyCryptoLevelToVMCryptoState(c.level, &state)) << c.level;
        EXPECT_EQ(c.state, state) << c.level;
    }
    EXPECT_TRUE(log.contains("PolicyCryptoLevelToVMCryptoState: unknown crypto level 3.\n"));
}

class PolicyDiskTypeTest : public policytest::PolicyVMTest {};

TEST_F(PolicyDiskTypeTest, DeployedDiskFormats)
{
    MakeVM({});
    int32 type = -1;
    EXPECT_EQ(POLICY_ERROR_NONE, PolicyGetDeployedDiskType(state, &type));  // unset
    EXPECT_EQ(POLICY_DISK_SPARSE_COMPRESSED, type);
    const struct {
        const char *text;
        PolicyError result;
        int32 type;
    } cases[] = {
        {"flat", POLICY_ERROR_NONE, POLICY_DISK_FLAT},
        {"sparse", POLICY_ERROR_NONE, POLICY_DISK_SPARSE},
        {"sparseCompressed", POLICY_ERROR_NONE, POLICY_DISK_SPARSE_COMPRESSED},
    };
    for (const auto &c : cases) {
        Set("pkgSettings/deployedDiskFormat", c.text);
        type = -1;
        EXPECT_EQ(c.result, PolicyGetDeployedDiskType(state, &type)) << c.text;
        EXPECT_EQ(c.type, type) << c.text;
    }
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, PolicyGetDeployedDiskType(NULL, NULL));
}

}  // namespace
