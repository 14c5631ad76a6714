// The task timer of a packaging run: the shares of sealing, cloning and installers in the
// overall percentage, the step codes that move nothing, percentages out of range, and the task
// durations it logs, read off a clock the test sets.
#include <gtest/gtest.h>
#include <stdint.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "cuiPkgTaskTimer.h"
#include "logCapture.h"
#include "utfString.h"

namespace {

using cui::PkgTaskTimer;
using Work = PkgTaskTimer::Work;

// Customised, not a preview: sealing 10 points, cloning 600/901 of 90 (59), installers
// 300/901 of 90 (29).
const Work kMixed{true, false, 600, 300};

class CuiPkgTaskTimerTest : public ::testing::Test {
protected:
    std::unique_ptr<PkgTaskTimer> MakeTimer()
    {
        return std::make_unique<PkgTaskTimer>(
            nullptr, [this] { return work; }, stepChanged, [this] { return now; });
    }

    Work work = kMixed;
    time_t now = 1000;
    // As the package creation declares its status signal.
    sigc::signal<void, unsigned, utf::string> stepChanged;
};

TEST_F(CuiPkgTaskTimerTest, EachTaskEarnsItsShareOfTheWork)
{
    struct Case {
        const char *name;
        Work work;
        int afterSealing, afterCloning, afterInstaller;
    };
    const Case cases[] = {
        // The one point lost to the +1 of the total stays lost.
        {"no customisation, no installers", {false, false, 1000, 0}, 0, 99, 99},
        {"preview with customisation", {true, true, 1000, 0}, 90, 99, 99},
        {"customisation, not a preview", {true, false, 1000, 0}, 10, 99, 99},
        {"customisation and installers", kMixed, 10, 69, 98},
        {"nothing to do", {false, false, 0, 0}, 0, 0, 0},
        {"sizes whose 64-bit sum wraps", {false, false, UINT64_MAX, UINT64_MAX}, 0, 50, 100},
        {"package size at the 64-bit limit", {false, false, UINT64_MAX, 0}, 0, 100, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        work = c.work;
        auto timer = MakeTimer();
        EXPECT_EQ(timer->Update(0, 0), 0);
        EXPECT_EQ(timer->Update(2, 100), c.afterSealing);
        EXPECT_EQ(timer->Update(5, 100), c.afterCloning);
        EXPECT_EQ(timer->Update(7, 100), c.afterInstaller);
        EXPECT_EQ(timer->Update(8, 100), c.afterInstaller);
    }
}

TEST_F(CuiPkgTaskTimerTest, StepCodesMoveTheirOwnTaskOnly)
{
    struct Case {
        int step;
        int atHalf, atFull;  // points added to the 59 of the finished cloning
    };
    const Case cases[] = {
        {1, 5, 10},  {2, 5, 10},      {3, 29, 59}, {4, 29, 59},     {5, 29, 59},
        {6, 14, 29}, {7, 14, 29},     {0, 0, 0},   {8, 0, 0},       {9, 0, 0},
        {12, 0, 0},  {INT_MAX, 0, 0}, {-1, 0, 0},  {INT_MIN, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        auto timer = MakeTimer();
        ASSERT_EQ(timer->Update(5, 100), 59);
        EXPECT_EQ(timer->Update(c.step, 50), 59 + c.atHalf);
        EXPECT_EQ(timer->Update(c.step, 100), 59 + c.atFull);
    }
}

TEST_F(CuiPkgTaskTimerTest, HalfOfATenthOfSealingAddsFiveToTheFinishedTasks)
{
    auto timer = MakeTimer();
    EXPECT_EQ(timer->Update(1, 50), 5);
    EXPECT_EQ(timer->Update(5, 100), 59);
    EXPECT_EQ(timer->Update(7, 100), 88);
    EXPECT_EQ(timer->Update(1, 50), 93);
}

TEST_F(CuiPkgTaskTimerTest, PercentagesOutOfRange)
{
    struct Case {
        const char *name;
        int step, percent;
        int overall;
        int thenInstallerHalf;  // Update(6, 50) afterwards
    };
    const Case cases[] = {
        {"minus one changes nothing", 3, -1, 23, 14},
        {"the lowest int changes nothing", 3, INT_MIN, 23, 14},
        {"negative on a new step changes nothing", 6, -5, 23, 14},
        {"100 finishes the task", 3, 100, 59, 73},
        {"above 100 finishes it the same", 3, 101, 59, 73},
        {"the highest int finishes it the same", 3, INT_MAX, 59, 73},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto timer = MakeTimer();
        ASSERT_EQ(timer->Update(3, 40), 23);
        EXPECT_EQ(timer->Update(c.step, c.percent), c.overall);
        EXPECT_EQ(timer->Update(6, 50), c.thenInstallerHalf);
    }
}

TEST_F(CuiPkgTaskTimerTest, ResetStartsOverWithTheOwnersCurrentWork)
{
    work = {false, false, 1000, 0};
    auto timer = MakeTimer();
    ASSERT_EQ(timer->Update(5, 100), 99);
    work = {true, true, 0, 0};
    timer->Reset();
    EXPECT_EQ(timer->Update(1, 50), 45);
    EXPECT_EQ(timer->Update(5, 100), 0);
    EXPECT_EQ(timer->Update(2, 100), 90);
}

TEST_F(CuiPkgTaskTimerTest, LogsTheDurationsOfTheFinishedTasks)
{
    struct Report {
        time_t at;
        int step, percent;
    };
    struct Case {
        const char *name;
        std::vector<Report> reports;
        int overall;
        int sealing, cloning, installer;
    };
    const Case cases[] = {
        {"each task from the end of the one before",
         {{1000, 0, 0},
          {1005, 1, 50},
          {1030, 2, 100},
          {1040, 3, 40},
          {1090, 5, 100},
          {1100, 6, 100},
          {1101, 8, 50}},
         98,
         30,
         60,
         10},
        {"a task within one second", {{1010, 2, 100}, {1010, 5, 100}}, 69, 10, 0, 0},
        {"a task that never reached 100", {{1050, 3, 99}}, 59, 0, 0, 0},
        {"without a start report, from the timer's making", {{1012, 1, 100}}, 10, 12, 0, 0},
        {"the start report restarts the clock", {{1020, 0, 0}, {1030, 1, 100}}, 10, 10, 0, 0},
        {"a task finished twice counts twice", {{1010, 2, 100}, {1025, 2, 100}}, 20, 15, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        now = 1000;
        auto timer = MakeTimer();
        int overall = 0;
        for (const Report &r : c.reports) {
            now = r.at;
            overall = timer->Update(r.step, r.percent);
        }
        EXPECT_EQ(overall, c.overall);
        ombrix::test::LogCapture log;
        timer->LogTimes();
        EXPECT_EQ(log.text(),
                  "Package task times ----------------------\n"
                  "\tSealing time: " +
                      std::to_string(c.sealing) +
                      "\n"
                      "\tCloning time: " +
                      std::to_string(c.cloning) +
                      "\n"
                      "\tInstaller time: " +
                      std::to_string(c.installer) +
                      "\n"
                      "\tTotal time: " +
                      std::to_string(c.sealing + c.cloning + c.installer) + "\n");
    }
}

TEST_F(CuiPkgTaskTimerTest, FollowsTheStepSignalUntilDestroyed)
{
    auto timer = MakeTimer();
    EXPECT_EQ(stepChanged.size(), 1u);
    stepChanged.emit(3, "Cloning virtual machine...");
    timer.reset();
    EXPECT_TRUE(stepChanged.empty());
    stepChanged.emit(6, "Creating installable package.");
}

}  // namespace
