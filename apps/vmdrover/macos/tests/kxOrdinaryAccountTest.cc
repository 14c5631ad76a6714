// The main program, the Helper and the start menu as an ordinary user meets them: run as an
// unprivileged account on the real layout (no OMBRIX_ROOT, /var/run a link to /run, the
// shared run folder root's, the session's runtime folder the account's own), each gets its
// inbox in the user's scope, a second start hands over to the first and ends with 0, and a
// quit event sent by another program of the user ends the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ordinaryAccount.h"
#include "testSupport.h"

namespace {

struct Program {
    const char *name;
    const char *bundleIdentifier;
    // Shell lines (run as root) that copy the program with what it needs into "$P", and the
    // program's path below "$P".
    std::string copy;
    const char *path;
};

std::string Folder(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

const Program kPrograms[] = {
    {"MainProgram", "com.ombrix.halvar",
     "mkdir -p \"$P/halvar/macos\" && cp -a " +
         ombrix::test::ShellQuoted(std::string(OMBRIX_BUILD_TREE) + "/apps/vmdrover/macos/ombrix-halvar") +
         " \"$P/halvar/macos/\" && cp -a " +
         ombrix::test::ShellQuoted(std::string(OMBRIX_BUILD_TREE) + "/apps/vmdrover/Resources") + " " +
         ombrix::test::ShellQuoted(std::string(OMBRIX_BUILD_TREE) + "/apps/vmdrover/Info.plist") + " \"$P/halvar/\"",
     "halvar/macos/ombrix-halvar"},
    {"Helper", "com.ombrix.halvar.helper",
     "mkdir -p \"$P/helper\" && cp -a " + ombrix::test::ShellQuoted(OMBRIX_HELPER_PROGRAM) + " \"$P/helper/\"",
     "helper/ombrix-halvarHelper"},
    {"StartMenu", "com.ombrix.halvarStartMenu",
     "mkdir -p \"$P/startmenu\" && cp -a " + ombrix::test::ShellQuoted(Folder(OMBRIX_STARTMENU_PROGRAM)) + " " +
         ombrix::test::ShellQuoted(Folder(Folder(OMBRIX_STARTMENU_PROGRAM)) + "/Resources") + " \"$P/startmenu/\"",
     "startmenu/MacOS/ombrix-halvarStartMenu"},
};

// Played as the account: the first start, a second one, the quit event, then what they said.
const char kAsAccount[] = R"sh(
program=$OMBRIX_TEST_PROGRAMS/$1
inbox=$XDG_RUNTIME_DIR/ombrix/com.ombrix.appleevents.$2
"$program" >first.out 2>&1 &
first=$!
for i in $(seq 1200); do
    [ -S "$inbox" ] && break
    kill -0 $first 2>/dev/null || break
    sleep 0.05
done
[ -S "$inbox" ] && echo "inbox made"
"$program" >second.out 2>&1
echo "second ended $?"
cat second.out
"$OMBRIX_TEST_PROGRAMS/testsupport_appleEventSend" "$2"
for i in $(seq 1200); do
    kill -0 $first 2>/dev/null || break
    sleep 0.05
done
kill -0 $first 2>/dev/null && echo "first still running" && kill -9 $first
wait $first
echo "first ended $?"
[ -e "$inbox" ] || echo "inbox gone"
echo "--- what the first said"
cat first.out
find "$HOME/Library/Logs" -type f -exec cat {} + 2>/dev/null
)sh";

class KXOrdinaryAccountTest : public ::testing::TestWithParam<Program> {};

TEST_P(KXOrdinaryAccountTest, RunsOnceWithItsInboxInTheUsersScopeAndQuitsOnAQuitEvent)
{
    std::string why = ombrix::test::OrdinaryAccountUnavailable();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const Program &p = GetParam();
    ombrix::test::TempDir dir;
    ombrix::test::OrdinaryAccountRun run;
    run.root = true;
    run.copies = {dir.write("asAccount.sh", kAsAccount), OMBRIX_APPLE_EVENT_SEND};
    const std::string script = "set -e\nP=$OMBRIX_TEST_PROGRAMS\n" + p.copy +
                               "\nexec \"$OMBRIX_TEST_ACCOUNT_RUN\" --here -- bash "
                               "\"$P/asAccount.sh\" " +
                               p.path + " " + p.bundleIdentifier + "\n";
    std::string out;
    EXPECT_EQ(0, ombrix::test::RunAsOrdinaryAccount(run, script, &out)) << out;
    const size_t said = out.find("--- what the first said");
    const std::string steps = out.substr(0, said);
    std::vector<std::string> expected = {
        "inbox made\n",
        "second ended 0\n",
        ": already running for this user; nothing to hand over\n",
        "sent 0, answered 0\n",
        "first ended 0\n",
        "inbox gone\n",
    };
    EXPECT_EQ(std::string::npos, steps.find("first still running")) << out;
    for (const std::string &line : expected) {
        EXPECT_NE(std::string::npos, steps.find(line)) << line << "\n" << out;
    }
    const char *const faults[] = {
        "cannot create folder",
        "No inbox for",
        "no inbox in the user's run folder",
        "listening for messages failed",
        "is not a private folder",
        "Sanitizer",
    };
    for (const char *fault : faults) {
        EXPECT_EQ(std::string::npos, out.find(fault)) << fault << "\n" << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, KXOrdinaryAccountTest, ::testing::ValuesIn(kPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// An ordinary user's VM process links its socket folder from the user's scope, where the
// user's programs look for it, and answers there with its pid; the shared run folder, which
// the user cannot write, stays empty.
TEST(KXOrdinaryAccountVMTest, TheVMProcessOfAnOrdinaryUserIsReachedThroughTheUsersScope)
{
    std::string why = ombrix::test::OrdinaryAccountUnavailable();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    ombrix::test::OrdinaryAccountRun run;
    run.copies = {OMBRIX_RUX};
    const std::string rux = OMBRIX_RUX;
    run.env = {"RUX=" + rux.substr(rux.rfind('/') + 1)};
    std::string out;
    EXPECT_EQ(0, ombrix::test::RunAsOrdinaryAccount(run, R"sh(
mkdir vm && printf 'config.version = "8"\nguestOS = "ubuntu"\n' > vm/a.rux
mkfifo ready
"$OMBRIX_TEST_PROGRAMS/$RUX" -@ "pipe=$HOME/p.sock;readyEvent=3" "$HOME/vm/a.rux" 3>ready 2>rux.err &
vm=$!
head -c1 ready >/dev/null && echo "ready"
link=$XDG_RUNTIME_DIR/ombrix/$(printf %s "$HOME/vm/a.rux" | md5sum | cut -c1-32)
[ "$(readlink "$link/configFile")" = "$HOME/vm/a.rux" ] && echo "linked back"
greeted=$(python3 -c 'import socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
print(struct.unpack("=i", s.recv(4))[0])' "$link/testAutomation-fd")
[ "$greeted" = "$vm" ] && echo "greeted with its pid"
[ -z "$(ls -A /var/run/ombrix)" ] && echo "shared folder untouched"
kill -9 $vm
cat rux.err
)sh",
                                                    &out))
        << out;
    for (const char *line : {"ready\n", "linked back\n", "greeted with its pid\n",
                             "shared folder untouched\n"}) {
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    }
}
