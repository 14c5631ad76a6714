// The snapshot back-ends over an in-process database whose raw context plays the host
// services: the nodes and the linked-clone list as published, trees that do not hold
// together, the MRU list, the capability, and the outcomes of the commands the tree issues.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiGlobal.h"
#include "cuiSnapshotTree.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "cuiVMSnapshotDUDO.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "cuiVMSnapshotsDUDO.h"
#include "cuiVMTestClock.h"
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "dudoLayoutMgr.h"
#include "dudoReadView.h"
#include "logCapture.h"
#include "unicode.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kVM = "/vm/#abc/";

class CuiVMSnapshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        rpc = std::make_unique<dudoLayout::rpc::Mgr>(cui::NewCtx(), nullptr);
        cui::SetRpcMgr(rpc.get());
    }
    void TearDown() override
    {
        model.reset();
        tree.reset();
        cui::SetRpcMgr(nullptr);
        rpc.reset();
    }
    // A new element of array (relative to vmPath) with fields, in one transaction.
    std::string Element(const std::string &array, const Fields &fields)
    {
        const std::string &kVM = vmPath;
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
        EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(db.peer, (kVM + array).c_str(), rel));
        EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(db.peer, rel, abs));
        std::string element = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
        for (const auto &[name, value] : fields) {
            EXPECT_EQ(DUDO_S_OK, db.Set(element + name, value)) << name << "=" << value;
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
        return element;
    }
    std::string Snapshot(int uid, const Fields &more = {})
    {
        Fields fields{{"snapshotUID", std::to_string(uid)}, {"type", "poweredOff"}};
        fields.insert(fields.end(), more.begin(), more.end());
        return Element("snapshot/tree/#", fields);
    }
    void BuildTree(bool managed = true)
    {
        tree = std::make_unique<cui::VMSnapshotTreeDUDO>(db.root, kVM.c_str(), castrel::Handle(),
                                                         &vm, cfgVersionChanged, managed);
    }
    // Refresh into fresh containers; the snapshots are freed with the test.
    cui::Snapshot *Refresh()
    {
        built.clear();
        byUID.clear();
        root = std::make_unique<cui::Snapshot>(new cui::VMSnapshotDUDO(db.root, rootNode.c_str()),
                                               nullptr);
        cui::Snapshot *current = tree->Refresh(root.get(), byUID, {});
        Keep();
        return current;
    }
    void Keep()
    {
        for (auto &entry : byUID) {
            built.emplace_back(entry.second);
        }
    }
    // The next command of the VM with op not seen before, once it is written.
    std::string Cmd(const std::string &op)
    {
        std::string found;
        EXPECT_TRUE(db.RunUntil([&] {
            if (!found.empty()) {
                return true;
            }
            char c[DUDO_PATH_BUF_SIZE];
            std::string array = vmPath + "cmd/";
            for (DudoRet r = Dudo_GetFirstChild(db.peer, array.c_str(), c); r == DUDO_S_OK;
                 r = Dudo_GetNextSibling(db.peer, c, c)) {
                std::string e = "/" + std::string(c);
                e += e.back() == '/' ? "" : "/";
                if (db.Get(e + "op") == op && seenCmds.insert(e).second) {
                    found = e;
                    return true;
                }
            }
            return false;
        })) << op;
        return found;
    }
    void Fail(const std::string &cmd, int code)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
        ASSERT_EQ(DUDO_S_OK, db.Set(cmd + "status", "error"));
        ASSERT_EQ(DUDO_S_OK, db.Set(cmd + "status/error/errCode", std::to_string(code)));
        ASSERT_EQ(DUDO_S_OK, db.Set(cmd + "status/error/errMsg", "refused"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
    }
    void Succeed(const std::string &cmd, const Fields &out = {})
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
        std::string op = db.Get(cmd + "op");
        for (const auto &[name, value] : out) {
            ASSERT_EQ(DUDO_S_OK, db.Set(cmd + "op/" + op + "/out/" + name, value));
        }
        ASSERT_EQ(DUDO_S_OK, db.Set(cmd + "status", "done"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
    }

    ombrix::test::CuiTestDb db{true, MainPoll()};
    std::string vmPath = kVM;
    std::unique_ptr<dudoLayout::rpc::Mgr> rpc;
    cui::VM vm{kVM.c_str()};
    sigc::signal<void> cfgVersionChanged;
    std::unique_ptr<cui::VMSnapshotTreeDUDO> tree;
    std::unique_ptr<cui::SnapshotTree> model;
    // The root's node, on a VM of its own so that no refresh sees it.
    std::string rootNode = [this] {
        vmPath = "/vm/#holder/";
        std::string element = Snapshot(999);
        vmPath = kVM;
        return element;
    }();
    std::unique_ptr<cui::Snapshot> root;
    std::map<int, cui::Snapshot *> byUID;
    std::vector<std::unique_ptr<cui::Snapshot>> built;
    std::set<std::string> seenCmds;
};

// What a node and the VM's snapshot list answer for the published nodes.
TEST_F(CuiVMSnapshotTest, NodesAndTheSnapshotListReadWhatIsPublished)
{
    struct Row {
        const char *name;
        Fields node;
        std::vector<std::pair<std::string, Fields>> vmElements;  // array below the VM, fields
        std::function<void(cui::VMSnapshotDUDO &, cui::VMSnapshotsDUDO &)> check;
    };
    const Row rows[] = {
        {"screenshot",
         {{"type", "screenshot"}},
         {},
         [](auto &n, auto &) {
             EXPECT_EQ(1, n.GetType());
             EXPECT_EQ(2, n.GetPowerState());
         }},
        {"undefined",
         {{"type", "undefined"}},
         {},
         [](auto &n, auto &) {
             EXPECT_EQ(0, n.GetType());
             EXPECT_EQ(0, n.GetPowerState());
         }},
        {"suspended",
         {{"type", "suspended"}},
         {},
         [](auto &n, auto &) {
             EXPECT_EQ(0, n.GetType());
             EXPECT_EQ(3, n.GetPowerState());
         }},
        {"createTime rounds down",
         {{"createTime", "1999999"}},
         {},
         [](auto &n, auto &) { EXPECT_EQ(1, n.GetCreateTime()); }},
        {"negative createTime toward zero",
         {{"createTime", "-1999999"}},
         {},
         [](auto &n, auto &) { EXPECT_EQ(-1, n.GetCreateTime()); }},
        {"createTime past 32 bits of microseconds",
         {{"createTime", "1700000000000000"}},
         {},
         [](auto &n, auto &) { EXPECT_EQ(1700000000, n.GetCreateTime()); }},
        {"first replay without a session name",
         {{"replays/#1/sessionName", ""},
          {"replays/#1/filename", "a.rec"},
          {"replays/#2/sessionName", "second"},
          {"replays/#2/filename", "b.rec"}},
         {},
         [](auto &n, auto &) {
             EXPECT_TRUE(n.IsReplay());
             EXPECT_EQ("a.rec", n.GetReplaySessionName());
             EXPECT_EQ((std::vector<utf::string>{"a.rec", "b.rec"}), n.GetReplays());
         }},
        {"no clones, no links, no checkpoints",
         {},
         {},
         [](auto &n, auto &list) {
             EXPECT_EQ(0, n.GetKind());
             EXPECT_FALSE(n.HasClones());
             EXPECT_TRUE(n.GetClones().empty());
             EXPECT_FALSE(n.IsReplay());
             EXPECT_EQ("", n.GetReplaySessionName());
             EXPECT_FALSE(list.HasLinkedClones());
             EXPECT_TRUE(list.GetLinkedClones().empty());
             EXPECT_FALSE(list.HasCheckpoints());
         }},
        {"clones, tiers, files and flags",
         {{"clones/#1/cfgFile", "/c/one.rux"},
          {"tiers/#1/uid", "4"},
          {"tiers/#2/uid", "2"},
          {"filenames/#1/path", "/v/a-Snapshot1.vmsn"},
          {"clientFlags", "8"},
          {"hasIndependentDisks", "1"},
          {"displayName", "Before update"},
          {"description", "quiet"}},
         {},
         [](auto &n, auto &) {
             EXPECT_TRUE(n.HasClones());
             EXPECT_EQ((std::vector<utf::string>{"/c/one.rux"}), n.GetClones());
             EXPECT_EQ((std::list<unsigned>{4, 2}), n.GetTiers());
             EXPECT_EQ((std::vector<utf::string>{"/v/a-Snapshot1.vmsn"}), n.GetFilenames());
             EXPECT_EQ(cui::VMSnapshot::SNAPSHOT_FLAG_AUTOSAVE, n.GetClientFlags());
             EXPECT_TRUE(n.HasIndependentDisks());
             EXPECT_EQ("Before update", n.GetDisplayName());
             EXPECT_EQ("quiet", n.GetDescription());
         }},
        {"two parents in array order, one without a file",
         {},
         {{"snapshot/cloneOf/#", {{"cfgFile", "/p/first.rux"}}},
          {"snapshot/cloneOf/#", {{"cfgFile", "/p/second.rux"}}},
          {"snapshot/cloneOf/#", {{"cfgFile", ""}}}},
         [](auto &, auto &list) {
             EXPECT_TRUE(list.HasLinkedClones());
             EXPECT_EQ((std::vector<utf::string>{"/p/first.rux", "/p/second.rux", ""}),
                       list.GetLinkedClones());
         }},
        {"one checkpoint item of any content",
         {},
         {{"rux/chkptState/val/item/#", {{"present", "0"}, {"ix", "-1"}}}},
         [](auto &, auto &list) { EXPECT_TRUE(list.HasCheckpoints()); }},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row on a VM of its own.
        vmPath = "/vm/#row" + std::to_string(++n) + "/";
        std::string element = Snapshot(7, row.node);
        for (const auto &[array, fields] : row.vmElements) {
            Element(array, fields);
        }
        cui::VMSnapshotDUDO node(db.root, element.c_str());
        cui::VMSnapshotsDUDO list(db.root, vmPath.c_str());
        EXPECT_EQ(7, node.GetUID());
        row.check(node, list);
        // Read as a refresh reads it, through a view of the snapshot subtree, it is the same.
        dudo::Ctx vmCtx = db.root->Clone(5);
        vmCtx->SetCurrentPath(vmPath.c_str());
        DudoReadViewH view = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_OpenReadView(vmCtx->GetDudoCtx(), "snapshot/", &view));
        {
            SCOPED_TRACE("through a read view");
            cui::VMSnapshotDUDO viewed(vmCtx, element.c_str(), view);
            EXPECT_EQ(7, viewed.GetUID());
            row.check(viewed, list);
        }
        EXPECT_TRUE(Dudo_ReadViewUnchanged(view));
        Dudo_CloseReadView(view);
    }
}

TEST_F(CuiVMSnapshotTest, SetInfoChangesTheNodesOwnCopyOnly)
{
    std::string element = Snapshot(5, {{"displayName", "a"},
                                       {"sibling", ""},
                                       {"filenames/#1/path", "/v/f"},
                                       {"tiers/#1/uid", "1"}});
    cui::VMSnapshotDUDO node(db.root, element.c_str());
    node.SetInfo("b", "about b", 8, {3, 4});
    EXPECT_EQ("b", node.GetDisplayName());
    EXPECT_EQ("about b", node.GetDescription());
    EXPECT_EQ(8u, node.GetClientFlags());
    EXPECT_EQ((std::list<unsigned>{3, 4}), node.GetTiers());
    EXPECT_EQ(5, node.GetUID());
    EXPECT_EQ((std::vector<utf::string>{"/v/f"}), node.GetFilenames());
    EXPECT_EQ("a", db.Get(element + "displayName"));
}

TEST_F(CuiVMSnapshotTest, AZeroUIDIsAnInconsistentTree)
{
    std::string element = Element("snapshot/tree/#", {{"type", "poweredOn"}});
    EXPECT_THROW(cui::VMSnapshotDUDO(db.root, element.c_str()), cui::InconsistentSnapshotTreeError);
}

// clang-format off
// A publisher whose schema leaves the node type free text.
constexpr DudoSchemaRow kFreeTypeRows[] = {
    dudorow::Node(0, "foreign"),
      dudorow::Node(1, "#"),
        dudorow::Int(2, "snapshotUID", "0"),
        dudorow::Str(2, "type"),
        dudorow::Str(2, "sibling"),
        dudorow::Str(2, "firstChild"),
        dudorow::Int(2, "clientFlags", "0"),
        dudorow::Str(2, "displayName"),
        dudorow::Str(2, "description"),
        dudorow::Int(2, "createTime", "0"),
        dudorow::Boolean(2, "hasIndependentDisks", "0"),
        dudorow::Node(2, "clones"),
        dudorow::Node(2, "replays"),
        dudorow::Node(2, "tiers"),
        dudorow::Node(2, "filenames"),
};
constexpr DudoSchemaTable kFreeType("FreeType", kFreeTypeRows);
// clang-format on

TEST_F(CuiVMSnapshotTest, AnUnknownTypeReadsAsUndefinedWithAWarning)
{
    ombrix::test::CuiTestDb foreign{false, MainPoll()};
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, foreign.db);
    DudoSchemaTable_Declare(&decl, &kFreeType);
    ASSERT_GE(decl.ret, 0);
    std::string element = "/foreign/#1/";
    ASSERT_EQ(DUDO_S_OK, foreign.Set(element + "snapshotUID", "3"));
    ASSERT_EQ(DUDO_S_OK, foreign.Set(element + "type", "halfSuspended"));
    ombrix::test::LogCapture log;
    cui::VMSnapshotDUDO node(foreign.root, element.c_str());
    EXPECT_EQ(0, node.GetType());
    EXPECT_EQ(0, node.GetPowerState());
    EXPECT_EQ(1u, log.count("unknown snapshot type \"halfSuspended\""));
}

// Links of each row: element index (1-based) and key, to element index; 0 names no element.
TEST_F(CuiVMSnapshotTest, TreesThatDoNotHoldTogetherAreInconsistent)
{
    struct Link {
        int from;
        const char *key;
        int to;
    };
    struct Row {
        const char *name;
        int elements;
        int top;
        std::vector<Link> links;
    };
    const Row rows[] = {
        {"top names no element", 1, 0, {}},
        {"sibling names no element", 2, 1, {{1, "sibling", 0}}},
        {"first child names no element", 1, 1, {{1, "firstChild", 0}}},
        {"sibling loop", 2, 1, {{1, "sibling", 2}, {2, "sibling", 1}}},
        {"sibling of itself", 1, 1, {{1, "sibling", 1}}},
        {"second parent", 3, 1, {{1, "sibling", 2}, {1, "firstChild", 3}, {2, "firstChild", 3}}},
        {"child of its child", 2, 1, {{1, "firstChild", 2}, {2, "firstChild", 1}}},
        {"a ring apart from the top", 3, 1, {{2, "firstChild", 3}, {3, "firstChild", 2}}},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        vmPath = "/vm/#bad" + std::to_string(++n) + "/";
        std::vector<std::string> elements;
        for (int i = 1; i <= row.elements; i++) {
            elements.push_back(Snapshot(i));
        }
        auto target = [&](int index) {
            return index == 0 ? vmPath + "snapshot/tree/#77/" : elements[index - 1];
        };
        for (const Link &link : row.links) {
            ASSERT_EQ(DUDO_S_OK, db.Set(elements[link.from - 1] + link.key, target(link.to)));
        }
        ASSERT_EQ(DUDO_S_OK, db.Set(vmPath + "snapshot/top", target(row.top)));
        tree = std::make_unique<cui::VMSnapshotTreeDUDO>(db.root, vmPath.c_str(), castrel::Handle(),
                                                         &vm, cfgVersionChanged, true);
        EXPECT_THROW(Refresh(), cui::InconsistentSnapshotTreeError);
        Keep();
    }
}

TEST_F(CuiVMSnapshotTest, ADuplicateUIDLeavesTheFirstUnlinkedAndTheModelEmpty)
{
    std::string first = Snapshot(7, {{"displayName", "first"}});
    std::string second = Snapshot(7, {{"displayName", "second"}});
    ASSERT_EQ(DUDO_S_OK, db.Set(first + "sibling", second));
    ASSERT_EQ(DUDO_S_OK, db.Set(kVM + "snapshot/top", first));
    BuildTree();
    EXPECT_THROW(Refresh(), cui::InconsistentSnapshotTreeError);
    Keep();
    ASSERT_EQ(1u, byUID.size());
    EXPECT_EQ("first", byUID[7]->GetDisplayName());
    EXPECT_EQ(nullptr, byUID[7]->GetParent());
    EXPECT_TRUE(root->GetChildren().empty());

    model = std::make_unique<cui::SnapshotTree>(&vm, tree.get());
    ombrix::test::LogCapture log;
    EXPECT_FALSE(model->begin().IsValid());
    EXPECT_EQ(nullptr, model->GetSnapshot(7));
    // The tree stays stale after a failed rebuild: each query tries again.
    EXPECT_EQ(2u, log.count("Failed to update the snapshot tree: Inconsistent tree state.\n"));
}

TEST_F(CuiVMSnapshotTest, RefreshLinksSiblingsAndChildrenAndFindsTheCurrent)
{
    std::string a = Snapshot(1);
    std::string b = Snapshot(2);
    std::string c = Snapshot(3);
    ASSERT_EQ(DUDO_S_OK, db.Set(a + "sibling", b));
    ASSERT_EQ(DUDO_S_OK, db.Set(a + "firstChild", c));
    ASSERT_EQ(DUDO_S_OK, db.Set(kVM + "snapshot/top", a));
    BuildTree();
    EXPECT_EQ(nullptr, Refresh()) << "no current snapshot";

    ASSERT_EQ(DUDO_S_OK, db.Set(kVM + "snapshot/current", c));
    model = std::make_unique<cui::SnapshotTree>(&vm, tree.get());
    ASSERT_NE(nullptr, model->GetCurrentSnapshot(false));
    EXPECT_EQ(3, model->GetCurrentSnapshot(false)->GetUID());
    EXPECT_EQ(1, model->GetCurrentSnapshot(false)->GetParent()->GetUID());
    std::vector<int> order;
    for (auto it = model->begin(); it.IsValid(); it++) {
        order.push_back((*it)->GetUID());
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
    EXPECT_EQ(model->GetRoot(), model->GetSnapshot(2)->GetParent());
}

// Another thread renames two snapshots together, in one commit each round, while the tree is
// refreshed again and again: every refresh reads the two names of one round.
TEST_F(CuiVMSnapshotTest, ARefreshBesideAnotherThreadsCommitsReadsOneStateOfTheTree)
{
    std::string a = Snapshot(1, {{"displayName", "round0"}});
    std::string b = Snapshot(2, {{"displayName", "round0"}});
    ASSERT_EQ(DUDO_S_OK, db.Set(a + "sibling", b));
    ASSERT_EQ(DUDO_S_OK, db.Set(kVM + "snapshot/top", a));
    BuildTree();
    DudoCtxH writer = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db.db, &writer));
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        for (int round = 1; !done.load(); round++) {
            std::string name = "round" + std::to_string(round);
            Dudo_BeginTransaction(writer);
            Dudo_Set(writer, (a + "displayName").c_str(), name.c_str());
            Dudo_Set(writer, (b + "displayName").c_str(), name.c_str());
            Dudo_EndTransaction(writer, TRUE);
        }
    });
    std::set<std::string> seen;
    for (int i = 0; i < 300; i++) {
        Refresh();
        ASSERT_EQ(2u, byUID.size());
        EXPECT_EQ(byUID[1]->GetDisplayName(), byUID[2]->GetDisplayName()) << "refresh " << i;
        seen.insert(byUID[1]->GetDisplayName().c_str());
    }
    done = true;
    renamer.join();
    Dudo_FreeCtx(writer);
    EXPECT_GT(seen.size(), 1u) << "the names changed between refreshes";
}

// A chain 2,000 deep, each the first child of the one before: its refresh links every
// snapshot once; the last link bent back into the chain or to a missing element is refused.
TEST_F(CuiVMSnapshotTest, ADeepChainRefreshesAndALastLinkBentBackIsInconsistent)
{
    const int depth = 2000;
    struct Row {
        const char *name;
        int lastChild;  // 0 none, -1 a missing element, else the element it names
        bool consistent;
    };
    const Row rows[] = {
        {"ends", 0, true},
        {"ends at a missing element", -1, false},
        {"bends back to the top", 1, false},
        {"bends back to the middle", depth / 2, false},
        {"names itself", depth, false},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        vmPath = "/vm/#deep" + std::to_string(++n) + "/";
        std::vector<std::string> elements;
        for (int i = 1; i <= depth; i++) {
            elements.push_back(Snapshot(i));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
        for (int i = 0; i + 1 < depth; i++) {
            ASSERT_EQ(DUDO_S_OK, db.Set(elements[i] + "firstChild", elements[i + 1]));
        }
        if (row.lastChild != 0) {
            std::string target = row.lastChild < 0 ? vmPath + "snapshot/tree/#99999/"
                                                   : elements[row.lastChild - 1];
            ASSERT_EQ(DUDO_S_OK, db.Set(elements.back() + "firstChild", target));
        }
        ASSERT_EQ(DUDO_S_OK, db.Set(vmPath + "snapshot/top", elements[0]));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
        tree = std::make_unique<cui::VMSnapshotTreeDUDO>(db.root, vmPath.c_str(), castrel::Handle(),
                                                         &vm, cfgVersionChanged, true);
        if (!row.consistent) {
            EXPECT_THROW(Refresh(), cui::InconsistentSnapshotTreeError);
            Keep();
            continue;
        }
        Refresh();
        ASSERT_EQ(size_t(depth), byUID.size());
        const cui::Snapshot *s = root.get();
        for (int uid = 1; uid <= depth; uid++) {
            ASSERT_EQ(1u, s->GetChildren().size()) << uid;
            s = s->GetChildren().front();
            ASSERT_EQ(uid, s->GetUID());
        }
        EXPECT_TRUE(s->GetChildren().empty());
    }
}

TEST_F(CuiVMSnapshotTest, TheMRUListKeepsThePresentElementsBelowMaxItems)
{
    struct Row {
        const char *maxItems;
        Fields items;  // index, UID
        std::vector<int> expected;
    };
    const Row rows[] = {
        {"3", {{"0", "11"}, {"2", "12"}, {"5", "13"}}, {11, 12}},
        {"2000000000", {{"1", "5"}, {"0", "4"}}, {4, 5}},
        {"0", {{"0", "4"}}, {}},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.maxItems);
        vmPath = "/vm/#mru" + std::to_string(++n) + "/";
        ASSERT_EQ(DUDO_S_OK, db.Set(vmPath + "snapshot/mru/maxItems", row.maxItems));
        for (const auto &[index, uid] : row.items) {
            Element("snapshot/mru/item/#", {{"index", index}, {"snapshotUID", uid}});
        }
        tree = std::make_unique<cui::VMSnapshotTreeDUDO>(db.root, vmPath.c_str(), castrel::Handle(),
                                                         &vm, cfgVersionChanged, true);
        EXPECT_EQ(std::stoul(row.maxItems), tree->GetMaxMRUItems());
        EXPECT_EQ(row.expected, tree->GetMRUItems());
    }
}

TEST_F(CuiVMSnapshotTest, TheCapabilityFollowsTheConfigurationVersion)
{
    BuildTree();
    int changes = 0;
    tree->capabilityChanged.connect([&] { changes++; });
    EXPECT_TRUE(tree->CanDoMulti());
    const std::pair<const char *, std::pair<bool, int>> steps[] = {
        {"7", {false, 1}}, {"8", {true, 2}}, {"9", {true, 2}}};
    for (const auto &[version, expected] : steps) {
        ASSERT_EQ(DUDO_S_OK, db.Set(kVM + "rux/cfgVersion", version));
        cfgVersionChanged.emit();
        EXPECT_EQ(expected.first, tree->CanDoMulti()) << version;
        EXPECT_EQ(expected.second, changes) << version;
    }
}

TEST_F(CuiVMSnapshotTest, ARevertInUseIsTriedAgainTenMillisecondsLater)
{
    ManualClock clock;
    BuildTree();
    int state = -1;
    int aborts = 0;
    tree->RevertToSnapshot(
        4, false, [&](bool, const cui::Error &) { aborts++; }, [&](int s) { state = s; }, {});
    Fail(Cmd("revertToSnapshot"), -60);
    ASSERT_TRUE(db.RunUntil([&] { return clock.Pending() == 1; }));
    EXPECT_EQ(9, tree->GetRevertRetriesLeft());
    clock.Advance(9);
    EXPECT_EQ(1u, clock.Pending());
    clock.Advance(1);
    std::string again = Cmd("revertToSnapshot");
    EXPECT_EQ("4", db.Get(again + "op/revertToSnapshot/in/snapshotUID"));
    Succeed(again, {{"snapshotType", "suspended"}});
    ASSERT_TRUE(db.RunUntil([&] { return state != -1; }));
    EXPECT_EQ(3, state);
    EXPECT_EQ(0, aborts);
    EXPECT_EQ(10, tree->GetRevertRetriesLeft());
}

TEST_F(CuiVMSnapshotTest, RevertFailuresOtherThanInUseAndInUseWithoutAScheduler)
{
    struct Row {
        int code;
        bool withScheduler;
        bool cancelled;
    };
    const Row rows[] = {
        {-48, true, true}, {-57, true, true}, {-44, true, false}, {-60, false, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        cui::ScheduleSlot saved = cui::ScheduleCallback;
        if (!row.withScheduler) {
            cui::ScheduleCallback = cui::ScheduleSlot();
        }
        BuildTree();
        int aborts = 0;
        bool cancelled = !row.cancelled;
        tree->RevertToSnapshot(
            1, true,
            [&](bool c, const cui::Error &) {
                aborts++;
                cancelled = c;
            },
            [](int) { ADD_FAILURE() << "done"; }, {});
        std::string cmd = Cmd("revertToSnapshot");
        EXPECT_EQ("1", db.Get(cmd + "op/revertToSnapshot/in/suppressPowerOn"));
        Fail(cmd, row.code);
        ASSERT_TRUE(db.RunUntil([&] { return aborts > 0; }));
        cui::ScheduleCallback = saved;
        EXPECT_EQ(1, aborts);
        EXPECT_EQ(row.cancelled, cancelled);
        EXPECT_EQ(10, tree->GetRevertRetriesLeft());
    }
}

TEST_F(CuiVMSnapshotTest, AForkWithUnequalListsIsRefusedBeforeAnythingIsWritten)
{
    BuildTree();
    int aborts = 0;
    tree->ForkSnapshot(
        {"one", "two"}, {"/c/one.rux"}, false,
        [&](bool cancelled, const cui::Error &) { aborts += !cancelled; }, [](int) {}, {});
    EXPECT_EQ(1, aborts);
    tree->RefreshSnapshotState({}, {});
    Cmd("refreshSnapshotState");
}

TEST_F(CuiVMSnapshotTest, AForkWithoutNamesWritesOnlyTheRemovableFlag)
{
    BuildTree();
    tree->ForkSnapshot({}, {}, true, {}, [](int) {}, {});
    std::string in = Cmd("snapshotFork") + "op/snapshotFork/in/";
    EXPECT_EQ("1", db.Get(in + "disconnectRemovable"));
    EXPECT_FALSE(db.root[(in + "clones/#/").c_str()].Iterate().IsValid());
}

// Without the managed flag the automation layer is asked first; an empty handle refuses.
TEST_F(CuiVMSnapshotTest, ARefusedSnapshotCacheUpdateAbortsWithoutReadingTheTree)
{
    Snapshot(1);
    BuildTree(false);
    int aborts = 0;
    root = std::make_unique<cui::Snapshot>(new cui::VMSnapshotDUDO(db.root, rootNode.c_str()),
                                           nullptr);
    ombrix::test::LogCapture log;
    cui::Snapshot *current =
        tree->Refresh(root.get(), byUID, [&](bool cancelled, const cui::Error &e) {
            aborts += !cancelled && dynamic_cast<const castrel::Error *>(&e) != nullptr;
        });
    EXPECT_EQ(nullptr, current);
    EXPECT_EQ(1, aborts);
    EXPECT_TRUE(byUID.empty());
    EXPECT_EQ(1u, log.count("Unexpected error updating castrel snapshot cache: "));
}

TEST_F(CuiVMSnapshotTest, ConstructionOnAPathOutsideTheSchemaThrows)
{
    EXPECT_THROW(cui::VMSnapshotTreeDUDO(db.root, "/nowhere/#1/", castrel::Handle(), &vm,
                                         cfgVersionChanged, true),
                 dudo::Error);
}

// Records the cancels the tree issues through its own slot.
class CancelRecordingTree : public cui::VMSnapshotTreeDUDO {
public:
    using VMSnapshotTreeDUDO::VMSnapshotTreeDUDO;
    void CancelCreateSnapshot(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        events += "cancel ";
        VMSnapshotTreeDUDO::CancelCreateSnapshot(abort, done);
    }
    std::string events;
};

// A VM path so long that the take's inputs do not fit below it while the cancel's do.
TEST_F(CuiVMSnapshotTest, ATakeThatCannotBeIssuedIsReportedOnceAfterTheCancel)
{
    for (bool cancelFails : {false, true}) {
        SCOPED_TRACE(cancelFails ? "the cancel fails too" : "the cancel succeeds");
        vmPath = "/vm/#" + std::string(204, cancelFails ? 'f' : 's') + "/";
        CancelRecordingTree recording(db.root, vmPath.c_str(), castrel::Handle(), &vm,
                                      cfgVersionChanged, true);
        int aborts = 0;
        std::string message;
        recording.CreateSnapshot(
            "name", "description", true,
            [&](bool cancelled, const cui::Error &e) {
                recording.events += cancelled ? "cancelled " : "abort ";
                aborts++;
                message = e.what();
            },
            [](int) { ADD_FAILURE() << "done"; }, {});
        EXPECT_EQ("cancel ", recording.events);
        std::string cancel = Cmd("cancelCreateSnapshot");
        if (cancelFails) {
            Fail(cancel, -44);
        } else {
            Succeed(cancel);
        }
        ASSERT_TRUE(db.RunUntil([&] { return aborts > 0; }));
        EXPECT_EQ("cancel abort ", recording.events);
        EXPECT_NE("refused", message);
        EXPECT_FALSE(message.empty());
    }
}

TEST_F(CuiVMSnapshotTest, SetMRUWritesAtMostMaxItemsElements)
{
    struct Row {
        std::vector<int> uids;
        unsigned maxItems;
        std::vector<std::pair<std::string, std::string>> items;  // index, UID
    };
    const Row rows[] = {
        {{5, 4, 3, 2, 1}, 3, {{"0", "5"}, {"1", "4"}, {"2", "3"}}},
        {{9, 8}, 3, {{"0", "9"}, {"1", "8"}}},
        {{9, 8}, 0, {}},
    };
    BuildTree();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.uids.size());
        tree->SetMRU(row.uids, row.maxItems, {}, {});
        std::string in = Cmd("snapshotSetMRU") + "op/snapshotSetMRU/in/";
        EXPECT_EQ(std::to_string(row.maxItems), db.Get(in + "maxItems"));
        std::vector<std::pair<std::string, std::string>> written;
        for (dudo::ChildIterator it = db.root[(in + "item/#/").c_str()].Iterate(); it.IsValid();
             ++it) {
            written.emplace_back(db.Get(std::string((*it).c_str()) + "index"),
                                 db.Get(std::string((*it).c_str()) + "snapshotUID"));
        }
        EXPECT_EQ(row.items, written);
    }
}

}  // namespace
