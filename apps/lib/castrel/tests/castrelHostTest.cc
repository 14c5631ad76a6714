// The library's global state lives for the process, so each case that initialises it runs in
// a child process of its own and reports through its exit code.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "asyncsocket.h"
#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelProperties.h"
#include "castrelTestEngine.h"
#include "castrelVM.h"
#include "preference.h"
#include "logLineCapture.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "vmhsQuib.h"
#include "vmhsVMCb.h"

using ombrix::test::LogLineCapture;
using namespace castrel_test;

namespace {

// Exercises connecting and disconnecting, asynchronous operations, the replies of a VM process and
// the small public calls. Most tests build either an application-style host or an in-line engine
// in a child, start operations whose callbacks note what ran, and then check the job or the notes.
// Replies are fed in by hand: a replaced receiver records what the library wants to read, and
// Deliver supplies those bytes. The notes are kept in globals, which a test clears before it
// relies on them. This one is the time in microseconds that both fake clocks return.
uint64 fakeNow;
// Serves the asynchronous operations, while FakePollClock serves the poll loop. Both read fakeNow,
// so one addition moves the two together and a timer cannot fire at a time the operations do not
// agree with.
uint64 FakeClock()
{
    return fakeNow;
}
VmTimeType FakePollClock()
{
    return (VmTimeType)fakeNow;
}

TEST(CastrelHostTest, ApplicationConnectGivesTheHostHandleThenDisconnects)
{
    InChild([] {
        LogLineCapture log;
        AppHost app = StartLikeTheApplication();
        QuibHandle host = HostOf(ConnectApp(app));
        CHILD_CHECK(Quib_GetHandleType(host) == CASTREL_HANDLE_TYPE_HOST);
        int32 type = 0;
        CHILD_CHECK(Quib_GetProperties(host, QUIB_PROPERTY_HOST_HOSTTYPE, &type, 0) == QUIB_OK);
        CHILD_CHECK(type == 3);
        // The class and the database must be the very ones the application handed in, not ones the
        // library made for itself.
        CHILD_CHECK(Quib_GetGlobalEventLoopClass() == app.loopClass);
        CHILD_CHECK(Quib_GetGlobalDb() == app.db);
        CHILD_CHECK(Quib_GetConnectedHostCount() == 1);

        QuibHost_Disconnect(host);
        CHILD_CHECK(Quib_GetConnectedHostCount() == 0);
        CHILD_CHECK(Quib_IsHandleDeleted(host));
        // Cleared so that the line looked for next can only come from the call on the stale
        // handle, not from the disconnect that worked.
        LogLineCapture::clear();
        QuibHost_Disconnect(host);  // a stale handle: only logged
        CHILD_CHECK(LogHas("QuibHostDisconnect"));
        CHILD_CHECK(Quib_GetConnectedHostCount() == 0);
        // A zero handle is accepted and must not push the count below zero.
        QuibHost_Disconnect(0);
        CHILD_CHECK(Quib_GetConnectedHostCount() == 0);
    });
}

TEST(CastrelHostTest, SecondConnectSkipsInitialisation)
{
    InChild([] {
        LogLineCapture log;
        AppHost app = StartLikeTheApplication();
        QuibHandle first = HostOf(ConnectApp(app));
        CHILD_CHECK(LogHas("Castrel Init"));
        // Without this the first connect's "Castrel Init" line would still be in the log and the
        // check after the second connect would fail.
        LogLineCapture::clear();
        QuibHandle second = HostOf(ConnectApp(app));
        CHILD_CHECK(!LogHas("Castrel Init"));
        // The second connect still gives a host of its own: the handles differ and both are
        // counted, so each needs its own disconnect.
        CHILD_CHECK(first != second && Quib_GetConnectedHostCount() == 2);
        QuibHost_Disconnect(first);
        QuibHost_Disconnect(second);
    });
}

TEST(CastrelHostTest, InlineModeWithoutLoopClassInitialisesNothing)
{
    InChild([] {
        Poll_InitDefault();
        // Option 0x1 asks for in-line mode, which needs the caller's loop class, and none is
        // given. The connect returns 0 instead of a job that carries an error, so there is nothing
        // to wait for or release.
        CHILD_CHECK(QuibHost_ConnectEx(0, 3, NULL, 0, NULL, NULL, 0x1, 0, NULL, NULL, 0, NULL, NULL,
                                       NULL) == 0);
        CHILD_CHECK(!Quib_IsInitialized());
        CHILD_CHECK(Quib_GetGlobalEventLoopClass() == NULL && Quib_GetGlobalDb() == NULL);
    });
}

TEST(CastrelHostTest, EventPumpOptionsUseTheLibrarysOwnClass)
{
    InChild([] {
        // 0x9: the event pump clears in-line mode; no host services (0x2).
        QuibHandle job = QuibHost_ConnectEx(0, 3, NULL, 0, NULL, NULL, 0x9 | 0x2 | 0x40, 0, NULL,
                                            NULL, 0, NULL, NULL, NULL);
        CHILD_CHECK(job != 0);
        // No loop class or database was passed in, as in the test before, yet here the library
        // provides both.
        CHILD_CHECK(Quib_GetGlobalEventLoopClass() != NULL && Quib_GetGlobalDb() != NULL);
        CHILD_CHECK(!CastrelAsyncOp_IsInlineMode());
        // 0x1 was part of the 0x9 passed in, so the stored options are not simply the caller's.
        CHILD_CHECK((Quib_GetGlobalOptions() & 0x1) == 0);
        int fd = QuibJob_GetSelectableObject(job);
        Bool done = FALSE;
        // The job moves on only while this thread pumps. The loop also ends if the completion
        // check itself fails, and the result check below then catches it.
        while (QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done) {
            CastrelAsyncOpPumpOnce(NULL);
        }
        CHILD_CHECK(fd >= 0);
        QuibHandle host = 0;
        // The host handle is read from the job, so this must come before the job is released.
        CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &host, 0) == QUIB_OK && host != 0);
        Quib_ReleaseHandle(job);
        QuibHost_Disconnect(host);
    });
}

// A refused host type still yields a job, and its error tells unsupported types
// (QUIB_E_NOT_SUPPORTED) from unknown ones such as 0 and 99 (QUIB_E_INVALID_ARG). Type 1 stands
// for the default, which depends on the host name.
TEST(CastrelHostTest, HostTypesFinishTheirJob)
{
    struct Case {
        int32 hostType;
        const char *hostName;
        QuibError error;
    } cases[] = {
        {3, NULL, QUIB_OK},
        {4, NULL, QUIB_OK},
        {1, NULL, QUIB_OK},                                   // default: local
        {1, "HTTPS://server.example", QUIB_E_NOT_SUPPORTED},  // default: 10
        {2, "server.example", QUIB_E_NOT_SUPPORTED},
        {5, NULL, QUIB_E_NOT_SUPPORTED},
        {6, NULL, QUIB_E_NOT_SUPPORTED},
        {7, NULL, QUIB_E_NOT_SUPPORTED},
        {10, NULL, QUIB_E_NOT_SUPPORTED},
        {0, NULL, QUIB_E_INVALID_ARG},
        {99, NULL, QUIB_E_INVALID_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hostType);
        InChild([&] {
            AppHost app = StartLikeTheApplication();
            QuibHandle job = ConnectApp(app, c.hostType, c.hostName);
            CHILD_CHECK(job != 0);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            QuibHandle host = 0;
            // The return value is ignored because a failed job has no host to give; host then
            // keeps its 0.
            Quib_GetProperties(job, JOB_RESULT_HANDLE, &host, 0);
            CHILD_CHECK((host != 0) == (c.error == QUIB_OK));
            Quib_ReleaseHandle(job);
            // For the failed cases this is a disconnect of 0, which leaves the count alone, so one
            // check serves all the rows.
            QuibHost_Disconnect(host);
            CHILD_CHECK(Quib_GetConnectedHostCount() == 0);
        });
    }
}

// An http or https prefix gives 10 whatever its letter case, any other name gives 2, and an empty
// or NULL name gives 3. Nothing global is initialised, so this runs without a child.
TEST(CastrelHostTest, DefaultHostType)
{
    struct Case {
        const char *hostName;
        int32 type;
    } cases[] = {
        {"http://server.example", 10},
        {"HTTPS://server.example", 10},
        {"server.example", 2},
        {"", 3},
        {NULL, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QuibGetDefaultHostType(c.hostName), c.type) << (c.hostName ? c.hostName : "NULL");
    }
}

// One pass turns each pair of slashes into one and does not look again at what it wrote. "///" is
// a pair and a single slash and so becomes "//", and "////" is two pairs and also becomes "//".
TEST(CastrelHostTest, RemoveDoubleSlashes)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"/a//b///c", "/a/b//c"},
        {"/a/b", "/a/b"},
        {"////", "//"},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string path = c.in;
        // The text is shortened in place through the raw buffer. The string's own size does not
        // follow, so the result is compared by c_str() and not as a std::string.
        QuibRemoveDoubleSlashes(path.data());
        EXPECT_STREQ(path.c_str(), c.out);
    }
    QuibRemoveDoubleSlashes(NULL);
}

// Record adds "run <type>" and RecordDone adds "done <type> <error>", so one list shows both what
// happened and in which order.
std::vector<std::string> order;

// Finishes the operation from inside its own run function, so the completion callback's note comes
// right after this one.
void Record(CastrelAsyncOp *op)
{
    order.push_back("run " + std::to_string(op->asyncOpType));
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
}

void RecordDone(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    (void)job;
    order.push_back("done " + std::to_string(op->asyncOpType) + " " + std::to_string(error));
}

TEST(CastrelAsyncOpsTest, InlineStartRunsAndCookiesCount)
{
    InChild([] {
        InlineEngine engine;
        order.clear();
        uint64 cookies[3];
        for (int i = 0; i < 3; i++) {
            CastrelAsyncOp *op =
                CastrelAsyncOp_AllocAsyncOp(100 + i, Record, RecordDone, NULL, NULL, 0);
            cookies[i] = op->cookie;
            CastrelAsyncOp_StartAsyncOp(op);
            // Ran and finished before the start returned.
            CHILD_CHECK(order.size() == (size_t)(2 * (i + 1)));
        }
        // Cookies count up from 0 in a new process, which is one reason this test needs a child of
        // its own.
        CHILD_CHECK(cookies[0] == 0 && cookies[1] == 1 && cookies[2] == 2);
        CHILD_CHECK(order[0] == "run 100" && order[1] == "done 100 0");
        // An operation without a run function is not an error for the caller: it completes with
        // error 1, so the note reads "done 5 1".
        CastrelAsyncOp *cancelled = CastrelAsyncOp_AllocAsyncOp(5, NULL, RecordDone, NULL, NULL, 0);
        CastrelAsyncOp_StartAsyncOp(cancelled);
        CHILD_CHECK(order.back() == "done 5 1");
        CHILD_CHECK(CastrelAsyncOp_PendingCount() == 0 && CastrelAsyncOp_ActiveCount() == 0);
        CastrelAsyncOp_FlushAsyncOps(TRUE);  // in-line: returns at once
    });
}

TEST(CastrelAsyncOpsTest, GenericCompletionFinishesTheJob)
{
    InChild([] {
        InlineEngine engine;
        QuibHandle job = 0;
        CHILD_CHECK(QuibJob_Create(&job) == QUIB_OK);
        // The job is handed over at allocation, and the generic completion passes the operation's
        // error on to it. The test itself never finishes the job.
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
            100, [](CastrelAsyncOp *o) { CastrelAsyncOp_FinishAsyncOp(QUIB_E_FILE_ERROR, o); },
            CastrelAsyncOp_GenericCompletion, NULL, NULL, job);
        CastrelAsyncOp_StartAsyncOp(op);
        PumpUntilDone(job);
        CHILD_CHECK(QuibJob_GetError(job) == QUIB_E_FILE_ERROR);
        Quib_ReleaseHandle(job);
    });
}

TEST(CastrelAsyncOpsTest, RunDelayedOps)
{
    // Operations 100 to 103 are queued with masks 0x1, 0x8, 0x2 and 0x8. Mask 0x8 matches 101 and
    // 103, but without runAll just the first match runs and 103 stays queued. Mask 0x10 matches
    // none, and the ones kept hold their order.
    struct Case {
        uint32 mask;
        Bool runAll;
        std::vector<std::string> ran;
        std::vector<int32> keptInOrder;
    } cases[] = {
        {0x8, FALSE, {"run 101"}, {100, 102, 103}},
        {0x8, TRUE, {"run 101", "run 103"}, {100, 102}},
        {0xFFFF, FALSE, {"run 100"}, {101, 102, 103}},
        {0x10, TRUE, {}, {100, 101, 102, 103}},
    };
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            CastrelAsyncOp *list[2] = {NULL, NULL};
            uint32 masks[] = {0x1, 0x8, 0x2, 0x8};
            for (int i = 0; i < 4; i++) {
                QuibAsyncOp_DelayOp(
                    list, CastrelAsyncOp_AllocAsyncOp(100 + i, Record, NULL, NULL, NULL, 0),
                    masks[i]);
            }
            order.clear();
            QuibAsyncOp_RunDelayedOps(list, c.mask, c.runAll);
            CHILD_CHECK(order == c.ran);
            std::vector<int32> kept;
            // list[0] is the head of the chain that next links. Reading it leaves the queue
            // unchanged.
            for (CastrelAsyncOp *op = list[0]; op != NULL; op = op->next) {
                kept.push_back(op->asyncOpType);
            }
            CHILD_CHECK(kept == c.keptInOrder);
            // Runs whatever the case kept, so that no delayed operation is left when the engine
            // goes away.
            QuibAsyncOp_RunDelayedOps(list, 0xFFFF, TRUE);
        });
    }
}

void Hold(CastrelAsyncOp *op)
{
    (void)op;  // stays active until the test finishes it
}

// Each tick adds an equal share of 95, rounded down. With two ticks expected the first gives 95 /
// 2 = 47, and with five it gives 95 / 5 = 19. At 250 ms the fifth tick reaches 95, and the sixth
// and seventh must not pass it.
TEST(CastrelAsyncOpsTest, FakeProgressRisesToAtMost95OnTheClock)
{
    struct Case {
        int32 intervalMs;
        int32 expectedInterval;
        int32 ticks;
        int firstPercent;
        int lastPercent;
    } cases[] = {
        {1000, 1000, 1, 47, 47},  // 1,000 ms by default: two ticks expected
        {0, 1000, 1, 47, 47},     // 0 becomes 1000
        {-5, 1000, 1, 47, 47},    // so does a negative interval
        {2000, 2000, 1, 95, 95},  // one tick expected: the first reports 95
        {250, 250, 7, 19, 95},    // five ticks expected: past them it stays at 95
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.intervalMs);
        InChild([&] {
            // The clocks and the interval are set before the engine starts, so nothing in it is
            // ever timed by the real clock.
            fakeNow = 1000000;
            CastrelAsyncOp_SetClock(FakeClock);
            PollDefault_SetClock(FakePollClock);
            QuibConfig_SetInt("quib.fakeProgressIntervalInMs", c.intervalMs);
            InlineEngine engine;
            CHILD_CHECK(CastrelAsyncOp_GetFakeProgressIntervalMs() == c.expectedInterval);
            QuibHandle job = 0;
            CHILD_CHECK(QuibJob_Create(&job) == QUIB_OK);
            CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(
                15, Hold, CastrelAsyncOp_GenericCompletion, NULL, NULL, job);
            CastrelAsyncOp_StartAsyncOp(op);
            // The flag shows that this operation has its progress faked. Hold leaves it active, so
            // the ticks have something to report on.
            CHILD_CHECK(op->flags & CASTREL_ASYNCOP_FAKE_PROGRESS);
            int last = 0;
            for (int tick = 0; tick < c.ticks; tick++) {
                // Moves the time on by exactly one interval, in microseconds: 250 ms adds 250,000.
                fakeNow += (uint64)c.expectedInterval * 1000;
                int before = op->ticks;
                // The clock stands still in here, so the loop is turned until the operation has
                // counted the one tick that is due.
                while (op->ticks == before) {
                    Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
                }
                int percent = 0;
                CHILD_CHECK(QuibJob_GetPercentDone(job, &percent) == QUIB_OK);
                CHILD_CHECK(percent >= last && percent <= 95);
                if (tick == 0) {
                    CHILD_CHECK(percent == c.firstPercent);
                }
                last = percent;
            }
            CHILD_CHECK(last == c.lastPercent);
            // Hold never finishes the operation, so the test does it here; otherwise the wait for
            // the job would not end.
            CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
            PumpUntilDone(job);
            Quib_ReleaseHandle(job);
        });
    }
}

std::vector<std::pair<void *, int>> receives;
// Takes the place of the socket read. It notes where the library wants bytes and how many, and
// delivers nothing itself; Deliver copies them in afterwards.
int RecordReceive(AsyncSocket *, void *buffer, int length, void *, void *)
{
    receives.emplace_back(buffer, length);
    return 0;
}

// A non-null marker, not a real socket. It must never be dereferenced, and RecordReceive ignores
// it.
AsyncSocket *const kSocket = (AsyncSocket *)0x1;

// Delivers message to the reader as a socket would: the header, then what it asks for.
void Deliver(const TestVM &vm, const std::vector<uint8> &message)
{
    receives.clear();
    memcpy(vm.vm->ownRuntime.replyHeader, message.data(), 51);
    CastrelReceiveReply(vm.vm->ownRuntime.replyHeader, 51, kSocket, (void *)(uintptr_t)vm.handle);
    // A last request for some other buffer than replyHeader is a request for the body. If the
    // library asked for the next header, or for nothing after a bad one, there is no body to
    // deliver.
    if (!receives.empty() && receives.back().first != vm.vm->ownRuntime.replyHeader) {
        auto [buffer, length] = receives.back();
        // Copies as many bytes as the library asked for, so message has to hold at least 51 +
        // length bytes.
        memcpy(buffer, message.data() + 51, length);
        CastrelReceiveReply(buffer, length, kSocket, (void *)(uintptr_t)vm.handle);
    }
}

// Builds a reply with a 51-byte header and a body of zeros, so a body of 8 makes 59 bytes. The
// cookie names the operation being answered, and event marks the message as an event instead of a
// final reply.
std::vector<uint8> Response(uint64 cookie, uint32 error, uint32 bodyLength, bool event = false)
{
    QuibCommandResponseHeader header;
    QuibMsg_InitResponseHeader(&header, NULL, error, 0, 51 + bodyLength);
    header.requestCookie = cookie;
    header.commonHeader.bodyLength = bodyLength;
    if (event) {
        header.commonHeader.commonFlags |= QUIBMSG_COMMON_FLAG_EVENT;
    }
    std::vector<uint8> bytes(51 + bodyLength, 0);
    memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

TEST(CastrelAsyncOpsTest, ReplyFinishesOnlyAnOperationOfItsOwnVM)
{
    InChild([] {
        InlineEngine engine;
        CastrelReceiveReply_SetReceiver(RecordReceive);
        TestVM mine, other;
        order.clear();
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(100, Hold, RecordDone, NULL, mine.vm, 0);
        CastrelAsyncOp_StartAsyncOp(op);

        // The cookie is right but the reply arrives on the other VM's handle, so the operation
        // must stay active: a cookie alone does not identify its owner.
        Deliver(other, Response(op->cookie, 3, 0));  // another VM's process names it
        CHILD_CHECK(order.empty() && CastrelAsyncOp_ActiveCount() == 1);
        std::vector<uint8> bad = Response(op->cookie, 3, 0);
        // Changes the first byte, while the cookie and the error stay valid.
        bad[0] ^= 0xFF;  // a header that fails validation
        Deliver(mine, bad);
        CHILD_CHECK(order.empty());
        CHILD_CHECK(receives.empty());  // nothing more is read: the stream cannot be framed

        Deliver(mine, Response(op->cookie, 7, 8));
        CHILD_CHECK(order.size() == 1 && order[0] == "done 100 7");
        // After the body the library asks for 51 bytes again, which is the header of the next
        // reply.
        CHILD_CHECK(receives.back().second == 51);
        CHILD_CHECK(mine.vm->ownRuntime.message == NULL);
    });
}

// A successful power-off reply alone leaves the operation active. It finishes at once if the
// options say not to wait for scripts, or if the reply carries an error such as 3006, since no
// stop will follow then.
TEST(CastrelAsyncOpsTest, PowerOffReplyWaitsForTheStopUnlessItFailed)
{
    struct Case {
        uint32 error;
        uint32 powerOptions;
        bool finished;
    } cases[] = {{0, 0, false}, {0, QUIB_POWEROP_DONT_WAIT_FOR_SCRIPTS, true}, {3006, 0, true}};
    for (const Case &c : cases) {
        InChild([&] {
            InlineEngine engine;
            CastrelReceiveReply_SetReceiver(RecordReceive);
            TestVM vm;
            order.clear();
            CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(1, Hold, RecordDone, NULL, vm.vm, 0);
            // The power options are stored as raw bytes at the start of opSpecific and have to be
            // there before the reply is handled.
            memcpy(op->opSpecific, &c.powerOptions, sizeof c.powerOptions);
            CastrelAsyncOp_StartAsyncOp(op);
            Deliver(vm, Response(op->cookie, c.error, 0));
            CHILD_CHECK(order.size() == (c.finished ? 1u : 0u));
        });
    }
}

TEST(CastrelAsyncOpsTest, ProgressIsReadOnlyFromAWholeProgressEvent)
{
    InChild([] {
        InlineEngine engine;
        TestVM vm;
        QuibHandle job = 0;
        CHILD_CHECK(QuibJob_Create(&job) == QUIB_OK);
        CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(100, Hold, NULL, NULL, vm.vm, job);
        CastrelAsyncOp_StartAsyncOp(op);
        for (uint32 body : {12u, 20u}) {  // 63 bytes: too short; 71: whole
            std::vector<uint8> event = Response(0, 0, body, true);
            // total occupies bytes 55 to 62 and done bytes 63 to 70. A 12-byte body ends the
            // message at 63, just before done, while a 20-byte body ends it at 71 and holds both.
            // Then 50 of 200 gives 25 percent.
            int64 total = 200, done = 50;
            memcpy(event.data() + 55, &total, sizeof total);
            if (body == 20) {
                memcpy(event.data() + 63, &done, sizeof done);
            }
            // message points into a vector of this loop turn, so it is reset right after the call
            // and never outlives the bytes.
            vm.vm->ownRuntime.message = event.data();
            CastrelAsyncOpReportProgress(op);
            vm.vm->ownRuntime.message = NULL;
            int percent = -1;
            CHILD_CHECK(QuibJob_GetPercentDone(job, &percent) == QUIB_OK);
            CHILD_CHECK(percent == (body == 20 ? 25 : 0));
        }
        CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
        Quib_ReleaseHandle(job);
    });
}

TEST(CastrelAsyncOpsTest, HostServicesFindAnOpenVMHandle)
{
    InChild([] {
        InlineEngine engine;
        char path[] = "/tmp/castrelSeamXXXXXX.rux";
        // The file must really exist. The 4 is the length of the ".rux" suffix, which mkstemps
        // leaves in place after the Xs it replaces.
        int fd = mkstemps(path, 4);
        CHILD_CHECK(fd >= 0);
        close(fd);
        TestVM vm;
        // The record gets a heap copy of its own and not a pointer to this function's array.
        vm.record->configPath = strdup(path);
        LogLineCapture log;
        QuibHandle found = 0;
        CHILD_CHECK(Quib_GetExistingHandleForPathName(NULL, path, 3, &found));
        CHILD_CHECK(found == vm.handle);
        VMHSQuib_ReleaseHandle(found);
        CHILD_CHECK(VMHSVMUpdateCastrelKeyForVM(path, NULL) == DUDO_S_OK);
        CHILD_CHECK(LogHas("open automation handle"));
        // The text checked above is also part of "no open automation handle", so the first check
        // alone would not tell the two messages apart.
        CHILD_CHECK(!LogHas("no open automation handle"));
        unlink(path);
    });
}

// The job handle travels in the pointer itself, so there is nothing to free.
void FinishFromTheLoop(void *clientData)
{
    QuibJob_FinishWithError((QuibHandle)(uintptr_t)clientData, 0, QUIB_E_CANCELLED);
}

TEST(CastrelHostTest, InlineWaitTurnsTheCallersLoop)
{
    InChild([] {
        InlineEngine engine;
        QuibHandle job = 0;
        CHILD_CHECK(QuibJob_Create(&job) == QUIB_OK);
        // Only a turn of this thread's loop finishes the job: a blocking wait never returns.
        CHILD_CHECK(Poll_CB_RTime(FinishFromTheLoop, (void *)(uintptr_t)job, 0, FALSE, NULL) ==
                    OMBRIX_STATUS_SUCCESS);
        // QUIB_E_CANCELLED comes only from FinishFromTheLoop, so this result proves that the wait
        // ran the callback.
        CHILD_CHECK(QuibJob_Wait(job, 0) == QUIB_E_CANCELLED);
        Quib_ReleaseHandle(job);
    });
}

std::string registeredPath;

// Stands in for the back-end's register and unregister slots. It notes the operation type and the
// path from the first slot, for instance "80 /vms/a.rux", and then finishes with success.
void RegisterOnBackEnd(CastrelAsyncOp *op)
{
    registeredPath = std::to_string(op->asyncOpType) + " " + op->slots[0].text;
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
}

TEST(CastrelHostTest, RegisteringVMsGoesThroughTheBackEnd)
{
    InChild([] {
        InlineEngine engine;
        // The first row has valid arguments but a table without these slots, which gives
        // QUIB_E_NOT_SUPPORTED. The last three have the slots but a bad path or host, and must be
        // refused before the slot is called.
        struct Case {
            bool registering;
            bool withSlots;
            QuibHandle host;
            const char *path;
            QuibError error;
        } cases[] = {
            {true, false, engine.host, "/vms/a.rux", QUIB_E_NOT_SUPPORTED},
            {true, true, engine.host, "/vms/a.rux", QUIB_OK},
            {false, true, engine.host, "/vms/b.rux", QUIB_OK},
            {true, true, engine.host, NULL, QUIB_E_INVALID_ARG},
            {true, true, engine.host, "/vms/\xff.rux", QUIB_E_INVALID_UTF8_STRING},
            {false, true, 0, "/vms/a.rux", QUIB_E_INVALID_ARG},
        };
        CastrelHandleState *record =
            CastrelSDKGetHandleState(engine.host, CASTREL_HANDLE_TYPE_HOST, NULL);
        const CastrelHandleOps *backEnd = record->ops;
        // The back-end's table is copied and only the copy is changed, so the table itself stays
        // as it was. The cast relies on the handle operations being the base at the start of
        // CastrelHostOps.
        CastrelHostOps withSlots = *(const CastrelHostOps *)backEnd;
        withSlots.registerVM = withSlots.unregisterVM = RegisterOnBackEnd;
        for (const Case &c : cases) {
            registeredPath.clear();
            record->ops = c.withSlots ? &withSlots.base : backEnd;
            QuibHandle job = c.registering ? QuibHost_RegisterVM(c.host, c.path, NULL, NULL)
                                           : QuibHost_UnregisterVM(c.host, c.path, NULL, NULL);
            CHILD_CHECK(job != 0);
            PumpUntilDone(job);
            CHILD_CHECK(QuibJob_GetError(job) == c.error);
            std::string expected =
                std::to_string(c.registering ? 80 : 81) + " " + (c.path ? c.path : "");
            // 80 is registering and 81 is unregistering. A refused case must leave the text empty,
            // which shows that the back-end never saw the call.
            CHILD_CHECK(registeredPath == (c.error == QUIB_OK ? expected : ""));
            Quib_ReleaseHandle(job);
        }
        // withSlots lives on this function's stack, so the host must have its own table back
        // before the function returns and the engine is torn down.
        record->ops = backEnd;
    });
}

// Only a host a back-end took has back-end slots; one with its type's operations has none,
// so nothing reads a slot past the end of them.
TEST(CastrelHostTest, OnlyABackEndsHostHasAHostTable)
{
    InChild([] {
        InlineEngine engine;
        CHILD_CHECK(CastrelGetHostOps(CastrelSDKGetHandleState(
                        engine.host, CASTREL_HANDLE_TYPE_HOST, NULL)) != NULL);
        QuibHandle plain = 0;
        // This handle has the host type but was allocated directly, without a connect, so no
        // back-end has taken it.
        CastrelHandleState *record =
            CastrelAllocateHandle(CASTREL_HANDLE_TYPE_HOST, NULL, NULL, &plain);
        CHILD_CHECK(record != NULL && CastrelGetHostOps(record) == NULL);
        Quib_ReleaseHandle(plain);
    });
}

TEST(CastrelHostTest, SmallPublicOperations)
{
    InChild([] {
        InlineEngine engine;
        struct Case {
            int32 type;
            QuibError error;
        } cases[] = {
            {CASTREL_HANDLE_TYPE_JOB, QUIB_OK},
            {CASTREL_HANDLE_TYPE_PROPERTY_LIST, QUIB_OK},
            {CASTREL_HANDLE_TYPE_HOST, QUIB_E_FAIL},
            {99, QUIB_E_FAIL},
        };
        for (const Case &c : cases) {
            // 7 is a marker. Success must replace it with another non-zero handle, while a failure
            // may leave it or write 0.
            QuibHandle object = 7;
            CHILD_CHECK(Quib_CreateTemporaryObject(c.type, &object) == c.error);
            CHILD_CHECK((c.error == QUIB_OK) == (object != 0 && object != 7));
            if (c.error == QUIB_OK) {
                CHILD_CHECK(Quib_GetHandleType(object) == c.type);
                Quib_ReleaseHandle(object);
            }
        }
        CHILD_CHECK(Quib_CreateTemporaryObject(CASTREL_HANDLE_TYPE_JOB, NULL) ==
                    QUIB_E_INVALID_ARG);
        // The application hands in no host services: the arguments are refused, not dropped.
        const char *args[] = {"-x", NULL};
        CHILD_CHECK(QuibSetVMProcessArgs(NULL, args) == QUIB_E_DUDO);

        Preference_Init();
        // No path preference has been set yet, and the answer is NULL and not an empty string.
        CHILD_CHECK(QuibGetProductFullPath() == NULL);
        Preference_SetFromString("ombrix.fullpath=/Applications/Ombrix Halvar.app", TRUE);
        char *fullPath = QuibGetProductFullPath();
        CHILD_CHECK(fullPath != NULL && strcmp(fullPath, "/Applications/Ombrix Halvar.app") == 0);
        // The returned text belongs to the caller, as do the versions below, so each is freed
        // here.
        free(fullPath);
        Preference_SetFromString("product.version=3.0.0", TRUE);
        Preference_SetFromString("trestle.product.version=3.1.0", TRUE);
        // Both versions are set, and without quib.config.version the general product.version wins:
        // 3.0.0. Once that preference is 8, the same call gives trestle.product.version instead:
        // 3.1.0.
        char *version = QuibGetTrestleProductVersion();
        CHILD_CHECK(version != NULL && strcmp(version, "3.0.0") == 0);
        free(version);
        Preference_SetFromString("quib.config.version=8", TRUE);
        version = QuibGetTrestleProductVersion();
        CHILD_CHECK(version != NULL && strcmp(version, "3.1.0") == 0);
        free(version);
        // The preferences set above do not supply a version for this product, so the result is
        // NULL.
        CHILD_CHECK(QuibGetDroverProductVersion() == NULL);
    });
}

}  // namespace
