// A file lock held by another process, for tests of what a locked file refuses.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fileLock.h"

// A forked child holds the lock of file until the holder goes out of scope.
class LockHeldElsewhere {
public:
    explicit LockHeldElsewhere(const std::string &file)
    {
        if (pipe(ready_) != 0 || pipe(release_) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            int err = 0;
            void *lock = FileLock_Lock(file.c_str(), FALSE, 0, &err);
            char byte = lock != NULL ? 1 : 0;
            (void)!write(ready_[1], &byte, 1);
            (void)!read(release_[0], &byte, 1);
            _exit(lock != NULL ? 0 : 1);
        }
        char byte = 0;
        held_ = child_ > 0 && read(ready_[0], &byte, 1) == 1 && byte == 1;
    }
    ~LockHeldElsewhere()
    {
        char byte = 0;
        (void)!write(release_[1], &byte, 1);
        if (child_ > 0) {
            int status = 0;
            waitpid(child_, &status, 0);
        }
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    bool held() const { return held_; }

private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool held_ = false;
};
