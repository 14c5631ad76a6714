// The names the host services and the UI use in a VM's tree, judged by the tree's node table
// rather than by the declarer: vmTreeNodes.inc holds every node below a VM element with its
// type as the table gives it, vmTreeUsedPaths.inc the literal paths that lib/vmhostsvcs and
// apps/lib/cui name (array keys reduced to their templates). Both are generated and checked in.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dudoSchema.h"
#include "schemaTestSupport.h"

namespace {

using namespace schematest;

struct TableNode {
    const char *path;
    const char *type;  // "?" when the table gives none
};
const TableNode kTableNodes[] = {
#include "vmTreeNodes.inc"
};
const char *const kUsedPaths[] = {
#include "vmTreeUsedPaths.inc"
};

const char *TypeName(DudoDataType type)
{
    static const char *const names[] = {"NONE", "STR",  "INT",   "BOOL",
                                        "ENUM", "XREF", "ONEOF", "BINARY"};
    return (uint32)type < sizeof names / sizeof names[0] ? names[type] : "?";
}

class VMTreeNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState state = StateAtRoot(db);
        DudoSchema_DeclareVM(&state);
        ASSERT_GE(state.ret, 0);
        for (const TableNode &node : kTableNodes) {
            table[node.path] = node.type;
        }
    }
    void TearDown() override { Dudo_ReleaseDb(db); }

    // "" when the node below the VM element is declared with the table's type (or the table
    // gives none), otherwise what is wrong.
    std::string Judge(const std::string &path)
    {
        SchemaNode node = SchemaOf(db, "/vm/#/" + path);
        if (node.ret != DUDO_S_OK) {
            return "not declared";
        }
        auto row = table.find(path);
        if (row == table.end() || row->second == "?" || row->second == TypeName(node.type)) {
            return "";
        }
        return std::string("declared ") + TypeName(node.type) + ", table " + row->second;
    }

    DudoDbH db = NULL;
    std::map<std::string, std::string> table;
};

TEST_F(VMTreeNamesTest, EveryPathTheServicesAndTheUIUseIsDeclaredWithItsType)
{
    for (const char *path : kUsedPaths) {
        EXPECT_EQ(Judge(path), "") << path;
    }
}

TEST_F(VMTreeNamesTest, EveryNodeOfTheTableIsDeclaredWithItsType)
{
    for (const TableNode &node : kTableNodes) {
        EXPECT_EQ(Judge(node.path), "") << node.path;
    }
}

}  // namespace
