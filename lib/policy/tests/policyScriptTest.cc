#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto.h"
#include "keySafe.h"
#include "logCapture.h"
#include "policyKeys.h"
#include "policyScript.h"
#include "policyVMFixture.h"

using namespace policytest;
using ombrix::test::LogCapture;
using ombrix::test::TakeString;

namespace {

struct RunResult {
    PolicyError err;
    std::string output;
};

RunResult HostRun(const std::string &command, int timeoutMs,
                  const std::vector<std::pair<std::string, std::string>> &vars = {})
{
    std::vector<PolicyScriptEnvVar> env;
    for (const auto &[name, value] : vars) {
        env.push_back({(char *)name.c_str(), (char *)value.c_str()});
    }
    char *output = NULL;
    size_t length = 0;
    RunResult result;
    result.err = PolicyScriptHostRun(command.c_str(), timeoutMs, env.data(), env.size(), &output,
                                     &length);
    if (output != NULL) {
        result.output.assign(output, length);
        free(output);
    }
    return result;
}

TEST(PolicyScriptHost, ResultsOutputAndEnvironment)
{
    KORUResetState();
    struct {
        const char *command;
        PolicyError err;
        std::string output;
    } cases[] = {
        {"printf 'a b'", POLICY_ERROR_NONE, "a b"},
        {"printf 'a\\000b'", POLICY_ERROR_NONE, std::string("a\0b", 3)},
        {"printf %s \"$OMBRIX_PACKAGE_ID\"", POLICY_ERROR_NONE, "pkg 9"},
        {"echo TRUE; exit 1", POLICY_ERROR_SCRIPT_FAILURE, ""},
        {"kill -9 $$", POLICY_ERROR_SCRIPT_FAILURE, ""},
        {"exec 1>&- 2>&-; exit 0", POLICY_ERROR_NONE, ""},
        {"no-such-command-here", POLICY_ERROR_SCRIPT_FAILURE, ""},
    };
    for (const auto &c : cases) {
        LogCapture log;
        RunResult result = HostRun(c.command, 10000, {{"OMBRIX_PACKAGE_ID", "pkg 9"}});
        EXPECT_EQ(c.err, result.err) << c.command;
        EXPECT_EQ(c.output, result.output) << c.command;
    }
}

// The script's environment is made before the fork: a thread of the host holding the
// environment's lock as the script starts cannot leave the child waiting for it,
// and the script sees its variables (the last of a name winning) beside the host's own.
TEST(PolicyScriptHost, TheEnvironmentIsMadeBeforeTheFork)
{
    KORUResetState();
    ASSERT_EQ(0, setenv("OMBRIX_SCRIPT_HOST_VAR", "host", 1));
    std::atomic<bool> stop{false};
    // Removing a variable that is not there takes the environment's lock and changes nothing.
    std::thread churn([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            unsetenv("OMBRIX_SCRIPT_ABSENT");
        }
    });
    const char script[] = "printf '%s|%s' \"$OMBRIX_PACKAGE_ID\" \"$OMBRIX_SCRIPT_HOST_VAR\"";
    int answered = 0;
    for (int i = 0; i < 20; i++) {
        RunResult result =
            HostRun(script, 2000, {{"OMBRIX_PACKAGE_ID", "first"}, {"OMBRIX_PACKAGE_ID", "pkg 9"}});
        answered += result.err == POLICY_ERROR_NONE && result.output == "pkg 9|host";
    }
    stop = true;
    churn.join();
    unsetenv("OMBRIX_SCRIPT_HOST_VAR");
    EXPECT_EQ(20, answered);
    LogCapture log;
    const char bad[] = "A=B";
    EXPECT_EQ(POLICY_ERROR_SCRIPT_FAILURE, HostRun("true", 2000, {{bad, "x"}}).err);
    EXPECT_TRUE(log.contains("could not set up script environment"));
}

// Big outputs on both pipes are drained while the script runs, so neither side blocks.
TEST(PolicyScriptHost, CollectsLargeOutputAndCapsTheLoggedStderr)
{
    KORUResetState();
    LogCapture log;
    RunResult result = HostRun(
        "head -c 204800 /dev/zero | tr '\\000' x; head -c 204800 /dev/zero | tr '\\000' e >&2", -1);
    ASSERT_EQ(POLICY_ERROR_NONE, result.err);
    EXPECT_EQ(std::string(204800, 'x'), result.output);
    EXPECT_TRUE(log.contains("PolicyScriptHostRun: stderr from script: eeee"));
    EXPECT_LT(log.text().size(), 16384u);
}

TEST(PolicyScriptHost, DeadlineKillsTheWholeProcessGroup)
{
    KORUResetState();
    ombrix::test::TempDir dir;
    std::string pidFile = dir.file("grandchild");
    LogCapture log;
    RunResult result = HostRun("sleep 30 & echo $! > '" + pidFile + "'; wait", 1000);
    EXPECT_EQ(POLICY_ERROR_TIMEOUT, result.err);
    pid_t grandchild = atoi(ombrix::test::ReadFile(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    // Killed with the group: gone, or a zombie on its way there. A loaded host may show the
    // signalled process running for a moment before it dies, so its end is awaited.
    std::string stat;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);;) {
        stat = ombrix::test::CommandOutput("cat /proc/" + std::to_string(grandchild) +
                                           "/stat 2>/dev/null | cut -d' ' -f3");
        if (stat.empty() || stat == "Z" || std::chrono::steady_clock::now() > end) {
            break;
        }
        usleep(10000);
    }
    EXPECT_TRUE(stat.empty() || stat == "Z") << stat;

    // A shell that is done while a background child keeps the pipes open is not held past
    // its limit; its own answer stands.
    result = HostRun("sleep 30 & echo early", 1000);
    EXPECT_EQ(POLICY_ERROR_NONE, result.err);
    EXPECT_EQ("early\n", result.output);
}

const Entries kScriptPolicy = {
    {"pkgSettings.pkgCrypto", "encrypted"},
    {"pkgSettings.runtimeCrypto", "encrypted"},
    {"policySet.signatureChecking", "scripts"},
    {"header.support.mvmtid", "master 1"},
    {"metadata.instanceid", "instance-2"},
};

class PolicyScriptTest : public PolicyVMTest {
protected:
    void SetUp() override
    {
        PolicyVMTest::SetUp();
        MakeVM(kScriptPolicy);
    }
    // An executable script in the resource folder; its signature is listed unless unsigned.
    void Script(const std::string &name, const std::string &body, bool listed = true)
    {
        std::string path = dir.write("KORU Resources/" + name, "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
        if (listed) {
            char *signature = NULL;
            ASSERT_EQ(POLICY_ERROR_NONE,
                      PolicyGenerateSignature(resources.c_str(), name.c_str(), &signature));
            signatures.push_back({name, TakeString(signature)});
        }
        WriteSignatures(signatures);
        KeySafeUserRing *ring = Ring();
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyLoadSignatureFile(state, NULL, ring));
        KeySafeUserRing_Destroy(ring);
    }
    void Hook(const char *hook, const std::string &path, int timeout = 10)
    {
        std::string base = std::string("policySet/") + hook + "/";
        Set(base + "enabled", "1");
        Set(base + "linux/path", path);
        Set(base + "linux/timeout", std::to_string(timeout));
    }
    struct HookResult {
        PolicyError err;
        bool allow;
        std::string message;
    };
    HookResult PowerOn()
    {
        Bool allow = FALSE;
        char *message = NULL;
        HookResult result;
        result.err = Policy_RunPowerOnHook(state, &allow, &message);
        result.allow = allow;
        result.message = TakeString(message, "");
        return result;
    }
    std::string RealResources()
    {
        char *real = realpath(resources.c_str(), NULL);
        std::string out = real;
        free(real);
        return out;
    }
    std::vector<std::pair<std::string, std::string>> signatures;
};

TEST_F(PolicyScriptTest, HooksAnswerTrueOrFalseAndRefuseAnythingElse)
{
    struct {
        const char *body;
        PolicyError err;
        bool allow;
        const char *message;  // start of the user's message, "" for none
    } cases[] = {
        {"echo true", POLICY_ERROR_NONE, true, ""},
        {"printf TRUEly", POLICY_ERROR_NONE, true, ""},
        {"printf False", POLICY_ERROR_NONE, false, ""},
        {"echo yes", POLICY_ERROR_SCRIPT_INVALID_OUTPUT, false,
         "An internal error was encountered"},
        {"printf TRU", POLICY_ERROR_SCRIPT_INVALID_OUTPUT, false,
         "An internal error was encountered"},
        {"echo TRUE; exit 1", POLICY_ERROR_SCRIPT_FAILURE, false,
         "An internal error was encountered"},
        {"sleep 30", POLICY_ERROR_TIMEOUT, false, "Your KORU's policy script timed out."},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string name = "hook" + std::to_string(n++) + ".sh";
        Script(name, c.body);
        Hook("poweronHook", name, 1);
        LogCapture log;
        HookResult result = PowerOn();
        EXPECT_EQ(c.err, result.err) << c.body;
        if (c.err == POLICY_ERROR_NONE) {
            EXPECT_EQ(c.allow, result.allow) << c.body;
        }
        EXPECT_EQ(0u, result.message.find(c.message)) << c.body << ": " << result.message;
    }
    Set("policySet/poweroffHook/enabled", "0");
    Bool allow = FALSE;
    char *message = NULL;
    EXPECT_EQ(POLICY_ERROR_NONE, Policy_RunPowerOffHook(state, &allow, &message));
    EXPECT_TRUE(allow);
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS, Policy_RunPowerOffHook(state, NULL, &message));
}

TEST_F(PolicyScriptTest, ScriptsRunInTheResourceFolderWithTheirEnvironment)
{
    Script("it's info.sh",
           "pwd; echo \"$OMBRIX_MASTER_ID|$OMBRIX_PACKAGE_ID|$OMBRIX_INSTANCE_ID|"
           "$OMBRIX_SETTING_UP_AUTHENTICATION\"");
    Set("policySet/guestinfoScript/enabled", "1");
    Set("policySet/guestinfoScript/linux/path", "it's info.sh");
    Set("policySet/guestinfoScript/linux/timeout", "10");
    struct {
        const char *needsUpdate;
        const char *flag;
    } cases[] = {{"0", "FALSE"}, {"1", "TRUE"}};
    for (const auto &c : cases) {
        Set("metadata/needsPolicyUpdate", c.needsUpdate);
        char *output = NULL, *message = NULL;
        ASSERT_EQ(POLICY_ERROR_NONE, Policy_RunGuestInfoScript(state, &output, &message))
            << TakeString(message);
        EXPECT_EQ(RealResources() + "\nmaster 1||instance-2|" + c.flag + "\n", TakeString(output));
    }
    // The prefix and suffix are the administrator's shell text around the quoted path.
    Set("policySet/guestinfoScript/linux/prefix", "cat ");
    Set("policySet/guestinfoScript/linux/suffix", " | wc -l");
    char *output = NULL, *message = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_RunGuestInfoScript(state, &output, &message));
    EXPECT_EQ("2\n", TakeString(output));

    Set("policySet/guestinfoScript/enabled", "0");
    output = (char *)"untouched";
    ASSERT_EQ(POLICY_ERROR_NONE, Policy_RunGuestInfoScript(state, &output, &message));
    EXPECT_EQ(nullptr, output);
}

TEST_F(PolicyScriptTest, ScriptPathsMustStayInsideTheirFolder)
{
    Script("inside.sh", "echo TRUE");
    ASSERT_EQ(0, symlink("/bin/true", (resources + "/link.sh").c_str()));
    ASSERT_EQ(0, mkdir((resources + "/sub").c_str(), 0755));
    struct {
        const char *path;
        PolicyError err;
        const char *message;
    } cases[] = {
        {"../vm.rux", POLICY_ERROR_SIG_FAILURE, "appears to have been tampered with"},
        {"/bin/true", POLICY_ERROR_SIG_FAILURE, "appears to have been tampered with"},
        {"sub/../../vm.rux", POLICY_ERROR_SIG_FAILURE, "appears to have been tampered with"},
        {"link.sh", POLICY_ERROR_SIG_FAILURE, "appears to have been tampered with"},
        {"absent.sh", POLICY_ERROR_FILE_FAILURE, "The policy script file '"},
        {"", POLICY_ERROR_INVALID_DATA, "No policy script has been specified"},
        {"sub/../inside.sh", POLICY_ERROR_SIG_FAILURE, "appears to have been tampered with"},
        {"sub/./../inside.sh", POLICY_ERROR_SIG_FAILURE, "appears to have been tampered with"},
        {"./inside.sh", POLICY_ERROR_NONE, ""},
    };
    Set("policySet/signatureChecking", "none");
    for (const auto &c : cases) {
        Hook("poweronHook", c.path);
        LogCapture log;
        HookResult result = PowerOn();
        EXPECT_EQ(c.err, result.err) << c.path;
        EXPECT_NE(std::string::npos, result.message.find(c.message)) << c.path << result.message;
    }
}

TEST_F(PolicyScriptTest, SignatureChecksRefuseChangedAndUnlistedScripts)
{
    Script("hook.sh", "echo TRUE");
    Script("unlisted.sh", "echo TRUE", false);
    Script("data.txt", "listed resource");
    Hook("poweronHook", "hook.sh");
    EXPECT_EQ(POLICY_ERROR_NONE, PowerOn().err);

    // A changed byte in a resource that is listed refuses every script only in "allResources".
    dir.write("KORU Resources/data.txt", "changed");
    EXPECT_EQ(POLICY_ERROR_NONE, PowerOn().err);
    Set("policySet/signatureChecking", "allResources");
    HookResult result = PowerOn();
    EXPECT_EQ(POLICY_ERROR_SIG_FAILURE, result.err);
    EXPECT_EQ("The file '" + RealResources() + "/data.txt' appears to have been tampered with or "
              "corrupted.",
              result.message);
    Set("policySet/signatureChecking", "scripts");

    dir.write("KORU Resources/hook.sh", "#!/bin/sh\necho TRUE \n");
    result = PowerOn();
    EXPECT_EQ(POLICY_ERROR_SIG_FAILURE, result.err);
    EXPECT_NE(std::string::npos, result.message.find("/hook.sh' appears to have been tampered"));

    Hook("poweronHook", "unlisted.sh");
    result = PowerOn();
    EXPECT_EQ(POLICY_ERROR_SIG_FAILURE, result.err);
    EXPECT_EQ("The signature for 'unlisted.sh' could not be verified. No signature was found for "
              "that file.",
              result.message);

    // Run-time level clear, or checking "none", runs the changed script unchecked.
    Hook("poweronHook", "hook.sh");
    Set("policySet/signatureChecking", "none");
    EXPECT_EQ(POLICY_ERROR_NONE, PowerOn().err);
    Set("policySet/signatureChecking", "scripts");
    Set("pkgSettings/runtimeCrypto", "clear");
    EXPECT_EQ(POLICY_ERROR_NONE, PowerOn().err);
}

TEST_F(PolicyScriptTest, SignatureEntriesMustNotLeadOutOfTheFolder)
{
    Script("hook.sh", "echo TRUE");
    Hook("poweronHook", "hook.sh");
    char *outside = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGenerateSignature(dir.path().c_str(), "vm.rux", &outside));
    signatures.push_back({"../vm.rux", TakeString(outside)});
    Script("other.sh", "echo TRUE");
    Set("policySet/signatureChecking", "allResources");
    HookResult result = PowerOn();
    EXPECT_EQ(POLICY_ERROR_SIG_FAILURE, result.err);
    EXPECT_NE(std::string::npos, result.message.find("/../vm.rux' appears to have been tampered"));
}

TEST_F(PolicyScriptTest, UnknownCheckingModeChecksEverything)
{
    PolicySigCheckMode mode;
    struct {
        const char *text;
        PolicySigCheckMode mode;
    } cases[] = {
        {"none", POLICY_SIGCHECK_NONE},
        {"scripts", POLICY_SIGCHECK_SCRIPTS},
        {"allResources", POLICY_SIGCHECK_ALL_RESOURCES},
    };
    for (const auto &c : cases) {
        Set("policySet/signatureChecking", c.text);
        ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetSigCheckPolicy(state, &mode));
        EXPECT_EQ(c.mode, mode) << c.text;
    }
    // DUDO refuses a text outside the table, so a damaged file leaves the strictest default.
    Entries policy = kScriptPolicy;
    policy["policySet.signatureChecking"] = "sometimes";
    MakeVM(policy);
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyGetSigCheckPolicy(state, &mode));
    EXPECT_EQ(POLICY_SIGCHECK_ALL_RESOURCES, mode);
}

TEST_F(PolicyScriptTest, AuthenticationScriptPrintsTheUsersKey)
{
    Script("auth.sh", "printf 'the key'");
    Set("policySet/authentication/auth", "script");
    Set("policySet/authentication/auth/script/linux/path", "auth.sh");
    Set("policySet/authentication/auth/script/linux/timeout", "10");
    KeyLocatorState *klState = NULL;
    ASSERT_TRUE(KeyLocator_AllocState(NULL, NULL, &klState));
    CryptoKey *key = NULL, *expected = NULL;
    char *message = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicyRunAuthenticationScript(state, klState, POLICY_SCRIPT_CONFIGURED, &key, &message))
        << TakeString(message);
    ASSERT_EQ(POLICY_ERROR_NONE, PolicyMakeScriptKey("the key", 7, &expected));
    const uint8 *a, *b;
    size_t aSize, bSize;
    CryptoKey_GetKeyData(key, &a, &aSize);
    CryptoKey_GetKeyData(expected, &b, &bSize);
    EXPECT_EQ(std::string((const char *)b, bSize), std::string((const char *)a, aSize));

    KeySafeUserRing *ring = NULL;
    ASSERT_EQ(POLICY_ERROR_NONE,
              PolicySetupScriptRing(state, klState, POLICY_SCRIPT_CONFIGURED, &ring, &message));
    EXPECT_EQ(1u, KeySafeUserRing_GetNumKeys(ring));
    KeySafeUserRing_Destroy(ring);

    // The instance is not set up with a script: its own settings refuse to run.
    CryptoKey_Free(key);
    key = NULL;
    LogCapture log;
    EXPECT_EQ(POLICY_ERROR_INVALID_ARGS,
              PolicyRunAuthenticationScript(state, klState, POLICY_SCRIPT_INSTANCE, &key, &message));
    free(message);
    message = NULL;
    dir.write("KORU Resources/auth.sh", "#!/bin/sh\nexit 3\n");
    Set("policySet/signatureChecking", "none");
    ring = NULL;
    EXPECT_EQ(POLICY_ERROR_SCRIPT_FAILURE,
              PolicySetupScriptRing(state, klState, POLICY_SCRIPT_CONFIGURED, &ring, &message));
    EXPECT_EQ(nullptr, ring);
    EXPECT_EQ("Error running your KORU's authentication script: An internal error was encountered "
              "while running your KORU's policy script.",
              TakeString(message));
    CryptoKey_Free(key);
    CryptoKey_Free(expected);
    KeyLocator_FreeState(klState);
}

}  // namespace
