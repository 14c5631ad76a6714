#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "schemaTestSupport.h"
#include "vmTreeTables.h"

namespace {

using namespace schematest;
using ombrix::test::LogCapture;
using Names = std::vector<std::string>;

const std::string kVM = "/vm/#/";
const std::string kRux = kVM + "rux/";

// The children of /vm/# and of its rux subtree in the order they are declared; snapshot, which
// is declared twice, stands at its first place.
// clang-format off
const Names kVMChildren = {
    "host", "cfgPath", "status", "vmhsBusy", "vmstate", "perVmRuxRestrictedMode", "rux", "msg",
    "mks", "led", "guest", "snapshot", "mvm", "mvmt", "present", "ruxMounted",
    "ruxDisconnectError", "cmd", "user", "busyOp", "keyLocatorCache"};
const Names kRuxChildren = {
    "vigor", "cfgVersion", "hwVersion", "productCompatibility", "logFilename", "readOnlyCfg",
    "localMksOwner", "gosInstalledStatus", "type", "caps", "connections", "allowHeadless",
    "restrictedMode", "autodetect", "chkptState", "rawCfgState", "cfgState", "execState", "ft",
    "remDev", "runtimeState", "usbDev", "usbDevEvent", "usbDevInit", "usbCmd", "guestTools",
    "upgradeJob", "mstat", "plm", "id", "pid", "migrateState", "snapshot", "replay", "testOnly",
    "policy", "copypaste", "dnd", "backgroundJob", "security", "seamwork", "ghIntegration",
    "wirelessIcon", "hotplug", "stream"};
// clang-format on

// Every node below /vm, with what the called declarers add.
constexpr size_t kVMTreeNodes = 8534;
constexpr size_t kRuxNodes = 2380;

// The nodes a table declares by its own rows and those of the tables it uses; what the
// declarers it calls add is not counted.
struct OwnNodes {
    size_t nodes = 0;
    size_t references = 0;
};

OwnNodes CountOwnNodes(const DudoSchemaTable &table)
{
    OwnNodes own;
    for (size_t i = 0; i < table.count; i++) {
        const DudoSchemaRow &row = table.rows[i];
        if (row.kind == DUDO_ROW_USE) {
            OwnNodes used = CountOwnNodes(*row.table);
            own.nodes += used.nodes;
            own.references += used.references;
        } else if (dudoschema_detail::Declares(row)) {
            own.nodes++;
            own.references += row.kind == DUDO_ROW_XREF ? 1 : 0;
        }
    }
    return own;
}

struct DeclRun {
    DudoRet ret;
    int32 depth;
    std::string path;
};

DeclRun DeclareVMInto(DudoDbH db)
{
    DudoSchemaDeclState state = StateAtRoot(db);
    DudoSchema_DeclareVM(&state);
    return {state.ret, state.depth, state.path};
}

class VMLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db)); }
    void TearDown() override { Dudo_ReleaseDb(db); }

    // A node that clashes with what the tree declares at parent/name: the declaration of name
    // fails and stops the run there.
    void Clash(const std::string &parent, const std::string &name)
    {
        std::string path = "/";
        for (const char *dir : {"vm", "#", "rux"}) {
            if (path == parent) {
                break;
            }
            ASSERT_EQ(DUDO_S_OK,
                      DudoSchema_AddNode(db, path.c_str(), dir, 1, DUDO_TYPE_NONE, NULL));
            path += std::string(dir) + "/";
        }
        ASSERT_EQ(DUDO_S_OK,
                  DudoSchema_AddNode(db, parent.c_str(), name.c_str(), 1, DUDO_TYPE_BINARY, "x"));
    }

    DudoDbH db = NULL;
};

TEST_F(VMLayoutTest, DeclaresTheWholeTreeAndReturnsAtTheRoot)
{
    LogCapture log;
    DeclRun run = DeclareVMInto(db);
    EXPECT_GE(run.ret, 0) << log.text();
    EXPECT_EQ(0, run.depth);
    EXPECT_EQ("/", run.path);
    EXPECT_EQ(0u, DeclarationErrors(log));

    Names top = SchemaChildren(db, "/");
    // db and rmtDb are the database's own.
    EXPECT_EQ((Names{"access", "db", "rmtDb", "vm"}), top);
    EXPECT_EQ(kVMTreeNodes, SchemaBelow(db, kVM).size() + 2u);  // with /vm and /vm/#
    EXPECT_EQ(kRuxNodes, SchemaBelow(db, kRux).size() + 1u);

    // The builder's own steps declare 1,243 nodes, 6 of them references: those of /access/
    // without its command status, and those of the /vm rows.
    size_t accessOwn = SchemaBelow(db, "/access/").size() + 1u -
                       DeclaredBelowM(DudoSchema_DeclareCmdStatus, 1).size();
    OwnNodes vm = CountOwnNodes(vmtree::kVMTree);
    EXPECT_EQ(60u, accessOwn);
    EXPECT_EQ(1243u, accessOwn + vm.nodes);
    EXPECT_EQ(6u, vm.references);
}

// Each child is stopped by a clash in turn: everything declared before it exists, nothing
// declared after it does.
TEST_F(VMLayoutTest, ChildrenAreDeclaredInTheirOrder)
{
    struct Case {
        std::string parent;
        const Names &children;
        Names before;  // declared ahead of parent's children
    } cases[] = {
        {kVM, kVMChildren, {}},
        {kRux,
         kRuxChildren,
         {"host", "cfgPath", "status", "vmhsBusy", "vmstate", "perVmRuxRestrictedMode"}},
    };
    for (const Case &c : cases) {
        for (size_t at = 0; at < c.children.size(); at++) {
            SCOPED_TRACE(c.parent + c.children[at]);
            TearDown();
            SetUp();
            Clash(c.parent, c.children[at]);
            LogCapture log;
            DeclRun run = DeclareVMInto(db);
            EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, run.ret);
            EXPECT_EQ(1u, DeclarationErrors(log)) << log.text();
            EXPECT_EQ(c.parent, run.path);
            for (const std::string &name : c.before) {
                EXPECT_EQ(DUDO_S_OK, SchemaOf(db, kVM + name + "/").ret) << name;
            }
            for (size_t i = 0; i < c.children.size(); i++) {
                SchemaNode node = SchemaOf(db, c.parent + c.children[i] + "/");
                if (i < at) {
                    EXPECT_EQ(DUDO_S_OK, node.ret) << c.children[i] << " is declared";
                } else if (i > at) {
                    EXPECT_EQ(DUDO_E_NO_SCHEMA, node.ret) << c.children[i] << " is not";
                }
            }
        }
    }
}

TEST_F(VMLayoutTest, FlagsAtTheBoundaries)
{
    ASSERT_GE(DeclareVMInto(db).ret, 0);
    ExpectFlags(db, {
                        {"/access/", 1},
                        {"/vm/", 1},
                        {kVM, 1},
                        {kVM + "host/", 1},
                        {kVM + "cmd/", 1},
                        {kVM + "cmd/##/", 7},
                        {kVM + "cmd/##/op/", 7},
                        {kVM + "busyOp/", 1},
                        {kVM + "keyLocatorCache/", 0},
                        {kRux + "usbCmd/##/", 7},
                        {kRux + "hotplug/##/", 7},
                        {kRux + "cfgState/val/", 1},
                        {kRux + "cfgState/req/#/", 7},
                        {kRux + "stream/", 1},
                    });
    EXPECT_EQ(DUDO_TYPE_XREF, SchemaOf(db, kVM + "host/").type);
    EXPECT_EQ("../../../host2/#", SchemaOf(db, kVM + "host/").xref);
}

// The caller's check: a failure leaves the depth where it happened, and a depth other than 0
// is reported as -1 with one more line.
TEST_F(VMLayoutTest, AFailureStopsTheRunAtItsDepthAndPath)
{
    ASSERT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/", "access", 1, DUDO_TYPE_NONE, NULL));
    ASSERT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/access/", "secgroups", 1, DUDO_TYPE_NONE, NULL));
    ASSERT_EQ(DUDO_S_OK, DudoSchema_AddNode(db, "/access/secgroups/", "#", 1, DUDO_TYPE_STR, NULL));
    LogCapture log;
    DudoSchemaDeclState state = StateAtRoot(db);
    DudoSchema_DeclareVM(&state);
    EXPECT_EQ(DUDO_E_SCHEMA_MISMATCH, state.ret);
    EXPECT_EQ(2, state.depth);
    EXPECT_STREQ("/access/secgroups/", state.path);
    EXPECT_EQ(1u, DeclarationErrors(log)) << log.text();
    EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(db, "/access/rules/").ret);
    EXPECT_EQ(DUDO_E_NO_SCHEMA, SchemaOf(db, "/vm/").ret);

    if (state.depth != 0) {
        state.ret = DudoSchema_CheckError(__FILE__, __LINE__, -1);
    }
    EXPECT_EQ(-1, state.ret);
    EXPECT_EQ(2u, DeclarationErrors(log));
}

TEST_F(VMLayoutTest, RedeclarationAddsNothing)
{
    ASSERT_GE(DeclareVMInto(db).ret, 0);
    size_t declared = SchemaBelow(db, "/").size();
    LogCapture log;
    DeclRun again = DeclareVMInto(db);
    EXPECT_GE(again.ret, 0);
    EXPECT_EQ(0, again.depth);
    EXPECT_EQ(0u, DeclarationErrors(log)) << log.text();
    EXPECT_EQ(declared, SchemaBelow(db, "/").size());
}

}  // namespace
