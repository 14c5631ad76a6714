// Log lines per second into a file, against fprintf with fflush on the same kind of file.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "log.h"
#include "preference.h"

namespace {

// A folder for the files, removed at exit (kept in a plain array, which outlives exit).
char benchDir[4096];

// An empty benchDir means that no folder exists yet; the first call makes it and later calls
// return the same path.
const char *BenchDir()
{
    if (benchDir[0] == '\0') {
        const char *tmp = getenv("TMPDIR");
        snprintf(benchDir, sizeof benchDir, "%s/ombrix-logbench-XXXXXX",
                 tmp != nullptr ? tmp : "/tmp");
        // mkdtemp puts the unique name into benchDir in place, over the six X characters.
        if (mkdtemp(benchDir) == nullptr) {
            abort();
        }
        atexit([] {
            std::string command = std::string("rm -rf '") + benchDir + "'";
            if (system(command.c_str()) != 0) {
                fprintf(stderr, "could not remove %s\n", benchDir);
            }
        });
    }
    return benchDir;
}

void BM_Log(benchmark::State &state)
{
    // The library may call a benchmark function several times with different iteration counts, so
    // the log is opened just once.
    static bool ready = [] {
        Preference_Init();
        // Has to precede Log_InitForApp, which reads log.keepold while it collects the defaults.
        Preference_SetFromString("log.keepold=0", TRUE);
        Log_SetConfigDir(BenchDir());
        bool ok = Log_InitForApp(NULL, "bench.log.filename", "bench", "bench", "1.0");
        // Comes after the initialisation, which sets the rate again; with the limit on, a long run
        // could measure lines that are only buffered.
        Log_DisableThrottling();
        return ok;
    }();
    if (!ready) {
        state.SkipWithError("the log could not be opened");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        Log("benchmark line %d with some text after the number\n", i++);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log);

void BM_FprintfFflush(benchmark::State &state)
{
    std::string path = std::string(BenchDir()) + "/fprintf.log";
    FILE *f = fopen(path.c_str(), "a");
    if (f == nullptr) {
        state.SkipWithError("cannot open the file");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        fprintf(f, "benchmark line %d with some text after the number\n", i++);
        // Pushes every line out by itself, as Log does at the end of a call.
        fflush(f);
    }
    fclose(f);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFflush);

}  // namespace
