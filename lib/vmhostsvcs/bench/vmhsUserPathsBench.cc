// The paths a user waits on through the host services, each against a baseline doing the
// same job in one process (run first; ours prints its time over it as a counter):
// - opening a VM (manageVM of a folder with its configuration and a disk, which locks and
//   loads the configuration into the VM's tree and opens no disk) against the configuration
//   locked by the same lock-directory protocol, parsed, and the values an open leaves in the
//   VM's tree put into a map by their paths (xLockParse); the snapshot library's read of the
//   VM, the open's own second lock cycle (the descriptor's) and second parse, is timed apart
//   and added to that floor for the second ratio (xLockParseDescriptor); and the file steps
//   alone, by plain system calls on folders of the same kind (xFileSteps): what the disk asks
//   of any open; the store steps alone, the values the open leaves set by their paths in one
//   transaction (xStoreSteps), and both together (xFileStoreSteps). Neither side opens the
//   disk. Each is run for a VM opened before, as a user meets it (its descriptor made and its
//   files' backup marks set by that first open; /first:0) and for a VM's first open
//   (/first:1);
// - powering a VM on and off (the stand-in VM process) against a spawn of a stub process
//   and one socket round trip with it (the VM process makes its RSA-2048 key pair on a
//   thread of its own, off the path). The host side's own work is its CPU time (this
//   process's, never the child's), shown as hostCpuMs beside the stub spawn's and as their
//   ratio (xSpawnRoundTripCpu). The stand-in goes on making its key pair after it went
//   offline; each cycle waits, untimed, for it to exit, so that none makes its key beside
//   the next cycle.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "benchRatio.h"
#include "fileLock.h"
#include "onPoll.h"
#include "pollTestLoop.h"
#include "snapshotQuery.h"
#include "vmhs.h"
#include "vmhsInt.h"

extern char **environ;

namespace {

constexpr int kOpens = 40;
constexpr int kPowerCycles = 10;

bool Shell(const std::string &command)
{
    return system(command.c_str()) == 0;
}

// A private folder, removed with what it holds at exit.
struct Folder {
    Folder()
    {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp != NULL ? tmp : "/tmp") + "/vmhsBench.XXXXXX";
        path = mkdtemp(&templ[0]) != NULL ? templ : "";
    }
    ~Folder()
    {
        if (!path.empty()) {
            Shell("rm -rf '" + path + "'");
        }
    }
    std::string path;
};

// A VM folder below root: name.rux naming a 1 GiB sparse disk beside it.
std::string MakeVM(const std::string &root, const std::string &name)
{
    std::string dir = root + "/" + name;
    if (!Shell("mkdir -p '" + dir + "' && qemu-img create -q -f vmdk '" + dir + "/" + name +
               ".vmdk' 1G")) {
        return "";
    }
    std::string cfg = dir + "/" + name + ".rux";
    std::ofstream(cfg) << ".encoding = \"UTF-8\"\nconfig.version = \"8\"\n"
                          "virtualHW.version = \"7\"\ndisplayName = \""
                       << name
                       << "\"\nguestOS = \"otherlinux\"\nmemsize = \"256\"\n"
                          "ide0:0.present = \"TRUE\"\nide0:0.fileName = \""
                       << name << ".vmdk\"\nethernet0.present = \"TRUE\"\n";
    return cfg;
}

// kOpens VMs "vm0", "vm1", ... made below root: their configuration files, or none (the run
// told why) when qemu-img could not make a disk. Unless the benchmark's argument asks for
// first opens, each is left as an open leaves it: the snapshot library's read that an open
// makes has made its descriptor and marked both files as backed up.
std::vector<std::string> MakeVMs(benchmark::State &state, const std::string &root)
{
    std::vector<std::string> cfgs;
    for (int i = 0; i < kOpens; i++) {
        cfgs.push_back(MakeVM(root, "vm" + std::to_string(i)));
        if (cfgs.back().empty()) {
            state.SkipWithError("qemu-img could not make the disk");
            return {};
        }
        SnapshotInfo *info = NULL;
        const bool first = state.range(0) != 0;
        const char *cfg = cfgs.back().c_str();
        if (!first && !SNAPSHOT_IS_SUCCESS(Snapshot_GetSnapshotInfo(cfg, NULL, NULL, &info))) {
            state.SkipWithError("the VM could not be read once before");
            return {};
        }
        Snapshot_FreeSnapshotInfo(info);
    }
    return cfgs;
}

// kOpens VMs made as MakeVMs makes them, in a private folder of the open's layout.
struct VMFolder {
    explicit VMFolder(benchmark::State &state) : cfgs(MakeVMs(state, dir.path + "/vms")) {}
    Folder dir;
    std::vector<std::string> cfgs;
};

// An open benchmark or floor, run for a VM opened before (first:0) and for a first open.
void ForEachOpenKind(benchmark::internal::Benchmark *b)
{
    b->ArgName("first")->Arg(0)->Arg(1)->Iterations(kOpens)->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

// The name under which a baseline of this argument is kept.
std::string Kept(const benchmark::State &state, const char *name)
{
    return std::string(name) + "/" + std::to_string(state.range(0));
}

// Host services started on a fresh database with a private folder as the host root and
// $HOME, the main loop turned here.
class Host {
public:
    Host()
    {
        signal(SIGPIPE, SIG_IGN);
        if (home_.path.empty()) {
            return;
        }
        const char *oldHome = getenv("HOME");
        oldHome_ = oldHome != NULL ? oldHome : "";
        setenv("OMBRIX_ROOT", home_.path.c_str(), 1);
        setenv("HOME", home_.path.c_str(), 1);
        if (Dudo_AllocDb(&db_) != DUDO_S_OK) {
            return;
        }
        poll_ = ombrix::test::SharedPollLoop();
        char *error = NULL;
        started_ = VMHSStartUp(db_, poll_, NULL, NULL, VMHS_FLAG_SINGLE_USER, &state_, &error) ==
                       DUDO_S_OK &&
                   Dudo_AllocCtx(db_, &ctx_) == DUDO_S_OK;
        free(error);
    }
    ~Host()
    {
        if (state_ != NULL) {
            VMHS_Shutdown(state_, FALSE);
        }
        if (ctx_ != NULL) {
            Dudo_FreeCtx(ctx_);
        }
        if (db_ != NULL) {
            Dudo_ReleaseDb(db_);
        }
        if (poll_ != NULL) {
            poll_->Release(poll_);
        }
        unsetenv("OMBRIX_ROOT");
        setenv("HOME", oldHome_.c_str(), 1);
    }
    bool up() const { return started_; }
    VMHSState *state() const { return state_; }
    const std::string &home() const { return home_.path; }

    std::string Get(const std::string &path)
    {
        char buf[1024];
        DudoRet ret = Dudo_Get(ctx_, path.c_str(), buf, sizeof buf);
        return ret < 0 ? "<" + std::to_string(ret) + ">" : std::string(buf);
    }
    int32 Count(const std::string &array)
    {
        int32 count = -1;
        Dudo_GetArrayCount(ctx_, array.c_str(), &count);
        return count;
    }
    // Writes op into a new command of the VM at vmRoot; the command's path.
    std::string Command(const std::string &vmRoot, const char *op)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        if (Dudo_SetCurrentPath(ctx_, vmRoot.c_str()) != DUDO_S_OK ||
            Dudo_NewArrayIndex(ctx_, "cmd/##", rel) != DUDO_S_OK ||
            Dudo_GetAbsPath(ctx_, rel, abs) != DUDO_S_OK) {
            Dudo_SetCurrentPath(ctx_, "/");
            return "";
        }
        Dudo_SetCurrentPath(ctx_, "/");
        std::string cmd = abs;
        return Dudo_Set(ctx_, (cmd + "op").c_str(), op) == DUDO_S_OK ? cmd : "";
    }
    // Turns the main loop until done holds or a minute passed.
    bool RunUntil(const std::function<bool()> &done)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 10);
        }
        return done();
    }
    DudoCtxH ctx() const { return ctx_; }
    DudoRet Traverse(const std::string &path, DudoTraverseCbFn fn, void *data)
    {
        return Dudo_Traverse(ctx_, path.c_str(), fn, data, DUDO_TRAVERSE_PREORDER);
    }
    // Runs the command op of the VM at vmRoot to its end; whether it ended done.
    bool Run(const std::string &vmRoot, const char *op)
    {
        std::string cmd = Command(vmRoot, op);
        return !cmd.empty() && RunUntil([&] {
            std::string status = Get(cmd + "status");
            return status == "done" || status == "error";
        }) && Get(cmd + "status") == "done";
    }

private:
    Folder home_;
    DudoDbH db_ = NULL;
    IDudoPoll *poll_ = NULL;
    VMHSState *state_ = NULL;
    DudoCtxH ctx_ = NULL;
    bool started_ = false;
    std::string oldHome_;
};

// The configuration's entries: key = "value" per line of the file open at fd.
std::map<std::string, std::string> ParseEntries(int fd)
{
    std::map<std::string, std::string> entries;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        text.append(buf, n);
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        size_t keyEnd = line.find_last_not_of(" \t", eq - 1);
        size_t open = line.find('"', eq);
        size_t close = line.rfind('"');
        if (keyEnd == std::string::npos || open == std::string::npos || close <= open) {
            continue;
        }
        entries[line.substr(0, keyEnd + 1)] = line.substr(open + 1, close - open - 1);
    }
    return entries;
}

DudoRet CollectValue(DudoCtxH ctx, const char *path, void *data)
{
    char *value = NULL;
    Bool unset = TRUE;
    if (Dudo_AllocGetState(ctx, NULL, path, &value, &unset) >= 0 && !unset && value != NULL) {
        static_cast<std::vector<std::pair<std::string, std::string>> *>(data)->emplace_back(
            path, value);
    }
    free(value);
    return DUDO_S_OK;
}

// The values an open leaves in a VM's tree, by their paths below its root: those of one VM of
// the benchmarks' kind opened and released again.
std::vector<std::pair<std::string, std::string>> OpenedValues()
{
    std::vector<std::pair<std::string, std::string>> values;
    Host host;
    std::string cfg = host.up() ? MakeVM(host.home() + "/vms", "vm0") : "";
    char root[DUDO_PATH_BUF_SIZE];
    if (cfg.empty() || VMHS_ManageVM(host.state(), cfg.c_str(), 0, 0, NULL, root) < 0) {
        return values;
    }
    host.Traverse(root, CollectValue, &values);
    for (auto &value : values) {
        value.first.erase(0, strlen(root));
    }
    VMHS_UnmanageVM(host.state(), root, TRUE);
    return values;
}

// The least an open does: the configuration locked by the same lock-directory protocol (kept
// until the end, as the open keeps it for the VM's life), parsed, and the values the open
// leaves in the VM's tree put into a plain map by their paths. The descriptor's step
// (BM_DescriptorRead) is apart.
void BM_LockParseFloor(benchmark::State &state)
{
    const std::vector<std::pair<std::string, std::string>> values = OpenedValues();
    const VMFolder vms(state);
    const std::vector<std::string> &cfgs = vms.cfgs;
    if (cfgs.empty()) {
        return;
    }
    if (values.empty()) {
        state.SkipWithError("no VM could be opened for its values");
        return;
    }
    std::vector<void *> locks;
    std::map<std::string, std::string> tree;
    benchratio::Run run(state);
    for (auto _ : state) {
        const std::string &cfg = cfgs[locks.size()];
        int err = 0;
        void *lock = FileLock_Lock(cfg.c_str(), FALSE, 2500, &err);
        int fd = lock != NULL ? open(cfg.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        std::map<std::string, std::string> entries = fd >= 0 ? ParseEntries(fd) : decltype(entries)();
        if (fd >= 0) {
            close(fd);
        }
        locks.push_back(lock);
        if (entries.size() != 9 || entries.count("ide0:0.fileName") == 0) {
            state.SkipWithError("the configuration could not be locked and read");
            break;
        }
        const std::string root = "/vm/#" + std::to_string(locks.size()) + "/";
        for (const auto &value : values) {
            tree[root + value.first] = value.second;
        }
        benchmark::DoNotOptimize(tree);
    }
    run.KeepAs(Kept(state, "lockParse"));
    state.counters["values"] = (double)values.size();
    for (size_t i = 0; i < locks.size(); i++) {
        FileLock_Unlock(cfgs[i].c_str(), locks[i]);
    }
}
BENCHMARK(BM_LockParseFloor)->Apply(ForEachOpenKind);

// A step of the open that its floor leaves out: the snapshot library's read of a VM without
// snapshots (the descriptor's lock directory taken and released, the missing descriptor
// created, the configuration read once more), as the open's snapshot tree reads it.
void BM_DescriptorRead(benchmark::State &state)
{
    const VMFolder vms(state);
    const std::vector<std::string> &cfgs = vms.cfgs;
    if (cfgs.empty()) {
        return;
    }
    int next = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        SnapshotInfo *info = NULL;
        SnapshotError err = Snapshot_GetSnapshotInfo(cfgs[next++].c_str(), NULL, NULL, &info);
        if (!SNAPSHOT_IS_SUCCESS(err) || info == NULL || info->numSnapshots != 0) {
            state.SkipWithError("the snapshot information could not be read");
            break;
        }
        Snapshot_FreeSnapshotInfo(info);
    }
    run.KeepAs(Kept(state, "descriptorRead"));
    // The floor with this step beside it, for the open's second ratio.
    benchratio::KeptTimes()[Kept(state, "lockParseAndDescriptor")] =
        benchratio::KeptTimes()[Kept(state, "lockParse")] +
        benchratio::KeptTimes()[Kept(state, "descriptorRead")];
}
BENCHMARK(BM_DescriptorRead)->Apply(ForEachOpenKind);

// The entries of the directory open at dirFd, listed from its start as a scan of the lock
// protocol lists them; -1 when it cannot be read.
int ListEntries(int dirFd)
{
    char buf[16384];
    int entries = 0;
    lseek(dirFd, 0, SEEK_SET);
    for (long n; (n = syscall(SYS_getdents64, dirFd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            return -1;
        }
        entries++;
    }
    return entries;
}

// The seconds the file steps spent removing folders: on a disk that discards freed blocks at
// once (ext4 without a journal, mounted with discard) each removal waits for the discard of the
// folder's block.
double gRemovalSeconds = 0;

// Removes the folder at path (relative to dirFd, or AT_FDCWD) as unlinkat does, timed.
int RemoveFolder(int dirFd, const char *path)
{
    auto start = std::chrono::steady_clock::now();
    int ret = unlinkat(dirFd, path, AT_REMOVEDIR);
    gRemovalSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ret;
}

// One entry into the lock directory of file by plain system calls: the lock directory made,
// the entry directory made, the member written as its entry file (made after a look at the
// file system, as a file made for writing is) and renamed, the entry directory removed, the
// lock directory listed before the member is written and after.
bool EnterLockDirectory(const std::string &file)
{
    const std::string lockDir = file + ".lck";
    if (mkdir(lockDir.c_str(), 0777) != 0 && errno != EEXIST) {
        return false;
    }
    int dirFd = open(lockDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return false;
    }
    char member[512] = "uuid=00-00 1 1 X [ lc=0";
    struct statfs fs;
    int fd = mkdirat(dirFd, "D00001.lck", 0777) == 0 && fstatfs(dirFd, &fs) == 0
                 ? openat(dirFd, "E00001.lck", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)
                 : -1;
    bool ok = fd >= 0 && ListEntries(dirFd) > 0 && write(fd, member, sizeof member) == 512;
    ok = fd >= 0 && close(fd) == 0 && ok &&
         renameat(dirFd, "E00001.lck", dirFd, "M00001.lck") == 0 &&
         RemoveFolder(dirFd, "D00001.lck") == 0 && ListEntries(dirFd) > 0;
    close(dirFd);
    return ok;
}

// The lock directory of file left by its only member.
bool LeaveLockDirectory(const std::string &file)
{
    return unlink((file + ".lck/M00001.lck").c_str()) == 0 &&
           RemoveFolder(AT_FDCWD, (file + ".lck").c_str()) == 0;
}

// The backup mark of a file opened through the file module: looked at, and set with the
// exclusion cleared when it is missing (a file's first open).
void MarkBackedUp(const std::string &path)
{
    char mark;
    if (getxattr(path.c_str(), "user.com.ombrix.backupReenabled", &mark, 1) < 0 &&
        errno == ENODATA) {
        removexattr(path.c_str(), "user.com.ombrix.excludeFromBackup");
        setxattr(path.c_str(), "user.com.ombrix.backupReenabled", "1", 1, 0);
    }
}

// One look at path, as a canonical path is confirmed: opened as a path without following
// links, and closed; whether it is there.
bool LookAt(const std::string &path, bool noFollow)
{
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = (int)syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    return fd >= 0 && close(fd) == 0;
}

// The bytes of the file open at fd, or -1 when it cannot be read; fd is closed.
ssize_t ReadAndClose(int fd)
{
    char buf[4096];
    ssize_t total = fd >= 0 ? 0 : -1;
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) != 0; total += n) {
        if (n < 0) {
            total = -1;
            break;
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return total;
}

// The snapshot library's steps on the disk for the configuration cfg, by plain calls: the
// descriptor's path looked at for its lock (unless this is a first open), its lock directory
// entered, its folder's file system looked at, the descriptor opened (made when missing) with
// its backup mark, with withConfiguration the configuration opened again with its own and read,
// the descriptor read and its lock directory left; whether all of them did.
bool DescriptorSteps(const std::string &cfg, bool first, bool withConfiguration)
{
    const std::string vmsd = cfg.substr(0, cfg.size() - strlen(".rux")) + ".vmsd";
    struct statfs fs;
    bool ok = (LookAt(vmsd, true) || first) && EnterLockDirectory(vmsd) &&
              statfs((cfg.substr(0, cfg.rfind('/') + 1) + ".").c_str(), &fs) == 0;
    const int create = O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int vmsdFd = ok ? open(vmsd.c_str(), create, 0644) : -1;
    if (vmsdFd >= 0) {
        MarkBackedUp(vmsd);
    }
    if (withConfiguration) {
        int cfgFd = open(cfg.c_str(), O_RDONLY | O_CLOEXEC);
        if (cfgFd >= 0) {
            MarkBackedUp(cfg);
        }
        ok = ReadAndClose(cfgFd) > 0 && ok;
    }
    return ReadAndClose(vmsdFd) == 0 && LeaveLockDirectory(vmsd) && ok;
}

// What the disk asks of an open, by plain system calls with none of the open's own work, in
// its order: the configuration's path confirmed, read by the roaming check, confirmed for the
// VM's id and for its lock; its lock directory entered (and kept, as the open keeps it for the
// VM's life); its path confirmed and its managed-VM policy file looked for, its write access
// asked, read by the load, its status read for the permissions of the files made beside it
// and its path confirmed by the snapshot library's read; the descriptor's path looked at for
// its lock, its lock directory entered, its folder's file system looked at, the descriptor
// opened (made when missing) and the configuration opened again, each with its backup mark,
// both read, and the descriptor's lock directory left.
void BM_OpenFileSteps(benchmark::State &state)
{
    const VMFolder vms(state);
    const std::vector<std::string> &cfgs = vms.cfgs;
    if (cfgs.empty()) {
        return;
    }
    size_t next = 0;
    gRemovalSeconds = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        const std::string &cfg = cfgs[next++];
        const std::string base = cfg.substr(0, cfg.size() - strlen(".rux"));
        struct stat st;
        bool ok = LookAt(cfg, false) && ReadAndClose(open(cfg.c_str(), O_RDONLY | O_CLOEXEC)) > 0 &&
                  LookAt(cfg, false) && LookAt(cfg, true) && EnterLockDirectory(cfg) &&
                  LookAt(cfg, false) && access((base + ".vmpl").c_str(), F_OK) != 0 &&
                  access(cfg.c_str(), W_OK) == 0 &&
                  ReadAndClose(open(cfg.c_str(), O_RDONLY | O_CLOEXEC)) > 0 &&
                  stat(cfg.c_str(), &st) == 0 && LookAt(cfg, false);
        ok = ok && DescriptorSteps(cfg, state.range(0) != 0, true);
        if (!ok) {
            state.SkipWithError("the file steps of an open failed");
            break;
        }
    }
    run.KeepAs(Kept(state, "fileSteps"));
    // The three folder removals of an open (both entry folders and the descriptor's lock
    // folder), in milliseconds an open.
    state.counters["removalsMs"] =
        benchmark::Counter(gRemovalSeconds * 1e3, benchmark::Counter::kAvgIterations);
    for (size_t i = 0; i < next; i++) {
        LeaveLockDirectory(cfgs[i]);
    }
}
BENCHMARK(BM_OpenFileSteps)->Apply(ForEachOpenKind);

// The open's second lock cycle alone, as the snapshot library's read takes it:
// the descriptor's lock directory entered and left around the descriptor's open (made when
// missing) and read, by plain calls; the open's time less this is shown beside it.
void BM_DescriptorLockCycle(benchmark::State &state)
{
    const VMFolder vms(state);
    const std::vector<std::string> &cfgs = vms.cfgs;
    if (cfgs.empty()) {
        return;
    }
    size_t next = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        if (!DescriptorSteps(cfgs[next++], state.range(0) != 0, false)) {
            state.SkipWithError("the descriptor's lock cycle failed");
            break;
        }
    }
    run.KeepAs(Kept(state, "descriptorCycle"));
}
BENCHMARK(BM_DescriptorLockCycle)->Apply(ForEachOpenKind);

// What the store asks of an open, with none of the open's own work: in one transaction of a
// context on the host services' database, the values an open leaves in a VM's tree set by
// their paths below a VM root of their own, and committed. With the file steps it is the
// least an open of our store costs (xFileStoreSteps).
void BM_OpenStoreSteps(benchmark::State &state)
{
    const std::vector<std::pair<std::string, std::string>> values = OpenedValues();
    Host host;
    if (!host.up() || values.empty()) {
        state.SkipWithError("no VM could be opened for its values");
        return;
    }
    DudoCtxH ctx = host.ctx();
    int next = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        char root[DUDO_PATH_BUF_SIZE];
        snprintf(root, sizeof root, "/vm/#5eed%012x/", next++);
        std::string path = root;
        DudoRet ret = Dudo_BeginTransaction(ctx);
        for (size_t i = 0; ret >= 0 && i < values.size(); i++) {
            path.resize(strlen(root));
            path += values[i].first;
            ret = Dudo_Set(ctx, path.c_str(), values[i].second.c_str());
        }
        ret = Dudo_EndTransaction(ctx, ret >= 0);
        if (ret < 0) {
            state.SkipWithError(("a value the open leaves could not be set: " + path).c_str());
            break;
        }
    }
    run.KeepAs(Kept(state, "storeSteps"));
    auto &kept = benchratio::KeptTimes();
    if (kept.count(Kept(state, "fileSteps")) != 0) {
        kept[Kept(state, "fileAndStoreSteps")] =
            kept[Kept(state, "fileSteps")] + kept[Kept(state, "storeSteps")];
    }
    state.counters["values"] = (double)values.size();
}
BENCHMARK(BM_OpenStoreSteps)->Apply(ForEachOpenKind);

void BM_ManageVMOpen(benchmark::State &state)
{
    Host host;
    if (!host.up()) {
        state.SkipWithError("the host services did not start");
        return;
    }
    const std::vector<std::string> cfgs = MakeVMs(state, host.home() + "/vms");
    if (cfgs.empty()) {
        return;
    }
    std::vector<std::string> roots;
    benchratio::Run run(state);
    for (auto _ : state) {
        char root[DUDO_PATH_BUF_SIZE];
        if (VMHS_ManageVM(host.state(), cfgs[roots.size()].c_str(), 0, 0, NULL, root) < 0) {
            state.SkipWithError("manageVM failed");
            break;
        }
        roots.push_back(root);
    }
    run.CompareTo(Kept(state, "lockParse"), "xLockParse");
    run.CompareTo(Kept(state, "lockParseAndDescriptor"), "xLockParseDescriptor");
    run.CompareTo(Kept(state, "fileSteps"), "xFileSteps");
    run.CompareTo(Kept(state, "storeSteps"), "xStoreSteps");
    run.CompareTo(Kept(state, "fileAndStoreSteps"), "xFileStoreSteps");
    // The open's milliseconds less its second lock cycle's, a step of the snapshot library's read.
    auto cycle = benchratio::KeptTimes().find(Kept(state, "descriptorCycle"));
    if (cycle != benchratio::KeptTimes().end()) {
        state.counters["lessCycleMs"] = (run.Seconds() - cycle->second) * 1e3;
    }
    // Every VM opened is loaded: its name and its disk are in its tree.
    for (size_t i = 0; i < roots.size(); i++) {
        if (host.Get(roots[i] + "rux/cfgState/val/name") != "vm" + std::to_string(i) ||
            host.Count(roots[i] + "rux/cfgState/val/dev/#") < 1 ||
            host.Get(roots[i] + "vmstate") != "offline") {
            state.SkipWithError(("the VM's tree is not loaded: " + roots[i] + " name " +
                                 host.Get(roots[i] + "rux/cfgState/val/name"))
                                    .c_str());
            break;
        }
    }
    for (const std::string &root : roots) {
        VMHS_UnmanageVM(host.state(), root.c_str(), TRUE);
    }
}
BENCHMARK(BM_ManageVMOpen)->Apply(ForEachOpenKind);

// Starts a stub process (cat) on one end of a socket pair, has it echo one message and
// waits for it to leave; whether the echo came back whole.
bool SpawnAndRoundTrip()
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    char cat[] = "/bin/cat";
    char *argv[] = {cat, NULL};
    pid_t pid = -1;
    int err = posix_spawn(&pid, cat, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(sv[1]);
    static const char kMessage[] = "powerOn";
    char reply[sizeof kMessage] = {};
    bool ok = err == 0 && write(sv[0], kMessage, sizeof kMessage) == (ssize_t)sizeof kMessage;
    size_t got = 0;
    while (ok && got < sizeof reply) {
        ssize_t n = read(sv[0], reply + got, sizeof reply - got);
        ok = n > 0;
        got += ok ? n : 0;
    }
    shutdown(sv[0], SHUT_WR);
    close(sv[0]);
    int status = 0;
    ok = ok && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ok && memcmp(reply, kMessage, sizeof kMessage) == 0;
}

void BM_SpawnStubRoundTrip(benchmark::State &state)
{
    benchratio::Run run(state);
    for (auto _ : state) {
        if (!SpawnAndRoundTrip()) {
            state.SkipWithError("the stub process did not echo");
            break;
        }
    }
    run.KeepAs("spawnRoundTrip");
    run.KeepCpuAs("spawnRoundTripCpu");
    run.ShowCpuMs("hostCpuMs");
}
BENCHMARK(BM_SpawnStubRoundTrip)
    ->Iterations(kPowerCycles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Whether a child process of this one still runs (a zombie has ended): the stand-in goes on
// making its key pair after it went offline, until it exits.
bool ChildRunning()
{
    DIR *tasks = opendir("/proc/self/task");
    bool running = false;
    for (struct dirent *task; !running && tasks != NULL && (task = readdir(tasks)) != NULL;) {
        if (task->d_name[0] == '.') {
            continue;
        }
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t pid; !running && children >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            size_t end = text.rfind(')');
            running = end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
        }
    }
    if (tasks != NULL) {
        closedir(tasks);
    }
    return running;
}

void BM_PowerOnOff(benchmark::State &state)
{
    setenv("OMBRIX_RUX_FULLPATH", OMBRIX_RUX, 1);
    Host host;
    if (!host.up()) {
        state.SkipWithError("the host services did not start");
        return;
    }
    std::string cfg = MakeVM(host.home() + "/vms", "vm1");
    char root[DUDO_PATH_BUF_SIZE];
    if (cfg.empty() || VMHS_ManageVM(host.state(), cfg.c_str(), 0, 0, NULL, root) < 0) {
        state.SkipWithError("the VM could not be opened");
        return;
    }
    const std::string vmRoot = root;
    // The cycles' own wall and CPU time: the waits for the stand-in's exit are left out.
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        double startCpu = benchratio::ProcessCpuSeconds();
        if (!host.Run(vmRoot, "powerOn") ||
            !host.RunUntil([&] { return host.Get(vmRoot + "vmstate") == "online"; }) ||
            host.Get(vmRoot + "rux/execState/val") != "poweredOn") {
            state.SkipWithError("the power-on failed");
            break;
        }
        if (!host.Run(vmRoot, "powerOff") ||
            !host.RunUntil([&] { return host.Get(vmRoot + "vmstate") == "offline"; }) ||
            host.Get(vmRoot + "rux/execState/val") != "poweredOff") {
            state.SkipWithError("the power-off failed");
            break;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += benchratio::ProcessCpuSeconds() - startCpu;
        // The stand-in's work after offline (its key pair) is neither timed nor beside the
        // next cycle.
        state.PauseTiming();
        host.RunUntil([] { return !ChildRunning(); });
        state.ResumeTiming();
    }
    const double cycles = state.iterations() > 0 ? (double)state.iterations() : 1;
    benchratio::SetRatio(state, wall / cycles, "spawnRoundTrip", "xSpawnRoundTrip");
    benchratio::SetRatio(state, cpu / cycles, "spawnRoundTripCpu", "xSpawnRoundTripCpu");
    state.counters["hostCpuMs"] = cpu / cycles * 1e3;
    VMHS_UnmanageVM(host.state(), vmRoot.c_str(), TRUE);
}
BENCHMARK(BM_PowerOnOff)->Iterations(kPowerCycles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
