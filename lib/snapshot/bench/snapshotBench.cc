// Taking a snapshot of a powered-off VM with a 1 GiB disk (64 MiB of it written) and
// reverting to it, against qemu-img's internal snapshot taken and applied on a qcow2 of the
// same data (run first; ours prints its time over it as xQemuImg). Each iteration adds one
// snapshot on both sides, so both run a fixed number of rounds. After the rounds each side
// takes one more snapshot, has qemu-io write over its start, reverts, and has qemu-io find
// the written pattern back and the rest of the disk still empty.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "benchRatio.h"
#include "snapshotCreate.h"
#include "snapshotRevert.h"

namespace {

constexpr int kRounds = 20;

// A private folder, removed with what it holds at exit.
struct Folder {
    Folder()
    {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp != NULL ? tmp : "/tmp") + "/snapshotBench.XXXXXX";
        path = mkdtemp(&templ[0]) != NULL ? templ : "";
    }
    ~Folder()
    {
        if (!path.empty()) {
            Shell("rm -rf '" + path + "'");
        }
    }
    static bool Shell(const std::string &command) { return system(command.c_str()) == 0; }
    std::string path;
};

// A 1 GiB image of format with 64 MiB of a pattern written at its start.
bool MakeDisk(const std::string &path, const char *format, const char *options)
{
    return Folder::Shell(std::string("qemu-img create -q -f ") + format + " " + options + " '" +
                         path + "' 1G && qemu-io -f " + format + " -c 'write -P 7 0 64M' '" + path +
                         "' >/dev/null");
}

// Overwrites the first MiB of the disk image at path with another pattern.
bool Scribble(const std::string &path)
{
    return Folder::Shell("qemu-io -f vmdk -c 'write -P 9 0 1M' '" + path + "' >/dev/null");
}

// Whether the disk holds the pattern MakeDisk wrote and zeros after it (qemu-io fails a read
// whose pattern does not match); -r keeps the image as it is.
bool HoldsMadeData(const std::string &path, const char *format)
{
    return Folder::Shell(std::string("qemu-io -r -f ") + format +
                         " -c 'read -q -P 7 0 64M' -c 'read -q -P 0 64M 1M' '" + path +
                         "' >/dev/null");
}

// The disk ide0:0 of the configuration at cfg, beside it.
std::string CurrentDisk(const std::string &cfg)
{
    std::ifstream in(cfg);
    static const std::regex entry("^ide0:0\\.fileName = \"([^\"]+)\"$");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, m, entry)) {
            return cfg.substr(0, cfg.rfind('/') + 1) + m[1].str();
        }
    }
    return "";
}

void BM_QemuImgSnapshot(benchmark::State &state)
{
    Folder dir;
    std::string disk = dir.path + "/disk.qcow2";
    if (!MakeDisk(disk, "qcow2", "")) {
        state.SkipWithError("qemu-img could not make the disk");
        return;
    }
    benchratio::Run run(state);
    int round = 0;
    for (auto _ : state) {
        std::string name = std::to_string(++round);
        name.insert(0, 1, 's');
        if (!Folder::Shell("qemu-img snapshot -c " + name + " '" + disk + "'") ||
            !Folder::Shell("qemu-img snapshot -a " + name + " '" + disk + "'")) {
            state.SkipWithError("qemu-img snapshot failed");
            break;
        }
    }
    run.KeepAs("qemuImg");
    if (!Folder::Shell("qemu-img snapshot -c check '" + disk + "'") ||
        !Folder::Shell("qemu-io -f qcow2 -c 'write -P 9 0 1M' '" + disk + "' >/dev/null") ||
        !Folder::Shell("qemu-img snapshot -a check '" + disk + "'") ||
        !HoldsMadeData(disk, "qcow2")) {
        state.SkipWithError("qemu-img's revert did not bring the data back");
    }
}
BENCHMARK(BM_QemuImgSnapshot)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotTakeRevert(benchmark::State &state)
{
    Snapshot_Init(FALSE);
    Folder dir;
    std::string cfg = dir.path + "/vm.rux";
    std::ofstream(cfg) << "config.version = \"8\"\nide0:0.present = \"TRUE\"\n"
                          "ide0:0.fileName = \"vm.vmdk\"\nmemsize = \"256\"\n";
    if (!MakeDisk(dir.path + "/vm.vmdk", "vmdk", "-o subformat=twoGbMaxExtentSparse")) {
        state.SkipWithError("qemu-img could not make the disk");
        Snapshot_Exit();
        return;
    }
    benchratio::Run run(state);
    for (auto _ : state) {
        int uid = 0, type = 0;
        SnapshotError err = SnapshotCreate(cfg.c_str(), NULL, NULL, "s", NULL, 0, FALSE, &uid);
        if (SNAPSHOT_IS_SUCCESS(err)) {
            err = Snapshot_Revert(cfg.c_str(), NULL, NULL, uid, &type);
        }
        if (!SNAPSHOT_IS_SUCCESS(err)) {
            state.SkipWithError("the snapshot could not be taken or reverted to");
            break;
        }
    }
    run.CompareTo("qemuImg", "xQemuImg");
    int uid = 0, type = 0;
    if (!SNAPSHOT_IS_SUCCESS(SnapshotCreate(cfg.c_str(), NULL, NULL, "check", NULL, 0, FALSE,
                                            &uid)) ||
        !Scribble(CurrentDisk(cfg)) ||
        !SNAPSHOT_IS_SUCCESS(Snapshot_Revert(cfg.c_str(), NULL, NULL, uid, &type)) ||
        !HoldsMadeData(CurrentDisk(cfg), "vmdk")) {
        state.SkipWithError("the revert did not bring the data back");
    }
    Snapshot_Exit();
}
BENCHMARK(BM_SnapshotTakeRevert)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
