// Progress and timing of the tasks of one packaging run. The package creation passes through
// numbered steps and reports a percentage for the step it is in; the timer weights the sealing,
// cloning and installer tasks by their share of the work into one overall percentage, measures
// how long each of them took and logs those durations when the package has been made.
#pragma once

#include <sigc++/sigc++.h>
#include <stdint.h>
#include <time.h>

#include <functional>
#include <utility>
#include <vector>

namespace cui {

class PkgEditableCreate;

class PkgTaskTimer {
public:
    // What the weights are made of, as the package creation knows it when it is asked.
    struct Work {
        bool instanceCustomization = false;
        bool preview = false;
        // The VM with its policies, as the policy engine estimates it: the cloning task.
        uint64_t packageSize = 0;
        // The installer components the package adds: the installer task.
        uint64_t installerSize = 0;
    };
    using WorkQuery = std::function<Work()>;
    // Whole seconds; the default reads the system clock.
    using Clock = std::function<time_t()>;

    // stepChanged: the owner's signal that carries the code of the step it enters first (any
    // further arguments are ignored); the timer follows it until it is destroyed.
    template <class StepSignal>
    PkgTaskTimer(PkgEditableCreate *owner, WorkQuery work, StepSignal &stepChanged,
                 Clock clock = {})
        : PkgTaskTimer(owner, std::move(work), std::move(clock))
    {
        mStepConnection =
            stepChanged.connect(sigc::hide(sigc::mem_fun(*this, &PkgTaskTimer::OnStepChanged)));
    }
    ~PkgTaskTimer();
    PkgTaskTimer(const PkgTaskTimer &) = delete;
    PkgTaskTimer &operator=(const PkgTaskTimer &) = delete;

    // Starts over: no task finished, weights from the owner's current work.
    void Reset();
    void SetStep(int step);
    // The overall percentage after the current step reached percent; 100 or more finishes the
    // current task, a negative percent changes nothing.
    int Update(int step, int percent);
    // Writes the durations of the sealing, cloning and installer tasks to the log.
    void LogTimes();

private:
    PkgTaskTimer(PkgEditableCreate *owner, WorkQuery work, Clock clock);
    void OnStepChanged(unsigned step) { SetStep(static_cast<int>(step)); }

    int mTask = 1;
    int mOverall = 0;
    int mDoneTotal = 0;
    int mTaskPercent = 0;
    // The package creation the timer works for; its work comes through mWork.
    [[maybe_unused]] PkgEditableCreate *mOwner;
    std::vector<double> mWeights;
    std::vector<double> mSeconds;
    time_t mTaskStart = 0;
    time_t mPackageStart = 0;
    sigc::connection mStepConnection;
    WorkQuery mWork;
    Clock mClock;
};

}  // namespace cui
