// The LED cell over picture sets in a resources folder, on the test clock: which picture
// each state shows, the nine-step fade, the pressed look read from drawn pixels, blink mode,
// and sets with missing or broken pictures.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "appKitBitmapImageRep.h"
#include "appKitDrawing.h"
#include "cfLocale.h"
#include "cfRunLoop.h"
#include "testSupport.h"
#include "vmLedButtonCell.h"

namespace {

struct RGBA {
    int r, g, b, a;
};

// The pictures differ in their channels, so one sampled pixel tells which of them was drawn.
const RGBA kOff = {200, 0, 0, 255};
const RGBA kOn = {0, 200, 0, 255};
const RGBA kGone = {0, 0, 200, 255};
const RGBA kConnected = {200, 200, 200, 255};
// Equals an untouched pixel of the blank bitmap that Drawn starts from.
const RGBA kNothing = {0, 0, 0, 0};
constexpr unsigned kWidth = 4;
constexpr unsigned kHeight = 128;

// Encodes a picture of one colour, 4 x 128 pixels, as the bytes of a PNG file.
std::string Png(RGBA c)
{
    std::vector<unsigned char> rows;
    for (unsigned i = 0; i < kWidth * kHeight; i++) {
        rows.insert(rows.end(), {(unsigned char)c.r, (unsigned char)c.g, (unsigned char)c.b,
                                 (unsigned char)c.a});
    }
    NSAutoreleasePool pool;
    std::vector<unsigned char> png = NSBitmapImageRep::imageRepWithPixels(kWidth, kHeight, rows)
                                         ->representationUsingType(NSBitmapImageFileTypePNG);
    // Built from a range, because PNG data contains zero bytes that would end a C string. The copy
    // also outlives the pool.
    return std::string(png.begin(), png.end());
}

class VMLedButtonCellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resources.write("hd-off.png", Png(kOff));
        resources.write("hd-on.png", Png(kOn));
        resources.write("hd-disconnected.png", Png(kGone));
        resources.write("cd-connected.png", Png(kConnected));
        resources.write("cd-disconnected.png", Png(kGone));
        resources.write("half-off.png", Png(kOff));  // no "-on"
        // A PNG has an 8-byte signature and a 25-byte header chunk, 33 bytes in all. Cut at 40,
        // the file starts like a real picture but ends before any pixel data.
        resources.write("cut-connected.png", Png(kConnected).substr(0, 40));
        resources.write("cut-disconnected.png", "");
        CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
        CFTestClockInstall(5000);
    }
    void TearDown() override
    {
        // The cells go first, while the test clock that drives their timers is still installed; a
        // test may end with a fade under way.
        for (VMLedButtonCell *cell : cells) {
            cell->release();
        }
        CFTestClockRemove();
        CFBundleSetMainBundleResourcesForTesting(nullptr);
    }
    // The fixture keeps the reference and releases it in TearDown, so tests must not release the
    // cell themselves.
    VMLedButtonCell *Cell(const std::string &name)
    {
        cells.push_back((new VMLedButtonCell)->initCellForImageNamed(name));
        return cells.back();
    }
    // A tick is 0.1 s. The extra half tick keeps rounding from losing the last one: Ticks(4)
    // advances 0.45 s, past the fourth tick and short of the fifth. The halves add up, so two
    // calls in a row advance one whole tick more than their counts.
    void Ticks(double count) { CFTestClockAdvance(kCFRunLoopDefaultMode, 0.1 * count + 0.05); }
    // The colour drawn at the middle of a cell frame at the bitmap's origin.
    static RGBA Drawn(VMLedButtonCell *cell, NSPoint origin = NSMakePoint(0, 0))
    {
        NSAutoreleasePool pool;
        // The buffer is all zeros, hence transparent, and a cell that draws nothing leaves
        // kNothing behind.
        NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(
            kWidth, kHeight, std::vector<unsigned char>(kWidth * kHeight * 4));
        NSGraphicsContext::setCurrentContext(
            NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        cell->drawWithFrame(NSMakeRect(origin.x, origin.y, kWidth, kHeight), nullptr);
        // Cleared before the pool lets the bitmap go, so that no later drawing reaches a dead
        // context.
        NSGraphicsContext::setCurrentContext(nullptr);
        const std::vector<unsigned char> rows = bitmap->rgbaRows();
        // Row 64, column 1, four bytes per pixel: offset (64 * 4 + 1) * 4 = 1028.
        const unsigned char *p = &rows[(kHeight / 2 * kWidth + 1) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Two steps per channel leave room for rounding in blending and gamma.
    static void ExpectColour(RGBA expected, RGBA actual)
    {
        EXPECT_NEAR(expected.r, actual.r, 2);
        EXPECT_NEAR(expected.g, actual.g, 2);
        EXPECT_NEAR(expected.b, actual.b, 2);
        EXPECT_NEAR(expected.a, actual.a, 2);
    }

    // Declared first and so destroyed last, after the folder and the list of cells.
    NSAutoreleasePool pool;
    ombrix::test::TempDir resources;
    std::vector<VMLedButtonCell *> cells;
};

TEST_F(VMLedButtonCellTest, AConnectedOnlySetShowsItsPictureForActiveAndIdle)
{
    VMLedButtonCell *cell = Cell("cd");
    // This set has no off and on pair, so there is nothing to fade between.
    EXPECT_FALSE(cell->canTransition());
    EXPECT_EQ(VMLedButtonCell::kDisconnected, cell->ledState());
    ExpectColour(kGone, Drawn(cell));
    for (int state : {VMLedButtonCell::kIdle, VMLedButtonCell::kActive}) {
        cell->setLedState(state);
        EXPECT_EQ(VMLedButtonCell::kIdle, cell->ledState()) << "active is taken as idle";
        EXPECT_EQ(nullptr, cell->timer());
        ExpectColour(kConnected, Drawn(cell));
    }
    EXPECT_EQ("cd", cell->imageName());
    EXPECT_TRUE(cell->pullsDown());
    EXPECT_NE(nullptr, cell->menu());
}

TEST_F(VMLedButtonCellTest, IdleToActiveFadesInNineTicks)
{
    VMLedButtonCell *cell = Cell("hd");
    ASSERT_TRUE(cell->canTransition());
    cell->setLedState(VMLedButtonCell::kIdle);
    EXPECT_EQ(nullptr, cell->timer()) << "from disconnected the frame jumps";
    ExpectColour(kOff, Drawn(cell));
    cell->setLedState(VMLedButtonCell::kActive);
    EXPECT_NE(nullptr, cell->timer());
    // Starting the fade does not move it; the first step comes with the first tick.
    EXPECT_EQ(0, cell->transitionIndex());
    Ticks(4);
    EXPECT_EQ(4, cell->transitionIndex());
    const RGBA mid = Drawn(cell);
    // A linear mix at step 4 of 9 would have about 111 red and 89 green. The bound of 60 rules out
    // either pure picture without fixing the exact blend.
    EXPECT_GT(mid.r, 60);
    EXPECT_GT(mid.g, 60);
    Ticks(5);
    EXPECT_EQ(9, cell->transitionIndex());
    // The timer must go away at the last step, or it would keep firing on a finished fade.
    EXPECT_EQ(nullptr, cell->timer());
    ExpectColour(kOn, Drawn(cell));
    // And back: the fade runs down.
    cell->setLedState(VMLedButtonCell::kIdle);
    Ticks(9);
    EXPECT_EQ(0, cell->transitionIndex());
    EXPECT_EQ(nullptr, cell->timer());
}

TEST_F(VMLedButtonCellTest, ActiveToDisconnectedShowsItAtOnceWithoutATimer)
{
    VMLedButtonCell *cell = Cell("hd");
    cell->setLedState(VMLedButtonCell::kIdle);
    cell->setLedState(VMLedButtonCell::kActive);
    Ticks(9);
    cell->setLedState(VMLedButtonCell::kDisconnected);
    EXPECT_EQ(nullptr, cell->timer());
    ExpectColour(kGone, Drawn(cell));
    // Mid-fade, the running timer ends at its next tick.
    cell->setLedState(VMLedButtonCell::kIdle);
    // The state before this was idle, reached by a jump from disconnected, so this starts a new
    // fade.
    cell->setLedState(VMLedButtonCell::kActive);
    Ticks(2);
    cell->setLedState(VMLedButtonCell::kDisconnected);
    ExpectColour(kGone, Drawn(cell));
    // The picture has already changed; this tick is there for the timer, which may outlive the
    // state change until it next fires.
    Ticks(1);
    EXPECT_EQ(nullptr, cell->timer());
}

TEST_F(VMLedButtonCellTest, PressingDuringAFadeShowsTheEndFrameDarkened)
{
    VMLedButtonCell *cell = Cell("hd");
    cell->setLedState(VMLedButtonCell::kIdle);
    cell->setLedState(VMLedButtonCell::kActive);
    Ticks(3);
    cell->setHighlighted(true);
    // The active picture with a gamma of 2: 200 / 255 squared.
    ExpectColour({0, 157, 0, 255}, Drawn(cell));
    // Checked after the draw, so it does not matter whether the highlight or the drawing ends the
    // fade.
    EXPECT_EQ(9, cell->transitionIndex());
    EXPECT_EQ(nullptr, cell->timer());
    cell->setHighlighted(false);
    // Releasing the button does not resume the fade at step 3.
    ExpectColour(kOn, Drawn(cell));
}

TEST_F(VMLedButtonCellTest, BlinkModeOnlySnapsToTheStoredStatesEnd)
{
    VMLedButtonCell *cell = Cell("hd");
    cell->setLedState(VMLedButtonCell::kIdle);
    cell->setLedState(VMLedButtonCell::kActive);
    Ticks(4);
    cell->setBlink(true);
    // In blink mode the requested state is dropped, but the call still ends the fade: the index
    // goes from 4 to 9, the end for the stored active state, and not to 0 for the requested idle.
    cell->setLedState(VMLedButtonCell::kIdle);
    EXPECT_EQ(VMLedButtonCell::kActive, cell->ledState()) << "not stored";
    EXPECT_EQ(9, cell->transitionIndex());
    cell->setLedState(VMLedButtonCell::kDisconnected);
    EXPECT_EQ(VMLedButtonCell::kActive, cell->ledState());
    ExpectColour(kOn, Drawn(cell));
    // The snap may leave the timer running until its next tick.
    Ticks(1);
    EXPECT_EQ(nullptr, cell->timer());
}

TEST_F(VMLedButtonCellTest, MissingOrBrokenPicturesDrawNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One set lacks its on picture, one has a truncated and an empty file, and one has no files.
    for (const char *name : {"half", "cut", "none", ""}) {
        SCOPED_TRACE(name);
        VMLedButtonCell *cell = Cell(name);
        EXPECT_FALSE(cell->canTransition());
        ExpectColour(kNothing, Drawn(cell));
        for (int state : {0, 1, 2, INT_MAX, -1, INT_MIN}) {
            cell->setLedState(state);
            ExpectColour(kNothing, Drawn(cell));
        }
        // One tick more than a full fade, so a timer started by mistake would show up by its
        // effect or by still being there.
        Ticks(10);
        EXPECT_EQ(nullptr, cell->timer());
    }
    // Outside states and origins on a good set: neutral, no crash.
    VMLedButtonCell *cell = Cell("hd");
    // A state outside the known ones is read as disconnected, so it can never index past the
    // pictures.
    for (int state : {INT_MAX, -1, INT_MIN, 3}) {
        cell->setLedState(state);
        EXPECT_EQ(VMLedButtonCell::kDisconnected, cell->ledState()) << state;
    }
    EXPECT_EQ(nullptr, cell->timer());
    cell->setLedState(VMLedButtonCell::kIdle);
    ExpectColour(kNothing, Drawn(cell, NSMakePoint(nan, 0)));
    // The bad origin spoils that one drawing; the same cell draws normally in the next.
    ExpectColour(kOff, Drawn(cell));
}

TEST_F(VMLedButtonCellTest, WithoutAGraphicsContextNothingIsDrawn)
{
    VMLedButtonCell *cell = Cell("hd");
    cell->setLedState(VMLedButtonCell::kIdle);
    // Drawn is not used here because it sets a context; the call has to return quietly without
    // one.
    cell->drawWithFrame(NSMakeRect(0, 0, kWidth, kHeight), nullptr);
    cell->setImageWithName("cd");
    EXPECT_EQ("cd", cell->imageName());
    EXPECT_FALSE(cell->canTransition());
    // No state is set after the change of set: the idle state carries over and picks the new set's
    // connected picture.
    ExpectColour(kConnected, Drawn(cell));
}

}  // namespace
