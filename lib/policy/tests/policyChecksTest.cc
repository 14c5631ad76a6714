/*
 * Puts single entries into a loaded policy and checks what the policy questions answer: device and
 * USB access, client version, ownership of the policy file, small flags, guest information and
 * creator IDs. The checks read the same state that Set writes to, so a changed entry counts at
 * once, with no saving or reloading. Results come back through out parameters next to an error
 * code, and several tests start them at the opposite of the expected value to prove that they were
 * written.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "policyChecks.h"
#include "policyVMFixture.h"
#include "productState.h"

using namespace policytest;

namespace {

class PolicyChecksTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        // The mixed case matters to the splice test, which asks for the same id in lower case.
        MakeVM({{"header.support.mvmtid", "Master-ABC"}});
    }
    void TearDown() override
    {
        // The product state belongs to the whole process, so the version set by one test would
        // otherwise reach the next.
        ProductState_Reset();
        PolicyVMTest::TearDown();
    }

    // The zero fields decide the kind of rule: ids with family 0 name one device, a family with
    // ids 0 covers that family, and family -1 with ids 0 is the default. family is signed so that
    // -1 can be written as such.
    struct Rule {
        int vendor, product, family;
        bool allow;
    };
    void SetUsbRules(const std::vector<Rule> &rules)
    {
        // The old list goes first, or a shorter list would be followed by leftover rules of the
        // case before. Dudo_Unset needs the full path, hence kBase.
        ASSERT_GE(Dudo_Unset(ctx, (std::string(kBase) + "policySet/usbDevices").c_str()), 0);
        int key = 1;
        for (const Rule &r : rules) {
            std::string e = "policySet/usbDevices/#" + std::to_string(key++) + "/";
            Set(e + "vendorID", std::to_string(r.vendor));
            Set(e + "productID", std::to_string(r.product));
            Set(e + "family", std::to_string(r.family));
            Set(e + "allow", r.allow ? "1" : "0");
        }
    }
    bool UsbAllowed(uint32 vendor, uint32 product, uint32 family)
    {
        // 2 is neither TRUE nor FALSE, so a result that was never written cannot pass as allowed.
        Bool allow = 2;
        // The vendor goes into the upper 16 bits and the product into the lower: 0x1234 and 0x5678
        // give 0x12345678.
        EXPECT_EQ(POLICY_ERROR_NONE,
                  Policy_CheckUsbDeviceAccess(state, vendor << 16 | product, 0, family, &allow));
        return allow == TRUE;
    }
};

TEST_F(PolicyChecksTest, UsbRulesDecideInListOrder)
{
    // The first device or family rule that settles the matter wins, and a default applies only
    // when none does, wherever it stands in the list. Families are bits: a device of family 0x6
    // has both 0x2 and 0x4, so the rule allowing 0x2 does not cover it and the one denying 0x4
    // refuses it. With no rule at all, access is allowed.
    struct Case {
        const char *what;
        std::vector<Rule> rules;
        uint32 vendor, product, family;
        bool allowed;
    } cases[] = {
        {"no rules", {}, 0x1234, 0x5678, 0x4, true},
        {"default deny, family allow: allowed family", {{0, 0, -1, false}, {0, 0, 0x2, true}},
         1, 2, 0x2, true},
        {"default deny, family allow: other family", {{0, 0, -1, false}, {0, 0, 0x2, true}},
         1, 2, 0x4, false},
        {"family deny before device allow", {{0, 0, 0x2, false}, {0x1234, 0x5678, 0, true}},
         0x1234, 0x5678, 0x2, false},
        {"device allow before family deny", {{0x1234, 0x5678, 0, true}, {0, 0, 0x2, false}},
         0x1234, 0x5678, 0x2, true},
        {"allowing family then denying family", {{0, 0, 0x2, true}, {0, 0, 0x4, false}},
         1, 2, 0x6, false},
        {"allowing family beats default deny", {{0, 0, 0x2, true}, {0, 0, -1, false}},
         1, 2, 0x2, true},
        {"a later default replaces an earlier one", {{0, 0, -1, false}, {0, 0, -1, true}},
         1, 2, 0x8, true},
        {"device rule denies", {{0x1234, 0x5678, 0, false}}, 0x1234, 0x5678, 0, false},
        {"same vendor, other product", {{0x1234, 0x5678, 0, false}}, 0x1234, 0x5679, 0, true},
    };
    for (const Case &c : cases) {
        SetUsbRules(c.rules);
        EXPECT_EQ(c.allowed, UsbAllowed(c.vendor, c.product, c.family)) << c.what;
    }
}

TEST_F(PolicyChecksTest, DeviceRulesAllowWhenUnsetAndRememberAccess)
{
    Bool allow = FALSE;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_IsDeviceAllowed(state, "cdrom", &allow));
    EXPECT_TRUE(allow);
    // The key of a device rule is the device name with an underscore in front.
    Set("policySet/devices/#_cdrom/allow", "0");
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_IsDeviceAllowed(state, "cdrom", &allow));
    EXPECT_FALSE(allow);

    // Both start at the opposite of the defaults, which are not connected and access allowed.
    Bool connected = TRUE, access = FALSE;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_GetDeviceAccessInfo(state, "floppy", &connected, &access));
    EXPECT_FALSE(connected);
    EXPECT_TRUE(access);
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_SetDeviceAccessInfo(state, "floppy", TRUE, FALSE));
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_GetDeviceAccessInfo(state, "floppy", &connected, &access));
    EXPECT_TRUE(connected);
    EXPECT_FALSE(access);
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_IsDeviceAllowed(state, NULL, &allow));
}

TEST_F(PolicyChecksTest, ClientVersionComparesDottedWithTheDevelopmentBuildAsThree)
{
    // Parts are compared as numbers: 2.10.0 passes 2.9.9 because 10 is more than 9, though as text
    // it would sort lower. The build e.x.p counts as 3, so it passes 3.0 and fails 3.0.1. Text
    // after a space in the requirement is ignored, and an empty requirement lets every build pass.
    struct Case {
        const char *build, *required;
        bool passes;
    } cases[] = {
        {"2.5.1", "", true},
        {"2.5.1", "2.5.1", true},
        {"2.5.1", "2.5.2", false},
        {"2.10.0", "2.9.9", true},
        {"e.x.p", "3.0", true},
        {"e.x.p", "3.0 zavez-204229", true},
        {"e.x.p", "3.0.1", false},
    };
    for (const Case &c : cases) {
        ProductState_Set(PRODUCT_GENERIC, "Ombrix Halvar", c.build, 0, 0);
        Set("policySet/clientVersion/drover/", c.required);
        char *required = NULL;
        EXPECT_EQ(c.passes, (bool)Policy_CheckClientVersion(state, &required))
            << c.build << " vs " << c.required;
        // The required version is handed out just when the check fails, for the caller to show and
        // free.
        EXPECT_EQ(c.passes ? "" : c.required, std::string(required != NULL ? required : ""));
        free(required);
    }
}

TEST_F(PolicyChecksTest, SpliceCheckIgnoresCaseAndUsesTheInstanceIdForDesktops)
{
    Bool match = FALSE;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_CheckForPolicyFileSpliceAttack(state, "master-abc", &match));
    EXPECT_TRUE(match);
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_CheckForPolicyFileSpliceAttack(state, "other", &match));
    EXPECT_FALSE(match);
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA, Policy_CheckForPolicyFileSpliceAttack(state, NULL, &match));

    // The flag switches the comparison from mvmtid to instanceid. No instance id is set yet, so
    // the id that matched before now gives an error and not a mere mismatch.
    Set("header/support/mvdiKORU", "1");
    EXPECT_EQ(POLICY_ERROR_INVALID_DATA,
              Policy_CheckForPolicyFileSpliceAttack(state, "master-abc", &match));
    Set("metadata/instanceid", "Inst-9");
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_CheckForPolicyFileSpliceAttack(state, "INST-9", &match));
    EXPECT_TRUE(match);
}

TEST_F(PolicyChecksTest, SmallFlagsAndTheSessionOperation)
{
    // Without entries the VM counts as not revoked, the keyboard filter check passes, and
    // printing, hotfix requests and finalization are off.
    EXPECT_TRUE(Policy_CheckNotRevoked(state));
    Set("metadata/revoked", "1");
    EXPECT_FALSE(Policy_CheckNotRevoked(state));
    EXPECT_TRUE(Policy_CheckKeyboardFilter(state));
    EXPECT_FALSE(Policy_IsThinPrintEnabled(state));
    Bool allow = TRUE;
    EXPECT_EQ(POLICY_ERROR_NONE, Policy_AllowHotfixRequest(state, NULL, &allow));
    EXPECT_FALSE(allow);
    Bool finalized = TRUE;
    EXPECT_EQ(POLICY_ERROR_NONE, Policy_CheckFinalization(state, &finalized));
    EXPECT_FALSE(finalized);

    struct Case {
        const char *text;
        PolicyPocketKORUSessionOp op;
    } cases[] = {{"commit", POLICY_POCKETKORU_SESSION_OP_COMMIT},
                 {"keep", POLICY_POCKETKORU_SESSION_OP_KEEP},
                 {"discard", POLICY_POCKETKORU_SESSION_OP_DISCARD},
                 {"user", POLICY_POCKETKORU_SESSION_OP_USER}};
    for (const Case &c : cases) {
        Set("policySet/runtimePreferences/pocketKORUSessionOp", c.text);
        PolicyPocketKORUSessionOp op = POLICY_POCKETKORU_SESSION_OP_KEEP;
        EXPECT_EQ(POLICY_ERROR_NONE, Policy_GetPocketKORUSessionOp(state, &op));
        EXPECT_EQ(c.op, op) << c.text;
    }
}

TEST_F(PolicyChecksTest, GuestInfoTakesTheMacOfTheCardWithTheAddress)
{
    // These paths start at the VM and not at the policy, so they are written with Dudo_Set and not
    // with Set.
    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/ip", "192.0.2.7"), 0);
    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/dnsName", "guest-1"), 0);
    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/nicInfo/#1/macAddress", "00:50:56:00:00:01"), 0);
    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/nicInfo/#1/ipList/#1/ipAddress", "10.0.0.1"), 0);
    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/nicInfo/#2/macAddress", "00:50:56:00:00:02"), 0);
    ASSERT_GE(Dudo_Set(ctx, "/vm/#1/guest/guestInfo/config/nicInfo/#2/ipList/#1/ipAddress", "192.0.2.7"), 0);
    PolicyGuestInfo *info = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetGuestInfo(state, &info));
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("192.0.2.7", info->ip);
    EXPECT_STREQ("guest-1", info->machineName);
    EXPECT_STREQ("00:50:56:00:00:02", info->mac);
    // Frees what the structure holds but not the structure, which needs its own free.
    Policy_ImcFreeGuestInfo(info);
    free(info);
}

TEST_F(PolicyChecksTest, CreatorIdsOfOneCreatorCompareEqualThoughTheirTextsDiffer)
{
    char *first = NULL, *second = NULL, *other = NULL, *empty = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ComputeCreatorID(policyPath.c_str(), "alice", &first));
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ComputeCreatorID(policyPath.c_str(), "ALICE", &second));
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ComputeCreatorID(policyPath.c_str(), "bob", &other));
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_ComputeCreatorID(policyPath.c_str(), "", &empty));
    EXPECT_STRNE(first, second);
    EXPECT_STREQ("", empty);
    EXPECT_TRUE(Policy_CompareObfuscatedStrings(first, second, policyPath.c_str()));
    EXPECT_FALSE(Policy_CompareObfuscatedStrings(first, other, policyPath.c_str()));
    EXPECT_TRUE(Policy_CompareObfuscatedStrings("", "", policyPath.c_str()));
    // Text that cannot be decoded is a mismatch, and so is well-formed base64 that is no ID of
    // this creator.
    EXPECT_FALSE(Policy_CompareObfuscatedStrings(first, "not base64 !", policyPath.c_str()));
    EXPECT_FALSE(Policy_CompareObfuscatedStrings(first, "AAAAAAAAAAAAAAAAAAAAAA==", policyPath.c_str()));
    char *none = NULL;
    // The policy file is an input of the ID, so a missing file is an error, and the out pointer
    // stays NULL with nothing to free.
    EXPECT_NE(POLICY_ERROR_NONE,
              Policy_ComputeCreatorID(dir.file("missing.vmpl").c_str(), "alice", &none));
    EXPECT_EQ(nullptr, none);
    free(first);
    free(second);
    free(other);
    free(empty);
}

}  // namespace
