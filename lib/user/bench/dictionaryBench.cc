// A 10,000-line configuration file read and written back, in lines per second: loading
// alone, producing the file text, and the whole round trip through the disk (the write
// syncs the file and its folder, as every save does). Then a 50,000-key preferences text
// loaded and every key read back, in keys per second.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "unicode.h"

namespace {

// The rates count this many lines per iteration, so MakeConfig has to produce exactly that number.
const int kLines = 10000;

// Comments, blank lines and a mix of quoted, unquoted, escaped and commented entries, as a
// VM configuration file has them.
std::string MakeConfig()
{
    std::string text = "#!/usr/bin/ombrix\n.encoding = \"UTF-8\"\n";
    // Starts at 2 because the two header lines are already written; each case then adds one line,
    // which makes 10,000 in all.
    for (int i = 2; i < kLines; i++) {
        std::string n = std::to_string(i);
        // Of eight lines in a row one is a comment, one is blank and six are entries. Remainders 6
        // and 7 share the default case, so the long uuid lines come twice as often as the others.
        switch (i % 8) {
            case 0:
                text += "# section " + n + "\n";
                break;
            case 1:
                text += "\n";
                break;
            case 2:
                text += "ethernet" + n + ".present = \"TRUE\"\n";
                break;
            case 3:
                text += "scsi0:" + n + ".fileName = \"Virtual Disk " + n + ".vmdk\"\n";
                break;
            case 4:
                text += "memsize" + n + " = 1024   # MB\n";
                break;
            case 5:
                text += "annotation" + n + " = \"line one|0Aline two|22quoted|22\"\n";
                break;
            default:
                text +=
                    "uuid.bios" + n + " = \"56 4d 12 34 56 78 9a bc-de f0 12 34 56 78 9a bc\"\n";
                break;
        }
    }
    return text;
}

// The file on disk for the length of one benchmark: written by the constructor and removed by the
// destructor. The process id in the name keeps two runs at the same time apart.
struct ConfigFile {
    ConfigFile() : path(std::string(P_tmpdir) + "/dictBench-" + std::to_string(getpid()) + ".rux")
    {
        FILE *f = fopen(path.c_str(), "w");
        std::string text = MakeConfig();
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    ~ConfigFile() { unlink(path.c_str()); }
    std::string path;
};

// The counter holds the total number of lines, and kIsRate divides it by the measured time: 300
// iterations in one second give 3,000,000 lines/s.
void SetLinesPerSecond(benchmark::State &state)
{
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(kLines) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void Load(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ConfigFile file;
    Dictionary *dict = Dictionary_Create();
    // The same dictionary is loaded over and over, so from the second iteration on this also
    // covers whatever a load does with the entries of the previous one.
    for (auto _ : state) {
        if (!Dictionary_Load(dict, file.path.c_str(), 0)) {
            state.SkipWithError("load failed");
            break;
        }
    }
    Dictionary_Free(dict);
    SetLinesPerSecond(state);
}

void WriteToBuffer(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ConfigFile file;
    Dictionary *dict = Dictionary_Create();
    // Loaded once outside the timed loop, so that only the production of the text is measured.
    Dictionary_Load(dict, file.path.c_str(), 0);
    for (auto _ : state) {
        char *text;
        size_t size;
        Dictionary_WriteToBuffer(dict, TRUE, &text, &size);
        benchmark::DoNotOptimize(text);
        // The caller owns each buffer that was produced. Freeing it inside the loop keeps memory
        // flat and counts its cost.
        free(text);
    }
    Dictionary_Free(dict);
    SetLinesPerSecond(state);
}

void LoadEditAndWriteBack(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    ConfigFile file;
    Dictionary *dict = Dictionary_Create();
    for (auto _ : state) {
        Dictionary_Load(dict, file.path.c_str(), 0);
        Dict_SetLong(dict, 2048, "memsize12");
        if (!Dictionary_Write(dict, file.path.c_str())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    Dictionary_Free(dict);
    SetLinesPerSecond(state);
}

// Numbered list items, as a preferences file with long recent-item lists has them.
std::string MakeLongLists(int keys)
{
    std::string text;
    for (int i = 0; i < keys; i++) {
        std::string n = std::to_string(i);
        // Even numbers go to one list and odd ones to the other: pref.mruDest0.name,
        // pref.mruVM1.name, pref.mruDest2.name and so on, with no name twice.
        text += (i % 2 == 0 ? "pref.mruDest" : "pref.mruVM") + n + ".name = \"item " + n + "\"\n";
    }
    return text;
}

void LoadAndReadLongLists(benchmark::State &state)
{
    const int keys = 50000;
    const std::string text = MakeLongLists(keys);
    std::vector<std::string> names;
    // The names follow the same rule as MakeLongLists; if the two drifted apart, the reads would
    // look up missing keys. They are built beforehand so that their formatting is not timed.
    for (int i = 0; i < keys; i++) {
        names.push_back((i % 2 == 0 ? "pref.mruDest" : "pref.mruVM") + std::to_string(i) + ".name");
    }
    Dictionary *dict = Dictionary_Create();
    for (auto _ : state) {
        // The loader is given a writable pointer, so each iteration starts from a fresh copy of
        // the text. The copy is part of the measured time.
        std::string buffer = text;
        if (!Dictionary_LoadFromBuffer(dict, buffer.data(), 0, FALSE)) {
            state.SkipWithError("load failed");
            break;
        }
        for (const std::string &name : names) {
            benchmark::DoNotOptimize(Dictionary_GetAsString(dict, name.c_str()));
        }
    }
    Dictionary_Free(dict);
    // One iteration loads all 50,000 keys and reads each once, yet counts each key once.
    state.counters["keys/s"] = benchmark::Counter(static_cast<double>(keys) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(Load)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteToBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadEditAndWriteBack)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadAndReadLongLists)->Unit(benchmark::kMillisecond);

}  // namespace
