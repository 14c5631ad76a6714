// An application process for tests: a child that runs DUIRunWithoutNib with a scripted
// delegate on a private HOME, OMBRIX_ROOT and run folder (the VM process being peers/rux, URLs
// opened by nobody), then the test's script. The child reports events as lines on a pipe; the
// parent gets them with the child's exit status, its standard error and its log. A child, because
// the start-up chain may end the process, the controller is never freed and quitting exits.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "cfThreads.h"
#include "duiController.h"
#include "duiDocumentController.h"
#include "duiStubs.h"
#include "foundationNotificationCenter.h"
#include "foundationValues.h"
#include "log.h"
#include "testSupport.h"

namespace ombrix::test {

// Lines the child reported, its exit status (-1: killed) and what it wrote.
struct AppRun {
    int exitStatus = -1;
    std::vector<std::string> events;
    std::string standardError;
    std::string log;

    bool heard(const std::string &event) const
    {
        for (const std::string &e : events) {
            if (e == event) {
                return true;
            }
        }
        return false;
    }
    int count(const std::string &event) const
    {
        int n = 0;
        for (const std::string &e : events) {
            n += e == event ? 1 : 0;
        }
        return n;
    }
};

// What the script reported, without the launch's own ("delegate ...") lines.
inline std::vector<std::string> Reported(const AppRun &run)
{
    std::vector<std::string> lines;
    for (const std::string &e : run.events) {
        if (e.rfind("delegate ", 0) != 0) {
            lines.push_back(e);
        }
    }
    return lines;
}

// The run's events, one a line, then the child's standard error: for failure messages.
inline std::string Dump(const AppRun &run)
{
    std::string text;
    for (const std::string &e : run.events) {
        text += e + "\n";
    }
    return text + run.standardError;
}

// In the child: one line for the parent.
inline int &AppReportFd()
{
    static int fd = -1;
    return fd;
}

inline void AppReport(const std::string &line)
{
    std::string text = line + "\n";
    if (write(AppReportFd(), text.data(), text.size()) < 0) {
        _exit(3);
    }
}

// Reports each named notification of the default centre as "posted NAME".
class AppNotificationReporter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppNotificationReporter", &NSObject::Class(),
            {{"heard:", "v@:@", [](id, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  AppReport("posted " + n->name());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void listen(const char *name)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("heard:"), name,
                                                           nullptr);
    }
};

// Reports each close of all documents, which tells so at once when no document refuses, as
// "posted " DUIDocumentControllerAllDocumentsWindowsClosedNotification.
inline void ReportClosesOfAll()
{
    auto *reporter = new AppNotificationReporter;  // kept for the process
    reporter->listen(DUIDocumentControllerAllDocumentsWindowsClosedNotification);
}

// The application's own controller, played by the script: it reports each notification and
// question, and answers controllerShouldTerminate and reopen as told.
class ScriptedAppDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        auto self = [](id o) { return static_cast<ScriptedAppDelegate *>(o); };
        auto heard = [self](const char *what) {
            return [self, what](id o, NSInvocation &inv) {
                std::string line = self(o)->name + " " + what;
                auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                if (n != nullptr && n->userInfo() != nullptr) {
                    auto *quiet = dynamic_cast<NSNumber *>(
                        n->userInfo()->objectForKey(DUIControllerLaunchApplicationQuietly));
                    if (quiet != nullptr) {
                        line += quiet->boolValue() ? " quiet=YES" : " quiet=NO";
                    }
                }
                AppReport(line);
                return NSArgument();
            };
        };
        static const NSClassInfo info(
            "ScriptedAppDelegate", &NSObject::Class(),
            {{"controllerWillFinishLaunching:", "v@:@", heard("willFinishLaunching")},
             {"controllerDidFinishLaunching:", "v@:@", heard("didFinishLaunching")},
             {"controllerWillTerminate:", "v@:@", heard("willTerminate")},
             {"controllerDidCancelTerminate:", "v@:@", heard("didCancelTerminate")},
             {"controllerShouldTerminate", "i@:",
              [self](id o, NSInvocation &) {
                  AppReport(self(o)->name + " shouldTerminate");
                  return NSArgument::Integer(self(o)->terminateAnswer);
              }},
             {"applicationShouldHandleReopen:hasVisibleWindows:", "c@:@c",
              [self](id o, NSInvocation &) {
                  AppReport(self(o)->name + " shouldHandleReopen");
                  return NSArgument::Integer(self(o)->reopenAnswer ? 1 : 0);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    explicit ScriptedAppDelegate(std::string delegateName = "delegate")
        : name(std::move(delegateName))
    {
    }
    std::string name;
    int terminateAnswer = NSTerminateNow;
    bool reopenAnswer = false;
};

class AppHarness {
public:
    AppHarness()
    {
        root_ = home_.path() + "/root";
        mkdir(root_.c_str(), 0700);
        // What every user's home holds.
        home_.write("Library/Preferences/.keep", "");
    }
    const std::string &home() const { return home_.path(); }
    const std::string &root() const { return root_; }
    std::string logDirectory() const { return home() + "/Library/Logs/Ombrix Halvar"; }
    // A file below the home folder or below the host root.
    std::string writeHome(const std::string &rel, const std::string &text) const
    {
        return home_.write(rel, text);
    }
    std::string writeRoot(const std::string &rel, const std::string &text) const
    {
        return home_.write("root/" + rel, text);
    }

    // What the child runs before the chain (an authorisation, a launch event, ...).
    std::function<void()> beforeChain;
    // nil log folder when false.
    bool withLogDirectory = true;
    // Told each line as the child reports it (the child goes on meanwhile).
    std::function<void(const std::string &)> onEvent;

    // Starts the application in a child: the chain, the controller with a scripted delegate,
    // then script; a script that returns ends the child with status 0.
    AppRun run(const std::function<void(ScriptedAppDelegate *)> &script)
    {
        int report[2];
        if (pipe(report) != 0) {
            return {};
        }
        std::string errPath = home() + "/stderr.txt";
        std::string logNamePath = home() + "/logname.txt";
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            AppReportFd() = report[1];
            RunChild(errPath, logNamePath, script);
            // As the program's exit does: the threads it started are ended and joined.
            CFThreads_StopAll();
            _exit(0);
        }
        close(report[1]);
        AppRun result;
        std::string line;
        char c;
        while (read(report[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            result.events.push_back(line);
            if (onEvent) {
                onEvent(line);
            }
            line.clear();
        }
        close(report[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.standardError = ReadFile(errPath);
        std::string logName = ReadFile(logNamePath);
        if (!logName.empty()) {
            result.log = ReadFile(logName);
        }
        if (DIR *logs = opendir(logDirectory().c_str())) {
            while (struct dirent *entry = readdir(logs)) {
                std::string name = entry->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0 &&
                    logDirectory() + "/" + name != logName) {
                    result.log += ReadFile(logDirectory() + "/" + name);
                }
            }
            closedir(logs);
        }
        return result;
    }

private:
    void RunChild(const std::string &errPath, const std::string &logNamePath,
                  const std::function<void(ScriptedAppDelegate *)> &script)
    {
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        close(err);
        setenv("HOME", home().c_str(), 1);
        setenv("OMBRIX_ROOT", root_.c_str(), 1);
        // The user's run folder (the process table, sockets) is the child's own, so that
        // tests running at the same time never see, or kill, each other's programs.
        const std::string run = root_ + "/run";
        mkdir(run.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("OMBRIX_RUX_FULLPATH", OMBRIX_RUX, 1);
        setenv("OMBRIX_URL_OPENER", "", 1);
        if (beforeChain) {
            beforeChain();
        }
        auto *delegate = new ScriptedAppDelegate;  // kept, like the application's own
        {
            NSAutoreleasePool pool;
            NSString *logDir =
                withLogDirectory ? NSString::stringWithUTF8String(logDirectory().c_str()) : nullptr;
            DUIRunWithoutNib(delegate, logDir, NSString::stringWithUTF8String("vmhalvar"));
        }
        const char *logName = Log_GetFileName();
        int names = open(logNamePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (names >= 0 && logName != nullptr && write(names, logName, strlen(logName)) < 0) {
            _exit(3);
        }
        close(names);
        NSAutoreleasePool pool;
        script(delegate);
    }

    TempDir home_;
    std::string root_;
};

// Runs passes of the default mode until the condition holds; false after maxPasses.
inline bool RunLoopUntil(const std::function<bool()> &condition, int maxPasses = 2000)
{
    for (int pass = 0; pass < maxPasses; ++pass) {
        if (condition()) {
            return true;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
    }
    return condition();
}

}  // namespace ombrix::test
