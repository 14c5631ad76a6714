// The Core Image filters of the table on small pictures, pixels checked by value, and the
// vertical flip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "foundationValues.h"
#include "quartzCIImage.h"

namespace {

// Components are ints rather than bytes, so they can be compared with a tolerance without wrapping
// around.
struct RGBA {
    int r, g, b, a;
};

// A picture of one colour, or of `top` over `bottom` (half and half).
CIImage *Picture(size_t width, size_t height, RGBA bottom, RGBA top)
{
    std::vector<unsigned char> rows(width * height * 4);
    for (size_t y = 0; y < height; y++) {
        // Row 0 is the top. With an odd height the extra row gets the bottom colour: height 3
        // gives 3 / 2 = 1 row of top and 2 of bottom, and height 1 is all bottom.
        const RGBA c = y < height / 2 ? top : bottom;
        for (size_t x = 0; x < width; x++) {
            unsigned char *p = &rows[(y * width + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    }
    CGImageRef image = CGImageCreateWithRGBA(width, height, rows.data(), width * 4);
    CIImage *made = CIImage::imageWithCGImage(image);
    CGImageRelease(image);
    return made;
}

CIImage *Picture(size_t width, size_t height, RGBA c)
{
    return Picture(width, height, c, c);
}

// The pixel at x, y counted from the top.
RGBA At(const CIImage *image, size_t x, size_t y)
{
    // Takes the row length from the extent, so it relies on rows without padding.
    const unsigned char *p =
        CGImageGetRGBAData(image->CGImage()) + (y * image->extentWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Allows a difference of 1 per component, which lets a half such as 127.5 round either way.
void ExpectNear(RGBA expected, RGBA actual)
{
    EXPECT_NEAR(expected.r, actual.r, 1);
    EXPECT_NEAR(expected.g, actual.g, 1);
    EXPECT_NEAR(expected.b, actual.b, 1);
    EXPECT_NEAR(expected.a, actual.a, 1);
}

const RGBA kRed = {255, 0, 0, 255};
const RGBA kBlue = {0, 0, 255, 255};
const RGBA kClear = {0, 0, 0, 0};

// Without a time, at the default.
CIImage *Dissolve(CIImage *from, CIImage *to, std::optional<double> time)
{
    CIFilter *filter = CIFilter::filterWithName("CIDissolveTransition");
    filter->setImage(from, "inputImage");
    filter->setImage(to, "inputTargetImage");
    // Leaving the key unset tests the filter's own default, which passing 0 would not.
    if (time) {
        filter->setNumber(*time, "inputTime");
    }
    return filter->outputImage();
}

// Time is the share of the target picture. At 0.25 red keeps 255 * 0.75 = 191.25 and blue gets 255
// * 0.25 = 63.75. Finite times outside 0 to 1 go to the nearer end, even one as large as 2 to the
// power 31, whereas infinity is treated like NaN and gives the default, which is red, not the blue
// that clamping would give.
TEST(CIFilterTest, ADissolveMixesThePicturesByTime)
{
    NSAutoreleasePool pool;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double time;
        RGBA expected;
    } cases[] = {
        {0, kRed},
        {1, kBlue},
        {0.25, {191, 0, 64, 255}},
        {-3, kRed},  // clamped
        {7, kBlue},
        {nan, kRed},  // the default
        {inf, kRed},
        {std::ldexp(1.0, 31), kBlue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        CIImage *out =
            Dissolve(Picture(4, 4, kRed), Picture(4, 4, kBlue), c.time);
        ASSERT_NE(nullptr, out);
        ExpectNear(c.expected, At(out, 1, 1));
    }
    CIImage *unset = Dissolve(Picture(2, 2, kRed), Picture(2, 2, kBlue), std::nullopt);
    ExpectNear(kRed, At(unset, 0, 0));
}

// The result is as wide as the wider picture and as high as the higher one, here 4 x 2. Where a
// picture does not reach, it counts as clear.
TEST(CIFilterTest, ADissolveOfPicturesOfOtherSizesCoversBothFromTheBottomLeft)
{
    NSAutoreleasePool pool;
    // 2 x 2 red with a 4 x 1 blue strip, half way: the strip lies along the bottom row.
    CIImage *out =
        Dissolve(Picture(2, 2, kRed), Picture(4, 1, kBlue), 0.5);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(4u, out->extentWidth());
    EXPECT_EQ(2u, out->extentHeight());
    ExpectNear({128, 0, 127, 255}, At(out, 0, 1));  // both
    // Only alpha drops to half; red stays at 255 because the samples are not premultiplied.
    ExpectNear({255, 0, 0, 128}, At(out, 1, 0));    // red alone, half covered
    ExpectNear({0, 0, 255, 128}, At(out, 3, 1));    // blue alone
    ExpectNear(kClear, At(out, 3, 0));              // neither
}

// Each colour is raised to the power on a scale of 0 to 1: 128 / 255 squared is about 0.252, which
// gives 64, while 0 and 255 stay put. At power -1 the middle value goes to about 1.99 and is cut
// back to 255, and the zero component ends up at 255 as well.
TEST(CIFilterTest, AGammaOfTwoDarkensTheMidtonesAndKeepsAlpha)
{
    NSAutoreleasePool pool;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> power;  // unset: the default
        RGBA expected;
    } cases[] = {
        {2.0, {64, 255, 0, 128}},
        {1.0, {128, 255, 0, 128}},
        {nan, {128, 255, 0, 128}},   // the default, 1
        {-1, {255, 255, 255, 128}},  // 1 / 0 stays white
        {std::nullopt, {128, 255, 0, 128}},
    };
    for (const Case &c : cases) {
        CIFilter *filter = CIFilter::filterWithName("CIGammaAdjust");
        filter->setImage(Picture(2, 2, {128, 255, 0, 128}), "inputImage");
        if (c.power) {
            filter->setNumber(*c.power, "inputPower");
        }
        CIImage *out = filter->outputImage();
        ASSERT_NE(nullptr, out);
        ExpectNear(c.expected, At(out, 0, 0));
    }
    // A clear pixel has to stay clear in all four components, not just in alpha.
    CIFilter *clear = CIFilter::filterWithName("CIGammaAdjust");
    clear->setImage(Picture(1, 1, kClear), "inputImage");
    clear->setNumber(2, "inputPower");
    ExpectNear(kClear, At(clear->outputImage(), 0, 0));
}

// The steps share one filter and build on each other, so their order matters: the first picture
// stays set until the last step takes it away.
TEST(CIFilterTest, UnknownNamesAndMissingImagesGiveNothing)
{
    NSAutoreleasePool pool;
    EXPECT_EQ(nullptr, CIFilter::filterWithName("CINoSuchFilter"));
    CIFilter *dissolve = CIFilter::filterWithName("CIDissolveTransition");
    dissolve->setImage(Picture(1, 1, kRed), "inputImage");
    EXPECT_EQ(nullptr, dissolve->outputImage()) << "no target image";
    // An image under an unknown key is accepted without a crash but does not stand in for the
    // missing target.
    dissolve->setImage(Picture(1, 1, kBlue), "inputNoSuchKey");
    EXPECT_EQ(nullptr, dissolve->outputImage());
    dissolve->setImage(Picture(1, 1, kBlue), "inputTargetImage");
    EXPECT_NE(nullptr, dissolve->outputImage());
    dissolve->setImage(nullptr, "inputImage");
    EXPECT_EQ(nullptr, dissolve->outputImage());
}

TEST(CIImageTest, AFlipMirrorsTheRowsAndKeepsTheExtent)
{
    NSAutoreleasePool pool;
    // Height 1 has no other row to swap with, height 3 has a middle row that stays in place, and
    // 128 is an even height.
    for (size_t height : {1u, 3u, 128u}) {
        // Blue is on top and red below, so at heights 3 and 128 a flip that did nothing would fail
        // the row comparison.
        CIImage *image = Picture(2, height, kRed, kBlue);
        CIImage *flipped = image->imageByFlippingVertically();
        ASSERT_NE(nullptr, flipped);
        EXPECT_EQ(height, flipped->extentHeight());
        EXPECT_EQ(2u, flipped->extentWidth());
        for (size_t y = 0; y < height; y++) {
            // Row y must land at height - 1 - y: with height 3, row 0 is compared with row 2.
            ExpectNear(At(image, 1, y), At(flipped, 1, height - 1 - y));
        }
    }
}

}  // namespace
