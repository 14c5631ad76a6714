// The messages of a VM on a remote server: the question in "runtime"."question" shown through
// the VM's dialog manager, and the chosen entry's key sent back with the question's id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiRemoteVMFixture.h"
#include "cuiTestDlgMgr.h"
#include "cuiVMMsgMgrQOR.h"
#include "gmorelObject.h"

namespace {

using namespace remotevm;
using cui::MsgMgrQOR;
using cui::MsgQustionQOR;

// One entry of a question's choice: its key and the summary shown as its button.
struct Entry {
    const char *key;
    const char *summary;
};

GObject *NewQuestion(const char *id, const char *text, const std::vector<Entry> &entries,
                     int defaultIndex)
{
    GObject *choice = (GObject *)g_object_new(tessel_qor_choice_option_get_type(), "defaultIndex",
                                              defaultIndex, nullptr);
    std::vector<GObject *> elements;
    for (const Entry &entry : entries) {
        elements.push_back((GObject *)g_object_new(tessel_qor_element_description_get_type(), "key",
                                                   entry.key, "summary", entry.summary, "label",
                                                   entry.summary, nullptr));
    }
    SetObjectsTaking(choice, "choiceInfo", std::move(elements));
    GObject *question = (GObject *)g_object_new(tessel_qor_virtual_machine_question_info_get_type(),
                                                "id", id, "text", text, nullptr);
    SetTaking(question, "choice", choice);
    return question;
}

class CuiVMMsgMgrQORTest : public RemoteVMTest {
protected:
    void SetUp() override
    {
        RemoteVMTest::SetUp();
        vm.SetDlgMgr(&dialogs);
    }
    void TearDown() override
    {
        manager.reset();
        RemoteVMTest::TearDown();
    }
    void Start()
    {
        manager = std::make_unique<MsgMgrQOR>(server.Wrapped());
        manager->Start(&vm);
    }
    // The server asks (question taken; null withdraws the question).
    void Ask(GObject *question)
    {
        if (question == nullptr) {
            g_object_set(server.runtime, "question", nullptr, nullptr);
        } else {
            SetTaking(server.runtime, "question", question);
        }
    }
    // A new run-time object holding question (taken, may be null).
    void NewRuntime(GObject *question)
    {
        GObject *runtime = (GObject *)g_object_new(
            tessel_qor_virtual_machine_runtime_info_get_type(), "powerState", 1, nullptr);
        if (question != nullptr) {
            SetTaking(runtime, "question", question);
        }
        g_object_unref(server.runtime);
        server.runtime = runtime;
        g_object_set(server.vm, "runtime", runtime, nullptr);
    }
    size_t LiveQuestions()
    {
        size_t live = 0;
        for (const auto &dialog : dialogs.dialogs()) {
            live += dialog->kind == "question" && dialog->dlg != nullptr;
        }
        return live;
    }
    int Answers() { return gmorel_test_count_calls(server.vm, "answerVM"); }
    std::string Answer()
    {
        const char *text = gmorel_test_get_text_argument(server.vm, "answerVM");
        return text != nullptr ? text : "";
    }

    ServerVM server;
    TestVM vm;
    ombrix::test::TestDlgMgr dialogs;
    std::unique_ptr<MsgMgrQOR> manager;
};

TEST_F(CuiVMMsgMgrQORTest, TheCancelButtonIsTheLastSummaryHoldingTheCancelText)
{
    struct Case {
        std::vector<Entry> entries;
        int cancelIndex;
    } cases[] = {
        {{{"k1", "Keep"}, {"k2", "Retry"}, {"k3", "Cancel"}}, 2},
        {{{"y", "Yes"}, {"n", "No"}}, -1},
        {{{"a", "Cancel"}, {"b", "Cancel the copy"}}, 1},
        {{{"only", "_Cancel"}}, 0},
    };
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cancelIndex);
        size_t before = dialogs.dialogs().size();
        Ask(NewQuestion("q-1", "Where did the disk go?", c.entries, 1));
        ASSERT_EQ(before + 1, dialogs.dialogs().size());
        const ombrix::test::TestDlg &shown = *dialogs.dialogs().back();
        EXPECT_EQ("question", shown.kind);
        EXPECT_EQ("Where did the disk go?", shown.text);
        std::vector<utf::string> labels;
        for (const Entry &entry : c.entries) {
            labels.push_back(entry.summary);
        }
        EXPECT_EQ(labels, shown.labels);
        EXPECT_EQ(c.cancelIndex, shown.cancelIndex);
        EXPECT_EQ(1, shown.defaultIndex);
        // The question before it is gone: one dialog at a time.
        EXPECT_EQ(1u, LiveQuestions());
    }
}

TEST_F(CuiVMMsgMgrQORTest, TheAnswerSendsTheChosenEntrysKeyWithTheQuestionsId)
{
    Start();
    Ask(NewQuestion("q-7", "Keep the copy?", {{"k1", "Keep"}, {"k2", "Retry"}, {"k3", "Cancel"}},
                    0));
    ASSERT_EQ(1u, dialogs.dialogs().size());
    ASSERT_TRUE(dialogs.Answer(0, 1));
    ASSERT_TRUE(RunUntil([&] { return Answers() == 1; }));
    EXPECT_EQ("questionId=q-7\nanswerChoice=k2\n", Answer());
    // The answered dialog is destroyed; success shows nothing.
    EXPECT_EQ(0u, dialogs.Live());
    EXPECT_EQ(0u, dialogs.Count("error"));
}

TEST_F(CuiVMMsgMgrQORTest, AQuestionWithoutEntriesShowsNothing)
{
    Start();
    GObject *noChoice = (GObject *)g_object_new(tessel_qor_virtual_machine_question_info_get_type(),
                                                "id", "q-1", "text", "?", nullptr);
    const std::pair<const char *, GObject *> cases[] = {
        {"empty choiceInfo", NewQuestion("q-1", "?", {}, 0)},
        {"no choice", noChoice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Ask(c.second);
        EXPECT_TRUE(dialogs.dialogs().empty());
    }
}

TEST_F(CuiVMMsgMgrQORTest, AReplacedQuestionsDialogGoesFirst)
{
    Start();
    Ask(NewQuestion("q-1", "First?", {{"a", "OK"}}, 0));
    ASSERT_EQ(1u, dialogs.dialogs().size());
    size_t shownWhenClosed = 0;
    dialogs.dialog(0).dlg->destroyed.connect([&] { shownWhenClosed = dialogs.dialogs().size(); });
    Ask(NewQuestion("q-2", "Second?", {{"b", "OK"}}, 0));
    ASSERT_EQ(2u, dialogs.dialogs().size());
    EXPECT_EQ(1u, shownWhenClosed);
    EXPECT_EQ("Second?", dialogs.dialog(1).text);
    EXPECT_EQ(1u, LiveQuestions());

    // Withdrawn: the dialog goes, none comes.
    Ask(nullptr);
    EXPECT_EQ(0u, dialogs.Live());
    EXPECT_EQ(2u, dialogs.dialogs().size());
}

TEST_F(CuiVMMsgMgrQORTest, OneWatcherShowsAQuestionOnce)
{
    Ask(NewQuestion("q-1", "Once?", {{"a", "OK"}}, 0));
    Start();
    // The manager started again, and run-times replaced: still one dialog up.
    manager->Start(&vm);
    NewRuntime(NewQuestion("q-1", "Once?", {{"a", "OK"}}, 0));
    NewRuntime(NewQuestion("q-1", "Once?", {{"a", "OK"}}, 0));
    EXPECT_EQ(1u, LiveQuestions());
    ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 0));
    ASSERT_TRUE(RunUntil([&] { return Answers() == 1; }));
    // Loop turns for any second answer.
    Ask(NewQuestion("q-2", "Twice?", {{"b", "OK"}}, 0));
    ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 0));
    ASSERT_TRUE(RunUntil([&] { return Answers() == 2; }));
    EXPECT_EQ("questionId=q-2\nanswerChoice=b\n", Answer());
}

TEST_F(CuiVMMsgMgrQORTest, AnEmptyRuntimeEndsTheWatcherAndLeavesItsDialog)
{
    Start();
    Ask(NewQuestion("q-1", "Still there?", {{"a", "OK"}}, 0));
    ASSERT_EQ(1u, dialogs.Live());
    g_object_set(server.vm, "runtime", nullptr, nullptr);
    EXPECT_EQ(1u, dialogs.Live());
    ASSERT_TRUE(dialogs.Answer(0, 0));
    EXPECT_EQ(0, Answers());
    EXPECT_EQ(0u, dialogs.Live());

    // A run-time again: a new watcher shows its question.
    NewRuntime(NewQuestion("q-2", "Back?", {{"b", "OK"}}, 0));
    ASSERT_EQ(2u, dialogs.dialogs().size());
    EXPECT_EQ("Back?", dialogs.dialog(1).text);
}

TEST_F(CuiVMMsgMgrQORTest, TheManagerGoneLeavesItsDialogWithAnAnswerThatSendsNothing)
{
    Start();
    Ask(NewQuestion("q-1", "Still there?", {{"a", "OK"}}, 0));
    ASSERT_EQ(1u, dialogs.Live());
    manager.reset();
    EXPECT_EQ(1u, dialogs.Live());
    // The server's later changes reach nobody.
    Ask(NewQuestion("q-2", "Anyone?", {{"a", "OK"}}, 0));
    EXPECT_EQ(1u, dialogs.dialogs().size());
    ASSERT_TRUE(dialogs.Answer(0, 0));
    EXPECT_EQ(0, Answers());
}

TEST_F(CuiVMMsgMgrQORTest, AFailedAnswerShowsItsErrorUnlessCancelled)
{
    struct Case {
        bool cancelled;
        size_t errors;
    } cases[] = {{false, 1}, {true, 0}};
    Start();
    int answered = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cancelled);
        size_t errorsBefore = dialogs.Count("error");
        Ask(NewQuestion(c.cancelled ? "q-c" : "q-f", "Go on?", {{"a", "Yes"}}, 0));
        gmorel_test_fail_next(server.vm, "answerVM", "The question was already answered.",
                              c.cancelled);
        ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 0));
        answered++;
        // The failure's report, then one more call's report: the error would be up by then.
        ASSERT_TRUE(RunUntil([&] { return Answers() == answered; }));
        Ask(NewQuestion("q-next", "Next?", {{"a", "Yes"}}, 0));
        ASSERT_TRUE(dialogs.Answer(dialogs.dialogs().size() - 1, 0));
        answered++;
        ASSERT_TRUE(RunUntil([&] { return Answers() == answered; }));
        ASSERT_TRUE(RunUntil([&] { return dialogs.Count("error") >= errorsBefore + c.errors; }));
        EXPECT_EQ(errorsBefore + c.errors, dialogs.Count("error"));
        if (c.errors > 0) {
            EXPECT_EQ("The question was already answered.",
                      std::string(dialogs.dialogs().back()->text.c_str()));
        }
    }
}

TEST_F(CuiVMMsgMgrQORTest, WithoutADialogManagerOrOwnerNothingIsShown)
{
    auto owner = std::make_unique<TestVM>();
    Start();
    manager->Start(owner.get());
    Ask(NewQuestion("q-1", "Anyone?", {{"a", "OK"}}, 0));
    EXPECT_TRUE(dialogs.dialogs().empty());
    owner.reset();
    Ask(NewQuestion("q-2", "Anyone now?", {{"a", "OK"}}, 0));
    EXPECT_TRUE(dialogs.dialogs().empty());
}

TEST_F(CuiVMMsgMgrQORTest, AnAnswerOutsideTheEntriesSendsNothing)
{
    Start();
    Ask(NewQuestion("q-1", "Which?", {{"a", "One"}, {"b", "Two"}}, 7));
    ASSERT_EQ(1u, dialogs.dialogs().size());
    // A default index the entries do not have is passed on as it stands: the UI layer shows
    // no button for it.
    EXPECT_EQ(7, dialogs.dialog(0).defaultIndex);
    ASSERT_TRUE(dialogs.Answer(0, 2));
    EXPECT_EQ(0, Answers());
    EXPECT_EQ(0u, dialogs.Live());
}

}  // namespace
