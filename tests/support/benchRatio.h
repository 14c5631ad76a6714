// Ratios between benchmarks of one run: a baseline keeps its time per iteration under a
// name, and a later benchmark of the same binary prints its own time over it as a counter.
// Baselines are registered before the benchmarks that compare to them.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    // This run's time per iteration so far, in seconds.
    double Seconds() const { return PerIteration(); }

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
// weighs on each side alike. A turn runs rounds of one side, timed in wall and in this
// process's CPU time; a sample is the turns taken since the last one ended, and a side's
// figure is the median over the samples of its time per round. Where the scheduler places
// each thread (on its partner's CPU or not) tends to hold for a thread's life, so a caller
// whose sides are threads and processes makes them anew for each sample. Report prints each
// side's figure in microseconds as "<side> us" and "<side> cpu us"; Compare, two sides' ratio.
class Turns {
public:
    explicit Turns(benchmark::State &state) : state_(state) {}

    // Runs up to rounds of round (FALSE: it failed, and the turn ends) as side's; FALSE when
    // one failed.
    template <typename Round>
    bool Take(const std::string &side, int rounds, Round round)
    {
        Figures &now = current_[side];
        auto start = std::chrono::steady_clock::now();
        double startCpu = ProcessCpuSeconds();
        bool ok = true;
        for (int i = 0; i < rounds && ok; i++) {
            ok = round();
            now.rounds += ok ? 1 : 0;
        }
        now.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        now.cpu += ProcessCpuSeconds() - startCpu;
        return ok;
    }

    // Ends the sample: each side's time per round in it joins the side's samples.
    void EndSample()
    {
        for (const auto &[name, f] : current_) {
            if (f.rounds > 0) {
                samples_[name].wall.push_back(f.seconds / (double)f.rounds);
                samples_[name].cpu.push_back(f.cpu / (double)f.rounds);
            }
        }
        current_.clear();
    }

    void Report()
    {
        for (auto &[name, s] : samples_) {
            if (!s.wall.empty()) {
                state_.counters[name + " us"] = Median(s.wall) * 1e6;
                state_.counters[name + " cpu us"] = Median(s.cpu) * 1e6;
            }
        }
        state_.counters["samples"] =
            samples_.empty() ? 0 : (double)samples_.begin()->second.wall.size();
    }

    // Sets counter to ours's figure over base's, and counter + "Cpu" to the same of their CPU
    // times.
    void Compare(const std::string &ours, const std::string &base, const std::string &counter)
    {
        Samples &o = samples_[ours];
        Samples &b = samples_[base];
        if (o.wall.empty() || b.wall.empty()) {
            return;
        }
        if (Median(b.wall) > 0) {
            state_.counters[counter] = Median(o.wall) / Median(b.wall);
        }
        if (Median(b.cpu) > 0) {
            state_.counters[counter + "Cpu"] = Median(o.cpu) / Median(b.cpu);
        }
    }

private:
    struct Figures {
        double seconds = 0;
        double cpu = 0;
        long rounds = 0;
    };
    struct Samples {
        std::vector<double> wall;  // seconds per round, one per sample
        std::vector<double> cpu;
    };

    static double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    benchmark::State &state_;
    std::map<std::string, Figures> current_;
    std::map<std::string, Samples> samples_;
};

// name + "/" + the run's first argument, so runs of different sizes keep apart.
inline std::string WithArg(const std::string &name, const benchmark::State &state)
{
    return name + "/" + std::to_string(state.range(0));
}

}  // namespace benchratio
