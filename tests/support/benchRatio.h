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

// Times the sides of a benchmark whose every iteration runs each side once on the same setup,
// so that a change of the machine's load during the run reaches all sides alike. Each side
// has its own wall clock and process CPU clock; Show and ShowRatio print them per iteration.
class Sides {
public:
    struct Clock {
        double seconds = 0;
        double cpuSeconds = 0;
    };

    explicit Sides(benchmark::State &state) : state_(state) {}

    // The clock of side name, made on first use; keep the reference outside the loop.
    Clock &Side(const std::string &name) { return clocks_[name]; }

    // Runs side timed on clock.
    template <typename Side>
    static void Time(Clock &clock, Side side)
    {
        double cpu = ProcessCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        side();
        clock.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        clock.cpuSeconds += ProcessCpuSeconds() - cpu;
    }

    // "<name> us" and "<name> cpu us": the side's times per iteration in microseconds.
    void Show(const std::string &name)
    {
        const Clock &clock = clocks_[name];
        state_.counters[name + " us"] = PerIteration(clock.seconds) * 1e6;
        state_.counters[name + " cpu us"] = PerIteration(clock.cpuSeconds) * 1e6;
    }

    // counter and counter + " cpu": side's times over base's.
    void ShowRatio(const std::string &side, const std::string &base, const std::string &counter)
    {
        const Clock &ours = clocks_[side];
        const Clock &theirs = clocks_[base];
        if (theirs.seconds > 0) {
            state_.counters[counter] = ours.seconds / theirs.seconds;
        }
        if (theirs.cpuSeconds > 0) {
            state_.counters[counter + " cpu"] = ours.cpuSeconds / theirs.cpuSeconds;
        }
    }

private:
    static double ProcessCpuSeconds()
    {
        struct timespec ts = {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }

    double PerIteration(double seconds) const
    {
        return state_.iterations() > 0 ? seconds / (double)state_.iterations() : 0;
    }

    benchmark::State &state_;
    std::map<std::string, Clock> clocks_;
};

// name + "/" + the run's first argument, so runs of different sizes keep apart.
inline std::string WithArg(const std::string &name, const benchmark::State &state)
{
    return name + "/" + std::to_string(state.range(0));
}

}  // namespace benchratio
