// The two waits a user feels first, through the host services as the library issues them,
// each against the least work the same step needs:
// - opening a VM bundle (a manageVM command, which loads the configuration and opens no
//   disk) against locking its configuration by the same lock-directory protocol and a plain
//   key=value parse of it (xOpenFloor);
// - powering it on and off through the VM process stand-in against spawning a stub process
//   and one round trip over a socket to it (xSpawnFloor). The stand-in makes an RSA-2048 key
//   pair on a thread of its own at each start; the host side's own work is this process's
//   CPU time (never the child's), shown as hostCpuMs beside the stub spawn's and as their
//   ratio (xSpawnFloorCpu).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "../tests/cuiRunningVMFixture.h"
#include "benchRatio.h"
#include "fileLock.h"
#include "keyValueLines.h"

extern char **environ;

namespace {

const int kBundles = 20;
const int kPowerCycles = 5;

// Runs argv with its standard input and output on the given descriptors (-1: /dev/null for
// input, a pipe read here for output); returns the child's exit status.
int Spawn(const std::vector<const char *> &argv, int in, int out, std::string *output)
{
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else if (pipe2(pipeFds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    }
    std::vector<char *> args;
    for (const char *a : argv) {
        args.push_back(const_cast<char *>(a));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) {
        close(pipeFds[1]);
    }
    if (pipeFds[0] >= 0) {
        char buf[4096];
        for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) {
            if (output != nullptr) {
                output->append(buf, (size_t)n);
            }
        }
        close(pipeFds[0]);
    }
    if (err != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class UserPathHost : public CuiRunningVMTest {
public:
    using CuiRunningVMTest::cfgPath;
    using CuiRunningVMTest::Command;
    using CuiRunningVMTest::Finished;
    using CuiRunningVMTest::Get;
    using CuiRunningVMTest::hostRoot;
    using CuiRunningVMTest::ManageVM;
    using CuiRunningVMTest::PowerOn;
    using CuiRunningVMTest::RunUntil;
    using CuiRunningVMTest::state;
    using CuiRunningVMTest::vmRoot;
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }

    // kBundles bundles of one configuration and one small sparse disk each.
    std::vector<std::string> MakeBundles()
    {
        const std::string disk = home.path() + "/template.vmdk";
        Spawn({"qemu-img", "create", "-q", "-f", "vmdk", disk.c_str(), "64M"}, -1, -1, nullptr);
        std::vector<std::string> cfgs;
        for (int i = 0; i < kBundles; i++) {
            const std::string name = "vm" + std::to_string(i);
            cfgs.push_back(home.dir().write(
                "library/" + name + ".ombrixvm/" + name + ".rux",
                "config.version = \"8\"\n"
                "virtualHW.version = \"7\"\n"
                "displayName = \"" + name + "\"\n"
                "guestOS = \"otherlinux\"\n"
                "memsize = \"512\"\n"
                "scsi0.present = \"TRUE\"\n"
                "scsi0:0.present = \"TRUE\"\n"
                "scsi0:0.fileName = \"disk.vmdk\"\n"
                "ethernet0.present = \"TRUE\"\n"));
            const std::string copy = home.path() + "/library/" + name + ".ombrixvm/disk.vmdk";
            Spawn({"cp", "--sparse=always", disk.c_str(), copy.c_str()}, -1, -1, nullptr);
        }
        return cfgs;
    }
};

// The least an open does: lock the configuration by the same lock-directory protocol (kept
// until the end, as an open keeps it for the VM's life) and read its keys. The snapshot
// library's read of the VM, the open's second lock cycle, is timed apart in the host
// services' bench (BM_DescriptorRead).
void BM_OpenFloor(benchmark::State &state)
{
    UserPathHost host;
    host.Start();
    std::vector<std::string> cfgs = host.MakeBundles();
    std::vector<void *> locks;
    size_t keys = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        const std::string &cfg = cfgs[locks.size() % cfgs.size()];
        int err = 0;
        locks.push_back(FileLock_Lock(cfg.c_str(), FALSE, 2500, &err));
        std::map<std::string, std::string> entries = benchfloor::ParseKeyValueFile(cfg);
        keys = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    run.KeepAs("openFloor");
    state.counters["keys"] = (double)keys;
    for (size_t i = 0; i < locks.size(); i++) {
        if (locks[i] == NULL) {
            state.SkipWithError("the configuration could not be locked");
        } else {
            FileLock_Unlock(cfgs[i % cfgs.size()].c_str(), locks[i]);
        }
    }
    host.Stop();
}
BENCHMARK(BM_OpenFloor)->Unit(benchmark::kMillisecond)->Iterations(kBundles);

// One manageVM command per bundle, issued and awaited as the library's open does: through its
// command manager, the open ending with the command's done signal on the main loop.
void BM_ManageVMBundle(benchmark::State &state)
{
    UserPathHost host;
    host.Start();
    std::vector<std::string> cfgs = host.MakeBundles();
    std::vector<std::string> roots;
    std::string error;
    benchratio::Run run(state);
    for (auto _ : state) {
        bool ended = false;
        dudoLayout::rpc::Cmd cmd = cui::GetRpcMgr()->NewCmd(
            utf::string(host.hostRoot.c_str()) + "util/vm/cmd/##/", "manageVM");
        cmd.In("cfgPath/") = cfgs[roots.size() % cfgs.size()].c_str();
        cmd.In("flags/") = "0";
        sigc::connection done =
            cmd->mDoneSignal.connect([&](dudoLayout::rpc::CmdImpl::Ref finished) {
                roots.push_back(utf::string(finished->Out("vmPath/")).c_str());
                ended = true;
            });
        sigc::connection failed = cmd->mErrorSignal.connect([&](const dudo::Error &e) {
            error = e.what();
            ended = true;
        });
        cmd->Invoke();
        bool answered = host.RunUntil([&] { return ended; });
        // The slots go with this iteration's locals, even when the command never ended.
        done.disconnect();
        failed.disconnect();
        if (!answered || !error.empty()) {
            state.SkipWithError(("manageVM: " + (answered ? error : "no answer")).c_str());
            break;
        }
    }
    run.CompareTo("openFloor", "xOpenFloor");
    for (const std::string &root : roots) {
        VMHS_UnmanageVM(host.state, root.c_str(), TRUE);
    }
    host.Stop();
}
BENCHMARK(BM_ManageVMBundle)->Unit(benchmark::kMillisecond)->Iterations(kBundles);

// A stub process spawned and one byte sent to it and back over a socket.
void BM_SpawnFloor(benchmark::State &state)
{
    benchratio::Run run(state);
    for (auto _ : state) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            state.SkipWithError("socketpair failed");
            break;
        }
        // cat echoes the byte back and leaves when the write side shuts.
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        char *argv[] = {const_cast<char *>("cat"), nullptr};
        posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char byte = 'x';
        if (write(fds[0], &byte, 1) != 1 || read(fds[0], &byte, 1) != 1) {
            state.SkipWithError("round trip failed");
        }
        shutdown(fds[0], SHUT_WR);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    run.KeepAs("spawnFloor");
    run.KeepCpuAs("spawnFloorCpu");
    run.ShowCpuMs("hostCpuMs");
}
BENCHMARK(BM_SpawnFloor)->Unit(benchmark::kMillisecond);

// A power-on through the host services until the VM is online, then a power-off until it
// is offline again.
void BM_PowerOnOff(benchmark::State &state)
{
    UserPathHost host;
    host.Start();
    host.ManageVM({});
    std::chrono::duration<double, std::milli> on{0}, off{0};
    benchratio::Run run(state);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        host.PowerOn();
        auto online = std::chrono::steady_clock::now();
        std::string cmd = host.Command(host.vmRoot, "powerOff");
        if (!host.RunUntil([&] { return host.Finished(cmd); }) ||
            !host.RunUntil([&] { return host.Get(host.vmRoot + "vmstate") == "offline"; })) {
            state.SkipWithError("powerOff did not end");
            break;
        }
        on += online - start;
        off += std::chrono::steady_clock::now() - online;
    }
    run.CompareTo("spawnFloor", "xSpawnFloor");
    run.CompareCpuTo("spawnFloorCpu", "xSpawnFloorCpu");
    run.ShowCpuMs("hostCpuMs");
    // Where the cycle's time goes.
    state.counters["onMs"] = on.count() / (double)kPowerCycles;
    state.counters["offMs"] = off.count() / (double)kPowerCycles;
    host.Stop();
}
BENCHMARK(BM_PowerOnOff)->Unit(benchmark::kMillisecond)->Iterations(kPowerCycles);

}  // namespace
