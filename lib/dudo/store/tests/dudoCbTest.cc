#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dudoCb.h"
#include "dudoCnx.h"
#include "dudoTestSupport.h"
#include "testPoll.h"

namespace {

// A registered function: it records every call as one line, "<list>" or "-" for a call
// without list, each change of a list as "S path=value" or "U path=value".
struct Handler {
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    std::function<void()> onCall;

    void *fn() { return this; }
};

std::string Describe(const DudoUpdateInfo *u)
{
    if (u == NULL) {
        return "-";
    }
    std::string text;
    for (; u != NULL; u = u->next) {
        text += text.empty() ? "" : " ";
        text += u->action == DUDO_ACTION_SET ? "S " : "U ";
        text += std::string(u->path) + "=" + (u->value == NULL ? "" : u->value);
    }
    return text;
}

void Trampoline(void *, void *fn, DudoUpdateInfo *updates)
{
    Handler *h = (Handler *)fn;
    h->calls.push_back(Describe(updates));
    h->threads.push_back(std::this_thread::get_id());
    if (h->onCall) {
        h->onCall();
    }
}

void CompletionTrampoline(void *, void *fn, void *cookie, DudoRet status)
{
    Handler *h = (Handler *)fn;
    h->calls.push_back("cookie=" + std::to_string((uintptr_t)cookie) +
                       " status=" + std::to_string(status));
}

class CbTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        for (const char *p : {"/vm/", "/vm/#/", "/a/", "/a/#/", "/x/", "/x/cmd/", "/x/cmd/##/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        for (const char *p :
             {"/vm/#/cmd/", "/vm/#/cmd/x/", "/a/#/v/", "/a/#/w/", "/x/cmd/##/op/", "/s/", "/t/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
        Attach(ctx);
    }
    void TearDown() override
    {
        Dudo_FreeCtx(other);
        DudoTest::TearDown();
    }

    static void Attach(DudoCtxH c)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(c, DUDO_P_CALLBACK_FN, (uintptr_t)Trampoline));
        ASSERT_EQ(DUDO_S_OK,
                  Dudo_SetCtxParam(c, DUDO_P_COMPLETION_FN, (uintptr_t)CompletionTrampoline));
    }

    // Sets the values in one commit of the other context.
    void Commit(std::vector<std::pair<const char *, const char *>> values, DudoCtxH by = NULL)
    {
        by = by == NULL ? other : by;
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(by));
        for (const auto &v : values) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(by, v.first, v.second));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(by, TRUE));
    }

    int32 CallbackTreeNodes()
    {
        return OffPathTree_Count(DudoAt<OffPathTree>(db, db->_db->callbacks));
    }

    TestPoll loop;  // outlives the contexts attached to it
    DudoCtxH other = NULL;
};

TEST_F(CbTest, RegistrationsMatchExactlyOrWithTheirSubtree)
{
    const struct {
        const char *registered;
        uint32 flags;
        const char *changed;
        bool fires;
    } cases[] = {
        {"/vm/#/cmd/", 0, "/vm/#7/cmd/", true},
        {"/vm/#/cmd/", 0, "/vm/#7/cmd/x/", false},
        {"/vm/#/cmd/", DUDO_CB_SUBTREE, "/vm/#7/cmd/x/", true},
        {"/vm/#/cmd/", DUDO_CB_SUBTREE, "/vm/#7/cmd/", true},
        {"/vm/#7/cmd/", 0, "/vm/#8/cmd/", false},
        {"/vm/#7/cmd/", DUDO_CB_SUBTREE, "/vm/#7/cmd/x/", true},
        {"/x/cmd/##/", DUDO_CB_SUBTREE, "/x/cmd/##5/op/", true},
        {"/x/cmd/##/", DUDO_CB_SUBTREE, "/s/", false},
        {"/", DUDO_CB_SUBTREE, "/a/#1/v/", true},
        {"/", 0, "/a/#1/v/", false},
        {"/s/", 0, "/t/", false},
    };
    for (const auto &c : cases) {
        Handler h;
        ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, c.registered, c.flags, h.fn()));
        Commit({{c.changed, "v"}});
        EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
        EXPECT_EQ(c.fires ? 1u : 0u, h.calls.size()) << c.registered << " " << c.changed;
        ASSERT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(ctx, c.registered, h.fn()));
    }
    EXPECT_EQ(1, CallbackTreeNodes());
}

TEST_F(CbTest, ConcreteElementsCarryTheRegistrationsOfTheirTemplate)
{
    Handler before;
    Handler concrete;
    Handler after;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#/cmd/", 0, before.fn()));
    // Makes a node for #7 below the template, which must not hide the template's watchers.
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#7/cmd/x/", 0, concrete.fn()));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#/cmd/", 0, after.fn()));

    Commit({{"/vm/#7/cmd/", "go"}});
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(1u, before.calls.size());
    EXPECT_EQ(1u, after.calls.size());
    EXPECT_EQ(0u, concrete.calls.size());

    Commit({{"/vm/#7/cmd/x/", "go"}, {"/vm/#9/cmd/", "go"}});
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(1u, concrete.calls.size());
    EXPECT_EQ(2u, before.calls.size());

    // The same function twice on one path is two registrations.
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#/cmd/", 0, before.fn()));
    Commit({{"/vm/#1/cmd/", "go"}});
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(4u, before.calls.size());
}

// Changes of one path in a row, with registrations made and removed between them: each
// change reaches the registrations of the tree as it is at its commit, including a node made
// for the path's own element and one freed again.
TEST_F(CbTest, RepeatedChangesOfAPathFollowTheRegistrationsMadeAndRemovedBetweenThem)
{
    Handler tmpl;
    Handler exact;
    Handler element;
    enum Step { REGISTER, UNREGISTER };
    const struct {
        Step step;
        Handler *h;
        const char *path;
        uint32 flags;
        size_t tmplCalls, exactCalls, elementCalls;  // after the change that follows the step
    } cases[] = {
        {REGISTER, &tmpl, "/vm/#/", DUDO_CB_SUBTREE, 1, 0, 0},
        {REGISTER, &exact, "/vm/#3/cmd/", 0, 2, 1, 0},
        {REGISTER, &element, "/vm/#3/", DUDO_CB_SUBTREE, 3, 2, 1},
        {UNREGISTER, &exact, "/vm/#3/cmd/", 0, 4, 2, 2},
        {UNREGISTER, &element, "/vm/#3/", 0, 5, 2, 2},
        {UNREGISTER, &tmpl, "/vm/#/", 0, 5, 2, 2},
        {REGISTER, &exact, "/vm/#3/cmd/", 0, 5, 3, 2},
    };
    int round = 0;
    for (const auto &c : cases) {
        if (c.step == REGISTER) {
            ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, c.path, c.flags, c.h->fn()));
        } else {
            ASSERT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(ctx, c.path, c.h->fn()));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/vm/#3/cmd/", std::to_string(round++).c_str()));
        Dudo_DeliverCallbacks(ctx);
        EXPECT_EQ(c.tmplCalls, tmpl.calls.size()) << round;
        EXPECT_EQ(c.exactCalls, exact.calls.size()) << round;
        EXPECT_EQ(c.elementCalls, element.calls.size()) << round;
    }
}

TEST_F(CbTest, AContextIsNotCalledBackForItsOwnCommitsWhenItAsksSo)
{
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/s/", 0, h.fn()));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_NO_CB_FEEDBACK, 1));
    Commit({{"/s/", "mine"}}, ctx);
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(0u, h.calls.size());
    Commit({{"/s/", "theirs"}});
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(1u, h.calls.size());

    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_NO_CB_FEEDBACK, 0));
    Commit({{"/s/", "mine again"}}, ctx);
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(2u, h.calls.size());
}

// An issuer watches its command's status exactly; an executor that drops the status or the
// whole element must reach it. A command element's removal reaches only the element's own
// watchers: the watchers of the command list or of a tree above it do not see it go, while
// removals of "#" elements reach every watcher.
TEST_F(CbTest, UnsetsBelowElementsReachTheirRegistrations)
{
    struct Case {
        const char *name;
        const char *watched;
        uint32 flags;
        const char *unset;
        std::vector<std::string> calls;
    } cases[] = {
        {"command node dropped",
         "/x/cmd/##5/op/",
         DUDO_CB_LIST,
         "/x/cmd/##5/op/",
         {"U /x/cmd/##5/op/=run"}},
        {"command element removed, child watched",
         "/x/cmd/##5/op/",
         DUDO_CB_LIST,
         "/x/cmd/##5/",
         {"U /x/cmd/##5/op/=run"}},
        {"command element removed, element watched",
         "/x/cmd/##5/",
         DUDO_CB_SUBTREE | DUDO_CB_LIST,
         "/x/cmd/##5/",
         {"U /x/cmd/##5/= U /x/cmd/##5/op/=run"}},
        {"command element removed, list watched",
         "/x/cmd/##/",
         DUDO_CB_SUBTREE | DUDO_CB_LIST,
         "/x/cmd/##5/",
         {}},
        {"command node dropped, tree above watched",
         "/x/",
         DUDO_CB_SUBTREE | DUDO_CB_LIST,
         "/x/cmd/##5/op/",
         {}},
        {"array element removed, child watched",
         "/a/#1/v/",
         DUDO_CB_LIST,
         "/a/#1/",
         {"U /a/#1/v/=x"}},
        // A command list inside an array's element: the "#" before the "##" is an element's.
        {"command element in an element removed, element watched",
         "/a/#1/cmd/##5/",
         DUDO_CB_SUBTREE | DUDO_CB_LIST,
         "/a/#1/cmd/##5/",
         {"U /a/#1/cmd/##5/= U /a/#1/cmd/##5/op/=go"}},
        {"command element in an element removed, list watched",
         "/a/#/cmd/##/",
         DUDO_CB_SUBTREE | DUDO_CB_LIST,
         "/a/#1/cmd/##5/",
         {}},
    };
    for (const char *p : {"/a/#/cmd/", "/a/#/cmd/##/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, p));
    }
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/a/#/cmd/##/op/", DUDO_TYPE_STR));
    for (const Case &c : cases) {
        Handler h;
        Commit({{"/x/cmd/##5/op/", "run"}, {"/a/#1/v/", "x"}, {"/a/#1/cmd/##5/op/", "go"}});
        ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, c.watched, c.flags, h.fn())) << c.name;
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, c.unset)) << c.name;
        Dudo_DeliverCallbacks(ctx);
        EXPECT_EQ(c.calls, h.calls) << c.name;
        ASSERT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(ctx, c.watched, h.fn())) << c.name;
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/x/cmd/##5/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/a/#1/"));
    }
}

// An unset node stays stored with its version. Unsetting it again keeps the version, reaches
// no registration and leaves a transaction that read it current; an element's unset still
// drops the unset nodes inside it.
TEST_F(CbTest, UnsettingWhatIsAlreadyUnsetChangesNothingAndTellsNoOne)
{
    Commit({{"/s/", "1"}, {"/a/#1/v/", "x"}, {"/a/#1/w/", "y"}});
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/s/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/a/#1/w/"));
    const DudoTuple *s = DudoDbFindTuple(db, "/s/");
    ASSERT_NE(nullptr, s);
    const uint64 version = s->version;
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/", DUDO_CB_SUBTREE | DUDO_CB_LIST, h.fn()));

    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ("<unset>", Get("/s/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/s/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/a/#1/w/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/t/", "written"));
    EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    EXPECT_EQ(version, DudoDbFindTuple(db, "/s/")->version);
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ((std::vector<std::string>{"S /t/=written"}), h.calls);

    h.calls.clear();
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/a/"));
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ((std::vector<std::string>{"U /a/#1/= U /a/#1/v/=x"}), h.calls);
    EXPECT_EQ(nullptr, DudoDbFindTuple(db, "/a/#1/w/"));
    EXPECT_NE(nullptr, DudoDbFindTuple(db, "/s/"));
}

TEST_F(CbTest, AListCarriesOnlyTheLatestChangeOfEachPathInPathOrder)
{
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/", DUDO_CB_SUBTREE | DUDO_CB_LIST, h.fn()));
    Commit({{"/s/", "a"}});
    Commit({{"/s/", "b"}});
    Commit({{"/t/", "t1"}, {"/s/", "c"}});
    EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
    EXPECT_EQ(std::vector<std::string>{"S /s/=c S /t/=t1"}, h.calls);

    // An unset carries the value the node had before it.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/t"));
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ("U /t/=t1", h.calls.back());
}

TEST_F(CbTest, ASubtreeListIsDeliveredOncePerElementInstance)
{
    Handler h;
    ASSERT_EQ(DUDO_S_OK,
              Dudo_RegisterCallback(ctx, "/a/#/", DUDO_CB_SUBTREE | DUDO_CB_LIST, h.fn()));
    Commit({{"/a/#2/v", "2v"}, {"/a/#1/w", "1w"}, {"/a/#1/v", "1v"}});
    EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
    EXPECT_EQ((std::vector<std::string>{"S /a/#1/v/=1v S /a/#1/w/=1w", "S /a/#2/v/=2v"}), h.calls);
}

// An instance's changes are those below its own path: "#1" does not take those of "#10",
// which sorts between it and "#2".
TEST_F(CbTest, InstancesWhoseNamesShareABeginningAreDeliveredApart)
{
    Handler h;
    ASSERT_EQ(DUDO_S_OK,
              Dudo_RegisterCallback(ctx, "/a/#/", DUDO_CB_SUBTREE | DUDO_CB_LIST, h.fn()));
    Commit({{"/a/#10/v", "10v"}, {"/a/#2/v", "2v"}, {"/a/#1/w", "1w"}, {"/a/#1/v", "1v"}});
    EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
    EXPECT_EQ((std::vector<std::string>{"S /a/#1/v/=1v S /a/#1/w/=1w", "S /a/#10/v/=10v",
                                        "S /a/#2/v/=2v"}),
              h.calls);
    // Nothing stays queued.
    h.calls.clear();
    EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
    EXPECT_TRUE(h.calls.empty());
}

// The changes of one list, in path order, each reach their own registrations however much
// of its path the change before shared: an element with a node of its own ("#7", "#70")
// beside those that fall back to the template ("#8"), names that share a beginning, a path
// shorter than the one before it and one whose last component has no node.
TEST_F(CbTest, EachChangeOfAListReachesItsOwnRegistrations)
{
    Handler tmpl;
    Handler exact7;
    Handler below70;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#/cmd/", DUDO_CB_LIST, tmpl.fn()));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#7/cmd/x/", DUDO_CB_LIST, exact7.fn()));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#70/cmd/",
                                               DUDO_CB_SUBTREE | DUDO_CB_LIST, below70.fn()));
    Commit({{"/vm/#8/cmd/x", "e"},
            {"/vm/#70/cmd/x", "d"},
            {"/vm/#7/cmd", "a"},
            {"/vm/#8/cmd", "f"},
            {"/vm/#70/cmd", "c"},
            {"/vm/#7/cmd/x", "b"}});
    EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
    EXPECT_EQ((std::vector<std::string>{"S /vm/#7/cmd/=a", "S /vm/#70/cmd/=c", "S /vm/#8/cmd/=f"}),
              tmpl.calls);
    EXPECT_EQ(std::vector<std::string>{"S /vm/#7/cmd/x/=b"}, exact7.calls);
    EXPECT_EQ(std::vector<std::string>{"S /vm/#70/cmd/=c S /vm/#70/cmd/x/=d"}, below70.calls);

    // The same paths again, one by one and longest first.
    for (Handler *h : {&tmpl, &exact7, &below70}) {
        h->calls.clear();
    }
    for (const char *path : {"/vm/#8/cmd/x/", "/vm/#70/cmd/x/", "/vm/#7/cmd/x/", "/vm/#70/cmd/",
                             "/vm/#7/cmd/"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, path, "g"));
    }
    EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
    EXPECT_EQ((std::vector<std::string>{"S /vm/#7/cmd/=g", "S /vm/#70/cmd/=g"}), tmpl.calls);
    EXPECT_EQ(std::vector<std::string>{"S /vm/#7/cmd/x/=g"}, exact7.calls);
    EXPECT_EQ(std::vector<std::string>{"S /vm/#70/cmd/=g S /vm/#70/cmd/x/=g"}, below70.calls);
}

// A list's changes below a component that no registration's path has, with nothing above it
// watching a subtree, reach no one, and the changes after them in the list or in later
// commits still reach their own: one watched among them, one whose beginning is theirs but
// for its last byte, and registrations made between two commits on the path changed last,
// below such a component, above it and on its template. Each round commits the last path
// alone, then the whole list.
TEST_F(CbTest, ChangesBelowAnUnwatchedComponentStillReachEveryRegistrationMadeForThem)
{
    // Paths in the order of the commit's list; every round commits them all again.
    const std::vector<std::string> paths = {
        "/a/#1/v/", "/a/#1/w/", "/a/#10/v/", "/a/#2/v/", "/a/#2/w/", "/a/#3/v/", "/a/#3/w/",
        "/s/", "/t/", "/vm/#7/cmd/", "/vm/#7/cmd/x/", "/vm/#8/cmd/", "/vm/#8/cmd/x/",
    };
    ASSERT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    std::string all;  // every path, as one call delivers them
    for (const std::string &p : paths) {
        all += (all.empty() ? "" : " ") + p;
    }
    Handler tmpl, exact7, below2, last, exact1, root, element;
    const uint32 list = DUDO_CB_LIST;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#/cmd/", list, tmpl.fn()));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/vm/#7/cmd/x/", list, exact7.fn()));
    ASSERT_EQ(DUDO_S_OK,
              Dudo_RegisterCallback(ctx, "/a/#2/", DUDO_CB_SUBTREE | list, below2.fn()));
    const std::vector<std::pair<Handler *, std::vector<std::string>>> always = {
        {&tmpl, {"/vm/#7/cmd/", "/vm/#8/cmd/"}},
        {&exact7, {"/vm/#7/cmd/x/"}},
        {&below2, {"/a/#2/v/ /a/#2/w/"}},
    };
    struct Round {
        Handler *h;  // registered before the round's commit, NULL for none
        const char *path;
        uint32 flags;
        // What the handlers registered in this round and before get beside those always
        // called: each call's paths, in delivery order, or the call as it is ("-" for one
        // without list).
        std::vector<std::pair<Handler *, std::vector<std::string>>> calls;
    };
    const Round rounds[] = {
        {NULL, NULL, 0, {}},
        {&last, paths.back().c_str(), 0, {{&last, {"-", "-"}}}},
        {&exact1, "/a/#1/w/", list, {{&last, {"-", "-"}}, {&exact1, {"/a/#1/w/"}}}},
        {&root,
         "/",
         DUDO_CB_SUBTREE | list,
         {{&last, {"-", "-"}}, {&exact1, {"/a/#1/w/"}}, {&root, {"S " + paths.back() + "=alone", all}}}},
        {&element,
         "/a/#/v/",
         list,
         {{&last, {"-", "-"}},
          {&exact1, {"/a/#1/w/"}},
          {&root, {"S " + paths.back() + "=alone", all}},
          {&element, {"/a/#1/v/", "/a/#10/v/", "/a/#2/v/", "/a/#3/v/"}}}},
    };
    // A call's paths as delivered with the round's value.
    auto delivered = [](const std::vector<std::string> &groups, const std::string &value) {
        std::vector<std::string> calls;
        for (const std::string &group : groups) {
            bool asIs = group == "-" || group.compare(0, 2, "S ") == 0;
            std::string call;
            for (size_t at = 0; !asIs && at < group.size();) {
                size_t end = std::min(group.find(' ', at), group.size());
                call += (call.empty() ? "S " : " S ") + group.substr(at, end - at) + "=" + value;
                at = end + 1;
            }
            calls.push_back(asIs ? group : call);
        }
        return calls;
    };
    int round = 0;
    for (const Round &r : rounds) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (r.h != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, r.path, r.flags, r.h->fn()));
        }
        std::vector<std::pair<Handler *, std::vector<std::string>>> expected = always;
        expected.insert(expected.end(), r.calls.begin(), r.calls.end());
        for (const auto &[h, groups] : expected) {
            h->calls.clear();
        }
        std::string value = std::to_string(round++);
        std::vector<std::pair<const char *, const char *>> values;
        for (const std::string &p : paths) {
            values.push_back({p.c_str(), value.c_str()});
        }
        Commit({{paths.back().c_str(), "alone"}});
        EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
        Commit(values);
        EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
        for (const auto &[h, groups] : expected) {
            EXPECT_EQ(delivered(groups, value), h->calls);
        }
    }
}

TEST_F(CbTest, ACallWithoutListComesOncePerPassHoweverManyChanges)
{
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/a/#/", DUDO_CB_SUBTREE, h.fn()));
    Commit({{"/a/#2/v", "x"}, {"/a/#1/w", "y"}});
    Commit({{"/a/#3/v", "z"}});
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(std::vector<std::string>{"-"}, h.calls);
}

TEST_F(CbTest, CompletionRegistrationsGetTheCookieOfTheirCommit)
{
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCompletionCallback(ctx, "/s/", 0, h.fn()));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_UnregisterCallback(ctx, "/s/", h.fn()));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(other));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/s", "v"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransactionAsync(other, TRUE, (void *)42));
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(std::vector<std::string>{"cookie=42 status=0"}, h.calls);
    EXPECT_EQ(DUDO_S_OK, Dudo_UnregisterCompletionCallback(ctx, "/s/", h.fn()));
}

TEST_F(CbTest, SuspensionHoldsOnlyRegistrationsThatAskForIt)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(ctx, loop.poll()));
    Handler held;
    Handler unheld;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/s/", DUDO_CB_HOLD, held.fn()));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/s/", 0, unheld.fn()));
    Dudo_SuspendCallbacks(ctx, TRUE);
    Dudo_SuspendCallbacks(ctx, TRUE);
    Commit({{"/s/", "v"}});
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(0u, held.calls.size());
    EXPECT_EQ(1u, unheld.calls.size());

    Dudo_SuspendCallbacks(ctx, FALSE);
    EXPECT_EQ(0, loop.RunOnce(0));
    Dudo_SuspendCallbacks(ctx, FALSE);  // the outermost resume runs what was held
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1u, held.calls.size());
    EXPECT_EQ(1u, unheld.calls.size());
    Dudo_SuspendCallbacks(ctx, FALSE);  // unbalanced: ignored
    EXPECT_EQ(0, ctx->_ctx->suspendCount);
}

TEST_F(CbTest, ASuspensionInsideAHeldListKeepsItsRemainingInstancesForLater)
{
    Handler h;
    h.onCall = [&] { Dudo_SuspendCallbacks(ctx, TRUE); };
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(
                             ctx, "/a/#/", DUDO_CB_SUBTREE | DUDO_CB_LIST | DUDO_CB_HOLD, h.fn()));
    Commit({{"/a/#1/v", "1"}, {"/a/#2/v", "2"}});
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(std::vector<std::string>{"S /a/#1/v/=1"}, h.calls);
    h.onCall = nullptr;
    Dudo_SuspendCallbacks(ctx, FALSE);
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ((std::vector<std::string>{"S /a/#1/v/=1", "S /a/#2/v/=2"}), h.calls);
}

TEST_F(CbTest, ACommitOnAnotherThreadIsDeliveredOnTheRegisteredLoopsThread)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(ctx, loop.poll()));
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/s/", DUDO_CB_LIST, h.fn()));
    std::thread writer([&] { Commit({{"/s/", "from afar"}}); });
    for (int i = 0; i < 50 && h.calls.empty(); i++) {
        loop.RunOnce(100);
    }
    writer.join();
    ASSERT_EQ(std::vector<std::string>{"S /s/=from afar"}, h.calls);
    EXPECT_EQ(std::this_thread::get_id(), h.threads[0]);
    EXPECT_FALSE(ctx->_ctx->scheduled);
}

// A loop woken while the committer still holds the lock would only block on it.
TEST_F(CbTest, TheLoopIsWokenOnlyOnceTheCommitterGaveTheLockBack)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(ctx, loop.poll()));
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/s/", 0, h.fn()));
    DudoDbLock(db);
    Commit({{"/s/", "under an outer hold"}});
    EXPECT_EQ(0, loop.RunOnce(0));
    DudoDbUnlock(db);
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1u, h.calls.size());
}

// The lock is one for every handle of a database: the commit signals through the context's
// handle, and the unlock that gives the lock back goes through another one.
TEST_F(CbTest, TheFinalUnlockThroughAnotherHandleOfTheDatabaseWakesTheLoop)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(ctx, loop.poll()));
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/s/", 0, h.fn()));
    DudoDb second = {};
    DudoDbHandleInit(&second, &db->mp, NULL, Dudo_GetDbOffset(db), FALSE);
    ASSERT_EQ(db->_db, second._db);
    DudoDbLock(&second);
    Commit({{"/s/", "under a hold through the second handle"}});
    EXPECT_EQ(0, loop.RunOnce(0));
    DudoDbUnlock(&second);
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1u, h.calls.size());
    DudoDbHandleDrop(&second);
}

TEST_F(CbTest, ChangesArrivingDuringAPassGetAPassOfTheirOwn)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(ctx, loop.poll()));
    Handler h;
    h.onCall = [&] {
        if (h.calls.size() == 1) {
            Commit({{"/s/", "second"}});
        }
    };
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/s/", 0, h.fn()));
    Commit({{"/s/", "first"}});
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1u, h.calls.size());
    EXPECT_TRUE(ctx->_ctx->scheduled);
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(2u, h.calls.size());
    EXPECT_EQ(0, loop.RunOnce(0));

    // A list keeps being served while its map fills during the pass.
    Handler list;
    list.onCall = [&] {
        if (list.calls.size() == 1) {
            Commit({{"/t/", "second"}});
        }
    };
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(ctx, "/t/", DUDO_CB_LIST, list.fn()));
    Commit({{"/t/", "first"}});
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ((std::vector<std::string>{"S /t/=first", "S /t/=second"}), list.calls);
}

TEST_F(CbTest, AContextFreedInsideItsOwnCallbackStopsBeingServed)
{
    DudoCtxH doomed;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &doomed));
    Attach(doomed);
    ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(doomed, loop.poll()));
    Handler older;
    Handler newer;
    newer.onCall = [&] { Dudo_FreeCtx(doomed); };
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(doomed, "/s/", 0, older.fn()));
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(doomed, "/a/#/", DUDO_CB_SUBTREE, newer.fn()));
    Commit({{"/s/", "v"}, {"/a/#1/v", "v"}});
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1u, newer.calls.size());
    EXPECT_EQ(0u, older.calls.size());
    // The context, its registrations and its place in the loop are gone.
    EXPECT_EQ(0u, loop.registrations());
    EXPECT_EQ(1, CallbackTreeNodes());
    Commit({{"/s/", "w"}});
    EXPECT_EQ(0, loop.RunOnce(0));
}

TEST_F(CbTest, AFreeDuringANestedPassIsCompletedByTheOutermost)
{
    DudoCtxH doomed;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &doomed));
    Attach(doomed);
    Handler h;
    int nested = -1;
    h.onCall = [&] {
        Dudo_FreeCtx(doomed);
        nested = Dudo_DeliverCallbacks(doomed);
    };
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(doomed, "/s/", 0, h.fn()));
    Commit({{"/s/", "v"}});
    EXPECT_EQ(0, Dudo_DeliverCallbacks(doomed));
    EXPECT_EQ(1, nested);
    EXPECT_EQ(1u, h.calls.size());
}

TEST_F(CbTest, UnregisteringInsideACallbackEndsItsDeliveryAtOnce)
{
    Handler h;
    h.onCall = [&] { EXPECT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(ctx, "/a/#/", h.fn())); };
    ASSERT_EQ(DUDO_S_OK,
              Dudo_RegisterCallback(ctx, "/a/#/", DUDO_CB_SUBTREE | DUDO_CB_LIST, h.fn()));
    Commit({{"/a/#1/v", "1"}, {"/a/#2/v", "2"}});
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(1u, h.calls.size());
    EXPECT_EQ(0u, ctx->_ctx->callbacks);
    EXPECT_EQ(1, CallbackTreeNodes());
    Commit({{"/a/#1/v", "again"}});
    Dudo_DeliverCallbacks(ctx);
    EXPECT_EQ(1u, h.calls.size());
}

TEST_F(CbTest, FreeingAContextRemovesAllItsRegistrations)
{
    DudoCtxH owner;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &owner));
    Handler h;
    for (const char *p : {"/vm/#/cmd/", "/vm/#3/cmd/x/", "/a/#/v/", "/"}) {
        ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(owner, p, DUDO_CB_LIST, h.fn()));
    }
    Commit({{"/a/#1/v", "pending"}});
    Dudo_FreeCtx(owner);  // with a change still queued
    EXPECT_EQ(1, CallbackTreeNodes());
    Commit({{"/a/#1/v", "later"}});
}

TEST_F(CbTest, BadRegistrationsAreRefused)
{
    Handler h;
    LogCapture log;
    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_RegisterCallback(ctx, "/nope", 0, h.fn()));
    EXPECT_TRUE(log.contains("Dudo_RegisterCallback failed: /nope/ (Schema path not found)\n"));
    std::string tooLong = "/" + std::string(DUDO_PATH_MAX_LEN, 'a');
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_RegisterCallback(ctx, tooLong.c_str(), 0, h.fn()));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_RegisterCallback(NULL, "/s", 0, h.fn()));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_UnregisterCallback(NULL, "/s", h.fn()));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_UnregisterCallback(ctx, "/s", h.fn()));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_DeliverCallbacks(NULL));
    EXPECT_EQ(0u, ctx->_ctx->callbacks);
    EXPECT_EQ(1, CallbackTreeNodes());
}

// A table below a base registers each row as Dudo_RegisterCallback of the joined path does:
// the same changes reach it, whatever the rows' paths (element templates and keys, command
// elements, climbing and absolute paths) and flags.
TEST_F(CbTest, ATableRegistersBelowItsBaseWhatTheCallsOneByOneRegister)
{
    const struct {
        const char *base;
        std::vector<DudoCallbackRow> rows;  // fn unused: each row gets a handler of its own
        std::vector<const char *> changed;
    } cases[] = {
        {"/vm/",
         {{"#/cmd", 0, NULL},
          {"#7/cmd/x", 0, NULL},
          {"#/cmd/x/", DUDO_CB_LIST, NULL},
          {"#7/cmd", DUDO_CB_SUBTREE, NULL},
          {"#12/cmd/", 0, NULL}},
         {"/vm/#7/cmd/", "/vm/#7/cmd/x/", "/vm/#12/cmd/", "/vm/#1/cmd/x/"}},
        {"/x/cmd/",
         {{"##/op", DUDO_CB_LIST, NULL}, {"##/", DUDO_CB_SUBTREE, NULL}, {"../../s", 0, NULL}},
         {"/x/cmd/##5/op/", "/s/"}},
        {"/a/#3/",
         {{"v", 0, NULL}, {"w", DUDO_CB_LIST, NULL}, {"/a/#/v/", 0, NULL}, {"../#4/w", 0, NULL}},
         {"/a/#3/v/", "/a/#4/w/", "/a/#3/w/", "/a/#5/v/"}},
    };
    for (const auto &c : cases) {
        DudoCtxH single;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &single));
        Attach(single);
        std::vector<Handler> byTable(c.rows.size());
        std::vector<Handler> bySingle(c.rows.size());
        std::vector<DudoCallbackRow> rows = c.rows;
        std::vector<std::string> joined;
        for (size_t i = 0; i < rows.size(); i++) {
            rows[i].fn = byTable[i].fn();
            char path[DUDO_PATH_BUF_SIZE];
            ASSERT_EQ(DUDO_S_OK, Dudo_JoinPath(c.base, rows[i].path, path));
            joined.push_back(path);
            ASSERT_EQ(DUDO_S_OK,
                      Dudo_RegisterCallback(single, path, rows[i].flags, bySingle[i].fn()));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallbacks(ctx, c.base, rows.data(), rows.size()));
        for (const char *changed : c.changed) {
            Commit({{changed, changed}});
            EXPECT_EQ(1, Dudo_DeliverCallbacks(ctx));
            EXPECT_EQ(1, Dudo_DeliverCallbacks(single));
        }
        for (size_t i = 0; i < rows.size(); i++) {
            EXPECT_FALSE(byTable[i].calls.empty()) << c.base << " " << rows[i].path;
            EXPECT_EQ(bySingle[i].calls, byTable[i].calls) << c.base << " " << rows[i].path;
            EXPECT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(ctx, joined[i].c_str(), rows[i].fn));
        }
        EXPECT_EQ(0u, ctx->_ctx->callbacks);
        Dudo_FreeCtx(single);
        EXPECT_EQ(1, CallbackTreeNodes());
    }
}

// A row that cannot be registered ends the table with its error, logged as a single
// registration's; the rows before it stay registered, those after it are not.
TEST_F(CbTest, ATableEndsAtItsFirstRowThatCannotBeRegistered)
{
    const struct {
        const char *bad;
        DudoRet ret;
        const char *logged;
    } cases[] = {
        {"nope", DUDO_E_NO_SCHEMA,
         "Dudo_RegisterCallback failed: /vm/#2/nope/ (Schema path not found)\n"},
        {"../../../..", DUDO_E_INVALID_PATH, "Dudo_RegisterCallback failed: ../../../.. ("},
    };
    for (const auto &c : cases) {
        Handler before;
        Handler after;
        const DudoCallbackRow rows[] = {
            {"cmd", 0, before.fn()}, {c.bad, 0, after.fn()}, {"cmd/x", 0, after.fn()}};
        LogCapture log;
        EXPECT_EQ(c.ret, Dudo_RegisterCallbacks(ctx, "/vm/#2/", rows, 3));
        EXPECT_TRUE(log.contains(c.logged)) << c.bad;
        Commit({{"/vm/#2/cmd/", "v"}, {"/vm/#2/cmd/x/", "v"}});
        Dudo_DeliverCallbacks(ctx);
        EXPECT_EQ(1u, before.calls.size()) << c.bad;
        EXPECT_EQ(0u, after.calls.size()) << c.bad;
        ASSERT_EQ(DUDO_S_OK, Dudo_UnregisterCallback(ctx, "/vm/#2/cmd", before.fn()));
        EXPECT_EQ(0u, ctx->_ctx->callbacks);
    }
    std::string tooLong(DUDO_PATH_MAX_LEN, 'a');
    const DudoCallbackRow row = {"cmd", 0, NULL};
    EXPECT_EQ(DUDO_E_INVALID_PATH, Dudo_RegisterCallbacks(ctx, tooLong.c_str(), &row, 1));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_RegisterCallbacks(NULL, "/vm/", &row, 1));
    EXPECT_EQ(DUDO_S_OK, Dudo_RegisterCallbacks(ctx, "/vm/", NULL, 0));
    EXPECT_EQ(1, CallbackTreeNodes());
}

TEST_F(CbTest, ACloneAskedForThePollJoinsTheSameLoop)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(ctx, loop.poll()));
    DudoCtxH clone;
    ASSERT_EQ(DUDO_S_OK, Dudo_CloneCtx(ctx, DUDO_CLONE_POLL | DUDO_CLONE_CALLBACKS, &clone));
    IDudoPoll *poll = Dudo_GetPollInterface(clone);
    EXPECT_EQ(loop.poll(), poll);
    poll->Release(poll);
    Handler h;
    ASSERT_EQ(DUDO_S_OK, Dudo_RegisterCallback(clone, "/s/", 0, h.fn()));
    Commit({{"/s/", "v"}});
    EXPECT_EQ(1, loop.RunOnce(1000));
    EXPECT_EQ(1u, h.calls.size());
    Dudo_FreeCtx(clone);
    EXPECT_EQ(DUDO_S_OK, Dudo_PollUnregister(ctx));
    EXPECT_EQ(nullptr, Dudo_GetPollInterface(ctx));
    EXPECT_EQ(1, loop.refCount());
}

// Waiting: the wait function runs a step of the caller's choice each time.
class WaitTest : public CbTest {
protected:
    void SetUp() override
    {
        CbTest::SetUp();
        current = this;
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)OnWait));
    }
    void TearDown() override
    {
        current = NULL;
        CbTest::TearDown();
    }

    static void OnWait(uintptr_t *waitArg)
    {
        current->waits++;
        if (current->step) {
            current->step(waitArg);
        }
    }

    // A mount at /m/ served by the connection entry /db/connection/#1/.
    void Mount()
    {
        DudoCnxRegisterOps();
        for (const char *p : {"/db/", "/db/connection/", "/db/connection/#/", "/m/"}) {
            ASSERT_GE(Declare(db, p), 0);
        }
        ASSERT_GE(Declare(db, "/db/connection/#/lastError/", DUDO_TYPE_INT, "0"), 0);
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/m/v/", DUDO_TYPE_STR));
        cnxPath = DudoPoolStrdup(&db->mp, "/db/connection/#1/");
        cnx.path = DudoOffset(db, cnxPath);
        OffRBTreePrefix *mounts = DudoAt<OffRBTreePrefix>(db, db->_db->mounts);
        ASSERT_NE(nullptr, OffRBTreePrefix_Insert(mounts, "/m/", DudoOffset(db, &cnx)));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(other, "/db/connection/#1/lastError", 0));
    }
    void Unmount() { DudoPoolFree(&db->mp, cnxPath); }

    static inline WaitTest *current = NULL;
    int waits = 0;
    std::function<void(uintptr_t *)> step;
    DudoCnx cnx = {};
    char *cnxPath = NULL;
};

TEST_F(WaitTest, AWaitEndsWhenTheValueIsReachedOrTheWaitArgumentRunsOut)
{
    EXPECT_EQ(DUDO_S_OK, Dudo_WaitForValue(ctx, "/s", "x", FALSE, 5));
    EXPECT_EQ(0, waits);

    step = [](uintptr_t *arg) { (*arg)--; };
    EXPECT_EQ(DUDO_S_FALSE, Dudo_WaitForValue(ctx, "/s", "x", TRUE, 3));
    EXPECT_EQ(3, waits);

    waits = 0;
    step = [&](uintptr_t *) {
        if (waits == 2) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/s", "x"));
        }
        // The wait function may move the context; the wait keeps its own path.
        Dudo_SetCurrentPath(ctx, "/a/");
    };
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/x/"));
    EXPECT_EQ(DUDO_S_OK, Dudo_WaitForValue(ctx, "../s", "x", TRUE, 1));
    EXPECT_EQ(2, waits);
    char buf[DUDO_PATH_BUF_SIZE];
    Dudo_GetCurrentPath(ctx, buf);
    EXPECT_STREQ("/x/", buf);
    EXPECT_FALSE(ctx->_ctx->waiting);

    EXPECT_EQ(DUDO_E_NO_SCHEMA, Dudo_WaitForValue(ctx, "/nope", "x", TRUE, 1));
}

TEST_F(WaitTest, AWaitGivesUpWhenTheConnectionServingThePathBreaks)
{
    Mount();
    step = [&](uintptr_t *) {
        ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(other, "/db/connection/#1/lastError", -14));
    };
    EXPECT_EQ(DUDO_E_PIPE_BROKEN, Dudo_WaitForValue(ctx, "/m/v", "x", TRUE, 10));
    EXPECT_EQ(1, waits);

    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(other, "/db/connection/#1/lastError", 0));
    waits = 0;
    step = [&](uintptr_t *) { ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/db/connection/#1/")); };
    EXPECT_EQ(DUDO_E_PIPE_BROKEN, Dudo_WaitForValue(ctx, "/m/v", "x", TRUE, 10));
    EXPECT_EQ(1, waits);
    Unmount();
}

TEST_F(WaitTest, AWaitNeedsAWaitFunction)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, 0));
    EXPECT_EQ(DUDO_E_NO_CALLBACK, Dudo_WaitForValue(ctx, "/s", "x", TRUE, 1));
    EXPECT_EQ(DUDO_E_INVALID_ARG, Dudo_WaitForValue(NULL, "/s", "x", TRUE, 1));
}

}  // namespace
