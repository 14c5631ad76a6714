// The engine in thread mode: the library's own loop thread runs operations and delivers queued
// events while client threads start operations and wait on their jobs. The ThreadSanitizer
// tree runs this file too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "castrelAsyncOps.h"
#include "castrelCallback.h"
#include "castrelEvents.h"
#include "castrelHost.h"
#include "castrelProperties.h"

namespace {

// For use inside the child process of EXPECT_EXIT: the parent sees only the exit code, so a failed
// check ends the child with 1. _exit runs no destructors, so threads still running at that moment
// do not have to be joined.
#define CHILD_CHECK(cond)                                                      \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            _exit(1);                                                          \
        }                                                                      \
    } while (0)

// FinishWithCode stores the result under this id and QuibJob_Wait reads it back under the same id,
// so both must use one value.
constexpr int JOB_RESULT_EXIT_CODE = 3004;

// No in-line mode, no event pump, no host services, no log file.
constexpr int32 kThreadModeOptions = 0x2 | QUIB_HOSTOPTION_DONT_INIT_LOGGING;

// What one job's callback saw. types[i] was delivered on threads[i]. The lock is needed because
// the delivering thread fills the vectors and the client thread reads them.
struct JobEvents {
    std::mutex lock;
    std::vector<int> types;  // in delivery order
    std::vector<std::thread::id> threads;
};

// clientData is the JobEvents on the client thread's stack, so every delivery must end before that
// loop round does. Both vectors grow under one lock, which keeps their indexes in step.
void RecordEvent(QuibHandle, int32 eventType, QuibHandle, void *clientData)
{
    JobEvents *events = static_cast<JobEvents *>(clientData);
    std::lock_guard<std::mutex> guard(events->lock);
    events->types.push_back(eventType);
    events->threads.push_back(std::this_thread::get_id());
}

// Reports progress, then finishes with the operation code as its integer result.
void ProgressThenFinish(CastrelAsyncOp *op)
{
    // The four reports give the client progress events whose place before the completion it can
    // check.
    QuibJob_SetProgress(op->jobHandle, 4);
    for (int done = 1; done <= 4; done++) {
        QuibJob_ReportProgress(op->jobHandle, done);
    }
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
}

// The operation code comes back as the job's result, so a client can tell its own job from
// another's: client 2, job 3 allocates code 1000 + 2 * 25 + 3 = 1053 and must read 1053.
void FinishWithCode(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    QuibJob_FinishWithIntegerResult(job, 0, error, JOB_RESULT_EXIT_CODE, op->asyncOpType);
}

void RunThreadMode()
{
    QuibHandle connect = QuibHost_ConnectEx(0, 3, NULL, 0, NULL, NULL, kThreadModeOptions, 0, NULL,
                                            NULL, 2, NULL, NULL, NULL);
    CHILD_CHECK(connect != 0);
    // Nothing in this test turns a poll loop by hand, so the waits below depend on the library's
    // own thread doing so.
    CHILD_CHECK(!CastrelAsyncOp_IsInlineMode());
    QuibHandle host = 0;
    CHILD_CHECK(QuibJob_Wait(connect, JOB_RESULT_HANDLE, &host, 0) == QUIB_OK);
    CHILD_CHECK(host != 0);
    Quib_ReleaseHandle(connect);

    constexpr int kClients = 4, kJobsEach = 25;
    // Clients count failures instead of ending the child, so the other clients run on; the count
    // is judged once after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    const std::thread::id mainThread = std::this_thread::get_id();
    for (int c = 0; c < kClients; c++) {
        clients.emplace_back([&, c] {
            for (int j = 0; j < kJobsEach; j++) {
                JobEvents events;
                QuibHandle job = QuibJob_CreateJobWithCallback(RecordEvent, &events);
                // Distinct for each job, from 1000 to 1099, so a result delivered to the wrong job
                // shows up as a mismatch.
                const int code = 1000 + c * kJobsEach + j;
                CastrelAsyncOp *op = CastrelAsyncOp_AllocAsyncOp(code, ProgressThenFinish,
                                                                 FinishWithCode, NULL, NULL, job);
                if (job == 0 || op == NULL) {
                    failures++;
                    continue;
                }
                CastrelAsyncOp_StartAsyncOp(op);
                int32 result = 0;
                // The wait returns only after every queued event was delivered.
                if (QuibJob_Wait(job, JOB_RESULT_EXIT_CODE, &result, 0) != QUIB_OK ||
                    result != code) {
                    failures++;
                }
                std::lock_guard<std::mutex> guard(events.lock);
                // Progress events in order, completion last, none on a client thread.
                bool ordered = !events.types.empty() && events.types.back() == 2;
                // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
                // The number of progress events is not checked: 3, 3, 2 passes, and so does 2
                // alone.
                for (size_t i = 0; i + 1 < events.types.size(); i++) {
                    ordered = ordered && events.types[i] == 3;
                }
                for (std::thread::id t : events.threads) {
                    ordered = ordered && t != std::this_thread::get_id() && t != mainThread;
                }
                if (!ordered) {
                    failures++;
                }
                Quib_ReleaseHandle(job);
            }
        });
    }
    // All clients must be done before the failures are read and before the host their jobs ran
    // under is disconnected.
    for (std::thread &t : clients) {
        t.join();
    }
    CHILD_CHECK(failures == 0);
    QuibHost_Disconnect(host);
}

TEST(CastrelThreadModeTest, ClientThreadsWaitOnJobsTheLoopThreadFinishes)
{
    // The library's global state and its loop thread stay in the child. Exit code 0 is reached
    // only when RunThreadMode returns, since a failed check exits with 1; the empty pattern puts
    // no condition on standard error.
    EXPECT_EXIT(
        {
            RunThreadMode();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
