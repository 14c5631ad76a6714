// The progress cell's bounds, animation timer and drawing (pixels sampled from a bitmap),
// the control that forwards to it, and the time-estimate texts from the "vmCocoa" table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "appKitBitmapImageRep.h"
#include "appKitDrawing.h"
#include "cfLocale.h"
#include "cfRunLoop.h"
#include "foundationValues.h"
#include "vmProgressCell.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct RGBA {
    int r, g, b, a;
};

// What the cell draws in a frame filling a clear bitmap of the size.
class Drawing {
public:
    Drawing(VMProgressCell *cell, unsigned width, unsigned height) : width_(width), height_(height)
    {
        NSAutoreleasePool pool;
        // The pixel vector is zero-filled, four bytes to a pixel, so an alpha of 0 later means
        // that nothing was drawn there.
        NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(
            width, height, std::vector<unsigned char>(width * height * 4));
        NSGraphicsContext::setCurrentContext(
            NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        cell->drawWithFrame(NSMakeRect(0, 0, width, height), nullptr);
        // Cleared so that no later drawing lands in this bitmap, which need not outlive the local
        // pool.
        NSGraphicsContext::setCurrentContext(nullptr);
        // The pixels go into the object's own vector, so changing the cell afterwards leaves an
        // earlier Drawing as it was.
        rows_ = bitmap->rgbaRows();
    }
    // The pixel at x, y of the bottom-up user space.
    RGBA at(unsigned x, unsigned y) const
    {
        // Rows are stored from the top down, so y is flipped: in a 100 by 20 bitmap, (50, 13) is
        // row 6 and byte (6 * 100 + 50) * 4 = 2600. Both coordinates must lie inside the bitmap,
        // since the unsigned subtraction would wrap.
        const unsigned char *p = &rows_[((height_ - 1 - y) * width_ + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    bool blank() const
    {
        // Starting at 3 and stepping by 4 reads the alpha bytes alone, so colour under a zero
        // alpha still counts as blank.
        for (size_t i = 3; i < rows_.size(); i += 4) {
            if (rows_[i] != 0) {
                return false;
            }
        }
        return true;
    }
    // Whether anything was drawn in the columns from x0 up to x1.
    bool drawnInColumns(unsigned x0, unsigned x1) const
    {
        for (unsigned y = 0; y < height_; y++) {
            // x1 itself is left out: 8 to 24 covers columns 8 to 23, and neighbouring ranges can
            // share a bound without overlapping.
            for (unsigned x = x0; x < x1; x++) {
                if (at(x, y).a != 0) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    unsigned width_, height_;
    std::vector<unsigned char> rows_;
};

// Each channel may be off by 3 of 255, which absorbs the rounding of blended colours but not a
// missing layer.
void ExpectColour(RGBA expected, RGBA actual)
{
    EXPECT_NEAR(expected.r, actual.r, 3);
    EXPECT_NEAR(expected.g, actual.g, 3);
    EXPECT_NEAR(expected.b, actual.b, 3);
    EXPECT_NEAR(expected.a, actual.a, 3);
}

class VMProgressCellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is in place before the cell exists and is removed only after the cell is
        // released, so a timer the cell starts runs on test time and ends before that time goes
        // away.
        CFTestClockInstall(5000);
        cell = (new VMProgressCell)->init();
    }
    void TearDown() override
    {
        cell->release();
        CFTestClockRemove();
    }
    NSAutoreleasePool pool;
    VMProgressCell *cell = nullptr;
};

TEST_F(VMProgressCellTest, StartsIndeterminateAtFiftyOfAHundred)
{
    EXPECT_TRUE(cell->isIndeterminate());
    EXPECT_TRUE(cell->displayedWhenStopped());
    EXPECT_EQ(0u, cell->style());
    EXPECT_EQ(0, cell->minValue());
    EXPECT_EQ(100, cell->maxValue());
    EXPECT_EQ(50, cell->doubleValue());
    EXPECT_EQ(0, cell->animationStep());
    EXPECT_DOUBLE_EQ(0.5, cell->percentOfProgress());
}

TEST_F(VMProgressCellTest, TheValueStaysWithinTheBounds)
{
    cell->setDoubleValue(150);
    EXPECT_EQ(100, cell->doubleValue());
    // Lowering the maximum pulls the stored value down with it, from 100 to 40, without another
    // call to set the value.
    cell->setMaxValue(40);
    EXPECT_EQ(40, cell->doubleValue());
    // The bounds are now 0 and 40. NaN falls to the minimum, while the infinities and 2 to the
    // 31st end at the nearer bound.
    const struct {
        double value;
        double expected;
    } cases[] = {
        {kNaN, 0}, {kInf, 40}, {-kInf, 0}, {std::ldexp(1.0, 31), 40}, {-5, 0}, {12.5, 12.5},
    };
    for (const auto &c : cases) {
        cell->setDoubleValue(c.value);
        EXPECT_EQ(c.expected, cell->doubleValue()) << c.value;
    }
    // The last case left 12.5, so the sum of 112.5 has to be cut back to 40.
    cell->incrementBy(100);
    EXPECT_EQ(40, cell->doubleValue());
}

TEST_F(VMProgressCellTest, ThePercentIsZeroWhereTheRangeIsEmptyOrNoNumber)
{
    // Equal bounds would divide by zero and two infinite ones would give NaN, so both must yield
    // 0. The reversed range of 50 to 40 expects 1, which is what (40 - 50) / (40 - 50) gives once
    // the value sits at the maximum.
    const struct {
        double min, max, value;
        double expected;
    } cases[] = {
        {0, 100, 25, 0.25}, {10, 10, 10, 0},     {kNaN, 100, 50, 0}, {0, kNaN, 50, 0},
        {0, kInf, 50, 0},   {-kInf, kInf, 0, 0}, {50, 40, 45, 1},    {0, 0, kNaN, 0},
    };
    for (const auto &c : cases) {
        // A new cell for each case, since bounds and value left by the one before would affect the
        // next. The value is set last so that it is held to the case's own bounds, not the initial
        // 0 and 100.
        VMProgressCell *probe = (new VMProgressCell)->init();
        probe->setMinValue(c.min);
        probe->setMaxValue(c.max);
        probe->setDoubleValue(c.value);
        const double percent = probe->percentOfProgress();
        EXPECT_TRUE(std::isfinite(percent));
        EXPECT_DOUBLE_EQ(c.expected, percent) << c.min << " " << c.max << " " << c.value;
        probe->setIndeterminate(false);
        Drawing drawn(probe, 40, 20);  // neutral: no crash
        probe->release();
    }
}

TEST_F(VMProgressCellTest, ADeterminateBarAtItsBoundsIsTheBackgroundOrAFullWhiteBar)
{
    cell->setIndeterminate(false);
    cell->setDoubleValue(0);
    Drawing empty(cell, 100, 20);
    // Black at 0.75; the upper half with white at 0.1 over it.
    ExpectColour({0, 0, 0, 191}, empty.at(50, 6));
    // White at 0.1 over black at 0.75 has alpha 0.1 + 0.75 * 0.9 = 0.775, or 198, and colour 0.1 /
    // 0.775, or 33. The sampled colours are therefore not multiplied by alpha.
    ExpectColour({33, 33, 33, 198}, empty.at(50, 13));
    cell->setDoubleValue(100);
    Drawing full(cell, 100, 20);
    ExpectColour({255, 255, 255, 255}, full.at(50, 13));
    // The lower half darker, from the inner bar's left; outside it the background.
    ExpectColour({230, 230, 230, 255}, full.at(50, 6));
    ExpectColour({230, 230, 230, 255}, full.at(6, 6));
    ExpectColour({0, 0, 0, 191}, full.at(50, 2));
    // At one half the fill ends near column 50; sampling at 40 and 60 keeps clear of the edge and
    // the bar's inset.
    cell->setDoubleValue(50);
    Drawing half(cell, 100, 20);
    ExpectColour({255, 255, 255, 255}, half.at(40, 13));
    ExpectColour({33, 33, 33, 198}, half.at(60, 13));
}

TEST_F(VMProgressCellTest, ASpinnerDrawsInTheCentredSquareAndNothingWhenDeterminate)
{
    cell->setStyle(VMProgressCell::kSpinnerStyle);
    // The side is the shorter of width and height, and the rest is split evenly: (32 - 16) / 2 = 8
    // at the left here, (24 - 16) / 2 = 4 below in the next case.
    EXPECT_EQ(NSMakeRect(8, 0, 16, 16),
              cell->drawingRectForStyleWithRect(NSMakeRect(0, 0, 32, 16)));
    EXPECT_EQ(NSMakeRect(0, 4, 16, 16),
              cell->drawingRectForStyleWithRect(NSMakeRect(0, 0, 16, 24)));
    Drawing spinner(cell, 32, 16);
    EXPECT_TRUE(spinner.drawnInColumns(8, 24));
    EXPECT_FALSE(spinner.drawnInColumns(0, 8));
    EXPECT_FALSE(spinner.drawnInColumns(24, 32));
    // The brightest spoke (step 0, spoke 0) points up from the centre.
    const RGBA up = spinner.at(16, 12);
    const RGBA down = spinner.at(16, 3);
    EXPECT_GT(up.a, down.a);
    cell->setIndeterminate(false);
    EXPECT_TRUE(Drawing(cell, 32, 16).blank());
    cell->setStyle(VMProgressCell::kBarStyle);
    EXPECT_EQ(NSMakeRect(0, 0, 32, 16),
              cell->drawingRectForStyleWithRect(NSMakeRect(0, 0, 32, 16)));
}

TEST_F(VMProgressCellTest, AStoppedIndeterminateCellNotShownWhenStoppedDrawsNothing)
{
    cell->setDisplayedWhenStopped(false);
    EXPECT_TRUE(Drawing(cell, 60, 20).blank());
    // Running the animation overrides the hiding, so the same cell now draws.
    cell->startAnimation(nullptr);
    Drawing striped(cell, 60, 20);
    EXPECT_FALSE(striped.blank());
    cell->stopAnimation(nullptr);
    cell->setStyle(VMProgressCell::kSpinnerStyle);
    EXPECT_TRUE(Drawing(cell, 20, 20).blank());
}

TEST_F(VMProgressCellTest, TheAnimationTimerRunsOnlyWhileIndeterminate)
{
    cell->setIndeterminate(false);
    cell->startAnimation(nullptr);
    EXPECT_TRUE(cell->isAnimating());
    EXPECT_EQ(nullptr, cell->animationTimer()) << "determinate: no timer";
    cell->setIndeterminate(true);
    ASSERT_NE(nullptr, cell->animationTimer());
    // The timer fires fifteen times a second. Three and a half periods give three ticks, and the
    // extra half keeps the check away from the instant of a tick.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 3.5 / 15);
    EXPECT_EQ(3, cell->animationStep());
    cell->setIndeterminate(false);
    EXPECT_EQ(nullptr, cell->animationTimer());
    EXPECT_TRUE(cell->isAnimating()) << "the wish stays";
    cell->setIndeterminate(true);
    EXPECT_NE(nullptr, cell->animationTimer());
    // The step was not reset when the timer was stopped and made again: 3 plus 7 ticks is 10,
    // which wraps to 0.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 7.5 / 15);
    EXPECT_EQ(0, cell->animationStep()) << "ten frames for the bar";
    cell->setStyle(VMProgressCell::kSpinnerStyle);
    // Eleven ticks from step 0 reach 11; a count of ten frames would have wrapped to 1.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 11.0 / 15);
    EXPECT_EQ(11, cell->animationStep()) << "twelve for the spinner";
    cell->stopAnimation(nullptr);
    EXPECT_FALSE(cell->isAnimating());
    EXPECT_EQ(nullptr, cell->animationTimer());
    // One second is fifteen periods, so a timer still running would have moved the step.
    CFTestClockAdvance(kCFRunLoopDefaultMode, 1);
    EXPECT_EQ(11, cell->animationStep());
}

TEST(VMProgressControl, ForwardsToItsCellAndStopsTheAnimationWhenDestroyed)
{
    NSAutoreleasePool pool;
    CFTestClockInstall(100);
    auto *control = static_cast<VMProgressControl *>(
        (new VMProgressControl)->initWithFrame(NSMakeRect(0, 0, 100, 20)));
    // The qualified call goes to the base class's accessor instead of the control's own, which
    // checks the type of the cell the base really holds.
    ASSERT_NE(nullptr, dynamic_cast<VMProgressCell *>(control->NSControl::cell()));
    control->setMaxValue(40);
    control->setDoubleValue(150);
    EXPECT_EQ(40, control->doubleValue());
    control->setIndeterminate(false);
    EXPECT_FALSE(control->cell()->isIndeterminate());
    // The setter is accepted but has no effect: the getter still answers false.
    control->setUsesThreadedAnimation(true);
    EXPECT_FALSE(control->usesThreadedAnimation());
    // The timer exists only for an indeterminate cell, so the mode has to be restored before the
    // start.
    control->setIndeterminate(true);
    control->startAnimation(nullptr);
    // Held here so that its validity can still be asked after the control and its cell are gone.
    NSHolder<NSTimer> timer(control->cell()->animationTimer());
    ASSERT_TRUE(timer);
    control->release();
    EXPECT_FALSE(timer->isValid());
    CFTestClockAdvance(kCFRunLoopDefaultMode, 1);  // nothing left to tick
    CFTestClockRemove();
}

TEST(VMTimeEstimateValueTransformer, RoundsTheTimeLeftIntoTheTablesTexts)
{
    NSAutoreleasePool pool;
    CFBundleSetMainBundleResourcesForTesting(VMAPPKIT_RESOURCE_DIR);
    NSValueTransformer *transformer =
        NSValueTransformer::valueTransformerForName("VMTimeEstimateValueTransformer");
    ASSERT_NE(nullptr, dynamic_cast<VMTimeEstimateValueTransformer *>(transformer));
    EXPECT_FALSE(transformer->allowsReverseTransformation());
    const std::string sub = "Less than a minute remaining";
    const std::string minute = "About a minute remaining";
    const std::string hour = "About an hour remaining";
    // Minutes are cut down below ten (9:59 gives 9), then rounded, as 17 to 15, 18 to 20 and 35 to
    // 40. From 55 minutes the text speaks of an hour, and from 90 of the nearest whole hours. As
    // an unsigned 32-bit count, -1 is 4294967295 seconds, and divided by 3600 that is 1193046
    // hours.
    const struct {
        double seconds;
        std::string expected;
    } cases[] = {
        {0, sub},
        {59, sub},
        {59.9, sub},
        {60, minute},
        {119, minute},
        {120, "About 2 minutes remaining"},
        {9 * 60 + 59, "About 9 minutes remaining"},
        {17 * 60, "About 15 minutes remaining"},
        {18 * 60, "About 20 minutes remaining"},
        {35 * 60, "About 40 minutes remaining"},
        {54 * 60, "About 50 minutes remaining"},
        {55 * 60, hour},
        {89 * 60 + 59, hour},
        {90 * 60, "About 2 hours remaining"},
        {std::ldexp(1.0, 31), "About 596523 hours remaining"},
        {-1, "About 1193046 hours remaining"},  // read as unsigned
        {kNaN, sub},
    };
    for (const auto &c : cases) {
        auto *text = dynamic_cast<NSString *>(
            transformer->transformedValue(NSNumber::numberWithDouble(c.seconds)));
        ASSERT_NE(nullptr, text) << c.seconds;
        EXPECT_EQ(c.expected, text->UTF8String()) << c.seconds;
    }
    // Only a number is transformed; a string is refused even when its text is numeric.
    EXPECT_EQ(nullptr, transformer->transformedValue(NSString::stringWithUTF8String("60")));
    EXPECT_EQ(nullptr, transformer->transformedValue(nullptr));
    // The bundle setting is global to the process, so it is put back for the tests that follow.
    CFBundleSetMainBundleResourcesForTesting(nullptr);
}

}  // namespace
