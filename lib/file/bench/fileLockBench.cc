// Latency of taking and giving back a lock: the lock directory protocol against flock(2) on
// the same file, uncontended, and with shared members already present.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file.h"
#include "fileLock.h"

namespace {

// A file in a fresh temporary folder, removed with the folder afterwards.
class ScratchFile {
public:
    ScratchFile()
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != NULL ? tmp : "/tmp") + "/ombrix-bench-XXXXXX";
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

void LockAndUnlock(benchmark::State &state, Bool readOnly)
{
    ScratchFile file;
    std::vector<void *> others;
    for (int i = 0; i < state.range(0); i++) {
        int err;
        others.push_back(FileLock_Lock(file.path(), TRUE, 0, &err));
        if (others.back() == NULL) {
            state.SkipWithError("could not take the shared locks beforehand");
            return;
        }
    }
    for (auto _ : state) {
        int err;
        void *token = FileLock_Lock(file.path(), readOnly, 0, &err);
        if (token == NULL) {
            state.SkipWithError("lock failed");
            break;
        }
        FileLock_Unlock(file.path(), token);
    }
    for (void *token : others) {
        FileLock_Unlock(file.path(), token);
    }
}

void BM_FileLockShared(benchmark::State &state)
{
    LockAndUnlock(state, TRUE);
}
BENCHMARK(BM_FileLockShared)->Arg(0)->Arg(8)->Arg(64);

void BM_FileLockExclusive(benchmark::State &state)
{
    LockAndUnlock(state, FALSE);
}
BENCHMARK(BM_FileLockExclusive)->Arg(0);

// flock(2) on a descriptor kept open.
void BM_Flock(benchmark::State &state)
{
    ScratchFile file;
    int fd = open(file.path(), O_RDONLY);
    for (auto _ : state) {
        if (flock(fd, LOCK_EX) != 0 || flock(fd, LOCK_UN) != 0) {
            state.SkipWithError("flock failed");
            break;
        }
    }
    close(fd);
}
BENCHMARK(BM_Flock);

// flock(2) by path, as a lock by name must: open, lock, unlock, close.
void BM_FlockWithOpen(benchmark::State &state)
{
    ScratchFile file;
    for (auto _ : state) {
        int fd = open(file.path(), O_RDONLY);
        if (fd == -1 || flock(fd, LOCK_EX) != 0 || flock(fd, LOCK_UN) != 0) {
            state.SkipWithError("flock failed");
            break;
        }
        close(fd);
    }
}
BENCHMARK(BM_FlockWithOpen);

}  // namespace
