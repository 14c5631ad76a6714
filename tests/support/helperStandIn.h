// An application registered under a bundle identifier in the user's process table, with an
// Apple-event inbox, that meets 'aevt'/'quit' as told: it quits; it refuses (-128) and leaves
// on its own a while later; or it hangs in the handler, never replying, until it is killed.
// It runs as a grandchild whose own parent reaps it at once, so once it has gone it is gone
// from the process table too. It says when it left on a pipe when it ends on its own; a kill says
// nothing. Start it before the threads of the process under test are running.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "appleEvents.h"
#include "carbonProcesses.h"
#include "cfRunLoop.h"

namespace ombrix::test {

class HelperStandIn {
public:
    enum class OnQuit { Quits, Refuses, Hangs };

    // leaveAfterSeconds: how long after refusing it leaves (Refuses only).
    HelperStandIn(const char *bundleIdentifier, OnQuit onQuit, double leaveAfterSeconds = 0.3)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(said_) != 0) {
            return;
        }
        pid_t middle = fork();
        if (middle == 0) {
            close(ready[0]);
            close(said_[0]);
            pid_t helper = fork();
            if (helper == 0) {
                Serve(bundleIdentifier, onQuit, leaveAfterSeconds, ready[1], said_[1]);
            }
            close(ready[1]);
            close(said_[1]);
            // Reaps it at once, so that its end shows in the process table.
            waitpid(helper, nullptr, 0);
            _exit(0);
        }
        middle_ = middle;
        close(ready[1]);
        close(said_[1]);
        said_[1] = -1;
        char buffer[16] = {};
        ssize_t n = read(ready[0], buffer, sizeof buffer - 1);
        close(ready[0]);
        if (n > 1 && buffer[0] == 'r') {
            pid_ = (pid_t)atoi(buffer + 1);
        }
    }
    ~HelperStandIn()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
        }
        if (middle_ > 0) {
            waitpid(middle_, nullptr, 0);
        }
        if (said_[0] >= 0) {
            close(said_[0]);
        }
    }
    HelperStandIn(const HelperStandIn &) = delete;
    HelperStandIn &operator=(const HelperStandIn &) = delete;

    bool ready() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits up to the time for its end: "left" and the absolute time it left when it ended
    // on its own, "" when killed (or still running at the end of the wait).
    std::string ending(int waitMilliseconds = 5000)
    {
        std::string text;
        struct pollfd p = {said_[0], POLLIN, 0};
        while (::poll(&p, 1, waitMilliseconds) > 0) {
            char c;
            if (read(said_[0], &c, 1) != 1) {
                break;
            }
            text += c;
        }
        return text;
    }

private:
    struct State {
        OnQuit onQuit;
        double leaveAfter;
        int said;
    };
    static State &Current()
    {
        static State state;
        return state;
    }
    // "left" and the time it left.
    static void SayLeft(int said)
    {
        std::string text = "left " + std::to_string(CFAbsoluteTimeGetCurrent());
        (void)!write(said, text.data(), text.size());
    }
    static void Leave(CFRunLoopTimerRef, void *)
    {
        SayLeft(Current().said);
        _exit(0);
    }
    static OSErr OnQuitEvent(const AppleEvent *, AppleEvent *, SRefCon)
    {
        switch (Current().onQuit) {
        case OnQuit::Quits:
            CFRunLoopStop(CFRunLoopGetCurrent());
            return noErr;
        case OnQuit::Refuses: {
            CFRunLoopTimerRef timer =
                CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + Current().leaveAfter, 0,
                                     0, 0, Leave, nullptr);
            CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
            return userCanceledErr;
        }
        case OnQuit::Hangs:
            for (;;) {
                pause();
            }
        }
        return noErr;
    }
    [[noreturn]] static void Serve(const char *bundleIdentifier, OnQuit onQuit, double leaveAfter,
                                   int ready, int said)
    {
        Current() = {onQuit, leaveAfter, said};
        AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, OnQuitEvent, nullptr, false);
        bool open = Carbon_RegisterApplication(0, bundleIdentifier, "", false, false) == noErr &&
                    AppleEvents_OpenInbox(bundleIdentifier, CFRunLoopGetCurrent()) == noErr;
        std::string answer = open ? "r" + std::to_string(getpid()) : "f";
        (void)!write(ready, answer.data(), answer.size());
        close(ready);
        if (open) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, false);
            AppleEvents_CloseInbox();
            SayLeft(said);
        }
        _exit(open ? 0 : 1);
    }

    pid_t pid_ = -1;
    pid_t middle_ = -1;
    int said_[2] = {-1, -1};
};

}  // namespace ombrix::test
