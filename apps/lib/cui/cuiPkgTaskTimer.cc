#include "cuiPkgTaskTimer.h"

#include "log.h"

namespace cui {

namespace {

constexpr size_t kTaskCount = 8;
constexpr int kSealing = 2;
constexpr int kCloning = 3;
constexpr int kInstaller = 4;

time_t SystemNow()
{
    return time(nullptr);
}

}  // namespace

PkgTaskTimer::PkgTaskTimer(PkgEditableCreate *owner, WorkQuery work, Clock clock)
    : mOwner(owner), mWork(std::move(work)), mClock(clock ? std::move(clock) : Clock(SystemNow))
{
    Reset();
    // The owner reports no progress before its first task, so the first duration is measured
    // from the start of packaging, which is now.
    mPackageStart = mTaskStart = mClock();
}

PkgTaskTimer::~PkgTaskTimer()
{
    mStepConnection.disconnect();
}

void PkgTaskTimer::Reset()
{
    mTask = 1;
    mOverall = 0;
    mDoneTotal = 0;
    mTaskPercent = 0;
    mWeights.assign(kTaskCount, 0.0);
    mSeconds.assign(kTaskCount, 0.0);

    Work work = mWork ? mWork() : Work{};
    if (work.instanceCustomization) {
        mWeights[kSealing] = work.preview ? 0.9 : 0.1;
    }
    double rest = 1.0 - mWeights[kSealing];
    // Summed as doubles: the sizes come from estimates and their 64-bit sum may wrap.
    double total =
        static_cast<double>(work.packageSize) + static_cast<double>(work.installerSize) + 1.0;
    mWeights[kCloning] = static_cast<double>(work.packageSize) / total * rest;
    mWeights[kInstaller] = static_cast<double>(work.installerSize) / total * rest;
}

void PkgTaskTimer::SetStep(int step)
{
    switch (step) {
        case 0:
            mTask = 1;
            break;
        case 1:
        case 2:
            mTask = kSealing;
            break;
        case 3:
        case 4:
        case 5:
            mTask = kCloning;
            break;
        case 6:
        case 7:
            mTask = kInstaller;
            break;
        case 8:
            mTask = 5;
            break;
        default:
            mTask = 6;
            break;
    }
}

int PkgTaskTimer::Update(int step, int percent)
{
    SetStep(step);
    time_t now = mClock();
    if (step == 0) {
        mPackageStart = mTaskStart = now;
    }
    if (percent >= 100) {
        double points = 100.0 * mWeights[mTask];
        mDoneTotal += points > 0.0 ? static_cast<int>(points) : 0;
        mTaskPercent = 0;
        mSeconds[mTask] = difftime(now, mTaskStart);
        mTaskStart = now;
    } else if (percent >= 0) {
        mTaskPercent = percent;
    } else {
        return mOverall;
    }
    mOverall = static_cast<int>(mTaskPercent * mWeights[mTask]) + mDoneTotal;
    return mOverall;
}

void PkgTaskTimer::LogTimes()
{
    Warning("Package task times ----------------------\n");
    Warning("\tSealing time: %.0f\n", mSeconds[kSealing]);
    Warning("\tCloning time: %.0f\n", mSeconds[kCloning]);
    Warning("\tInstaller time: %.0f\n", mSeconds[kInstaller]);
    Warning("\tTotal time: %.0f\n", mSeconds[kSealing] + mSeconds[kCloning] + mSeconds[kInstaller]);
}

}  // namespace cui
