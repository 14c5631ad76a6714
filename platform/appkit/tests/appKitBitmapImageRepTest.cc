// Bitmaps of images and their PNG encoding.
#include <gtest/gtest.h>

#include <string>

#include "appKitBitmapImageRep.h"
#include "appKitControls.h"
#include "cfLocale.h"
#include "testSupport.h"

namespace {

// A 4x3 RGB image.
const std::vector<unsigned char> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b,
    0x96, 0x39, 0x91, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68,
    0x70, 0x50, 0x80, 0x23, 0x06, 0x9c, 0x1c, 0x00, 0xd1, 0x67, 0x0a, 0x81, 0x65, 0xa6, 0x07,
    0x18, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(AppKitBitmapImageRepTest, AnEncodedBitmapDecodesToTheSamePixels)
{
    NSAutoreleasePool pool;
    NSImage *image = (new NSImage)->initWithData(kPng.data(), kPng.size());
    ASSERT_NE(nullptr, image);
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithImage(image);
    ASSERT_NE(nullptr, rep);
    EXPECT_EQ(4u, rep->pixelsWide());
    EXPECT_EQ(3u, rep->pixelsHigh());
    EXPECT_EQ(4u * 3u * 4u, rep->bitmapData().size());
    std::vector<unsigned char> png = rep->representationUsingType(NSBitmapImageFileTypePNG);
    NSImage *again = (new NSImage)->initWithData(png.data(), png.size());
    ASSERT_NE(nullptr, again);
    NSBitmapImageRep *repAgain = NSBitmapImageRep::imageRepWithImage(again);
    ASSERT_NE(nullptr, repAgain);
    EXPECT_EQ(rep->bitmapData(), repAgain->bitmapData());
    image->release();
    again->release();
}

TEST(AppKitBitmapImageRepTest, AnImageWithoutPixelsHasNoBitmap)
{
    NSAutoreleasePool pool;
    auto *empty = new NSImage;
    EXPECT_EQ(nullptr, NSBitmapImageRep::imageRepWithImage(empty));
    EXPECT_EQ(nullptr, NSBitmapImageRep::imageRepWithImage(nullptr));
    empty->release();
}

// A named image is read from the application's resources, by its file name or by the name
// of a ".png" file without it: nil when missing, not decodable, or no file.
TEST(AppKitBitmapImageRepTest, ANamedImageComesFromTheResources)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir resources;
    resources.write("icon.png", std::string(kPng.begin(), kPng.end()));
    resources.write("cut.png", std::string(kPng.begin(), kPng.begin() + 40));
    resources.write("empty.png", "");
    resources.write("folder.png/inside", "x");
    CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
    const struct {
        const char *name;
        int width;  // 0: nil
    } cases[] = {
        {"icon.png", 4}, {"icon", 4},       {"missing.png", 0}, {"cut.png", 0}, {"empty.png", 0},
        {"cut", 0},      {"folder.png", 0}, {"folder", 0},      {"", 0},
    };
    for (const auto &c : cases) {
        NSImage *image = NSImage::imageNamed(c.name);
        EXPECT_EQ(c.width, image != nullptr ? int(image->size().width) : 0) << c.name;
    }
    CFBundleSetMainBundleResourcesForTesting(nullptr);
}

// An image view given a name shows the image of that name, from the images named in the
// process or the resources, as imageNamed finds it; a name found nowhere shows none, not the
// image shown before.
TEST(AppKitBitmapImageRepTest, AnImageViewShowsTheImageItsNameFinds)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir resources;
    resources.write("icon.png", std::string(kPng.begin(), kPng.end()));
    CFBundleSetMainBundleResourcesForTesting(resources.path().c_str());
    NSImage *registered = (new NSImage)->initWithData(kPng.data(), kPng.size());
    ASSERT_NE(nullptr, registered);
    ASSERT_TRUE(registered->setName("registered"));
    auto *view =
        static_cast<NSImageView *>((new NSImageView)->initWithFrame(NSMakeRect(0, 0, 8, 8)));
    const struct {
        const char *name;
        bool shown;  // an image of 4 x 3
        bool theRegistered;
    } cases[] = {
        {"icon", true, false},     {"registered", true, true}, {"missing", false, false},
        {"icon.png", true, false}, {"", false, false},
    };
    for (const auto &c : cases) {
        view->setNeedsDisplay(false);
        view->setImageNamed(c.name);
        EXPECT_EQ(c.name, view->imageName());
        NSImage *image = view->image();
        EXPECT_EQ(c.shown ? 4 : 0, image != nullptr ? int(image->size().width) : 0) << c.name;
        EXPECT_EQ(c.theRegistered, image == registered) << c.name;
        EXPECT_TRUE(view->needsDisplay()) << c.name;
    }
    view->release();
    registered->release();
    CFBundleSetMainBundleResourcesForTesting(nullptr);
}

}  // namespace
