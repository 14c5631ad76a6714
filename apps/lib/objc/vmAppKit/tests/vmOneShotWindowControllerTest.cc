// Single-instance windows: one controller per class made by show, dropped when its window
// closes; the About window keeps the icon it is given in its icon view.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "appKitApplication.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "vmAboutWindowController.h"

namespace {

// A second single-instance class, to see the registry keep one controller per class.
class OtherOneShot : public VMOneShotWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMOneShotTestOther", &VMOneShotWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static const char *windowNibName() { return "otherOneShot"; }
    // The static declared here hides the base's template of the same name, so the call must be
    // qualified with the base class; an unqualified instance<OtherOneShot>() would not compile.
    static OtherOneShot *instance() { return VMOneShotWindowController::instance<OtherOneShot>(); }
    static void show() { VMOneShotWindowController::show<OtherOneShot>(); }
    ~OtherOneShot() override { destroyed++; }
    // The count belongs to the process and is never reset, so a test has to compare it with a
    // value read beforehand.
    static inline int destroyed = 0;
};

// A class that names no interface file of its own.
class NamelessOneShot : public VMOneShotWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMOneShotTestNameless",
                                      &VMOneShotWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// A 3x2 RGB image.
std::vector<unsigned char> SmallPNG()
{
    return {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
            0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00,
            0x00, 0x12, 0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
            0x9c, 0x63, 0x60, 0xc0, 0x04, 0x00, 0x00, 0x14, 0x00, 0x01, 0x7d, 0xfe, 0x1e, 0xee,
            0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
}

class VMOneShotWindowControllerTest : public ::testing::Test {
protected:
    // Open controllers outlive a test because they are reached through statics, so leftovers are
    // closed here; otherwise the next test would not start from a null instance. The pool member
    // is destroyed only after this body, so closing still happens with a pool in place.
    ~VMOneShotWindowControllerTest() override
    {
        // The casts give both list elements one type, without which the list's type could not be
        // deduced. An instance is null when its window was not shown or is already closed.
        for (VMOneShotWindowController *c :
             {static_cast<VMOneShotWindowController *>(VMAboutWindowController::instance()),
              static_cast<VMOneShotWindowController *>(OtherOneShot::instance())}) {
            if (c != nullptr) {
                c->close();
            }
        }
    }
    NSAutoreleasePool pool;
};

TEST_F(VMOneShotWindowControllerTest, ShowTwiceMakesOneControllerAndClosingDropsIt)
{
    EXPECT_EQ(nullptr, VMAboutWindowController::instance());
    VMAboutWindowController::show();
    VMAboutWindowController *first = VMAboutWindowController::instance();
    ASSERT_NE(nullptr, first);
    NSWindow *window = first->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ("vmAboutWindow", window->frameAutosaveName());
    EXPECT_EQ(first, window->windowController());

    // Ordering out hides the window without closing it, so the controller must survive and the
    // next show must bring the same window back.
    window->orderOut(nullptr);
    VMAboutWindowController::show();
    EXPECT_EQ(first, VMAboutWindowController::instance());
    EXPECT_TRUE(window->isVisible());

    // Another class has its own controller beside it.
    OtherOneShot::show();
    OtherOneShot *other = OtherOneShot::instance();
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(first, VMAboutWindowController::instance());

    // Closing goes through the window here and through the controller further down; both ways must
    // empty the instance. The count also shows that the controller was really destroyed, while the
    // fixture's pool is still alive.
    const int destroyed = OtherOneShot::destroyed;
    other->window()->performClose(nullptr);
    EXPECT_EQ(nullptr, OtherOneShot::instance());
    EXPECT_EQ(destroyed + 1, OtherOneShot::destroyed);
    EXPECT_EQ(first, VMAboutWindowController::instance());

    first->close();
    EXPECT_EQ(nullptr, VMAboutWindowController::instance());
    // A new controller is only checked for presence: comparing its address with the old one would
    // prove nothing, since the allocator may reuse it.
    VMAboutWindowController::show();
    ASSERT_NE(nullptr, VMAboutWindowController::instance());
    EXPECT_TRUE(VMAboutWindowController::instance()->window()->isVisible());
}

TEST_F(VMOneShotWindowControllerTest, TheWindowIsCentredUnlessAFrameIsSaved)
{
    OtherOneShot::show();
    NSWindow *window = OtherOneShot::instance()->window();
    // The frame is taken as show left it; if center() then moves nothing, the window was already
    // centred.
    NSRect centred = window->frame();
    window->center();
    EXPECT_EQ(centred, window->frame());
    EXPECT_EQ("otherOneShot", window->frameAutosaveName());
}

TEST_F(VMOneShotWindowControllerTest, ClosingEndsTheWindowsBindings)
{
    OtherOneShot::show();
    OtherOneShot *controller = OtherOneShot::instance();
    auto *proxy = new NSObjectController;
    proxy->setContent(controller);
    controller->setControllerProxy(proxy);
    controller->window()->performClose(nullptr);
    // The test still owns the proxy from new, so it can be read after the controller is gone.
    // Content left in it would either dangle or keep the controller alive.
    EXPECT_EQ(nullptr, proxy->content());
    EXPECT_EQ(nullptr, OtherOneShot::instance());
    proxy->release();
}

// The statement runs in a child process, so the parent's windows and instances stay untouched. The
// pattern accepts any line number after the file name.
TEST(VMOneShotWindowControllerDeathTest, TheBaseInterfaceFileIsNeverReached)
{
    EXPECT_DEATH(VMOneShotWindowController::show<NamelessOneShot>(),
                 "NOT_REACHED stavel/apps/lib/objc/vmAppKit/vmOneShotWindowController:[0-9]+");
}

TEST_F(VMOneShotWindowControllerTest, TheAboutWindowShowsTheIconItIsGiven)
{
    std::vector<unsigned char> png = SmallPNG();
    NSImage *image = (new NSImage)->initWithData(png.data(), png.size());
    ASSERT_NE(nullptr, image);
    VMAboutWindowController::show();
    VMAboutWindowController *about = VMAboutWindowController::instance();
    ASSERT_NE(nullptr, about->applicationIcon());
    EXPECT_EQ(nullptr, about->applicationIcon()->image());
    about->setApplicationIcon(image);
    // The test gives up its own reference at once, so the checks below hold only if the icon view
    // keeps one of its own.
    image->release();
    EXPECT_EQ(image, about->applicationIcon()->image());
    EXPECT_EQ(3, about->applicationIcon()->image()->size().width);
    // The icon view lies in the window (on its background view).
    EXPECT_EQ(about->window(), about->applicationIcon()->window());
    // Null clears the picture but leaves the icon view in place. The image may be freed by this
    // call, so it is not used afterwards.
    about->setApplicationIcon(nullptr);
    EXPECT_EQ(nullptr, about->applicationIcon()->image());
}

}  // namespace
