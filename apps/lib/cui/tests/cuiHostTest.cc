// The host manager and the local host over the started host services.
#include <sys/stat.h>

#include <cstdlib>

#include "cuiCnx.h"
#include "cuiFilePath.h"
#include "cuiGuestOSTable.h"
#include "cuiHostFS.h"
#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
#include "cuiHostSettings.h"
#include "logCapture.h"

namespace {

// What an abort slot received.
struct Outcome {
    // Flags, not counters: they tell which slot ran, not how often. The slots capture this, so the
    // Outcome must still exist when the answer arrives.
    bool done = false;
    bool aborted = false;
    bool cancelled = false;
    std::string message;
    cui::AbortSlot Abort()
    {
        return [this](bool c, const cui::Error &e) {
            aborted = true;
            cancelled = c;
            message = e.what();
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { done = true; };
    }
    bool Ended() const { return done || aborted; }
};

using CuiHostMgrTest = CuiHostModelTest;

TEST_F(CuiHostMgrTest, TheLocalHostIsMadeOnFirstUseAndOpensAtOnce)
{
    cui::Host *local = cui::GetLocalHost();
    ASSERT_NE(nullptr, local);
    // The free function, the manager and the lookup by connection must all give the same object,
    // not equal copies.
    EXPECT_EQ(local, hosts->GetLocalHost());
    EXPECT_EQ(local, hosts->GetHost(cui::GetLocalCnx()));
    EXPECT_EQ(cui::GetLocalCnx(), local->GetCnx());
    EXPECT_EQ("/host2/#_client/", local->GetDUDOPath());
    EXPECT_NE(nullptr, dynamic_cast<cui::FilePathPosix *>(local->GetFilePath()));
    EXPECT_FALSE(local->GetServiceObject());

    cui::Host *opened = nullptr;
    Outcome outcome;
    // The loop is not run before the checks, so the slot must be called inside OpenHosts;
    // otherwise opened would still be null.
    hosts->OpenHosts(cui::GetLocalCnx(), outcome.Abort(), [&](cui::Host *h) { opened = h; });
    EXPECT_EQ(local, opened);
    EXPECT_FALSE(outcome.aborted);
}

TEST_F(CuiHostMgrTest, TheLocalHostLoadsItsAspectsAtOnce)
{
    Outcome outcome;
    Local()->LoadConfigOptions(outcome.Abort(), outcome.Done());
    EXPECT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.aborted);
}

// A UI host class and a UI local host class over one Host part.
struct UIHost : virtual cui::Host {
    // Host is a virtual base, so this initializer takes effect only when a UIHost is itself the
    // complete object; inside a UILocalHost it is skipped.
    explicit UIHost(const Params *p) : cui::Host(p) {}
};
struct UILocalHost : cui::LocalHost, UIHost {
    // The most derived class constructs a virtual base, so Host(p) has to be named here even
    // though both other bases name it too.
    explicit UILocalHost(const Params *p) : cui::Host(p), cui::LocalHost(p), UIHost(p) {}
};
struct UIHostMgr : cui::HostMgr {
    // The manager makes its local host through this call, so overriding it is enough to substitute
    // a derived class. The new object passes to the manager, which ends it.
    cui::LocalHost *CreateLocalHost(const cui::Host::Params *p) override
    {
        return new UILocalHost(p);
    }
};

TEST_F(CuiHostMgrTest, AUILocalHostHasOneHostPartAndEndsOnce)
{
    auto mgr = std::make_unique<UIHostMgr>();
    cui::LocalHost *local = mgr->GetLocalHost();
    auto *ui = dynamic_cast<UILocalHost *>(local);
    ASSERT_NE(nullptr, ui);
    // The two conversions reach Host by different routes and must meet at one address. The direct
    // one compiles only while Host is an unambiguous base.
    EXPECT_EQ(static_cast<cui::Host *>(ui), static_cast<cui::Host *>(static_cast<UIHost *>(ui)));
    int destroyed = 0;
    local->destroyed.connect([&] { destroyed++; });
    // Ending the manager ends its local host, so local and ui dangle from here on; only the
    // counter may be read. A count of 1 shows the shared Host part ended once.
    mgr.reset();
    EXPECT_EQ(1, destroyed);
}

TEST_F(CuiHostMgrTest, AnUnknownOperatingSystemGetsPosixPaths)
{
    // The type is set, and the log capture started, before this test asks for the host, so the
    // fallback and its log line fall within the capture.
    SetHostNode("info/os/type", "unknown");
    ombrix::test::LogCapture log;
    cui::Host *local = Local();
    EXPECT_EQ(cui::HostInfo::OS_OTHER, local->GetHostInfo()->GetOSType());
    EXPECT_NE(nullptr, dynamic_cast<cui::FilePathPosix *>(local->GetFilePath()));
    EXPECT_TRUE(log.contains("operating-system type 2"));
}

class CuiRecoveryKeyTest : public CuiHostModelTest {
protected:
    // Gives each test a registered virtual machine and an empty key folder. A failed ASSERT here
    // ends SetUp, and the test body is then not run.
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        std::string cfg = home.dir().write("vms/a/a.rux", "config.version = \"8\"\n");
        char buf[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, buf));
        vmPath = buf;
        keyDir = home.path() + "/keys";
        // mkdir fails on an existing folder, so a 0 also shows that no earlier key files are
        // there.
        ASSERT_EQ(0, mkdir(keyDir.c_str(), 0700));
    }
    std::string vmPath;
    std::string keyDir;
};

TEST_F(CuiRecoveryKeyTest, TheKeyPairIsWrittenAndThePublicKeyReads)
{
    Outcome outcome;
    Local()->CreateRecoveryKey(vmPath.c_str(), "rec", keyDir.c_str(), "pw1", outcome.Abort(),
                               outcome.Done());
    ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
    ASSERT_TRUE(outcome.done) << outcome.message;
    struct stat st;
    EXPECT_EQ(0, stat((keyDir + "/rec.priv").c_str(), &st));
    // The public key may be in either of two PEM forms: the shell tries the general one first and
    // the RSA-only one if that fails, and the status is 0 if one of them reads.
    EXPECT_EQ(0, system(("openssl pkey -pubin -in " + keyDir +
                         "/rec.pub -noout 2>/dev/null || "
                         "openssl rsa -RSAPublicKey_in -in " +
                         keyDir + "/rec.pub -noout 2>/dev/null")
                            .c_str()));
    // The private key is opened with the same password that was given to CreateRecoveryKey.
    EXPECT_EQ(0, system(("openssl pkey -in " + keyDir +
                         "/rec.priv -passin pass:pw1 -noout "
                         "2>/dev/null")
                            .c_str()));
}

TEST_F(CuiRecoveryKeyTest, MissingInputsReachAbort)
{
    Outcome outcome;
    // The empty key name is the only argument that differs in kind from the successful request
    // above.
    Local()->CreateRecoveryKey(vmPath.c_str(), "", keyDir.c_str(), "pw1", outcome.Abort(),
                               outcome.Done());
    ASSERT_TRUE(RunUntil([&] { return outcome.Ended(); }));
    EXPECT_TRUE(outcome.aborted);
    EXPECT_FALSE(outcome.cancelled);
    // Only part of the message is matched, so text around it does not matter.
    EXPECT_NE(std::string::npos, outcome.message.find("Invalid arguments to create recovery key."))
        << outcome.message;
}

}  // namespace
