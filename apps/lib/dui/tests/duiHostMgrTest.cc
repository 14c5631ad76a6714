// The installed host manager makes the local host together with its face, and the face
// outlives the manager only as an invalid one.
#include "cuiCnx.h"
#include "duiHostFixture.h"

namespace {

using DuiHostMgrTest = DuiHostTest;

TEST_F(DuiHostMgrTest, TheInstalledManagersLocalHostIsTheFaces)
{
    ASSERT_NE(nullptr, face);
    EXPECT_TRUE(mgr->adaptationIsValid());
    // The cast succeeds only if the installed manager made its own kind of host instead of the
    // model's plain one. That kind carries the link to the face, which is then checked in both
    // directions.
    auto *local = dynamic_cast<dui::ClientHost *>(cui::GetLocalHost());
    ASSERT_NE(nullptr, local);
    EXPECT_EQ(face, local->GetDUIClientHost());
    EXPECT_EQ(local, face->adaptedClientHost());
    EXPECT_TRUE(face->adaptationIsValid());
}

TEST_F(DuiHostMgrTest, AfterTheManagerGoesTheKeptFaceIsInvalid)
{
    // The test's own reference keeps the face object alive past the manager, so its invalid state
    // can be asked for at all.
    face->retain();
    cui::SetHostMgr(nullptr);
    mgr->release();
    // Cleared so that TearDown does not release the manager a second time.
    mgr = nullptr;
    EXPECT_FALSE(face->adaptationIsValid());
    EXPECT_EQ(nullptr, face->adaptedClientHost());
    EXPECT_EQ(nullptr, face->guestFamilies());
    face->release();
}

TEST_F(DuiHostMgrTest, TheLocalHostsEndIsHeardOnce)
{
    int ends = 0;
    // The counter is captured by reference and outlives the host, which ends with the manager's
    // release below.
    cui::GetLocalHost()->destroyed.connect([&] { ends++; });
    cui::SetHostMgr(nullptr);
    mgr->release();
    mgr = nullptr;
    EXPECT_EQ(1, ends);
}

TEST_F(DuiHostMgrTest, AnotherHostsFaceIsKeptUntilItsHostGoes)
{
    cui::Host::Params params;
    params.cnx = cui::GetLocalCnx();
    cui::Host *host = mgr->adaptedHostMgr()->CreateHost(&params);
    ASSERT_NE(nullptr, host);
    auto *made = dynamic_cast<dui::Host *>(host);
    ASSERT_NE(nullptr, made);
    DUIHost *other = made->GetDUIHost();
    // Without this reference the face could go together with its host, and the last check would
    // read a freed object.
    other->retain();
    pool.drain();  // the manager's reference keeps the host alive
    EXPECT_TRUE(other->adaptationIsValid());
    EXPECT_EQ(host, other->adaptedHost());
    host->DeleteSelf();
    EXPECT_FALSE(other->adaptationIsValid());
    other->release();
}

}  // namespace
