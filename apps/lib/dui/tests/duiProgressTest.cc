// Progress faces, the progress manager face and the progress sheet.
#include <gtest/gtest.h>

#include <string>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitRecorder.h"
#include "duiDlgTestSupport.h"
#include "duiProgress.h"
#include "foundationNotificationCenter.h"
#include "testSupport.h"
#include "unicode.h"

namespace {

class KeyCounter : public NSObject {
public:
    void observeValueForKeyPath(const std::string &keyPath, id object) override
    {
        seen += keyPath + ";";
        if (readValue) {
            id value = object->valueForKey(keyPath);
            last = value != nullptr ? value->description() : "<nil>";
        }
    }
    bool readValue = true;
    std::string seen;
    std::string last;
};

class NoteCounter : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DUIProgressTestNoteCounter", &NSObject::Class(),
            {{"note:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *me = static_cast<NoteCounter *>(self);
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  me->count++;
                  me->lastObject = n->object();
                  me->lastInfo = n->userInfo() != nullptr
                                     ? n->userInfo()->objectForKey(DUIProgressMgrNewProgressKey)
                                     : nullptr;
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    NoteCounter(const char *name, id object)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("note:"), name,
                                                           object);
    }
    void stop() { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    int count = 0;
    id lastObject = nullptr;
    id lastInfo = nullptr;
};
NS_REGISTER_CLASS(NoteCounter);

class DUIProgressTest : public testing::Test {
protected:
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
    DUIProgressCustom *NewCustom(bool blocking, bool background)
    {
        auto *p = (new DUIProgressCustom)->initWithBlocking(blocking, background);
        p->autorelease();
        return p;
    }
    NSAutoreleasePool pool;
};

TEST_F(DUIProgressTest, CustomProgressIsObservable)
{
    DUIProgressCustom *progress = NewCustom(true, false);
    EXPECT_TRUE(progress->isBlocking());
    EXPECT_FALSE(progress->isBackground());
    KeyCounter observer;
    progress->addObserver(&observer, "percent");
    progress->addObserver(&observer, "text");
    progress->setPercent(40);
    progress->setText(NSString::stringWithUTF8String("Copying"));
    EXPECT_EQ(observer.seen, "percent;text;");
    EXPECT_EQ(progress->percent(), 40u);
    EXPECT_EQ(observer.last, "Copying");
    progress->removeObserver(&observer, "percent");
    progress->removeObserver(&observer, "text");
}

TEST_F(DUIProgressTest, ManagerListsAProgressUntilDone)
{
    dui::ProgressMgr mgr;
    DUIProgressMgr *face = mgr.GetDUIProgressMgr();
    KeyCounter observer;
    observer.readValue = false;
    face->addObserver(&observer, "activeProgresses");
    NoteCounter added(DUIProgressMgrNewProgressNotification, face);
    DUIProgressCustom *progress = NewCustom(true, false);

    face->addProgress(progress);
    ASSERT_EQ(face->activeProgresses().size(), 1u);
    DUIProgress *listed = face->activeProgresses()[0];
    EXPECT_EQ(listed->adaptedProgress(), progress->adaptedProgress());
    EXPECT_EQ(added.count, 1);
    EXPECT_EQ(added.lastInfo, listed);
    EXPECT_EQ(observer.seen, "activeProgresses;");

    NoteCounter done(DUIProgressDoneNotification, listed);
    progress->setDone();
    progress->setDone();
    EXPECT_TRUE(face->activeProgresses().empty());
    EXPECT_EQ(observer.seen, "activeProgresses;activeProgresses;");
    EXPECT_EQ(done.count, 1);
    face->removeObserver(&observer, "activeProgresses");
    added.stop();
    done.stop();
}

// A progress already done, or a manager already gone: nothing is listed or announced.
TEST_F(DUIProgressTest, ManagerAddsNothingDoneOrDead)
{
    DUIProgressMgr *face;
    {
        dui::ProgressMgr mgr;
        face = mgr.GetDUIProgressMgr();
        face->retain();
        NoteCounter added(DUIProgressMgrNewProgressNotification, face);
        DUIProgressCustom *finished = NewCustom(false, false);
        finished->setDone();
        face->addProgress(finished);
        EXPECT_TRUE(face->activeProgresses().empty());
        EXPECT_EQ(added.count, 0);
        added.stop();
    }
    EXPECT_FALSE(face->adaptationIsValid());
    face->addProgress(NewCustom(false, false));
    EXPECT_TRUE(face->activeProgresses().empty());
    face->release();
}

class DUIDlgProgressTest : public DUIProgressTest {
protected:
    void SetUp() override
    {
        DUIProgressTest::SetUp();
        parent = new NSWindow;
        parent->initWithContentRect(NSMakeRect(100, 100, 600, 400), NSWindowStyleMaskTitled,
                                    NSBackingStoreBuffered, false);
    }
    void TearDown() override { parent->release(); }
    AppKitRecorder windowServer;  // nobody but the test answers the sheets
    NSWindow *parent = nullptr;
};

TEST_F(DUIDlgProgressTest, LongTextGrowsTheSheetOnce)
{
    auto *dialog = new dui::DlgProgress(utf::string("Starting"));
    NSWindow *window = dialog->GetWindow();
    NSRect before = window->frame();
    NSTextField *field = dialog->GetHelper()->informativeText;
    CGFloat line = field->font()->lineHeight();
    std::string threeLines(2 * 37 + 5, 'x');  // 37 characters fit on one line
    struct Step {
        const char *what;
        std::string text;
        CGFloat growth;
    } steps[] = {{"three lines", threeLines, 2 * line},
                 {"the same again", threeLines, 2 * line},
                 {"shorter", "short", 2 * line}};
    for (const Step &s : steps) {
        dialog->SetText(utf::string(s.text.c_str()));
        EXPECT_EQ(window->frame().size.height, before.size.height + s.growth) << s.what;
        EXPECT_EQ(window->frame().origin.y, before.origin.y - s.growth) << s.what;
    }
    EXPECT_EQ(field->stringValue(), "short");
    dialog->Close();
}

TEST_F(DUIDlgProgressTest, PercentZeroKeepsTheIndicatorIndeterminate)
{
    auto *dialog = new dui::DlgProgress(utf::string("Working"));
    NSProgressIndicator *indicator = dialog->GetHelper()->progressIndicator;
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_EQ(indicator->maxValue(), 100.0);
    dialog->SetPercent(0);
    EXPECT_TRUE(indicator->isIndeterminate());
    dialog->SetPercent(1);
    EXPECT_FALSE(indicator->isIndeterminate());
    EXPECT_EQ(indicator->doubleValue(), 1.0);
    dialog->Close();
}

TEST_F(DUIDlgProgressTest, CancelCancelsAndHidesUntilDone)
{
    DUIProgressCustom *progress = NewCustom(true, false);
    auto custom = cui::progress::ProgressCustom::Ref::cast_dynamic(progress->adaptedProgress());
    int cancels = 0;
    custom->cancelRequested.connect([&cancels] { cancels++; });
    auto *dialog = new dui::DlgProgress(utf::string("Copying"));
    int gone = 0;
    dialog->ConnectGone([&gone] { gone++; });
    dialog->SetProgress(progress->adaptedProgress());
    NSButton *cancel = dialog->GetHelper()->cancelButton;
    dialog->Show(parent);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(parent->attachedSheet(), dialog->GetWindow());

    progress->setCancellable(false);
    EXPECT_TRUE(cancel->isHidden());
    EXPECT_FALSE(cancel->performClick());
    progress->setCancellable(true);
    EXPECT_FALSE(cancel->isHidden());
    EXPECT_TRUE(cancel->isEnabled());
    progress->setPercent(30);
    EXPECT_EQ(dialog->GetHelper()->progressIndicator->doubleValue(), 30.0);

    EXPECT_TRUE(cancel->performClick());
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_FALSE(dialog->GetWindow()->isVisible());
    EXPECT_EQ(parent->attachedSheet(), nullptr);
    EXPECT_EQ(gone, 0);

    progress->setDone();
    EXPECT_EQ(gone, 1);
}

// The reserved code only takes the sheet off the screen; the progress goes on.
TEST_F(DUIDlgProgressTest, ReservedCodeHidesWithoutAnswering)
{
    DUIProgressCustom *progress = NewCustom(true, false);
    auto *dialog = new dui::DlgProgress(utf::string("Copying"));
    dialog->SetProgress(progress->adaptedProgress());
    int responses = 0;
    dialog->response.connect([&responses] {
        responses++;
        return int(cui::Dlg::HIDE);
    });
    dialog->Show(parent);
    NSApp->endSheet(dialog->GetWindow(), DUIDlgMgrHideReturnCode);
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(responses, 0);
    dialog->Show(parent);
    EXPECT_TRUE(dialog->IsShown());
    dialog->Close();
}

// A dialog without a progress answers destroy when the sheet ends.
TEST_F(DUIDlgProgressTest, SheetWithoutProgressIsDestroyedByItsAnswer)
{
    auto *dialog = new dui::DlgProgress(utf::string("Alone"));
    int gone = 0;
    dialog->ConnectGone([&gone] { gone++; });
    DUIDlgProgressHelper *helper = dialog->GetHelper();
    helper->retain();
    dialog->Show(parent);
    helper->reply(nullptr);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(helper->mDialog, nullptr);
    helper->release();
}

TEST_F(DUIDlgProgressTest, CancelButtonWidensToTheLeft)
{
    struct Case {
        const char *catalogue;
        CGFloat width;
    } cases[] = {
        {"", 96},
        {"button.cancel = \"_Abbrechen des Vorgangs\"\n", 22 * 8 + NSButton::kBezelPadding + 20},
    };
    for (const Case &c : cases) {
        ombrix::test::MessageCatalogue catalogue("de", c.catalogue);
        catalogue.Use();
        auto *dialog = new dui::DlgProgress(utf::string("x"));
        NSRect frame = dialog->GetHelper()->cancelButton->frame();
        EXPECT_EQ(frame.size.width, c.width) << c.catalogue;
        EXPECT_EQ(frame.origin.x + frame.size.width, 404) << c.catalogue;
        dialog->Close();
    }
}

class DUIProgressSheetTest : public dui_test::DlgMgrTest {};

// The user cancels a blocking progress: its sheet leaves and the progress is asked to stop;
// when the progress is done, the sheet goes and the client sheet under it comes back.
TEST_F(DUIProgressSheetTest, CancelHidesAndDoneShowsTheNextDialog)
{
    auto *client = (new NSWindow)
                       ->initWithContentRect(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskTitled,
                                             NSBackingStoreBuffered, false);
    mgr->beginSheet(client, nullptr, nullptr, nullptr);
    ASSERT_EQ(window->attachedSheet(), client);

    auto *progress = (new DUIProgressCustom)->initWithBlocking(true, false);
    progress->autorelease();
    auto custom = cui::progress::ProgressCustom::Ref::cast_dynamic(progress->adaptedProgress());
    int cancels = 0;
    custom->cancelRequested.connect([&cancels] { cancels++; });
    mgr->showProgress(progress);
    NSWindow *sheet = window->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet, client);
    EXPECT_FALSE(client->isVisible());
    EXPECT_TRUE(mgr->hasProgressDialogs());

    progress->setCancellable(true);
    NSButton *cancel = nullptr;
    for (NSView *view : sheet->contentView()->subviews()) {
        if (view->isKindOfClass(NSButton::Class())) {
            cancel = static_cast<NSButton *>(view);
        }
    }
    ASSERT_NE(cancel, nullptr);
    NSRect at = cancel->frame();
    user.click(sheet, NSMakePoint(at.origin.x + at.size.width / 2, at.origin.y + 4));
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_EQ(mgr->adaptedDlgMgr()->GetDialogCount(), 2u);

    progress->setDone();
    EXPECT_EQ(mgr->adaptedDlgMgr()->GetDialogCount(), 1u);
    EXPECT_FALSE(mgr->hasProgressDialogs());
    EXPECT_EQ(window->attachedSheet(), client);
    EXPECT_TRUE(client->isVisible());
    client->release();
}

}  // namespace
