#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "cuiGlobal.h"
#include "dudoTestSupport.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "unicode.h"

namespace {

// Every slot back to its load-time state after each test, since the library never resets
// them.
class CuiGlobalTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
    void TearDown() override
    {
        cui::SetRootCtx(nullptr);
        cui::SetRpcMgr(nullptr);
        cui::SetHostMgr(nullptr);
        cui::SetPrefs(nullptr);
        cui::SetDroverPrefs(nullptr);
        cui::SetVMMgr(nullptr);
        cui::SetTeamMgr(nullptr);
        cui::SetToolsUIDisabled(nullptr);
    }
};

TEST_F(CuiGlobalTest, EverySlotIsEmptyBeforeStartUp)
{
    EXPECT_EQ(nullptr, cui::GetRpcMgr());
    EXPECT_EQ(nullptr, cui::GetVMMgr());
    EXPECT_EQ(nullptr, cui::GetTeamMgr());
    EXPECT_FALSE(cui::HasTeamMgr());
    EXPECT_EQ(nullptr, cui::GetToolsUIDisabled());
    EXPECT_FALSE(cui::IsToolsUIDisabled());
    EXPECT_EQ(nullptr, cui::GetHostMgr());
    EXPECT_EQ(nullptr, cui::GetPrefs());
    EXPECT_EQ(nullptr, cui::GetDroverPrefs());
    EXPECT_TRUE(cui::GetClientInfo().empty());
}

TEST_F(CuiGlobalTest, ClientInfoPartsArePrecededByASpace)
{
    cui::AppendClientInfo("a");
    cui::AppendClientInfo("b");
    EXPECT_STREQ(" a b", cui::GetClientInfo().c_str());
}

TEST_F(CuiGlobalTest, SettersThatReturnTheirArgument)
{
    int marker = 0;
    EXPECT_EQ(&marker, cui::SetToolsUIDisabled(&marker));
    EXPECT_TRUE(cui::IsToolsUIDisabled());
    auto *teams = reinterpret_cast<cui::TeamMgr *>(&marker);
    EXPECT_EQ(teams, cui::SetTeamMgr(teams));
    EXPECT_TRUE(cui::HasTeamMgr());
}

// The host manager's own behaviour is tested with the host model in apps/lib/cui.
TEST_F(CuiGlobalTest, HostManagerIsTheInstalledOne)
{
    int marker = 0;
    auto *hosts = reinterpret_cast<cui::HostMgr *>(&marker);
    cui::SetHostMgr(hosts);
    EXPECT_EQ(hosts, cui::GetHostMgr());
    cui::SetHostMgr(nullptr);
}

// A new context acts for the root's principal on the root's loop, but its callbacks and its
// current path are its own.
TEST_F(CuiGlobalTest, NewContextsShareThePrincipalAndTheLoopOnly)
{
    Poll_InitDefaultLocked();
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    DudoDbH db = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/name/", DUDO_TYPE_STR));
    DudoCtxH raw = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(db, "alice", &raw));
    ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(raw, poll));
    {
        dudo::Ctx root(dudo::Context::Create(raw, true, DUDO_CLONE_USER | DUDO_CLONE_POLL));
        Dudo_FreeCtx(raw);
        cui::SetRootCtx(&root);
        dudo::Ctx watched = cui::NewCtx();
        dudo::Ctx other = cui::NewCtx();

        char *user = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxUser(watched.GetDudoCtx(), NULL, &user));
        EXPECT_STREQ("alice", user);
        free(user);
        IDudoPoll *rootPoll = Dudo_GetPollInterface(root.GetDudoCtx());
        IDudoPoll *newPoll = Dudo_GetPollInterface(watched.GetDudoCtx());
        EXPECT_EQ(rootPoll, newPoll);
        EXPECT_NE(nullptr, newPoll);
        rootPoll->Release(rootPoll);
        newPoll->Release(newPoll);
        uintptr_t wait = 1;
        ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxParam(watched.GetDudoCtx(), DUDO_P_WAIT_CB_FN, &wait));
        EXPECT_EQ(0u, wait);

        watched->SetCurrentPath("/vm/");
        EXPECT_STREQ("/", other->GetCurrentPath().c_str());
        int fired = 0;
        watched->Register(
            "name", [&] { fired++; }, false);
        EXPECT_EQ(1, Dudo_CountCtxCallbacks(db, watched.GetDudoCtx()));
        EXPECT_EQ(0, Dudo_CountCtxCallbacks(db, other.GetDudoCtx()));
        EXPECT_EQ(0, Dudo_CountCtxCallbacks(db, root.GetDudoCtx()));
        other->Set("/vm/name/", "x");
        while (fired == 0) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000);
        }
    }
    EXPECT_EQ(0, Dudo_ReleaseDb(db));
    poll->Release(poll);
    Poll_Exit();
}

}  // namespace
