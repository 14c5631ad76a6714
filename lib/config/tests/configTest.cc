/*
 * Tests the configuration getters and the preference layer beneath them against files in a sandbox
 * home, with a fake poll loop and a fake clock. The fixture installs both fakes before a test
 * calls Preference_Init, so the timer registered there lands in a list instead of a running loop.
 * A test then writes a file with a chosen time stamp, runs the recorded poll by hand and looks at
 * the answers, the captured log or the next delay. Nothing polls unless a test asks for it, which
 * keeps reloads and timing repeatable. The death tests at the end need no fixture.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "hostinfo.h"
#include "log.h"
#include "logCapture.h"
#include "pollRegistry.h"
#include "preference.h"
#include "preferenceInt.h"
#include "testSupport.h"

namespace {

// The marker keeps a NULL answer apart from an empty string, which several tests must tell from
// each other.
std::string Take(char *text)
{
    return ombrix::test::TakeString(text, "<null>");
}

// A loop implementation that only records registrations; tests run the timer by hand.
struct Registration {
    PollClassSet classSet;
    int flags;
    PollerFunction f;
    void *clientData;
    PollEventType type;
    // For the preference timer this is the delay in microseconds until the next poll; the delay
    // tests read it from here.
    PollDevHandle info;
};

// Shared by the fake callbacks and the tests. An entry stands for a timer that is still pending.
std::vector<Registration> registrations;
// Counts only removals that found their registration.
int removals;

void FakeInit(void) {}
void FakeExit(void)
{
    registrations.clear();
}
// Does nothing, so no timer fires on its own.
void FakeLoop(Bool, Bool *, PollClass, int) {}
OmbrixStatus FakeCallback(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                          PollEventType type, PollDevHandle info, void *)
{
    // Duplicates are not merged, so registering the poll twice shows up as a size of 2.
    registrations.push_back({classSet, flags, f, clientData, type, info});
    return OMBRIX_STATUS_SUCCESS;
}
Bool FakeRemove(PollClassSet classSet, int flags, PollerFunction f, void *clientData,
                PollEventType type)
{
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        // All five values must equal those given at registration, so code that removes a timer
        // with other flags or client data gets FALSE and leaves the entry in place.
        if (PollClassSet_Equals(&it->classSet, &classSet) && it->flags == flags && it->f == f &&
            it->clientData == clientData && it->type == type) {
            // Erasing invalidates the iterator, so the function has to return without going on
            // with the loop.
            registrations.erase(it);
            removals++;
            return TRUE;
        }
    }
    return FALSE;
}
const PollImpl fakeImpl = {FakeInit, FakeExit, FakeLoop, FakeCallback, FakeRemove};

// Each reading of the clock moves it on by one poll's duration.
VmTimeType fakeNow;
// Two successive readings of the clock differ by this amount, which is how a test sets the
// measured length of a poll. At 0 a poll appears to take no time.
VmTimeType pollDurationUS;
VmTimeType FakeTimer(void)
{
    // The reading is taken before the clock moves: with a duration of 100000, a clock at 0 answers
    // 0, then 100000, then 200000.
    VmTimeType now = fakeNow;
    fakeNow += pollDurationUS;
    return now;
}

#define APP_SUPPORT "Library/Application Support/Ombrix Halvar/"
#define USER_PREFS "Library/Preferences/Ombrix Halvar/"

class ConfigTest : public testing::Test {
protected:
    // Declared before home_, so the capture already runs when the sandbox is created and still
    // runs when it is destroyed.
    ombrix::test::LogCapture log_;  // Log and Warning lines of the test

    void SetUp() override
    {
        // The counters are globals and would otherwise carry over from the previous test. fakeNow
        // is not reset, so tests can rely on differences between readings only.
        removals = 0;
        pollDurationUS = 0;
        preferenceTimer = FakeTimer;
        // The fake loop has to be in place before a test initialises the preferences, or their
        // timer would not be recorded here.
        Poll_InitWithImpl(&fakeImpl);
    }
    void TearDown() override
    {
        // The preferences go first, because their exit removes a timer from the loop that
        // Poll_Exit then shuts down. Tests may have called Preference_Exit already; deleting a
        // null pointer does nothing, so the second call is allowed.
        Preference_Exit();
        Poll_Exit();
        // Puts the real clock back, since the pointer is global and outlives the fixture.
        preferenceTimer = Hostinfo_SystemTimerUS;
    }

    // Writes a file below the sandbox with the given modification time (seconds).
    std::string Write(const std::string &rel, const std::string &text, time_t mtime = 1000)
    {
        std::string path = home_.dir().write(rel, text);
        // The first entry is the access time, the second the modification time. The stamp is set
        // explicitly because reloads depend on it, and files written in quick succession could
        // otherwise carry nearly equal times.
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns a string.
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }
    std::string WritePrefs(const std::string &text, time_t mtime = 1000)
    {
        return Write(USER_PREFS "preferences", text, mtime);
    }

    // Runs the one registered poll as the loop would: a one-shot timer is gone before it runs.
    void RunPoll()
    {
        // A failure here leaves only this helper; the calling test continues.
        ASSERT_EQ(registrations.size(), 1u);
        // A copy is needed: the list is cleared next, and the poll may add its successor to the
        // same vector while it runs.
        Registration r = registrations[0];
        registrations.clear();
        r.f(r.clientData);
    }

    // The default is NULL, so "<null>" means that the name had no value.
    std::string String(const char *name) { return Take(Preference_GetString(NULL, name)); }

    ombrix::test::SandboxHome home_;
};

}  // namespace

// Preference_Init is deliberately not called in this test, so each lookup takes the path for
// uninitialised preferences.
TEST_F(ConfigTest, EarlyLookupsAnswerTheDefault)
{
    EXPECT_TRUE(Config_GetBool(TRUE, "a.%s", "b"));
    EXPECT_EQ(Config_GetLong(7, "n"), 7);
    // The name begins with the quiet prefix, so the log compared below has lines for the other two
    // lookups only.
    EXPECT_FALSE(Preference_GetBool(FALSE, "msg.dictionary.errorCount"));
    EXPECT_EQ(log_.text(),
              "PREF early PreferenceGet(a.b), using default\n"
              "PREF early PreferenceGet(n), using default\n");
    const char *choices[] = {"a", "b", NULL};
    log_.clear();
    // "z" is not among the choices, yet it must come back unchanged and without a log line.
    EXPECT_EQ(Take(Preference_GetStringEnum("z", choices, "e")), "z");
    EXPECT_EQ(log_.text(), "");
    EXPECT_TRUE(Preference_NotSet("a.b"));
    EXPECT_EQ(Take(Config_GetString(NULL, "s")), "<null>");
}

TEST_F(ConfigTest, LayersAnswerInLookupOrder)
{
    // The enumerators index layerNames and stand in lookup order, the strongest layer first.
    enum Layer { GLOBAL, RUNTIME, PREFS, USERDEF, HOST, SITE };
    const char *layerNames[] = {"global", "runtime", "prefs", "userdef", "host", "site"};
    struct {
        const char *name;
        std::vector<Layer> layers;
        Layer expected;
    } cases[] = {
        {"site.only", {SITE}, SITE},
        {"host.site", {HOST, SITE}, HOST},
        {"userdef.host", {USERDEF, HOST, SITE}, USERDEF},
        {"prefs.userdef", {PREFS, USERDEF, HOST}, PREFS},
        {"runtime.prefs", {RUNTIME, PREFS, HOST}, RUNTIME},
        {"global.all", {GLOBAL, RUNTIME, PREFS, USERDEF, HOST, SITE}, GLOBAL},
        {"global.runtime", {GLOBAL, RUNTIME}, GLOBAL},
    };
    std::string siteDir = home_.dir().file("site");
    std::map<Layer, std::string> files;
    // libdir in the host file names the directory of the site files, so the settings and config
    // files written below "site" are the ones expected to load.
    files[HOST] = "libdir = \"" + siteDir + "\"\n";
    for (const auto &c : cases) {
        for (Layer layer : c.layers) {
            // Each value is the name of its own layer, so an answer shows which layer gave it.
            // "host.site", for instance, is written as "host" and as "site", and must answer
            // "host".
            files[layer] += std::string(c.name) + " = \"" + layerNames[layer] + "\"\n";
        }
    }
    // No file is written for RUNTIME, although the loop above collected text for it; that layer is
    // filled through Preference_SetFromString.
    Write("site/settings", files[GLOBAL]);
    Write("site/config", files[SITE]);
    Write(USER_PREFS "preferences", files[PREFS]);
    Write(USER_PREFS "config", files[USERDEF]);
    Write(APP_SUPPORT "config", files[HOST]);

    // The files have to exist before this call, while the run-time values must follow it, since
    // setting them earlier is ignored.
    Preference_Init();
    for (const auto &c : cases) {
        if (std::find(c.layers.begin(), c.layers.end(), RUNTIME) != c.layers.end()) {
            Preference_SetFromString((std::string(c.name) + "=runtime").c_str(), TRUE);
        }
    }
    for (const auto &c : cases) {
        EXPECT_EQ(String(c.name), layerNames[c.expected]) << c.name;
        EXPECT_FALSE(Preference_NotSet(c.name)) << c.name;
    }
    EXPECT_EQ(String("libdir"), siteDir);
}

TEST_F(ConfigTest, FirstDefaultAnswersLaterLookups)
{
    Preference_Init();
    EXPECT_EQ(Preference_GetLong(5, "undefined"), 5);
    EXPECT_EQ(Preference_GetLong(7, "undefined"), 5) << "the first default was recorded";
    EXPECT_TRUE(Preference_NotSet("undefined")) << "a recorded default is no value";
    EXPECT_TRUE(Config_NotSet("un%s", "defined"));

    // A real value set at run time must win over the recorded 5.
    Preference_SetFromString("undefined=9", TRUE);
    EXPECT_EQ(Preference_GetLong(7, "undefined"), 9);
    EXPECT_FALSE(Preference_NotSet("undefined"));

    // A reloaded user preferences file gives a recorded default a value.
    EXPECT_EQ(String("later"), "<null>");
    // A NULL default counts as recorded too, so the "x" given here must not be used.
    EXPECT_EQ(Take(Preference_GetString("x", "later")), "<null>");
    WritePrefs("later = \"from the file\"\n", 2000);
    RunPoll();
    EXPECT_EQ(Take(Preference_GetString("x", "later")), "from the file");
}

TEST_F(ConfigTest, TypedGetters)
{
    // The values are texts in the file, so each getter has to do its own conversion. 8589934592 is
    // 2 to the power of 33 and would be lost in a getter that narrowed it to 32 bits; "0x10" is
    // read as hexadecimal and gives 16.
    Write(APP_SUPPORT "config",
          "b = \"yes\"\n"
          "l = \"0x10\"\n"
          "i64 = \"8589934592\"\n"
          "d = \"2.5\"\n"
          "t.auto = \"auto\"\n"
          "t.on = \"TRUE\"\n"
          "s = \"some text\"\n"
          "empty = \"\"\n"
          "path = \"~/inside\"\n");
    Preference_Init();
    EXPECT_TRUE(Config_GetBool(FALSE, "b"));
    EXPECT_EQ(Config_GetLong(0, "l"), 16);
    EXPECT_EQ(Config_GetInt64(0, "i64"), 8589934592LL);
    EXPECT_EQ(Config_GetDouble(0, "d"), 2.5);
    EXPECT_EQ(Config_GetTriState(0, "t.auto"), -1);
    EXPECT_EQ(Config_GetTriState(0, "t.on"), 1);
    // The name is missing from the file, so the -1 is the caller's default and not a converted
    // text.
    EXPECT_EQ(Config_GetTriState(-1, "t.absent"), -1);
    EXPECT_EQ(Take(Config_GetString("d", "s")), "some text");
    EXPECT_EQ(Take(Config_GetStringPlain("d", "s")), "some text");
    EXPECT_EQ(Take(Preference_GetStringPlain("d", "s")), "some text");
    EXPECT_EQ(Take(Config_GetString("d", "empty")), "") << "an empty value is a value";

    std::string home = home_.path();
    EXPECT_EQ(Take(Config_GetPathName(NULL, "path")), home + "/inside");
    // The default is expanded like a stored value, so callers may pass "~" in it.
    EXPECT_EQ(Take(Preference_GetPathName("~/x", "path.absent")), home + "/x");
    EXPECT_EQ(Take(Preference_GetPathName(NULL, "path.none")), "<null>");
}

TEST_F(ConfigTest, FormattedNames)
{
    Preference_Init();
    Preference_SetFromString("a.b=TRUE", TRUE);
    EXPECT_TRUE(Config_GetBool(FALSE, "a.%s", "b"));
    // The name is longer than the buffer in config.cc. The setter does not cut names, so the value
    // is stored under exactly the 1023 bytes that remain after formatting; a cut at any other
    // length would miss it.
    std::string longName(2000, 'n');
    Preference_SetFromString((longName.substr(0, 1023) + "=cut").c_str(), TRUE);
    EXPECT_EQ(Take(Config_GetString(NULL, "%s", longName.c_str())), "cut")
        << "names are cut to 1023 bytes";
}

TEST_F(ConfigTest, BooleanValues)
{
    Preference_Init();
    Preference_SetFromString("msg.autoAnswer=TRUE", TRUE);
    // The recognised texts are paired with the opposite default, so falling back to the default
    // would be noticed. "maybe" is tried with both defaults, to show that the answer follows the
    // default; "2" is refused in the same way.
    struct {
        const char *value;
        Bool defaultValue;
        Bool expected;
    } cases[] = {
        {"", FALSE, TRUE},  {"TRUE", FALSE, TRUE}, {"yes", FALSE, TRUE},   {"On", FALSE, TRUE},
        {"1", FALSE, TRUE}, {"y", FALSE, TRUE},    {"false", TRUE, FALSE}, {"OFF", TRUE, FALSE},
        {"0", TRUE, FALSE}, {"n", TRUE, FALSE},    {"maybe", TRUE, TRUE},  {"maybe", FALSE, FALSE},
        {"2", TRUE, TRUE},
    };
    int i = 0;
    for (const auto &c : cases) {
        // A name of its own for each case keeps the value or default of one case out of the next.
        std::string name = "bool." + std::to_string(i++);
        Preference_SetFromString((name + "=" + c.value).c_str(), TRUE);
        // The name is passed as an argument of "%s", so no character in it can be read as a
        // format.
        EXPECT_EQ(Config_GetBool(c.defaultValue, "%s", name.c_str()), c.expected) << c.value;
    }
}

TEST_F(ConfigTest, IntegerValues)
{
    Preference_Init();
    Preference_SetFromString("msg.autoAnswer=TRUE", TRUE);
    // The lookups use 5 as default, so an expected 5 marks a refused text: "12abc" has trailing
    // characters and "99999999999" exceeds 32 bits. The empty text is not refused and gives 0.
    // "010" is octal and gives 8. 2147483648 has only the top bit of 32 set, which as int32 is
    // INT32_MIN.
    struct {
        const char *value;
        int32 expected;
    } cases[] = {
        {"42", 42},
        {"-3", -3},
        {"0x10", 16},
        {"010", 8},
        {"", 0},
        {"12abc", 5},
        {"99999999999", 5},
        {"4294967295", -1},
        {"2147483648", INT32_MIN},
    };
    int i = 0;
    for (const auto &c : cases) {
        std::string name = "long." + std::to_string(i++);
        Preference_SetFromString((name + "=" + c.value).c_str(), TRUE);
        EXPECT_EQ(Config_GetLong(5, "%s", name.c_str()), c.expected) << c.value;
    }
}

TEST_F(ConfigTest, MalformedFileValueIsPostedAndReplacedByTheDefault)
{
    Write(APP_SUPPORT "config", "flag = \"perhaps\"\nmsg.autoAnswer = \"TRUE\"\n");
    Preference_Init();
    // Clears what initialisation logged, so the counts below concern the lookups alone.
    log_.clear();
    EXPECT_TRUE(Preference_GetBool(TRUE, "flag"));
    EXPECT_EQ(log_.count("[msg.dictionary.notBoolean]"), 1u) << log_.text();
    // The default is now FALSE and the expected answer TRUE, so this can pass only if the first
    // lookup left its default behind. The unchanged count after it shows that the bad text is
    // reported once.
    EXPECT_TRUE(Preference_GetBool(FALSE, "flag")) << "the default replaced the bad value";
    EXPECT_EQ(log_.count("[msg.dictionary.notBoolean]"), 1u);
}

TEST_F(ConfigTest, SetFromStringKeepsAnExistingValueWithoutOverwrite)
{
    Preference_Init();
    Preference_SetFromString("msg.autoAnswer=TRUE", TRUE);
    // Nothing is stored under "k" yet, so this call sets it even without overwrite; the next one
    // must leave the 1 in place and log a message.
    Preference_SetFromString("k=1", FALSE);
    Preference_SetFromString("k=2", FALSE);
    EXPECT_EQ(Config_GetLong(0, "k"), 1);
    EXPECT_NE(log_.text().find("[msg.dictionary.alreadyDefined.string]"), std::string::npos);
    Preference_SetFromString("k=2", TRUE);
    EXPECT_EQ(Config_GetLong(0, "k"), 2);
    Preference_SetFromString("flag", TRUE);
    EXPECT_TRUE(Config_GetBool(FALSE, "flag")) << "no '=': an empty value";
    Preference_SetFromString("eq=a=b", TRUE);
    EXPECT_EQ(Take(Config_GetString(NULL, "eq")), "a=b") << "the value follows the first '='";

    // Exit drops the stored values, so both lookups below must return the default 9, the second
    // one even after an attempt to set "k".
    Preference_Exit();
    EXPECT_EQ(Config_GetLong(9, "k"), 9) << "no values after exit";
    Preference_SetFromString("k=3", TRUE);
    EXPECT_EQ(Config_GetLong(9, "k"), 9) << "nothing to set before initialisation";
}

TEST_F(ConfigTest, StringEnum)
{
    Write(APP_SUPPORT "config",
          "mode.ok = \"b\"\nmode.bad = \"c\"\nmode.empty = \"\"\nmsg.autoAnswer = \"TRUE\"\n");
    Preference_Init();
    // The NULL marks the end of the list for the getter.
    const char *choices[] = {"a", "b", NULL};
    // The cases share one initialisation and run in order: the last one relies on the default
    // recorded by the case before it.
    struct {
        const char *name;
        const char *defaultValue;
        std::string expected;
        bool posted;
    } cases[] = {
        {"mode.ok", "a", "b", false},
        {"mode.bad", "a", "a", true},
        {"mode.empty", "a", "a", false},
        {"mode.absent", "zz", "zz", false},  // the default is recorded unchecked
        {"mode.absent", "a", "a", true},     // then it is a value like any other
    };
    for (const auto &c : cases) {
        // Cleared for each case, so a message from an earlier case cannot satisfy the check on
        // posted.
        log_.clear();
        EXPECT_EQ(Take(Preference_GetStringEnum(c.defaultValue, choices, c.name)), c.expected)
            << c.name;
        EXPECT_EQ(log_.text().find("[msg.dictionary.notEnum]") != std::string::npos, c.posted)
            << c.name << ": " << log_.text();
    }
}

TEST_F(ConfigTest, HostConfigurationCanDisableUserPreferences)
{
    WritePrefs("mine = \"user\"\n");
    // The switch sits in the host configuration, so it has to be read before the user's file is
    // considered.
    Write(APP_SUPPORT "config", "disableUserPreferences = \"TRUE\"\n");
    Preference_Init();
    EXPECT_EQ(String("mine"), "<null>");
    EXPECT_NE(log_.text().find("PREF Disabling user preferences because disableUserPreferences is "
                               "set.\n"),
              std::string::npos);
    EXPECT_EQ(registrations.size(), 1u) << "the poll still runs; it finds no file";
    RunPoll();
    // RunPoll emptied the list first, so this entry is a new registration made by the poll itself.
    EXPECT_EQ(registrations.size(), 1u);
}

TEST_F(ConfigTest, SwitchesBeforeInitialisation)
{
    WritePrefs("mine = \"user\"\n");
    // When both switches are called, the later one decides. Disabling first and then refusing the
    // poll still reads the file; in the reverse order the file is not read. In neither order is a
    // poll registered.
    struct {
        std::vector<void (*)(void)> switches;
        bool readsPreferences;
        bool polls;
    } cases[] = {
        {{}, true, true},
        {{Preference_DisableUserPreferences}, false, false},
        {{Preference_IDontWantPoll}, true, false},
        {{Preference_DisableUserPreferences, Preference_IDontWantPoll}, true, false},
        {{Preference_IDontWantPoll, Preference_DisableUserPreferences}, false, false},
    };
    for (const auto &c : cases) {
        for (auto s : c.switches) {
            // The switches take effect at the next initialisation, so they have to be called
            // before it.
            s();
        }
        log_.clear();
        Preference_Init();
        EXPECT_EQ(String("mine"), c.readsPreferences ? "user" : "<null>");
        EXPECT_EQ(registrations.size(), c.polls ? 1u : 0u);
        // Ends the case, so that the next one starts uninitialised and can apply its own switches.
        Preference_Exit();
        EXPECT_TRUE(registrations.empty()) << "exit removes the poll";
    }
}

TEST_F(ConfigTest, PollRegistrationAndRemoval)
{
    Preference_Init();
    ASSERT_EQ(registrations.size(), 1u);
    // A reference into the vector: it must not be used after Preference_Exit, which removes the
    // element.
    const Registration &r = registrations[0];
    PollClassSet mainSet = {{1, 0, 0, 0}};
    EXPECT_TRUE(PollClassSet_Equals(&r.classSet, &mainSet));
    EXPECT_EQ(r.flags, 0) << "one-shot";
    EXPECT_EQ(r.type, POLL_REALTIME);
    EXPECT_EQ(r.info, 1000000) << "first poll after a second";
    EXPECT_EQ(r.f, PreferencePoll);
    Preference_Exit();
    // The fake counts a removal only when all values match, so this also shows that exit passes
    // the same values as the registration did.
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(registrations.empty());
}

TEST_F(ConfigTest, ChangedPreferencesFileIsMergedIn)
{
    WritePrefs("kept = \"1\"\nchanged = \"old\"\nremoved = \"here\"\n", 1000);
    Preference_Init();
    EXPECT_EQ(String("changed"), "old");
    EXPECT_EQ(String("removed"), "here");

    // The file has not changed since it was loaded; the poll must still register its successor.
    RunPoll();
    EXPECT_EQ(registrations.size(), 1u) << "polls again";

    // Same time stamp: not read again.
    WritePrefs("changed = \"unseen\"\n", 1000);
    RunPoll();
    EXPECT_EQ(String("changed"), "old");

    // A stamp one second later makes the file count as changed. The line for "removed" is left out
    // on purpose, to test that the reload merges and does not replace.
    WritePrefs("kept = \"1\"\nchanged = \"new\"\nadded = \"yes\"\n", 1001);
    RunPoll();
    EXPECT_EQ(String("changed"), "new");
    EXPECT_EQ(String("added"), "yes");
    EXPECT_EQ(String("removed"), "here") << "removed lines do not remove values";
    EXPECT_EQ(registrations.size(), 1u);
}

TEST_F(ConfigTest, UnreadablePreferencesAreRetriedThenReportedOnce)
{
    WritePrefs("v = \"1\"\n", 1000);
    Preference_Init();
    Preference_SetFromString("msg.autoAnswer=TRUE", TRUE);
    // The second line makes the whole load fail, so even the valid "v" before it must not be taken
    // over.
    WritePrefs("v = \"2\"\nnot a valid line\n", 1001);
    log_.clear();
    // Runs attempts 1 to 59, one short of the limit of 60. The file is not touched in between, so
    // a failed load has to be repeated although the stamp stays at 1001.
    for (int i = 1; i < PREFERENCE_MAX_LOAD_ATTEMPTS; i++) {
        RunPoll();
        // The log is not cleared between attempts, but the number directly follows "load ", so
        // attempt 1 cannot be confused with attempt 11.
        ASSERT_NE(log_.text().find("PREF Failed to load " + std::to_string(i) + " time(s).\n"),
                  std::string::npos)
            << i;
    }
    EXPECT_EQ(log_.count("msg.preference.readFailed"), 0u);
    // This is attempt 60, the one that must tell the user.
    RunPoll();
    EXPECT_EQ(log_.count("[msg.preference.readFailed] Unable to read user preferences.\n"), 1u)
        << log_.text();
    EXPECT_EQ(String("v"), "1") << "a failed reload changes nothing";

    log_.clear();
    for (int i = 0; i < 5; i++) {
        RunPoll();
    }
    EXPECT_EQ(log_.text(), "") << "silence until the file changes";

    // A new stamp has to end the silence and start loading again.
    WritePrefs("v = \"3\"\n", 1002);
    RunPoll();
    EXPECT_EQ(String("v"), "3");
}

TEST_F(ConfigTest, PollDelayFollowsThePollDuration)
{
    // The delay is the estimate times 1000, held between 1000000 and 900000000 microseconds, that
    // is one second and 15 minutes. For example, 1000.5 gives 1000500, while 0, negative numbers
    // and NAN give the lower bound. As the estimate is the duration in milliseconds times 100, the
    // wait is about a hundred times as long as the poll.
    struct {
        double estimate;
        int delay;
    } cases[] = {
        {0, 1000000},        {-5, 1000000},       {1000, 1000000},
        {1000.5, 1000500},   {250000, 250000000}, {899999, 899999000},
        {900000, 900000000}, {1e12, 900000000},   {NAN, 1000000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PreferencePollDelay(c.estimate), c.delay) << c.estimate;
    }

    // Each poll takes 100 ms: the estimate moves a quarter of the way each time.
    Preference_Init();
    pollDurationUS = 100000;
    // A poll of 100 ms aims at an estimate of 100 * 100 = 10000. Starting from 0, a quarter of the
    // remaining distance is added each time: 0 + 10000 / 4 = 2500, then 2500 + 7500 / 4 = 4375,
    // then 4375 + 5625 / 4 = 5781.25. Times 1000 these are the delays listed.
    int expected[] = {2500000, 4375000, 5781250};
    for (int delay : expected) {
        RunPoll();
        ASSERT_EQ(registrations.size(), 1u);
        EXPECT_EQ(registrations[0].info, delay);
    }
}

TEST_F(ConfigTest, LogsLayersAndFileLocations)
{
    Write(APP_SUPPORT "config", "hostValue = \"h\"\n");
    WritePrefs("prefValue = \"p\"\n");
    Preference_Init();
    EXPECT_NE(log_.text().find("PREF Optional preferences file not found at " + home_.path() +
                               "/" APP_SUPPORT "settings. Using default values.\n"),
              std::string::npos)
        << log_.text();
    // Records a default of 3, which Preference_Log must leave out below.
    Preference_GetLong(3, "recorded");
    log_.clear();
    Preference_Log();
    std::string root = home_.path() + "/";
    EXPECT_NE(log_.text().find("DICT --- USER PREFERENCES " + root + USER_PREFS "preferences \n"),
              std::string::npos)
        << log_.text();
    EXPECT_NE(log_.text().find("prefValue"), std::string::npos);
    EXPECT_EQ(log_.text().find("recorded"), std::string::npos)
        << "recorded defaults are not log_.text()";
    // No libdir is configured here, so host and site are expected to name the same file, and only
    // the headings tell the two sections apart.
    size_t host = log_.text().find("DICT --- HOST DEFAULTS " + root + APP_SUPPORT "config \n");
    size_t site = log_.text().find("DICT --- SITE DEFAULTS " + root + APP_SUPPORT "config \n");
    ASSERT_NE(host, std::string::npos);
    ASSERT_NE(site, std::string::npos);
    // find answers npos, the largest size_t, when the heading is missing, so this check fails in
    // that case as well as when the order is wrong.
    EXPECT_LT(log_.text().find("DICT --- USER DEFAULTS " + root + USER_PREFS "config \n"), host);
    EXPECT_EQ(log_.count("hostValue"), 2u) << "host and site are one file by default";

    log_.clear();
    Preference_LogFileLocations();
    // The whole log is compared, so a further line would fail the test. The run-time layer has no
    // line, as it has no file.
    EXPECT_EQ(log_.text(),
              "Preference GLOBAL_SETTINGS found at " + root + APP_SUPPORT "settings\n" +
                  "Preference USER_PREFERENCES found at " + root + USER_PREFS "preferences\n" +
                  "Preference USER_DEFAULTS found at " + root + USER_PREFS "config\n" +
                  "Preference HOST_DEFAULTS found at " + root + APP_SUPPORT "config\n" +
                  "Preference SITE_DEFAULTS found at " + root + APP_SUPPORT "config\n");
}

// Four threads look up values while this thread reloads the file 200 times. A lookup may see an
// older or a newer value, but it has to be a complete one.
TEST_F(ConfigTest, WorkerLookupsDuringReloads)
{
    WritePrefs("shared = \"value-0\"\n", 1000);
    Preference_Init();
    std::atomic<bool> stop(false);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++) {
        // t is captured by value because the loop changes it. stop is captured by reference, so it
        // has to live until the threads are joined.
        workers.emplace_back([t, &stop] {
            int n = 0;
            while (!stop.load()) {
                std::string v = Take(Preference_GetString(NULL, "shared"));
                // rfind from position 0 tests for a prefix. A failing ASSERT leaves the lambda and
                // thereby ends only this worker.
                ASSERT_EQ(v.rfind("value-", 0), 0u) << v;
                // Each worker cycles through 50 names of its own that no file defines, so defaults
                // are handled at the same time as reloads.
                std::string name = "worker" + std::to_string(t) + "." + std::to_string(n++ % 50);
                Preference_GetLong(t, name.c_str());
            }
        });
    }
    for (int i = 1; i <= 200; i++) {
        // Each round has a new stamp, so the poll sees a change, and a new "extra" name, so the
        // set of stored names grows while the workers search it.
        WritePrefs("shared = \"value-" + std::to_string(i) + "\"\nextra" + std::to_string(i) +
                       " = \"x\"\n",
                   1000 + i);
        RunPoll();
    }
    // The workers loop until this is set, so it has to come before the joins. A std::thread
    // destroyed without being joined would terminate the process.
    stop = true;
    for (auto &w : workers) {
        w.join();
    }
    EXPECT_EQ(String("shared"), "value-200");
}

// googletest runs suites whose names end in DeathTest ahead of the others, so the child processes
// are started before the worker threads of the fixture tests exist.
TEST(ConfigDeathTest, SettersAreNotAvailable)
{
    struct {
        const char *what;
        // The lambdas capture nothing and therefore convert to plain function pointers.
        void (*call)(void);
        const char *text;
    } cases[] = {
        {"Config_SetString", [] { Config_SetString("v", "n"); }, "NOT_IMPLEMENTED"},
        {"Config_SetStringPlain", [] { Config_SetStringPlain("v", "n"); }, "NOT_IMPLEMENTED"},
        {"Config_SetBool", [] { Config_SetBool(TRUE, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_SetLong", [] { Config_SetLong(1, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_SetInt64", [] { Config_SetInt64(1, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_SetDouble", [] { Config_SetDouble(1, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_Set", [] { Config_Set(NULL, 0, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_Get", [] { Config_Get(NULL, 0, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_SetBoolPlain", [] { Config_SetBoolPlain(TRUE, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_SetLongPlain", [] { Config_SetLongPlain(1, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_GetBoolPlain", [] { Config_GetBoolPlain(TRUE, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_GetLongPlain", [] { Config_GetLongPlain(1, "n"); }, "NOT_IMPLEMENTED"},
        {"Config_WriteNoMsg", [] { Config_WriteNoMsg(); }, "NOT_REACHED"},
        {"Config_GetDataFileKey", [] { free(Config_GetDataFileKey()); }, "NOT_REACHED"},
    };
    for (const auto &c : cases) {
        // EXPECT_DEATH runs the call in a child process, so the loop goes on after each one. The
        // pattern is matched against the child's error output and requires both the kind of
        // assertion and a location in config.cc.
        EXPECT_DEATH(c.call(), std::string(c.text) + " .*config\\.cc:") << c.what;
    }
}
