// The fsync and rename calls of the test binary, recorded in order with the paths they touch,
// and failed on demand: a test sees whether a file and its folder were synced around a
// rename, and what the code does when a sync or a rename fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ombrix::test {

struct SyscallTrace {
    // "fsync <path>" (the path of the synced descriptor) and "rename <from> <to>".
    std::vector<std::string> events;
    // Calls whose path (for rename: either path) ends with this text fail with failErrno.
    std::string failFsyncOf;
    std::string failRenameOf;
    int failErrno = 5;  // EIO
};

// Recording starts with the object and stops when it goes; one at a time.
class SyscallRecorder {
public:
    SyscallRecorder();
    ~SyscallRecorder();
    SyscallRecorder(const SyscallRecorder &) = delete;
    SyscallRecorder &operator=(const SyscallRecorder &) = delete;

    SyscallTrace &trace() { return trace_; }
    const std::vector<std::string> &events() const { return trace_.events; }
    // The index of the first event at or after from that starts with kind ("fsync",
    // "rename") and ends with pathTail, or -1.
    int Find(const std::string &kind, const std::string &pathTail, int from = 0) const;

private:
    SyscallTrace trace_;
};

// Runs run once, just before the next mkdir of a path that ends with pathTail (a race planted
// between a look and the mkdir); an empty run clears it.
void BeforeNextMkdir(const std::string &pathTail, std::function<void(const char *path)> run);

}  // namespace ombrix::test
