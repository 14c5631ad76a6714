// A UI on an in-process database with one VM: its two message managers started, its dialogs
// shown by the test UI layer, and the VM process played by the database's raw context.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiMsgMgrDUDO.h"
#include "cuiTestDb.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "unicode.h"

using Fields = std::vector<std::pair<std::string, std::string>>;

class CuiMsgTest : public testing::Test {
protected:
    static constexpr const char *kVM = "/vm/#abc/";
    static constexpr const char *kMsg = "/vm/#abc/msg/";
    static constexpr const char *kMks = "/vm/#abc/mks/msg/";

    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        ASSERT_EQ(DUDO_S_OK, db.Set(std::string(kVM) + "rux/cfgState/val/name", "Alpha"));
        vm.SetDlgMgr(&dialogs);
    }
    void Start()
    {
        vmMsgs = std::make_unique<cui::MsgMgrDUDO>(kMsg);
        mksMsgs = std::make_unique<cui::MsgMgrDUDO>(kMks);
        vmMsgs->Start(&vm);
        mksMsgs->Start(&vm);
    }
    std::string Choice(const std::string &entry) { return db.Get(entry + "input/choice"); }
    // Waits for the dialog count to reach n.
    bool Shown(size_t n)
    {
        return db.RunUntil([&] { return dialogs.dialogs().size() >= n; });
    }
    bool Answered(const std::string &entry)
    {
        return db.RunUntil([&] { return !Choice(entry).empty(); });
    }
    // Waits until every message dialog has gone, as their answers closed them.
    bool AllClosed()
    {
        return db.RunUntil([&] { return dialogs.Live() == 0 && vm.GetReleaseEventHolds() == 0; });
    }

    // The loop the host services' fixture sets up, which other tests of this program use.
    ombrix::test::CuiTestDb db{true, MainPoll()};
    ombrix::test::TestDlgMgr dialogs;
    cui::VM vm{kVM};
    std::unique_ptr<cui::MsgMgrDUDO> vmMsgs;
    std::unique_ptr<cui::MsgMgrDUDO> mksMsgs;
};
