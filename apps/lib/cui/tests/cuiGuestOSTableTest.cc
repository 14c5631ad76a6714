// Guest-OS lookups on the tables the host services publish.
#include "cuiGuestOSTable.h"
#include "cuiHostFixture.h"
#include "cuiHostSettings.h"
#include "msg.h"

#include <functional>
#include <utility>

namespace {

class CuiGuestOSTableTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        home.dir().write("Library/Application Support/Ombrix Halvar/config", "");
        table = Local()->GetGuestOSTable();
    }
    cui::GuestOSTable *table = nullptr;
};

TEST_F(CuiGuestOSTableTest, ConfigVersionsMapToTables)
{
    const struct {
        int given, table;
    } cases[] = {{0, 8}, {-1, 7}, {3, 7}, {6, 7}, {7, 7}, {8, 8}, {9, 9}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.table, cui::GuestOSTable::NormalizeConfigVersion(c.given)) << c.given;
    }
}

TEST_F(CuiGuestOSTableTest, KeyLookupsIgnoreCaseAndFailWithTheKeyAsGiven)
{
    std::vector<cui::GuestOSInfo> all = table->GetSupportedGuestOSes(false, 8);
    ASSERT_FALSE(all.empty());
    const cui::GuestOSInfo &first = all.front();
    std::string upper = first.key.c_str();
    for (char &ch : upper) {
        ch = toupper(ch);
    }
    cui::GuestOSInfo found = table->GetGuestOSByKey(upper.c_str(), 0);
    EXPECT_EQ(first.key, found.key);
    EXPECT_EQ(first.name, found.name);
    EXPECT_EQ(first.family, found.family);
    EXPECT_EQ(first.memDefaultMb, found.memDefaultMb);
    try {
        table->GetGuestOSByKey("NoSuchGuest", 8);
        ADD_FAILURE();
    } catch (const cui::Error &e) {
        EXPECT_STREQ("No info found for guest Operating System key: 'NoSuchGuest'", e.what());
    }
    // Version 9 is not published: nothing is found there.
    EXPECT_THROW(table->GetGuestOSByKey(first.key, 9), cui::Error);
    EXPECT_TRUE(table->GetSupportedGuestOSes(false, 9).empty());
}

TEST_F(CuiGuestOSTableTest, ThePublishedDescriptorIsRead)
{
    std::vector<cui::GuestOSInfo> all = table->GetSupportedGuestOSes(false, 8);
    ASSERT_FALSE(all.empty());
    // The first guest of the first family, read node by node.
    const std::string g = hostRoot + "cfgLimits/gosinfos/#8/families/#0/guests/#0000/";
    if (Get(g + "key").rfind("<", 0) == 0) {
        GTEST_SKIP() << "element names differ";
    }
    const cui::GuestOSInfo &info = all.front();
    EXPECT_EQ(Get(g + "key"), info.key.c_str());
    EXPECT_EQ(std::stoll(Get(g + "defaultDiskSize")), info.defaultDiskSize);
    EXPECT_EQ(std::stoi(Get(g + "memory/minMb")), info.memMinMb);
    EXPECT_EQ(std::stoi(Get(g + "maxVcpuNum")), info.maxVcpuNum);
    EXPECT_EQ(Get(g + "is64Bit") == "1", info.is64Bit);
}

TEST_F(CuiGuestOSTableTest, TheSupportedFilterKeepsOrder)
{
    for (int version : {7, 8}) {
        std::vector<cui::GuestOSInfo> all = table->GetSupportedGuestOSes(false, version);
        std::vector<cui::GuestOSInfo> supported = table->GetSupportedGuestOSes(true, version);
        std::vector<utf::string> expected;
        for (const auto &g : all) {
            if (g.supported) {
                expected.push_back(g.key);
            }
        }
        std::vector<utf::string> got;
        for (const auto &g : supported) {
            got.push_back(g.key);
        }
        EXPECT_EQ(expected, got) << version;
        EXPECT_LE(supported.size(), all.size());
    }
}

TEST_F(CuiGuestOSTableTest, FamiliesMatchExactly)
{
    std::vector<cui::GuestOSFamilyInfo> families = table->GetFamilies(8);
    ASSERT_FALSE(families.empty());
    EXPECT_EQ("windows", table->GetDefaultFamily(8));
    const cui::GuestOSFamilyInfo &family = families.front();
    cui::GuestOSFamilyInfo byKey = table->GetFamilyByKey(family.key, 8);
    EXPECT_EQ(family.name, byKey.name);
    EXPECT_EQ(family.defaultGuest, byKey.defaultGuest);
    EXPECT_EQ(family.key, table->GetFamilyByName(family.name, 8).key);
    std::string upper = family.key.c_str();
    upper[0] = toupper(upper[0]);
    try {
        table->GetFamilyByKey(upper.c_str(), 8);
        ADD_FAILURE();
    } catch (const cui::Error &e) {
        EXPECT_EQ("No info found for guest family: " + upper, e.what());
    }
    EXPECT_THROW(table->GetFamilyByName("No such family", 8), cui::Error);
    for (const auto &g : table->GetSupportedGuestOSesOfFamily(family.key, false, 8)) {
        EXPECT_EQ(family.key, g.family);
    }
    EXPECT_TRUE(table->GetSupportedGuestOSesOfFamily(upper.c_str(), false, 8).empty());
}

// Names are matched as the user reads them: under a second catalogue the guest and its family
// are found by their translations, and the default texts no longer find them.
TEST_F(CuiGuestOSTableTest, NameLookupsMatchTheLocalisedName)
{
    const std::string family = "cfgLimits/gosinfos/#8/families/#0/";
    const std::string guest = family + "guests/#0000/";
    SetHostNode(family + "name", "@&!*@*@(msg.gostable.family.test)Test Family");
    SetHostNode(guest + "name", "@&!*@*@(msg.gostable8.guest.test)Test Guest");
    using Found = std::pair<std::string, std::string>;  // key, name
    const struct {
        const char *english, *local;
        std::string keyNode;
        std::function<Found(const utf::string &)> lookUp;
    } cases[] = {
        {"Test Guest", "Invit\xC3\xA9 d'essai", guest + "key",
         [&](const utf::string &name) {
             cui::GuestOSInfo info = table->GetGuestOSByName(name, 8);
             return Found(info.key.c_str(), info.name.c_str());
         }},
        {"Test Family", "Famille d'essai", family + "key",
         [&](const utf::string &name) {
             cui::GuestOSFamilyInfo info = table->GetFamilyByName(name, 8);
             return Found(info.key.c_str(), info.name.c_str());
         }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Found(Get(hostRoot + c.keyNode), c.english), c.lookUp(c.english));
    }

    struct EnglishAgain {
        ~EnglishAgain() { Msg_SetLocale(NULL, "ombrix"); }
    } englishAgain;
    std::string catalogue =
        home.dir().write("messages/fr/ombrix.vmsg",
                         "msg.gostable8.guest.test = \"Invit\xC3\xA9 d'essai\"\n"
                         "msg.gostable.family.test = \"Famille d'essai\"\n");
    ASSERT_TRUE(Msg_LoadMessageFile("fr", catalogue.c_str()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(Found(Get(hostRoot + c.keyNode), c.local), c.lookUp(c.local));
        EXPECT_THROW(c.lookUp(c.english), cui::Error);
    }
}

TEST_F(CuiGuestOSTableTest, MemoryRecommendations)
{
    int defaultMb = 0;
    cui::GuestOSInfo info;
    info.memMinMb = 255;
    info.memDefaultMb = 512;
    const struct {
        int limit, recommended;
    } cases[] = {{2000, 1900}, {1003, 900}, {0, 252}};
    int checked = 0;
    for (const auto &c : cases) {
        bool done = false;
        Local()->GetHostSettings()->SetMemoryLimit(
            c.limit, 50, [&](bool, const cui::Error &) { done = true; }, [&] { done = true; });
        ASSERT_TRUE(RunUntil([&] { return done; }));
        int limit = 0;
        Local()->GetHostSettings()->GetMemoryLimit(nullptr, &limit, nullptr, nullptr, nullptr);
        if (limit != c.limit) {
            continue;  // the host's default limit stands for itself
        }
        int minMb = 0, recommended = 0;
        table->GetMemoryDefaults(info, &minMb, &recommended, &defaultMb);
        EXPECT_EQ(255, minMb);
        EXPECT_EQ(512, defaultMb);
        EXPECT_EQ(c.recommended, recommended) << c.limit;
        checked++;
    }
    EXPECT_GE(checked, 2);
}

TEST_F(CuiGuestOSTableTest, VMMaxMemoryIsCappedByTheHardwareVersion)
{
    bool done = false;
    Local()->GetHostSettings()->SetMemoryLimit(
        1000000, 1, [&](bool, const cui::Error &) { done = true; }, [&] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    const struct {
        int hw, cap;
    } cases[] = {{7, 32768}, {4, 3600}};
    for (const auto &c : cases) {
        int got = -1;
        bool aborted = false;
        table->GetVMMaxMemory(
            c.hw, [&](int mb) { got = mb; }, [&](bool, const cui::Error &) { aborted = true; });
        ASSERT_TRUE(RunUntil([&] { return got >= 0 || aborted; }));
        EXPECT_FALSE(aborted);
        EXPECT_EQ(c.cap, got) << c.hw;
    }
}

TEST_F(CuiGuestOSTableTest, LoadIsDoneBeforeItReturns)
{
    bool done = false;
    table->Load([](bool, const cui::Error &) { ADD_FAILURE(); }, [&] { done = true; });
    EXPECT_TRUE(done);
}

}  // namespace
