/*
 * Checks the policy's decisions and the policy file's parser against a database with a small
 * schema. The fixture's Install writes a file's text below "/access/", builds a policy from it and
 * installs it in the database; Check then asks the policy's interface directly, without going
 * through the store. Decision tests list user, path, action and answer, while the parser tests
 * read back the nodes that the file wrote. The admin context is privileged so that it can still
 * read and change rules with the policy in force. Each test calls Install itself, as the rules
 * differ from test to test.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "logCapture.h"
#include "policyTestSupport.h"
#include "stdSecPolicy.h"

namespace {

// The access tree beside small stand-in trees that the rules name.
void DeclareTrees(DudoDbH db)
{
    using policytest::AddNodes;
    policytest::DeclareAccessTree(db);
    for (const char *top : {"vm", "tmp", "other"}) {
        AddNodes(db, "/", {top}, DUDO_TYPE_NONE);
        AddNodes(db, std::string("/") + top + "/", {"x"}, DUDO_TYPE_STR);
    }
    AddNodes(db, "/vm/", {"#"}, DUDO_TYPE_NONE);
    AddNodes(db, "/vm/#/", {"cfg"}, DUDO_TYPE_NONE);
    AddNodes(db, "/vm/#/cfg/", {"v"}, DUDO_TYPE_STR);
}

class StdPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DeclareTrees(db);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &admin));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(admin, DUDO_P_PRIV, 1));
    }
    void TearDown() override
    {
        Dudo_FreeCtx(admin);
        if (policy != NULL) {
            DudoSecPolicy_Interface(policy)->Release(DudoSecPolicy_Interface(policy));
        }
        Dudo_ReleaseDb(db);
    }

    // Loads the file's text and installs the policy as host services set it up.
    void Install(const std::string &file)
    {
        FILE *f = fmemopen((void *)file.data(), file.size(), "r");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(admin));
        EXPECT_EQ(DUDO_S_OK, DudoStdSecPolicyFile_ParseSecPolicyFile(admin, f, "/access/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(admin, TRUE));
        fclose(f);
        // Created after the commit, so that DudoSecPolicy_AddSubPolicy builds its tables from the
        // loaded rules. The count starts at 0, hence the AddRef that TearDown's Release gives
        // back.
        policy = DudoSecPolicy_Create(db, "services");
        ASSERT_NE(nullptr, policy);
        iface = DudoSecPolicy_Interface(policy);
        iface->AddRef(iface);
        ASSERT_EQ(DUDO_S_OK, DudoSecPolicy_AddSubPolicy(policy, "/access/"));
        // Maps every path to itself. Without a mapping each check would end in DUDO_E_NO_SCHEMA.
        ASSERT_EQ(DUDO_S_OK, DudoSecPolicy_AddMapping(policy, "/access/", "/", "/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, iface));
    }

    DudoRet Check(const char *user, const std::string &path, DudoAction op,
                  uint32 *subjectCache = NULL, uint32 *objectCache = NULL)
    {
        return iface->GetSecAccess(iface, user, path.c_str(), op, NULL, subjectCache, objectCache);
    }

    struct Case {
        const char *user;
        const char *path;
        DudoAction op;
        DudoRet expected;
    };
    void ExpectDecisions(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            EXPECT_EQ(c.expected, Check(c.user, c.path, c.op))
                << (c.user == NULL ? "(null)" : c.user) << " " << c.op << " " << c.path;
        }
    }

    DudoDbH db = NULL;
    DudoCtxH admin = NULL;
    DudoStdSecPolicy *policy = NULL;
    IDudoSecPolicy *iface = NULL;
};

using namespace policytest;

// The groups sort to admins 0 and guests 1, with 2 for the default. root and /vm/ are admins,
// /tmp/ is guests, and the one rule sets subject 0, object 1 to no access.
const char kExample[] =
    "admins = root\n"
    "admins = /vm/\n"
    "guests = /tmp/\n"
    "allow = \"admins, guests, N\"\n";

// With no groups the matrix is a single cell with full rights, so the first four cases pass.
// Writes below "/access/" also need an explicit "W", which no rule gives; reads do not.
TEST_F(StdPolicyTest, EmptyRulesLetEveryoneReadAndWriteOutsideTheRules)
{
    Install("");
    ExpectDecisions({
        {"alice", "/other/x/", R, OK},
        {"alice", "/other/x/", W, OK},
        {"alice", "/vm/#1/cfg/v/", U, OK},
        {NULL, "/tmp/x/", W, OK},
        // Nobody rewrites the rules without an explicit grant.
        {"alice", "/access/secgroups/#1/rule/", W, NO},
        {NULL, "/access/rules/#x/group/", U, NO},
        {"alice", "/access/rules/#x/group/", R, OK},
    });
}

// root is in row 0: full rights on /vm/ by the diagonal, none on /tmp/ by the rule, and the
// default read on what no pattern names. alice falls into row 2, where the diagonal lets her write
// /other/ while /vm/ and /tmp/ stay at read.
TEST_F(StdPolicyTest, GroupsAndRulesDecideByPrincipalPathAndAction)
{
    Install(kExample);
    ExpectDecisions({
        {"root", "/vm/#1/cfg/v/", R, OK},
        {"root", "/vm/#1/cfg/v/", W, OK},
        {"root", "/vm/#1/cfg/v/", U, OK},
        {"root", "/other/x/", R, OK},
        {"root", "/other/x/", W, NO},
        {"root", "/tmp/x/", R, NO},
        {"root", "/tmp/x/", W, NO},
        {"alice", "/vm/x/", R, OK},
        {"alice", "/vm/x/", W, NO},
        {"alice", "/tmp/x/", R, OK},
        {"alice", "/tmp/x/", U, NO},
        {"alice", "/other/x/", W, OK},
        // A subject pattern matches the whole name only; no principal is the empty name.
        {"roo", "/vm/x/", W, NO},
        {"rootx", "/vm/x/", W, NO},
        {NULL, "/vm/x/", W, NO},
        {NULL, "/other/x/", W, OK},
        {"root", "/access/rules/", W, NO},
    });
}

// The added group sorts first, so acl is 0, admins 1, guests 2 and the default 3. The rule puts
// full rights and the explicit mark into cell 1 * 4 + 0 = 4, while alice, in row 3, keeps the
// default read.
TEST_F(StdPolicyTest, ExplicitWriteRuleOpensTheRulesTree)
{
    Install(std::string(kExample) + "acl = /access/\nallow = \"admins, acl, W\"\n");
    ExpectDecisions({
        {"root", "/access/rules/#a/group/", W, OK},
        {"alice", "/access/rules/#a/group/", W, NO},
        {"alice", "/access/rules/#a/group/", R, OK},
    });
    // Through the store: the refusal reaches the writer.
    DudoCtxH alice = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtxAsUser(db, "alice", &alice));
    EXPECT_EQ(NO, Dudo_Set(alice, "/access/rules/#a/group", "admins"));
    EXPECT_EQ(NO, Dudo_Set(alice, "/vm/#1/cfg/v", "1"));
    EXPECT_EQ(OK, Dudo_Set(alice, "/other/x", "1"));
    Dudo_FreeCtx(alice);
}

// Paths under #5 match the concrete pattern and get "one". For #6 and #55 it fails, at '6' and at
// the second '5', so the template puts them into "any", where ops has no access. bob matches no
// subject pattern and gets the default read.
TEST_F(StdPolicyTest, ConcreteElementPatternWinsOverTemplate)
{
    Install("any = \"/vm/#/cfg/\"\none = \"/vm/#5/cfg/\"\nops = alice\n"
            "allow = ops,one,W\nallow = ops,any,N\n");
    ExpectDecisions({
        {"alice", "/vm/#5/cfg/v/", W, OK},
        {"alice", "/vm/#6/cfg/v/", R, NO},
        {"alice", "/vm/#55/cfg/v/", R, NO},
        {"bob", "/vm/#6/cfg/v/", R, OK},
    });
}

// The first half has a subject pattern alone: "ops, ops, R" lowers ops on itself, but /other/ is
// in the default group, so alice's refusal there comes from the default read. The second half has
// an object pattern alone: nobody is in cold, so its N meets no user and alice keeps the read.
TEST_F(StdPolicyTest, OneKindOfPatternAlone)
{
    Install("ops = alice\nallow = ops,ops,R\n");
    ExpectDecisions({{"alice", "/other/x/", R, OK},
                     {"alice", "/other/x/", W, NO},
                     {"bob", "/other/x/", W, OK}});
    Dudo_FreeCtx(admin);
    DudoSecPolicy_Interface(policy)->Release(iface);
    Dudo_ReleaseDb(db);
    // The steps above did TearDown's work by hand. The pointer is cleared so that TearDown does
    // not release the old policy again if the second setup fails.
    policy = NULL;
    SetUp();
    Install("cold = /tmp/\nallow = cold,cold,N\n");
    ExpectDecisions({{"alice", "/tmp/x/", R, OK}, {"alice", "/tmp/x/", W, NO}});
}

TEST_F(StdPolicyTest, RuleChangeMakesCachedHandlesStale)
{
    Install(kExample);
    // All-zero caches are out of date from the start, as group generations begin at 1. The first
    // check stores handles and the second one uses them.
    uint32 subject[2] = {0, 0};
    uint32 object[2] = {0, 0};
    EXPECT_EQ(OK, Check("root", "/vm/#1/cfg/v/", W, subject, object));
    EXPECT_EQ(OK, Check("root", "/vm/#1/cfg/v/", W, subject, object));

    ASSERT_EQ(DUDO_S_OK, Dudo_Set(admin, "/access/rules/#admins/#admins/group", "admins"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(admin, "/access/rules/#admins/#admins/access", "R"));
    // The tables change here, not at the sets above. admins had full rights on itself by the
    // diagonal; the new R replaces them. The old group handle 1 lies below the new base of at
    // least 1 + 3 = 4, so the groups are looked up again.
    DudoSecPolicy_DeliverCallbacks(policy);
    EXPECT_EQ(NO, Check("root", "/vm/#1/cfg/v/", W, subject, object));
    EXPECT_EQ(OK, Check("root", "/vm/#1/cfg/v/", R, subject, object));
}

TEST_F(StdPolicyTest, DenialIsLoggedWithActionUserAndPath)
{
    Install(kExample);
    ombrix::test::LogCapture log;
    EXPECT_EQ(NO, Check("root", "/other/x/", U));
    EXPECT_TRUE(log.contains("DudoSPGetSecAccess: DUDO: denied ( unset ) user=root "
                             "path=/other/x/\n"))
        << log.text();
}

TEST_F(StdPolicyTest, UnmappedPathIsAFailureNotAGrant)
{
    Install(kExample);
    // With its one mapping gone, MapPath finds no prefix, and even a read fails with an error
    // instead of a refusal.
    ASSERT_EQ(DUDO_S_OK, DudoSecPolicy_RemoveMapping(policy, "/access/", "/"));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Check("root", "/vm/x/", R));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoSecPolicy_RemoveMapping(policy, "/access/", "/"));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoSecPolicy_AddMapping(policy, "/nope/", "/", "/"));
    // A mapping rewrites the path into the sub-policy's view.
    ASSERT_EQ(DUDO_S_OK, DudoSecPolicy_AddMapping(policy, "/access/", "/mnt/", "/tmp/"));
    // /mnt/x/ is judged as /tmp/x/, in the guests group, to which root has no access.
    EXPECT_EQ(NO, Check("root", "/mnt/x/", R));
    EXPECT_EQ(DUDO_S_OK, DudoSecPolicy_AddSubPolicy(policy, "/access/"));
    EXPECT_EQ(DUDO_S_OK, DudoSecPolicy_RemoveSubPolicy(policy, "/access/"));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Check("root", "/mnt/x/", R));
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoSecPolicy_RemoveSubPolicy(policy, "/access/"));
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoSecPolicy_AddSubPolicy(NULL, "/access/"));
}

// Two fields are too few for a rule, and "#x" and "a/b" can't be array keys. The access X is
// refused by the database, but the two group nodes of its rule are written, which is why guests
// counts below. "Allow" differs in case and makes group 1. The "\r" of the last line ends the
// access field.
TEST_F(StdPolicyTest, PolicyFileSkipsWhatIsNotARule)
{
    Install("just words\n"
            "# admins = root\n"
            "allow = \"admins, guests\"\n"
            "allow = \"#x, guests, W\"\n"
            "allow = \"a/b, guests, W\"\n"
            "allow = admins,guests,X\n"
            "Allow = \"root alias\"\n"
            "admins = root\n"
            "allowed = /tmp/\n"
            "allo = bob\n"
            "allow=admins,other,W\r\n");
    char value[64];
    EXPECT_EQ(DUDO_S_OK, Dudo_Get(admin, "/access/secgroups/#1/group", value, sizeof value));
    EXPECT_STREQ("Allow", value);
    // A name that is only the start of "allow", or goes on past it, makes a group.
    EXPECT_EQ(DUDO_S_OK, Dudo_Get(admin, "/access/secgroups/#3/group", value, sizeof value));
    EXPECT_STREQ("allowed", value);
    EXPECT_EQ(DUDO_S_OK, Dudo_Get(admin, "/access/secgroups/#4/group", value, sizeof value));
    EXPECT_STREQ("allo", value);
    EXPECT_EQ(DUDO_S_OK, Dudo_Get(admin, "/access/secgroups/#1/rule", value, sizeof value));
    EXPECT_STREQ("root alias", value);
    EXPECT_EQ(DUDO_S_OK, Dudo_Get(admin, "/access/rules/#admins/#other/access", value, sizeof value));
    EXPECT_STREQ("W", value);
    // The rejected access keeps the default, and nothing was written for skipped lines.
    EXPECT_EQ(DUDO_S_FALSE,
              Dudo_Get(admin, "/access/rules/#admins/#guests/access", value, sizeof value));
    EXPECT_STREQ("N", value);
    int32 count = -1;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(admin, "/access/rules/#/", &count));
    EXPECT_EQ(1, count);
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(admin, "/access/rules/#admins/#/", &count));
    EXPECT_EQ(2, count);
}

}  // namespace

namespace {

// The rules' three nodes of subject s and object o, "-" for each one that is unset.
std::string RuleNodes(DudoCtxH ctx, const std::string &s, const std::string &o)
{
    std::string subject = "/access/rules/#" + s + "/";
    std::string object = subject + "#" + o + "/";
    std::string shown;
    for (const std::string &path : {subject + "group", object + "group", object + "access"}) {
        char value[DUDO_PATH_BUF_SIZE] = "";
        // An unset node that has a default answers DUDO_S_FALSE, so a default "N" shows as "-" and
        // stays apart from an "N" that was written.
        shown += (shown.empty() ? "" : " ") +
                 std::string(Dudo_Get(ctx, path.c_str(), value, sizeof value) == DUDO_S_OK ? value
                                                                                          : "-");
    }
    return shown;
}

TEST_F(StdPolicyTest, PolicyFileSplitsAllowValuesIntoTheirFirstThreeFields)
{
    struct AllowCase {
        std::string line;
        const char *subject, *object;
        const char *nodes;
    };
    const std::string longName(250, 'a');
    const std::vector<AllowCase> cases = {
        {"allow = \"a1 b1 W\"", "a1", "b1", "a1 b1 W"},
        {"allow = \"a2,b2,R,extra\"", "a2", "b2", "a2 b2 R"},
        {"allow = \",,a3,, ,b3,,N,\"", "a3", "b3", "a3 b3 N"},
        {"allow = \" a4 , b4 , W \"", "a4", "b4", "a4 b4 W"},
        // A path too long for the tree stores nothing of its rule, and the next lines load.
        {"allow = \"" + longName + ", b5, W\"", "", "", ""},
        {"allow = \"a6, b6, R\"", "a6", "b6", "a6 b6 R"},
    };
    std::string file;
    for (const AllowCase &c : cases) {
        file += c.line + "\n";
    }
    {
        ombrix::test::LogCapture log;
        Install(file);
    }
    for (const AllowCase &c : cases) {
        // The long name has no nodes to read back. The count of 5 below shows that it left
        // nothing, as six lines were loaded.
        if (c.subject[0] != '\0') {
            EXPECT_EQ(c.nodes, RuleNodes(admin, c.subject, c.object)) << c.line;
        }
    }
    int32 count = -1;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(admin, "/access/rules/#/", &count));
    EXPECT_EQ(5, count);
}

TEST_F(StdPolicyTest, PolicyFileRulesNeedGroupNamesUsableAsKeys)
{
    // A name begins with a letter, a digit or "_" and goes on with those, "-" and ".".
    struct NameCase {
        const char *name;
        bool usable;
    };
    const NameCase cases[] = {
        {"a1", true},   {"_x", true},         {"9.z-q_", true}, {"Zed", true},
        {"-a", false},  {".a", false},        {"a/b", false},   {"a#b", false},
        {"a=b", false}, {"a\xC3\xA9", false}, {"a\tb", false},  {"a\x7F", false},
    };
    std::string file;
    for (const NameCase &c : cases) {
        file += std::string("allow = \"") + c.name + ", obj, W\"\n";
        file += std::string("allow = \"subj, ") + c.name + ", R\"\n";
    }
    ombrix::test::LogCapture log;
    Install(file);
    for (const NameCase &c : cases) {
        std::string name = c.name;
        EXPECT_EQ(c.usable ? name + " obj W" : "- - -", RuleNodes(admin, name, "obj")) << name;
        // The subj node is there even for an unusable object name, because the rules with usable
        // names wrote it.
        EXPECT_EQ(c.usable ? "subj " + name + " R" : "subj - -", RuleNodes(admin, "subj", name))
            << name;
        for (const std::string &value : {name + ", obj, W", "subj, " + name + ", R"}) {
            EXPECT_EQ(
                c.usable ? 0u : 1u,
                log.count("DudoStdSecPolicyFile: skipping rule with an unusable group name: '" +
                          value + "'\n"))
                << value;
        }
    }
}

TEST_F(StdPolicyTest, PolicyFileGroupsLandBelowTheRootWhateverTheCurrentPath)
{
    // Moves the loading context elsewhere first: paths taken as relative would then put the groups
    // below /vm/, which the count of 0 at the end rules out.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(admin, "/vm/"));
    Install("admins = root\n"
            "guests = /tmp/\n");
    char value[64];
    const std::vector<std::pair<const char *, const char *>> expected = {
        {"/access/secgroups/#1/group", "admins"},
        {"/access/secgroups/#1/rule", "root"},
        {"/access/secgroups/#2/group", "guests"},
        {"/access/secgroups/#2/rule", "/tmp/"},
    };
    for (const auto &[path, want] : expected) {
        EXPECT_EQ(DUDO_S_OK, Dudo_Get(admin, path, value, sizeof value)) << path;
        EXPECT_STREQ(want, value) << path;
    }
    int32 count = -1;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(admin, "/vm/#/", &count));
    EXPECT_EQ(0, count);
}

}  // namespace
