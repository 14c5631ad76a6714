/*
 * Runs the default loop against a fake clock and a recording wait, so that tests decide what time
 * it is and never sleep. The loop takes plain function pointers, which cannot carry a fixture, so
 * the clock, the recorded waits and the captured warnings are static members that SetUp resets for
 * each test. The Add and Remove helpers register RunCallback with a Callback as its client data; a
 * Turn then leaves the names of the callbacks that ran in calls_.
 */
#include "pollTestSupport.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "testSupport.h"

namespace polltest {

VmTimeType PollTest::now;
std::vector<WaitCall> PollTest::waits;
std::function<int(struct pollfd *, nfds_t, int)> PollTest::waitResult;
std::string PollTest::warnings;

namespace {

VmTimeType FakeClock()
{
    return PollTest::now;
}

int RecordingWait(struct pollfd *fds, nfds_t count, int timeoutMs)
{
    WaitCall call;
    for (nfds_t i = 0; i < count; i++) {
        call.fds.push_back(fds[i].fd);
        call.events.push_back(fds[i].events);
    }
    call.timeoutMs = timeoutMs;
    // Recorded before waitResult runs, so a replacement finds its own call in waits.back().
    PollTest::waits.push_back(call);
    if (PollTest::waitResult) {
        return PollTest::waitResult(fds, count, timeoutMs);
    }
    // A timeout of 0 replaces the one asked for: real descriptors are checked, but the test does
    // not block.
    return poll(fds, count, 0);
}

void CaptureWarning(const char *fmt, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, args);
    PollTest::warnings += text;
}

}  // namespace

void RunCallback(void *clientData)
{
    Callback *cb = static_cast<Callback *>(clientData);
    // Logged before the action, so callbacks run from inside the action appear after this name.
    cb->log->push_back(cb->name);
    if (cb->action) {
        cb->action();
    }
}

Pipe::Pipe(bool withData)
{
    int fds[2];
    // EXPECT, since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(pipe(fds), 0);
    r = fds[0];
    w = fds[1];
    if (withData) {
        EXPECT_EQ(write(w, "x", 1), 1);
    }
}

Pipe::~Pipe()
{
    // An end set to -1 is skipped, so a test may close it early and mark it so.
    if (r >= 0) {
        close(r);
    }
    if (w >= 0) {
        close(w);
    }
}

ReadyPair::ReadyPair()
{
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    // The byte written to s[1] arrives at s[0] and makes that end readable.
    EXPECT_EQ(write(s[1], "x", 1), 1);
}

ReadyPair::~ReadyPair()
{
    close(s[0]);
    close(s[1]);
}

void PollTest::SetUp()
{
    now = kStart;
    waits.clear();
    waitResult = nullptr;
    warnings.clear();
    PollDefault_SetClock(FakeClock);
    PollDefault_SetWait(RecordingWait);
    Log_RegisterBasicFunctions(ombrix::test::LogLineToStderr, CaptureWarning);
    Poll_InitDefault();
}

void PollTest::TearDown()
{
    // The loop ends while the fake clock and wait are still installed; only then are they taken
    // out.
    Poll_Exit();
    PollDefault_SetClock(NULL);
    PollDefault_SetWait(NULL);
    ombrix::test::LogToStderr();
    waitResult = nullptr;
}

void PollTest::UseLockedVariant()
{
    Poll_Exit();
    Poll_InitDefaultLocked();
}

Callback *PollTest::Cb(const std::string &name, std::function<void()> action)
{
    // A deque keeps its elements in place when it grows at the end, so pointers handed out earlier
    // stay valid as client data.
    callbacks_.push_back(Callback{&calls_, name, std::move(action)});
    return &callbacks_.back();
}

void PollTest::Turn(PollClass pollClass, int timeout)
{
    Poll_LoopTimeout(FALSE, NULL, pollClass, timeout);
}

OmbrixStatus PollTest::AddMainLoop(Callback *cb, Bool periodic, PollClassSet set)
{
    return Poll_Callback(set, periodic ? POLL_FLAG_PERIODIC : 0, RunCallback, cb, POLL_MAIN_LOOP, 0,
                         NULL);
}

Bool PollTest::RemoveMainLoop(Callback *cb, Bool periodic, PollClassSet set)
{
    return Poll_CallbackRemove(set, periodic ? POLL_FLAG_PERIODIC : 0, RunCallback, cb,
                               POLL_MAIN_LOOP);
}

OmbrixStatus PollTest::AddDevice(Callback *cb, int fd, int flags, PollClassSet set)
{
    return Poll_Callback(set, flags, RunCallback, cb, POLL_DEVICE, fd, NULL);
}

Bool PollTest::RemoveDevice(Callback *cb, int flags, PollClassSet set)
{
    return Poll_CallbackRemove(set, flags, RunCallback, cb, POLL_DEVICE);
}

OmbrixStatus PollTest::AddTimer(Callback *cb, int delay, Bool periodic)
{
    return Poll_CB_RTime(RunCallback, cb, delay, periodic, NULL);
}

Bool PollTest::RemoveTimer(Callback *cb, Bool periodic)
{
    return Poll_CB_RTimeRemove(RunCallback, cb, periodic);
}

std::vector<int> PollTest::LastWaitFds()
{
    EXPECT_FALSE(waits.empty());
    // EXPECT does not stop the test, and back() on an empty vector is undefined, hence the empty
    // result.
    return waits.empty() ? std::vector<int>() : waits.back().fds;
}

}  // namespace polltest
