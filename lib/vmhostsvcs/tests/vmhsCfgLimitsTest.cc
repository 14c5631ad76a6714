#include "vmhsFixture.h"

namespace {

class VMHSCfgLimitsTest : public VMHSTest {
protected:
    // Only a full start publishes the limits.
    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER); }
    // Publishes again for a host of hostMb.
    void PublishFor(int32 hostMb)
    {
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_SetInt(ctx, (hostRoot + "info/memory/sizeMb").c_str(), hostMb));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, hostRoot.c_str()));
        ASSERT_EQ(DUDO_S_OK, VMHSCfgLimitsPopulate(ctx));
        char current[DUDO_PATH_BUF_SIZE];
        Dudo_GetCurrentPath(ctx, current);
        EXPECT_EQ(hostRoot, current);
        Dudo_SetCurrentPath(ctx, "/");
    }
    std::string Guest(int table, int family, const char *guest, const std::string &node)
    {
        return Get(hostRoot + "cfgLimits/gosinfos/#" + std::to_string(table) + "/families/#" +
                   std::to_string(family) + "/guests/#" + guest + "/" + node);
    }
};

TEST(VMHSCfgLimits, AllVMMemoryMaximum)
{
    struct Case {
        int32 hostMb, expected;
    } cases[] = {{4096, 3686}, {512, 384}, {1024, 896}, {256, 192}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, VMHSAllVMMaxMemoryMb(c.hostMb)) << c.hostMb;
    }
}

TEST_F(VMHSCfgLimitsTest, PublishedAtStartUp)
{
    EXPECT_EQ("windows", Get(hostRoot + "cfgLimits/gosinfos/#8/defaultFamily"));
    EXPECT_EQ("-1", Get(hostRoot + "cfgLimits/perVMMemoryLimit/vmLimitMb"));
    EXPECT_EQ("16", Get(hostRoot + "cfgLimits/allVMMemoryLimit/minMb"));
}

// The automation API's restricted start publishes no limits.
class VMHSCfgLimitsRestrictedTest : public VMHSTest {
protected:
    void SetUp() override { StartWith(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_RESTRICTED); }
};

TEST_F(VMHSCfgLimitsRestrictedTest, NotPublishedInRestrictedMode)
{
    // Set: 0; unset: 1; a missing element: an error.
    auto set = [&](const std::string &node) {
        return Dudo_IsUnset(ctx, (hostRoot + node).c_str()) == DUDO_S_OK;
    };
    EXPECT_FALSE(set("cfgLimits/allVMMemoryLimit/minMb"));
    EXPECT_FALSE(set("cfgLimits/perVMMemoryLimit/vmLimitMb"));
    EXPECT_FALSE(set("cfgLimits/gosinfos/#8/defaultFamily"));
    EXPECT_TRUE(set("remoteCaps/newVM"));
}

TEST_F(VMHSCfgLimitsTest, NicMaximumFollowsTheProduct)
{
    struct Case {
        const char *product, *expected;
    } cases[] = {{"tarn-server", "10"}, {"hollin-server", "10"}, {"trestle", "10"}};
    // The start published the running product's maximum.
    EXPECT_EQ("10", Get(hostRoot + "cfgLimits/dev/nic/max"));
    for (const Case &c : cases) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (hostRoot + "cfgLimits/dev/nic/max").c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (hostRoot + "setup/product/type").c_str(), c.product));
        PublishFor(1024);
        EXPECT_EQ(c.expected, Get(hostRoot + "cfgLimits/dev/nic/max")) << c.product;
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (hostRoot + "cfgLimits/dev/nic/max").c_str()));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (hostRoot + "setup/product/type").c_str(), "player"));
    PublishFor(1024);
    EXPECT_EQ("3", Get(hostRoot + "cfgLimits/dev/nic/max"));
}

TEST_F(VMHSCfgLimitsTest, MemoryFollowsTheHost)
{
    PublishFor(4096);
    EXPECT_EQ("3686", Get(hostRoot + "cfgLimits/allVMMemoryLimit/maxMb"));
    EXPECT_EQ("3686", Get(hostRoot + "cfgLimits/allVMMemoryLimit/defaultMb"));
    EXPECT_EQ("-1", Get(hostRoot + "cfgLimits/allVMMemoryLimit/hostLimitMb"));

    PublishFor(3000);
    EXPECT_EQ("192", Guest(8, 0, "0005", "memory/minHostMb"));
    EXPECT_EQ("128", Guest(8, 0, "0005", "memory/minMb"));
    EXPECT_EQ("512", Guest(8, 0, "0005", "memory/defaultMb"));
    EXPECT_EQ("0", Guest(8, 0, "0005", "memory/warning"));
    // Below the first threshold the first row holds, with its warning.
    PublishFor(100);
    EXPECT_EQ("64", Guest(8, 0, "0005", "memory/defaultMb"));
    EXPECT_EQ("1", Guest(8, 0, "0005", "memory/warning"));
}

TEST_F(VMHSCfgLimitsTest, GuestRowsDecodeTheirFlags)
{
    struct Case {
        int table, family;
        const char *guest, *node, *expected;
    } cases[] = {
        {8, 0, "0005", "key", "winxppro"},
        {8, 0, "0005", "name", "@&!*@*@(msg.gostable8.guest.winXPPro)Windows XP Professional"},
        {8, 0, "0005", "family", "windows"},
        {8, 0, "0005", "defaultDiskSize", "42949672960"},
        {8, 0, "0005", "maxCPUSockets", "2"},
        {8, 0, "0005", "defaultScsiType", "buslogic"},
        {8, 0, "0005", "minHWVersion", "0"},
        {8, 0, "0001", "defaultScsiType", "lsisas1068"},
        {8, 0, "0001", "is64Bit", "1"},
        {8, 0, "0001", "memory/defaultHotAdd", "1"},
        {8, 0, "0001", "defaultVcpuHotPlug", "none"},
        {8, 0, "0001", "ghiSupported", "1"},
        {8, 0, "0001", "minHWVersion", "7"},
        {8, 1, "0000", "minHWVersion", "7"},
        {8, 1, "0001", "defaultSmc", "1"},
        {8, 1, "0001", "defaultEfi", "1"},
        {8, 2, "0029", "key", "ubuntu"},
        {8, 2, "0029", "minHWVersion", "0"},
        {8, 5, "0000", "name", "@&!*@*@(msg.gostable8.guest.0)Tarn Server 4.0"},
        {8, 5, "0000", "defaultScsiType", "lsilogic"},
        {8, 3, "0002", "supported", "0"},
        {7, 0, "0002", "rawKey", "winXPPro"},
        {7, 0, "0002", "key", "winxppro"},
        {7, 0, "0002", "maxVcpuNum", "1"},
        {7, 0, "0002", "name", "@&!*@*@(msg.gostable7.guest.winXPPro)Windows XP Professional"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, Guest(c.table, c.family, c.guest, c.node))
            << c.table << "/" << c.family << "/" << c.guest << "/" << c.node;
    }
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (hostRoot + "cfgLimits/gosinfos/#8/families/#0/guests/#0005/"
                                               "rawKey").c_str()));
    std::string family = hostRoot + "cfgLimits/gosinfos/#8/families/#0/";
    EXPECT_EQ("winxppro", Get(family + "defaultGuest"));
    EXPECT_EQ("@&!*@*@(msg.gostable.family.windows)Microsoft Windows", Get(family + "name"));
}

TEST_F(VMHSCfgLimitsTest, TableSevenHoldsItsGuests)
{
    size_t guests = 0;
    for (const std::string &family :
         VMHSListElements(ctx, hostRoot + "cfgLimits/gosinfos/#7/families")) {
        guests += VMHSListElements(ctx, family + "guests").size();
    }
    EXPECT_EQ(38u, guests);
}

}  // namespace
