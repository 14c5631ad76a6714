// Slot chains over scripted steps: steps that end at once, abort, or wait for the test; chains
// that free themselves only after the caller's slot returned; member chains run again,
// cleared, or destroyed with a step outstanding.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cuiSlotChain.h"

namespace {

using cui::SlotChain;
using Events = std::vector<std::string>;

enum class Act { Done, Abort, Wait };

// What the steps and the caller's slots did, and the slots of the step left waiting.
struct Script {
    Events seen;
    cui::AbortSlot waitingAbort;
    cui::DoneSlot waitingDone;
    bool chainGone = false;

    SlotChain::Step Step(const std::string &name, Act act)
    {
        return [this, name, act](cui::AbortSlot abort, cui::DoneSlot done) {
            seen.push_back(name);
            if (act == Act::Done) {
                done();
            } else if (act == Act::Abort) {
                abort(true, cui::Error("stopped at " + utf::string(name.c_str())));
            } else {
                waitingAbort = abort;
                waitingDone = done;
            }
        };
    }
    // The caller's slots note whether the chain was still there when they ran.
    cui::AbortSlot Abort()
    {
        return [this](bool cancelled, const cui::Error &e) {
            seen.push_back(std::string("abort ") + (cancelled ? "cancelled " : "") + e.what() +
                           (chainGone ? " (chain gone)" : ""));
        };
    }
    cui::DoneSlot Done()
    {
        return [this] { seen.push_back(std::string("done") + (chainGone ? " (chain gone)" : "")); };
    }
    void Watch(SlotChain *chain)
    {
        chainGone = false;
        chain->add_destroy_notify_callback(&chainGone, [](void *flag) -> void * {
            *static_cast<bool *>(flag) = true;
            return nullptr;
        });
    }
};

// One table, run on a member chain and on one that frees itself.
TEST(SlotChainTest, StepsRunInOrderAndTheFirstAbortEndsTheRun)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, Act>> steps;
        Events expected;
        bool ends;
    };
    const Case cases[] = {
        {"empty", {}, {"done"}, true},
        {"all done", {{"a", Act::Done}, {"b", Act::Done}}, {"a", "b", "done"}, true},
        {"abort in the middle",
         {{"a", Act::Done}, {"b", Act::Abort}, {"c", Act::Done}},
         {"a", "b", "abort cancelled stopped at b"},
         true},
        {"abort first", {{"a", Act::Abort}}, {"a", "abort cancelled stopped at a"}, true},
        {"waiting", {{"a", Act::Done}, {"b", Act::Wait}, {"c", Act::Done}}, {"a", "b"}, false},
    };
    for (bool deleteOnDone : {false, true}) {
        for (const Case &c : cases) {
            Script s;
            auto *chain = new SlotChain(deleteOnDone);
            s.Watch(chain);
            for (const auto &[name, act] : c.steps) {
                chain->Append(s.Step(name, act));
            }
            chain->Run(s.Abort(), s.Done());
            EXPECT_EQ(c.expected, s.seen) << c.name << " " << deleteOnDone;
            EXPECT_EQ(deleteOnDone && c.ends, s.chainGone) << c.name << " " << deleteOnDone;
            if (!s.chainGone) {
                delete chain;
            }
        }
    }
}

// A step that completes from the loop later: the chain goes on from the continuation and
// frees itself after the caller's slot has returned.
TEST(SlotChainTest, ALaterCompletionGoesOnAndASelfFreeingChainGoesAfterTheCallersSlot)
{
    for (bool abort : {false, true}) {
        Script s;
        auto *chain = new SlotChain(true);
        s.Watch(chain);
        chain->Append(s.Step("a", Act::Wait));
        chain->Append(s.Step("b", Act::Done));
        chain->Run(s.Abort(), s.Done());
        ASSERT_FALSE(s.chainGone);
        cui::AbortSlot waitingAbort = s.waitingAbort;
        cui::DoneSlot waitingDone = s.waitingDone;
        if (abort) {
            waitingAbort(false, cui::Error("disk full"));
            EXPECT_EQ((Events{"a", "abort disk full"}), s.seen);
        } else {
            waitingDone();
            EXPECT_EQ((Events{"a", "b", "done"}), s.seen);
        }
        EXPECT_TRUE(s.chainGone) << abort;
    }
}

TEST(SlotChainTest, AMemberChainRunsAgainFromItsFirstStepOnlyWhenRun)
{
    Script s;
    SlotChain chain(false);
    chain.Append(s.Step("a", Act::Done));
    chain.Run(s.Abort(), s.Done());
    EXPECT_TRUE(chain.IsDone());
    chain.Append(s.Step("b", Act::Done));
    EXPECT_TRUE(chain.IsDone());
    chain.Run(s.Abort(), s.Done());
    EXPECT_EQ((Events{"a", "done", "a", "b", "done"}), s.seen);

    chain.Clear();
    EXPECT_TRUE(chain.IsDone());
    chain.Append(s.Step("c", Act::Done));
    EXPECT_FALSE(chain.IsDone());
    chain.Prepend(s.Step("first", Act::Done));
    s.seen.clear();
    chain.Run(s.Abort(), s.Done());
    EXPECT_EQ((Events{"first", "c", "done"}), s.seen);
}

TEST(SlotChainTest, AMemberChainDestroyedWithAStepOutstandingCallsNothingLater)
{
    for (bool abort : {false, true}) {
        Script s;
        auto chain = std::make_unique<SlotChain>(false);
        chain->Append(s.Step("a", Act::Wait));
        chain->Append(s.Step("b", Act::Done));
        chain->Run(s.Abort(), s.Done());
        chain.reset();
        if (abort) {
            s.waitingAbort(true, cui::Error("late"));
        } else {
            s.waitingDone();
        }
        EXPECT_EQ((Events{"a"}), s.seen) << abort;
    }
}

TEST(SlotChainTest, AnExceptionFromAStepPassesOutOfRun)
{
    SlotChain chain(false);
    chain.Append([](cui::AbortSlot, cui::DoneSlot) { throw std::runtime_error("no host"); });
    EXPECT_THROW(chain.Run({}, {}), std::runtime_error);
}

// An empty or blocked step counts as done, so the caller hears the end and a self-freeing
// chain does not stay behind.
TEST(SlotChainTest, AnEmptyOrBlockedStepCountsAsDone)
{
    Script s;
    auto *chain = new SlotChain(true);
    s.Watch(chain);
    SlotChain::Step blocked = s.Step("blocked", Act::Done);
    blocked.block();
    chain->Append(SlotChain::Step());
    chain->Append(blocked);
    chain->Append(s.Step("a", Act::Done));
    chain->Run(s.Abort(), s.Done());
    EXPECT_EQ((Events{"a", "done"}), s.seen);
    EXPECT_TRUE(s.chainGone);
}

// Immediate steps nest one call level each; a thousand of them fit the stack.
TEST(SlotChainTest, AThousandStepsThatFinishAtOnceEndInOneRun)
{
    Script s;
    auto *chain = new SlotChain(true);
    s.Watch(chain);
    int ran = 0;
    for (int i = 0; i < 1000; i++) {
        chain->Append([&ran](cui::AbortSlot, cui::DoneSlot done) {
            ran++;
            done();
        });
    }
    chain->Run(s.Abort(), s.Done());
    EXPECT_EQ(1000, ran);
    EXPECT_EQ((Events{"done"}), s.seen);
    EXPECT_TRUE(s.chainGone);
}

}  // namespace
