// Test helpers of the automation library: a child process per case (the library's state
// lives for the process) and the application's in-line host connect.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelProperties.h"
#include "onPoll.h"
#include "pollDefault.h"

namespace ombrix::test {

#define CHILD_CHECK(cond)                                                      \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            _exit(1);                                                          \
        }                                                                      \
    } while (0)

// Runs body in a child process; it passes when the body returns.
inline void InChild(const std::function<void()> &body)
{
    EXPECT_EXIT(
        {
            body();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct AppHost {
    IDudoPoll *loopClass;
    DudoDbH db;
};

// The application's start: its own loop, database and host services (here none), in-line.
inline AppHost StartLikeTheApplication()
{
    Poll_InitDefault();
    AppHost app;
    app.loopClass = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
    CHILD_CHECK(Dudo_AllocDb(&app.db) >= 0);
    return app;
}

inline QuibHandle ConnectApp(const AppHost &app, int32 hostType = 3, const char *hostName = NULL)
{
    return QuibHost_ConnectEx(0, hostType, hostName, 0, NULL, NULL, 0x2203, 0, app.loopClass,
                              app.db, 0, NULL, NULL, NULL);
}

// In-line mode: the client turns the loop until the job's selectable object is readable.
inline void PumpUntilDone(QuibHandle job)
{
    int fd = QuibJob_GetSelectableObject(job);
    CHILD_CHECK(fd >= 0);
    Bool done = FALSE;
    while (QuibJob_CheckCompletion(job, &done) == QUIB_OK && !done) {
        Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
    }
}

inline QuibHandle HostOf(QuibHandle job)
{
    PumpUntilDone(job);
    QuibHandle host = 0;
    CHILD_CHECK(QuibJob_GetError(job) == QUIB_OK);
    CHILD_CHECK(Quib_GetProperties(job, JOB_RESULT_HANDLE, &host, 0) == QUIB_OK);
    Quib_ReleaseHandle(job);
    return host;
}

class InlineEngine {
public:
    InlineEngine() : app(StartLikeTheApplication()), host(HostOf(ConnectApp(app))) {}
    AppHost app;
    QuibHandle host;
};

}  // namespace ombrix::test
