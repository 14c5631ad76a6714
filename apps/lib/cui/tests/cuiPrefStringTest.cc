// Scrambled preference strings over the host services: only the scrambled form reaches the
// file, a value kept in clear is stored again scrambled, and without a key nothing is lost.
#include <filesystem>

#include "cuiGlobal.h"
#include "cuiPrefString.h"
#include "cuiPrefsFixture.h"
#include "logCapture.h"

namespace {

const char kKey[] = "val/vmui/downloadProxyPassword/";
const char kNode[] = "/user/prefState/val/vmui/downloadProxyPassword";

class CuiPrefStringTest : public CuiPrefsTest {
protected:
    void Bind()
    {
        dudo::Ctx own = cui::NewCtx();
        own->SetCurrentPath("/user/prefState/");
        password.changed.connect([this] { changes++; });
        password.Bind(own, kKey);
    }
    std::string FileText()
    {
        std::string all;
        for (const std::string &l : ReadLines(PrefsFile())) {
            all += l + "\n";
        }
        return all;
    }

    cui::PrefStringObf password;
    int changes = 0;
};

TEST_F(CuiPrefStringTest, OnlyTheScrambledFormReachesTheFileAndTheLog)
{
    Bind();
    ombrix::test::LogCapture log;
    password.Set("s3cret-pw");
    ASSERT_TRUE(RunUntil([&] { return password.GetValue() == "s3cret-pw"; }));
    EXPECT_EQ(1, changes);
    std::string first = Get(kNode);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(std::string::npos, first.find("s3cret"));
    ASSERT_TRUE(SettleRequests());
    EXPECT_NE(std::string::npos, FileText().find("pref.downloadProxy.password = \""));
    EXPECT_EQ(std::string::npos, FileText().find("s3cret"));
    EXPECT_EQ("s3cret-pw", std::string(prefs->GetDownloadProxyPassword().c_str()));
    // The same text again is scrambled afresh, and nothing changes for listeners.
    password.Set("s3cret-pw");
    ASSERT_TRUE(RunUntil([&] { return Get(kNode) != first; }));
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(1, changes);
    EXPECT_EQ(std::string::npos, log.text().find("s3cret"));
}

TEST_F(CuiPrefStringTest, AValueInClearOrDamagedIsStoredAgainScrambled)
{
    Bind();
    for (const char *stored : {"clear-text", "QUJDREVGR0g="}) {
        int before = changes;
        ASSERT_EQ(DUDO_S_OK, SetNode(kNode, stored));
        ASSERT_TRUE(RunUntil([&] {
            std::string now = Get(kNode);
            return now != stored && !now.empty();
        })) << stored;
        ASSERT_TRUE(SettleRequests());
        EXPECT_EQ(stored, std::string(password.GetValue().c_str()));
        EXPECT_EQ(stored, std::string(password.Get().c_str()));
        EXPECT_EQ(before + 1, changes) << stored;  // the re-store itself changed nothing
    }
}

// A stale request is repeated with the text it stored, not scrambled again.
struct CountingString : cui::PrefStringObf {
    int sets = 0;
    void Set(const utf::string &value) override
    {
        sets++;
        PrefStringObf::Set(value);
    }
};

TEST_F(CuiPrefStringTest, ARequestThatWaitedStoresTheSameValue)
{
    CountingString user;
    dudo::Ctx own = cui::NewCtx();
    own->SetCurrentPath("/user/prefState/");
    user.Bind(own, "val/vmui/downloadProxyUsername/");
    prefs->SetGrabOnKeyPress(true);  // takes the request slot first
    user.Set("ann");
    ASSERT_TRUE(RunUntil([&] { return user.GetValue() == "ann"; }));
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ(1, user.sets);
    EXPECT_TRUE(FileHas("pref.grabOnKeyPress = \"TRUE\""));
}

class CuiPrefStringNoKeyTest : public CuiPrefStringTest {
protected:
    std::string InitialFile() override { return "pref.downloadProxy.password = \"kept\"\n"; }
    // The key file's place is taken by a folder before anything asks for the key.
    void SetUp() override
    {
        std::filesystem::create_directories(home.path() +
                                            "/Library/Preferences/Ombrix Halvar/koru.dat");
        CuiPrefStringTest::SetUp();
    }
};

TEST_F(CuiPrefStringNoKeyTest, WithoutAKeyNoStoredValueIsLost)
{
    Bind();
    EXPECT_EQ("kept", std::string(password.GetValue().c_str()));
    password.Set("new-secret");
    AwaitLoopPasses(20);
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("kept", Get(kNode));
    EXPECT_TRUE(FileHas("pref.downloadProxy.password = \"kept\""));
    EXPECT_EQ(std::string::npos, FileText().find("new-secret"));
}

}  // namespace
