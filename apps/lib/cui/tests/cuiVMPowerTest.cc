// The local power back-end over an in-process database whose raw context plays the VM
// process: state reports, requested states, the close check on the test's clock, and the
// command words of the power operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiGlobal.h"
#include "cuiTestDb.h"
#include "cuiVMPowerDUDO.h"
#include "cuiVMTestClock.h"
#include "dudoLayoutMgr.h"
#include "logCapture.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";

class CuiVMPowerTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        rpc = std::make_unique<dudoLayout::rpc::Mgr>(cui::NewCtx(), nullptr);
        cui::SetRpcMgr(rpc.get());
    }
    void TearDown() override
    {
        power.reset();
        cui::SetRpcMgr(nullptr);
        rpc.reset();
    }
    void Build()
    {
        power = std::make_unique<cui::VMPowerDUDO>(db.root, kVM.c_str());
        power->stateChanged.connect([this] { states++; });
        power->requestedStateChanged.connect([this] { requests++; });
        power->closeRequested.connect([this] { closes++; });
    }
    DudoRet Set(const std::string &rel, const std::string &value)
    {
        return db.Set(kVM + rel, value);
    }
    // A power request of the VM process's kind: an element that "new" names.
    void Request(const char *state, bool reset)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_NewArrayIndex(db.peer, (kVM + "rux/execState/req/#").c_str(), rel));
        ASSERT_EQ(DUDO_S_OK, Dudo_GetAbsPath(db.peer, rel, abs));
        std::string req = abs;
        req += req.back() == '/' ? "" : "/";
        ASSERT_EQ(DUDO_S_OK, db.Set(req + "val", state));
        ASSERT_EQ(DUDO_S_OK, db.Set(req + "param/reset", reset ? "1" : "0"));
        ASSERT_EQ(DUDO_S_OK, Set("rux/execState/new", req));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
    }

    ombrix::test::CuiTestDb db{true, MainPoll()};
    std::unique_ptr<dudoLayout::rpc::Mgr> rpc;
    std::unique_ptr<cui::VMPowerDUDO> power;
    ManualClock clock;
    int states = 0;
    int requests = 0;
    int closes = 0;
};

TEST_F(CuiVMPowerTest, ARunningVMIsOnRightAfterConstructionWithOneLogLine)
{
    ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", "poweredOn"));
    ombrix::test::LogCapture log;
    Build();
    EXPECT_EQ(cui::VMPower::STATE_ON, power->GetState());
    EXPECT_FALSE(power->IsChanging());
    EXPECT_EQ(1u, log.count("Setting power state poweredOn (reported)\n"));
    EXPECT_EQ(1u, log.count("Setting power state"));
}

TEST_F(CuiVMPowerTest, OnReportsRepeatStateChangedAndFastSuspendIsOnButRequestedSix)
{
    Build();
    ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", "fastSuspended"));
    ASSERT_TRUE(db.RunUntil([&] { return states == 1; }));
    EXPECT_EQ(1, power->GetState());
    ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", "poweredOn"));
    ASSERT_TRUE(db.RunUntil([&] { return states == 2; }));
    EXPECT_EQ(1, requests);
    Request("fastSuspended", false);
    ASSERT_TRUE(db.RunUntil([&] { return requests == 2; }));
    EXPECT_EQ(6, power->GetRequestedState());
    EXPECT_TRUE(power->IsChanging());
}

TEST_F(CuiVMPowerTest, AResetLeavesTheRequestedStateAlone)
{
    ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", "poweredOn"));
    Build();
    Request("poweredOff", true);
    // A later report shows the callbacks of the request have run.
    ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", "suspended"));
    ASSERT_TRUE(db.RunUntil([&] { return power->GetState() == 3; }));
    EXPECT_EQ(1, requests);
}

TEST_F(CuiVMPowerTest, APowerOffWithThePowerOffActionClosesOneMillisecondLater)
{
    ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", "poweredOn"));
    ASSERT_EQ(DUDO_S_OK, Set("rux/snapshot/powerOffActionEnabled", "1"));
    Build();
    std::string order;
    power->requestedStateChanged.connect([&] { order += "r"; });
    power->stateChanged.connect([&] { order += "s"; });
    ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", "poweredOff"));
    ASSERT_TRUE(db.RunUntil([&] { return power->GetState() == 2; }));
    EXPECT_EQ("rs", order);
    EXPECT_EQ(0, closes);
    clock.Advance(1);
    EXPECT_EQ(1, closes);
}

TEST_F(CuiVMPowerTest, CommandWordsOfThePowerOperations)
{
    struct Row {
        const char *execState;
        int op;
        int option;
        bool startPaused;
        const char *word;
        const char *softOption;
        const char *startPausedIn;  // null: not written
    };
    const Row rows[] = {
        {"suspended", cui::VMPower::OP_POWER_ON, 0, true, "resume", "hard", "1"},
        {"poweredOff", cui::VMPower::OP_POWER_ON, 1, false, "powerOn", "soft", "0"},
        {"poweredOn", cui::VMPower::OP_POWER_OFF, 1, true, "powerOff", "soft", nullptr},
        {"poweredOn", cui::VMPower::OP_RESET, 0, false, "reset", "hard", nullptr},
        {"poweredOn", cui::VMPower::OP_FAST_SUSPEND, 1, false, "fastSuspend", "soft", nullptr},
    };
    Build();
    int n = 0;
    for (const Row &row : rows) {
        ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", row.execState));
        power->DoPowerOp(row.op, row.option, row.startPaused, {}, {});
        std::string cmd = kVM + "cmd/##" + std::to_string(++n) + "/";
        std::string in = cmd + "op/" + row.word + "/in/";
        ASSERT_TRUE(db.RunUntil([&] { return db.Get(cmd + "op") == row.word; })) << row.word;
        EXPECT_EQ(row.softOption, db.Get(in + "softOption")) << row.word;
        if (row.startPausedIn != nullptr) {
            EXPECT_EQ(row.startPausedIn, db.Get(in + "startPaused")) << row.word;
        }
    }
}

// The host services answer a power-on once the VM process's state is in the tree; whoever
// hears the answer sees that state, even when the answer's callback runs first.
TEST_F(CuiVMPowerTest, APowerOnsAnswerSeesTheStateReportedWithIt)
{
    Build();
    int stateAtDone = -1;
    power->DoPowerOp(cui::VMPower::OP_POWER_ON, 1, false, {},
                     [&] { stateAtDone = power->GetState(); });
    std::string cmd = kVM + "cmd/##1/";
    ASSERT_TRUE(db.RunUntil([&] { return db.Get(cmd + "op") == "powerOn"; }));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
    ASSERT_EQ(DUDO_S_OK, Set("rux/execState/val", "poweredOn"));
    ASSERT_EQ(DUDO_S_OK, db.Set(cmd + "status", "done"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
    ASSERT_TRUE(db.RunUntil([&] { return stateAtDone != -1; }));
    EXPECT_EQ(cui::VMPower::STATE_ON, stateAtDone);
}

TEST_F(CuiVMPowerTest, AFailedPowerOnAbortsAndThenAsksToClose)
{
    Build();
    bool aborted = false;
    power->DoPowerOp(cui::VMPower::OP_POWER_ON, 1, false,
                     [&](bool cancelled, const cui::Error &) { aborted = !cancelled; }, {});
    std::string cmd = kVM + "cmd/##1/";
    ASSERT_TRUE(db.RunUntil([&] { return db.Get(cmd + "op") == "powerOn"; }));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
    ASSERT_EQ(DUDO_S_OK, db.Set(cmd + "status", "error"));
    ASSERT_EQ(DUDO_S_OK, db.Set(cmd + "status/error/errMsg", "no"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
    ASSERT_TRUE(db.RunUntil([&] { return aborted; }));
    EXPECT_EQ(0, closes);
    clock.Advance(1);
    EXPECT_EQ(1, closes);
}

}  // namespace
