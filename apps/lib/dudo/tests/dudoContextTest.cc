/*
 * Exercises dudo::Context against a real DUDO database with a small schema under /vm/. A test
 * typically changes a node, which only queues callbacks, and then calls Deliver to run them;
 * counters and traces filled by the slots are compared afterwards. The fixture holds two contexts
 * on one database: the raw ctx of the base class, used for changes that come from outside, and
 * context, a clone that owns its own raw context. Besides plain reads and writes, the tests cover
 * the lifetime rules: who frees a raw context, when registrations disappear, and what a slot may
 * destroy while it runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dudoContext.h"
#include "dudoTestSupport.h"
#include "logCapture.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "unicode.h"

namespace {

// Both overloads give std::string, so that expectations compare contents with literals and print
// readable text on failure.
std::string Text(const utf::string &s)
{
    return s.c_str();
}

std::string Text(const dudo::Value &v)
{
    return static_cast<utf::string>(v).c_str();
}

// The code of the dudo::Error that op throws, or 0.
int CodeOf(const std::function<void()> &op)
{
    try {
        op();
    } catch (const dudo::Error &e) {
        return e.GetCode();
    }
    // Zero stands for no exception; an error built from a message alone would give -1, so the two
    // stay distinct.
    return 0;
}

// The schema offers a string, an integer and a binary node, plus an array "list" whose elements
// each hold a string "v". Paths outside it, such as /vm/other/, serve as the undeclared ones.
class DudoContextTest : public DudoTest {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        DudoTest::SetUp();
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/name/", DUDO_TYPE_STR));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/count/", DUDO_TYPE_INT, "0"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/blob/", DUDO_TYPE_BINARY));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/list/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/list/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/vm/list/#/v/", DUDO_TYPE_STR));
        // A clone has its own raw context, so its registrations and current path are separate from
        // those of ctx while both see the same nodes.
        context = dudo::Context::Create(ctx, true, DUDO_CLONE_USER);
    }
    void TearDown() override
    {
        // The clone depends on the fixture's database, so it is released before the base class
        // tears down.
        context.reset();
        DudoTest::TearDown();
    }

    // Runs the callbacks that the changes so far queued for the context.
    void Deliver(const Glib::RefPtr<dudo::Context> &c) { Dudo_DeliverCallbacks(c->GetDudoCtx()); }
    int Registered(const Glib::RefPtr<dudo::Context> &c)
    {
        // The count comes from DUDO and not from the wrapper's own maps, so a registration that
        // the wrapper forgot but left installed would still show.
        return Dudo_CountCtxCallbacks(db, c->GetDudoCtx());
    }

    Glib::RefPtr<dudo::Context> context;
};

TEST_F(DudoContextTest, ReadsAndWritesNodes)
{
    // From here "name" and "count", without a trailing slash, resolve to /vm/name/ and /vm/count/;
    // the assertions mix both spellings to show they reach the same node.
    context->SetCurrentPath("/vm/");
    context->Set("name", "alpha");
    context->Set("count", 5);
    EXPECT_EQ(Text(context->Get("/vm/name/")), "alpha");
    EXPECT_EQ(int(context->Get("count")), 5);
    EXPECT_TRUE(context->TestEqual("count", "5"));
    EXPECT_TRUE(context->IsSet("name"));
    EXPECT_EQ(Text(context->GetCurrentPath()), "/vm/");
    EXPECT_EQ(Text(context->GetAbsPath("name")), "/vm/name/");
    EXPECT_EQ(Text(context->GetRelPath("/vm/list/")), "list/");
    // No array element exists at this point: the parent is worked out for a path that has no node
    // behind it, and it comes back relative to /vm/.
    EXPECT_EQ(Text(context->GetParentPath("/vm/list/#1/v/")), "list/#1/");
    EXPECT_TRUE(context->IsDeclared("/vm/list/#/v/"));
    EXPECT_FALSE(context->IsDeclared("/vm/other/"));
    context->Unset("name");
    EXPECT_FALSE(context->IsSet("name"));
}

TEST_F(DudoContextTest, NodeWithoutValue)
{
    EXPECT_EQ(Text(context->Get("/vm/name/")), "");
    EXPECT_TRUE(context->TestEqual("/vm/name/", ""));
    // The literal 0 selects Value(int) and becomes the text "0", so a node without a value equals
    // empty text but not zero.
    EXPECT_FALSE(context->TestEqual("/vm/name/", 0));
    EXPECT_FALSE(context->IsSet("/vm/name/"));
    EXPECT_TRUE(context->GetBinary("/vm/blob/").empty());
}

TEST_F(DudoContextTest, BinaryRoundTrip)
{
    // The leading zero byte would end a C string at once, and 0xFF and 0x80 are not valid text, so
    // the comparison holds only if the size is honoured and no repair is applied.
    const std::vector<uint8> bytes = {0, 1, 0xFF, 'a', 0x80};
    context->SetBinary("/vm/blob/", bytes.data(), bytes.size());
    EXPECT_EQ(context->GetBinary("/vm/blob/"), bytes);
}

TEST_F(DudoContextTest, WalksArrays)
{
    context->SetCurrentPath("/vm/");
    // The "#" path stands in front of the first element; with no elements the answer is already
    // the empty end mark.
    EXPECT_EQ(Text(context->GetNextSibling("list/#/")), "");
    // The new element's path is relative to /vm/ and ends with a slash, which is why "v" can be
    // appended directly.
    utf::string first = context->NewArrayIndex("list/#/");
    context->Set(first + "v", "1");
    utf::string second = context->NewArrayIndex("list/#/");
    context->Set(second + "v", "2");
    EXPECT_EQ(Text(context->GetNextSibling("list/#/")), Text(first));
    EXPECT_EQ(Text(context->GetNextSibling(first)), Text(second));
    EXPECT_EQ(Text(context->GetNextSibling(second)), "");
    EXPECT_EQ(Text(context->GetFirstChild(first)), Text(first + "v/"));
    EXPECT_EQ(Text(context->GetFirstChild(first + "v/")), "");
}

TEST_F(DudoContextTest, FailuresThrowTheirCodes)
{
    ombrix::test::LogCapture log;
    struct Case {
        const char *name;
        std::function<void()> op;
        int code;
    } cases[] = {
        {"register undeclared", [&] { context->Register("/vm/other/", sigc::slot<void>(), false); },
         DUDO_E_NO_SCHEMA},
        {"register invalid",
         [&] {
             // A component of 300 characters makes the path itself invalid, which is reported with
             // a different code from a well-formed path that the schema lacks.
             context->Register(utf::string(("/vm/" + std::string(300, 'n') + "/").c_str()),
                               sigc::slot<void>(), false);
         },
         DUDO_E_INVALID_PATH},
        {"register with args undeclared",
         [&] { context->RegisterWithArgs("/vm/other/", dudo::Context::UpdateSlot(), true); },
         DUDO_E_NO_SCHEMA},
        {"begin twice",
         [&] {
             // The first call succeeds and leaves a transaction open; only the second throws. The
             // loop below has to end it, or the next case, which needs no open transaction, would
             // fail.
             context->BeginTransaction();
             context->BeginTransaction();
         },
         DUDO_E_IN_TRANSACTION},
        {"read tree outside", [&] { context->ReadTree("/vm/"); }, DUDO_E_NOT_IN_TRANSACTION},
        {"get undeclared", [&] { context->Get("/vm/other/"); }, DUDO_E_NO_SCHEMA},
        {"set undeclared", [&] { context->Set("/vm/other/", "x"); }, DUDO_E_NO_SCHEMA},
        {"current path undeclared", [&] { context->SetCurrentPath("/nowhere/"); },
         DUDO_E_NO_SCHEMA},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CodeOf(c.op), c.code) << c.name;
        if (context->InTransaction()) {
            // Empty slots do nothing when called, so the outcome of this abort is dropped.
            context->EndTransaction(false, sigc::slot<void, const dudo::Error &>(),
                                    sigc::slot<void>());
        }
    }
    // The failed registrations must leave nothing behind in DUDO, and the failed SetCurrentPath
    // must leave the current path at the root.
    EXPECT_EQ(Registered(context), 0);
    EXPECT_EQ(Text(context->GetCurrentPath()), "/");
}

TEST_F(DudoContextTest, EndTransactionReportsThroughSlots)
{
    std::vector<std::string> seen;
    auto onError = [&](const dudo::Error &e) {
        seen.push_back("error " + std::to_string(e.GetCode()));
    };
    auto onDone = [&] { seen.push_back("done"); };

    context->BeginTransaction();
    EXPECT_TRUE(context->InTransaction());
    context->Set("/vm/name/", "alpha");
    context->EndTransaction(true, onError, onDone);
    EXPECT_FALSE(context->InTransaction());
    // No transaction is open any more, so this commit fails; the failure arrives at onError and
    // does not leave the call as an exception.
    context->EndTransaction(true, onError, onDone);

    // A value read in the transaction and changed by another context meanwhile.
    context->BeginTransaction();
    // Reading the tree makes its values part of what the commit checks. The write through ctx then
    // changes one of them outside the transaction, so the commit is refused.
    context->ReadTree("/vm/");
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/name/", "beta"));
    context->Set("/vm/name/", "gamma");
    context->EndTransaction(true, onError, onDone);

    // One entry for each of the three endings, in order: the good commit, the commit without a
    // transaction and the conflicting one. The refused "gamma" is discarded, leaving the other
    // context's "beta".
    EXPECT_EQ(seen, (std::vector<std::string>{"done", "error -24", "error -20"}));
    EXPECT_EQ(Text(context->Get("/vm/name/")), "beta");
}

TEST_F(DudoContextTest, RegistrationsOnOnePath)
{
    int first = 0;
    int second = 0;
    dudo::Context::CallData *a = context->Register(
        "/vm/name/", [&] { first++; }, false);
    // Written without the trailing slash, this still belongs to the same path: the later
    // Unregister of "/vm/name/" with a null handle removes it too.
    context->Register(
        "/vm/name", [&] { second++; }, false);
    context->Set("/vm/name/", "alpha");
    Deliver(context);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // The handle picks out one of two registrations on the path, so after the next change first
    // stays at 1 while second goes to 2.
    context->Unregister("/vm/name/", a);
    context->Set("/vm/name/", "beta");
    Deliver(context);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(Registered(context), 1);

    context->Register(
        "/vm/name/", [&] { first++; }, false);
    // Two registrations exist again at this point, the surviving one and the one just added; null
    // removes both.
    context->Unregister("/vm/name/", nullptr);
    EXPECT_EQ(Registered(context), 0);
    context->Set("/vm/name/", "gamma");
    Deliver(context);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST_F(DudoContextTest, SubtreeAndChangeLists)
{
    int below = 0;
    std::vector<std::string> changes;
    context->Register(
        "/vm/", [&] { below++; }, true);
    // Without subtree, changes below /vm/ must not reach this slot. Adding 100 makes a wrong call
    // visible: below would exceed the expected 1.
    context->Register(
        "/vm/", [&] { below += 100; }, false);
    context->RegisterWithArgs(
        "/vm/",
        [&](DudoUpdateInfo *u) {
            // One call receives the whole linked list of changes. The value pointer may be null,
            // which is recorded as empty text.
            for (; u != NULL; u = u->next) {
                changes.push_back(std::string(u->path) + "=" + (u->value ? u->value : ""));
            }
        },
        true);
    context->BeginTransaction();
    context->Set("/vm/name/", "alpha");
    context->Set("/vm/count/", 3);
    context->EndTransaction(true, sigc::slot<void, const dudo::Error &>(), sigc::slot<void>());
    Deliver(context);
    // Two nodes changed in one transaction, yet the subtree slot ran once. The change list names
    // both nodes by absolute path, count before name although name was set first.
    EXPECT_EQ(below, 1);
    EXPECT_EQ(changes, (std::vector<std::string>{"/vm/count/=3", "/vm/name/=alpha"}));
}

// An object whose member a registered slot calls.
struct Watcher : sigc::trackable {
    void OnChange() { calls++; }
    int calls = 0;
};

TEST_F(DudoContextTest, DestroyedObjectUnregisters)
{
    auto watcher = std::make_unique<Watcher>();
    context->Register("/vm/name/", sigc::mem_fun(*watcher, &Watcher::OnChange), false);
    // The member takes no arguments, so sigc::hide drops the update list; the slot remains bound
    // to the watcher and is tracked like the first one.
    context->RegisterWithArgs("/vm/", sigc::hide(sigc::mem_fun(*watcher, &Watcher::OnChange)),
                              true);
    EXPECT_EQ(Registered(context), 2);
    // Destroying the trackable object notifies both slots, and each removes its own registration,
    // one from each map. The delivery below must then find nothing that leads to the freed
    // watcher.
    watcher.reset();
    EXPECT_EQ(Registered(context), 0);
    context->Set("/vm/name/", "alpha");
    Deliver(context);
}

TEST_F(DudoContextTest, ContextMadeOnARawContextGivesItBack)
{
    // Static because a member function of a local class cannot use the automatic variables of the
    // enclosing function.
    static int previousCalls = 0;
    struct Previous {
        static void Fn(void *, void *, DudoUpdateInfo *) { previousCalls++; }
    };
    int marker = 0;
    // A dispatcher and its data are installed beforehand, so that the test can tell whether both
    // are put back.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)&Previous::Fn));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_CTX, (uintptr_t)&marker));
    {
        // With clone false the flags are ignored, so 15 has no effect. The context takes over the
        // callbacks of ctx itself, and the inner scope ends it so that restoration can be checked.
        Glib::RefPtr<dudo::Context> onRaw = dudo::Context::Create(ctx, false, 15);
        int calls = 0;
        onRaw->Register(
            "/vm/name/", [&] { calls++; }, false);
        onRaw->RegisterWithArgs(
            "/vm/name/", [&](DudoUpdateInfo *) { calls++; }, false);
        onRaw->Set("/vm/name/", "alpha");
        Deliver(onRaw);
        // One call from each kind of registration, since plain slots and slots with arguments are
        // kept in separate maps.
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(onRaw->GetDudoCtx(), ctx);
    }
    uintptr_t fn = 0;
    uintptr_t data = 0;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxParam(ctx, DUDO_P_CALLBACK_FN, &fn));
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxParam(ctx, DUDO_P_CALLBACK_CTX, &data));
    EXPECT_EQ(fn, (uintptr_t)&Previous::Fn);
    EXPECT_EQ(data, (uintptr_t)&marker);
    // Both registrations were removed from ctx along with the wrapper, although ctx itself lives
    // on.
    EXPECT_EQ(Dudo_CountCtxCallbacks(db, ctx), 0);

    // A wrapping context neither dispatches nor frees.
    {
        Glib::RefPtr<dudo::Context> wrapped = dudo::Context::Wrap(ctx);
        wrapped->Set("/vm/name/", "beta");
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_GetCtxParam(ctx, DUDO_P_CALLBACK_FN, &fn));
    EXPECT_EQ(fn, (uintptr_t)&Previous::Fn);
    // The raw context still accepts a write, so the end of the wrapper did not free it.
    EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/name/", "gamma"));
}

TEST_F(DudoContextTest, ClonesAndAllocations)
{
    context->SetCurrentPath("/vm/");
    Glib::RefPtr<dudo::Context> samePath =
        context->Clone(DUDO_CLONE_USER | DUDO_CLONE_CURRENT_PATH);
    // Without the current path flag the clone starts at the root, even though its source stands at
    // /vm/.
    Glib::RefPtr<dudo::Context> root = context->Clone(DUDO_CLONE_USER);
    EXPECT_EQ(Text(samePath->GetCurrentPath()), "/vm/");
    EXPECT_EQ(Text(root->GetCurrentPath()), "/");
    EXPECT_NE(samePath->GetDudoCtx(), context->GetDudoCtx());

    // A new object starts with a count of one, which the RefPtr takes over; taking another
    // reference here would leak it.
    Glib::RefPtr<dudo::Context> allocated(new dudo::Context(db, nullptr, "someone"));
    int calls = 0;
    allocated->Register(
        "/vm/name/", [&] { calls++; }, false);
    // The change is made through one context and delivered to another, which works because both
    // sit on the same database.
    samePath->Set("name", "alpha");
    Deliver(allocated);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(CodeOf([&] { dudo::Context::Create(NULL, true, 0); }), DUDO_E_INVALID_ARG);
}

// A slot that throws is logged at the dispatcher; the registrations go on working.
TEST_F(DudoContextTest, ExceptionsStopAtTheDispatcher)
{
    ombrix::test::LogCapture log;
    int after = 0;
    context->Register(
        "/vm/name/", [] { throw dudo::Error(utf::string("broken slot")); }, false);
    // An int is no exception class, so only a catch for everything can stop it; the log line then
    // has no message to quote.
    context->Register(
        "/vm/name/", [] { throw 7; }, false);
    context->Register(
        "/vm/name/", [&] { after++; }, false);
    context->Set("/vm/name/", "alpha");
    Deliver(context);
    EXPECT_TRUE(log.contains("Context::Callback: Error: Unhandled exception broken slot.\n"));
    EXPECT_TRUE(log.contains("Context::Callback: Error: unhandled exception\n"));
    EXPECT_EQ(after, 1);
    // A second change shows that the slots that threw did not disturb the delivery of later
    // changes.
    context->Set("/vm/name/", "beta");
    Deliver(context);
    EXPECT_EQ(after, 2);
}

// An owner that ends itself from its own callback.
struct SelfDeleting : sigc::trackable {
    explicit SelfDeleting(std::string &trace) : trace(trace) {}
    void OnChange()
    {
        // The reference is taken out of the object first, because after delete this the member
        // trace can no longer be read. The string itself belongs to the test.
        std::string &out = trace;
        delete this;
        out += "deleted;";
    }
    std::string &trace;
};

TEST_F(DudoContextTest, SlotsMayEndTheirOwnRegistration)
{
    std::string trace;
    struct Case {
        const char *name;
        const char *trace;
        std::function<void(Glib::RefPtr<dudo::Context> &)> install;
    } cases[] = {
        {"unregisters itself", "u;",
         [&](Glib::RefPtr<dudo::Context> &c) {
             // A raw pointer, because a RefPtr stored inside the context's own slot would form a
             // cycle and keep the context alive for good.
             dudo::Context *raw = c.operator->();
             // The slot needs the handle that Register returns only after the slot has been built,
             // so both share a holder that is filled in afterwards.
             auto registration = std::make_shared<dudo::Context::CallData *>();
             std::string label(64, 'u');
             *registration = c->Register(
                 "/vm/name/",
                 [raw, registration, label, &trace] {
                     raw->Unregister("/vm/name/", *registration);
                     // label is part of the slot and, at 64 characters, normally has heap storage
                     // of its own. Using it after the registration is gone requires that the
                     // running slot be kept alive until it returns.
                     trace += label.substr(0, 1) + ";";
                 },
                 false);
         }},
        {"unregisters its path", "p;",
         [&](Glib::RefPtr<dudo::Context> &c) {
             dudo::Context *raw = c.operator->();
             std::string label(64, 'p');
             c->RegisterWithArgs(
                 "/vm/name/",
                 [raw, label, &trace](DudoUpdateInfo *) {
                     raw->Unregister("/vm/name/", nullptr);
                     trace += label.substr(0, 1) + ";";
                 },
                 false);
         }},
        {"drops its context", "c;",
         [&](Glib::RefPtr<dudo::Context> &c) {
             std::string label(64, 'c');
             c->Register(
                 "/vm/name/",
                 [&c, label, &trace] {
                     // c is the loop's clone, the only reference the test holds, so the context is
                     // given up in the middle of its own dispatch.
                     c.reset();
                     trace += label.substr(0, 1) + ";";
                 },
                 false);
         }},
        {"deletes its owner", "deleted;",
         [&](Glib::RefPtr<dudo::Context> &c) {
             SelfDeleting *owner = new SelfDeleting(trace);
             c->Register("/vm/name/", sigc::mem_fun(*owner, &SelfDeleting::OnChange), false);
         }},
    };
    for (const Case &c : cases) {
        trace.clear();
        Glib::RefPtr<dudo::Context> clone = context->Clone(DUDO_CLONE_USER);
        DudoCtxH raw = clone->GetDudoCtx();
        // An extra reference holds the database during a pass in which the slot may drop the
        // context; it is given back at the end of each round.
        Dudo_AddRefDb(db);
        c.install(clone);
        // The case's name doubles as the value, so every round writes a text that differs from the
        // last.
        context->Set("/vm/name/", c.name);
        Dudo_DeliverCallbacks(raw);
        EXPECT_EQ(trace, c.trace) << c.name;
        // Empty after the case that drops its context; the other cases must have removed their
        // single registration.
        if (clone) {
            EXPECT_EQ(Registered(clone), 0) << c.name;
        }
        clone.reset();
        Dudo_ReleaseDb(db);
    }
}

// A slot that removes the other registrations of its path before DUDO reaches them.
TEST_F(DudoContextTest, RegistrationsRemovedDuringAPassAreNotCalled)
{
    std::vector<std::string> calls;
    dudo::Context *raw = context.operator->();
    for (const char *name : {"older", "newer"}) {
        std::string label(name);
        context->Register(
            "/vm/name/",
            [raw, label, &calls] {
                calls.push_back(label);
                // Whichever slot runs first removes both, including the one DUDO has yet to reach
                // in this pass.
                raw->Unregister("/vm/name/", nullptr);
            },
            false);
    }
    context->Set("/vm/name/", "alpha");
    Deliver(context);
    // Only the number of calls is checked, so the test does not depend on which registration comes
    // first.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(Registered(context), 0);
}

TEST_F(DudoContextTest, TextThatIsNotUtf8IsRepaired)
{
    ombrix::test::LogCapture log;
    // Written with the raw call, so the bytes reach the node without passing through utf::string.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/name/", "caf\xC3\xA9"));
    EXPECT_EQ(Text(context->Get("/vm/name/")), "caf\xC3\xA9");
    EXPECT_FALSE(log.contains("Invalid UTF-8"));
    // 0xE9 opens a three-byte sequence but is followed by "!", and 0xFF never occurs in UTF-8.
    // Each is replaced by EF BF BD, which is U+FFFD, and the "!" between them survives.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/vm/name/", "caf\xE9!\xFF"));
    EXPECT_EQ(Text(context->Get("/vm/name/")), "caf\xEF\xBF\xBD!\xEF\xBF\xBD");
    EXPECT_TRUE(log.contains("Invalid UTF-8 string"));
}

// Commits from another thread; the slots run on the thread that turns the context's loop.
TEST_F(DudoContextTest, SlotsRunOnTheLoopThread)
{
    Poll_InitDefaultLocked();
    IDudoPoll *poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    ASSERT_NE(poll, nullptr);
    {
        Glib::RefPtr<dudo::Context> onLoop(new dudo::Context(db, poll, nullptr));
        // Neither vector needs a lock: they are filled by the slot, which runs on the loop's
        // thread, and read on that same thread.
        std::vector<std::thread::id> threads;
        std::vector<std::string> values;
        onLoop->Register(
            "/vm/count/",
            [&] {
                threads.push_back(std::this_thread::get_id());
                values.push_back(Text(onLoop->Get("/vm/count/")));
            },
            false);
        std::thread writer([this] {
            // The writer allocates a raw context for itself and shares only the database with the
            // loop's thread.
            DudoCtxH own = NULL;
            ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &own));
            for (int i = 1; i <= 3; i++) {
                ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(own, "/vm/count/", i));
            }
            Dudo_FreeCtx(own);
        });
        // Waits for the last value and not for three calls, since the slot reads the node when it
        // runs and may find a later number than the one that triggered it.
        while (values.empty() || values.back() != "3") {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 1000);
        }
        writer.join();
        for (std::thread::id id : threads) {
            EXPECT_EQ(id, std::this_thread::get_id());
        }
    }
    // The context that ran from this poll ended with the scope above, so the poll can be released
    // now, and the poll system shut down after it.
    poll->Release(poll);
    Poll_Exit();
}

}  // namespace
