/*
 * Runs Core Image filters by name on tiny pictures and checks the pixels that come out, mostly to
 * within one step of rounding. Image wraps the raw samples, a test sets the filter's inputs by
 * key, and PixelAt reads the picture that outputImage returns, with y counted from the top. The
 * tests do not release filters or CIImage objects by hand; the fixture's autorelease pool spans
 * each test body.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "quartzCIImage.h"

namespace {

using RGBA = std::array<int, 4>;

// An image of w x h pixels, rows top first.
CIImage *Image(size_t w, size_t h, const std::vector<RGBA> &pixels)
{
    std::vector<unsigned char> rows;
    for (const RGBA &p : pixels) {
        // Each int is narrowed to a byte here, so components must lie between 0 and 255.
        rows.insert(rows.end(), p.begin(), p.end());
    }
    CGImageRef image = CGImageCreateWithRGBA(w, h, rows.data(), w * 4);
    CIImage *out = CIImage::imageWithCGImage(image);
    // Gives up only the reference from creation; the pixels are still read later through
    // CGImage().
    CGImageRelease(image);
    return out;
}

RGBA PixelAt(const CIImage *image, size_t x, size_t y)
{
    // Relies on rows that follow one another without padding: in a picture 15 wide, pixel (7, 7)
    // starts at byte (7 * 15 + 7) * 4 = 448.
    const unsigned char *p =
        CGImageGetRGBAData(image->CGImage()) + (y * image->extentWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void ExpectNear(const RGBA &got, const RGBA &want)
{
    for (int c = 0; c < 4; c++) {
        EXPECT_LE(std::abs(got[c] - want[c]), 1) << "component " << c << ": " << got[c]
                                                 << " against " << want[c];
    }
}

class QuartzCIFilter : public ::testing::Test {
protected:
    NSAutoreleasePool pool;
};

TEST_F(QuartzCIFilter, PixelOperationsOfEachFilter)
{
    struct Case {
        const char *filter;
        void (*set)(CIFilter *f);
        // The single pixel put in and the one expected. A brightness of 0.1 adds 0.1 * 255 = 25.5,
        // so 100 becomes 125.5 and is expected as 126. A fully clear pixel is expected to lose its
        // colour too.
        RGBA in, want;
    } cases[] = {
        // Rec. 709 grey level of (200, 100, 50): 117.6.
        {"CIColorMonochrome",
         [](CIFilter *f) { f->setColor({1, 1, 1, 1}, "inputColor"); },
         {200, 100, 50, 255},
         {118, 118, 118, 255}},
        {"CIColorMonochrome",
         [](CIFilter *f) {
             f->setColor({1, 1, 1, 1}, "inputColor");
             // At intensity 0 the source colour has to come through unchanged, and the alpha of
             // 128 shows that transparency is kept.
             f->setNumber(0, "inputIntensity");
         },
         {200, 100, 50, 128},
         {200, 100, 50, 128}},
        {"CIColorControls",
         [](CIFilter *f) { f->setNumber(0.1, "inputBrightness"); },
         {100, 100, 100, 255},
         {126, 126, 126, 255}},
        {"CIColorControls",
         [](CIFilter *f) { f->setNumber(0, "inputSaturation"); },
         {200, 100, 50, 255},
         {118, 118, 118, 255}},
        {"CIColorControls", [](CIFilter *) {}, {10, 20, 30, 0}, {0, 0, 0, 0}},
        {"CIGaussianBlur",
         [](CIFilter *f) { f->setNumber(0, "inputRadius"); },
         {1, 2, 3, 255},
         {1, 2, 3, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter);
        CIFilter *f = CIFilter::filterWithName(c.filter);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name(), c.filter);
        c.set(f);
        f->setImage(Image(1, 1, {c.in}), "inputImage");
        CIImage *out = f->outputImage();
        ASSERT_NE(out, nullptr);
        ExpectNear(PixelAt(out, 0, 0), c.want);
    }
}

TEST_F(QuartzCIFilter, BlurSpreadsAPointAndKeepsItsWeightInsideTheExtent)
{
    const size_t n = 15;
    std::vector<RGBA> pixels(n * n, RGBA{0, 0, 0, 0});
    // The point sits 7 pixels from each edge, so at radius 1 practically none of its weight falls
    // outside the picture.
    pixels[7 * n + 7] = {255, 255, 255, 255};
    CIFilter *f = CIFilter::filterWithName("CIGaussianBlur");
    // Checks the default before the next line replaces it.
    EXPECT_EQ(f->numberForKey("inputRadius"), 10.0);
    f->setNumber(1, "inputRadius");
    f->setImage(Image(n, n, pixels), "inputImage");
    CIImage *out = f->outputImage();
    ASSERT_NE(out, nullptr);
    // The centre keeps (1 / 2.5066)^2 of the point; neighbours are symmetric and white.
    ExpectNear(PixelAt(out, 7, 7), {255, 255, 255, 41});
    EXPECT_EQ(PixelAt(out, 6, 7), PixelAt(out, 8, 7));
    EXPECT_EQ(PixelAt(out, 7, 6), PixelAt(out, 7, 8));
    // The neighbour is partly transparent but still fully white. Averaging the colours without
    // weighting them by alpha would mix in the black of the clear pixels and darken it.
    EXPECT_EQ(PixelAt(out, 6, 7)[0], 255);
    EXPECT_EQ(PixelAt(out, 0, 0)[3], 0);
    int alpha = 0;
    for (size_t y = 0; y < n; y++) {
        for (size_t x = 0; x < n; x++) {
            alpha += PixelAt(out, x, y)[3];
        }
    }
    // Spreading the point keeps the alpha total at 255 in exact arithmetic. The 225 pixels are
    // stored as whole numbers, so the sum may drift by up to 12.
    EXPECT_NEAR(alpha, 255, 12);
}

TEST_F(QuartzCIFilter, SourceOverBlendsAndAlignsLowerLeftCorners)
{
    CIFilter *f = CIFilter::filterWithName("CISourceOverCompositing");
    f->setImage(Image(1, 1, {{255, 0, 0, 128}}), "inputImage");
    EXPECT_EQ(f->outputImage(), nullptr);  // no background yet
    f->setImage(Image(2, 2, std::vector<RGBA>(4, RGBA{0, 0, 255, 255})), "inputBackgroundImage");
    CIImage *out = f->outputImage();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->extentWidth(), 2u);
    ASSERT_EQ(out->extentHeight(), 2u);
    // Row 1 is the bottom one, where the 1 x 1 picture lands. Red at alpha 128 gives 255 * 128 /
    // 255 = 128, and the blue behind it keeps 255 * 127 / 255 = 127.
    ExpectNear(PixelAt(out, 0, 1), {128, 0, 127, 255});  // bottom left: blended
    ExpectNear(PixelAt(out, 0, 0), {0, 0, 255, 255});
    ExpectNear(PixelAt(out, 1, 1), {0, 0, 255, 255});
}

TEST_F(QuartzCIFilter, UnknownNamesAndMissingImagesGiveNil)
{
    EXPECT_EQ(CIFilter::filterWithName("CINoSuchFilter"), nullptr);
    CIFilter *f = CIFilter::filterWithName("CIColorMonochrome");
    EXPECT_EQ(f->outputImage(), nullptr);
    f->setImage(Image(1, 1, {{1, 1, 1, 1}}), "inputImage");
    // Setting null takes the earlier image away, so the filter is back to having no input.
    f->setImage(nullptr, "inputImage");
    EXPECT_EQ(f->outputImage(), nullptr);
    // Defaults come back; images stay.
    f->setNumber(0.5, "inputIntensity");
    f->setImage(Image(1, 1, {{1, 1, 1, 1}}), "inputImage");
    // The intensity was changed to 0.5 above, so reading 1.0 afterwards shows that the defaults
    // were really restored.
    f->setDefaults();
    EXPECT_EQ(f->numberForKey("inputIntensity"), 1.0);
    EXPECT_NE(f->imageForKey("inputImage"), nullptr);
}

}  // namespace
