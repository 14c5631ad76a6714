// The managed snapshot operations of a policy state on a VM that is not managed: each is
// refused with "not permitted", asks nothing and leaves the snapshots alone; the
// customisation watch cannot be followed.
#include <functional>
#include <memory>
#include <string>

#include "cuiMksFixture.h"
#include "cuiPolicyState.h"
#include "cuiSnapshotTree.h"

namespace {

using cui::policy::PolicyState;

class CuiPolicyStateSnapshotsTest : public CuiMksTest {
protected:
    void SetUp() override
    {
        CuiMksTest::SetUp();
        Build();
        policy = std::make_unique<PolicyState>(cui::NewCtx(), utf::string(vmRoot.c_str()));
    }
    void TearDown() override
    {
        policy.reset();
        CuiMksTest::TearDown();
    }

    std::unique_ptr<PolicyState> policy;
};

TEST_F(CuiPolicyStateSnapshotsTest, OperationsOnAnUnmanagedVMAreRefusedWithoutAsking)
{
    using Op = std::function<void(PolicyState &, cui::SnapshotTree *, cui::DlgMgr *,
                                  const cui::AbortSlot &, const cui::DoneSlot &)>;
    const cui::DoneSlot never;
    const struct {
        const char *name;
        Op op;
    } cases[] = {
        {"take", [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *d, const cui::AbortSlot &a,
                    const cui::DoneSlot &done) { p.TakeUserSnapshot(t, d, done, a, done); }},
        {"remove", [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *d, const cui::AbortSlot &a,
                      const cui::DoneSlot &done) { p.RemoveUserSnapshot(t, d, a, done); }},
        {"confirm reimage",
         [](PolicyState &p, cui::SnapshotTree *, cui::DlgMgr *d, const cui::AbortSlot &a,
            const cui::DoneSlot &done) { p.ConfirmTakeReimageSnapshot(d, a, done); }},
        {"revert to reimage",
         [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *d, const cui::AbortSlot &a,
            const cui::DoneSlot &done) { p.RevertToReimageSnapshot(t, d, a, done); }},
        {"revert", [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *d, const cui::AbortSlot &a,
                      const cui::DoneSlot &done) { p.RevertToUserSnapshot(t, d, a, done); }},
        {"delete old",
         [](PolicyState &p, cui::SnapshotTree *t, cui::DlgMgr *, const cui::AbortSlot &a,
            const cui::DoneSlot &done) { p.DeleteOldSnapshots(-1, 0, t, a, done); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int aborts = 0, dones = 0;
        bool cancelled = true;
        std::string error;
        c.op(
            *policy, vm->GetSnapshotTree(), &dialogs,
            [&](bool cancel, const cui::Error &e) {
                ++aborts;
                cancelled = cancel;
                error = e.what();
            },
            [&] { ++dones; });
        AwaitLoopPasses(20);
        EXPECT_EQ(1, aborts);
        EXPECT_EQ(0, dones);
        EXPECT_FALSE(cancelled);
        EXPECT_EQ("This operation is not permitted.", error);
        EXPECT_EQ(0u, dialogs.dialogs().size());
    }
}

TEST_F(CuiPolicyStateSnapshotsTest, CustomizationOfAnUnmanagedVMCannotBeFollowed)
{
    struct Sink : cui::policy::CustomizationProgressSink {
        int begun = 0;
        void BeginProgress(int) override { ++begun; }
        void SetProgressText(const utf::string &) override {}
        void SetProgressPercent(int) override {}
    } sink;
    for (cui::policy::CustomizationProgressSink *given :
         {static_cast<cui::policy::CustomizationProgressSink *>(&sink),
          static_cast<cui::policy::CustomizationProgressSink *>(nullptr)}) {
        bool finished = false;
        EXPECT_THROW(
            policy->WatchInstanceCustomization(
                given, [&](cui::policy::CustomizationProgressSink *) { finished = true; }, 2),
            cui::Error);
        AwaitLoopPasses(20);
        EXPECT_FALSE(finished);
    }
    EXPECT_EQ(0, sink.begun);
    EXPECT_NE("5", Get(vmRoot + "mvm/policyState/val/metadata/imgCustData/miniSetupPercentageDone"))
        << "nothing written";
}

}  // namespace
