// A thread that must not wait for the log's lock (a crash handler) still gets its lines out
// while another thread holds the lock.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "log.h"
#include "logInt.h"
#include "preference.h"
#include "testSupport.h"
#include "vthread.h"

using ombrix::test::ReadFile;
using ombrix::test::RunInChild;
using ombrix::test::SandboxHome;

namespace {

class LogNoWaitTest : public testing::Test {
protected:
    std::string LogFile() const { return home_.dir().file("ombrix-x.log"); }

    // Runs body in a child with the real log writing to LogFile(); a child that hangs is
    // ended by the alarm.
    int RunWithLog(const std::function<int()> &body)
    {
        std::string dir = home_.path();
        int status = RunInChild([&] {
            alarm(20);
            Log_RegisterBasicFunctions(NULL, NULL);
            Preference_IDontWantPoll();
            Preference_Init();
            VThread_Init(VTHREAD_INVALID_ID, "main");
            Log_SetConfigDir(dir.c_str());
            if (!Log_InitForApp(NULL, "x.log.filename", "x", "App", "1.0")) {
                return 3;
            }
            return body();
        });
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    SandboxHome home_;
};

// Holds the log's lock on another thread until released.
class LockHolder {
public:
    LockHolder()
        : thread_([this] {
              LogLock(LogGetLogState());
              held_ = true;
              while (!release_) {
                  usleep(1000);
              }
              LogUnlock(LogGetLogState());
          })
    {
        while (!held_) {
            usleep(1000);
        }
    }
    ~LockHolder()
    {
        release_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

TEST_F(LogNoWaitTest, LinesGoStraightToTheFileWhileAnotherThreadHoldsTheLock)
{
    EXPECT_EQ(RunWithLog([] {
                  LockHolder holder;
                  Log_SetNoWaitForLock(TRUE);
                  Warning("crash line\n");
                  Log("second line\n");
                  return 0;
              }),
              0);
    std::string text = ReadFile(LogFile());
    EXPECT_NE(text.find("crash line\nsecond line\n"), std::string::npos) << text;
}

TEST_F(LogNoWaitTest, WithTheLockFreeLinesTakeTheUsualRoute)
{
    EXPECT_EQ(RunWithLog([] {
                  Log_SetNoWaitForLock(TRUE);
                  Log("first\n");
                  Log_SetNoWaitForLock(FALSE);
                  Log("second\n");
                  // The lock was given back: another thread can take it.
                  LockHolder holder;
                  return 0;
              }),
              0);
    std::string text = ReadFile(LogFile());
    EXPECT_NE(text.find("main| first\n"), std::string::npos) << text;
    EXPECT_NE(text.find("main| second\n"), std::string::npos) << text;
}

// A lock hook that tells when a thread other than the holder asks for the lock.
std::recursive_mutex hookMutex;
std::atomic<bool> otherAsked{false};
std::thread::id hookHolder;

void LockHook(Bool lock)
{
    if (!lock) {
        hookMutex.unlock();
        return;
    }
    if (std::this_thread::get_id() != hookHolder) {
        otherAsked = true;
    }
    hookMutex.lock();
}

TEST_F(LogNoWaitTest, OnlyTheCallingThreadStopsWaiting)
{
    EXPECT_EQ(RunWithLog([] {
                  Log_SetNoWaitForLock(TRUE);
                  hookHolder = std::this_thread::get_id();
                  Log_SetLockFunc(LockHook);
                  std::atomic<bool> logged{false};
                  LogLock(LogGetLogState());
                  std::thread other([&] {
                      Log("other thread\n");
                      logged = true;
                  });
                  // The other thread either asks for the lock or, wrongly, writes past it.
                  while (!otherAsked && !logged) {
                      sched_yield();
                  }
                  bool waited = otherAsked && !logged;
                  LogUnlock(LogGetLogState());
                  other.join();
                  Log_SetLockFunc(NULL);
                  return waited ? 0 : 1;
              }),
              0);
    EXPECT_NE(ReadFile(LogFile()).find("other thread\n"), std::string::npos);
}

}  // namespace
