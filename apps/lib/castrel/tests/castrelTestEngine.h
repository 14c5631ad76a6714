// What the automation library's tests share: each case that initialises the library's global
// state runs in a child process of its own and reports through its exit code, on the engine
// in in-line mode after the application's connect.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "castrelCallback.h"
#include "castrelHost.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "castrelVM.h"
#include "logLineCapture.h"
#include "onPoll.h"
#include "pollDefault.h"

namespace castrel_test {

using ombrix::test::LogLineCapture;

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

inline bool LogHas(const std::string &needle)
{
    for (const std::string &line : LogLineCapture::lines()) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The engine in in-line mode, after the application's connect.
class InlineEngine {
public:
    InlineEngine() : app(StartLikeTheApplication()), host(HostOf(ConnectApp(app))) {}
    AppHost app;
    QuibHandle host;
};

// A VM handle with its state and property cache, as the engine and the request code find it.
struct TestVM {
    TestVM()
    {
        record = CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, NULL, NULL, &handle);
        vm = (CastrelVM *)calloc(1, sizeof *vm);
        vm->vmHandleState = record;
        vm->ruxConnection = &vm->ownRuntime;
        vm->ownRuntime.awaitingHeader = 1;
        record->typeState = vm;
        record->propertyCache = new QuibPropertyList(nullptr);
    }
    QuibHandle handle = 0;
    CastrelHandleState *record;
    CastrelVM *vm;
};

}  // namespace castrel_test
