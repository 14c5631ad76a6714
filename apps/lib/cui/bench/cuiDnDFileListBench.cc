// A file list of 10,000 host files as clipboard slot 2: serialised and read back, against
// the clipboard record's own store and fetch of the same bytes, and against the floor of the
// format's work: the same header and NUL-joined blocks built from plain vectors and the names
// split back into strings, with no checks.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "benchRatio.h"
#include "cpClipboard.h"
#include "cuiDnDFileList.h"

namespace {

// Each pass makes about 1.5 MB of fresh buffers. With the C library's moving thresholds,
// whether a pass's frees go back to the kernel (and its next pass faults every page in
// again) depends on the order of earlier allocations, so either side could pay 500 page
// faults a pass that the other escapes. Both keep their memory in the heap instead.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

const DnDFileList &HostList()
{
    static const DnDFileList list = [] {
        DnDFileList made;
        for (int i = 0; i < 10000; i++) {
            std::string name = "file-" + std::to_string(i) + ".txt";
            made.AddFile("/Users/server.example/Documents/project/" + name, name);
        }
        made.SetFileSize(123456789);
        return made;
    }();
    return list;
}

std::string Serialised()
{
    DynBuf out;
    DynBuf_Init(&out);
    HostList().ToCPClipboard(&out, true);
    std::string bytes(out.data, out.size);
    DynBuf_Destroy(&out);
    return bytes;
}

void BM_ClipboardSetAndGet(benchmark::State &state)
{
    const std::string bytes = Serialised();
    CPClipboard clip;
    CPClipboard_Init(&clip);
    benchratio::Run run(state);
    for (auto _ : state) {
        CPClipboard_SetItem(&clip, CPFORMAT_FILELIST, bytes.data(), bytes.size());
        void *buf = nullptr;
        size_t size = 0;
        CPClipboard_GetItem(&clip, CPFORMAT_FILELIST, &buf, &size);
        benchmark::DoNotOptimize(buf);
    }
    run.KeepAs("clipboard");
    CPClipboard_Destroy(&clip);
}
BENCHMARK(BM_ClipboardSetAndGet)->Unit(benchmark::kMillisecond);

void BM_FileListFloor(benchmark::State &state)
{
    std::vector<std::string> names, paths;
    for (int i = 0; i < 10000; i++) {
        names.push_back("file-" + std::to_string(i) + ".txt");
        paths.push_back("/Users/server.example/Documents/project/" + names.back());
    }
    auto append = [](std::string *out, const std::vector<std::string> &texts) {
        for (const std::string &t : texts) {
            out->append(t).push_back('\0');
        }
    };
    auto size = [](const std::vector<std::string> &texts) {
        size_t total = 0;
        for (const std::string &t : texts) {
            total += t.size() + 1;
        }
        return total;
    };
    benchratio::Run run(state);
    for (auto _ : state) {
        const uint32_t sizes[4] = {123456789u, 0u, (uint32_t)size(names), (uint32_t)size(paths)};
        std::string bytes;
        bytes.reserve(sizeof sizes + sizes[2] + sizes[3]);
        bytes.append(reinterpret_cast<const char *>(sizes), sizeof sizes);
        append(&bytes, names);
        append(&bytes, paths);
        uint32_t read[4];
        memcpy(read, bytes.data(), sizeof read);
        std::vector<std::string> back;
        back.reserve(names.size());
        const char *at = bytes.data() + sizeof read;
        for (const char *end = at + read[2]; at < end;) {
            size_t length = strlen(at);
            back.emplace_back(at, length);
            at += length + 1;
        }
        std::string fullBlock(at, read[3]);
        benchmark::DoNotOptimize(back.data());
        benchmark::DoNotOptimize(fullBlock.data());
    }
    run.KeepAs("floor");
}
BENCHMARK(BM_FileListFloor)->Unit(benchmark::kMillisecond);

void BM_FileListSerialiseAndRead(benchmark::State &state)
{
    benchratio::Run run(state);
    for (auto _ : state) {
        DynBuf out;
        DynBuf_Init(&out);
        HostList().ToCPClipboard(&out, true);
        DnDFileList back;
        back.FromCPClipboard(out.data, out.size);
        benchmark::DoNotOptimize(back.GetFileSize());
        DynBuf_Destroy(&out);
    }
    run.CompareTo("clipboard", "xClipboard");
    run.CompareTo("floor", "xFloor");
}
BENCHMARK(BM_FileListSerialiseAndRead)->Unit(benchmark::kMillisecond);

}  // namespace
