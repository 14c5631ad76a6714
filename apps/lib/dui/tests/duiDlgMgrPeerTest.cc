// Questions of a real VM process (the stand-in peers/rux) reach the user as alerts on the
// document window through the UI model; the scripted user's answers reach the process.
#include <signal.h>

#include <algorithm>
#include <memory>

#include "../../cui/tests/cuiHostFixture.h"
#include "appKitRecorder.h"
#include "cuiMsgMgrDUDO.h"
#include "cuiVM.h"
#include "duiDlgTestSupport.h"
#include "duiDocument.h"
#include "duiVMPreviewWindowController.h"

namespace {

// Carries a question from the VM process to an alert and the answer back. RunVM starts the process
// with switches that make it ask and attaches a message manager to the VM's msg/ node; that
// manager raises dialogs through mgr on window, the recorder callback answers them, and Answers
// reads the choices back from the process's log. A callback has to be set before RunVM, since a
// question may be shown as soon as the message manager starts.
class DuiMsgPeerTest : public CuiHostTest {
protected:
    void SetUp() override
    {
        // A write to a process that has already exited then fails with an error; the default
        // action of SIGPIPE would end the whole test program.
        signal(SIGPIPE, SIG_IGN);
        CuiHostTest::SetUp();
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 800, 600), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        mgr = DUIDlgMgrForWindow(window);
    }
    void TearDown() override
    {
        // The callback refers to the test's own members, so it goes before them; msgs was started
        // with vm, and vm shows on mgr, so each user is dropped ahead of what it uses.
        recorder.onPresent(nullptr);
        msgs.reset();
        vm.reset();
        mgr->release();
        window->release();
        CuiHostTest::TearDown();
    }
    void RunVM(const std::vector<std::string> &switches)
    {
        std::string cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        logPath = home.path() + "/vms/vm1/ombrix.log";
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, switches));
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        vm = std::make_unique<cui::VM>(vmRoot.c_str());
        // The dialog manager is in place before the message manager starts, so a question that is
        // already waiting has a window to appear on.
        vm->SetDlgMgr(mgr->adaptedDlgMgr());
        msgs = std::make_unique<cui::MsgMgrDUDO>((vmRoot + "msg/").c_str());
        msgs->Start(vm.get());
    }
    // Turns both loops: the model's and the one the user answers on.
    bool RunBoth(const std::function<bool()> &done)
    {
        return RunUntil([&] {
            // Zero seconds makes this one pass that never sleeps, so the loop turned by RunUntil
            // is not held up between checks.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
            return done();
        });
    }
    // The choices the process logged, in the order answered.
    std::vector<int> Answers()
    {
        std::vector<int> choices;
        for (const std::string &line : ReadLines(logPath)) {
            size_t at = line.find("/input/choice/: ");
            // Picks out lines that begin with the prefix and contain the choice marker; 16 is the
            // marker's length, so a line ending in /input/choice/: 150 yields 150. Other log lines
            // are passed over.
            if (line.rfind("answered msg/event/", 0) == 0 && at != std::string::npos) {
                choices.push_back(atoi(line.c_str() + at + 16));
            }
        }
        return choices;
    }
    // Answers each alert shown on the window with the queued button, as a person would:
    // one hidden before the answer came is answered when it shows again.
    void AnswerShownAlerts()
    {
        recorder.onPresent([this](const AppKitPresentation &p, NSWindow *sheet) {
            if (p.message == nullptr || queued.empty()) {
                return;
            }
            // Recorded per showing, not per question: an alert hidden by a newer one and shown
            // again adds a second entry.
            shown.push_back({p.message, p.informative,
                             std::vector<std::string>(p.buttons, p.buttons + p.buttonCount)});
            // Copied because the answer runs on a later pass of the loop, after this callback has
            // returned; at this point the sheet is still being presented.
            std::vector<int> tags(p.tags, p.tags + p.buttonCount);
            CFRunLoopPerformFunction(
                CFRunLoopGetCurrent(), kCFRunLoopDefaultMode, [this, sheet, tags] {
                    // A newer alert may have taken the window in the meantime; the queue is then
                    // left as it is, so the answer is kept for the next showing.
                    if (window->attachedSheet() == sheet && !queued.empty()) {
                        int index = queued.front();
                        queued.erase(queued.begin());
                        int tag = (size_t)index < tags.size() ? tags[index] : 0;
                        AppKit_Answer(sheet->windowNumber(), tag, false, nullptr);
                    }
                });
        });
    }
    struct Shown {
        std::string message, informative;
        std::vector<std::string> titles;
    };
    std::vector<int> queued;
    std::vector<Shown> shown;

    NSAutoreleasePool pool;
    AppKitRecorder recorder;  // nobody answers but the test
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    NSWindow *window = nullptr;
    DUIDlgMgr *mgr = nullptr;
    std::string vmRoot;
    std::string logPath;
    std::unique_ptr<cui::VM> vm;
    std::unique_ptr<cui::MsgMgrDUDO> msgs;
};

TEST_F(DuiMsgPeerTest, QuestionIsAnAlertAndTheAnswerReachesTheProcess)
{
    queued = {1};
    AnswerShownAlerts();
    RunVM({"ombrix.test.msg1=msg:question::Continue the installation? It takes an hour."});
    ASSERT_TRUE(RunBoth([&] { return Answers().size() == 1; }));
    EXPECT_EQ(Answers(), std::vector<int>{1});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Continue the installation?");
    EXPECT_EQ(shown[0].informative, "It takes an hour.");
    EXPECT_EQ(shown[0].titles, (std::vector<std::string>{"Yes", "No"}));
}

TEST_F(DuiMsgPeerTest, OddQuestionsAreAnsweredWithoutHarm)
{
    std::string many;
    for (int i = 0; i < 300; i++) {
        many += (i > 0 ? "|" : "") + std::string("Choice ") + std::to_string(i);
    }
    // One first-button answer for each of four questions. The question with 300 choices has
    // default 150 and logs 150, so its default leads the buttons; the others log 0, even where the
    // default of 1000 lies outside the two choices.
    queued = {0, 0, 0, 0};
    AnswerShownAlerts();
    RunVM({
        "ombrix.test.msg1=msg:question::Hundreds?",
        "ombrix.test.msg1.choices=" + many,
        "ombrix.test.msg1.default=150",
        "ombrix.test.msg2=msg:question::Empty labels?",
        "ombrix.test.msg2.choices=||",
        "ombrix.test.msg3=msg:question::Bad \xff\xfe text?",
        "ombrix.test.msg3.choices=\xc3\x28|ok",
        "ombrix.test.msg4=msg:question::Out of range?",
        "ombrix.test.msg4.choices=yes|no",
        "ombrix.test.msg4.cancel=999",
        "ombrix.test.msg4.default=1000",
    });
    ASSERT_TRUE(RunBoth([&] { return Answers().size() == 4; }))
        << ::testing::PrintToString(ReadLines(logPath));
    std::vector<int> answers = Answers();
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<int>{0, 0, 0, 150}));
    std::vector<size_t> buttons;
    for (const Shown &s : shown) {
        buttons.push_back(s.titles.size());
    }
    std::sort(buttons.begin(), buttons.end());
    // Repeats go because two questions have two buttons each and an alert can be shown more than
    // once; the label list || still makes three buttons.
    buttons.erase(std::unique(buttons.begin(), buttons.end()), buttons.end());
    EXPECT_EQ(buttons, (std::vector<size_t>{2, 3, 300}));
}

// The preview window of the question's document keeps its buttons off while the question is
// up.
TEST_F(DuiMsgPeerTest, APreviewWindowsButtonsAreOffWhileTheProcessAsks)
{
    auto *document = new DUIDocument;
    document->setDlgMgr(mgr);
    auto *preview = DUIVMPreviewWindowController::instanceForDocument(document);
    auto enabled = [&] {
        return std::vector<bool>{preview->fullscreenButton()->isEnabled(),
                                 preview->singleWindowButton()->isEnabled(),
                                 preview->seamworkButton()->isEnabled()};
    };
    int sheetNumber = 0, yes = 0;
    // Notes the alert without answering it, so the question stays up while the buttons are
    // checked.
    recorder.onPresent([&](const AppKitPresentation &p, NSWindow *sheet) {
        if (p.message != nullptr && p.buttonCount > 0) {
            sheetNumber = sheet->windowNumber();
            yes = p.tags[0];
        }
    });
    RunVM({"ombrix.test.msg1=msg:question::Continue the installation? It takes an hour."});
    ASSERT_TRUE(RunBoth([&] { return sheetNumber != 0; }));
    EXPECT_EQ((std::vector<bool>{false, false, false}), enabled());
    AppKit_Answer(sheetNumber, yes, false, nullptr);
    ASSERT_TRUE(RunBoth([&] { return Answers().size() == 1; }));
    ASSERT_TRUE(RunBoth([&] { return enabled() == std::vector<bool>{true, true, true}; }));
    // Detached while the manager is still alive, since TearDown releases it.
    document->setDlgMgr(nullptr);
    // The framework's close leaves a VM document in the document controller.
    document->actualClose();
}

}  // namespace
