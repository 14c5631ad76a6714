// Ratios between benchmarks of one run: a baseline keeps its time per iteration under a
// name, and a later benchmark of the same binary prints its own time over it as a counter.
// Baselines are registered before the benchmarks that compare to them.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace benchratio {

inline std::map<std::string, double> &KeptTimes()
{
    static std::map<std::string, double> times;
    return times;
}

// Times one run of a benchmark: construct it right before the state loop and call KeepAs
// or CompareTo right after it.
class Run {
public:
    explicit Run(benchmark::State &state)
        : state_(state), start_(std::chrono::steady_clock::now())
    {
    }

    // The baseline side: keeps this run's time per iteration under name.
    void KeepAs(const std::string &name) { KeptTimes()[name] = PerIteration(); }

    // Sets counter to this run's time per iteration over the one kept under name, when that
    // baseline ran in this process.
    void CompareTo(const std::string &name, const std::string &counter)
    {
        double ours = PerIteration();
        auto kept = KeptTimes().find(name);
        if (kept != KeptTimes().end() && kept->second > 0) {
            state_.counters[counter] = ours / kept->second;
        }
    }

private:
    double PerIteration() const
    {
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        return state_.iterations() > 0 ? elapsed.count() / (double)state_.iterations() : 0;
    }

    benchmark::State &state_;
    std::chrono::steady_clock::time_point start_;
};

// name + "/" + the run's first argument, so runs of different sizes keep apart.
inline std::string WithArg(const std::string &name, const benchmark::State &state)
{
    return name + "/" + std::to_string(state.range(0));
}

}  // namespace benchratio
