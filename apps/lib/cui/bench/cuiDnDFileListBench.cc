// A file list of 10,000 host files as clipboard slot 2: serialised and read back, against
// the clipboard record's own store and fetch of the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "benchRatio.h"
#include "cpClipboard.h"
#include "cuiDnDFileList.h"

namespace {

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
}
BENCHMARK(BM_FileListSerialiseAndRead)->Unit(benchmark::kMillisecond);

}  // namespace
