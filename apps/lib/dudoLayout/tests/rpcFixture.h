// The RPC layer against the responder: the test's database mounts the responder's trees over a
// real connection, and the test's thread turns the loop that runs the contexts, so every slot
// must run on it while the responder commits from its own thread.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dudoLayoutMgr.h"
#include "dudoResponder.h"
#include "logCapture.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "unicode.h"

namespace rpc = dudoLayout::rpc;
using ombrix::test::DudoResponder;

inline std::string Text(const utf::string &s)
{
    return s.c_str();
}

// The code of the dudo::Error that op throws, or 0.
inline int CodeOf(const std::function<void()> &op)
{
    try {
        op();
    } catch (const dudo::Error &e) {
        return e.GetCode();
    }
    return 0;
}

// What an operation's slots saw, in order, and whether each ran on the loop's thread.
struct Events {
    std::vector<std::string> seen;
    int offThread = 0;

    void Add(const std::string &event)
    {
        offThread += std::this_thread::get_id() != loopThread;
        seen.push_back(event);
    }
    bool Completed() const { return !seen.empty() && seen.back() == "completed"; }
    // Connects the listener's three slots and the completed signal.
    template <class Impl>
    void Watch(Impl &impl)
    {
        impl.ConnectProgress([this](int percent, const utf::string &message) {
            Add("progress " + std::to_string(percent) + (message.empty() ? "" : " ") +
                Text(message));
        });
        impl.ConnectDone([this] { Add("done"); });
        impl.ConnectAbort([this](bool cancelled, const cui::Error &e) {
            const dudo::Error *d = dynamic_cast<const dudo::Error *>(&e);
            Add(std::string("abort ") + (cancelled ? "cancelled " : "") +
                std::to_string(d != nullptr ? d->GetCode() : 0) + " " + e.what());
        });
        impl.mCompletedSignal.connect([this](const auto &) { Add("completed"); });
    }

    std::thread::id loopThread = std::this_thread::get_id();
};

class RpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the programs do: a write of the responder's to a connection the test removed
        // fails instead of ending the process.
        signal(SIGPIPE, SIG_IGN);
        Unicode_Init(0, NULL, NULL);
        Poll_InitDefaultLocked();
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        ASSERT_NE(poll, nullptr);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &raw));
        responder = std::make_unique<DudoResponder>();
        Serve(*responder);
        cnxPath = responder->Attach(db, poll, POLL_CLASS_MAIN, raw, "requester");
        root = Glib::RefPtr<dudo::Context>(new dudo::Context(db, poll, nullptr));
        mgr = std::make_unique<rpc::Mgr>(root, nullptr);
    }
    void TearDown() override
    {
        mgr.reset();
        root.reset();
        // The responder goes first: its loop stops before the connections do.
        responder.reset();
        DudoCnx_RemoveConnection(db, cnxPath.c_str());
        Dudo_FreeCtx(raw);
        Dudo_ReleaseDb(db);
        poll->Release(poll);
        Poll_Exit();
    }
    // What the responder executes; it serves before the first connection.
    virtual void Serve(DudoResponder &r)
    {
        r.ServeCommands(kMemoryCmds);
        r.ServeCommands(kZirizCmds);
        r.ServeRequests(kHints);
        r.ServeJobs(kJobs);
    }

    // Turns the loop until done holds; the limit only ends a hung test.
    bool RunUntil(const std::function<bool()> &done)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 10);
        }
        return done();
    }
    // Runs the operation to its end; each progress it reports lets the next held step of
    // the responder's script go on.
    void RunReleasing(Events &events)
    {
        for (size_t seen = 0; !events.Completed();) {
            ASSERT_TRUE(RunUntil([&] { return events.seen.size() > seen; }));
            seen = events.seen.size();
            if (events.seen.back().rfind("progress", 0) == 0) {
                responder->Release();
            }
        }
    }
    // The test's own view of a node: its text, "<unset>" or "<error N>".
    std::string Local(const std::string &path)
    {
        char *value = NULL;
        DudoRet ret = Dudo_AllocGet(raw, NULL, path.c_str(), &value);
        if (ret < 0) {
            return "<error " + std::to_string(ret) + ">";
        }
        std::string text = value == NULL ? "<unset>" : value;
        free(value);
        return text;
    }
    // The responder's refused writes, one per line.
    std::string Refused()
    {
        std::string text;
        for (const std::string &f : responder->Failures()) {
            text += f + "\n";
        }
        return text;
    }
    bool LocallySet(const std::string &path) { return Dudo_IsUnset(raw, path.c_str()) == 0; }

    static constexpr const char *kMemoryCmds = "/host2/#r/util/memory/cmd/";
    // The same command list of a host this database owns itself.
    static constexpr const char *kLocalMemoryCmds = "/host2/#l/util/memory/cmd/";
    static constexpr const char *kZirizCmds = "/host2/#r/util/ziriz/cmd/";
    static constexpr const char *kHints = "/user/hintsState/";
    static constexpr const char *kJobs = "/vm/#r/rux/upgradeJob/";

    IDudoPoll *poll = NULL;
    DudoDbH db = NULL;
    DudoCtxH raw = NULL;
    std::string cnxPath;
    std::unique_ptr<DudoResponder> responder;
    Glib::RefPtr<dudo::Context> root;
    std::unique_ptr<rpc::Mgr> mgr;
};
