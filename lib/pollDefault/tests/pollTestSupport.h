// Fixture of the default loop's tests: a clock the test moves by hand, a wait that records
// its arguments and never sleeps, and callbacks that log their names.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pollDefault.h"

namespace polltest {

// One call of the loop's wait.
struct WaitCall {
    std::vector<int> fds;
    std::vector<short> events;
    int timeoutMs;
};

// A callback: logs its name, then runs its action.
struct Callback {
    std::vector<std::string> *log;
    std::string name;
    std::function<void()> action;
};

void RunCallback(void *clientData);

// A pipe, closed on destruction; readable once it holds a byte.
struct Pipe {
    int r = -1;
    int w = -1;
    explicit Pipe(bool withData = false);
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
};

// A connected socket pair whose first end is readable and writable.
struct ReadyPair {
    int s[2] = {-1, -1};
    ReadyPair();
    ~ReadyPair();
    ReadyPair(const ReadyPair &) = delete;
    ReadyPair &operator=(const ReadyPair &) = delete;
};

const PollClassSet kMainSet = {{1, 0, 0, 0}};
const VmTimeType kStart = 1000000000;  // the fake clock's first reading

class PollTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The locked variant instead of the plain one.
    void UseLockedVariant();

    // A callback that logs name in calls_ and then runs action.
    Callback *Cb(const std::string &name, std::function<void()> action = {});

    // One turn of the loop.
    void Turn(PollClass pollClass = POLL_CLASS_MAIN, int timeout = 0);

    OmbrixStatus AddMainLoop(Callback *cb, Bool periodic, PollClassSet set = kMainSet);
    Bool RemoveMainLoop(Callback *cb, Bool periodic, PollClassSet set = kMainSet);
    OmbrixStatus AddDevice(Callback *cb, int fd, int flags, PollClassSet set = kMainSet);
    Bool RemoveDevice(Callback *cb, int flags, PollClassSet set = kMainSet);
    OmbrixStatus AddTimer(Callback *cb, int delay, Bool periodic);
    Bool RemoveTimer(Callback *cb, Bool periodic);

    // Descriptors of the last wait; fails the test when there was none.
    std::vector<int> LastWaitFds();

    std::vector<std::string> calls_;
    std::deque<Callback> callbacks_;

public:
    static VmTimeType now;
    static std::vector<WaitCall> waits;
    // Replaces the wait's result (after recording); unset: poll(2) without waiting.
    static std::function<int(struct pollfd *, nfds_t, int)> waitResult;
    static std::string warnings;
};

}  // namespace polltest
