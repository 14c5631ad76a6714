// Ratios between benchmarks of one run: a baseline keeps its time per iteration under a
// name, and a later benchmark of the same binary prints its own time over it as a counter.
// Baselines are registered before the benchmarks that compare to them.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace benchratio {

inline std::map<std::string, double> &KeptTimes()
{
    static std::map<std::string, double> times;
    return times;
}

// Sets counter to ours (seconds per iteration, timed by the caller) over the time kept under
// name, when that baseline ran in this process.
inline void SetRatio(benchmark::State &state, double ours, const std::string &name,
                     const std::string &counter)
{
    auto kept = KeptTimes().find(name);
    if (kept != KeptTimes().end() && kept->second > 0) {
        state.counters[counter] = ours / kept->second;
    }
}

// Times one run of a benchmark: construct it right before the state loop and call KeepAs
// or CompareTo right after it.
class Run {
public:
    explicit Run(benchmark::State &state)
        : state_(state), start_(std::chrono::steady_clock::now()), startCpu_(ProcessCpu())
    {
    }

    // The baseline side: keeps this run's time per iteration under name.
    void KeepAs(const std::string &name) { KeptTimes()[name] = PerIteration(); }

    // Sets counter to this run's time per iteration over the one kept under name, when that
    // baseline ran in this process.
    void CompareTo(const std::string &name, const std::string &counter)
    {
        SetRatio(state_, PerIteration(), name, counter);
    }

    // As KeepAs and CompareTo, with the CPU time this process (not its children) used per
    // iteration, for work that another process's own cost would otherwise hide.
    void KeepCpuAs(const std::string &name) { KeptTimes()[name] = CpuPerIteration(); }
    void CompareCpuTo(const std::string &name, const std::string &counter)
    {
        SetRatio(state_, CpuPerIteration(), name, counter);
    }
    // This process's CPU time per iteration in milliseconds, as counter.
    void ShowCpuMs(const std::string &counter)
    {
        state_.counters[counter] = CpuPerIteration() * 1e3;
    }

private:
    static double ProcessCpu()
    {
        struct timespec ts = {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }

    double PerIteration() const
    {
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        return state_.iterations() > 0 ? elapsed.count() / (double)state_.iterations() : 0;
    }

    double CpuPerIteration() const
    {
        double used = ProcessCpu() - startCpu_;
        return state_.iterations() > 0 ? used / (double)state_.iterations() : 0;
    }

    benchmark::State &state_;
    std::chrono::steady_clock::time_point start_;
    double startCpu_;
};

// Times the parts of each iteration that a benchmark marks, for runs whose iterations also do
// untimed work between PauseTiming and ResumeTiming (a fresh database made for each, say): the
// time per iteration it keeps or compares is then the marked parts' alone.
class Parts {
public:
    explicit Parts(benchmark::State &state) : state_(state) {}

    // Runs part, timed; part's result.
    template <typename Part>
    auto Time(Part part)
    {
        auto start = std::chrono::steady_clock::now();
        auto result = part();
        seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }

    // Runs part(object) timed on a T made for it and destroyed after it, both untimed (also by
    // the benchmark's own timer); part's result.
    template <typename T, typename Part>
    auto TimeOnFresh(Part part)
    {
        state_.PauseTiming();
        auto object = std::make_unique<T>();
        state_.ResumeTiming();
        auto result = Time([&] { return part(*object); });
        state_.PauseTiming();
        object.reset();
        state_.ResumeTiming();
        return result;
    }

    void KeepAs(const std::string &name) { KeptTimes()[name] = PerIteration(); }
    void CompareTo(const std::string &name, const std::string &counter)
    {
        SetRatio(state_, PerIteration(), name, counter);
    }

private:
    double PerIteration() const
    {
        return state_.iterations() > 0 ? seconds_ / (double)state_.iterations() : 0;
    }

    benchmark::State &state_;
    double seconds_ = 0;
};

// Two sides run alternately in each iteration of one benchmark, on the same threads, each
// timed by its own clocks (wall and this process's CPU): a loaded machine's scheduling then
// falls on both alike. Report sets the sides' times per iteration in microseconds and ours
// over the baseline's as counters.
class Pair {
public:
    explicit Pair(benchmark::State &state) : state_(state) {}

    template <typename Side>
    void TimeOurs(Side side)
    {
        Time(side, ours_);
    }
    template <typename Side>
    void TimeBase(Side side)
    {
        Time(side, base_);
    }

    // Counters oursName and baseName (" us" and " cpu us" appended), ratio and cpuRatio.
    void Report(const std::string &oursName, const std::string &baseName, const std::string &ratio,
                const std::string &cpuRatio)
    {
        double n = state_.iterations() > 0 ? (double)state_.iterations() : 1;
        state_.counters[oursName + " us"] = ours_.wall / n * 1e6;
        state_.counters[baseName + " us"] = base_.wall / n * 1e6;
        state_.counters[oursName + " cpu us"] = ours_.cpu / n * 1e6;
        state_.counters[baseName + " cpu us"] = base_.cpu / n * 1e6;
        if (base_.wall > 0) {
            state_.counters[ratio] = ours_.wall / base_.wall;
        }
        if (base_.cpu > 0) {
            state_.counters[cpuRatio] = ours_.cpu / base_.cpu;
        }
    }

private:
    struct Sums {
        double wall = 0;
        double cpu = 0;
    };

    static double ProcessCpu()
    {
        struct timespec ts = {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }

    template <typename Side>
    static void Time(Side &side, Sums &sums)
    {
        double cpu = ProcessCpu();
        auto start = std::chrono::steady_clock::now();
        side();
        auto end = std::chrono::steady_clock::now();
        sums.cpu += ProcessCpu() - cpu;
        sums.wall += std::chrono::duration<double>(end - start).count();
    }

    benchmark::State &state_;
    Sums ours_;
    Sums base_;
};

// name + "/" + the run's first argument, so runs of different sizes keep apart.
inline std::string WithArg(const std::string &name, const benchmark::State &state)
{
    return name + "/" + std::to_string(state.range(0));
}

}  // namespace benchratio
