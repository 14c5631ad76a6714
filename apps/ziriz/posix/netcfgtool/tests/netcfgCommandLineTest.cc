// The command line, the address helpers, the configure decision, the settings file and the
// tool's own Panic.
#include <algorithm>
#include <mutex>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cfThreads.h"
#include "netcfgToolSupport.h"
#include "netcfgtool.h"
#include "panic.h"

using namespace netcfgtest;

namespace {

// Both the bare call and a call with more than one command end in this line, so the cases compare
// it in full, with the path the tool is run by.
const std::string kTryHelp =
    std::string("Try '") + NETCFGTOOL_PATH + " --help' for more information\n";

// Each case runs the tool once and checks exit status, standard error and standard output. The
// order of options matters: --version wins over a bad option after it, and --help over two
// commands, since each ends the parse with status 0 where it stands.
TEST_F(ToolTest, CommandLineEdgeCases)
{
    static const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;  // standard error, exactly; "*" followed by a text: contains it
        std::string out;  // standard output contains this
    } kCases[] = {
        {{}, {}, 1, kTryHelp, ""},
        {{"--start", "--stop"}, {}, 1, "Exactly one command must be specified\n" + kTryHelp, ""},
        {{"--start", "--start"}, {}, 1, "Exactly one command must be specified\n" + kTryHelp, ""},
        // The debug lines go to standard error with the errors, never to standard output.
        {{"-v"}, {}, 1, "Commands specified: \nExactly one command must be specified\n" + kTryHelp, ""},
        {{"--status", "stray"}, {}, 1, "Unknown option/argument: stray\n\n", ""},
        {{"--bogus"}, {}, 1, "*unrecognized option '--bogus'", ""},
        {{"-x"}, {}, 1, "*" + kTryHelp, ""},
        {{"--version", "--bogus"}, {}, 0, "", std::string(NETCFGTOOL_PATH) + " version: 0.1\n"},
        {{"--help", "--start", "--stop"}, {}, 0, "", "Usage: "},
        {{"-h"}, {}, 0, "", "  --configure | -c\n  --start\n  --stop\n  --status\n"},
        {{"-h"}, {}, 0, "", "$OMBRIX_ROOT"},
        {{"-h"}, {}, 0, "", "/Library/Application Support/Ombrix Halvar/networking"},
        {{"-h"}, {}, 0, "", "/var/log/vnetlib"},
        {{"--stop"}, {}, 0, "", "Database file is not present.\n"},
        {{"--stop"}, {"OMBRIX_DEBUG=yes"}, 0, "Commands specified: stop \n", "Database"},
        {{"--stop"}, {"OMBRIX_DEBUG=YES"}, 0, "", ""},
    };
    for (const auto &c : kCases) {
        std::string label;
        for (const auto &a : c.args) {
            label += a + " ";
        }
        for (const auto &e : c.env) {
            label += e + " ";
        }
        SCOPED_TRACE(label);
        ToolRun run = RunTool(c.args, c.env);
        EXPECT_EQ(c.status, run.status);
        // An empty err takes the exact branch, so "" demands a silent standard error. Only a
        // leading '*' loosens the check to a search for the text after it.
        if (!c.err.empty() && c.err[0] == '*') {
            EXPECT_NE(std::string::npos, run.err.find(c.err.substr(1))) << run.err;
        } else {
            EXPECT_EQ(c.err, run.err);
        }
        // An empty out is found at position 0 of whatever was printed, so such a case leaves
        // standard output unchecked.
        EXPECT_NE(std::string::npos, run.out.find(c.out)) << run.out;
    }
    // Without debug the debug line never shows; with it, never among the results.
    ToolRun quiet = RunTool({"--stop"}, {"OMBRIX_DEBUG=YES"});
    // Both streams are joined, so the line is caught wherever it might appear. The value is
    // case-sensitive: "yes" turns the debug lines on in the table above, "YES" does not.
    EXPECT_EQ(std::string::npos, (quiet.out + quiet.err).find("Commands"));
    EXPECT_EQ(std::string::npos, RunTool({"-v", "--stop"}).out.find("Commands"));
}

// Exactly four parts of at most three digits, each up to 255, with nothing after them. A leading
// zero does not mean octal: "010" is 10, hence 0x0A and not 0x08.
TEST(NetcfgAddress, DottedQuadsConvert)
{
    static const struct {
        const char *text;
        bool valid;
        uint32 value;
    } kCases[] = {
        {"172.16.5.0", true, 0xAC100500u},
        {"010.1.1.1", true, 0x0A010101u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"1.2.3.256", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4x", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1.2.3.0004", false, 0},
        {"", false, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.text);
        uint32 value = 0;
        EXPECT_EQ(c.valid, (bool)IPStr2Int(c.text, &value));
        if (c.valid) {
            EXPECT_EQ(c.value, value);
            char back[16];
            EXPECT_TRUE(IPInt2Str(value, back));
            uint32 again = 0;
            EXPECT_TRUE(IPStr2Int(back, &again));
            EXPECT_EQ(value, again);
        }
    }
}

// With one file missing, the other decides; with neither, the flow is fresh. With both, only a
// settings file strictly older than the database gives an upgrade: ages 10 and 70 upgrade, while
// 10 and 10 migrate, as do 70 and 10.
TEST_F(ToolTest, TheConfigureDecisionComparesExistenceAndAge)
{
    std::string db = ConfigDir() + "/networking", settings = ConfigDir() + "/locations";
    // The write itself sets the time to now, so the wanted time has to be set after it. Whole
    // seconds are used for both files, which lets two of them be exactly equal.
    auto dated = [](const std::string &path, time_t mtime) {
        Write(path, "x");
        struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
        utimes(path.c_str(), times);
    };
    static const struct {
        int dbAge;        // seconds before now; -1: missing
        int settingsAge;  // likewise
        NetcfgConfigureFlow flow;
    } kCases[] = {
        {-1, -1, NETCFG_FLOW_FRESH},   {-1, 10, NETCFG_FLOW_MIGRATE}, {10, -1, NETCFG_FLOW_UPGRADE},
        {10, 70, NETCFG_FLOW_UPGRADE}, {10, 10, NETCFG_FLOW_MIGRATE}, {70, 10, NETCFG_FLOW_MIGRATE},
    };
    // Read once for the whole table: with a clock read per file, a second could pass between the
    // two writes and the case of equal ages would no longer be a tie.
    time_t now = time(NULL);
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.dbAge) + " " + std::to_string(c.settingsAge));
        // The files of the previous case have to go first, because -1 creates nothing and relies
        // on the file being absent.
        unlink(db.c_str());
        unlink(settings.c_str());
        if (c.dbAge >= 0) {
            dated(db, now - c.dbAge);
        }
        if (c.settingsAge >= 0) {
            dated(settings, now - c.settingsAge);
        }
        EXPECT_EQ(c.flow, NetcfgDecideConfigureFlow(db.c_str(), settings.c_str()));
    }
}

// Calls the update in this process on a hand-written database. Lines already in the settings file
// stay in front, and each new answer follows a remove_answer for its key, so an older value does
// not linger beside it.
TEST_F(ToolTest, TheSettingsFileGetsTheNetworksLinesDatedBeforeTheDatabase)
{
    std::string db = ConfigDir() + "/networking";
    Write(db,
          "VERSION=1,0\nanswer VNET_1_HOSTONLY_SUBNET 192.168.77.0\n"
          "answer VNET_1_HOSTONLY_NETMASK 255.255.255.0\nanswer VNET_8_HOSTONLY_SUBNET 172.16.9.0\n"
          "answer VNET_8_HOSTONLY_NETMASK 255.255.255.0\n");
    Write(ConfigDir() + "/locations", "answer KEPT yes\n");
    NetcfgUpdateLocationsFile();
    std::string expected =
        "answer KEPT yes\n"
        "remove_answer VNET_1_HOSTONLY_HOSTADDR\nremove_answer VNET_1_HOSTONLY_NETMASK\n"
        "answer VNET_1_HOSTONLY_HOSTADDR 192.168.77.1\nanswer VNET_1_HOSTONLY_NETMASK "
        "255.255.255.0\n"
        "remove_answer VNET_1_DHCP\nanswer VNET_1_DHCP yes\n"
        "remove_answer VNET_8_HOSTONLY_HOSTADDR\nremove_answer VNET_8_HOSTONLY_NETMASK\n"
        "answer VNET_8_HOSTONLY_HOSTADDR 172.16.9.1\nanswer VNET_8_HOSTONLY_NETMASK 255.255.255.0\n"
        "remove_answer VNET_8_NAT\nanswer VNET_8_NAT yes\n"
        "remove_answer VNET_8_DHCP\nanswer VNET_8_DHCP yes\n";
    EXPECT_EQ(expected, ombrix::test::ReadFile(ConfigDir() + "/locations"));
    struct stat dbStat, settingsStat;
    ASSERT_EQ(0, stat(db.c_str(), &dbStat));
    ASSERT_EQ(0, stat((ConfigDir() + "/locations").c_str(), &settingsStat));
    // The update has just written the settings file, so without the back-dating it would be no
    // older than the database and the next configure would migrate from it instead of upgrading.
    EXPECT_EQ(dbStat.st_mtime - 60, settingsStat.st_mtime);
    EXPECT_EQ(NETCFG_FLOW_UPGRADE,
              NetcfgDecideConfigureFlow(db.c_str(), (ConfigDir() + "/locations").c_str()));
    // The update has to manage with the files alone, without loading the network library.
    EXPECT_FALSE(libraryLoaded);
}

// Also while a thread that exit would stop and join waits for a lock the panicking thread
// holds: the end waits for no such thread.
TEST(NetcfgPanic, PrintsOnStandardOutputAndExitsWithOne)
{
    int out[2];
    ASSERT_EQ(0, pipe(out));
    // Text still buffered here would be copied into the child and flushed into the pipe as well,
    // ahead of the "Panic:" expected at the very start.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Fails the run, rather than the suite's time, should the end hang.
        alarm(20);
        dup2(out[1], STDOUT_FILENO);
        static std::mutex held;
        // Taken before the thread starts, so the thread is certain to block. Nothing releases it,
        // and the empty second function does not wake the thread either, so an exit that joined it
        // would wait forever.
        held.lock();
        CFThreads_Start([] { std::lock_guard<std::mutex> waits(held); }, [] {});
        // Set in the child only, which leaves the Panic body of the test process as it was.
        Panic_SetBody(NetcfgPanic);
        Panic("boom %d\n", 7);
    }
    // While the parent keeps its own copy of the write end open, the read loop below never sees
    // the end of the pipe.
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    // Drained before waitpid: a child whose backtrace filled the pipe would block in its write,
    // and the parent would wait for it in vain.
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        text.append(buf, (size_t)n);
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by the alarm counts as signalled, not exited, so a hang fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    // Only the start is fixed, since the backtrace follows the message.
    EXPECT_EQ(0u, text.find("Panic:\nboom 7\n")) << text;
}

// A database left behind with ziriz1 alone would count as an existing installation, and the next
// configure could take the upgrade flow instead of a fresh one.
TEST_F(ToolTest, AFailedDefaultNetworkRemovesTheDatabase)
{
    // One free subnet only: ziriz1 gets it, ziriz8 cannot be configured.
    WritePing(1);
    ToolRun run = RunTool({"-c"});
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos,
              run.err.find("Failed to assign subnet address to NAT nework ziriz8"))
        << run.err;
    struct stat st;
    EXPECT_NE(0, stat((ConfigDir() + "/networking").c_str(), &st));
}

// With no ping below the root the probe takes the one on PATH; with none there either, the
// console names the missing program.
TEST_F(ToolTest, PingIsTakenFromPathAndAMissingOneIsNamed)
{
    Mkdirs("/pathbin");
    Mkdirs("/emptybin");
    // Moved rather than copied, so the root has no ping of its own and PATH alone decides.
    ASSERT_EQ(0, rename(Host("/usr/bin/ping").c_str(), Host("/pathbin/ping").c_str()));
    const struct {
        const char *path;
        int status;
        bool named;
    } cases[] = {
        {"/emptybin", 1, true},
        {"/pathbin", 0, false},
    };
    for (const auto &c : cases) {
        // The missing folder and the relative entry come first, so the search has to get past both
        // before it reaches the folder under test.
        ToolRun run = RunTool({"-c"}, {"PATH=/nonexistent:relative:" + Host(c.path)});
        EXPECT_EQ(c.status, run.status) << c.path << "\n" << run.out << run.err;
        EXPECT_EQ(c.named, run.err.find("Cannot find the ping program") != std::string::npos)
            << c.path << "\n" << run.err;
        if (c.named) {
            EXPECT_NE(std::string::npos,
                      run.err.find("Failed to assign subnet address to hostonly network: ziriz1"))
                << run.err;
        }
    }
    // Shows that the ping taken from PATH really ran, which the exit status alone would not.
    EXPECT_NE("", ombrix::test::ReadFile(Host("/tmp/ping.count")));
}

// The log holds what was done: a configure writes tens of lines, not a line per unused vnet,
// and a status query a few more.
TEST_F(ToolTest, TheLogGrowsByWhatWasDone)
{
    const std::string log = Host("/var/log/vnetlib");
    ToolRun run = RunTool({"-c"});
    ASSERT_EQ(0, run.status) << run.err;
    std::string text = ombrix::test::ReadFile(log);
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 100) << text.substr(0, 4000);
    // ziriz9 stands for the networks that a default configure does not set up.
    EXPECT_EQ(std::string::npos, text.find("ziriz9")) << text.substr(0, 4000);
    RunTool({"--status"});
    std::string after = ombrix::test::ReadFile(log);
    // The earlier log must be an unchanged prefix, so that counting from its length sees just the
    // lines of the status run. It is an ASSERT because a shorter log would put that start beyond
    // the end.
    ASSERT_EQ(0u, after.find(text));
    EXPECT_LT(std::count(after.begin() + text.size(), after.end(), '\n'), 20)
        << after.substr(text.size());
}

}  // namespace
