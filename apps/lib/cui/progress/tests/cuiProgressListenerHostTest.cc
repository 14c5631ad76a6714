// A listener progress over a real host-services command: a disk creation whose worker thread
// reports rising percents, and its cancellation.
#include <memory>
#include <string>
#include <vector>

#include "../../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiProgressListener.h"
#include "cuiProgressMgr.h"
#include "dudoLayoutMgr.h"
#include "unicode.h"

namespace {

using cui::progress::Progress;
using cui::progress::ProgressListener;
using cui::progress::ProgressMgr;
namespace rpc = dudoLayout::rpc;

class ProgressListenerHostTest : public VMHSTest {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        StartWith(VMHS_FLAG_SINGLE_USER);
        rootCtx = Glib::RefPtr<dudo::Context>(new dudo::Context(db, poll, nullptr));
        rpcMgr = std::make_unique<rpc::Mgr>(rootCtx, nullptr);
    }
    void TearDown() override
    {
        rpcMgr.reset();
        rootCtx.reset();
        VMHSTest::TearDown();
    }
    // A 64 MB preallocated disk creation that reports its progress, built but not invoked.
    rpc::Cmd NewDiskCmd()
    {
        rpc::Cmd cmd = rpcMgr->NewCmd((hostRoot + "util/disk/cmd/##/").c_str(), "createDisk");
        cmd.In("file") = utf::string(home.dir().file("disks/new.vmdk").c_str());
        cmd.In("hostif") = utf::string("file");
        cmd.In("hostif/file/size") = 64 * 1024 * 1024;
        cmd.In("hostif/file/mono") = true;
        cmd.In("hostif/file/flat") = true;
        cmd.In("progress") = true;
        return cmd;
    }

    Glib::RefPtr<dudo::Context> rootCtx;
    std::unique_ptr<rpc::Mgr> rpcMgr;
    ProgressMgr progresses;
};

TEST_F(ProgressListenerHostTest, ADiskCreationReportsRisingPercentsAndLeavesTheManager)
{
    rpc::Cmd cmd = NewDiskCmd();
    ProgressListener::Ref p(new ProgressListener(cmd.operator->(), "Creating disk", true));
    std::vector<int> percents;
    p->percentChanged.connect([&] { percents.push_back(p->GetPercent()); });
    int finished = 0;
    p->finished.connect([&] { finished++; });
    progresses.AddProgress(p);
    cmd->Invoke();
    ASSERT_TRUE(RunUntil([&] { return p->IsDone(); }));
    EXPECT_EQ(1, finished);
    ASSERT_FALSE(percents.empty());
    for (size_t i = 1; i < percents.size(); i++) {
        EXPECT_LE(percents[i - 1], percents[i]);
    }
    EXPECT_LE(percents.back(), 100);
    EXPECT_TRUE(progresses.GetProgresses().empty());
    EXPECT_STREQ("Creating disk", p->GetText().c_str());
}

// Cancel reaches the worker, which ends the command with -48; afterwards the command is
// gone and the progress answers alone.
TEST_F(ProgressListenerHostTest, CancelEndsTheCreationAndTheProgressOutlivesTheCommand)
{
    rpc::Cmd cmd = NewDiskCmd();
    ProgressListener::Ref p(new ProgressListener(cmd.operator->(), "", true));
    int code = 0;
    cmd->ConnectAbort([&](bool cancelled, const cui::Error &e) {
        const dudo::Error *d = dynamic_cast<const dudo::Error *>(&e);
        code = cancelled && d != nullptr ? d->GetCode() : 1;
    });
    bool seenCancellable = false;
    p->cancellableChanged.connect([&] { seenCancellable = seenCancellable || p->IsCancellable(); });
    progresses.AddProgress(p);
    cmd->Invoke();
    p->Cancel();
    ASSERT_TRUE(RunUntil([&] { return p->IsDone(); }));
    EXPECT_EQ(rpc::kCancelled, code);
    EXPECT_TRUE(progresses.GetProgresses().empty());
    bool knew = p->IsCancellable();
    cmd = rpc::Cmd();
    AwaitLoopPass();
    EXPECT_EQ(knew, p->IsCancellable());
    p->Cancel();
}

}  // namespace
