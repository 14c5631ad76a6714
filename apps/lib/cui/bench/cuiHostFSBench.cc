// Finding a free name in a folder of "VM", "VM 2" ... "VM 10000": cui::HostFS::FindAvailable
// against one listing of that folder.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchRatio.h"
#include "cuiHostFS.h"
#include "cuiTestHostFS.h"
#include "unicode.h"

namespace {

const std::string *gFolderToRemove = nullptr;

// A folder holding "VM" and "VM 2" ... "VM 10000", made once per process.
const std::string &Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/hostFSBench.XXXXXX";
        std::string dir = mkdtemp(pattern);
        mkdir((dir + "/VM").c_str(), 0755);
        for (int i = 2; i <= 10000; i++) {
            mkdir((dir + "/VM " + std::to_string(i)).c_str(), 0755);
        }
        // Never freed, so it outlives the exit handler that removes the folder.
        gFolderToRemove = new std::string(dir);
        std::atexit([] { std::filesystem::remove_all(*gFolderToRemove); });
        return dir;
    }();
    return folder;
}

// Lists folders of this machine at once.
class LocalListingFS : public cui::test::FailingHostFS {
public:
    LocalListingFS() : cui::test::FailingHostFS(nullptr) {}
    void ListDir(const utf::string &dir, const utf::string &, const ListDirDoneSlot &done,
                 const cui::AbortSlot &) override
    {
        std::vector<cui::DirEntry> entries;
        DIR *d = opendir(dir.c_str());
        while (struct dirent *e = d != nullptr ? readdir(d) : nullptr) {
            if (e->d_name[0] != '.') {
                entries.push_back({e->d_type == DT_DIR ? 2 : 1, e->d_name});
            }
        }
        if (d != nullptr) {
            closedir(d);
        }
        done(entries);
    }
};

void BM_ListDirOnce(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    LocalListingFS fs;
    benchratio::Run run(state);
    for (auto _ : state) {
        size_t seen = 0;
        fs.ListDir(
            Folder().c_str(), "", [&](const std::vector<cui::DirEntry> &e) { seen = e.size(); },
            cui::AbortSlot());
        benchmark::DoNotOptimize(seen);
    }
    run.KeepAs("ListDir");
}
BENCHMARK(BM_ListDirOnce)->Unit(benchmark::kMillisecond);

void BM_FindAvailable(benchmark::State &state)
{
    Unicode_Init(0, NULL, NULL);
    LocalListingFS fs;
    benchratio::Run run(state);
    for (auto _ : state) {
        utf::string found;
        fs.FindAvailable(
            Folder().c_str(), "VM", "VM %d", [&](utf::string name) { found = name; },
            cui::AbortSlot(), 2);
        benchmark::DoNotOptimize(found);
    }
    run.CompareTo("ListDir", "overListDir");
}
BENCHMARK(BM_FindAvailable)->Unit(benchmark::kMillisecond);

}  // namespace
