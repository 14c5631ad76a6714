// A download client context for the tests: its hooks register on the Poll default loop of the
// test, its log lines are kept, and Run turns the loop until a condition holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdsClient.h"
#include "pollRegistry.h"
#include "testSupport.h"

namespace cdstest {

struct LogLine {
    CdsLogLevel level;
    std::string text;
};

// Writes content to path and returns the path.
std::string WriteTestFile(const std::string &path, const std::string &content);

class TestClient {
public:
    TestClient();
    ~TestClient();
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;

    CdsClient *get() { return &client_; }
    // Turns the loop until done() holds; fails the test when it never does (a hang guard).
    bool Run(const std::function<bool()> &done);
    // Whether a log line equals text, and how many lines hold part.
    bool Logged(const std::string &text) const;
    int CountContaining(const std::string &part) const;
    const std::vector<LogLine> &lines() const { return lines_; }
    // The number of descriptor registrations in place now.
    int fdCount() const { return fdCount_; }
    // Make the next addFd fail.
    void FailNextAddFd() { failAddFd_ = true; }
    const std::string &tmpDir() const { return tmp_.path(); }
    // A hook table over this client's descriptor, timer and log hooks.
    static CdsClientOps Ops(CdsProgressFunc progress, CdsConnectedFunc connected);

private:
    static void Log(CdsLogLevel level, const char *fmt, va_list args);
    static Bool AddFd(int fd, int direction, Bool isSocket, CdsFdCallback cb, void *data);
    static void RemoveFd(int fd, int direction, Bool isSocket, CdsFdCallback cb, void *data);
    static Bool AddTimer(uint64 delayUs, Bool periodic, CdsTimerCallback cb, void *data);
    static void RemoveTimer(Bool periodic, CdsTimerCallback cb, void *data);

    static TestClient *current_;
    ombrix::test::TempDir tmp_;
    CdsClient client_ = {};
    std::vector<LogLine> lines_;
    int fdCount_ = 0;
    bool failAddFd_ = false;
};

}  // namespace cdstest
