// Latency of taking and giving back a lock: the lock directory protocol against the bare file
// system work it does (the same mkdir/create/rename/unlink/rmdir sequence with no logic), on
// TMPDIR and on a tmpfs, uncontended and with shared members already present; flock(2) on the
// same file for information.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "file.h"
#include "fileLock.h"

namespace {

// A file in a fresh temporary folder under root, removed with the folder afterwards.
class ScratchFile {
public:
    explicit ScratchFile(const std::string &root)
    {
        std::string pattern = root + "/ombrix-bench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == NULL) {
            abort();
        }
        dir_ = buf.data();
        path_ = dir_ + "/disk";
        int fd = open(path_.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd == -1) {
            abort();
        }
        close(fd);
    }
    ~ScratchFile() { File_DeleteDirectoryTree(dir_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string dir_;
    std::string path_;
};

std::string TmpDir()
{
    const char *tmp = getenv("TMPDIR");
    return tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp";
}

// The folders measured: TMPDIR under the plain names, and /dev/shm under "/tmpfs" when it is
// a tmpfs and TMPDIR is not one.
struct Folder {
    std::string suffix;
    std::string root;
};

bool IsTmpfs(const std::string &path)
{
    struct statfs sfs;
    return statfs(path.c_str(), &sfs) == 0 && sfs.f_type == TMPFS_MAGIC;
}

std::vector<Folder> Folders()
{
    std::vector<Folder> folders = {{"", TmpDir()}};
    if (!IsTmpfs(TmpDir()) && IsTmpfs("/dev/shm")) {
        folders.push_back({"/tmpfs", "/dev/shm"});
    }
    return folders;
}

// The file system work of one uncontended lock and unlock, in the protocol's order: the lock
// directory, the entry directory, the entry file written and renamed to the member name, the
// entry directory removed; then the member and the lock directory removed.
class BareLockFolder {
public:
    explicit BareLockFolder(const char *path)
        : lockDir_(std::string(path) + ".lck"),
          entryDir_(lockDir_ + "/D00001.lck"),
          entryFile_(lockDir_ + "/E00001.lck"),
          memberFile_(lockDir_ + "/M00001.lck")
    {
    }
    // One lock and unlock's calls; false when one failed.
    bool Cycle()
    {
        static char record[512] = "host 1 1 X [ lc=1";
        int fd = -1;
        return mkdir(lockDir_.c_str(), 0775) == 0 && mkdir(entryDir_.c_str(), 0775) == 0 &&
               (fd = open(entryFile_.c_str(), O_CREAT | O_WRONLY, 0644)) != -1 &&
               write(fd, record, sizeof record) == (ssize_t)sizeof record && close(fd) == 0 &&
               rename(entryFile_.c_str(), memberFile_.c_str()) == 0 &&
               rmdir(entryDir_.c_str()) == 0 && unlink(memberFile_.c_str()) == 0 &&
               rmdir(lockDir_.c_str()) == 0;
    }

private:
    std::string lockDir_, entryDir_, entryFile_, memberFile_;
};

void LockFolderSyscalls(benchmark::State &state, const Folder &folder)
{
    ScratchFile file(folder.root);
    BareLockFolder bare(file.path());
    for (auto _ : state) {
        if (!bare.Cycle()) {
            state.SkipWithError("file system call failed");
            break;
        }
    }
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Uncontended, each lock and unlock is paired with an untimed bare cycle right before it, in a
// scratch folder of its own under the same root, and xSyscalls is the lock's time over the
// bare cycles': both sides see the same load of a busy machine and the same file system.
void LockAndUnlock(benchmark::State &state, const Folder &folder, int shared, Bool readOnly)
{
    ScratchFile file(folder.root);
    std::vector<void *> others;
    for (int i = 0; i < shared; i++) {
        int err;
        others.push_back(FileLock_Lock(file.path(), TRUE, 0, &err));
        if (others.back() == NULL) {
            state.SkipWithError("could not take the shared locks beforehand");
            return;
        }
    }
    ScratchFile bareFile(folder.root);
    BareLockFolder bare(bareFile.path());
    double lockSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        if (shared == 0) {
            state.PauseTiming();
            auto bareStart = std::chrono::steady_clock::now();
            if (!bare.Cycle()) {
                state.SkipWithError("file system call failed");
                break;
            }
            bareSeconds += Since(bareStart);
            state.ResumeTiming();
        }
        auto lockStart = std::chrono::steady_clock::now();
        int err;
        void *token = FileLock_Lock(file.path(), readOnly, 0, &err);
        if (token == NULL) {
            state.SkipWithError("lock failed");
            break;
        }
        FileLock_Unlock(file.path(), token);
        lockSeconds += Since(lockStart);
    }
    if (shared == 0 && bareSeconds > 0) {
        state.counters["xSyscalls"] = lockSeconds / bareSeconds;
    }
    for (void *token : others) {
        FileLock_Unlock(file.path(), token);
    }
}

// flock(2) on a descriptor kept open.
void Flock(benchmark::State &state, const Folder &folder)
{
    ScratchFile file(folder.root);
    int fd = open(file.path(), O_RDONLY);
    for (auto _ : state) {
        if (flock(fd, LOCK_EX) != 0 || flock(fd, LOCK_UN) != 0) {
            state.SkipWithError("flock failed");
            break;
        }
    }
    close(fd);
}

// flock(2) by path, as a lock by name must: open, lock, unlock, close.
void FlockWithOpen(benchmark::State &state, const Folder &folder)
{
    ScratchFile file(folder.root);
    for (auto _ : state) {
        int fd = open(file.path(), O_RDONLY);
        if (fd == -1 || flock(fd, LOCK_EX) != 0 || flock(fd, LOCK_UN) != 0) {
            state.SkipWithError("flock failed");
            break;
        }
        close(fd);
    }
}

// Per folder, the bare cycles first, for their own figure.
int RegisterAll()
{
    for (const Folder &folder : Folders()) {
        const std::string &s = folder.suffix;
        benchmark::RegisterBenchmark(
            ("BM_LockFolderSyscalls" + s).c_str(),
            [folder](benchmark::State &st) { LockFolderSyscalls(st, folder); });
        std::vector<int> counts = s.empty() ? std::vector<int>{0, 8, 64} : std::vector<int>{0};
        for (int shared : counts) {
            std::string arg = "/" + std::to_string(shared) + s;
            benchmark::RegisterBenchmark(("BM_FileLockShared" + arg).c_str(),
                                         [folder, shared](benchmark::State &st) {
                                             LockAndUnlock(st, folder, shared, TRUE);
                                         });
        }
        benchmark::RegisterBenchmark(
            ("BM_FileLockExclusive/0" + s).c_str(),
            [folder](benchmark::State &st) { LockAndUnlock(st, folder, 0, FALSE); });
        benchmark::RegisterBenchmark(("BM_Flock" + s).c_str(),
                                     [folder](benchmark::State &st) { Flock(st, folder); });
        benchmark::RegisterBenchmark(("BM_FlockWithOpen" + s).c_str(),
                                     [folder](benchmark::State &st) { FlockWithOpen(st, folder); });
    }
    return 0;
}

const int registered = RegisterAll();

}  // namespace
