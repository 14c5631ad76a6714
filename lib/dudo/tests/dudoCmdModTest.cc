// The command module: queries written as command elements under /db/info/cmd/, run on the
// module's event loop, answered in the element, and forgotten here when a peer sent them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dudoCmdMod.h"
#include "dudoCnx.h"
#include "dudoTestSupport.h"
#include "testPolicy.h"
#include "testPoll.h"
#include "wirePipe.h"

namespace {

using ombrix::test::WirePipe;

struct Command {
    std::string filter;  // empty: none
    std::vector<std::string> tuplePaths;
    const char *op = "query";
};

class CmdModTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/name/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/powerState/", DUDO_TYPE_STR, "off"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/#/memSize/", DUDO_TYPE_INT, "0"));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCmdModule(ctx, loop.poll(), &module));
    }
    void TearDown() override
    {
        Dudo_FreeCmdModule(module);
        DudoTest::TearDown();
    }

    void AddVms(int count)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (int i = 1; i <= count; i++) {
            std::string vm = "/vm/#" + std::to_string(i) + "/";
            ASSERT_EQ(DUDO_S_OK,
                      Dudo_Set(ctx, (vm + "name").c_str(), ("vm" + std::to_string(i)).c_str()));
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vm + "powerState").c_str(), i % 2 ? "on" : "off"));
            ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, (vm + "memSize").c_str(), 256 * i));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }

    // Writes the command as element "##<key>" and lets the module's loop handle it; returns
    // the element path.
    std::string Issue(const std::string &key, const Command &c, const char *searchPath = "/vm/#")
    {
        std::string q = "/db/info/cmd/##" + key + "/";
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (q + "op").c_str(), c.op));  // first: a one-of
        if (strcmp(c.op, "query") != 0) {
            searchPath = NULL;  // the inputs belong to the query branch
        }
        if (searchPath != NULL) {
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (q + "op/query/in/searchPath").c_str(), searchPath));
        }
        if (!c.filter.empty()) {
            EXPECT_EQ(DUDO_S_OK,
                      Dudo_Set(ctx, (q + "op/query/in/filter").c_str(), c.filter.c_str()));
        }
        for (size_t i = 0; i < c.tuplePaths.size(); i++) {
            std::string e = q + "op/query/in/tuplePath/#" + std::to_string(i + 1);
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, e.c_str(), c.tuplePaths[i].c_str()));
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_EQ(1, loop.RunOnce(1000));
        return q;
    }

    // The match paths of the answered command, with their keys: "#1=/vm/#3/".
    std::vector<std::string> Matches(const std::string &q)
    {
        std::vector<std::string> found;
        for (int n = 1;; n++) {
            char key[32];
            snprintf(key, sizeof key, "#%x", n);
            std::string path = Get((q + "op/query/out/match/" + key + "/path").c_str());
            if (path[0] != '/') {
                return found;
            }
            found.push_back(std::string(key) + "=" + path);
        }
    }

    // Every record the policy was shown in a commit since the lists were last cleared.
    std::set<std::string> Committed()
    {
        std::set<std::string> records;
        for (const auto &list : policy.lists) {
            records.insert(list.begin(), list.end());
        }
        return records;
    }

    TestPolicy policy;  // installed by a test; released with the database
    TestPoll loop;      // outlives the module's context
    DudoCmdModule *module = NULL;
};

TEST_F(CmdModTest, OneModulePerDatabase)
{
    EXPECT_EQ("1", Get("/db/info/cmdEnabled"));
    DudoCmdModule *second = NULL;
    EXPECT_EQ(DUDO_E_EXISTS, Dudo_AllocCmdModule(ctx, loop.poll(), &second));
    EXPECT_EQ(nullptr, second);

    AddVms(2);
    std::string q = Issue("1", {});  // the first still serves
    EXPECT_EQ("done", Get((q + "status").c_str()));
    EXPECT_EQ(2u, Matches(q).size());

    // Freed, the module no longer claims the database, and a new one may serve it.
    Dudo_FreeCmdModule(module);
    module = NULL;
    EXPECT_EQ("0", Get("/db/info/cmdEnabled"));
    EXPECT_GT(0, Dudo_AllocCmdModule(ctx, NULL, &module));  // no event loop to serve on
    EXPECT_EQ(nullptr, module);
    EXPECT_EQ("0", Get("/db/info/cmdEnabled"));
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCmdModule(ctx, loop.poll(), &module));
}

TEST_F(CmdModTest, MatchesAreNumberedInHexadecimalWithTheirTupleValues)
{
    AddVms(11);
    std::string q = Issue("1", {"$memSize > 256", {"name", "powerState"}});
    EXPECT_EQ("done", Get((q + "status").c_str()));
    std::vector<std::string> matches = Matches(q);
    ASSERT_EQ(10u, matches.size());
    EXPECT_EQ("#a", matches[9].substr(0, 2));
    std::set<std::string> paths;
    for (int n = 1; n <= 10; n++) {
        char match[64];
        snprintf(match, sizeof match, "%sop/query/out/match/#%x/", q.c_str(), n);
        std::string vm = Get((std::string(match) + "path").c_str());
        paths.insert(vm);
        int i = atoi(vm.c_str() + strlen("/vm/#"));
        EXPECT_EQ("vm" + std::to_string(i), Get((std::string(match) + "tupleValue/#1").c_str()));
        EXPECT_EQ(i % 2 ? "on" : "off", Get((std::string(match) + "tupleValue/#2").c_str()));
    }
    EXPECT_EQ(0u, paths.count("/vm/#1/"));  // 256 is not above 256
    EXPECT_EQ(10u, paths.size());
}

TEST_F(CmdModTest, FiltersSelectEveryOrNoElement)
{
    AddVms(3);
    const struct {
        const char *filter;
        size_t matches;
    } cases[] = {
        {"", 3},  // no filter: every element
        {"$powerState = on", 2},
        {"$name = \"vm2\" OR $memSize > 700", 2},
        {"$name = nobody", 0},
    };
    int key = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        std::string q = Issue(std::to_string(key++), {c.filter, {}});
        EXPECT_EQ("done", Get((q + "status").c_str()));
        EXPECT_EQ(c.matches, Matches(q).size());
    }
    std::string q = Issue("9", {}, "/db/info/cmd/#");  // an array without elements
    EXPECT_EQ("done", Get((q + "status").c_str()));
}

// A filter whose EXISTS each walk the whole VM list again: 2^(levels + 1) evaluations.
std::string NestedExists(int levels)
{
    std::string filter;
    for (int i = 0; i < levels; i++) {
        filter += "EXISTS $/vm/# WHERE ";
    }
    return filter + "$name = nosuch";
}

TEST_F(CmdModTest, FailuresEndInTheErrorCodeWithoutPartialResults)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/db/info/cmd/##/op/other/"));  // a newer peer's operation
    AddVms(2);
    Command other;
    other.op = "other";
    const struct {
        const char *name;
        Command command;
        const char *errCode;
    } cases[] = {
        {"op other than query", other, "-6"},
        {"parse error", {"AND $name = vm1", {}}, "-1"},
        {"unclosed group", {"($name = vm1", {}}, "-1"},
        {"tuple path without schema", {"", {"name", "nosuch"}}, "-2"},
        {"work beyond the query's step bound", {NestedExists(17), {}}, "-1"},
    };
    int key = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string q = Issue(std::to_string(key++), c.command);
        EXPECT_EQ("error", Get((q + "status").c_str()));
        EXPECT_EQ(c.errCode, Get((q + "status/error/errCode").c_str()));
        EXPECT_TRUE(Matches(q).empty());
    }
}

// A command that came through a connection is answered with the rights of the connection's
// principal; the answer is committed (and so reaches the peer), then the element is forgotten
// here.
TEST_F(CmdModTest, APeersCommandIsRunAsItsPrincipalAndForgottenAfterwards)
{
    AddVms(2);
    WirePipe wire;
    char entry[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DudoCnxCreate(db, DUDO_CNX_PUB, wire.pipe(), "alice", 0, 10, entry), DUDO_S_OK);
    char key[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetLeafName(entry, key));
    policy.setCommitCheck(true);
    policy.denyRead.insert("/vm/#2/powerState/");
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, policy.policy()));

    std::string q = Issue(std::string(key + 1) + "_7", {"$name = vm1", {"name"}});
    std::set<std::string> answer = Committed();
    EXPECT_EQ(1u, answer.count("1 " + q + "op/query/out/match/#1/path/"));
    EXPECT_EQ(1u, answer.count("1 " + q + "op/query/out/match/#1/tupleValue/#1/"));
    EXPECT_EQ(1u, answer.count("1 " + q + "status/"));
    EXPECT_EQ("<unset>", Get((q + "op").c_str()));
    EXPECT_EQ("<unset>", Get((q + "status").c_str()));
    EXPECT_EQ(1u, std::set<std::string>(policy.users.begin(), policy.users.end()).count("alice"));

    // The same query meets a node alice may not read: the policy's refusal is the answer.
    policy.lists.clear();
    q = Issue(std::string(key + 1) + "_8", {"$powerState = on", {}});
    answer = Committed();
    EXPECT_EQ(1u, answer.count("1 " + q + "status/error/errCode/"));
    EXPECT_EQ(0u, answer.count("1 " + q + "op/query/out/match/#1/path/"));
    EXPECT_EQ("<unset>", Get((q + "status").c_str()));
    EXPECT_EQ(DUDO_S_OK, DudoCnx_RemoveConnection(db, entry));
}

}  // namespace
