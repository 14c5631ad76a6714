// For the tests that run the product's programs on a private display and read their windows
// off the accessibility bus: what they need, a program in a process group of its own, the
// probe's answers (atspiProbe.cc) and the fields of an object's line.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/appkitGtk/tests/privateDisplay.h"
#include "accessibilityBus.h"
#include "testSupport.h"

namespace ombrix::test {

// A program run with only the environment given (and the test's PATH), in a process group of
// its own, its output in a file; the group is killed when the object goes.
class GroupProgram {
public:
    GroupProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 const std::string &output)
    {
        fflush(nullptr);
        pid_ = fork();
        if (pid_ != 0) {
            return;
        }
        setpgid(0, 0);
        if (FILE *out = fopen(output.c_str(), "w")) {
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
        }
        std::vector<std::string> all = env;
        all.push_back(std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
        std::vector<char *> envp, args;
        for (const std::string &e : all) {
            envp.push_back(const_cast<char *>(e.c_str()));
        }
        envp.push_back(nullptr);
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    ~GroupProgram()
    {
        if (pid_ > 0 && ended_.empty()) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    GroupProgram(const GroupProgram &) = delete;
    GroupProgram &operator=(const GroupProgram &) = delete;

    // How the program ended ("exited with status N", "killed by signal N"); "" while it runs.
    const std::string &ended()
    {
        int status = 0;
        if (pid_ > 0 && ended_.empty() && waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                         : "exited with status " +
                                               std::to_string(WEXITSTATUS(status));
            // What it left in its group goes with it.
            kill(-pid_, SIGKILL);
        }
        return ended_;
    }

private:
    pid_t pid_ = -1;
    std::string ended_;
};

// Waits in bounded steps for what the program shows: a minute and more, so that a program
// slowed by a loaded machine still gets there; true once the condition holds.
inline bool WaitFor(const std::function<bool()> &condition)
{
    // A condition seen to hold is the answer: a second look could see a later state.
    for (int i = 0; i < 1200; i++) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Why a test of the windows cannot run here: the first of the tools, or the accessibility
// bus, this machine lacks, with where it comes from; "" when all are there.
inline std::string MissingForTheDisplay(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools) {
        std::string out;
        if (RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1", &out) != 0) {
            return std::string(tool) + " is not installed (scripts/install-deps)";
        }
    }
    return AccessibilityBus::Installed() ? ""
                                         : "at-spi2-core is not installed (scripts/install-deps)";
}

// A field of the probe's line of an object: 0 role, 1 name, 2 states, 3 extents, 4 actions.
inline std::string BusField(const std::string &line, size_t index)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    return index < fields.size() ? fields[index] : std::string();
}

// Where the object lies on the screen; width 0 when the line has no extents.
struct BusExtents {
    int x = 0, y = 0, width = 0, height = 0;
};

inline BusExtents ExtentsOnTheBus(const std::string &line)
{
    BusExtents e;
    if (sscanf(BusField(line, 3).c_str(), "%d,%d,%dx%d", &e.x, &e.y, &e.width, &e.height) != 4) {
        return BusExtents();
    }
    return e;
}

#ifdef OMBRIX_RUN_MAIN
// The main program as scripts/run-main starts it on a demo home of its own, on a private
// display with an accessibility bus; all of it ends with the object, the program first.
struct DemoOnADisplay {
    TempDir root;
    const std::string demo = root.path() + "/demo";
    PrivateDisplay display{"1280x800x24"};
    AccessibilityBus bus;
    std::unique_ptr<GroupProgram> main;

    // What a program on the display needs of the environment: the display and the buses.
    std::vector<std::string> desktop() const
    {
        return {"DISPLAY=" + display.name(), "GDK_BACKEND=x11",
                "DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress()};
    }
    // Makes the demo home and starts the main program on it (its output in main.txt beside
    // the home); what failed, or "".
    std::string start()
    {
        std::string out;
        if (RunCommand(std::string("'") + OMBRIX_DEMO_HOME_MAKER + "' '" + demo + "' 2>&1", &out) !=
            0) {
            return "no demo home: " + out;
        }
        if (display.name().empty()) {
            return "no display";
        }
        if (bus.address().empty()) {
            return "no accessibility bus";
        }
        main = std::make_unique<GroupProgram>(
            std::vector<std::string>{"/bin/bash", OMBRIX_RUN_MAIN, OMBRIX_BUILD_TREE, demo},
            desktop(), root.file("main.txt"));
        return "";
    }
#ifdef OMBRIX_ATSPI_PROBE
    // Keeps a client of the bus on the program (its name on the bus) while the object lives,
    // as a screen reader does; what failed, or "". The toolkit's bridge to the bus drops its
    // listeners, the key listener among them, when its last client leaves and takes them
    // back with the next. With only a probe process a look, they came and went around typed
    // keys, and the program crashed in the toolkit's walk of its key listeners.
    std::string stayOnTheBus(const std::string &app)
    {
        const std::string said = root.file("staying.txt");
        staying = std::make_unique<GroupProgram>(
            std::vector<std::string>{OMBRIX_ATSPI_PROBE, app, "stay"},
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus.sessionAddress(),
                                     "AT_SPI_BUS_ADDRESS=" + bus.address()},
            said);
        std::string out;
        WaitFor([&] {
            out = ReadFile(said);
            return out.find("staying") != std::string::npos || !staying->ended().empty();
        });
        return out.find("staying") != std::string::npos ? "" : "no client stays: " + out;
    }
    std::unique_ptr<GroupProgram> staying;
#endif
};
#endif

#ifdef OMBRIX_ATSPI_PROBE
// The probe's last line for the arguments on the application (its name on the bus); "" when
// it failed, with what it said added to failures.
inline std::string ProbeLast(const AccessibilityBus &bus, const char *app,
                             const std::string &arguments, std::string *failures)
{
    std::string said;
    if (RunCommand(bus.probe(app, arguments) + " 2>&1", &said) != 0) {
        *failures += arguments + ":\n" + said;
        return std::string();
    }
    std::istringstream in(said);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        last = line;
    }
    return last;
}
#endif

}  // namespace ombrix::test
