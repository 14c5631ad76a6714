// A program started as a separate process, left to run on its own.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "foundationValues.h"

class NSTask : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased: the program at the path, started with the arguments, with this process's
    // environment and standard streams. Raises NSInvalidArgumentException when the path is
    // nil or names no executable file, and when the process cannot be made.
    static NSTask *launchedTaskWithLaunchPath(NSString *path,
                                              const std::vector<std::string> &arguments);

    pid_t processIdentifier() const { return pid_; }
    // Blocks until the process ends; its exit status, or 128 plus the signal that ended it.
    int waitUntilExit();

private:
    explicit NSTask(pid_t pid) : pid_(pid) {}

    pid_t pid_;
    int status_ = -1;
};
