#include <string>
#include <vector>

#include "cuiMsgFixture.h"
#include "cuiGlobal.h"
#include "logCapture.h"

namespace {

using Labels = std::vector<std::string>;

Labels Texts(const std::vector<utf::string> &labels)
{
    Labels out;
    for (const utf::string &l : labels) {
        out.push_back(l.c_str());
    }
    return out;
}

// Each kind of entry: the dialog it shows, how the user answers, and the choice written.
TEST_F(CuiMsgTest, EntriesAreShownAndTheirAnswersWritten)
{
    enum Action { PRESS, ESCAPE };
    struct Case {
        const char *name;
        Fields fields;
        const char *kind;
        Labels labels;
        int defaultChoice, escapeChoice;
        Action action;
        int pressed;
        const char *written;
    } cases[] = {
        {"info", {{"type", "info"}, {"text", "Note this"}}, "info", {}, -1, -1, PRESS, 0, "0"},
        {"warning",
         {{"type", "warning"}, {"text", "Careful"}},
         "warning",
         {},
         -1,
         -1,
         PRESS,
         0,
         "0"},
        {"error", {{"type", "error"}, {"text", "It failed"}}, "error", {}, -1, -1, PRESS, 0, "0"},
        {"hint",
         {{"type", "hint"}, {"id", "msg.a.b"}, {"text", "Tip"}},
         "hint",
         {},
         -1,
         -1,
         PRESS,
         0,
         "0"},
        {"yes or no",
         {{"type", "question"}, {"text", "Go?"}, {"choiceType", "yesNo"}, {"defaultChoice", "0"}},
         "question",
         {"_Yes", "_No"},
         0,
         -1,
         PRESS,
         1,
         "1"},
        {"ok or cancel",
         {{"type", "question"},
          {"choiceType", "okCancel"},
          {"defaultChoice", "0"},
          {"cancelChoice", "1"}},
         "question",
         {"OK", "Cancel"},
         0,
         1,
         ESCAPE,
         0,
         "1"},
        {"retry or cancel",
         {{"type", "question"}, {"choiceType", "retryCancel"}},
         "question",
         {"_Retry", "Cancel"},
         -1,
         -1,
         PRESS,
         0,
         "0"},
        {"retry or abort",
         {{"type", "question"}, {"choiceType", "retryAbort"}},
         "question",
         {"_Retry", "_Abort"},
         -1,
         -1,
         PRESS,
         1,
         "1"},
        // Without a "defaultChoice/" value there is no default button. A set without
        // buttons in the table still gets one, so it can be answered.
        {"ok",
         {{"type", "question"}, {"choiceType", "ok"}},
         "question",
         {"OK"},
         -1,
         -1,
         PRESS,
         0,
         "0"},
        {"custom with a cancel beyond its choices",
         {{"type", "question"},
          {"choiceType", "custom"},
          {"choiceType/custom/choice/#a/id", "1"},
          {"choiceType/custom/choice/#a/text", "Second"},
          {"choiceType/custom/choice/#b/id", "0"},
          {"choiceType/custom/choice/#b/text", "First"},
          {"cancelChoice", "2"}},
         "question",
         {"First", "Second", "Cancel"},
         -1,
         2,
         ESCAPE,
         0,
         "2"},
        {"custom with a gap",
         {{"type", "question"},
          {"choiceType", "custom"},
          {"choiceType/custom/choice/#a/id", "0"},
          {"choiceType/custom/choice/#a/text", "Only"},
          {"choiceType/custom/choice/#b/id", "2"},
          {"choiceType/custom/choice/#b/text", "Unreached"}},
         "question",
         {"Only"},
         -1,
         -1,
         PRESS,
         0,
         "0"},
        {"suppressible question",
         {{"type", "hintQuestion"}, {"id", "msg.a.c"}, {"defaultChoice", "0"}},
         "squestion",
         {"OK", "Cancel"},
         0,
         1,
         PRESS,
         1,
         "1"},
    };
    Start();
    for (const Case &c : cases) {
        size_t n = dialogs.dialogs().size();
        std::string entry = db.Post(kMsg, c.fields);
        ASSERT_TRUE(Shown(n + 1)) << c.name;
        ombrix::test::TestDlg &shown = dialogs.dialog(n);
        EXPECT_EQ(c.kind, shown.kind) << c.name;
        EXPECT_STREQ("Alpha", shown.title.c_str()) << c.name;
        EXPECT_EQ(c.labels, Texts(shown.labels)) << c.name;
        EXPECT_EQ(1, vm.GetReleaseEventHolds()) << c.name;
        if (!c.labels.empty()) {
            EXPECT_EQ(c.defaultChoice, shown.buttons.defaultChoice) << c.name;
            EXPECT_EQ(c.escapeChoice, shown.buttons.escapeChoice) << c.name;
        }
        if (c.action == ESCAPE) {
            ASSERT_TRUE(dialogs.Escape(n)) << c.name;
        } else {
            ASSERT_TRUE(dialogs.Answer(n, c.pressed)) << c.name;
        }
        EXPECT_TRUE(shown.hidden) << c.name;
        ASSERT_TRUE(Answered(entry)) << c.name;
        EXPECT_EQ(c.written, Choice(entry)) << c.name;
        // The answer in the tree closes the dialog and ends the message.
        EXPECT_TRUE(AllClosed()) << c.name;
    }
}

TEST_F(CuiMsgTest, TextIsShownAsItStands)
{
    Start();
    db.Post(kMsg, {{"type", "info"}, {"text", "50% done: %s %n"}});
    ASSERT_TRUE(Shown(1));
    EXPECT_STREQ("50% done: %s %n", dialogs.dialog(0).text.c_str());
}

// An entry answered before it was found ends without a dialog or a reply; the entry after
// it shows that it was handled.
TEST_F(CuiMsgTest, AnAnsweredEntryEndsWithoutADialog)
{
    std::string answered = db.Post(kMsg, {{"type", "question"}, {"input/choice", "7"}});
    Start();
    db.Post(kMsg, {{"type", "info"}, {"text", "after"}});
    ASSERT_TRUE(Shown(1));
    EXPECT_STREQ("after", dialogs.dialog(0).text.c_str());
    EXPECT_EQ("7", Choice(answered));
}

TEST_F(CuiMsgTest, AnAnswerFromAnotherUIClosesTheDialog)
{
    Start();
    std::string entry = db.Post(kMks, {{"type", "question"}, {"choiceType", "yesNo"}});
    ASSERT_TRUE(Shown(1));
    ASSERT_EQ(DUDO_S_OK, db.Set(entry + "input/choice", "1"));
    EXPECT_TRUE(AllClosed());
    EXPECT_EQ(0, dialogs.dialog(0).responses);
    EXPECT_EQ("1", Choice(entry));
}

// The other UI's answer lands between ours and our transaction: ours writes nothing and the
// user learns why.
TEST_F(CuiMsgTest, AnswerThatLosesToAnotherUIIsReported)
{
    Start();
    std::string entry = db.Post(kMsg, {{"type", "question"}, {"choiceType", "yesNo"}});
    ASSERT_TRUE(Shown(1));
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(db.peer));
    ASSERT_EQ(DUDO_S_OK, db.Set(entry + "input/choice", "1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(db.peer, TRUE));
    ASSERT_TRUE(dialogs.Answer(0, 0));
    ASSERT_EQ(2u, dialogs.dialogs().size());
    EXPECT_EQ("warning", dialogs.dialog(1).kind);
    EXPECT_NE(std::string::npos, std::string(dialogs.dialog(1).text.c_str())
                                     .find("Another user responded to the dialog before you did"));
    EXPECT_STREQ("", dialogs.dialog(1).title.c_str());
    EXPECT_EQ("1", Choice(entry));
    EXPECT_TRUE(db.RunUntil([&] { return dialogs.dialog(0).dlg == nullptr; }));
}

// Answering a hidden dialog again before the answer arrives writes once and warns of nobody.
TEST_F(CuiMsgTest, ASecondAnswerOfTheSameUIIsNoConflict)
{
    Start();
    std::string entry = db.Post(kMsg, {{"type", "question"}, {"choiceType", "yesNo"}});
    ASSERT_TRUE(Shown(1));
    ASSERT_TRUE(dialogs.Answer(0, 1));
    ASSERT_TRUE(dialogs.Answer(0, 0));
    EXPECT_EQ(1u, dialogs.dialogs().size());
    EXPECT_EQ("1", Choice(entry));
    EXPECT_TRUE(AllClosed());
}

// Errors the UI layer declines, unknown types and ignored ids are answered at once with the
// choice given without asking, and nothing is shown.
TEST_F(CuiMsgTest, EntriesNobodyIsAskedAboutAreAnsweredAtOnce)
{
    ombrix::test::LogCapture log;
    struct Case {
        const char *name;
        Fields fields;
        const char *written;
        const char *logged;
    } cases[] = {
        {"declined error",
         {{"type", "error"}, {"text", "The virtual machine is already powered on"}},
         "0",
         ""},
        {"ignored question",
         {{"type", "question"}, {"id", "msg.tools.inaccessible"}, {"defaultChoice", "2"}},
         "2",
         "MsgMgr ignoring msg.tools.inaccessible\n"},
        {"ignored info",
         {{"type", "info"}, {"id", "msg.tools.inaccessible"}},
         "0",
         "MsgMgr ignoring msg.tools.inaccessible\n"},
    };
    Start();
    for (const Case &c : cases) {
        log.clear();
        std::string entry = db.Post(kMsg, c.fields);
        ASSERT_TRUE(Answered(entry)) << c.name;
        EXPECT_EQ(c.written, Choice(entry)) << c.name;
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        }
    }
    EXPECT_EQ(1u, dialogs.dialogs().size());  // the declined error's record, without a dialog
    EXPECT_EQ(nullptr, dialogs.dialog(0).dlg);
    EXPECT_TRUE(AllClosed());
}

TEST_F(CuiMsgTest, ConsoleMessagesAreTitledWithTheVMsName)
{
    Start();
    db.Post(kMks, {{"type", "warning"}, {"text", "console"}});
    ASSERT_TRUE(Shown(1));
    EXPECT_STREQ("Alpha", dialogs.dialog(0).title.c_str());
}

TEST_F(CuiMsgTest, EntriesFoundAtStartAreShownInTheirOrder)
{
    for (const char *text : {"one", "two", "three"}) {
        db.Post(kMsg, {{"type", "info"}, {"text", text}});
    }
    Start();
    ASSERT_EQ(3u, dialogs.dialogs().size());
    EXPECT_STREQ("one", dialogs.dialog(0).text.c_str());
    EXPECT_STREQ("two", dialogs.dialog(1).text.c_str());
    EXPECT_STREQ("three", dialogs.dialog(2).text.c_str());
}

// Only a set "type/" makes a message, and only under an entry.
TEST_F(CuiMsgTest, OtherChangesMakeNoMessage)
{
    cui::MsgMgrDUDO mgr(kMsg);
    mgr.Start(&vm);
    std::string entry = db.Post(kMsg, {{"text", "kept"}});
    std::string typePath = entry + "type/";
    DudoUpdateInfo unset = {};
    unset.action = DUDO_ACTION_UNSET;
    unset.path = typePath.c_str();
    DudoUpdateInfo shortPath = {};
    shortPath.action = DUDO_ACTION_SET;
    shortPath.path = "ype/";
    shortPath.next = &unset;
    DudoUpdateInfo otherNode = {};
    otherNode.action = DUDO_ACTION_SET;
    otherNode.path = "/vm/#abc/msg/event/#9/text/";
    otherNode.next = &shortPath;
    mgr.OnTypeChanged(&otherNode);
    EXPECT_EQ(0u, dialogs.dialogs().size());
}

// The set of ignored ids is fixed by the tools setting at its first use: each case runs in
// a fresh process.
TEST_F(CuiMsgTest, IgnoredIdsFollowTheToolsSettingOfTheFirstUse)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    static int marker;
    EXPECT_EXIT(
        {
            cui::SetToolsUIDisabled(&marker);
            bool first = cui::MsgMgrDUDO::IsIgnored("msg.tools.toolsReminder");
            cui::SetToolsUIDisabled(nullptr);
            bool later = cui::MsgMgrDUDO::IsIgnored("msg.Backdoor.OsNotFound");
            exit(first && later ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            bool first = cui::MsgMgrDUDO::IsIgnored("msg.tools.toolsImage");
            cui::SetToolsUIDisabled(&marker);
            bool later = cui::MsgMgrDUDO::IsIgnored("msg.tools.toolsReminder");
            bool always = cui::MsgMgrDUDO::IsIgnored("msg.tools.inaccessible");
            exit(!first && !later && always ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST_F(CuiMsgTest, SuppressedHintsAreAnsweredWithTheirDefaultWithoutADialog)
{
    const std::string hints = "/user/hintsState/val/";
    ASSERT_EQ(DUDO_S_OK, db.Set(hints + "hint/#1/id", "a.off"));
    ASSERT_EQ(DUDO_S_OK, db.Set(hints + "hint/#1/enabled", "0"));
    ASSERT_EQ(DUDO_S_OK, db.Set(hints + "hint/#2/id", "a.on"));
    Start();
    std::string off =
        db.Post(kMsg, {{"type", "hintQuestion"}, {"id", "msg.a.off"}, {"defaultChoice", "1"}});
    std::string hint = db.Post(kMsg, {{"type", "hint"}, {"id", "msg.a.off"}});
    // An enabled entry and a key too short to name one are asked.
    db.Post(kMsg, {{"type", "hintQuestion"}, {"id", "msg.a.on"}});
    db.Post(kMsg, {{"type", "hint"}, {"id", "msg."}});
    ASSERT_TRUE(Shown(2));
    EXPECT_EQ("1", Choice(off));
    EXPECT_EQ("0", Choice(hint));
    EXPECT_EQ("squestion", dialogs.dialog(0).kind);
    EXPECT_EQ("hint", dialogs.dialog(1).kind);

    // Hiding every hint covers keys the list does not hold.
    ASSERT_EQ(DUDO_S_OK, db.Set(hints + "hideAll", "1"));
    std::string other = db.Post(kMsg, {{"type", "hint"}, {"id", "msg.b.new"}});
    ASSERT_TRUE(Answered(other));
    EXPECT_EQ("0", Choice(other));
    EXPECT_EQ(2u, dialogs.dialogs().size());
}

// What a VM process may post that no sound entry holds: no crash, and nothing left waiting
// that a user could answer.
TEST_F(CuiMsgTest, BadEntries)
{
    Start();
    // Text that is not UTF-8 is shown repaired.
    db.Post(kMsg, {{"type", "info"}, {"text", "caf\xE9\xFF"}});
    ASSERT_TRUE(Shown(1));
    EXPECT_STREQ("caf\xEF\xBF\xBD\xEF\xBF\xBD", dialogs.dialog(0).text.c_str());

    // Thousands of choices become as many buttons, and the last one answers.
    Fields many = {{"type", "question"}, {"choiceType", "custom"}};
    const int kChoices = 3000;
    for (int i = kChoices - 1; i >= 0; i--) {
        std::string element = "choiceType/custom/choice/#c" + std::to_string(i) + "/";
        many.push_back({element + "id", std::to_string(i)});
        many.push_back({element + "text", "choice " + std::to_string(i)});
    }
    std::string big = db.Post(kMsg, many);
    ASSERT_TRUE(Shown(2));
    ASSERT_EQ(size_t(kChoices), dialogs.dialog(1).labels.size());
    EXPECT_STREQ("choice 2999", dialogs.dialog(1).labels.back().c_str());
    ASSERT_TRUE(dialogs.Answer(1, kChoices - 1));
    ASSERT_TRUE(Answered(big));
    EXPECT_EQ("2999", Choice(big));

    // A type that flips makes another message of the same entry; one answer ends both.
    std::string flipping = db.Post(kMsg, {{"type", "info"}, {"text", "flip"}});
    ASSERT_TRUE(Shown(3));
    ASSERT_EQ(DUDO_S_OK, db.Set(flipping + "type", "warning"));
    ASSERT_TRUE(Shown(4));
    ASSERT_TRUE(dialogs.Answer(3, 0));
    ASSERT_TRUE(Answered(flipping));
    EXPECT_TRUE(db.RunUntil(
        [&] { return dialogs.dialog(2).dlg == nullptr && dialogs.dialog(3).dlg == nullptr; }));

    // An entry the VM process removes while its dialog is up ends the dialog, so no answer
    // brings the entry back.
    std::string removed = db.Post(kMsg, {{"type", "question"}, {"choiceType", "yesNo"}});
    ASSERT_TRUE(Shown(5));
    ASSERT_LE(0, Dudo_Unset(db.peer, removed.c_str()));
    EXPECT_TRUE(db.RunUntil([&] { return dialogs.dialog(4).dlg == nullptr; }));
    EXPECT_FALSE(dialogs.Answer(4, 1));
    EXPECT_EQ("", Choice(removed));
}

}  // namespace
