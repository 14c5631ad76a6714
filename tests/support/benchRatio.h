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

// The CPU time this process (all its threads, not its children) has used, in seconds.
inline double ProcessCpuSeconds()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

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
    static double ProcessCpu() { return ProcessCpuSeconds(); }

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

// Sides of a comparison that take turns within one run, so that the state of a busy machine
// (where the scheduler puts a woken thread, say) weighs on each side alike: a turn runs rounds
// of one side, timed in wall and in this process's CPU time. Report prints each side's time
// per round in microseconds as "<side> us" and "<side> cpu us"; Compare the ratio of two.
class Turns {
public:
    explicit Turns(benchmark::State &state) : state_(state) {}

    // Runs up to rounds of round (FALSE: it failed, and the turn ends) as side's; FALSE when
    // one failed.
    template <typename Round>
    bool Take(const std::string &side, int rounds, Round round)
    {
        Side &s = sides_[side];
        auto start = std::chrono::steady_clock::now();
        double startCpu = ProcessCpuSeconds();
        bool ok = true;
        for (int i = 0; i < rounds && ok; i++) {
            ok = round();
            s.rounds += ok ? 1 : 0;
        }
        s.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        s.cpu += ProcessCpuSeconds() - startCpu;
        return ok;
    }

    void Report()
    {
        for (const auto &[name, s] : sides_) {
            if (s.rounds > 0) {
                state_.counters[name + " us"] = s.seconds / (double)s.rounds * 1e6;
                state_.counters[name + " cpu us"] = s.cpu / (double)s.rounds * 1e6;
            }
        }
    }

    // Sets counter to ours's time per round over base's, and counter + "Cpu" to the same of
    // their CPU times.
    void Compare(const std::string &ours, const std::string &base, const std::string &counter)
    {
        const Side &o = sides_[ours];
        const Side &b = sides_[base];
        if (o.rounds > 0 && b.rounds > 0 && b.seconds > 0) {
            state_.counters[counter] =
                (o.seconds / (double)o.rounds) / (b.seconds / (double)b.rounds);
        }
        if (o.rounds > 0 && b.rounds > 0 && b.cpu > 0) {
            state_.counters[counter + "Cpu"] =
                (o.cpu / (double)o.rounds) / (b.cpu / (double)b.rounds);
        }
    }

private:
    struct Side {
        double seconds = 0;
        double cpu = 0;
        long rounds = 0;
    };

    benchmark::State &state_;
    std::map<std::string, Side> sides_;
};

// name + "/" + the run's first argument, so runs of different sizes keep apart.
inline std::string WithArg(const std::string &name, const benchmark::State &state)
{
    return name + "/" + std::to_string(state.range(0));
}

}  // namespace benchratio
