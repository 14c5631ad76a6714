#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostServicesSchema.h"
#include "schemaTestSupport.h"

namespace {

using namespace schematest;
using ombrix::test::LogCapture;

struct RootCount {
    std::string root;
    size_t nodes;  // below root, root itself not counted
};

// The node counts of each tree; a declarer that gains or loses a node, or a tree declared
// in the wrong place, shows here.
const std::vector<RootCount> kRoots = {
    {"/user/", 789}, {"/appdata/", 532}, {"/host2/", 3668},   {"/access/", 70},
    {"/vm/", 8533},  {"/hotfix/", 26},   {"/instance/", 513}, {"/mvmt/", 4184},
};
constexpr size_t kDatabaseNodes = 18423;  // below "/", the database's own /db and /rmtDb included

class HostServicesSchemaTest : public TreeTest<hostservices::kDatabase> {};

TEST_F(HostServicesSchemaTest, EveryTreeHoldsItsCountOfNodes)
{
    std::vector<std::string> roots;
    for (const RootCount &count : kRoots) {
        EXPECT_EQ(count.nodes, SchemaBelow(db, count.root).size()) << count.root;
        roots.push_back(count.root.substr(1, count.root.size() - 2));
    }
    roots.insert(roots.end(), {"db", "rmtDb"});
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, SchemaChildren(db, "/"));
    EXPECT_EQ(kDatabaseNodes, SchemaBelow(db, "/").size());
}

TEST_F(HostServicesSchemaTest, DeclaringAgainKeepsTheCounts)
{
    ExpectRedeclarationChangesNothing();
}

// The VM tree's cross-reference to the host element resolves in the whole database.
TEST_F(HostServicesSchemaTest, AVMNamesItsHost)
{
    EXPECT_EQ(DUDO_S_OK, Set("/host2/#h/uuid", "1"));
    EXPECT_EQ(DUDO_S_OK, Set("/vm/#a/host", "../../../host2/#h"));
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH, Set("/vm/#a/host", "../../../vm/#a"));
}

}  // namespace
