#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cuiObjectMgr.h"
#include "cuiText.h"

namespace {

struct Thing {
    std::string id;
};

// Keeps every request so that the test answers it when it likes.
class Factory : public cui::ObjectFactory<Thing> {
public:
    struct OpenCall {
        utf::string id;
        cui::AbortSlot abort;
        OpenDoneSlot done;
    };
    struct CloseCall {
        Thing *object;
        cui::AbortSlot abort;
        cui::DoneSlot done;
    };

    void Open(const utf::string &id, bool, const cui::AbortSlot &abort,
              const OpenDoneSlot &done) override
    {
        opens.push_back({id, abort, done});
    }
    void Close(Thing *object, const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        closes.push_back({object, abort, done});
        if (failClose.count(object->id) != 0) {
            abort(false, cui::Error("close failed"));
        } else if (closeAtOnce) {
            done();
        }
    }
    void CancelOpen(const utf::string &id) override { cancels.push_back(id.c_str()); }

    std::vector<OpenCall> opens;
    std::vector<CloseCall> closes;
    std::vector<std::string> cancels;
    std::map<std::string, bool> failClose;
    bool closeAtOnce = true;
};

// What one requester heard.
struct Requester {
    std::vector<std::string> events;
    Thing *object = nullptr;

    cui::AbortSlot Abort()
    {
        return [this](bool cancelled, const cui::Error &e) {
            events.push_back(std::string(cancelled ? "cancelled: " : "failed: ") + e.what());
        };
    }
    cui::ObjectMgr<Thing>::DoneSlot Done()
    {
        return [this](Thing *t, bool opened) {
            object = t;
            events.push_back(opened ? "opened" : "shared");
        };
    }
    cui::DoneSlot Closed()
    {
        return [this] { events.push_back("closed"); };
    }
};

class CuiObjectMgrTest : public ::testing::Test {
protected:
    CuiObjectMgrTest() : factory(new Factory), mgr(factory)
    {
        mgr.objectOpened.connect([this](Thing *t) { signals.push_back("opened " + t->id); });
        mgr.objectClosing.connect([this](Thing *t) { signals.push_back("closing " + t->id); });
    }
    Thing *Answer(size_t i)
    {
        things.push_back(std::make_unique<Thing>(Thing{factory->opens.at(i).id.c_str()}));
        factory->opens.at(i).done(things.back().get());
        return things.back().get();
    }
    Thing *OpenNow(const char *id, Requester &r, const char *key = "")
    {
        mgr.Open(id, true, r.Abort(), r.Done(), key);
        return Answer(factory->opens.size() - 1);
    }
    int RefCount(Thing *t)
    {
        auto *entry = mgr.AddRef(t);
        if (entry == nullptr) {
            return 0;
        }
        entry->refCount--;
        return entry->refCount;
    }

    Factory *factory;
    cui::ObjectMgr<Thing> mgr;
    std::vector<std::unique_ptr<Thing>> things;
    std::vector<std::string> signals;
};

TEST_F(CuiObjectMgrTest, ConcurrentOpensOfOneIdAskTheFactoryOnce)
{
    Requester first, second, later;
    mgr.Open("a", true, first.Abort(), first.Done(), "k1");
    mgr.Open("a", true, second.Abort(), second.Done(), "k2");
    ASSERT_EQ(1u, factory->opens.size());
    Thing *a = Answer(0);
    EXPECT_EQ(std::vector<std::string>{"opened"}, first.events);
    EXPECT_EQ(std::vector<std::string>{"shared"}, second.events);
    EXPECT_EQ(std::vector<std::string>{"opened a"}, signals);
    EXPECT_EQ(2, RefCount(a));
    // An open id is shared before Open returns.
    mgr.Open("a", true, later.Abort(), later.Done(), "k3");
    EXPECT_EQ(std::vector<std::string>{"shared"}, later.events);
    EXPECT_EQ(3, RefCount(a));
    EXPECT_EQ(1u, factory->opens.size());
    EXPECT_EQ(a, mgr.Find("a"));
    EXPECT_EQ(nullptr, mgr.Find("b"));
}

TEST_F(CuiObjectMgrTest, CancelOpenWithdrawsOneRequester)
{
    struct Case {
        const char *name;
        std::vector<const char *> keys;  // requesters joining the open of "a"
        const char *cancelId;
        const char *cancelKey;
        std::vector<std::string> cancelledHears;  // the first requester
        bool factoryCancelled;
    } cases[] = {
        {"only requester", {"k1"}, "a", "k1", {"cancelled: User cancelled the operation"}, true},
        {"one of two", {"k1", "k2"}, "a", "k1", {"cancelled: User cancelled the operation"}, false},
        {"unknown key", {"k1"}, "a", "k9", {}, false},
        {"id not pending", {"k1"}, "b", "k1", {}, false},
    };
    for (const Case &c : cases) {
        factory = new Factory;
        cui::ObjectMgr<Thing> local(factory);
        std::vector<Requester> requesters(c.keys.size());
        for (size_t i = 0; i < c.keys.size(); i++) {
            local.Open("a", true, requesters[i].Abort(), requesters[i].Done(), c.keys[i]);
        }
        local.CancelOpen(c.cancelId, c.cancelKey);
        EXPECT_EQ(c.cancelledHears, requesters[0].events) << c.name;
        EXPECT_EQ(c.factoryCancelled, factory->cancels == std::vector<std::string>{"a"}) << c.name;
        if (c.factoryCancelled) {
            // The factory's answer reaches nobody, and the id is free again.
            factory->opens[0].abort(true, cui::Error("factory cancelled"));
            EXPECT_EQ(1u, requesters[0].events.size()) << c.name;
            Requester again;
            local.Open("a", true, again.Abort(), again.Done(), "k1");
            EXPECT_EQ(2u, factory->opens.size()) << c.name;
        } else if (c.keys.size() == 2) {
            Thing thing{"a"};
            factory->opens[0].done(&thing);
            EXPECT_EQ(std::vector<std::string>{"shared"}, requesters[1].events) << c.name;
            EXPECT_EQ(1u, requesters[0].events.size()) << c.name;
        }
    }
}

TEST_F(CuiObjectMgrTest, SharedRequesterKeyReachesTheLatestRequest)
{
    Requester first, second;
    mgr.Open("a", true, first.Abort(), first.Done(), "");
    mgr.Open("a", true, second.Abort(), second.Done(), "");
    mgr.CancelOpen("a", "");
    EXPECT_EQ(std::vector<std::string>{"cancelled: User cancelled the operation"}, second.events);
    EXPECT_TRUE(first.events.empty());
    EXPECT_TRUE(factory->cancels.empty());  // the first still counts
    Answer(0);
    EXPECT_EQ(std::vector<std::string>{"opened"}, first.events);
}

TEST_F(CuiObjectMgrTest, FactoryFailureReachesEveryRequester)
{
    Requester first, second;
    mgr.Open("a", true, first.Abort(), first.Done(), "k1");
    mgr.Open("a", true, second.Abort(), second.Done(), "k2");
    factory->opens[0].abort(false, cui::Error("no route"));
    EXPECT_EQ(std::vector<std::string>{"failed: no route"}, first.events);
    EXPECT_EQ(std::vector<std::string>{"failed: no route"}, second.events);
    EXPECT_EQ(nullptr, mgr.Find("a"));
}

TEST_F(CuiObjectMgrTest, OpenTurnsWhatIsRaisedIntoAbort)
{
    struct Thrower : public cui::ObjectFactory<Thing> {
        bool cuiError;
        explicit Thrower(bool e) : cuiError(e) {}
        void Open(const utf::string &, bool, const cui::AbortSlot &, const OpenDoneSlot &) override
        {
            if (cuiError) {
                throw cui::Error("bad id");
            }
            throw 42;
        }
        void Close(Thing *, const cui::AbortSlot &, const cui::DoneSlot &) override {}
        void CancelOpen(const utf::string &) override {}
    };
    for (bool cuiError : {true, false}) {
        cui::ObjectMgr<Thing> local(new Thrower(cuiError));
        Requester r;
        local.Open("a", true, r.Abort(), r.Done(), "");
        EXPECT_EQ(std::vector<std::string>{cuiError ? "failed: bad id"
                                                    : "failed: Error while opening object"},
                  r.events);
    }
}

TEST_F(CuiObjectMgrTest, CloseGivesUpOneReference)
{
    Requester r;
    Thing *a = OpenNow("a", r);
    ASSERT_NE(nullptr, mgr.AddRef(a));
    mgr.Close(a, r.Abort(), r.Closed());
    EXPECT_EQ(std::vector<std::string>{"opened a"}, signals);
    EXPECT_TRUE(factory->closes.empty());
    EXPECT_EQ("closed", r.events.back());
    mgr.Close(a, r.Abort(), r.Closed());
    EXPECT_EQ((std::vector<std::string>{"opened a", "closing a"}), signals);
    ASSERT_EQ(1u, factory->closes.size());
    EXPECT_EQ(a, factory->closes[0].object);
    EXPECT_EQ(nullptr, mgr.Find("a"));
    EXPECT_EQ(nullptr, mgr.AddRef(a));
    mgr.Close(a, r.Abort(), r.Closed());
    EXPECT_EQ("failed: Could not find specified object", r.events.back());
}

TEST_F(CuiObjectMgrTest, ReopenWhileTheFactoryClosesStartsANewOpen)
{
    factory->closeAtOnce = false;
    Requester r;
    Thing *a = OpenNow("a", r);
    mgr.Close(a, r.Abort(), r.Closed());
    mgr.Open("a", true, r.Abort(), r.Done(), "");
    EXPECT_EQ(2u, factory->opens.size());
}

TEST_F(CuiObjectMgrTest, CloseAllWalksEveryObjectInIdOrder)
{
    const std::string failed =
        "failed: " + std::string(cui::GetLocalString("@&!*@*@(msg.cui.objectMgr.closeNext."
                                                     "failed)Failed to properly close all open "
                                                     "objects.")
                                     .c_str());
    struct Case {
        const char *name;
        std::vector<const char *> ids;
        const char *failing;    // the factory fails this close
        const char *heldTwice;  // holds a second reference
        std::vector<std::string> closed;
        std::string answer;
    } cases[] = {
        {"none", {}, "", "", {}, "closed"},
        {"all", {"c", "a", "b"}, "", "", {"a", "b", "c"}, "closed"},
        {"one fails", {"c", "a", "b"}, "b", "", {"a", "b", "c"}, failed},
        {"one held twice", {"a", "b"}, "", "a", {"b"}, "closed"},
    };
    for (const Case &c : cases) {
        factory = new Factory;
        cui::ObjectMgr<Thing> local(factory);
        std::vector<std::unique_ptr<Thing>> held;
        Requester r;
        for (const char *id : c.ids) {
            local.Open(id, true, r.Abort(), r.Done(), "");
            held.push_back(std::make_unique<Thing>(Thing{id}));
            factory->opens.back().done(held.back().get());
            if (std::string(id) == c.heldTwice) {
                local.AddRef(held.back().get());
            }
        }
        if (*c.failing != '\0') {
            factory->failClose[c.failing] = true;
        }
        Requester all;
        local.CloseAll(all.Abort(), all.Closed());
        std::vector<std::string> closed;
        for (const auto &call : factory->closes) {
            closed.push_back(call.object->id);
        }
        EXPECT_EQ(c.closed, closed) << c.name;
        EXPECT_EQ(std::vector<std::string>{c.answer}, all.events) << c.name;
        if (*c.heldTwice != '\0') {
            EXPECT_NE(nullptr, local.Find(c.heldTwice)) << c.name;
        }
    }
}

// A factory whose answers outlive it, like an open still under way elsewhere when the manager
// goes away.
class Outliving : public cui::ObjectFactory<Thing> {
public:
    explicit Outliving(std::vector<std::function<void()>> *answers) : mAnswers(answers) {}
    void Open(const utf::string &, bool, const cui::AbortSlot &abort,
              const OpenDoneSlot &done) override
    {
        mAnswers->push_back([done] {
            static Thing thing{"a"};
            done(&thing);
        });
        mAnswers->push_back([abort] { abort(false, cui::Error("open failed")); });
    }
    void Close(Thing *, const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        mAnswers->push_back(done);
        mAnswers->push_back([abort] { abort(false, cui::Error("close failed")); });
    }
    void CancelOpen(const utf::string &) override {}

private:
    std::vector<std::function<void()>> *mAnswers;
};

TEST(CuiObjectMgrLifetime, AnswersAfterTheManagerWentReachNobody)
{
    struct Case {
        const char *name;
        bool closing;   // answer the close of CloseAll rather than the open
        size_t answer;  // 0: done, 1: abort
    } cases[] = {
        {"open done", false, 0},
        {"open failed", false, 1},
        {"close done", true, 0},
        {"close failed", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::function<void()>> answers;
        Requester r;
        {
            cui::ObjectMgr<Thing> mgr(new Outliving(&answers));
            mgr.Open("a", true, r.Abort(), r.Done(), "");
            if (c.closing) {
                answers.at(0)();
                answers.clear();
                mgr.CloseAll(r.Abort(), r.Closed());
            }
        }
        std::vector<std::string> before = r.events;
        answers.at(c.answer)();
        EXPECT_EQ(before, r.events);
    }
}

}  // namespace
