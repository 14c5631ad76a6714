// The snapshot tree back-end against the host services: snapshots taken, reverted, cloned and
// consolidated on real files, and a running VM (the stand-in peers/rux) that refuses to be
// reverted while it is in use.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiHostFixture.h"
#include "cuiHostInfo.h"
#include "cuiLoopScheduler.h"
#include "cuiProgressMgr.h"
#include "cuiSnapshotTree.h"
#include "cuiVM.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "cuiVMTestClock.h"
#include "dudoError.h"
#include "file.h"
#include "logCapture.h"
#include "vmhsQuib.h"

namespace {

// Joins three objects to live host services: the VM, the tree back-end that issues the operations,
// and the model built on both. The tests start operations through the back-end and check what the
// model makes of the published result.
class CuiVMSnapshotPeerTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        // Writing to a connection whose other end has closed would otherwise end the whole test
        // process; ignored, it becomes an ordinary write error.
        signal(SIGPIPE, SIG_IGN);
        CuiHostModelTest::SetUp();
    }
    void TearDown() override
    {
        // The model holds pointers to the tree and the VM, and the tree one to the VM, so they go
        // in this order, and all before the base class takes the host side down.
        model.reset();
        tree.reset();
        vm.reset();
        CuiHostModelTest::TearDown();
    }
    // Registers a VM and builds the objects on top of it. A test that calls this again must reset
    // model, tree and vm first: assigning a new vm here would destroy the old one while the old
    // tree and model still point to it.
    void Manage(const std::vector<std::string> &switches = {}, const std::string &name = "vm1")
    {
        cfgPath = home.dir().write("vms/" + name + "/" + name + ".rux", "config.version = \"8\"\n");
        logPath = home.path() + "/vms/" + name + "/ombrix.log";
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, switches));
        vm = std::make_unique<cui::VM>(vmRoot.c_str());
        tree = std::make_unique<cui::VMSnapshotTreeDUDO>(root, vmRoot.c_str(), castrel::Handle(),
                                                         vm.get(), cfgVersionChanged, true);
        // Connected before the model exists, so these counters also see what is published while
        // the model is being set up.
        tree->treeChanged.connect([this] { treeChanges++; });
        tree->mruChanged.connect([this] { mruChanges++; });
        model = std::make_unique<cui::SnapshotTree>(vm.get(), tree.get());
    }
    void PowerOn()
    {
        // The command finishing is not enough. Its status must be "done", and the VM must then be
        // published as online, before a test can rely on a running VM.
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    // Runs issue(abort, done) and waits for one of them; false when it aborted.
    template <class Issue>
    bool Wait(Issue issue)
    {
        // The loop runs inside this call, so the operation looks synchronous to the tests. The
        // results of the last abort stay in the last... fields until the next Wait().
        bool done = false;
        lastError.clear();
        lastCancelled = false;
        aborts = 0;
        issue(
            [&](bool cancelled, const cui::Error &e) {
                // A counter and not a flag, so that a test can also check that an abort was
                // reported exactly once.
                aborts++;
                lastCancelled = cancelled;
                lastError = e.what();
                // Errors that do not come from the data layer have no code, and lastCode is then
                // 0. The message is copied because the error is only a reference passed to the
                // callback.
                auto *dudoError = dynamic_cast<const dudo::Error *>(&e);
                lastCode = dudoError != nullptr ? dudoError->GetCode() : 0;
            },
            [&] { done = true; });
        EXPECT_TRUE(RunUntil([&] { return done || aborts > 0; }));
        return done;
    }
    // Returns the new snapshot's uid. An aborted take fails the test and returns 0, since uid is
    // then never assigned.
    int Take(const std::string &name)
    {
        int uid = 0;
        bool done = Wait([&](auto abort, auto done) {
            tree->CreateSnapshot(name.c_str(), "", false, abort,
                                 [&uid, done](int newUID) {
                                     uid = newUID;
                                     done();
                                 },
                                 {});
        });
        EXPECT_TRUE(done) << lastError;
        return uid;
    }
    // Returns the power state handed to the callback, or -1 when the revert aborted. It sets no
    // expectation itself, because one test needs the revert to fail.
    int Revert(int uid)
    {
        int power = -1;
        Wait([&](auto abort, auto done) {
            tree->RevertToSnapshot(uid, true, abort,
                                   [&power, done](int state) {
                                       power = state;
                                       done();
                                   },
                                   {});
        });
        return power;
    }
    // The model after the host services' republished tree has reached the watches.
    void WaitForTree(int changesBefore)
    {
        // The caller must read treeChanges before it starts the operation. The publication can
        // arrive while the operation is still being waited for, and a count read afterwards would
        // then wait for a change that has already happened.
        ASSERT_TRUE(RunUntil([&] { return treeChanges > changesBefore; }));
    }
    std::vector<std::string> Names(const cui::Snapshot *parent)
    {
        // Direct children only, in the model's order; deeper levels need a call of their own.
        std::vector<std::string> names;
        for (const cui::Snapshot *child : parent->GetChildren()) {
            names.push_back(child->GetDisplayName().c_str());
        }
        return names;
    }
    size_t RefusedRevertsLogged()
    {
        size_t n = 0;
        for (const std::string &line : ReadLines(logPath)) {
            // Adds 1 for each matching line of the VM's own log, which is how the refusals on the
            // other side become countable here.
            n += line.find("power-off refused as in use") != std::string::npos;
        }
        return n;
    }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    std::string cfgPath;
    std::string logPath;
    std::string vmRoot;
    // Declared before the tree, which is given this signal, and so destroyed after it.
    sigc::signal<void> cfgVersionChanged;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<cui::VMSnapshotTreeDUDO> tree;
    std::unique_ptr<cui::SnapshotTree> model;
    int treeChanges = 0;
    int mruChanges = 0;
    int aborts = 0;
    bool lastCancelled = false;
    std::string lastError;
    int lastCode = 0;
};

TEST_F(CuiVMSnapshotPeerTest, RefreshShowsTheTreeTheHostServicesPublish)
{
    Manage();
    EXPECT_TRUE(model->GetRoot()->GetChildren().empty());
    EXPECT_EQ(nullptr, model->GetCurrentSnapshot(false));

    int first = Take("first");
    int second = Take("second");
    EXPECT_NE(first, second);
    // Going back to the first snapshot makes it the current one, so the third becomes its child
    // and a sibling of the second. Without the revert the three would form a chain.
    EXPECT_EQ(1, Revert(first)) << lastError;
    int changes = treeChanges;
    int third = Take("third");
    WaitForTree(changes);

    EXPECT_EQ((std::vector<std::string>{"first"}), Names(model->GetRoot()));
    cui::Snapshot *firstNode = model->GetSnapshot(first);
    ASSERT_NE(nullptr, firstNode);
    EXPECT_EQ((std::vector<std::string>{"second", "third"}), Names(firstNode));
    ASSERT_NE(nullptr, model->GetCurrentSnapshot(false));
    EXPECT_EQ(third, model->GetCurrentSnapshot(false)->GetUID());
    EXPECT_EQ(cui::VMSnapshot::POWER_OFF, model->GetCurrentSnapshot(false)->GetPowerState());
    EXPECT_FALSE(model->HasClones());
}

TEST_F(CuiVMSnapshotPeerTest, TheMRUListTheHostServicesKeep)
{
    Manage();
    std::vector<int> uids;
    // Five snapshots, so that the first row below can offer more entries than its limit of three.
    for (const char *name : {"a", "b", "c", "d", "e"}) {
        uids.push_back(Take(name));
    }
    struct Row {
        std::vector<int> given;
        unsigned maxItems;
        std::vector<int> kept;
    };
    // The list is cut from its end and keeps the caller's order: five uids with a limit of 3 leave
    // the first three, and two uids stay as they are. The order differs from that of creation, so
    // a sorted list would fail.
    const Row rows[] = {
        {{uids[4], uids[2], uids[0], uids[1], uids[3]}, 3, {uids[4], uids[2], uids[0]}},
        {{uids[1], uids[3]}, 3, {uids[1], uids[3]}},
    };
    for (const Row &row : rows) {
        int before = mruChanges;
        EXPECT_TRUE(Wait([&](auto abort, auto done) {
            tree->SetMRU(row.given, row.maxItems, abort, done);
        })) << lastError;
        // The operation's completion and the published list arrive separately, so the list is read
        // only after its own signal.
        ASSERT_TRUE(RunUntil([&] { return mruChanges > before; }));
        EXPECT_EQ(row.maxItems, tree->GetMaxMRUItems());
        EXPECT_EQ(row.kept, tree->GetMRUItems());
    }
}

// Type 0 is linked and listed by its snapshot; 1 is full with a blocking progress; 2 is full.
TEST_F(CuiVMSnapshotPeerTest, CloneTypesLinkAndShowProgressAsTheyShould)
{
    Manage();
    int uid = Take("base");
    struct Row {
        int type;
        size_t progresses;
        size_t linkedClones;
    };
    // The linked clone comes last because its entry would stay in the snapshot's clone list and
    // upset the zero expected for the full ones. The progress count is a running total: the first
    // row adds one and the total stays at 1 for the rest.
    const Row rows[] = {{1, 1, 0}, {2, 1, 0}, {0, 1, 1}};
    std::vector<cui::progress::Progress::Ref> added;
    vm->GetProgressMgr()->progressAdded.connect(
        [&](cui::progress::Progress::Ref p) { added.push_back(p); });
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        std::string target = home.path() + "/vms/vm1/clone" + std::to_string(row.type) + ".rux";
        int changes = treeChanges;
        EXPECT_TRUE(Wait([&](auto abort, auto done) {
            tree->CloneSnapshot(uid, row.type, "clone", target.c_str(), abort, done);
        })) << lastError;
        EXPECT_TRUE(File_Exists(target.c_str()));
        EXPECT_EQ(row.progresses, added.size());
        if (row.type == 1) {
            ASSERT_EQ(1u, added.size());
            EXPECT_TRUE(added[0]->IsBlocking());
            EXPECT_EQ("Cloning...", added[0]->GetText());
        }
        // Only the linked clone is recorded in the snapshot tree, so only there does the test wait
        // for a new publication.
        if (row.linkedClones > 0) {
            WaitForTree(changes);
        }
        // The node is looked up anew for each row, since a rebuild of the model may have replaced
        // the earlier one.
        ASSERT_NE(nullptr, model->GetSnapshot(uid));
        EXPECT_EQ(row.linkedClones, model->GetSnapshot(uid)->GetBackEnd()->GetClones().size());
    }
}

TEST_F(CuiVMSnapshotPeerTest, ConsolidateProgressGoesToTheCallerOrTheVM)
{
    Manage();
    Take("one");
    size_t added = 0;
    vm->GetProgressMgr()->progressAdded.connect([&](cui::progress::Progress::Ref) { added++; });
    // A null last argument sends the progress to the VM's own manager, where the count goes to 1.
    // With a listener passed, as further below, the caller receives the progress and the count
    // stays at 1.
    EXPECT_TRUE(Wait([&](auto abort, auto done) { tree->Consolidate(abort, done, nullptr); }))
        << lastError;
    EXPECT_EQ(1u, added);

    cui::progress::ProgressListener::Ref mine;
    EXPECT_TRUE(Wait([&](auto abort, auto done) { tree->Consolidate(abort, done, &mine); }))
        << lastError;
    EXPECT_EQ(1u, added);
    ASSERT_TRUE(mine);
    EXPECT_FALSE(mine->IsBlocking());
    EXPECT_EQ("Cleaning up deleted files...", mine->GetText());
}

// Each refusal is one attempt: three refusals and a fourth attempt that works; eleven
// refusals and the revert gives up after its eleventh attempt.
TEST_F(CuiVMSnapshotPeerTest, ARevertOfAVMInUseIsTriedElevenTimesAtMost)
{
    struct Row {
        int refusals;
        bool reverted;
        size_t attempts;
    };
    // Attempts are one first try plus up to ten retries. With 3 refusals the fourth attempt works;
    // with 11 the last permitted attempt is refused as well, and the error reaches the caller.
    const Row rows[] = {{3, true, 4}, {11, false, 11}};
    ombrix::test::LoopScheduler scheduler;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.refusals);
        // Each row needs a VM of its own, with its own switch and its own log, so the old objects
        // are released here in dependency order before Manage() makes new ones.
        model.reset();
        tree.reset();
        vm.reset();
        std::string refusals = std::to_string(row.refusals);
        Manage({"ombrix.test.revertInUse=" + refusals}, "inUse" + refusals);
        PowerOn();
        int uid = Take("running");
        ASSERT_NE(0, uid);
        int power = Revert(uid);
        // The log shows only the refused attempts, so a successful revert is added by hand: 3 + 1
        // = 4, against 11 + 0 = 11.
        EXPECT_EQ(row.attempts, RefusedRevertsLogged() + (row.reverted ? 1 : 0));
        // The retry budget is back at its full 10 after success and failure alike, so a later
        // revert does not start with fewer tries.
        EXPECT_EQ(10, tree->GetRevertRetriesLeft());
        if (row.reverted) {
            EXPECT_EQ(0, aborts) << lastError;
            EXPECT_NE(-1, power);
        } else {
            EXPECT_EQ(1, aborts);
            // Giving up is reported as a real failure, not as a cancellation, and carries the code
            // of the refusal.
            EXPECT_FALSE(lastCancelled);
            EXPECT_EQ(-60, lastCode) << lastError;
        }
    }
}

// The host services refuse a fork that makes no VM: the refusal reaches the caller once.
TEST_F(CuiVMSnapshotPeerTest, AForkWithoutNamesIsRefusedByTheHostServices)
{
    Manage();
    PowerOn();
    EXPECT_FALSE(Wait([&](auto abort, auto done) {
        // Both lists are empty. The completion callback is there so that an unexpected success
        // would end the wait and fail the test.
        tree->ForkSnapshot({}, {}, true, abort, [done](int) { done(); }, {});
    }));
    EXPECT_EQ(1, aborts);
    EXPECT_FALSE(lastCancelled);
    EXPECT_EQ(-6, lastCode) << lastError;
}

// The snapshot model's side: what it makes of the signals and trees the host services publish.

size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping occurrences count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

TEST_F(CuiVMSnapshotPeerTest, ABurstOfPublishedChangesGivesOneEmissionAndOneRebuild)
{
    // Put in place before the model is created, so that its very first emission is already
    // scheduled on this clock and stays pending until the test advances it.
    ManualClock clock;
    Manage();
    int emissions = 0;
    int signals = 0;
    for (sigc::signal<void> *changed :
         {&tree->capabilityChanged, &tree->treeChanged, &tree->mruChanged}) {
        changed->connect([&] { signals++; });
    }
    // The model was created inside Manage(), but its first emission is still waiting on the clock,
    // so connecting here does not miss it.
    model->changed.connect([&] { emissions++; });
    ASSERT_EQ(1u, clock.Pending()) << "the first emission, scheduled";
    clock.Advance(1);
    ASSERT_EQ(1, emissions);
    EXPECT_EQ(0u, model->GetSnapshotCount());

    // The take's publication: the tree, the current snapshot and the MRU list.
    Take("one");
    // The loop delivers the signals while the manual clock stands still, which keeps the delivery
    // of changes apart from the emission they lead to.
    ASSERT_TRUE(RunUntil([&] { return signals >= 3; }));
    // Three or more signals share one scheduled emission, and none has gone out yet.
    EXPECT_EQ(1u, clock.Pending());
    EXPECT_EQ(1, emissions);
    // Started just before the clock moves, so the single "Populating" line found below belongs to
    // this rebuild and not to an earlier one.
    ombrix::test::LogCapture log;
    clock.Advance(1);
    EXPECT_EQ(2, emissions);
    EXPECT_EQ(1u, model->GetSnapshotCount());
    ASSERT_NE(nullptr, model->GetCurrentSnapshot(false));
    EXPECT_EQ("one", model->GetCurrentSnapshot(false)->GetDisplayName());
    EXPECT_EQ(1u, Occurrences(log.text(), "SnapshotTree: Populating ("));
    EXPECT_EQ(2, emissions) << "a query of a fresh tree emits nothing";
}

TEST_F(CuiVMSnapshotPeerTest, AQueryBeforeTheScheduledEmissionRebuildsAndEmitsAtOnce)
{
    ManualClock clock;
    Manage();
    int emissions = 0;
    model->changed.connect([&] { emissions++; });
    // The VM passes the model's change on with a signal of its own, counted separately to show
    // that it fires as often as the model's.
    int vmEmissions = 0;
    vm->snapshotTreeChanged.connect([&] { vmEmissions++; });
    // Gets the first emission out of the way, so that both counters stand at 1 before the snapshot
    // is taken.
    clock.Advance(1);
    ASSERT_EQ(0u, model->GetSnapshotCount());

    int changes = treeChanges;
    int uid = Take("queried");
    WaitForTree(changes);
    ASSERT_EQ(1u, clock.Pending()) << "an emission is scheduled";
    ASSERT_EQ(1, emissions);
    // The query finds the model out of date, rebuilds it and emits before it returns, so the
    // caller never sees a node from the old tree. It also withdraws the pending emission, which
    // would otherwise announce the same change a second time.
    cui::Snapshot *node = model->GetSnapshot(uid);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ("queried", node->GetDisplayName());
    EXPECT_EQ(2, emissions) << "emitted before the query returned";
    EXPECT_EQ(2, vmEmissions);
    EXPECT_EQ(0u, clock.Pending()) << "the scheduled emission is cancelled";
}

TEST_F(CuiVMSnapshotPeerTest, WhatIsAllowedFollowsTheHostAndTheTree)
{
    Manage();
    struct Row {
        bool hostCan;
        bool withSnapshot;
        std::vector<bool> allowed;  // kinds 0 to 8
    };
    // The rows run in order on one VM. The host's capability alone allows kinds 0, 6 and 7, and a
    // snapshot adds 2, 3 and 4. In the last row the snapshot from the row before is still there,
    // yet without the capability nothing is allowed.
    const Row rows[] = {
        {false, false, {false, false, false, false, false, false, false, false, false}},
        {true, false, {true, false, false, false, false, false, true, true, false}},
        // Kind 1 also needs the VM's status aspect, which this VM lacks.
        {true, true, {true, false, true, true, true, false, true, true, false}},
        {false, true, {false, false, false, false, false, false, false, false, false}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.hostCan ? "host can" : "host cannot") +
                     (row.withSnapshot ? ", a snapshot" : ", no snapshot"));
        SetHostNode("remoteCaps/snapshot", row.hostCan ? "1" : "0");
        // The count check keeps the last row, where the host cannot take snapshots, from trying to
        // take another.
        if (row.withSnapshot && model->GetSnapshotCount() == 0) {
            int changes = treeChanges;
            Take("allowed");
            WaitForTree(changes);
        }
        ASSERT_EQ(row.hostCan, model->HostCanSnapshot());
        for (int kind = 0; kind <= 8; kind++) {
            EXPECT_EQ(row.allowed[kind], model->IsOperationAllowed(kind)) << "kind " << kind;
        }
    }
}

// Trees the host services publish as a reader gave them to it.
VMHSSnapshotTree gPublished;

// Gives the same prepared tree whatever VM is asked for, so a test must fill gPublished before the
// host services read it.
SnapshotError ReadPublished(const char *, KeyLocatorState *, VMHSSnapshotTree *tree)
{
    *tree = gPublished;
    return 0;
}

// Parent, sibling and first child are positions in the snapshots list and not uids, with -1 for
// none. In the long chain below, the entry at position 5 has uid 6, parent 4 and first child 6.
VMHSSnapshotEntry Published(int uid, const std::string &name, int parent, int sibling,
                            int firstChild)
{
    VMHSSnapshotEntry s;
    s.uid = uid;
    s.displayName = name;
    s.parent = parent;
    s.sibling = sibling;
    s.firstChild = firstChild;
    return s;
}

// Every snapshot stands once below the root, under the parent it names, and the you-are-here
// entry under the current snapshot or the root.
void ExpectConsistent(cui::SnapshotTree &model)
{
    cui::Snapshot *root = model.GetRoot();
    if (root == nullptr) {
        // A tree that never held together leaves the empty state.
        EXPECT_EQ(nullptr, model.GetCurrentState());
        EXPECT_EQ(0u, model.GetSnapshotCount());
        return;
    }
    size_t reached = 0;
    // An explicit stack instead of recursion, so the depth of the tree under test does not use up
    // the call stack.
    std::vector<const cui::Snapshot *> pending{root};
    while (!pending.empty()) {
        const cui::Snapshot *node = pending.back();
        pending.pop_back();
        for (const cui::Snapshot *child : node->GetChildren()) {
            ASSERT_EQ(node, child->GetParent());
            // Looking the child up by uid must lead back to the same node; with two nodes sharing
            // a uid, at least one of them would fail here.
            ASSERT_EQ(child, model.GetSnapshot(child->GetUID()));
            reached++;
            pending.push_back(child);
        }
    }
    // Equal counts mean that no snapshot known to the model is cut off from the root.
    EXPECT_EQ(model.GetSnapshotCount(), reached);
    cui::Snapshot *current = model.GetCurrentState()->GetParent();
    EXPECT_TRUE(current == root || current == model.GetSnapshot(current->GetUID()));
    for (auto it = model.begin(); it.IsValid(); ++it) {
        // Names are checked after the model has taken them in: whatever bytes were published, what
        // it shows must be valid UTF-8.
        EXPECT_TRUE(utf::Validate((*it)->GetDisplayName().ustr())) << (*it)->GetUID();
    }
}

TEST_F(CuiVMSnapshotPeerTest, HostileTreesLeaveAConsistentModel)
{
    const int deep = 2000;
    VMHSSnapshotTree chain;
    for (int i = 0; i < deep; i++) {
        // The first entry has parent -1 and the last one first child -1; between them each entry
        // is the only child of the one before it.
        chain.snapshots.push_back(
            Published(i + 1, "level " + std::to_string(i), i - 1, -1, i + 1 < deep ? i + 1 : -1));
    }
    // A position again: 1999 points to the entry with uid 2000, the value the first row expects.
    chain.current = deep - 1;
    VMHSSnapshotTree duplicates;
    // Two siblings with the same uid make lookup by uid ambiguous. The model is expected to take
    // neither and report 0 snapshots.
    duplicates.snapshots = {Published(4, "a", -1, 1, -1), Published(4, "b", -1, -1, -1)};
    VMHSSnapshotTree badNames;
    // The first name has bytes that never occur in UTF-8, the second ends in the middle of a
    // three-byte character. Both snapshots must survive, so the names are repaired and not a
    // reason for refusal.
    badNames.snapshots = {Published(1, "bad \xff\xfe name", -1, 1, -1),
                          Published(2, "cut \xe2\x82", -1, -1, -1)};
    badNames.current = 1;
    struct Row {
        const char *name;
        const VMHSSnapshotTree *tree;
        size_t snapshots;
        int currentUID;
    };
    const Row rows[] = {
        {"2,000 deep", &chain, size_t(deep), deep},
        {"duplicate uids", &duplicates, 0, 0},
        {"bad UTF-8 names", &badNames, 2, 2},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        model.reset();
        tree.reset();
        vm.reset();
        gPublished = *row.tree;
        // Installed only around Manage(), during which the tree is read, and removed straight
        // after so that later reads use the normal reader. A failed ASSERT inside Manage() returns
        // only from there, so the removal still runs.
        VMHSQuibSetSnapshotTreeReader(ReadPublished);
        Manage({}, "hostile" + std::to_string(++n));
        VMHSQuibSetSnapshotTreeReader(NULL);
        EXPECT_EQ(row.snapshots, model->GetSnapshotCount());
        ExpectConsistent(*model);
        cui::Snapshot *current = model->GetCurrentSnapshot(true);
        // A uid of 0 stands here for no current snapshot, which is what the refused tree leaves.
        EXPECT_EQ(row.currentUID, current == nullptr ? 0 : current->GetUID());
        EXPECT_FALSE(model->HasClones());
    }
}

}  // namespace
