// The document's notification-area controller: it runs the guest's tray updates only while
// the VM is in Seamwork, the guest can show its tray, the VM's switch shows it on the host and
// the guest hides its own task bar; it shows each visible item with an icon as a square
// status item at 16 x 16 (the icons are PNG bytes written apart, judged by their pixels), and
// sends clicks to the guest. The stand-in logs each command it is sent.
#include <algorithm>
#include <string>
#include <vector>

#include "appKitBitmapImageRep.h"
#include "appKitImage.h"
#include "appKitResponder.h"
#include "appKitScreen.h"
#include "appKitStatusBar.h"
#include "appKitWindow.h"
#include "cfLocale.h"
#include "duiMKS.h"
#include "duiNotificationAreaMgr.h"
#include "duiSeamworkTestMgr.h"
#include "duiVM.h"
#include "duiVMNotificationAreaController.h"
#include "foundationText.h"
#include "vmImageAdditions.h"
#include "vmSmallControls.h"

namespace {

using ombrix::test::CommitDelegate;
using ombrix::test::DuiSeamworkDocumentTest;

class DuiNotificationAreaControllerTest : public DuiSeamworkDocumentTest {
protected:
    void Seamwork(bool on)
    {
        // The test manager is not the VM's own, whose change the face tells.
        vm->willChangeValueForKey("inSeamwork");
        mgr->SetOnFlag(on);
        vm->didChangeValueForKey("inSeamwork");
        ASSERT_EQ(on, vm->isInSeamwork());
    }
    // A document whose guest shows the tray items A to E, with the shipped black list, in
    // Seamwork with the tray on the host, once the first of them has its status item.
    void ShowTray()
    {
        CFBundleSetMainBundleResourcesForTesting(DUI_RESOURCE_DIR);
        const std::string icons = "ombrix.test.guestState";
        const std::string states[] = {
            "guest/caps/ghiFeatures/trayIcons=1",
            "rux/ghIntegration/trayIcons/#1/iconID=A",
            "rux/ghIntegration/trayIcons/#1/tooltip=tip A",
            "rux/ghIntegration/trayIcons/#1/blacklistKey=clock",
            std::string("rux/ghIntegration/trayIcons/#1/pngData=") + kQuadrants32,
            "rux/ghIntegration/trayIcons/#2/iconID=B",
            "rux/ghIntegration/trayIcons/#2/tooltip=tip B",
            std::string("rux/ghIntegration/trayIcons/#2/pngData=") + kChecker16,
            // Named by the shipped black list.
            "rux/ghIntegration/trayIcons/#3/iconID=C",
            "rux/ghIntegration/trayIcons/#3/blacklistKey=HOTPLUG",
            std::string("rux/ghIntegration/trayIcons/#3/pngData=") + kChecker16,
            // No icon; bytes that are no PNG image.
            "rux/ghIntegration/trayIcons/#4/iconID=D",
            "rux/ghIntegration/trayIcons/#5/iconID=E",
            "rux/ghIntegration/trayIcons/#5/pngData=R0lGODlhAgABAA==",
        };
        std::vector<std::string> switches;
        for (const std::string &state : states) {
            switches.push_back(icons + std::to_string(switches.size() + 1) + "=" + state);
        }
        // A click on A takes its icon away and makes B one the black list names.
        switches.push_back("ombrix.test.trayStep1=A:#2/blacklistKey=ombrixToolsUpdater");
        switches.push_back("ombrix.test.trayStep2=A:#1/pngData");
        ASSERT_NO_FATAL_FAILURE(MakeDocument(true, switches));
        tray = vm->notificationAreaMgr();
        area = document->notificationAreaController();
        ASSERT_NE(nullptr, area);
        ASSERT_TRUE(RunUntil([&] { return tray->canGuestDoNotificationArea(); }));
        tray->setShowNotificationAreaInSeamworkMode(true, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(RunUntil([&] { return tray->showsNotificationAreaInSeamworkMode(); }));
        barBefore = NSStatusBar::systemStatusBar()->statusItems().size();
        const NSRect screen = NSScreen::mainScreen()->frame();
        face->setBoundingBox(screen);
        ASSERT_NO_FATAL_FAILURE(Seamwork(true));
        ASSERT_TRUE(RunUntil([&] { return Item("A") != nullptr && Item("B") != nullptr; }));
    }
    NSStatusItem *Item(const char *id)
    {
        return dynamic_cast<NSStatusItem *>(area->statusItems()->objectForKey(id));
    }
    VMClickActionImageView *View(const char *id)
    {
        NSStatusItem *item = Item(id);
        return item != nullptr ? dynamic_cast<VMClickActionImageView *>(item->view()) : nullptr;
    }
    size_t Count(const char *op)
    {
        const std::string prefix = std::string("ghi ") + op + " ";
        size_t n = 0;
        for (const std::string &line : ReadLines(bundle.logPath)) {
            n += (line + " ").compare(0, prefix.size(), prefix) == 0;
        }
        return n;
    }

    // 32 x 32: red top left, blue top right, green bottom left, white bottom right.
    static constexpr const char *kQuadrants32 =
        "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAANElEQVR42u3OsQkAAAwCMP9/2h7h0CWKo5A06bLx3g"
        "AAAAAAAAC8A9KtawAAAAAAAADeAQf7mPaIEzPqowAAAABJRU5ErkJggg==";
    // 16 x 16: black where x + y is even, else white.
    static constexpr const char *kChecker16 =
        "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAH0lEQVR42mNgYGD4DwJk0xRpBtIMoy4YdcGoCwaJCw"
        "B8on2fWEEerQAAAABJRU5ErkJggg==";

    DUINotificationAreaMgr *tray = nullptr;
    DUIVMNotificationAreaController *area = nullptr;
    size_t barBefore = 0;
};

// The shown pixel (red, green, blue, alpha) at column x, row y from the top.
std::vector<int> Pixel(NSImage *image, unsigned x, unsigned y)
{
    NSBitmapImageRep *bitmap = NSImageVMAppKitAdditions::bitmapImageRep(image);
    if (bitmap == nullptr || x >= bitmap->pixelsWide() || y >= bitmap->pixelsHigh()) {
        return {};
    }
    const unsigned char *p = &bitmap->bitmapData()[(y * bitmap->pixelsWide() + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST_F(DuiNotificationAreaControllerTest, VisibleIconsBecomeSquareItemsShownAtSixteen)
{
    NSAutoreleasePool pool;
    ASSERT_NO_FATAL_FAILURE(ShowTray());
    // C is black-listed, D has no icon and E's bytes are refused; the guest's items come in
    // one change.
    EXPECT_EQ(2u, area->statusItems()->count());
    EXPECT_EQ(barBefore + 2, NSStatusBar::systemStatusBar()->statusItems().size());

    NSStatusItem *a = Item("A");
    EXPECT_EQ(NSSquareStatusItemLength, a->length());
    EXPECT_FALSE(a->highlightMode());
    EXPECT_EQ(22, a->window()->frame().size.width);
    EXPECT_EQ("tip A", View("A")->toolTip());
    NSImage *shown = View("A")->image();
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ(16, shown->size().width);
    EXPECT_EQ(16, shown->size().height);
    const struct {
        unsigned x, y;
        std::vector<int> rgba;
    } quadrants[] = {
        {2, 2, {255, 0, 0, 255}},
        {13, 2, {0, 0, 255, 255}},
        {2, 13, {0, 255, 0, 255}},
        {13, 13, {255, 255, 255, 255}},
    };
    for (const auto &q : quadrants) {
        EXPECT_EQ(q.rgba, Pixel(shown, q.x, q.y)) << q.x << ", " << q.y;
    }

    // Exactly 16 x 16: every pixel as the guest sent it.
    NSImage *checker = View("B")->image();
    ASSERT_NE(nullptr, checker);
    EXPECT_EQ("tip B", View("B")->toolTip());
    for (unsigned y = 0; y < 16; y++) {
        for (unsigned x = 0; x < 16; x++) {
            const int v = (x + y) % 2 == 0 ? 0 : 255;
            ASSERT_EQ((std::vector<int>{v, v, v, 255}), Pixel(checker, x, y)) << x << ", " << y;
        }
    }

    // Leaving Seamwork stops the updates; what is shown stays until an update hides it.
    ASSERT_NO_FATAL_FAILURE(Seamwork(false));
    ASSERT_TRUE(RunUntil([&] { return !tray->isUpdating(); }));
    EXPECT_EQ(2u, area->statusItems()->count());
    EXPECT_EQ(barBefore + 2, NSStatusBar::systemStatusBar()->statusItems().size());
}

// Each click moves the guest pointer onto the item's corner (the menu bar's top right, in
// guest coordinates from the top), once, and sends the click's event for the item, the grab
// state put back as it was.
TEST_F(DuiNotificationAreaControllerTest, ClicksMoveThePointerThenReachTheItem)
{
    NSAutoreleasePool pool;
    ASSERT_NO_FATAL_FAILURE(ShowTray());
    const NSRect screen = NSScreen::mainScreen()->frame();
    // B came after A or before it: the later one stands left of the other.
    NSStatusItem *b = Item("B");
    const CGFloat right = screen.origin.x + screen.size.width - 22.0 * barBefore;
    const int x = int(b->window()->frame().origin.x);
    ASSERT_TRUE(x == int(right) - 22 || x == int(right) - 44) << x;
    const std::string move =
        "mks sendSeamworkMouseEvent button4=0 button5=0 buttonLeft=0 "
        "buttonMiddle=0 buttonRight=0 dz=0 x=" +
        std::to_string(x) + " y=22";
    DUIMKS *mks = vm->mks();
    ASSERT_NE(nullptr, mks);

    const struct {
        const char *name;
        NSEvent *event;
        bool right;
        int wire;  // the guest's event number
    } clicks[] = {
        {"single left", NSEvent::mouseEvent(NSEventTypeLeftMouseDown, {}, 0, 0, 1), false, 3},
        {"double left", NSEvent::mouseEvent(NSEventTypeLeftMouseDown, {}, 0, 0, 2), false, 1},
        {"right", NSEvent::mouseEvent(NSEventTypeRightMouseDown, {}, 0, 0, 1), true, 2},
    };
    size_t n = 0;
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.name);
        n++;
        const int grab = mks->grabState();
        if (c.right) {
            View("B")->rightMouseDown(c.event);
        } else {
            View("B")->mouseDown(c.event);
        }
        // The two queues reach the stand-in's log each in its own order.
        std::vector<std::string> moves = LogLines("mks sendSeamworkMouseEvent", n);
        std::vector<std::string> sent = LogLines("ghi trayIconSendEvent", n);
        ASSERT_EQ(n, moves.size());
        ASSERT_EQ(n, sent.size());
        // The click grabs for its event and then asks for the state it found; the VM's answer
        // to that last request may come after the event.
        EXPECT_TRUE(RunUntil([&] { return mks->grabState() == grab; })) << mks->grabState();
        EXPECT_EQ(move, moves.back());
        EXPECT_EQ("ghi trayIconSendEvent event=" + std::to_string(c.wire) +
                      " iconID=B x=" + std::to_string(x) + " y=22",
                  sent.back());
    }
}

// An item that loses its icon or becomes black-listed leaves the bar and both maps: a click
// on its old view sends nothing.
TEST_F(DuiNotificationAreaControllerTest, HiddenItemsLeaveTheBarAndTheirClicksGoNowhere)
{
    NSAutoreleasePool pool;
    ASSERT_NO_FATAL_FAILURE(ShowTray());
    VMClickActionImageView *oldB = View("B");
    oldB->retain();
    NSStatusItem *a = Item("A");
    a->retain();
    View("A")->mouseDown(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, {}, 0, 0, 1));
    ASSERT_TRUE(RunUntil([&] { return area->statusItems()->count() == 0; }));
    const auto &bar = NSStatusBar::systemStatusBar()->statusItems();
    EXPECT_EQ(barBefore, bar.size());
    EXPECT_EQ(bar.end(), std::find(bar.begin(), bar.end(), a));
    a->release();

    const size_t sends = Count("trayIconSendEvent");
    oldB->mouseDown(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, {}, 0, 0, 1));
    // A click of the face itself follows whatever the view sent.
    tray->sendItem(ns::String("Z"), DUINotificationAreaSingleLeftClick, NSMakePoint(1, 1));
    std::vector<std::string> sent = LogLines("ghi trayIconSendEvent", sends + 1);
    ASSERT_EQ(sends + 1, sent.size());
    EXPECT_EQ("ghi trayIconSendEvent event=3 iconID=Z x=1 y=1", sent.back());
    oldB->release();
}

TEST_F(DuiNotificationAreaControllerTest, UpdatesRunOnlyInSeamworkWithoutTheGuestsOwnTaskbar)
{
    ASSERT_NO_FATAL_FAILURE(
        MakeDocument(true, {"ombrix.test.guestState1=guest/caps/ghiFeatures/trayIcons=1"}));
    DUINotificationAreaMgr *tray = vm->notificationAreaMgr();
    ASSERT_TRUE(RunUntil([&] { return tray->canGuestDoNotificationArea(); }));
    tray->setShowNotificationAreaInSeamworkMode(true, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return tray->showsNotificationAreaInSeamworkMode(); }));
    EXPECT_FALSE(tray->isUpdating());

    ASSERT_NO_FATAL_FAILURE(Seamwork(true));
    ASSERT_TRUE(RunUntil([&] { return tray->isUpdating(); }));
    EXPECT_EQ(1u, Count("trayIconStartUpdates"));

    // The guest's own task bar holds its tray: the updates stop.
    vm->setGuestShowsTaskbarInSeamworkMode(true, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !tray->isUpdating(); }));
    EXPECT_EQ(1u, Count("trayIconStopUpdates"));
    vm->setGuestShowsTaskbarInSeamworkMode(false, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return tray->isUpdating(); }));

    // Leaving Seamwork stops them too.
    ASSERT_NO_FATAL_FAILURE(Seamwork(false));
    ASSERT_TRUE(RunUntil([&] { return !tray->isUpdating(); }));
    EXPECT_EQ(2u, Count("trayIconStartUpdates"));
    EXPECT_EQ(2u, Count("trayIconStopUpdates"));
}

// A refused save of the host-tray switch: without a delegate the user sees it as an error
// dialog; a delegate hears it instead, and no dialog shows.
TEST_F(DuiNotificationAreaControllerTest, ARefusedSwitchShowsTheErrorOnlyWithoutDelegate)
{
    ASSERT_NO_FATAL_FAILURE(
        MakeDocument(true, {"ombrix.test.guestState1=guest/caps/ghiFeatures/trayIcons=1",
                            "ombrix.test.cfgRefuse=msg.test.refused,msg.test.refused"}));
    vm->adaptedVM()->SetDlgMgr(&dialogs);
    DUINotificationAreaMgr *face = vm->notificationAreaMgr();
    const bool shown = face->showsNotificationAreaInSeamworkMode();
    face->setShowNotificationAreaInSeamworkMode(!shown, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([&] { return dialogs.Count("error") > 0; }));
    EXPECT_EQ(1u, dialogs.Count("error"));
    const std::string text = dialogs.dialog(0).text.c_str();
    EXPECT_NE(std::string::npos, text.find("The stand-in refuses this configuration")) << text;

    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    face->setShowNotificationAreaInSeamworkMode(!shown, delegate, CommitDelegate::Aborted(),
                                                CommitDelegate::Done(),
                                                NSMutableDictionary::dictionary());
    ASSERT_TRUE(RunUntil([&] { return dones + aborts > 0; }));
    EXPECT_EQ(1, aborts);
    EXPECT_EQ(1u, dialogs.Count("error"));
    EXPECT_EQ(shown, face->showsNotificationAreaInSeamworkMode());
    delegate->release();
}

}  // namespace
