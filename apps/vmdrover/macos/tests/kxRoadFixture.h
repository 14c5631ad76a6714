// What the road tests share: one run of the main program as "make run" starts it, on a demo
// home of its own (scripts/run-main on the built tree), with what the run left judged from
// outside; a private display with an accessibility bus, and the probe that drives the program
// there by role and name.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../../platform/appkitGtk/tests/privateDisplay.h"
#include "accessibilityBus.h"
#include "displayProgram.h"
#include "testSupport.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::TempDir;
using ombrix::test::WaitFor;

inline bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline std::set<std::string> Entries(const std::string &folder)
{
    std::set<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// The processes whose command line names the text.
inline std::vector<int> ProcessesNaming(const std::string &text)
{
    std::vector<int> pids;
    for (const std::string &name : Entries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string cmdline = ReadFile("/proc/" + name + "/cmdline");
        std::string stat = ReadFile("/proc/" + name + "/stat");
        size_t close = stat.rfind(')');
        bool zombie =
            close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
        if (!zombie && cmdline.find(text) != std::string::npos) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// One run of the program on a demo home.
struct Road {
    int status = -1;  // exit status; -1: killed by a signal
    // The road's lines; the script's own closing lines are left out.
    std::vector<std::string> transcript;
    // Whether the suspend file existed when each transcript line arrived.
    std::vector<bool> suspendFileThen;
    // The snapshot descriptor when each transcript line arrived.
    std::vector<std::string> descriptorThen;
    // A step that waited long says so; those lines are kept apart.
    std::vector<std::string> waited;
};

class KXRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        demo = root.path() + "/demo";
        outside = root.path() + "/outside";
        ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
        std::string out;
        int status = ombrix::test::RunCommand(
            std::string("'") + OMBRIX_DEMO_HOME_MAKER + "' '" + demo + "'", &out);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        bundle = Lines(out).at(0);
        cfg = bundle + "/Demo.rux";
        log = demo + "/home/Library/Logs/Ombrix Halvar/ombrix-vmhalvar.log";
        ASSERT_TRUE(Exists(cfg));
        ASSERT_TRUE(Exists(bundle + "/Demo.vmdk"));
    }

    // Runs scripts/run-main on the built tree and the demo home; nothing reaches it from the
    // test's own environment but PATH and what more gives. Its working folder is a folder
    // outside the demo home. beside, when given, runs on a thread of its own while the script
    // does; should the script not end within a minute after it, the script's group is killed.
    // The run's standard error holds no critical line of a library (ExpectNoCriticalLine).
    Road Run(const std::vector<std::string> &more = {},
             const std::function<void()> &beside = nullptr)
    {
        Road road;
        int out[2];
        if (pipe(out) != 0) {
            return road;
        }
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(out[1], 1);
            int err =
                open((root.path() + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            close(out[0]);
            if (chdir(outside.c_str()) != 0) {
                _exit(126);
            }
            const std::string env[] = {"HOME=" + demo + "/home", "OMBRIX_ROOT=" + demo + "/root",
                                       "TMPDIR=" + demo + "/tmp",
                                       std::string("PATH=") + getenv("PATH")};
            std::vector<char *> envp;
            for (const std::string &e : env) {
                envp.push_back(const_cast<char *>(e.c_str()));
            }
            for (const std::string &e : more) {
                envp.push_back(const_cast<char *>(e.c_str()));
            }
            envp.push_back(nullptr);
            const char *argv[] = {"/bin/bash", OMBRIX_RUN_MAIN, OMBRIX_BUILD_TREE, demo.c_str(),
                                  nullptr};
            if (!readOnlyFolder.empty()) {
                const char *wrapped[] = {
                    "/usr/bin/unshare",
                    "-m",
                    "/bin/sh",
                    "-c",
                    "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                    "shift && exec /bin/bash \"$@\"",
                    "sh",
                    readOnlyFolder.c_str(),
                    OMBRIX_RUN_MAIN,
                    OMBRIX_BUILD_TREE,
                    demo.c_str(),
                    nullptr};
                execve(wrapped[0], const_cast<char **>(wrapped), envp.data());
                _exit(127);
            }
            execve(argv[0], const_cast<char **>(argv), envp.data());
            _exit(127);
        }
        close(out[1]);
        std::thread watcher;
        if (beside) {
            watcher = std::thread([&beside, pid] {
                beside();
                for (int i = 0; i < 1200 && !Ended(pid); i++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (!Ended(pid)) {
                    kill(-pid, SIGKILL);
                }
            });
        }
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (StartsWith(line, "road") &&
                line.find(": still waiting for ") != std::string::npos) {
                road.waited.push_back(line);
            } else if (StartsWith(line, "road")) {
                road.transcript.push_back(line);
                road.suspendFileThen.push_back(Exists(bundle + "/Demo.vmss"));
                road.descriptorThen.push_back(ReadFile(bundle + "/Demo.vmsd"));
            }
            line.clear();
        }
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (watcher.joinable()) {
            watcher.join();
        }
        road.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ExpectNoCriticalLine();
        return road;
    }

    // Whether the child is gone or a zombie.
    static bool Ended(pid_t pid)
    {
        std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close == std::string::npos || stat.size() <= close + 2 || stat[close + 2] == 'Z';
    }

    // The line of the transcript that starts so, or -1.
    static int LineOf(const Road &road, const std::string &start)
    {
        for (size_t i = 0; i < road.transcript.size(); i++) {
            if (StartsWith(road.transcript[i], start)) {
                return (int)i;
            }
        }
        return -1;
    }

    static std::string Transcript(const Road &road)
    {
        std::string text;
        for (const std::string &l : road.transcript) {
            text += l + "\n";
        }
        return text;
    }

    // The VM process leaves once the program has let it go: wait for that, in bounded steps.
    bool NoVMProcessLeft() { return NoProcessLeftNaming(cfg); }

    static bool NoProcessLeftNaming(const std::string &text)
    {
        for (int i = 0; i < 600; i++) {
            if (ProcessesNaming(text).empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ProcessesNaming(text).empty();
    }

    // The log holds the start-up chain and the shut-down in their order.
    void ExpectLifeInOrder()
    {
        static const char *const chain[] = {
            "Start-up 1: low-level libraries and log",
            "Start-up 2: localisation",
            "Start-up 3: DUDO",
            "Start-up 4: default preferences",
            "Start-up 5: VM client",
            "Start-up 6: automation host",
            "Start-up: the interface is ready",
            "Start-up: launched",
            "Shut-down 1: windows and controllers released",
            "Shut-down 2: download client ended",
            "Shut-down 3: dock proxies and VMIPC ended",
            "Shut-down 4: preferences, host and VM managers torn down",
            "Shut-down 5: automation host disconnected",
            "Shut-down 6: VM client and DUDO database freed",
            "Shut-down 7: disk library, log and signal handling end",
        };
        std::string logText = ReadFile(log);
        size_t from = 0;
        for (const char *step : chain) {
            size_t found = logText.find(std::string("| ") + step + "\n", from);
            EXPECT_NE(std::string::npos, found) << step;
            from = found == std::string::npos ? from : found;
        }
    }

    // The user's run folder, where the message ports' sockets lie.
    std::string RunFolder() const
    {
        return demo + "/root/var/run/ombrix/" + std::to_string(getuid());
    }

    // The road's log holds no line of a fault the road does not have: objects leaked for
    // want of a pool, a start that logged before its log opened, a backup that never was, a
    // state file the host cannot read, the English catalogue English does not need, a text
    // with its message id, a configuration key read with another type than its own, a
    // connect said to fail that was never tried, the headless window server a start without
    // a display expects, the pointer it has not.
    void ExpectQuietLog()
    {
        const std::string logText = ReadFile(log);
        for (const char *noise :
             {"autoreleased with no pool in place", "LOG NOT INITIALIZED", "LOG failed to remove",
              "DUMPER: file read failed", "screenshot request failed",
              "[msg.dictionary.load.openFailed]", "@&!*@*@(", "DICT: ",
              "Client connect failed", "AppKit: window server headless",
              "AppKit headless: no pointer", "AppKit headless: no cursor"}) {
            EXPECT_EQ(std::string::npos, logText.find(noise)) << noise;
        }
        // Every line is of a kind the road's steps write or names a fault of this host or
        // home; a line of any other kind is new noise. The kinds start the text after the
        // line's prefix (time stamp and thread name).
        static const struct {
            const char *kind;
            const char *why;
        } allowed[] = {
            {"Log for Ombrix Halvar |The process is |Host codepage=|Using log file ", "head"},
            {"Start-up( [0-9])?: |Shut-down [0-9]: ", "the start-up and shut-down chain"},
            {"Road: road", "the road's own steps"},
            {"Msg_SetLocale: |Castrel Init: |Quib_InitializeGlobalState: |HOSTINFO: "
             "|Disabling sparse pregrow ",
             "the start-up lines of the libraries"},
            {"UUID: Unable to open |SMBIOS: can't open |VmhsHostInfoPopulateSystem: "
             "|HostDeviceInfo_FindHostSoundDevices: |Warning: SGHostEnumerate "
             "|Session events: no ",
             "what this host lacks: firmware tables, sound, buses"},
            {"-\\[DUIUpdateController\\(Private\\) componentMgrForVersion:build:\\]: |CDS: "
             "|CDS warning: |CreateClientIfNecessary: Unable ",
             "the update check at launch, refused on a home without an install history"},
            {"-\\[VMStartMenuManager runStartMenuApp\\]: Unable to launch", "no start menu installed"},
            {"-\\[DUIDocumentTopology updatePrimaryWindowContentFrame:\\], VM doesn't have a UUID",
             "the demo VM has no UUID"},
            {"(/vm/#[0-9a-f]+/: )?VMHSVMCbPower: |VMHS: Transitioned |Setting power state "
             "|/.*\\.rux: |CnxUnix_ConnectPathEx: |SOCKET [0-9]+ \\([0-9]+\\) "
             "|Detected automation socket close |Quib: \\[[0-9]+ castrelAsyncOps\\.cc:[0-9]+\\]: "
             "Error QUIB_E_VM_NOT_RUNNING |DUMPER: restoring checkpoint ",
             "power on, suspend, resume and power off of the VM"},
            {"SnapshotTree: |SNAPSHOT: |DISKLIB-(DSCPTR|LINK  |LIB   ): "
             "|vmhsSnapshot: consolidating the powered-off VM through ",
             "the snapshot taken and deleted"},
            {"QuibFinishGetDeviceProperties: missing snapshot tree\\.$",
             "the automation handshake while the VM's snapshot file is being rewritten"},
        };
        std::vector<std::regex> kinds;
        for (const auto &a : allowed) {
            kinds.emplace_back(std::string("^(") + a.kind + ")");
        }
        for (const std::string &line : Lines(logText)) {
            size_t bar = line.find("| ");
            const std::string text = bar == std::string::npos ? line : line.substr(bar + 2);
            bool known = false;
            for (const std::regex &kind : kinds) {
                known = known || std::regex_search(text, kind);
            }
            EXPECT_TRUE(known) << "a line of no known kind: " << line;
        }
        // A refusal that does not change within a run is said once, not on every query.
        for (const char *once :
             {"CDS: Initializing CDS Client", "Unable to create client", "Can't stat() ",
              "Unable to launch the Start Menu"}) {
            size_t count = 0;
            for (size_t at = logText.find(once); at != std::string::npos;
                 at = logText.find(once, at + 1)) {
                count++;
            }
            EXPECT_LE(count, 1u) << once;
        }
    }

    // The run's standard error holds no line of a library's failed check ("Gtk-CRITICAL",
    // "Atk-CRITICAL", "GLib-GObject-CRITICAL", ...): each is a fault of the program.
    void ExpectNoCriticalLine()
    {
        std::string critical;
        for (const std::string &line : Lines(ReadFile(root.path() + "/stderr.txt"))) {
            if (line.find("-CRITICAL **") != std::string::npos) {
                critical += line + "\n";
            }
        }
        EXPECT_EQ("", critical);
    }

    TempDir root;
    std::string demo, outside, bundle, cfg, log;
    // Where set, runs see this folder read-only.
    std::string readOnlyFolder;
};

inline bool Installed(const char *tool)
{
    return system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

inline void WriteBytes(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The user's defaults holding the entries of the dictionary, given as XML.
inline void WriteDefaults(const std::string &demo, const std::string &entries)
{
    WriteBytes(demo + "/home/Library/Preferences/com.ombrix.halvar.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                   entries + "</dict></plist>\n");
}

// A rectangle on the root; width 0 for none.
struct RootRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The user's defaults of one who left the library window open with the VM's document.
inline std::string LibraryAndDocumentLeftOpen(const std::string &bundle)
{
    return "<key>KXRestartOpenLibrary</key><true/>"
           "<key>KXRestartDocumentPaths</key><array><string>" +
           bundle + "</string></array>";
}

// The program on the accessibility bus (its name there), through the probe
// (tests/support/atspiProbe.cc): a command's line, or "" with what the probe said added to
// failures.
class OnTheBus {
public:
    explicit OnTheBus(const ombrix::test::AccessibilityBus &bus) : bus_(bus) {}
    std::string operator()(const std::string &arguments)
    {
        std::string out;
        const int status =
            ombrix::test::RunCommand(bus_.probe("ombrix-halvar", arguments) + " 2>&1", &out);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failures += arguments + ":\n" + out;
            // Said at once too: a run that then outlives the test's limit ends unreported.
            fprintf(stderr, "probe %s failed\n", arguments.c_str());
            return std::string();
        }
        return arguments == "tree" ? out : Lines(out).empty() ? std::string() : Lines(out)[0];
    }
    // A field of an object's line: 0 role, 1 name, 2 states, 3 extents, 4 actions.
    static std::string Field(const std::string &line, int index)
    {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) {
            fields.push_back(field);
        }
        return size_t(index) < fields.size() ? fields[size_t(index)] : std::string();
    }
    static RootRect Extents(const std::string &line)
    {
        RootRect r;
        if (sscanf(Field(line, 3).c_str(), "%d,%d,%dx%d", &r.x, &r.y, &r.width, &r.height) != 4) {
            return RootRect();
        }
        return r;
    }
    // Where the object the find finds lies once it shows and stays put (a window just mapped
    // may still be placed); width 0 when it does not show.
    RootRect placed(const std::string &find)
    {
        RootRect last = Extents((*this)(find));
        for (int i = 0; i < 100 && last.width > 0; i++) {
            const RootRect now = Extents((*this)(find));
            if (now.x == last.x && now.y == last.y && now.width == last.width &&
                now.height == last.height) {
                return now;
            }
            last = now;
        }
        return last;
    }
    std::string failures;

private:
    const ombrix::test::AccessibilityBus &bus_;
};

// The first of tools, or the accessibility bus, this machine lacks, with where it comes from;
// "" when all are there.
inline std::string MissingForABusRoad(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools) {
        if (!Installed(tool)) {
            return std::string(tool) + " is not installed (scripts/install-deps)";
        }
    }
    if (!ombrix::test::AccessibilityBus::Installed()) {
        return "at-spi2-core is not installed (scripts/install-deps)";
    }
    return "";
}

// A private display and accessibility bus, the probe on that bus, and the prefix that runs a
// command on the display.
struct BusRoad {
    PrivateDisplay display;
    ombrix::test::AccessibilityBus bus;
    OnTheBus probe{bus};
    const std::string x = "DISPLAY='" + display.name() + "' ";
};

// The command that raises and focuses the X window, then types the keys where the focus is,
// each through XTest. Keys chained to the window itself would go to it as synthetic events once
// the focus moved (to a window or question they open), and the X server would keep them held.
inline std::string FocusThenKeys(const std::string &x, const std::string &window,
                                 const std::string &keys)
{
    return x + "xdotool windowraise " + window + " windowfocus --sync " + window + " && " + x +
           "xdotool key " + keys;
}

// The first X window shown on the display whose title is exactly that, or ""; x runs a command
// on the display.
inline std::string ShownNamed(const std::string &x, const std::string &title)
{
    std::string out;
    ombrix::test::RunCommand(
        x + "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1", &out);
    return Lines(out).empty() ? std::string() : Lines(out)[0];
}

// A step that failed leaves the program running: it ends at once as the scope ends, so that
// the failure is told well within the test's time rather than after the wait for an exit
// that is not coming.
struct EndOnFailure {
    const OnTheBus &probe;
    const std::string &demo;
    ~EndOnFailure()
    {
        if (!probe.failures.empty()) {
            for (int pid : ProcessesNaming(demo + "/road")) {
                kill(pid, SIGKILL);
            }
        }
    }
};

// How often the text holds the line part.
inline size_t Occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

// What the stand-in logs for each paint of its screen.
const char kPainted[] = " painted 640 x 480 of screen ";

// Once a suspend of the VM was asked for: whether the VM suspended (its suspend file made, its
// process gone) and, after resume() asked for the resume (false: it could not), whether it
// resumed (its process back, painting again). cfg names the VM's process.
inline void SuspendedThenResumed(const std::string &bundle, const std::string &cfg,
                                 const std::function<bool()> &resume, bool *suspended,
                                 bool *resumed)
{
    auto paints = [&] { return Occurrences(ReadFile(bundle + "/ombrix.log"), kPainted); };
    *suspended =
        WaitFor([&] { return Exists(bundle + "/Demo.vmss") && ProcessesNaming(cfg).empty(); });
    const size_t before = paints();
    *resumed = *suspended && resume() &&
               WaitFor([&] { return paints() > before && !ProcessesNaming(cfg).empty(); });
}

// The toolbar's Resume, a widget of its own on the bus, pressed.
inline std::function<bool()> ResumeFromTheToolbar(OnTheBus &probe)
{
    return [&probe] { return !probe("press 'push button' Resume Demo").empty(); };
}

// A run on a display where the user left the library window open with the VM's document:
// once both windows show, the library window's button of that name (its toolbar's Power On,
// the entry's play button) pressed through the bus; whether the VM then painted its screen.
inline bool PowerOnFromTheLibrary(OnTheBus &probe, const std::string &bundle,
                           const std::string &button = "Power On")
{
    if (probe("find frame Demo").empty() ||
        probe("press 'push button' '" + button + "' 'Virtual Machine Library'").empty()) {
        return false;
    }
    return WaitFor([&] {
        return ReadFile(bundle + "/ombrix.log").find(" painted 640 x 480 of screen ") !=
               std::string::npos;
    });
}

}  // namespace
