#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dudoTestSupport.h"

namespace {

class NavTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/o/", DUDO_TYPE_ONEOF));
        for (const char *p : {"/a/", "/a/#/", "/x/", "/x/cmd/", "/x/cmd/##/", "/o/a/", "/o/b/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        for (const char *p :
             {"/a/#/v/", "/a/x/", "/a/y/", "/x/cmd/##/op/", "/o/a/k/", "/o/b/k/", "/o/c/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR));
        }
    }

    std::string Next(const char *path)
    {
        char buf[DUDO_PATH_BUF_SIZE];
        DudoRet ret = Dudo_GetNextSibling(ctx, path, buf);
        return ret == DUDO_S_OK ? buf : "<" + std::to_string(ret) + ">";
    }

    // The elements from the template on, as Dudo_GetNextSibling yields them.
    std::vector<std::string> Elements(const char *templatePath)
    {
        std::vector<std::string> found;
        char buf[DUDO_PATH_BUF_SIZE];
        strcpy(buf, templatePath);
        while (Dudo_GetNextSibling(ctx, buf, buf) == DUDO_S_OK) {
            found.push_back(buf);
        }
        return found;
    }

    // Opens a transaction that has read the values of elements "#b10" to "#b89" of "/a/",
    // which are not stored.
    void BeginWithManyReadEntries()
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        char value[8];
        for (int i = 10; i < 90; i++) {
            std::string path = "/a/#b" + std::to_string(i) + "/v";
            ASSERT_LE(0, Dudo_Get(ctx, path.c_str(), value, sizeof value));
        }
    }

    static DudoRet Record(DudoCtxH, const char *path, void *data)
    {
        ((std::vector<std::string> *)data)->push_back(path);
        return DUDO_S_OK;
    }

    std::vector<std::string> Walk(const char *start, DudoTraversal order)
    {
        std::vector<std::string> visited;
        EXPECT_EQ(DUDO_S_OK, Dudo_Traverse(ctx, start, Record, &visited, order));
        return visited;
    }
};

TEST_F(NavTest, ChildrenAndSiblingsFollowTheSchemaOrder)
{
    char buf[DUDO_PATH_BUF_SIZE];
    ASSERT_EQ(DUDO_S_OK, Dudo_GetFirstChild(ctx, "/a/", buf));
    EXPECT_STREQ("a/#/", buf);  // the template sorts first
    EXPECT_EQ(DUDO_S_FALSE, Dudo_GetFirstChild(ctx, "/a/y/", buf));
    EXPECT_EQ("a/y/", Next("/a/x/"));  // declared, though it holds no value
    EXPECT_EQ("<1>", Next("/a/y/"));
    EXPECT_EQ("<1>", Next("/a/#/"));  // no element yet

    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "1"));
    EXPECT_EQ("a/#1/", Next("/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/a/#1/"));
    EXPECT_EQ("../y/", Next("../x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetFirstChild(ctx, "/a/#1/", buf));
    EXPECT_STREQ("v/", buf);
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_GetFirstChild(ctx, "/a/", NULL));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_GetNextSibling(NULL, "/a/x", buf));
}

TEST_F(NavTest, ElementsAreCountedAndIteratedInKeyOrder)
{
    for (const char *p : {"/a/#a/v", "/a/#2/v", "/a/#1/v", "/x/cmd/##5/op"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    EXPECT_EQ((std::vector<std::string>{"a/#1/", "a/#2/", "a/#a/"}), Elements("/a/#/"));
    EXPECT_EQ(std::vector<std::string>{"x/cmd/##5/"}, Elements("/x/cmd/##/"));

    int32 count = -1;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, "/a/#/", &count));
    EXPECT_EQ(3, count);
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, "/a/#1/", &count));
    EXPECT_EQ(2, count);
    Bool last = FALSE;
    ASSERT_EQ(DUDO_S_OK, Dudo_IsLastSibling(ctx, "/a/#a/", &last));
    EXPECT_TRUE(last);
    ASSERT_EQ(DUDO_S_OK, Dudo_IsLastSibling(ctx, "/a/#2/", &last));
    EXPECT_FALSE(last);
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_GetArrayCount(ctx, "/a/x/", &count));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_IsLastSibling(ctx, "/a/", &last));
}

TEST_F(NavTest, ElementIterationSeesTheOpenTransaction)
{
    for (const char *p : {"/a/#1/v", "/a/#2/v", "/a/#a/v"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#2/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#9/v", "new"));
    EXPECT_EQ((std::vector<std::string>{"a/#1/", "a/#9/", "a/#a/"}), Elements("/a/#/"));
    int32 count = 0;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, "/a/#/", &count));
    EXPECT_EQ(3, count);
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    EXPECT_EQ((std::vector<std::string>{"a/#1/", "a/#2/", "a/#a/"}), Elements("/a/#/"));
}

// An element is hidden only by an unset: reading it, or one of its unset nodes, in the
// transaction leaves it in the walk.
TEST_F(NavTest, ElementsReadInTheTransactionStayInTheWalk)
{
    for (const char *p : {"/a/#1/v", "/a/#2/v", "/a/#3/v", "/a/#a/v"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    char value[8];
    ASSERT_LE(0, Dudo_Get(ctx, "/a/#2/", value, sizeof value));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#3/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#3/v", "again"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#a/"));
    EXPECT_EQ((std::vector<std::string>{"a/#1/", "a/#2/", "a/#3/"}), Elements("/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
}

// Many entries only read between the elements set in the transaction: the walk still finds
// each set element, also after later sets and unsets in the same transaction, an element
// set again after its unset, and elements set beside set ones and before all.
TEST_F(NavTest, ElementsSetAmongManyReadEntriesAreFound)
{
    ASSERT_NO_FATAL_FAILURE(BeginWithManyReadEntries());
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#b50/v", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#c/v", "x"));
    EXPECT_EQ((std::vector<std::string>{"a/#b50/", "a/#c/"}), Elements("/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#b70/v", "x"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#b50/"));
    EXPECT_EQ((std::vector<std::string>{"a/#b70/", "a/#c/"}), Elements("/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#b50/v", "back"));
    EXPECT_EQ((std::vector<std::string>{"a/#b50/", "a/#b70/", "a/#c/"}), Elements("/a/#/"));
    for (const char *beside : {"/a/#b71/v", "/a/#b69/v", "/a/#b10/v"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, beside, "x"));
    }
    EXPECT_EQ((std::vector<std::string>{"a/#b10/", "a/#b50/", "a/#b69/", "a/#b70/", "a/#b71/",
                                        "a/#c/"}),
              Elements("/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(std::vector<std::string>{}, Elements("/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
}

// Elements set one after another among read entries, each placed near the one set before it,
// keep their order when the one before was unset in between, or lies far from them.
TEST_F(NavTest, ElementsSetAfterTheLastSetOneWasUnsetKeepTheirOrder)
{
    ASSERT_NO_FATAL_FAILURE(BeginWithManyReadEntries());
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#b20/v", "x"));
    EXPECT_EQ(std::vector<std::string>{"a/#b20/"}, Elements("/a/#/"));  // the set keys go live
    std::vector<std::string> expected = {"a/#b20/"};
    for (const char *element : {"b80", "b40", "b60", "b30", "b50", "b11", "b89"}) {
        std::string path = std::string("/a/#") + element;
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (path + "/v").c_str(), "x"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (path + "/").c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (path + "/v").c_str(), "x"));
        if (element[1] != '5') {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (path + "/").c_str()));
        } else {
            expected.push_back(std::string("a/#") + element + "/");
        }
    }
    for (const char *element : {"b70", "b25", "b85"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (std::string("/a/#") + element + "/v").c_str(), "x"));
        expected.push_back(std::string("a/#") + element + "/");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Elements("/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
}

// Random transactions of element sets, element unsets, unsets of the whole array, reads and
// sets in another array, with walks between them from random elements, against a plain set of
// the elements: each step of a walk finds the next element the transaction holds, wherever
// the entry placed last lies, before the set keys go live and after, and again once committed.
TEST_F(NavTest, WalksAmongRandomChangesFindWhatAPlainSetOfElementsHolds)
{
    for (uint32 seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](size_t n) { return (size_t)(random() % n); };
        auto name = [&] { return std::string(1, (char)('b' + pick(3))) + std::to_string(pick(40)); };
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/x/"));
        std::map<std::string, std::string> elements;  // "/a/#name/" -> its value
        for (size_t i = pick(20); i > 0; i--) {
            std::string element = "/a/#" + name() + "/";
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (element + "v").c_str(), "stored"));
            elements[element] = "stored";
        }
        // The element after from in the walk, as the plain set has it.
        auto after = [&](const std::string &from) {
            auto it = elements.upper_bound(from);
            return it == elements.end() ? std::string("<1>") : it->first.substr(1);
        };
        std::string steps;
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (int step = 0; step < 120; step++) {
            std::string element = "/a/#" + name() + "/";
            const size_t kind = pick(16);
            if (kind < 5) {
                std::string value = "s" + std::to_string(step);
                steps += "set " + element + "\n";
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (element + "v").c_str(), value.c_str()));
                elements[element] = value;
            } else if (kind < 7) {
                steps += "unset " + element + "\n";
                ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, element.c_str()));
                elements.erase(element);
            } else if (kind == 7) {
                steps += "unset /a/\n";
                ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/"));
                elements.clear();
            } else if (kind < 11) {
                steps += "read " + element + "\n";
                EXPECT_EQ(elements.count(element) != 0 ? elements[element] : "<unset>",
                          Get((element + "v").c_str()))
                    << steps;
            } else if (kind < 13) {
                std::string other = "/x/cmd/##" + name() + "/op";
                steps += "set " + other + "\n";
                ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, other.c_str(), "x"));
            } else {
                std::string from = pick(4) == 0 ? "/a/#/" : element;
                steps += "walk from " + from + "\n";
                EXPECT_EQ(after(from == "/a/#/" ? "/a/#" : from), Next(from.c_str())) << steps;
            }
        }
        std::vector<std::string> expected;
        for (const auto &[element, value] : elements) {
            expected.push_back(element.substr(1));
        }
        EXPECT_EQ(expected, Elements("/a/#/")) << steps;
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE)) << steps;
        EXPECT_EQ(expected, Elements("/a/#/")) << steps;
        if (HasFailure()) {
            return;
        }
    }
}

// Walks over arrays whose stored elements the transaction unset show, at every step, the
// elements the transaction holds then: as walks of two arrays alternate, as a set below an
// element brings it back, as another context commits an element between two steps, and as
// an element's entry is made or changes between them.
TEST_F(NavTest, WalksOverUnsetStoredElementsFollowWhatChangesBetweenSteps)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/z/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/z/#/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/z/#/v/", DUDO_TYPE_STR));
    for (const char *p :
         {"/a/#1/v", "/a/#2/v", "/a/#3/v", "/a/#4/v", "/a/#5/v", "/z/#1/v", "/z/#2/v"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    DudoCtxH other = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/z"));
    EXPECT_EQ("<1>", Next("/a/#/"));
    EXPECT_EQ("<1>", Next("/z/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#4/v", "y"));
    EXPECT_EQ("a/#4/", Next("/a/#/"));
    EXPECT_EQ("<1>", Next("/z/#/"));
    EXPECT_EQ("<1>", Next("/a/#4/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/a/#6/v", "other"));  // not unset here
    EXPECT_EQ("a/#6/", Next("/a/#4/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#6/"));  // its entry, made now
    EXPECT_EQ("<1>", Next("/a/#4/"));
    EXPECT_EQ("a/#4/", Next("/a/#/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));

    // The next transaction starts from what is stored; an element read in it, then unset.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#1/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_ReadTree(ctx, "/a/#2/"));
    EXPECT_EQ("a/#2/", Next("/a/#/"));
    EXPECT_EQ("a/#2/", Next("/a/#1/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#2/"));  // the read's entry, now an unset
    EXPECT_EQ("a/#3/", Next("/a/#1/"));
    EXPECT_EQ("a/#6/", Next("/a/#5/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    Dudo_FreeCtx(other);
}

TEST_F(NavTest, AnArrayInACopiedSubtreeShowsItsSourcesElementsToo)
{
    for (const char *p :
         {"/m/", "/m/val/", "/m/val/list/", "/m/val/list/#/", "/m/req/", "/m/req/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/val/list/#/k/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/m/req/#/val/", "../../../val"));
    for (const char *p : {"/m/val/list/#1/k", "/m/val/list/#3/k", "/m/req/#5/val/list/#2/k"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, p));
    }
    EXPECT_EQ((std::vector<std::string>{"m/req/#5/val/list/#1/", "m/req/#5/val/list/#2/",
                                        "m/req/#5/val/list/#3/"}),
              Elements("/m/req/#5/val/list/#/"));
    // An element of the source reads through the copy.
    EXPECT_EQ("/m/val/list/#3/k", Get("/m/req/#5/val/list/#3/k"));
    EXPECT_EQ((std::vector<std::string>{"m/val/list/#1/", "m/val/list/#3/"}),
              Elements("/m/val/list/#/"));
}

TEST_F(NavTest, TraversalVisitsElementsDeclaredNodesAndOnlySelectedBranches)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "b"));
    for (const char *p : {"/a/#2/v", "/a/#1/v", "/o/b/k"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    EXPECT_EQ((std::vector<std::string>{"/a/", "/a/#1/", "/a/#1/v/", "/a/#2/", "/a/#2/v/", "/a/x/",
                                        "/a/y/"}),
              Walk("/a/", DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ((std::vector<std::string>{"/a/#1/v/", "/a/#1/", "/a/#2/v/", "/a/#2/", "/a/x/",
                                        "/a/y/", "/a/"}),
              Walk("/a", DUDO_TRAVERSE_POSTORDER));
    // The selected branch alone; the start node's siblings are never visited.
    EXPECT_EQ((std::vector<std::string>{"/o/", "/o/b/", "/o/b/k/"}),
              Walk("/o/", DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ((std::vector<std::string>{"/a/#1/", "/a/#1/v/"}),
              Walk("/a/#1/", DUDO_TRAVERSE_PREORDER));
    // Without a selected branch a one-of has no live child.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/o"));
    EXPECT_EQ(std::vector<std::string>{"/o/"}, Walk("/o/", DUDO_TRAVERSE_POSTORDER));
}

// Nested arrays with named nodes around them and a one-of in each element.
class NestedNavTest : public NavTest {
protected:
    void SetUp() override
    {
        NavTest::SetUp();
        for (const char *p : {"/n/", "/n/#/", "/n/#/l/", "/n/#/l/#/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/n/#/o/", DUDO_TYPE_ONEOF));
        for (const char *p : {"/n/#/o/p/", "/n/#/o/q/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        for (const char *p : {"/n/#/a/", "/n/#/l/#/v/", "/n/#/o/q/w/", "/n/#/z/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR));
        }
        Fill();
    }

    void Fill()
    {
        for (const char *p : {"/n/#1/l/#5/v", "/n/#1/l/#3/v", "/n/#10/a"}) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/n/#1/o", "q"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/n/#2/o", "p"));
    }

    // Fill after every element is gone, with elements #32 to #47 besides.
    void Refill()
    {
        for (const std::string &element : Elements("/n/#/")) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, element.c_str()));
        }
        Fill();
        for (int i = 32; i < 48; i++) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, ("/n/#" + std::to_string(i) + "/a").c_str(), "x"));
        }
    }

    // The same walk made inside an empty transaction, which goes step by step.
    std::vector<std::string> WalkInTransaction(const char *start, DudoTraversal order)
    {
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        std::vector<std::string> visited = Walk(start, order);
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
        return visited;
    }
};

TEST_F(NestedNavTest, ElementsAndNamedNodesAreVisitedInOrderAcrossLevels)
{
    const std::vector<std::string> element1 = {
        "/n/#1/",        "/n/#1/a/", "/n/#1/l/",   "/n/#1/l/#3/",  "/n/#1/l/#3/v/", "/n/#1/l/#5/",
        "/n/#1/l/#5/v/", "/n/#1/o/", "/n/#1/o/q/", "/n/#1/o/q/w/", "/n/#1/z/"};
    std::vector<std::string> expected = {"/n/"};
    expected.insert(expected.end(), element1.begin(), element1.end());
    // "#10" sorts before "#2"; an unset one-of has no live branch.
    for (const char *p : {"/n/#10/", "/n/#10/a/", "/n/#10/l/", "/n/#10/o/", "/n/#10/z/", "/n/#2/",
                          "/n/#2/a/", "/n/#2/l/", "/n/#2/o/", "/n/#2/o/p/", "/n/#2/z/"}) {
        expected.push_back(p);
    }
    EXPECT_EQ(expected, Walk("/n/", DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(element1, Walk("/n/#1/", DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ((std::vector<std::string>{"/n/#1/l/#3/v/", "/n/#1/l/#3/", "/n/#1/l/#5/v/",
                                        "/n/#1/l/#5/", "/n/#1/l/"}),
              Walk("/n/#1/l/", DUDO_TRAVERSE_POSTORDER));
    EXPECT_TRUE(Walk("/n/#1/l/#/", DUDO_TRAVERSE_PREORDER).empty());  // a template alone
}

TEST_F(NestedNavTest, TheWalkOutsideATransactionMatchesTheStepByStepWalk)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "b"));
    for (const char *p : {"/a/#2/v", "/a/#1/v", "/o/b/k", "/x/cmd/##7/op", "/x/cmd/##3/op"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    for (const char *start : {"/", "/n/", "/n/#2/", "/n/#1/l/#5/", "/a/", "/o/", "/x/cmd/"}) {
        for (DudoTraversal order : {DUDO_TRAVERSE_PREORDER, DUDO_TRAVERSE_POSTORDER}) {
            std::vector<std::string> ordered = Walk(start, order);
            EXPECT_FALSE(ordered.empty()) << start;
            EXPECT_EQ(WalkInTransaction(start, order), ordered) << start << " order " << order;
        }
    }
}

// What the open transaction holds, entry by entry.
std::vector<std::string> TxnEntries(DudoCtxH ctx)
{
    std::vector<std::string> entries;
    OffRBTree *txn = DudoCtxTxnTree(ctx);
    for (OffRBTreeNode *n = OffRBTree_First(txn); n != NULL; n = OffRBTree_Next(txn, n)) {
        const DudoTxnEntry *entry = DudoTxnEntryOf(ctx, n);
        const char *value = DudoTxnEntryValue(ctx, entry);
        entries.push_back(std::string(OffRBTree_Key(txn, n)) + " action " +
                          std::to_string(entry->action) + " version " +
                          std::to_string(entry->version) + " set " + std::to_string(entry->isSet) +
                          " value " + (value == NULL ? "<none>" : value));
    }
    return entries;
}

// The entries a read of the tree leaves in an empty transaction.
std::vector<std::string> EntriesOfReadTree(DudoCtxH ctx, const char *start)
{
    EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(DUDO_S_OK, Dudo_ReadTree(ctx, start));
    std::vector<std::string> read = TxnEntries(ctx);
    EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    return read;
}

// The entries a getter's read of each path leaves in an empty transaction.
std::vector<std::string> EntriesOfGets(DudoCtxH ctx, const std::vector<std::string> &paths)
{
    EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    for (const std::string &path : paths) {
        char buf[DUDO_PATH_BUF_SIZE];
        EXPECT_LE(0, Dudo_Get(ctx, path.c_str(), buf, sizeof buf)) << path;
    }
    std::vector<std::string> read = TxnEntries(ctx);
    EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    return read;
}

// More declared siblings than the walk keeps schema links for, under elements whose paths
// differ in length: each element's named nodes come in schema order, as step by step,
// and a read of the tree reads each of them.
TEST_F(NestedNavTest, ManyDeclaredSiblingsAreWalkedInSchemaOrderInEveryElement)
{
    for (const char *p : {"/m/", "/m/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    std::vector<std::string> names;
    for (int i = 0; i < 100; i++) {
        char name[16];
        snprintf(name, sizeof name, "c%03d/", i);
        names.push_back(name);
        ASSERT_EQ(DUDO_S_OK, Declare(db, ("/m/#/" + names.back()).c_str(), DUDO_TYPE_STR));
    }
    for (const char *p : {"/m/#2/c007", "/m/#10/c099", "/m/#1/c000"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    std::vector<std::string> expected = {"/m/"};
    for (const char *element : {"/m/#1/", "/m/#10/", "/m/#2/"}) {
        expected.push_back(element);
        for (const std::string &name : names) {
            expected.push_back(element + name);
        }
    }
    EXPECT_EQ(expected, Walk("/m/", DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(expected, WalkInTransaction("/m/", DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(EntriesOfGets(ctx, expected), EntriesOfReadTree(ctx, "/m/"));
}

// A tree read into a transaction that holds nothing yet goes through the ordered walk; one
// read after another read goes step by step. Both leave the same entries.
TEST_F(NestedNavTest, ReadingATreeIntoAnEmptyTransactionTouchesWhatTheStepByStepWalkTouches)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/o", "b"));
    for (const char *p : {"/a/#2/v", "/a/#1/v", "/o/b/k", "/x/cmd/##7/op", "/x/cmd/##3/op"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "x"));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/n/#10/a"));  // a tombstone, read as unset
    for (const char *start : {"/", "/n/", "/n/#2/", "/n/#1/l/#5/", "/a/", "/o/", "/x/cmd/"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_ReadTree(ctx, start));
        std::vector<std::string> ordered = TxnEntries(ctx);
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
        EXPECT_FALSE(ordered.empty()) << start;

        // The same read after one of "/a/#1/v", which the first read may not have made.
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ("x", Get("/a/#1/v"));
        std::vector<std::string> seed = TxnEntries(ctx);
        ASSERT_EQ(DUDO_S_OK, Dudo_ReadTree(ctx, start));
        std::vector<std::string> stepped = TxnEntries(ctx);
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
        ordered.insert(ordered.end(), seed.begin(), seed.end());
        std::sort(ordered.begin(), ordered.end());
        ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
        std::sort(stepped.begin(), stepped.end());
        EXPECT_EQ(stepped, ordered) << start;
    }
}

// The entries a tree read leaves in an empty transaction are those of a getter's read of
// each node the traversal visits, one each in key order, with each element's one-of read for
// its branches on the way.
TEST_F(NestedNavTest, ReadingATreeWithOneofsLeavesOneEntryPerNodeInOrder)
{
    for (const char *start : {"/n/", "/n/#1/", "/n/#2/o/"}) {
        EXPECT_EQ(EntriesOfGets(ctx, Walk(start, DUDO_TRAVERSE_PREORDER)),
                  EntriesOfReadTree(ctx, start))
            << start;
    }
}

// A declared name that sorts among an array's elements is visited after them: the read's
// entries still come one each, in key order.
TEST_F(NavTest, ReadingATreeWhoseWalkComesBackInKeyOrderKeepsTheEntriesInOrder)
{
    for (const char *p : {"/p/", "/p/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/p/#0x/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/p/#/v/", DUDO_TYPE_STR));
    for (const char *p : {"/p/#1/v", "/p/#2/v"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, p));
    }
    std::vector<std::string> visited = Walk("/p/", DUDO_TRAVERSE_PREORDER);
    ASSERT_EQ((std::vector<std::string>{"/p/", "/p/#1/", "/p/#1/v/", "/p/#2/", "/p/#2/v/",
                                        "/p/#0x/"}),
              visited);
    std::vector<std::string> read = EntriesOfReadTree(ctx, "/p/");
    EXPECT_EQ(EntriesOfGets(ctx, visited), read);
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
}

// Reading a tree leaves the entries that a getter's read of every node the traversal visits
// leaves: a fixed reference read at its target, an unset node with a default, a tombstone, an
// element's own node and its values.
TEST_F(NavTest, ReadingATreeReadsEachNodeAsAGetterReadsIt)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/s/", DUDO_TYPE_STR));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/r/", DUDO_TYPE_XREF, NULL, 1, "/s/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/d/", DUDO_TYPE_STR, "dv"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/s", "target"));
    for (const char *p : {"/a/#1/v", "/a/#2/d", "/a/x", "/a/#3/v"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, p));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#3/v"));
    for (const char *start : {"/a/", "/a/#2/", "/a/r/", "/"}) {
        EXPECT_EQ(EntriesOfGets(ctx, Walk(start, DUDO_TRAVERSE_PREORDER)),
                  EntriesOfReadTree(ctx, start))
            << start;
    }
}

// A copy's array shows its source's elements too, and a copy's unset one-of selects the branch
// its source selects.
TEST_F(NestedNavTest, ACopiedSubtreeIsWalkedWithWhatItsSourceHolds)
{
    for (const char *p :
         {"/m/", "/m/val/", "/m/val/list/", "/m/val/list/#/", "/m/req/", "/m/req/#/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/val/alt/", DUDO_TYPE_ONEOF));
    for (const char *p : {"/m/val/list/#/k/", "/m/val/alt/a/", "/m/val/alt/b/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR));
    }
    ASSERT_EQ(DUDO_S_OK, DudoDbCopySchemaSubtree(db, "/m/req/#/val/", "../../../val"));
    for (const char *p : {"/m/val/list/#1/k", "/m/val/list/#3/k", "/m/req/#5/val/list/#2/k"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, p));
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/m/val/alt", "b"));
    const std::vector<std::string> expected = {"/m/req/#5/",
                                               "/m/req/#5/val/",
                                               "/m/req/#5/val/alt/",
                                               "/m/req/#5/val/alt/b/",
                                               "/m/req/#5/val/list/",
                                               "/m/req/#5/val/list/#1/",
                                               "/m/req/#5/val/list/#1/k/",
                                               "/m/req/#5/val/list/#2/",
                                               "/m/req/#5/val/list/#2/k/",
                                               "/m/req/#5/val/list/#3/",
                                               "/m/req/#5/val/list/#3/k/"};
    EXPECT_EQ(expected, Walk("/m/req/#5/", DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(WalkInTransaction("/m/", DUDO_TRAVERSE_POSTORDER),
              Walk("/m/", DUDO_TRAVERSE_POSTORDER));
}

// A change made while the walk goes on: by its own function, or by another thread while the
// function waits.
struct WalkChange {
    const char *name;
    DudoTraversal order;
    const char *at;  // the visit during which the change is made
    void (*change)(DudoCtxH ctx);
    bool otherThread;
    std::vector<const char *> visited;
    std::vector<const char *> skipped;
};

struct ChangingWalk {
    const WalkChange *change;
    DudoCtxH ctx;
    std::vector<std::string> visited;
};

DudoRet ChangeOnce(DudoCtxH ctx, const char *path, void *data)
{
    ChangingWalk *walk = (ChangingWalk *)data;
    walk->visited.push_back(path);
    if (walk->visited.back() == walk->change->at) {
        if (walk->change->otherThread) {
            std::thread([walk] { walk->change->change(walk->ctx); }).join();
        } else {
            walk->change->change(ctx);
        }
    }
    return DUDO_S_OK;
}

TEST_F(NestedNavTest, TheWalkSeesChangesMadeWhileItGoesOn)
{
    // #32 to #47 put #8 and #47 many visits after the start.
    const WalkChange cases[] = {
        {"a later element unset",
         DUDO_TRAVERSE_PREORDER,
         "/n/#1/a/",
         [](DudoCtxH c) { ASSERT_EQ(DUDO_S_OK, Dudo_Unset(c, "/n/#2/")); },
         false,
         {"/n/#10/", "/n/#47/"},
         {"/n/#2/", "/n/#2/o/p/"}},
        {"an element unset by another thread",
         DUDO_TRAVERSE_PREORDER,
         "/n/#1/a/",
         [](DudoCtxH c) { ASSERT_EQ(DUDO_S_OK, Dudo_Unset(c, "/n/#1/l/#5/")); },
         true,
         {"/n/#1/l/#3/v/", "/n/#1/o/q/w/"},
         {"/n/#1/l/#5/", "/n/#1/l/#5/v/"}},
        {"a new element after the current",
         DUDO_TRAVERSE_PREORDER,
         "/n/#1/l/#3/v/",
         [](DudoCtxH c) { ASSERT_EQ(DUDO_S_OK, Dudo_Set(c, "/n/#1/l/#4/v", "y")); },
         false,
         {"/n/#1/l/#4/", "/n/#1/l/#4/v/", "/n/#1/l/#5/"},
         {}},
        {"a new element batches further on",
         DUDO_TRAVERSE_PREORDER,
         "/n/#1/",
         [](DudoCtxH c) { ASSERT_EQ(DUDO_S_OK, Dudo_Set(c, "/n/#8/a", "y")); },
         false,
         {"/n/#8/", "/n/#8/z/", "/n/#47/"},
         {}},
        {"the current element unset",
         DUDO_TRAVERSE_PREORDER,
         "/n/#1/",
         [](DudoCtxH c) { ASSERT_EQ(DUDO_S_OK, Dudo_Unset(c, "/n/#1/")); },
         false,
         {"/n/#1/a/", "/n/#1/l/", "/n/#10/", "/n/#2/o/p/"},
         {"/n/#1/l/#3/"}},
        {"a one-of switched in post-order",
         DUDO_TRAVERSE_POSTORDER,
         "/n/#1/a/",
         [](DudoCtxH c) { ASSERT_EQ(DUDO_S_OK, Dudo_Set(c, "/n/#1/o", "p")); },
         false,
         {"/n/#1/o/p/", "/n/#1/o/", "/n/"},
         {"/n/#1/o/q/", "/n/#1/o/q/w/"}},
        {"a one-of switched by another thread",
         DUDO_TRAVERSE_PREORDER,
         "/n/#10/a/",
         [](DudoCtxH c) { ASSERT_EQ(DUDO_S_OK, Dudo_Set(c, "/n/#2/o", "q")); },
         true,
         {"/n/#2/o/q/", "/n/#2/o/q/w/"},
         {"/n/#2/o/p/"}},
    };
    for (const WalkChange &change : cases) {
        SCOPED_TRACE(change.name);
        Refill();
        ChangingWalk walk = {&change, ctx, {}};
        ASSERT_EQ(DUDO_S_OK, Dudo_Traverse(ctx, "/n/", ChangeOnce, &walk, change.order));
        auto seen = [&](const char *p) {
            return std::count(walk.visited.begin(), walk.visited.end(), p);
        };
        for (const char *p : change.visited) {
            EXPECT_EQ(1, seen(p)) << p;
        }
        for (const char *p : change.skipped) {
            EXPECT_EQ(0, seen(p)) << p;
        }
    }
}

TEST_F(NavTest, ATraversalStopsAtTheFirstFailureAndRefusesBadArguments)
{
    int calls = 0;
    auto fail = [](DudoCtxH, const char *, void *data) -> DudoRet {
        ++*(int *)data;
        return DUDO_E_FAIL;
    };
    EXPECT_EQ(DUDO_E_FAIL, Dudo_Traverse(ctx, "/a/", fail, &calls, DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(1, calls);
    std::vector<std::string> visited;
    EXPECT_EQ(DUDO_E_INVALID_ARG,
              Dudo_Traverse(NULL, "/a/", Record, &visited, DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(DUDO_E_INVALID_ARG,
              Dudo_Traverse(ctx, NULL, Record, &visited, DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(DUDO_E_INVALID_ARG,
              Dudo_Traverse(ctx, "/a/", NULL, &visited, DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(DUDO_E_INVALID_ARG,
              Dudo_Traverse(ctx, "/nope/", Record, &visited, DUDO_TRAVERSE_PREORDER));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_Traverse(ctx, "/a/", Record, &visited, (DudoTraversal)2));
    EXPECT_TRUE(visited.empty());
}

TEST_F(NavTest, ReadingATreeMakesTheCommitDependOnIt)
{
    DudoCtxH other;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "old"));
    EXPECT_EQ(DUDO_E_NOT_IN_TRANSACTION, Dudo_ReadTree(ctx, "/a/"));
    EXPECT_EQ(0, OffRBTree_Count(DudoCtxTxnTree(ctx)));

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_ReadTree(ctx, "/a/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/a/#1/v", "changed"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "write"));
    LogCapture log;
    EXPECT_EQ(DUDO_E_STALE_DATA, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ("<unset>", Get("/a/x"));

    // Untouched, the same transaction commits.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    ASSERT_EQ(DUDO_S_OK, Dudo_ReadTree(ctx, "/a/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/x", "write"));
    EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    Dudo_FreeCtx(other);
}

TEST_F(NavTest, ACopiedTreeJoinsTheDestinationsTransaction)
{
    DudoCtxH dst;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &dst));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "one"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/a/#1/v"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#2/v", "two"));
    EXPECT_EQ(DUDO_E_NOT_IN_TRANSACTION, Dudo_CtxCopyTree(ctx, dst, "/a/#2/", "/a/#7/"));

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(dst));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(dst, "/a/#7/v", "overwritten"));
    ASSERT_EQ(DUDO_S_OK, Dudo_CtxCopyTree(ctx, dst, "/a/#2/", "/a/#7/"));
    EXPECT_EQ(1, OffRBTree_Count(DudoCtxTxnTree(dst)));
    ASSERT_EQ(DUDO_S_OK, Dudo_CtxCopyTree(ctx, dst, "/a/#1/", "/a/#8/"));
    EXPECT_EQ(1, OffRBTree_Count(DudoCtxTxnTree(dst)));  // unset nodes are not copied
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(dst, TRUE));
    EXPECT_EQ("two", Get("/a/#7/v"));
    EXPECT_EQ(1u, Tuple("/a/#7/v/")->version);

    DudoDbH otherDb;
    DudoCtxH foreign;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&otherDb));
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(otherDb, &foreign));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(foreign));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_CtxCopyTree(ctx, foreign, "/a/", "/a/"));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_CtxCopyTree(NULL, dst, "/a/", "/a/"));
    Dudo_FreeCtx(foreign);
    Dudo_ReleaseDb(otherDb);

    // One context as both ends, onto a new subtree, onto one already stored and onto itself:
    // stored destinations are written over their current version.
    for (const char *to : {"/a/#9/", "/a/#9/", "/a/#2/"}) {
        SCOPED_TRACE(to);
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        ASSERT_EQ(DUDO_S_OK, Dudo_CtxCopyTree(ctx, ctx, "/a/#2/", to));
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_EQ("two", Get((std::string(to) + "v").c_str()));
    }
    EXPECT_EQ(2u, Tuple("/a/#9/v/")->version);

    // A destination path beyond the limit ends the copy.
    std::string name(DUDO_PATH_MAX_LEN - 4, 'n');
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(dst));
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_CtxCopyTree(ctx, dst, "/a/", ("/" + name).c_str()));
    Dudo_EndTransaction(dst, FALSE);
    Dudo_FreeCtx(dst);
}

TEST_F(NavTest, NodesAreCountedPerSubtree)
{
    for (const char *p : {"/a/#1/v", "/a/#2/v", "/a/x", "/x/cmd/##1/op"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, p, "v"));
    }
    EXPECT_EQ(4, Dudo_CountNodes(db, "/", FALSE));
    EXPECT_EQ(3, Dudo_CountNodes(db, "/a", FALSE));
    EXPECT_EQ(1, Dudo_CountNodes(db, "/a/#1/", FALSE));
    EXPECT_EQ(0, Dudo_CountNodes(db, "/o/", FALSE));
    EXPECT_EQ(5, Dudo_CountNodes(db, "/a/", TRUE));
    EXPECT_EQ(OffRBTree_Count(DudoDbSchemaTree(db)), Dudo_CountNodes(db, "/", TRUE));
    EXPECT_EQ(0, Dudo_CountNodes(NULL, "/", TRUE));
}

TEST_F(NavTest, ANewElementSubtreeHoldsOnlyNodesBelowNewElements)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/x/cmd/##5/op", "run"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/a/#1/v", "v"));
    EXPECT_EQ(1, Dudo_IsNewElementSubtree(ctx, "/x/cmd/##5/"));
    EXPECT_EQ(1, Dudo_IsNewElementSubtree(ctx, "/x/cmd/##9/"));
    EXPECT_EQ(0, Dudo_IsNewElementSubtree(ctx, "/a/#1/"));
    EXPECT_EQ(0, Dudo_IsNewElementSubtree(ctx, "/x/"));
}

}  // namespace
