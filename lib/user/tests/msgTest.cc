/*
 * Exercises the message module through its own calls: messages are appended to a pending list,
 * then posted, asked, hinted or shown as progress, and what comes out is compared. Output is
 * caught in three ways: recording hooks fill calls, the log functions fill logged and warned, and
 * terminal dialogues run in a child process with redirected input and output. The MsgTest fixture
 * resets this shared state and starts the preferences before each of its tests, then shuts
 * messages down ahead of the preferences. MsgCatalogueTest builds on it by loading a French
 * catalogue, so its tests see translated text where a translation exists and fits.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "err.h"
#include "log.h"
#include "msg.h"
#include "msgInt.h"
#include "panic.h"
#include "preference.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::RunInChild;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

// Both strings grow with each captured call and are emptied only where the code clears them, so a
// test that compares the whole text must clear them after its own setup.
std::string logged;
std::string warned;

void CaptureLog(const char *fmt, va_list args)
{
    // Each call contributes at most 4095 characters, since vsnprintf cuts longer text to the
    // buffer. Long output stays complete only if it arrives in several calls, which are joined
    // here in order.
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, args);
    logged += buf;
}

void CaptureWarning(const char *fmt, va_list args)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, args);
    warned += buf;
}

// What the UI hooks were given.
struct HookCall {
    // One record shape serves the different hooks, so fields that a hook has no value for hold an
    // empty string, an empty list or 0. Ids and texts are copied into strings, which lets a test
    // read them after the message call has returned.
    std::string hook;
    // Carries whatever small value the hook received: the severity for posts, the options for
    // hints, the cancel flag for progress, and for lazyEnd whether the handle was the expected
    // one.
    int severity;
    std::string id;
    std::string text;
    std::vector<std::string> names;
    int defaultAnswer;
    int percent;
};
std::vector<HookCall> calls;
// The answer that the text hooks for questions, hints and progress give. SetUp puts it back to 0,
// so a test that needs another answer sets it before making the call.
int hookReply;

void PostHook(MsgSeverity severity, const char *id, const char *text)
{
    calls.push_back({"post", severity, id, text, {}, 0, 0});
}

void PostListHook(MsgSeverity severity, Msg_List *messages)
{
    calls.push_back({"postList", severity, Msg_GetMsgListId(messages), "", {}, 0, 0});
}

int QuestionHook(char const **names, int defaultAnswer, const char *id, const char *text)
{
    HookCall call = {"question", 0, id, text, {}, defaultAnswer, 0};
    // The names end at a NULL pointer rather than at a count, so the array must be terminated for
    // this loop to stop.
    for (int i = 0; names[i] != NULL; i++) {
        call.names.push_back(names[i]);
    }
    calls.push_back(call);
    return hookReply;
}

int QuestionListHook(const Msg_String *buttons, int defaultAnswer, Msg_List *messages)
{
    HookCall call = {"questionList", 0, Msg_GetMsgListId(messages), "", {}, defaultAnswer, 0};
    for (int i = 0; buttons[i].idFmt != NULL; i++) {
        call.names.push_back(buttons[i].idFmt);
    }
    calls.push_back(call);
    // One more than QuestionHook returns, so that with both hooks installed the reply tells which
    // of them decided. With hookReply 1 the text hook answers 1 and this one 2.
    return hookReply + 1;
}

HintResult HintHook(HintOptions options, const char *id, const char *text)
{
    calls.push_back({"hint", options, id, text, {}, 0, 0});
    return (HintResult)hookReply;
}

int ProgressHook(const char *id, const char *text, int percent, Bool cancelButton)
{
    // A progress step without a format arrives with a NULL id. It is recorded as "(null)" because
    // building a std::string from a null pointer is undefined; the text is used directly and so
    // has to be non-null.
    calls.push_back({"progress", cancelButton, id != NULL ? id : "(null)", text, {}, 0, percent});
    return hookReply;
}

int ProgressListHook(Msg_List *messages, int percent, Bool cancelButton)
{
    calls.push_back({"progressList",
                     cancelButton,
                     messages != NULL ? Msg_GetMsgListId(messages) : "(null)",
                     "",
                     {},
                     0,
                     percent});
    // Offset by one from ProgressHook for the same reason as in QuestionListHook: the caller's
    // result then shows whose return value was kept.
    return hookReply + 1;
}

// Only its address matters. It serves as a unique lazy progress handle that the later hooks can
// recognise, and its value is never read.
int handleSeed;

void *LazyStartHook(const char *id, const char *text, Bool allowCancel)
{
    calls.push_back({"lazyStart", allowCancel, id, text, {}, 0, 0});
    return &handleSeed;
}

Bool LazyHook(void *handle, const char *id, const char *text, Bool allowCancel, int percent)
{
    calls.push_back({"lazy", allowCancel, id != NULL ? id : "(null)", text, {}, 0, percent});
    // True only when the handle from LazyStartHook came back unchanged, so a test that checks the
    // result also checks that the handle was passed through.
    return handle == &handleSeed;
}

void LazyEndHook(void *handle)
{
    calls.push_back({"lazyEnd", handle == &handleSeed, "", "", {}, 0, 0});
}

MsgCallback TextHooks()
{
    // Zero initialisation leaves every list hook NULL, so only the text hooks run until a test
    // adds a list hook of its own.
    MsgCallback hooks = {};
    hooks.post = PostHook;
    hooks.question = QuestionHook;
    hooks.progress = ProgressHook;
    hooks.hint = HintHook;
    hooks.lazyProgressStart = LazyStartHook;
    hooks.lazyProgress = LazyHook;
    hooks.lazyProgressEnd = LazyEndHook;
    return hooks;
}

// Settings from memory only: no poll loop runs here, and the preference files are the
// sandbox's.
void StartPreferences()
{
    Preference_IDontWantPoll();
    Preference_Init();
}

void SetConfig(const char *nameValue)
{
    Preference_SetFromString(nameValue, TRUE);
}

class MsgTest : public testing::Test {
protected:
    // As a member it is built before SetUp and destroyed after TearDown, so it is there for the
    // whole time between Preference_Init and Preference_Exit.
    ombrix::test::SandboxHome sandbox_;

    void SetUp() override
    {
        calls.clear();
        hookReply = 0;
        // Capturing begins before the preferences start, so whatever startup logs goes into the
        // strings. They are cleared afterwards, which is what lets tests compare logged with an
        // exact text.
        Log_RegisterBasicFunctions(CaptureLog, CaptureWarning);
        StartPreferences();
        logged.clear();
        warned.clear();
    }
    void TearDown() override
    {
        // Messages are shut down while the preferences still exist, and the log functions are
        // released last, so output from either shutdown still reaches the capture functions.
        Msg_Exit();
        Preference_Exit();
        Log_RegisterBasicFunctions(NULL, NULL);
    }
};

int CountMessages(const Msg_List *list)
{
    // A NULL list counts as empty and gives 0.
    int n = 0;
    for (; list != NULL; list = list->next) {
        n++;
    }
    return n;
}

}  // namespace

/*
 * Collecting and posting.
 */

TEST_F(MsgTest, PostShowsEveryPendingMessageOnce)
{
    // The two pending messages and the posted one must come out as one text in the order they were
    // added. The doubled percent sign becomes a single one, so 100 is shown as "100%".
    Msg_Append("@&!*@*@(msg.test.open)Cannot open \"%s\": %s.\n", "/vms/a.rux", "No such file");
    Msg_Append("@&!*@*@(msg.test.power)Cannot power on %d%% of VMs.\n", 100);
    EXPECT_TRUE(Msg_Present());

    // The terminal text carries a heading and no ids, while the log puts each message's id in
    // brackets. Both are checked because they are built from the same list in different forms.
    testing::internal::CaptureStderr();
    Msg_Post(MSG_ERROR, "@&!*@*@(msg.test.final)Giving up.\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nOmbrix Halvar Error:\nCannot open \"/vms/a.rux\": No such file.\n"
              "Cannot power on 100% of VMs.\nGiving up.\n\n");
    EXPECT_FALSE(Msg_Present());
    EXPECT_NE(logged.find("Msg_Post: Error\n"
                          "[msg.test.open] Cannot open \"/vms/a.rux\": No such file.\n"
                          "[msg.test.power] Cannot power on 100% of VMs.\n"
                          "[msg.test.final] Giving up.\n"
                          "----------------------------------------\n"),
              std::string::npos)
        << logged;
}

// Without registered hooks a post goes to standard error under a heading chosen by severity.
// MSG_INFO and MSG_INFO_TIMEOUT share one heading. The capture is restarted for each case because
// fetching the captured text also ends the capture.
TEST_F(MsgTest, SeverityNamesTheTerminalPost)
{
    struct {
        MsgSeverity severity;
        const char *heading;
    } cases[] = {
        {MSG_INFO, "\nOmbrix Halvar Information:\n"},
        {MSG_INFO_TIMEOUT, "\nOmbrix Halvar Information:\n"},
        {MSG_WARNING, "\nOmbrix Halvar Warning:\n"},
        {MSG_CONFIG_EDITOR, "\nOmbrix Halvar Configuration editor:\n"},
        {MSG_WEB_LINK_HOME_PAGE_INFO, "\nOmbrix Halvar Home page info:\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        Msg_Post(c.severity, "@&!*@*@(msg.test.note)Note.\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.heading) + "Note.\n\n");
    }
}

TEST_F(MsgTest, ResetDropsThePendingList)
{
    Msg_Append("@&!*@*@(msg.test.a)first\n");
    // The argument decides whether the dropped messages are logged first. FALSE discards them
    // silently, so logged is still empty here and the second half can compare it with the text of
    // one reset alone.
    Msg_Reset(FALSE);
    EXPECT_FALSE(Msg_Present());
    EXPECT_EQ(logged, "");

    Msg_Append("@&!*@*@(msg.test.b)second\n");
    Msg_Reset(TRUE);
    EXPECT_FALSE(Msg_Present());
    EXPECT_EQ(logged,
              "Msg_Reset:\n[msg.test.b] second\n----------------------------------------\n");
}

// With both hooks set, a post calls the list hook first and the text hook second, the reverse of
// questions, hints and progress. Both see the id of the posted message, although the text also
// holds the earlier ones.
TEST_F(MsgTest, HooksGetThePendingListUnderTheLastId)
{
    MsgCallback hooks = TextHooks();
    hooks.postList = PostListHook;
    Msg_SetCallback(&hooks);
    Msg_Append("@&!*@*@(msg.test.one)one %d\n", 1);
    Msg_Append("@&!*@*@(msg.test.two)two %s\n", "2");
    Msg_Post(MSG_WARNING, "@&!*@*@(msg.test.three)three %.1f\n", 3.0);

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].hook, "postList");
    EXPECT_EQ(calls[0].id, "msg.test.three");
    EXPECT_EQ(calls[1].hook, "post");
    EXPECT_EQ(calls[1].severity, MSG_WARNING);
    EXPECT_EQ(calls[1].id, "msg.test.three");
    EXPECT_EQ(calls[1].text, "one 1\ntwo 2\nthree 3.0\n");
    EXPECT_FALSE(Msg_Present());

    MsgCallback out;
    Msg_GetCallback(&out);
    EXPECT_EQ(out.post, PostHook);
    EXPECT_EQ(out.postList, PostListHook);
    EXPECT_EQ(out.hintList, nullptr);
}

// Shows which posts reach the hooks under each setting. msg.noOK stops information and warnings
// but not errors, and sends the text to the warning log instead; msg.noOKnoWarning drops that
// warning too, yet does nothing alone. msg.autoAnswer stops even an error, without a warning. In
// every case the message is still logged and the pending list emptied.
TEST_F(MsgTest, ConfigurationKeysSilencePosts)
{
    struct {
        const char *settings[2];
        MsgSeverity severity;
        bool hookCalled;
        bool warning;
    } cases[] = {
        {{}, MSG_WARNING, true, false},
        {{"msg.noOK=TRUE"}, MSG_WARNING, false, true},
        {{"msg.noOK=TRUE"}, MSG_INFO, false, true},
        {{"msg.noOK=TRUE"}, MSG_ERROR, true, false},
        {{"msg.noOK=TRUE", "msg.noOKnoWarning=TRUE"}, MSG_WARNING, false, false},
        {{"msg.noOKnoWarning=TRUE"}, MSG_WARNING, true, false},
        {{"msg.autoAnswer=TRUE"}, MSG_ERROR, false, false},
    };
    for (const auto &c : cases) {
        // Settings would otherwise carry over from one case to the next: msg.noOK from the second
        // row would still be in force for the row that sets msg.noOKnoWarning alone. Leaving the
        // preferences running also keeps TearDown's Preference_Exit matched.
        Preference_Exit();
        StartPreferences();
        // Unused slots of the settings array are null pointers from the aggregate initialisation,
        // hence the test inside the loop.
        for (const char *s : c.settings) {
            if (s != NULL) {
                SetConfig(s);
            }
        }
        MsgCallback hooks = TextHooks();
        Msg_SetCallback(&hooks);
        calls.clear();
        warned.clear();
        logged.clear();
        Msg_Append("@&!*@*@(msg.test.first)first\n");
        Msg_Post(c.severity, "@&!*@*@(msg.test.posted)posted %d\n", 7);
        SCOPED_TRACE(std::string(c.settings[0] ? c.settings[0] : "none") + " severity " +
                     std::to_string(c.severity));
        EXPECT_EQ(!calls.empty(), c.hookCalled);
        EXPECT_EQ(warned, c.warning ? "MSG: first\nposted 7\n\n" : "");
        EXPECT_NE(logged.find("[msg.test.posted] posted 7\n"), std::string::npos) << logged;
        EXPECT_FALSE(Msg_Present());
    }
}

TEST_F(MsgTest, PostMsgListPostsACopyOfTheFirstMessage)
{
    MsgCallback hooks = TextHooks();
    Msg_SetCallback(&hooks);
    Msg_Append("@&!*@*@(msg.test.mine)mine %d\n", 1);
    Msg_Append("@&!*@*@(msg.test.also)also\n");
    // Taking the list empties the pending one and makes the caller responsible for freeing it. The
    // message appended next therefore starts a new pending list, separate from mine.
    Msg_List *mine = Msg_GetMsgListAndReset();
    Msg_Append("@&!*@*@(msg.test.pending)pending\n");

    Msg_PostMsgList(MSG_ERROR, mine);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, "msg.test.mine");
    // Only the head of the given list joins the pending messages, and it comes after them. The
    // text is "pending" then "mine 1", while "also" is not posted.
    EXPECT_EQ(calls[0].text, "pending\nmine 1\n");
    // The caller's list is intact and still the caller's.
    EXPECT_EQ(CountMessages(mine), 2);
    EXPECT_EQ(TakeString(Msg_LocalizeList(mine)), "mine 1\nalso\n");
    Msg_FreeMsgList(mine);
}

TEST_F(MsgTest, ListsCanBeTakenCopiedAndRebuilt)
{
    EXPECT_EQ(Msg_GetMsgListId(NULL), nullptr);
    EXPECT_EQ(Msg_GetMsgList(), nullptr);
    Msg_Append("@&!*@*@(msg.test.a)a=%s\n", "x");
    Msg_Append("@&!*@*@(msg.test.b)b=%d\n", 2);
    // Positions in the format choose the arguments, so "%2$s%1$s" with "1" and "2" gives "21".
    // Later steps expect the same text, which shows that copying and re-appending keep the
    // positions working.
    Msg_Append("@&!*@*@(msg.test.c)c=%2$s%1$s\n", "1", "2");
    EXPECT_STREQ(Msg_GetMsgListId(Msg_GetMsgList()), "msg.test.c");
    EXPECT_STREQ(Msg_GetMessages(), "a=x\nb=2\nc=21\n");
    EXPECT_TRUE(Msg_Present()) << "Msg_GetMessages keeps the list";

    Msg_List *copy = Msg_CopyMsgList(Msg_GetMsgList());
    EXPECT_STREQ(Msg_GetMessagesAndReset(), "a=x\nb=2\nc=21\n");
    EXPECT_FALSE(Msg_Present());
    EXPECT_STREQ(Msg_GetMsgListId(copy), "msg.test.c");
    EXPECT_EQ(TakeString(Msg_LocalizeList(copy)), "a=x\nb=2\nc=21\n");

    // A list's messages re-appended by their parts: the pending list takes the arguments.
    for (Msg_List *m = copy; m != NULL; m = m->next) {
        Msg_AppendMsgList(m->id, m->format, m->args, m->numArgs);
        // The arguments now belong to the pending list. Clearing the pointer and the count keeps
        // Msg_FreeMsgList(copy) from releasing them a second time.
        m->args = NULL;
        m->numArgs = 0;
    }
    Msg_FreeMsgList(copy);
    Msg_List *taken = Msg_GetMsgListAndReset();
    EXPECT_FALSE(Msg_Present());
    EXPECT_EQ(TakeString(Msg_LocalizeList(taken)), "a=x\nb=2\nc=21\n");
    Msg_FreeMsgList(taken);
}

TEST_F(MsgTest, ArgumentsThatDoNotFitTheirFormatShowTheFormat)
{
    Msg_Append("@&!*@*@(msg.test.n)%d\n", 5);
    Msg_List *m = Msg_GetMsgListAndReset();
    // Pairs the single integer argument of the first message with a format that wants two strings.
    // The mismatch must not be formatted, so the log shows the raw "%s %s".
    Msg_AppendMsgList("msg.test.odd", "odd %s %s\n", m->args, m->numArgs);
    m->args = NULL;
    m->numArgs = 0;
    Msg_FreeMsgList(m);
    Msg_Reset(TRUE);
    EXPECT_NE(logged.find("[msg.test.odd] odd %s %s\n"), std::string::npos) << logged;
}

TEST_F(MsgTest, CreatedMessagesAreNotPending)
{
    // Msg_VCreateMsgList takes a va_list, which only a variadic function can provide, so this
    // lambda wraps the call. The returned list belongs to the test and is freed at the end.
    auto create = [](const char *idFmt, ...) {
        va_list args;
        va_start(args, idFmt);
        Msg_List *m = Msg_VCreateMsgList(idFmt, args);
        va_end(args);
        return m;
    };
    Msg_List *m = create("@&!*@*@(msg.test.made)made %s %d\n", "by", 3);
    EXPECT_FALSE(Msg_Present());
    EXPECT_STREQ(m->id, "msg.test.made");
    EXPECT_STREQ(m->format, "made %s %d\n");
    EXPECT_EQ(m->numArgs, 2);
    EXPECT_EQ(TakeString(Msg_LocalizeList(m)), "made by 3\n");
    Msg_FreeMsgList(m);
}

TEST_F(MsgTest, ExitStartsAfresh)
{
    MsgCallback hooks = TextHooks();
    Msg_SetCallback(&hooks);
    Msg_Append("@&!*@*@(msg.test.gone)gone\n");
    // TearDown calls Msg_Exit again, so the module is also shut down from the fresh state that
    // this call and the queries after it leave behind.
    Msg_Exit();
    EXPECT_FALSE(Msg_Present());
    EXPECT_EQ(logged, "") << "Msg_Exit does not log the list";
    MsgCallback out;
    Msg_GetCallback(&out);
    EXPECT_NE(out.post, PostHook) << "the terminal hooks are back";
    EXPECT_NE(out.post, nullptr);
    EXPECT_EQ(out.lazyProgress, nullptr);
    EXPECT_EQ(Msg_GetLocale(), nullptr);
}

TEST_F(MsgTest, WithoutHooksNothingIsShown)
{
    // An all-NULL callback set differs from never setting one: it switches off the terminal hooks
    // as well, so nothing is printed. Each call then gives its neutral result; the question
    // returns 0 even though its default answer is 1. The post is still logged.
    MsgCallback none = {};
    Msg_SetCallback(&none);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Msg_Post(MSG_ERROR, "@&!*@*@(msg.test.quiet)quiet\n");
    EXPECT_EQ(Msg_Question(Msg_YesNoButtons, 1, "@&!*@*@(msg.test.q)Sure?\n"), 0);
    EXPECT_EQ(Msg_Hint(TRUE, HINT_OKCANCEL, "@&!*@*@(msg.test.h)hint\n"), HINT_NOT_SHOWN);
    EXPECT_EQ(Msg_Progress(10, TRUE, "@&!*@*@(msg.test.p)p\n"), 0);
    EXPECT_EQ(Msg_LazyProgressStart(TRUE, "@&!*@*@(msg.test.l)l\n"), nullptr);
    EXPECT_FALSE(Msg_LazyProgress(NULL, TRUE, 5, NULL));
    Msg_LazyProgressEnd(NULL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(logged.find("Msg_Post: Error\n[msg.test.quiet] quiet\n"), std::string::npos);
}

// Eight threads append 300 messages each, so 2400 must be present at the end; a smaller count
// would mean that an append was lost. The order between threads is not checked, since it is not
// fixed.
TEST_F(MsgTest, PendingListIsSafeAcrossThreads)
{
    const int kThreads = 8;
    const int kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; i++) {
                Msg_Append("@&!*@*@(msg.test.worker)worker %d message %d\n", t, i);
                // Six times per thread, at i = 0, 50 and so on up to 250, other calls are mixed in
                // with the appends. Their results are ignored because they depend on timing.
                if (i % 50 == 0) {
                    Msg_Present();
                    Msg_GetMsgListId(NULL);
                }
            }
        });
    }
    // The list may be taken and counted only after all threads have finished, otherwise late
    // appends would be missing from the count.
    for (auto &thread : threads) {
        thread.join();
    }
    Msg_List *list = Msg_GetMsgListAndReset();
    EXPECT_EQ(CountMessages(list), kThreads * kEach);
    Msg_FreeMsgList(list);
}

/*
 * Questions.
 */

TEST_F(MsgTest, QuestionsAskTheHooksWithThePendingMessages)
{
    MsgCallback hooks = TextHooks();
    hooks.questionList = QuestionListHook;
    Msg_SetCallback(&hooks);
    // The text hook answers 1 and the list hook 2. The list hook runs second and its answer is the
    // one returned and logged.
    hookReply = 1;
    Msg_Append("@&!*@*@(msg.test.why)The disk is %d%% full.\n", 99);
    int reply = Msg_Question(Msg_RetryAbortButtons, 0, "@&!*@*@(msg.test.ask)Try %s?\n", "again");

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].hook, "question");
    EXPECT_EQ(calls[0].id, "msg.test.ask");
    EXPECT_EQ(calls[0].text, "The disk is 99% full.\nTry again?\n");
    // The text hook gets ready-made names without the id prefix and the underscore, while the list
    // hook gets the button definitions untouched.
    EXPECT_EQ(calls[0].names, (std::vector<std::string>{"Retry", "Abort"}));
    EXPECT_EQ(calls[1].hook, "questionList");
    EXPECT_EQ(calls[1].names[0], "@&!*@*@(button.retry)_Retry");
    EXPECT_EQ(reply, 2) << "the list hook answers last";
    EXPECT_FALSE(Msg_Present());
    EXPECT_NE(logged.find("Msg_Question:\n[msg.test.why] The disk is 99% full.\n"
                          "[msg.test.ask] Try again?\n----------------------------------------\n"
                          "Msg_Question: msg.test.ask reply=2\n"),
              std::string::npos)
        << logged;
}

TEST_F(MsgTest, QuestionHookSeesAtMostNineButtons)
{
    MsgCallback hooks = TextHooks();
    Msg_SetCallback(&hooks);
    std::vector<std::string> texts;
    std::vector<Msg_String> buttons;
    for (int i = 0; i < 12; i++) {
        texts.push_back("@&!*@*@(button.n" + std::to_string(i) + ")B" + std::to_string(i));
    }
    // Pointers are taken in a second loop, once texts has stopped growing. Growth of the vector
    // can move its strings, which could leave pointers taken earlier dangling.
    for (const auto &t : texts) {
        buttons.push_back({t.c_str()});
    }
    buttons.push_back({NULL});
    Msg_Question(buttons.data(), 0, "@&!*@*@(msg.test.many)Many\n");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].names.size(), 9u);
    EXPECT_EQ(calls[0].names[8], "B8");
}

// A setting named "answer." plus the message id answers that question without calling a hook, if
// its value matches a button regardless of case or leading underscore. "maybe" matches none, and a
// setting for another id does not apply, so both still ask. msg.autoAnswer returns the default
// answer.
TEST_F(MsgTest, ConfiguredAnswersSkipTheHooks)
{
    struct {
        const char *setting;
        // Chosen to differ from the expected reply except under msg.autoAnswer, so the reply shows
        // its source. With "maybe" the default is 1 but the reply is 0, which is the hook's
        // hookReply.
        int defaultAnswer;
        int reply;
        bool asked;
        const char *logLine;
    } cases[] = {
        {"answer.msg.test.sure=yes", 1, 0, false,
         "Using config default 'yes' as the answer for 'msg.test.sure'"},
        {"answer.msg.test.sure=_YES", 1, 0, false, "Using config default '_YES'"},
        {"answer.msg.test.sure=No", 0, 1, false, "Using config default 'No'"},
        {"answer.msg.test.sure=maybe", 1, 0, true, NULL},
        {"msg.autoAnswer=TRUE", 1, 1, false,
         "Using builtin default 'No' as the answer for 'msg.test.sure'"},
        {"answer.msg.test.other=yes", 1, 0, true, NULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        Preference_Exit();
        StartPreferences();
        SetConfig(c.setting);
        MsgCallback hooks = TextHooks();
        Msg_SetCallback(&hooks);
        calls.clear();
        logged.clear();
        Msg_Append("@&!*@*@(msg.test.before)before\n");
        int reply =
            Msg_Question(Msg_YesNoButtons, c.defaultAnswer, "@&!*@*@(msg.test.sure)Sure?\n");
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(!calls.empty(), c.asked);
        if (c.logLine != NULL) {
            EXPECT_NE(logged.find(c.logLine), std::string::npos) << logged;
        }
        EXPECT_NE(logged.find("Msg_Question: msg.test.sure reply=" + std::to_string(c.reply)),
                  std::string::npos);
        EXPECT_FALSE(Msg_Present());
    }
}

// An answer is compared with the whole button text, ignoring case and an underscore that marks a
// mnemonic, so "retry" and "_RETRY" both fit "_Retry" but "Retr" does not. A doubled underscore is
// not reduced for the comparison: only "snake__case" matches it, although the plain button text
// shows "snake_case".
TEST_F(MsgTest, MnemonicMarksAreIgnoredInAnswers)
{
    Msg_String buttons[] = {{"@&!*@*@(button.retry)_Retry"},
                            {"@&!*@*@(button.odd)snake__case"},
                            {"@&!*@*@(button.ok)OK"},
                            {NULL}};
    struct {
        unsigned int index;
        const char *answer;
        bool equal;
    } cases[] = {
        {0, "retry", true},       {0, "_RETRY", true},     {0, "Retr", false},
        {1, "snake_case", false}, {1, "snakecase", false}, {1, "snake__case", true},
        {2, "ok", true},          {2, "", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Msg_CompareAnswer(buttons, c.index, c.answer) == 0, c.equal)
            << c.index << " " << c.answer;
    }
    EXPECT_EQ(TakeString(Msg_GetPlainButtonText("@&!*@*@(button.odd)snake__case")), "snake_case");
    EXPECT_EQ(TakeString(Msg_GetPlainButtonText("@&!*@*@(button.yes)_Yes")), "Yes");
}

/*
 * Hints and progress.
 */

TEST_F(MsgTest, HintsGoToTheHooksUnlessSilenced)
{
    struct {
        const char *setting;
        bool sent;
    } cases[] = {
        {NULL, true},
        {"msg.noOK=TRUE", false},
        {"msg.autoAnswer=TRUE", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "none");
        Preference_Exit();
        StartPreferences();
        if (c.setting != NULL) {
            SetConfig(c.setting);
        }
        MsgCallback hooks = TextHooks();
        Msg_SetCallback(&hooks);
        calls.clear();
        logged.clear();
        // Differs from HINT_NOT_SHOWN, so the result tells a hint that reached the hook from one
        // that was silenced.
        hookReply = HINT_CANCEL;
        Msg_Append("@&!*@*@(msg.test.pending)pending\n");
        HintResult result =
            Msg_Hint(FALSE, HINT_OKCANCEL, "@&!*@*@(msg.test.hint)Mind the %s.\n", "gap");
        EXPECT_EQ(result, c.sent ? HINT_CANCEL : HINT_NOT_SHOWN);
        ASSERT_EQ(calls.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(calls[0].text, "Mind the gap.\n") << "only the hint itself";
            EXPECT_EQ(calls[0].severity, HINT_OKCANCEL);
        }
        std::string line = std::string("Msg_Hint: msg.test.hint (") + (c.sent ? "" : "not ") +
                           "sent)\nMind the gap.\n" + std::string(39, '-') + "\n";
        // The whole log is compared, not searched, so a silenced hint must leave exactly one
        // entry, marked "not sent", and the pending message must not appear in it.
        EXPECT_EQ(logged, line);
        EXPECT_TRUE(Msg_Present()) << "hints leave the pending list alone";
        // Since hints do not consume the pending list, it is dropped by hand here; otherwise each
        // case would add another pending message for the next one to inherit.
        Msg_Reset(FALSE);
    }
}

TEST_F(MsgTest, HintListHookDecides)
{
    MsgCallback hooks = TextHooks();
    // The lambda captures nothing, so it converts to the plain function pointer that the callback
    // struct needs; calls is reachable because it has namespace scope.
    hooks.hintList = [](HintOptions, Msg_List *m) {
        calls.push_back({"hintList", 0, m->id, "", {}, 0, 0});
        return HINT_CONTINUE;
    };
    Msg_SetCallback(&hooks);
    hookReply = HINT_CANCEL;
    Msg_Append("@&!*@*@(msg.test.mine)mine\n");
    Msg_List *mine = Msg_GetMsgListAndReset();
    // The text hook answers HINT_CANCEL and the list hook HINT_CONTINUE. The list hook is called
    // second and its answer is the result.
    EXPECT_EQ(Msg_HintMsgList(TRUE, HINT_OK, mine), HINT_CONTINUE);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].hook, "hint");
    EXPECT_EQ(calls[1].hook, "hintList");
    EXPECT_EQ(calls[1].id, "msg.test.mine");
    Msg_FreeMsgList(mine);
}

TEST_F(MsgTest, ProgressReachesBothHooks)
{
    MsgCallback hooks = TextHooks();
    hooks.progressList = ProgressListHook;
    Msg_SetCallback(&hooks);
    hookReply = 4;
    EXPECT_EQ(Msg_Progress(30, TRUE, "@&!*@*@(msg.test.copy)Copying %s\n", "disk"), 5);
    // A NULL format means progress without a message. The hooks still run, the text hook with a
    // NULL id and an empty text and the list hook with a NULL list, and the percentage is passed
    // on.
    EXPECT_EQ(Msg_Progress(40, FALSE, NULL), 5);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].id, "msg.test.copy");
    EXPECT_EQ(calls[0].text, "Copying disk\n");
    EXPECT_EQ(calls[0].percent, 30);
    EXPECT_EQ(calls[1].hook, "progressList");
    EXPECT_EQ(calls[1].id, "msg.test.copy");
    EXPECT_EQ(calls[2].id, "(null)");
    EXPECT_EQ(calls[2].text, "");
    EXPECT_EQ(calls[2].severity, FALSE);
    EXPECT_EQ(calls[3].id, "(null)");
    EXPECT_FALSE(Msg_Present());
}

// Maps the percentage of one step onto the whole task as (done * 100 + percent) / total, rounded
// down. Half of the second of four steps gives (100 + 50) / 4 = 37, and half of the first of three
// gives 50 / 3 = 16. Percentages below 0 or above 100 are not reported.
TEST_F(MsgTest, ScaledProgressMovesWithinTheStep)
{
    MsgCallback hooks = TextHooks();
    Msg_SetCallback(&hooks);
    struct {
        int percent, done, total;
        int reported;  // -1: nothing reported
    } cases[] = {
        {50, 1, 4, 37},  {0, 1, 4, 25},  {100, 1, 4, 50}, {-1, 1, 4, -1},
        {101, 1, 4, -1}, {50, 0, 3, 16}, {77, 5, 0, 77},  {-1, 5, 0, -1},
    };
    for (const auto &c : cases) {
        calls.clear();
        EXPECT_EQ(Msg_ProgressScaled(c.percent, c.done, c.total, FALSE), 0);
        if (c.reported < 0 && c.total != 0) {
            EXPECT_TRUE(calls.empty()) << c.percent << " " << c.done << "/" << c.total;
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].percent, c.reported) << c.percent << " " << c.done << "/" << c.total;
        }
    }
}

TEST_F(MsgTest, LazyProgressUsesItsHandle)
{
    MsgCallback hooks = TextHooks();
    Msg_SetCallback(&hooks);
    void *handle = Msg_LazyProgressStart(TRUE, "@&!*@*@(msg.test.lazy)Working on %d\n", 3);
    EXPECT_EQ(handle, &handleSeed);
    EXPECT_TRUE(Msg_LazyProgress(handle, FALSE, 20, "@&!*@*@(msg.test.step)step %d\n", 2));
    EXPECT_TRUE(Msg_LazyProgress(handle, FALSE, 30, NULL));
    Msg_LazyProgressEnd(handle);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].text, "Working on 3\n");
    EXPECT_EQ(calls[1].text, "step 2\n");
    EXPECT_EQ(calls[1].percent, 20);
    EXPECT_EQ(calls[2].id, "(null)");
    EXPECT_EQ(calls[3].hook, "lazyEnd");

    // With both start hooks set, the list hook's return value becomes the handle. The returned
    // pointer is only compared with the address of handleSeed and never followed.
    hooks.lazyProgressStartList = [](Msg_List *m) -> void * { return m; };
    Msg_SetCallback(&hooks);
    EXPECT_NE(Msg_LazyProgressStart(FALSE, "@&!*@*@(msg.test.lazy)Working on %d\n", 4),
              (void *)&handleSeed)
        << "the list hook's handle wins";
}

/*
 * Texts and formatting.
 */

TEST_F(MsgTest, SizesAreShortAndRounded)
{
    // The unit is picked before rounding, so 1048575 stays in KB and reads "1024 KB" rather than
    // "1 MB". One decimal is kept and dropped when it is zero: 1025 bytes give "1 KB" and 1536
    // give "1.5 KB". TB is the largest unit, so the maximum value, 2^64 - 1, shows as 2^24 =
    // 16777216 TB.
    struct {
        uint64 size;
        const char *text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {5, "5 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1025, "1 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024 KB"},
        {3 * (1ULL << 20) / 2, "1.5 MB"},
        {1ULL << 30, "1 GB"},
        {(1ULL << 30) * 13 / 10, "1.3 GB"},
        {1ULL << 40, "1 TB"},
        {UINT64_MAX, "16777216 TB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakeString(Msg_FormatSizeInBytes(c.size)), c.text) << c.size;
    }
    EXPECT_EQ(TakeString(Msg_FormatFloat(2.26, 1)), "2.3");
    EXPECT_EQ(TakeString(Msg_FormatFloat(7, 0)), "7");
}

TEST_F(MsgTest, FormatAndStringsWithoutCatalogue)
{
    EXPECT_EQ(TakeString(Msg_Format("@&!*@*@(msg.test.f)%2$s-%1$d", 4, "four")), "four-4");
    EXPECT_EQ(TakeString(Msg_Format("@&!*@*@(msg.test.f)%*d|", 5, 42)), "   42|")
        << "the printf engine takes star widths";
    // Msg_Format accepts text without an id and formats it as it stands, whereas Msg_Append panics
    // on such text, as ProgrammingErrorsArePanics shows.
    EXPECT_EQ(TakeString(Msg_Format("no id %s", "here")), "no id here");
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.msg.hint)Hint")), "Hint");
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.empty)")), "");
}

TEST_F(MsgTest, StringsFromOutsideAreNeverFatal)
{
    // The id of 200 characters is beyond the limit of 127. Msg_GetStringSafe then treats the input
    // as ordinary text and returns all of it, prefix included, instead of panicking. An unclosed
    // id gets the same treatment.
    std::string longId = "@&!*@*@(" + std::string(200, 'x') + ")tail";
    const char *errorText = Err_Errno2String(ENOENT);
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"@&!*@*@(msg.test.s)localisable", "localisable"},
        {longId, longId},
        {"@&!*@*@(no close paren", "@&!*@*@(no close paren"},
        {"@&!*@*@", "@&!*@*@"},
        {"plain", "plain"},
        {errorText, errorText},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TakeString(Msg_GetStringSafe(c.in.c_str())), c.out);
    }
    // An argument that looks like a localisable text with an over-long id is shown as is.
    Msg_Append("@&!*@*@(msg.test.arg)[%s]\n", longId.c_str());
    EXPECT_EQ(std::string(Msg_GetMessagesAndReset()), "[" + longId + "]\n");
}

TEST_F(MsgTest, ErrorArgumentsKeepTheirEnglishTextInEnglish)
{
    const char *errorText = Err_Errno2String(EACCES);
    Msg_Append("@&!*@*@(msg.test.err)Cannot open: %s.\n", errorText);
    Msg_List *list = Msg_GetMsgList();
    ASSERT_NE(list, nullptr);
    // The error text is captured as an error argument and not as a plain string. This is what
    // later lets a translated message mark it with its number, while without a catalogue the bare
    // text is shown.
    EXPECT_EQ(list->args[0].type, MSGFMT_ARG_ERRNO);
    EXPECT_EQ(std::string(Msg_GetMessagesAndReset()),
              std::string("Cannot open: ") + errorText + ".\n");
}

// Misuse by the program itself ends the process with status 255. EXPECT_EXIT runs its statement in
// a child process, so the panics leave this process and its pending list untouched.
TEST(MsgDeathTest, ProgrammingErrorsArePanics)
{
    Panic_SetCoreDumpOnPanic(FALSE);
    // Pins both sides of the id limit: 127 characters are accepted and 128 panic.
    std::string longest = "@&!*@*@(" + std::string(127, 'i') + ")text";
    Msg_Append(longest.c_str());
    EXPECT_TRUE(Msg_Present());
    Msg_Reset(FALSE);
    std::string tooLong = "@&!*@*@(" + std::string(128, 'i') + ")text";
    EXPECT_EXIT(Msg_Append(tooLong.c_str()), testing::ExitedWithCode(255), "NOT_IMPLEMENTED");
    EXPECT_EXIT(Msg_Append("plain text"), testing::ExitedWithCode(255), "NOT_IMPLEMENTED");
    // Formats that do not fit their arguments (kept out of the compiler's sight).
    const char *storesCount = "@&!*@*@(msg.test.bad)ab%n";
    const char *mixed = "@&!*@*@(msg.test.bad)%1$d %d";
    int count = 0;
    EXPECT_EXIT(Msg_Append(storesCount, &count), testing::ExitedWithCode(255), "PANIC");
    EXPECT_EXIT(Msg_Progress(1, FALSE, mixed, 1, 2), testing::ExitedWithCode(255), "PANIC");
    // Msg_Format hands over a buffer for the caller to free, hence the call to free, although the
    // panic comes before it would run.
    EXPECT_EXIT(free(Msg_Format(storesCount, &count)), testing::ExitedWithCode(255), "PANIC");
}

TEST(MsgDeathTest, TheStateIsReachedUnderTheLock)
{
    Panic_SetCoreDumpOnPanic(FALSE);
    ombrix::test::LogToStderr();  // where the failed assertion is told
    {
        // The inner block releases the lock before the death check. If it were still held there,
        // MsgGetState would succeed and the expected assertion would not occur.
        auto lock = MsgLock();
        EXPECT_NE(MsgGetState(), nullptr);
    }
    EXPECT_EXIT(MsgGetState(), testing::ExitedWithCode(255), "NOT_IMPLEMENTED .*msg\\.cc");
}

/*
 * The terminal.
 */

namespace {

struct TerminalRun {
    // The child's exit status, which holds only 8 bits, so fn must return 0 to 255. It is -1 if
    // the child did not exit normally.
    int result;
    std::string out;
};

// Runs fn in a child whose standard input is the given text and whose standard output is
// captured; the child's exit status carries fn's result.
TerminalRun RunOnTerminal(const std::string &input, const std::function<int()> &fn)
{
    TempDir dir;
    std::string outPath = dir.file("stdout");
    int status = RunInChild([&] {
        int fds[2];
        // All input is written before anything reads it, so it must fit in the pipe's buffer or
        // the write would block. Status 200 marks a failed setup and is distinct from the answers
        // the tests expect.
        if (pipe(fds) != 0 || write(fds[1], input.data(), input.size()) != (ssize_t)input.size()) {
            return 200;
        }
        // With no write end left open in this process, reading past the given text reports end of
        // input instead of waiting for more.
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        // Drops any end-of-file or error state that stdin had before descriptor 0 was replaced, so
        // that reads start fresh on the pipe.
        clearerr(stdin);
        int result = fn();
        // Output to a file is buffered, so it is pushed out before the child ends and the parent
        // reads the file.
        fflush(stdout);
        return result;
    });
    // The file is read while this return value is being built, before dir is destroyed at the end
    // of the function.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outPath)};
}

const char kQuestionHead[] = "\n\nOmbrix Halvar Question:\nKeep the disk?\n\n0) Yes\n1) No\n\n";
const char kPrompt[] = "Please choose a number [0-1]: ";

}  // namespace

// No callback is set, so the built-in terminal hooks ask the question. Every rejected line brings
// another prompt, which makes the number of prompts show what was accepted: an empty line, "yes",
// "2", "-1" and "1x" are refused before "1", giving six. End of input ends the loop with the
// default answer.
TEST_F(MsgTest, TerminalQuestionReadsANumberedChoice)
{
    struct {
        const char *input;
        int reply;
        int prompts;
    } cases[] = {
        {"1\n", 1, 1},
        {" \t1 \r\n", 1, 1},
        {"0\n", 0, 1},
        {"\nyes\n2\n-1\n1x\n1\n", 1, 6},
        {"", 1, 1},     // end of input: the default answer
        {"0", 1, 2},    // no line end before the end of input
        {"7\n", 1, 2},  // out of range, then the end of input
        {"00000000001\n", 1, 2},
    };
    for (const auto &c : cases) {
        TerminalRun run = RunOnTerminal(c.input, [] {
            return Msg_Question(Msg_YesNoButtons, 1, "@&!*@*@(msg.test.keep)Keep the disk?\n");
        });
        std::string expected = kQuestionHead;
        for (int i = 0; i < c.prompts; i++) {
            expected += kPrompt;
        }
        EXPECT_EQ(run.result, c.reply) << "input \"" << c.input << "\"";
        EXPECT_EQ(run.out, expected) << "input \"" << c.input << "\"";
    }
}

TEST_F(MsgTest, TerminalHintOffersOkAndCancel)
{
    struct {
        HintOptions options;
        const char *input;
        int result;
        const char *buttons;
        int prompts;
    } cases[] = {
        {HINT_OK, "0\n", HINT_CONTINUE, "0) OK\n", 1},
        {HINT_OKCANCEL, "1\n", HINT_CANCEL, "0) OK\n1) Cancel\n", 1},
        {HINT_OKCANCEL, "abc\n5\n0 and more\n", HINT_CONTINUE, "0) OK\n1) Cancel\n", 3},
        {HINT_OK, "1\n", HINT_CONTINUE, "0) OK\n", 2},
        {HINT_OKCANCEL, "", HINT_CONTINUE, "0) OK\n1) Cancel\n", 1},
    };
    for (const auto &c : cases) {
        TerminalRun run = RunOnTerminal(c.input, [&] {
            return (int)Msg_Hint(TRUE, c.options, "@&!*@*@(msg.test.tip)Tip %d\n", 1);
        });
        std::string expected = std::string("\n\nOmbrix Halvar Hint:\nTip 1\n\n") + c.buttons + "\n";
        // The upper bound is the highest button number, so a hint with OK alone offers only 0, and
        // answering 1 leads to a second prompt.
        std::string prompt = c.options == HINT_OK ? "Please choose a number [0-0]: "
                                                  : "Please choose a number [0-1]: ";
        for (int i = 0; i < c.prompts; i++) {
            expected += prompt;
        }
        EXPECT_EQ(run.result, c.result) << "input \"" << c.input << "\"";
        EXPECT_EQ(run.out, expected) << "input \"" << c.input << "\"";
    }
}

TEST_F(MsgTest, TerminalProgressRewritesOneLine)
{
    TerminalRun run = RunOnTerminal("", [] {
        Msg_Progress(-1, FALSE, "@&!*@*@(msg.test.copy)Copying %s", "disk");
        Msg_Progress(50, FALSE, NULL);
        Msg_Progress(101, FALSE, NULL);
        return 0;
    });
    // Each update returns to the start of the line and pads the text to 79 columns, so a shorter
    // text wipes out the rest of a longer one. The text given here must not exceed 79 characters,
    // or the unsigned subtraction would wrap around.
    auto line = [](const std::string &text) {
        return "\r" + text + std::string(79 - text.size(), ' ');
    };
    // Updates with a NULL format repeat the last message with the new percentage. The line end is
    // written only after the update with 101.
    EXPECT_EQ(run.out, line("Copying disk (-1%)") + line("Copying disk (50%)") +
                           line("Copying disk (101%)") + "\n");

    std::string longText(100, 'x');
    run = RunOnTerminal("", [&] {
        Msg_Progress(-1, FALSE, "@&!*@*@(msg.test.long)%s", longText.c_str());
        return 0;
    });
    // The message is cut to 64 characters before the percentage is added, so this line has 70
    // characters and still gets its 9 blanks of padding.
    EXPECT_EQ(run.out, line(std::string(64, 'x') + " (-1%)"));
}

/*
 * Locale and catalogue files.
 */

TEST_F(MsgTest, CatalogueFilesLiveBelowLibDir)
{
    EXPECT_EQ(
        TakeString(Msg_GetMessageFilePath("de", "ombrix", "vmsg")),
        sandbox_.path() + "/Library/Application Support/Ombrix Halvar/messages/de/ombrix.vmsg");
    // Changing libdir at run time takes effect at the next lookup, and it replaces the default
    // directory below the user's home.
    SetConfig("libdir=/opt/halvar/lib");
    EXPECT_EQ(TakeString(Msg_GetMessageFilePath("ja", "tool", "txt")),
              "/opt/halvar/lib/messages/ja/tool.txt");
}

TEST_F(MsgTest, MissingCatalogueKeepsTheLanguage)
{
    TempDir libDir;
    SetConfig(("libdir=" + libDir.path()).c_str());
    struct {
        const char *locale;
        bool warns;
    } cases[] = {{"fr", true}, {"en", false}};
    // A missing file warns for "fr" but not for "en", and neither changes the current locale. In
    // both cases the pending list is logged and dropped, because a message was waiting when the
    // locale was set.
    for (const auto &c : cases) {
        warned.clear();
        logged.clear();
        Msg_Append("@&!*@*@(msg.test.before)before\n");
        Msg_SetLocale(c.locale, "ombrix");
        EXPECT_EQ(Msg_GetLocale(), nullptr) << c.locale;
        std::string path = libDir.path() + "/messages/" + c.locale + "/ombrix.vmsg";
        EXPECT_EQ(warned, c.warns ? "Cannot load message dictionary \"" + path + "\".\n" : "");
        EXPECT_NE(logged.find(std::string("Msg_SetLocale: HostLocale=")), std::string::npos);
        EXPECT_NE(logged.find(std::string(" UserLocale=") + c.locale + "\n"), std::string::npos);
        EXPECT_NE(logged.find("Msg_Reset:\n[msg.test.before] before\n"), std::string::npos)
            << "the pending list, with the load's messages, is logged and dropped";
        EXPECT_FALSE(Msg_Present());
    }
    // Alone, the failed load of the English catalogue is no fault: nothing is logged for it.
    logged.clear();
    Msg_SetLocale("en", "ombrix");
    EXPECT_EQ(logged.find("Msg_Reset:"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("openFailed"), std::string::npos) << logged;
    EXPECT_FALSE(Msg_Present());
    // Called directly, loading a file reports failure through its result, both for a NULL path and
    // for a path that does not exist, and leaves the locale unset.
    EXPECT_FALSE(Msg_LoadMessageFile("fr", NULL));
    EXPECT_FALSE(Msg_LoadMessageFile("fr", libDir.file("none.vmsg").c_str()));
    EXPECT_EQ(Msg_GetLocale(), nullptr);
    Msg_SetLocale(NULL, "ombrix");
    EXPECT_NE(logged.find("UserLocale=NULL\n"), std::string::npos);
}

namespace {

// Entries have the form key = "text", and |0A in a text becomes a line end, as the expected
// outputs show. The entries from msg.test.otherType onwards hold conversions that do not fit the
// English formats they are used with, so they must be refused when arguments are formatted.
const char kFrench[] =
    "# messages en francais\n"
    "msg.msg.hint = \"Astuce\"\n"
    "msg.msg.error = \"Erreur\"\n"
    "msg.msg.question = \"Question\"\n"
    "msg.msg.chooseNumber = \"Choisissez un nombre [0-%d] : \"\n"
    "msg.msg.systemError = \"Erreur %d [%s]\"\n"
    "msg.msg.kilobyte.abbreviation = \"%s Ko\"\n"
    "button.yes = \"_Oui\"\n"
    "button.no = \"_Non\"\n"
    "msg.test.greet = \"Bonjour %s, vous avez %d messages|0A\"\n"
    "msg.test.reorder = \"%2$d fois : %1$s|0A\"\n"
    "msg.test.arg = \"Fichier : %s|0A\"\n"
    "msg.test.inner = \"int\xC3\xA9rieur\"\n"
    "msg.test.otherType = \"%s de %s|0A\"\n"
    "msg.test.count = \"abc%n|0A\"\n"
    "msg.test.extraArg = \"%d %s %s|0A\"\n"
    "msg.test.farPosition = \"%2000000000$s|0A\"\n"
    "msg.test.star = \"%*d|0A\"\n"
    "msg.test.unknown = \"%m|0A\"\n"
    "msg.test.longDouble = \"%Lf|0A\"\n";

class MsgCatalogueTest : public MsgTest {
protected:
    void SetUp() override
    {
        // The base SetUp comes first because SetConfig needs running preferences. The catalogue
        // file and libdir must both be in place before Msg_SetLocale looks for the file.
        MsgTest::SetUp();
        libDir_.write("messages/fr/ombrix.vmsg", kFrench);
        SetConfig(("libdir=" + libDir_.path()).c_str());
        Msg_SetLocale("fr", "ombrix");
        // A fatal failure here makes the test framework skip the test body, so no test goes on
        // without the French catalogue.
        ASSERT_STREQ(Msg_GetLocale(), "fr");
        logged.clear();
    }
    TempDir libDir_;
};

}  // namespace

TEST_F(MsgCatalogueTest, TranslationsReplaceTheEnglishText)
{
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.msg.hint)Hint")), "Astuce");
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.test.absent)Absent")), "Absent");
    EXPECT_EQ(TakeString(Msg_GetPlainButtonText("@&!*@*@(button.yes)_Yes")), "Oui");
    EXPECT_EQ(TakeString(Msg_GetStringSafe("@&!*@*@(msg.msg.error)Error")), "Erreur");
    EXPECT_EQ(TakeString(Msg_FormatSizeInBytes(1536)), "1.5 Ko");
    // Configured answers compare with the English text.
    Msg_String yes[] = {{"@&!*@*@(button.yes)_Yes"}, {NULL}};
    // Matching ignores the current language, so a setting such as "yes" keeps working whatever
    // locale is loaded, and the translated "oui" is not accepted.
    EXPECT_EQ(Msg_CompareAnswer(yes, 0, "yes"), 0);
    EXPECT_NE(Msg_CompareAnswer(yes, 0, "oui"), 0);
}

namespace {

// The message formatted straight through Msg_Format and captured in the pending list.
template <typename... Args>
void ExpectBothWays(const char *idFmt, const std::string &expected, Args... args)
{
    SCOPED_TRACE(idFmt);
    EXPECT_EQ(TakeString(Msg_Format(idFmt, args...)), expected);
    Msg_Append(idFmt, args...);
    EXPECT_EQ(std::string(Msg_GetMessagesAndReset()), expected);
}

}  // namespace

TEST_F(MsgCatalogueTest, TranslationsAreFormatsOnlyWhenTheirConversionsFit)
{
    ExpectBothWays("@&!*@*@(msg.test.greet)Hello %s, you have %d messages\n",
                   "Bonjour Ann, vous avez 3 messages\n", "Ann", 3);
    // The translation may change the order of the arguments by position: "%2$d fois : %1$s" with
    // "Ann" and 3 gives "3 fois : Ann".
    ExpectBothWays("@&!*@*@(msg.test.reorder)%s, %d times\n", "3 fois : Ann\n", "Ann", 3);
    // Translations that would read the arguments wrongly: the English text stands.
    ExpectBothWays("@&!*@*@(msg.test.otherType)%d of %s\n", "3 of Ann\n", 3, "Ann");
    ExpectBothWays("@&!*@*@(msg.test.count)%d items\n", "3 items\n", 3);
    ExpectBothWays("@&!*@*@(msg.test.extraArg)%d items\n", "3 items\n", 3);
    ExpectBothWays("@&!*@*@(msg.test.farPosition)%d items\n", "3 items\n", 3);
    ExpectBothWays("@&!*@*@(msg.test.star)%d items\n", "3 items\n", 3);
    ExpectBothWays("@&!*@*@(msg.test.unknown)%d items\n", "3 items\n", 3);
    ExpectBothWays("@&!*@*@(msg.test.longDouble)%f\n", "3.000000\n", 3.0);
    EXPECT_NE(logged.find("Msg: the translation of msg.test.count does not fit its arguments; "
                          "using English\n"),
              std::string::npos);
}

TEST_F(MsgCatalogueTest, LocalisableArgumentsAreTranslatedButLoggedInEnglish)
{
    MsgCallback hooks = TextHooks();
    Msg_SetCallback(&hooks);
    // The string argument is itself localisable, so the hook text has both the format and the
    // argument in French. The log writes both in English, which keeps log searches independent of
    // the locale.
    Msg_Post(MSG_ERROR, "@&!*@*@(msg.test.arg)File: %s\n", "@&!*@*@(msg.test.inner)inner");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Fichier : int\xC3\xA9rieur\n");
    EXPECT_NE(logged.find("Msg_Post: Error\n[msg.test.arg] File: inner\n"), std::string::npos)
        << logged;
}

TEST_F(MsgCatalogueTest, ErrorTextsAreMarkedAsSystemErrors)
{
    const char *errorText = Err_Errno2String(EACCES);
    std::string local = "Erreur " + std::to_string(EACCES) + " [" + errorText + "]";
    Msg_Append("@&!*@*@(msg.test.absent)Cannot open: %s.\n", errorText);
    // With a catalogue loaded, an error text inside a message is wrapped in the translated system
    // error form with its number, even though the surrounding message has no translation.
    EXPECT_EQ(std::string(Msg_GetMessagesAndReset()), "Cannot open: " + local + ".\n");
    EXPECT_EQ(TakeString(Msg_GetStringSafe(errorText)), local);

    Msg_SetLocale("en", "ombrix");
    EXPECT_STREQ(Msg_GetLocale(), "fr") << "English has no catalogue: French stays";
    // A NULL locale drops the catalogue, unlike asking for "en" without a file, which keeps the
    // one already loaded. Error texts and strings are plain English again from here on.
    Msg_SetLocale(NULL, "ombrix");
    EXPECT_EQ(Msg_GetLocale(), nullptr);
    EXPECT_EQ(TakeString(Msg_GetStringSafe(errorText)), errorText);
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.msg.hint)Hint")), "Hint");
}

TEST_F(MsgCatalogueTest, BrokenCatalogueKeepsTheLanguage)
{
    // The first entry is valid and the second line is not. The hint must still read "Astuce"
    // afterwards, which shows that a file failing part way through leaves none of its entries
    // behind.
    libDir_.write("messages/de/ombrix.vmsg", "msg.msg.hint = \"Hinweis\"\nthis is not an entry\n");
    Msg_SetLocale("de", "ombrix");
    EXPECT_STREQ(Msg_GetLocale(), "fr");
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.msg.hint)Hint")), "Astuce");
    EXPECT_NE(warned.find("Cannot load message dictionary \"" + libDir_.path() +
                          "/messages/de/ombrix.vmsg\".\n"),
              std::string::npos)
        << warned;
    EXPECT_FALSE(Msg_Present());
}

TEST_F(MsgCatalogueTest, MoreFilesMergeIntoTheCatalogue)
{
    std::string extra = libDir_.write("extra.vmsg", "msg.test.extra = \"en plus\"\n");
    EXPECT_TRUE(Msg_LoadMessageFile("fr", extra.c_str()));
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.test.extra)extra")), "en plus");
    // The entry loaded from the main file is still found, so a further file adds to the catalogue
    // and does not replace it.
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.msg.hint)Hint")), "Astuce");

    // Without a catalogue the file becomes the catalogue, under the given locale.
    Msg_SetLocale(NULL, "ombrix");
    EXPECT_TRUE(Msg_LoadMessageFile("xx", extra.c_str()));
    EXPECT_STREQ(Msg_GetLocale(), "xx");
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.test.extra)extra")), "en plus");
    // Msg_SetLocale(NULL) removed the French entries, so a catalogue made from the extra file
    // alone has no hint text and the English one is used.
    EXPECT_EQ(TakeString(Msg_GetString("@&!*@*@(msg.msg.hint)Hint")), "Hint");
}

TEST_F(MsgCatalogueTest, TerminalSpeaksTheLocale)
{
    // The message itself has no translation and stays English, while the buttons and the prompt
    // come from the catalogue. The default is 0, so the result 1 must have been read from the
    // input.
    TerminalRun run = RunOnTerminal(
        "1\n", [] { return Msg_Question(Msg_YesNoButtons, 0, "@&!*@*@(msg.test.absent)Keep?\n"); });
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(
        run.out,
        "\n\nOmbrix Halvar Question:\nKeep?\n\n0) Oui\n1) Non\n\nChoisissez un nombre [0-1] : ");

    run = RunOnTerminal(
        "0\n", [] { return (int)Msg_Hint(TRUE, HINT_OK, "@&!*@*@(msg.test.absent)Tip\n"); });
    EXPECT_EQ(run.out, "\n\nOmbrix Halvar Astuce:\nTip\n\n0) OK\n\nChoisissez un nombre [0-0] : ");

    testing::internal::CaptureStderr();
    Msg_Post(MSG_ERROR, "@&!*@*@(msg.test.absent)Oops\n");
    // Only the severity word in the heading is translated. The log line checked next uses the
    // English word for the same post.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nOmbrix Halvar Erreur:\nOops\n\n");
    EXPECT_NE(logged.find("Msg_Post: Error\n"), std::string::npos) << "the log stays English";
}
