// Normalising POSIX paths of a VM's files: cui::FilePathPosix::Normalize against the standard
// library's lexically_normal over the same 10k texts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "benchRatio.h"
#include "cuiFilePath.h"
#include "unicode.h"

namespace {

const std::vector<std::string> &Paths()
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> all;
        for (int vm = 0; all.size() < 10000; vm++) {
            std::string dir = "/Users/server.example/Virtual Machines/vm" + std::to_string(vm);
            for (const char *leaf : {"/vm.rux", "//disks/./disk-s001.vmdk", "/../shared/iso/",
                                     "/snapshots/a/../b/./c//mem.vmem", "/caf\xC3\xA9/log.txt"}) {
                all.push_back(dir + leaf);
            }
        }
        all.resize(10000);
        return all;
    }();
    return paths;
}

void BM_LexicallyNormal(benchmark::State &state)
{
    std::vector<std::filesystem::path> paths(Paths().begin(), Paths().end());
    benchratio::Run run(state);
    for (auto _ : state) {
        size_t bytes = 0;
        for (const std::filesystem::path &path : paths) {
            bytes += path.lexically_normal().native().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    run.KeepAs("lexically_normal");
}
BENCHMARK(BM_LexicallyNormal)->Unit(benchmark::kMillisecond);

void BM_FilePathPosixNormalize(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    std::vector<utf::string> paths;
    for (const std::string &path : Paths()) {
        paths.emplace_back(path.c_str());
    }
    cui::FilePathPosix fp;
    benchratio::Run run(state);
    for (auto _ : state) {
        size_t bytes = 0;
        for (const utf::string &path : paths) {
            bytes += fp.Normalize(path).bytes();
        }
        benchmark::DoNotOptimize(bytes);
    }
    run.CompareTo("lexically_normal", "xLexicallyNormal");
}
BENCHMARK(BM_FilePathPosixNormalize)->Unit(benchmark::kMillisecond);

}  // namespace
