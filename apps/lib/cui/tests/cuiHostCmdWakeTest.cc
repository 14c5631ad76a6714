// A host command's answer wakes the library's main loop: the loop may sleep in its wait for
// as long as nothing is ready, and the command's done or error still arrives as soon as the
// host services write it, from a worker thread or from the loop itself.
#include "cuiHostFixture.h"
#include "hostinfo.h"

namespace {

// Each turn of the loop may wait this long; nothing but a ready descriptor ends it early.
const int kTurnUs = 20 * 1000 * 1000;
// A bound on the command's whole run, far below one turn's wait.
const VmTimeType kAnswerBoundUs = 2 * 1000 * 1000;

class CuiHostCmdWakeTest : public CuiHostModelTest {};

TEST_F(CuiHostCmdWakeTest, TheAnswerEndsTheLoopsWait)
{
    const std::string cfg = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
    const struct {
        const char *name;
        const char *op;
        const char *input;  // relative to op/<op>/in/
        std::string value;
        bool done;  // else the error signal
    } cases[] = {
        {"manageVM, on a worker", "manageVM", "cfgPath/", cfg, true},
        {"manageVM failing on a worker", "manageVM", "cfgPath/", "", false},
        {"readVMCfg, on the loop", "readVMCfg", "file/", cfg, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int done = 0;
        int failed = 0;
        dudoLayout::rpc::Cmd cmd =
            cui::GetRpcMgr()->NewCmd(Local()->GetDUDOPath() + "util/vm/cmd/##/", c.op);
        cmd.In(c.input) = c.value.c_str();
        sigc::connection doneSlot =
            cmd->mDoneSignal.connect([&](dudoLayout::rpc::CmdImpl::Ref) { done++; });
        sigc::connection errorSlot =
            cmd->mErrorSignal.connect([&](const dudo::Error &) { failed++; });
        VmTimeType start = Hostinfo_SystemTimerUS();
        cmd->Invoke();
        int turns = 0;
        while (done + failed == 0 && Hostinfo_SystemTimerUS() - start < kTurnUs) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, kTurnUs);
            turns++;
        }
        VmTimeType elapsed = Hostinfo_SystemTimerUS() - start;
        doneSlot.disconnect();
        errorSlot.disconnect();
        EXPECT_EQ(c.done ? 1 : 0, done);
        EXPECT_EQ(c.done ? 0 : 1, failed);
        EXPECT_LT(elapsed, kAnswerBoundUs) << turns << " turns";
    }
}

}  // namespace
