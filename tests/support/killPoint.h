// Kill points: the test binary's calls that change a file (write, pwrite, writev, pwritev,
// ftruncate, fallocate, fsync, fdatasync, rename, unlink, mkdir, rmdir, and open with O_CREAT
// or O_TRUNC) are counted, and the process is killed with SIGKILL just before the Nth of them
// that touches a file below a chosen folder. Linking the library puts its calls in front of
// the C library's for every caller in the binary, as a preload would.
#pragma once

#include <functional>
#include <string>

namespace ombrix::test {

// Counts the calls below folder from now on and kills the process before call n (0: never).
void KillPoint_Arm(const std::string &folder, int n);
void KillPoint_Disarm();
// The calls counted since KillPoint_Arm.
int KillPoint_Calls();

// Called by the operation when it got an acknowledgement (a call returned success): the
// judge learns the last step reached before the kill.
void KillPoint_Reached(int step);

// What a kill point left, as the judge is told.
struct KillPointRun {
    int point;    // the call killed before, from 1
    bool killed;  // false: the operation ran to its end and exited with exitCode
    int exitCode;
    int step;     // the last KillPoint_Reached before the end, 0 for none
};

// Runs operation in a forked child killed at call 1, 2, ... of those below folder, on a
// fresh copy of model put at folder each time (folder is replaced), and hands each run to
// judge, until the operation runs to its end; that last run, unkilled, is judged too. The
// operation's result is the child's exit status (0: success). Returns the number of kill
// points, or -1 when the operation never ended within maxPoints. With chosen, only the
// points it takes are run (a long operation sampled densely where it matters).
int KillAtEveryCall(const std::string &model, const std::string &folder,
                    const std::function<int()> &operation,
                    const std::function<void(const KillPointRun &)> &judge,
                    int maxPoints = 5000, const std::function<bool(int point)> &chosen = nullptr);

// A private folder for the copies the kill points run on, on memory-backed storage where
// the host has it (its syncs cost nothing, and a kill loses no more there than on a disk);
// removed with the object.
class KillPointDir {
public:
    KillPointDir();
    ~KillPointDir();
    KillPointDir(const KillPointDir &) = delete;
    KillPointDir &operator=(const KillPointDir &) = delete;
    // path() + "/" + rel
    std::string file(const std::string &rel) const { return path_ + "/" + rel; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Copies a folder tree, replacing what is at to.
void CopyTree(const std::string &from, const std::string &to);

}  // namespace ombrix::test
