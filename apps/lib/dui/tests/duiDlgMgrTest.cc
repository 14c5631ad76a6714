// The dialog stack on a document window, answered by a scripted user: the newest dialog is
// shown and older ones come back when it goes; client sheets may host a model dialog; the
// manager's notifications, its end and the shared manager without a window.
#include "duiDlgTestSupport.h"
#include "duiProgress.h"
#include "logCapture.h"

namespace {

using namespace dui_test;

// A dialog covered by a newer one is only hidden: it keeps its place in the manager, gets no
// answer and is shown again once the newer one is destroyed.
TEST_F(DlgMgrTest, SecondDialogHidesTheFirstUntilItIsGone)
{
    cui::Dlg *first = cuiMgr()->NewInfo("First disk is full.", "");
    dui::DlgHelper &firstHelper = HelperOf<dui::DlgInfo>(first);
    int firstAnswers = 0;
    first->response.connect([&firstAnswers] {
        firstAnswers++;
        return (int)cui::Dlg::DESTROY;
    });
    ASSERT_EQ(window->attachedSheet(), firstHelper.GetWindow());

    // Queued after the first alert is already up, so it goes to the next one shown, the second.
    user.answerAlert(0);
    cui::Dlg *second = cuiMgr()->NewWarning("Second warning.", "");
    EXPECT_FALSE(firstHelper.IsShown());
    EXPECT_FALSE(firstHelper.GetWindow()->isVisible());
    EXPECT_EQ(window->attachedSheet(), HelperOf<dui::DlgWarning>(second).GetWindow());
    EXPECT_EQ(cuiMgr()->GetDialogCount(), 2u);

    ASSERT_TRUE(runUntilGone(second));
    EXPECT_EQ(firstAnswers, 0) << "hiding is no answer";
    EXPECT_TRUE(firstHelper.IsShown());
    EXPECT_EQ(window->attachedSheet(), firstHelper.GetWindow());
    // Two, although the first dialog has been shown twice: the display notification counts
    // dialogs, not showings.
    EXPECT_EQ(count(DUIDlgMgrDidDialogDisplayNotification), 2u);
    EXPECT_EQ(count(DUIDlgMgrDidDialogDestroyNotification), 1u);

    user.answerAlert(0);
    // The first alert came back before this answer was queued; redisplaying presents it once more,
    // and the scripted user answers it then.
    mgr->redisplayCurrentDialog();
    ASSERT_TRUE(runUntilGone(first));
    EXPECT_EQ(firstAnswers, 1);
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_FALSE(mgr->hasDialog());
}

// The answer to a client alert may change the window and redisplay the manager's current
// dialog from its did-end selector: the answered alert has left the manager by then and is
// not shown again.
TEST_F(DlgMgrTest, AnAnsweredAlertIsNotShownAgainFromItsOwnAnswer)
{
    auto *alert = new NSAlert;
    alert->autorelease();
    alert->setMessageText("Enter full screen?");
    alert->addButtonWithTitle("Enter");
    // Starts as true so that the false expected below can only come from the did-end call.
    bool hadDialog = true;
    recorder.onEnded = [&] {
        hadDialog = mgr->hasDialog();
        mgr->redisplayCurrentDialog();
    };
    user.answerAlert(0);
    mgr->beginAlert(alert, &recorder, Sel("sheetDidEnd:returnCode:contextInfo:"), nullptr);
    ASSERT_TRUE(user.runUntil([this] { return !recorder.ended.empty(); }));
    // The condition never holds, so this just turns the loop for the whole time limit and gives an
    // alert wrongly shown again the chance to appear. Only one answer was queued, so it would be
    // left in unanswered.
    user.runUntil([] { return false; }, 20);
    EXPECT_FALSE(hadDialog);
    EXPECT_TRUE(user.unanswered().empty()) << user.unanswered().front();
    EXPECT_EQ(nullptr, window->attachedSheet());
    EXPECT_FALSE(mgr->hasDialog());
    // The callback refers to the local hadDialog, and TearDown still turns the loop.
    recorder.onEnded = nullptr;
}

TEST_F(DlgMgrTest, ClientSheetHostsAModelDialogOnlyWhenItCan)
{
    // With children allowed the error attaches to the client sheet, which stays up; without, the
    // client sheet is hidden and the error takes its place on the window. In both cases the client
    // hears nothing until endSheet.
    struct Case {
        const char *name;
        bool canDisplayChildren;
    } cases[] = {{"hosts children", true}, {"no children", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.ended.clear();
        auto *sheet = (new NSWindow)
                          ->initWithContentRect(NSMakeRect(0, 0, 400, 200), NSWindowStyleMaskTitled,
                                                NSBackingStoreBuffered, false);
        // Only its address matters: the did-end call must hand back the same pointer.
        int context = 0;
        void *handle = mgr->beginSheet(sheet, c.canDisplayChildren, &recorder,
                                       Sel("sheetDidEnd:returnCode:contextInfo:"), &context);
        ASSERT_EQ(window->attachedSheet(), sheet);

        user.answerAlert(0);
        cui::Dlg *error = cuiMgr()->NewError("The disk failed. Try another one.", "");
        NSWindow *errorWindow = HelperOf<dui::DlgError>(error).GetWindow();
        if (c.canDisplayChildren) {
            EXPECT_EQ(window->attachedSheet(), sheet);
            EXPECT_EQ(sheet->attachedSheet(), errorWindow);
        } else {
            EXPECT_EQ(window->attachedSheet(), errorWindow);
            EXPECT_FALSE(sheet->isVisible());
        }
        ASSERT_TRUE(runUntilGone(error));
        EXPECT_EQ(window->attachedSheet(), sheet) << "the client sheet is shown again";
        EXPECT_TRUE(recorder.ended.empty()) << "hiding does not call the client";

        mgr->endSheet(handle, 1);
        ASSERT_EQ(recorder.ended.size(), 1u);
        EXPECT_EQ(recorder.ended[0].sheet, sheet);
        EXPECT_EQ(recorder.ended[0].code, 1);
        EXPECT_EQ(recorder.ended[0].context, &context);
        EXPECT_FALSE(mgr->hasDialog()) << "the handle is gone";
        // endSheet ends the session and calls the client; taking the sheet off the screen and
        // releasing it is left to the caller.
        sheet->orderOut(nullptr);
        sheet->release();
    }
}

TEST_F(DlgMgrTest, HasDialogChangesWithTheFirstAndTheLastDialog)
{
    user.answerAlert(0);
    cui::Dlg *info = cuiMgr()->NewInfo("Ready.", "");
    // The observer hears one change per transition: true when the first dialog comes, false when
    // the last one goes.
    ASSERT_EQ(recorder.hasDialogSeen, std::vector<bool>{true});
    ASSERT_TRUE(runUntilGone(info));
    EXPECT_EQ(recorder.hasDialogSeen, (std::vector<bool>{true, false}));
}

TEST_F(DlgMgrTest, RemovingProgressDialogsKeepsTheClientSheet)
{
    auto *sheet = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 400, 200), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, false);
    void *handle = mgr->beginSheet(sheet, nullptr, nullptr, nullptr);
    EXPECT_FALSE(mgr->hasProgressDialogs());
    cui::Dlg *alert = cuiMgr()->NewInfo("Copying.", "");
    cui::Dlg *browser =
        cuiMgr()->NewFileBrowser(nullptr, "Open", "/tmp", "", {cui::filters::AllFiles}, 0);
    auto *progress = (new DUIProgressCustom)->initWithBlocking(true, false);
    mgr->showProgress(progress);
    // Client sheet, alert, file browser and progress sheet.
    EXPECT_EQ(cuiMgr()->GetDialogCount(), 4u);
    bool alertGone = false, browserGone = false;
    alert->destroyed.connect([&alertGone] { alertGone = true; });
    browser->destroyed.connect([&browserGone] { browserGone = true; });
    {
        // Scoped to one call, so the text found can only come from hasProgressDialogs.
        ombrix::test::LogCapture log;
        EXPECT_TRUE(mgr->hasProgressDialogs());
        EXPECT_NE(log.text().find("got a progress \n"), std::string::npos);
    }
    // Takes the alert and the file browser along with the progress sheet; the client sheet is the
    // one dialog left of four and is shown again.
    mgr->removeProgressDialogs();
    EXPECT_TRUE(alertGone);
    EXPECT_TRUE(browserGone);
    EXPECT_EQ(cuiMgr()->GetDialogCount(), 1u) << "the progress sheet is gone too";
    EXPECT_TRUE(mgr->hasDialog());
    EXPECT_FALSE(mgr->hasProgressDialogs());
    EXPECT_EQ(window->attachedSheet(), sheet);
    mgr->endSheet(handle, 0);
    sheet->orderOut(nullptr);
    sheet->release();
    progress->release();
}

TEST_F(DlgMgrTest, ReleasedManagerDestroysItsDialogsAndSaysSo)
{
    cui::Dlg *older = cuiMgr()->NewWarning("Low on disk space.", "");
    cui::Dlg *alert =
        cuiMgr()->NewQuestion("Keep the changes?", {"_Keep", "_Discard"}, 1, 0, "", 0);
    bool gone = false, olderGone = false;
    alert->destroyed.connect([&gone] { gone = true; });
    older->destroyed.connect([&olderGone] { olderGone = true; });
    // Destroying the newer question would normally bring the older warning back. The count taken
    // here must be unchanged afterwards, which shows that a manager on its way out presents
    // nothing.
    size_t presented = user.unanswered().size();
    bool invalidated = false;
    cuiMgr()->invalidated.connect([&invalidated] { invalidated = true; });
    // Done here because TearDown skips both the observer and the release once mgr is null.
    mgr->removeObserver(&recorder, "hasDialog");
    mgr->release();
    mgr = nullptr;
    EXPECT_TRUE(invalidated);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(olderGone);
    EXPECT_EQ(count(DUIDlgMgrDidDialogDestroyNotification), 2u);
    EXPECT_EQ(user.unanswered().size(), presented) << "nothing is shown while going";
    EXPECT_EQ(window->attachedSheet(), nullptr);
}

TEST_F(DlgMgrTest, InvalidatedManagerServesNewDialogs)
{
    cui::Dlg *old = cuiMgr()->NewInfo("Old.", "");
    bool gone = false;
    old->destroyed.connect([&gone] { gone = true; });
    // Destroys the open dialogs but not the manager, which must take new ones afterwards.
    mgr->invalidate();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(mgr->hasDialog());
    user.answerAlert(0);
    cui::Dlg *fresh = cuiMgr()->NewInfo("New.", "");
    EXPECT_EQ(window->attachedSheet(), HelperOf<dui::DlgInfo>(fresh).GetWindow());
    EXPECT_TRUE(runUntilGone(fresh));
}

TEST_F(DlgMgrTest, SharedManagerShowsFreeStandingSheets)
{
    DUIDlgMgr *shared = DUIDlgMgr::sharedDlgMgr();
    EXPECT_EQ(shared, DUIDlgMgr::sharedDlgMgr());
    EXPECT_EQ(shared->window(), nullptr);
    // Button index 1 is Cancel, and GetChoice reports that index. It is read inside the response,
    // before returning DESTROY lets the dialog go.
    user.answerAlert(1);
    auto *question =
        shared->adaptedDlgMgr()->NewQuestion("Quit now?", {"Quit", "Cancel"}, 1, 0, "", 0);
    int choice = -1;
    question->response.connect([&choice, question] {
        choice = question->GetChoice();
        return (int)cui::Dlg::DESTROY;
    });
    ASSERT_TRUE(runUntilGone(question));
    EXPECT_EQ(choice, 1);
    EXPECT_FALSE(shared->hasDialog());
}

// A document: its window carries the sheets.
class Document : public NSObject {
public:
    // The manager learns the window from windowForSheet, so the class describes itself with that
    // selector; the static info is built once and shared by all instances.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiDlgTestDocument", &NSObject::Class(),
            {{"windowForSheet", "@@:", [](id self, NSInvocation &) {
                  return NSArgument::Object(static_cast<Document *>(self)->window);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NSWindow *window = nullptr;
};
NS_REGISTER_CLASS(Document);

TEST_F(DlgMgrTest, DocumentManagerShowsOnTheDocumentsWindowAndNamesIt)
{
    auto *document = new Document;  // outlives the notifications' user info
    document->window = window;
    DUIDlgMgr *docMgr = (new DUIDlgMgr)->initWithDocument(document);
    // SetUp's registration is bound to mgr as sender, so this second manager needs its own.
    NSNotificationCenter::defaultCenter()->addObserver(&recorder, Sel("note:"), nullptr, docMgr);
    user.answerAlert(0);
    cui::Dlg *info = docMgr->adaptedDlgMgr()->NewInfo("Saved.", "");
    EXPECT_EQ(window->attachedSheet(), HelperOf<dui::DlgInfo>(info).GetWindow());
    ASSERT_TRUE(runUntilGone(info));
    EXPECT_EQ(recorder.notes, (std::vector<std::string>{DUIDlgMgrDidDialogDisplayNotification,
                                                        DUIDlgMgrDidDialogDestroyNotification}));
    // The display notification names the document; the destroy one carries none, which the
    // recorder notes as null.
    EXPECT_EQ(recorder.documents, (std::vector<id>{document, nullptr}));
    docMgr->release();
    document->release();
}

TEST_F(DlgMgrTest, PasswordDialogAnswersCancelledOnTheNextPass)
{
    ombrix::test::LogCapture log;
    cui::DlgPassword *password =
        cuiMgr()->NewPassword(2, "Log in to server.example", "ann", "Credentials");
    EXPECT_FALSE(mgr->hasDialog()) << "nothing is shown";
    int replies = 0;
    utf::string user_, secret;
    // The reply comes from a later pass of the loop, so the handler can still be connected after
    // NewPassword has returned. Both strings stay empty because nobody was asked.
    password->response.connect([&, password] {
        replies++;
        user_ = password->GetUser();
        secret = password->GetPassword();
        return (int)cui::Dlg::DESTROY;
    });
    EXPECT_EQ(replies, 0) << "never inside the call";
    ASSERT_TRUE(runUntilGone(password));
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(user_.empty());
    EXPECT_TRUE(secret.empty());
    EXPECT_NE(log.text().find("PASSWORD dlg: 2\n"), std::string::npos);
}

TEST_F(DlgMgrTest, PasswordDialogClosedBeforeTheNextPassIsLeftAlone)
{
    cui::DlgPassword *password = cuiMgr()->NewPassword(0, "Log in", "", "");
    int replies = 0;
    password->response.connect([&] {
        replies++;
        return (int)cui::Dlg::DESTROY;
    });
    // Closed while its cancelled reply is still pending; that pass must find the dialog gone and
    // do nothing.
    password->Close();
    // The passes run in order: once a later dialog had its answer, the closed one's pass
    // came and went without a reply (which would reach a freed dialog).
    cui::DlgPassword *later = cuiMgr()->NewPassword(1, "Log in", "", "");
    int laterReplies = 0;
    later->response.connect([&] {
        laterReplies++;
        return (int)cui::Dlg::DESTROY;
    });
    ASSERT_TRUE(runUntilGone(later));
    EXPECT_EQ(1, laterReplies);
    EXPECT_EQ(0, replies);
}

}  // namespace
