// The Dock icon's glow and progress badge, read back from the Dock tile. The animation runs on
// its own thread; on the test clock it moves only when a test advances the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "appKitApplication.h"
#include "appKitBitmapImageRep.h"
#include "appKitImage.h"
#include "carbonDockTile.h"
#include "cfRunLoop.h"
#include "cuiProgress.h"
#include "duiDockIconController.h"
#include "duiProgress.h"
#include "gestalt.h"
#include "vmImageAdditions.h"

namespace {

// Other also catches blended edge pixels, so a sample has to land well inside an area to be told
// as Back or Front.
enum class Paint { Clear, Back, Front, Other };

// The tile's pixel at (x, y), y up, told by colour: the badge's back colour (0.99, 0.92, 0.92),
// its front colour (0.20, 0.64, 1.0), clear or anything else.
Paint PaintAt(double x, double y)
{
    // The tile is 128 by 128 with its top row first, so y is flipped: (30, 40) reads row 87,
    // column 30. Both coordinates must stay within 0 to 127, as nothing checks them.
    const uint32_t p = DockTileShownPixels()[size_t(127 - int(y)) * 128 + size_t(x)];
    const int a = int(p >> 24), r = int(p >> 16 & 0xff), g = int(p >> 8 & 0xff),
              b = int(p & 0xff);
    if (a == 0) {
        return Paint::Clear;
    }
    // The bounds leave room for rounding: 0.99 and 0.92 come to about 252 and 235 of 255, and the
    // front colour to about 51, 163 and 255.
    if (a == 255 && r > 240 && g > 220 && b > 220) {
        return Paint::Back;
    }
    if (a == 255 && r < 70 && g > 150 && g < 175 && b > 245) {
        return Paint::Front;
    }
    return Paint::Other;
}

// The paint inside the badge at a fraction of the turn, clockwise from twelve o'clock.
Paint PieAt(double turn)
{
    // Subtracting the turn makes it run clockwise with y up: 0.25 gives angle 0, the point (102,
    // 90) right of the badge's centre at (90, 90).
    const double angle = M_PI / 2 - 2 * M_PI * turn;
    return PaintAt(90 + 12 * std::cos(angle), 90 + 12 * std::sin(angle));
}

// Polls in real time, even under the test clock, because the animation's thread draws and finishes
// on its own schedule. There is no time limit, so a condition that never comes true hangs the
// test.
template <class Condition>
void WaitUntil(Condition condition)
{
    while (!condition()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The result is autoreleased into the fixture's pool. A percent of 0 stands for a progress whose
// percentage is not known.
DUIProgressCustom *Progress(unsigned percent)
{
    auto *progress = static_cast<DUIProgressCustom *>(
        (new DUIProgressCustom)->initWithBlocking(false, false)->autorelease());
    progress->setPercent(percent);
    return progress;
}

class DUIDockIconControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The icon: clear, with an opaque grey square well away from the badge.
        std::vector<unsigned char> rgba(128 * 128 * 4, 0);
        // Rows count from the top here, so the square covers y 18 to 57 in PaintAt's upward
        // coordinates, while the badge's centre lies in row 37.
        for (int y = 70; y < 110; y++) {
            for (int x = 10; x < 50; x++) {
                unsigned char *p = &rgba[size_t(y * 128 + x) * 4];
                p[0] = p[1] = p[2] = 90;
                p[3] = 255;
            }
        }
        NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithPixels(128, 128, rgba);
        NSApplication::sharedApplication()->setApplicationIconImage(
            NSImageVMAppKitAdditions::imageWithRepresentations({rep}));
        RestoreApplicationDockTileImage();
        CFTestClockInstall(5000);
    }
    void TearDown() override
    {
        // The controller goes first, while the clock it animates on is still installed.
        controller.reset();
        CFTestClockRemove();
        // The icon and the system version are shared by the whole process, so they are put back
        // for the next test.
        NSApplication::sharedApplication()->setApplicationIconImage(nullptr);
        Gestalt_ResetTestSystemVersion();
    }
    // The fixture keeps the controller until TearDown; callers only borrow the pointer. A test
    // that needs another system version sets it before calling this.
    DUIDockIconController *make()
    {
        controller = NSHolder<DUIDockIconController>::Adopt((new DUIDockIconController)->init());
        return controller.get();
    }
    NSAutoreleasePool pool;
    NSHolder<DUIDockIconController> controller;
};

TEST_F(DUIDockIconControllerTest, TheGlowIsAPalindromeOf68FramesThatBrightensTowardsTheMiddle)
{
    DUIDockIconController *dock = make();
    EXPECT_FALSE(dock->animationDisabled());
    EXPECT_EQ(dock->animationBlockingMode(), NSAnimationNonblockingThreaded);
    const auto &frames = dock->processedDockIcons();
    ASSERT_EQ(frames.size(), 68u);
    for (size_t i = 0; i < 34; i++) {
        // Pointers are compared, not pixels: the second half reuses the images of the first in
        // reverse, so 0 pairs with 67 and 33 with 34.
        EXPECT_EQ(frames[i].get(), frames[67 - i].get()) << i;
    }
    auto pixel = [&](size_t frame, int x, int y) {
        NSBitmapImageRep *rep = NSImageVMAppKitAdditions::bitmapImageRep(frames[frame].get());
        return rep->bitmapBytes() + size_t(y) * rep->bytesPerRow() + size_t(x) * 4;
    };
    // Frame 0 is the icon itself; later frames brighten it and spread its grey silhouette
    // round it.
    EXPECT_EQ(pixel(0, 30, 90)[0], 90);
    // Column 5 lies five pixels left of the square: clear in frame 0, and reached by the halo in
    // frame 33.
    EXPECT_EQ(pixel(0, 5, 90)[3], 0);
    EXPECT_GT(pixel(33, 30, 90)[0], 100);
    EXPECT_GT(pixel(33, 5, 90)[3], 0);
    EXPECT_NEAR(pixel(33, 5, 90)[0], 90, 2);
}

TEST_F(DUIDockIconControllerTest, ThePieShowsTheSmallestKnownPercent)
{
    DUIDockIconController *dock = make();
    dock->addProgress(Progress(30));
    dock->addProgress(Progress(70));
    EXPECT_FLOAT_EQ(dock->smallestProgress(), 0.3f);
    // The turns 0.25 and 0.36 lie on either side of the 0.3 edge, far enough from it to miss
    // blended pixels.
    const struct {
        double turn;
        Paint paint;
    } pie[] = {{0.06, Paint::Front}, {0.15, Paint::Front}, {0.25, Paint::Front},
               {0.36, Paint::Back},  {0.5, Paint::Back},   {0.9, Paint::Back}};
    for (const auto &c : pie) {
        EXPECT_EQ(PieAt(c.turn), c.paint) << c.turn;
    }
    dock->addProgress(Progress(0));  // no percentage known: does not count
    EXPECT_FLOAT_EQ(dock->smallestProgress(), 0.3f);
    for (const auto &c : pie) {
        EXPECT_EQ(PieAt(c.turn), c.paint) << c.turn;
    }
    EXPECT_FALSE(DockTileIsNormal());
    EXPECT_EQ(PaintAt(30, 40), Paint::Other);  // the icon's frame under the badge
    EXPECT_EQ(PaintAt(5, 5), Paint::Clear);

    // A change of a percentage redraws at once.
    auto *late = Progress(90);
    dock->addProgress(late);
    // Adding 90 leaves the minimum at 0.3; only the change to 10 lowers it, which turns the point
    // at 0.15 from front to back.
    late->setPercent(10);
    EXPECT_FLOAT_EQ(dock->smallestProgress(), 0.1f);
    EXPECT_EQ(PieAt(0.05), Paint::Front);
    EXPECT_EQ(PieAt(0.15), Paint::Back);
    EXPECT_EQ(dock->progressCount(), 4u);
}

TEST_F(DUIDockIconControllerTest, AnUnknownPercentSweepsAndRestartsWithTheColoursSwapped)
{
    DUIDockIconController *dock = make();
    const uint64_t shown = DockTileShownCount();
    dock->addProgress(Progress(0));
    // The addition's pass and the animation's first step.
    WaitUntil([&] { return DockTileShownCount() >= shown + 2; });
    // Each pass adds a thirtieth of a turn. With the clock standing still, further passes come
    // only from the direct calls below, so they can be counted.
    EXPECT_NEAR(dock->indeterminateProgressAmount(), 2.0 / 30, 1e-6);
    EXPECT_EQ(dock->curBackColor(), dock->color(0));
    int passes = 2;
    float previous = dock->indeterminateProgressAmount();
    while (true) {
        dock->updateDockIcon();
        passes++;
        const float amount = dock->indeterminateProgressAmount();
        // A fall in the amount marks the restart, where the sweep begins again at one thirtieth.
        if (amount < previous) {
            break;
        }
        previous = amount;
        ASSERT_LT(passes, 40);
        EXPECT_EQ(PieAt(amount / 2), Paint::Front);
        // Close to a full turn the remaining slice is too thin to sample: at 29/30 it is about 2.5
        // pixels wide at radius 12.
        if (amount < 0.9) {
            EXPECT_EQ(PieAt((1 + amount) / 2), Paint::Back);
        }
    }
    // Thirtieths do not add up exactly in floating point, so the restart may fall on pass 30 or
    // 31.
    EXPECT_GE(passes, 30);
    EXPECT_LE(passes, 31);
    EXPECT_NEAR(dock->indeterminateProgressAmount(), 1.0 / 30, 1e-6);
    EXPECT_EQ(dock->curBackColor(), dock->color(1));
    EXPECT_EQ(PieAt(0.5), Paint::Front);  // the disc now in the front colour
    // One more pass widens the sweep to 2/30, so that 1/30 lies in its middle.
    dock->updateDockIcon();
    EXPECT_EQ(PieAt(1.0 / 30), Paint::Back);  // and the sweep in the back colour
}

TEST_F(DUIDockIconControllerTest, AnOldHostDrawsNothingAndTakesNoProgress)
{
    // The major number has to count as well: 11.0 is accepted though its minor is below 5. An
    // unreadable version is treated as too old whatever its numbers, as the last case shows with
    // 10.6.
    struct Case {
        int32 major, minor;
        bool readable, disabled;
    } cases[] = {
        {10, 4, true, true},    // kernel 8
        {10, 5, true, false},   // kernel 9
        {10, 6, true, false},   // this host's default
        {11, 0, true, false},   // kernel 20
        {10, 6, false, true},   // unreadable
    };
    for (const Case &c : cases) {
        Gestalt_SetTestSystemVersion(c.major, c.minor, 0, c.readable);
        EXPECT_EQ(DUIDockIconController::hostIsTooOld(), c.disabled) << c.major << "." << c.minor;
    }
    Gestalt_SetTestSystemVersion(10, 4, 11, true);
    DUIDockIconController *dock = make();
    EXPECT_TRUE(dock->animationDisabled());
    EXPECT_EQ(dock->animationBlockingMode(), NSAnimationNonblocking);
    const uint64_t shown = DockTileShownCount();
    dock->addProgress(Progress(40));
    // Even a direct call must not draw, which the unchanged count of shown tiles confirms.
    dock->updateDockIcon();
    EXPECT_EQ(dock->progressCount(), 0u);
    EXPECT_FALSE(dock->isAnimating());
    EXPECT_EQ(DockTileShownCount(), shown);
    EXPECT_TRUE(DockTileIsNormal());
}

TEST_F(DUIDockIconControllerTest, TheLastProgressEndingMidRunKeepsTheGlowToTheRunsEnd)
{
    DUIDockIconController *dock = make();
    auto *progress = Progress(30);
    dock->addProgress(progress);
    EXPECT_TRUE(dock->isAnimating());
    EXPECT_EQ(PieAt(0.15), Paint::Front);
    const uint64_t shown = DockTileShownCount();
    CFTestClockAdvance(kCFRunLoopDefaultMode, 1.0);
    WaitUntil([&] { return DockTileShownCount() > shown; });
    // Ending the progress takes it off the controller at once and redraws without the badge, but
    // the run itself carries on.
    progress->setDone();
    EXPECT_EQ(dock->progressCount(), 0u);
    EXPECT_TRUE(dock->isAnimating());
    EXPECT_FALSE(DockTileIsNormal());
    EXPECT_EQ(PieAt(0.15), Paint::Clear);  // the glow without a badge
    EXPECT_NE(PaintAt(30, 40), Paint::Clear);
    // That makes 2.5 seconds in all, enough to finish the run that was still going after 1.0.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 1.5);
    // The tile must be normal again by the time isAnimating() turns false, since the next check
    // does not wait.
    WaitUntil([&] { return !dock->isAnimating(); });
    EXPECT_TRUE(DockTileIsNormal());

    // The next progress starts a new run.
    dock->addProgress(Progress(50));
    EXPECT_TRUE(dock->isAnimating());
    EXPECT_FALSE(DockTileIsNormal());
}

TEST_F(DUIDockIconControllerTest, AProgressThatEndsAtOnceLeavesNoBadge)
{
    DUIDockIconController *dock = make();
    auto *progress = Progress(60);
    dock->addProgress(progress);
    // The clock has not moved since the addition, so the badge has to go without help from a later
    // animation step.
    progress->setDone();
    for (double turn : {0.1, 0.5, 0.9}) {
        EXPECT_EQ(PieAt(turn), Paint::Clear) << turn;
    }
    EXPECT_EQ(PaintAt(90, 90), Paint::Clear);
    CFTestClockAdvance(kCFRunLoopDefaultMode, 2.5);
    WaitUntil([&] { return !dock->isAnimating(); });
    EXPECT_TRUE(DockTileIsNormal());
}

// Outside percentages, and many progresses coming and going while the animation's thread
// draws on the wall clock.
TEST_F(DUIDockIconControllerTest, ProgressesComingAndGoingWhileTheGlowDraws)
{
    CFTestClockRemove();
    DUIDockIconController *dock = make();
    for (int i = 0; i < 10000; i++) {
        // A pool for each round releases that round's wrapper instead of keeping 10000 of them
        // until the test ends.
        NSAutoreleasePool each;
        cui::progress::ProgressCustom::Ref model(new cui::progress::ProgressCustom(false, false));
        // The values run from 0 to 249, so some are unknown (i = 0) and some are above 100 (i = 3
        // gives 111).
        model->SetPercent(i * 37 % 250);
        DUIProgress *progress = DUIProgress::progressWithCUIProgress(model);
        dock->addProgress(progress);
        if (i % 3 == 0) {
            model->SetPercent(i % 1000);
        }
        // The end is set on the model, not on the wrapper, and still has to reach the controller,
        // or the count below would not be 0.
        model->SetDone();
    }
    EXPECT_EQ(dock->progressCount(), 0u);
    auto *over = Progress(0);
    cui::progress::ProgressCustom::Ref model(new cui::progress::ProgressCustom(false, false));
    model->SetPercent(150);
    dock->addProgress(DUIProgress::progressWithCUIProgress(model));
    // 150 percent is kept as 1.5 rather than cut to 1, and the unknown progress beside it does not
    // count.
    EXPECT_FLOAT_EQ(dock->smallestProgress(), 1.5f);
    for (double turn : {0.1, 0.5, 0.9}) {
        EXPECT_EQ(PieAt(turn), Paint::Front) << turn;  // the full disc
    }
    over->setDone();
    model->SetDone();
    WaitUntil([&] { return !dock->isAnimating(); });
    EXPECT_TRUE(DockTileIsNormal());
}

}  // namespace
