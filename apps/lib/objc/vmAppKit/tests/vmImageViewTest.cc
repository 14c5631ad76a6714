// The image cell and view: the stacked and topology layouts by their numbers, the stack's
// z-order and its cycling by a click, pixels of drawn cards, the badge and the drag image,
// the placeholders, and the PNG files a drop writes, decoded here from their bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "appKitDrawing.h"
#include "scriptedUser.h"
#include "testSupport.h"
#include "vmImageView.h"
#include "vmLayout.h"

namespace {

using ombrix::test::ReadFile;
using ombrix::test::TempDir;
using Rects = std::vector<NSRect>;
using Colour = std::vector<int>;

NSImage *Solid(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> rgba;
    for (int i = 0; i < w * h; i++) {
        rgba.insert(rgba.end(), {r, g, b, 255});
    }
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithPixels(w, h, rgba);
    auto *image = (new NSImage)->initWithSize(NSMakeSize(w, h));
    image->addRepresentation(rep);
    return static_cast<NSImage *>(image->autorelease());
}

// A bitmap of the size with the cell drawn into it; colours read at points, y up.
struct Drawing {
    Drawing(int w, int h)
        : bitmap(NSBitmapImageRep::imageRepWithPixels(w, h, std::vector<unsigned char>(w * h * 4)))
    {
    }
    void draw(const std::function<void()> &body)
    {
        NSGraphicsContext::setCurrentContext(
            NSGraphicsContext::graphicsContextWithBitmapImageRep(bitmap));
        body();
        NSGraphicsContext::setCurrentContext(nullptr);
    }
    Colour at(int x, int y) const { return ColourOf(bitmap, x, y); }
    static Colour ColourOf(const NSBitmapImageRep *rep, int x, int y)
    {
        const unsigned char *p =
            rep->bitmapBytes() + (rep->pixelsHigh() - 1 - y) * rep->bytesPerRow() + x * 4;
        return {p[0], p[1], p[2]};
    }
    NSBitmapImageRep *bitmap;
};

const Colour kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kYellow = {255, 255, 0};

// Decodes an 8-bit RGBA or RGB PNG (not interlaced) to RGBA rows, top first; empty when the
// bytes are anything else.
struct Png {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
};
Png DecodePng(const std::string &bytes)
{
    Png out;
    auto be32 = [&](size_t at) {
        return (uint32_t)(unsigned char)bytes[at] << 24 |
               (uint32_t)(unsigned char)bytes[at + 1] << 16 |
               (uint32_t)(unsigned char)bytes[at + 2] << 8 | (uint32_t)(unsigned char)bytes[at + 3];
    };
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return out;
    }
    std::string idat;
    unsigned channels = 0;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length = be32(at);
        const std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size()) {
            return Png();
        }
        const size_t data = at + 8;
        if (type == "IHDR") {
            out.width = be32(data);
            out.height = be32(data + 4);
            const int depth = bytes[data + 8], colour = bytes[data + 9],
                      interlace = bytes[data + 12];
            if (depth != 8 || interlace != 0 || (colour != 6 && colour != 2)) {
                return Png();
            }
            channels = colour == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            idat += bytes.substr(data, length);
        }
        at += 12 + length;
    }
    const size_t stride = out.width * channels;
    std::vector<unsigned char> raw((stride + 1) * out.height);
    uLongf rawLength = raw.size();
    if (channels == 0 ||
        uncompress(raw.data(), &rawLength, (const Bytef *)idat.data(), idat.size()) != Z_OK ||
        rawLength != raw.size()) {
        return Png();
    }
    std::vector<unsigned char> prior(stride), row(stride);
    for (unsigned y = 0; y < out.height; y++) {
        const unsigned char *line = &raw[y * (stride + 1)];
        for (size_t i = 0; i < stride; i++) {
            const int a = i >= channels ? row[i - channels] : 0, b = prior[i],
                      c = i >= channels ? prior[i - channels] : 0;
            int value = line[1 + i];
            switch (line[0]) {
                case 1:
                    value += a;
                    break;
                case 2:
                    value += b;
                    break;
                case 3:
                    value += (a + b) / 2;
                    break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                              pc = std::abs(p - c);
                    value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
            }
            row[i] = (unsigned char)value;
        }
        for (unsigned x = 0; x < out.width; x++) {
            for (unsigned k = 0; k < 4; k++) {
                out.rgba.push_back(k < channels ? row[x * channels + k] : 255);
            }
        }
        prior = row;
    }
    return out;
}

class Delegate : public VMImageViewDelegate {
public:
    bool allowInteractionForImageView(VMImageView *) override { return allow; }
    std::vector<std::string> fileNamesForDropDestination(const std::string &folder,
                                                         const std::string &extension,
                                                         VMImageView *) override
    {
        asked.push_back(folder + " " + extension);
        return names;
    }
    bool allow = true;
    std::vector<std::string> names;
    std::vector<std::string> asked;
};

// The numbers of the layouts: the step and the shadow follow the frame within their limits,
// the shadow margins are the shadow size across and 1.5 times it (rounded down) vertically,
// and a zero frame stands for the union of the rects at the origin.
TEST(VMImageCellLayout, StepShadowAndMarginsFollowTheFrame)
{
    const struct {
        NSRect frame;
        CGFloat step, shadow, margin;
    } cases[] = {
        {NSMakeRect(0, 0, 100, 50), 3, 3, 4},
        {NSMakeRect(0, 0, 500, 400), 13, 7, 10},  // 24 and 0.06 × 400 clamped
        {NSMakeRect(0, 0, 20, 20), 2, 2, 3},      // both below their least
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.shadow, VMImageCellShadowSize(c.frame, 0, 1)) << c.frame.size.width;
        Rects two = VMImageCellStackedLayout(
            c.frame, {NSMakeRect(0, 0, 4, 3), NSMakeRect(0, 0, 4, 3)}, 0, true);
        ASSERT_EQ(2u, two.size());
        EXPECT_EQ(c.step, two[1].origin.x - two[0].origin.x) << c.frame.size.width;
        EXPECT_EQ(c.step, NSMaxY(two[1]) - NSMaxY(two[0])) << c.frame.size.width;
        // A very wide and a very tall rect reach the side margins and the vertical ones.
        Rects wide = VMImageCellTopologyLayout(c.frame, {NSMakeRect(0, 0, 10000, 1)}, true);
        EXPECT_EQ(c.shadow, wide[0].origin.x) << c.frame.size.width;
        Rects tall = VMImageCellTopologyLayout(c.frame, {NSMakeRect(0, 0, 1, 10000)}, true);
        EXPECT_EQ(c.margin, tall[0].origin.y) << c.frame.size.width;
        EXPECT_DOUBLE_EQ(c.frame.size.height - 2 * c.margin, tall[0].size.height)
            << c.frame.size.width;
    }
    // Behind the front, each card casts a smaller shadow: (count - index) / count of it.
    EXPECT_EQ(4, VMImageCellShadowSize(NSMakeRect(0, 0, 500, 400), 1, 2));

    Rects screens = {NSMakeRect(100, 50, 640, 480), NSMakeRect(740, 50, 320, 240)};
    EXPECT_EQ((Rects{NSMakeRect(0, 0, 640, 480), NSMakeRect(640, 0, 320, 240)}),
              VMImageCellTopologyLayout(NSRect(), screens, false));
}

class VMImageViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 200, 150), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        view = (new VMImageView)->initWithFrame(NSMakeRect(0, 0, 200, 150));
        window->contentView()->addSubview(view);
        view->setDelegate(&delegate);
        cell()->setHasShadow(false);
        cell()->setShineFraction(0);
        cell()->setDimnessFraction(0);
    }
    void TearDown() override
    {
        view->removeFromSuperview();
        view->setDelegate(nullptr);
        view->release();
        window->close();
        window->release();
    }
    VMImageCell *cell() const { return view->cell(); }
    Drawing drawn()
    {
        Drawing d(200, 150);
        d.draw([&] { view->drawRect(view->bounds()); });
        return d;
    }

    NSAutoreleasePool pool;
    ScriptedUser user;
    Delegate delegate;
    NSWindow *window = nullptr;
    VMImageView *view = nullptr;
    NSImage *red = Solid(40, 30, 255, 0, 0), *green = Solid(40, 30, 0, 255, 0),
            *blue = Solid(40, 30, 0, 0, 255);
};

// Three stacked images with the second in front: drawn from the back, the first, the third,
// then the second on top; a click on the pictures brings the third to the front, and new
// images start again from the first.
TEST_F(VMImageViewTest, TheStackIsDrawnFromTheBackAndAClickCyclesIt)
{
    EXPECT_TRUE(cell()->useStackedLayout());
    cell()->setImages({red, green, blue});
    cell()->cycleImages();
    ASSERT_EQ(1u, cell()->frontMostImageIndex());
    EXPECT_EQ((std::vector<NSImage *>{green, blue, red}), cell()->imagesInZOrder());

    Rects cards = cell()->layoutForFrame(view->bounds());
    ASSERT_EQ(3u, cards.size());
    Drawing d = drawn();
    // The front card's lower left shows it alone; the back card's upper right shows it alone;
    // where the middle card lies over the back one, the middle one shows.
    EXPECT_EQ(kGreen, d.at((int)cards[0].origin.x + 2, (int)cards[0].origin.y + 2));
    EXPECT_EQ(kRed, d.at((int)NSMaxX(cards[2]) - 2, (int)NSMaxY(cards[2]) - 2));
    EXPECT_EQ(kBlue, d.at((int)NSMaxX(cards[1]) - 2, (int)NSMaxY(cards[1]) - 2));

    view->setNeedsDisplay(false);
    const NSPoint onFront = NSMakePoint(cards[0].origin.x + 5, cards[0].origin.y + 5);
    user.click(window, onFront);
    EXPECT_TRUE(view->mouseDownOnImages());
    EXPECT_EQ(2u, cell()->frontMostImageIndex());
    EXPECT_TRUE(view->needsDisplay());

    // Outside the pictures, or without interaction, a click changes nothing.
    user.click(window, NSMakePoint(1, 149));
    EXPECT_FALSE(view->mouseDownOnImages());
    delegate.allow = false;
    user.click(window, onFront);
    EXPECT_EQ(2u, cell()->frontMostImageIndex());

    cell()->setImages({red, green, blue});
    EXPECT_EQ(2u, cell()->frontMostImageIndex());  // the same images: nothing
    cell()->setImages({blue, red});
    EXPECT_EQ(0u, cell()->frontMostImageIndex());
}

// One image never cycles and so never asks for a redisplay.
TEST_F(VMImageViewTest, OneImageDoesNotCycle)
{
    cell()->setImages({red});
    view->setNeedsDisplay(false);
    cell()->cycleImages();
    EXPECT_EQ(0u, cell()->frontMostImageIndex());
    EXPECT_FALSE(view->needsDisplay());
}

// Side by side the topologies place the pictures; a set of topologies that does not have one
// rect per image counts as none (the row of the images' sizes).
TEST_F(VMImageViewTest, TopologiesOfAnotherCountThanTheImagesAreIgnored)
{
    cell()->setUseStackedLayout(false);
    cell()->setImages({red, green});
    const Rects row = {NSMakeRect(0, 37.5, 100, 75), NSMakeRect(100, 37.5, 100, 75)};
    EXPECT_EQ(row, cell()->layoutForFrame(NSMakeRect(0, 0, 200, 150)));
    cell()->setTopologies({NSMakeRect(0, 0, 40, 30), NSMakeRect(0, 30, 40, 30)});
    Rects placed = cell()->layoutForFrame(NSMakeRect(0, 0, 200, 150));
    EXPECT_EQ(placed[0].origin.x, placed[1].origin.x);
    EXPECT_EQ(NSMaxY(placed[0]), placed[1].origin.y);
    cell()->setTopologies(
        {NSMakeRect(0, 0, 40, 30), NSMakeRect(0, 30, 40, 30), NSMakeRect(0, 60, 40, 30)});
    EXPECT_EQ(row, cell()->layoutForFrame(NSMakeRect(0, 0, 200, 150)));
    EXPECT_EQ(NSMakeSize(200, 75), cell()->preferredSize());
}

// The preferred size is that of the layout for the view's bounds, not the pictures' own.
TEST_F(VMImageViewTest, ThePreferredSizeIsTheLayoutsForTheViewsBounds)
{
    cell()->setUseStackedLayout(false);
    cell()->setImages({red, green});
    cell()->setTopologies({NSMakeRect(0, 0, 40, 30), NSMakeRect(40, 10, 40, 30)});
    const struct {
        NSSize bounds;
        NSSize preferred;
    } cases[] = {
        {{200, 150}, {200, 100}},  // 80 x 40 widened to the bounds' width
        {{100, 200}, {100, 50}},
        {{40, 40}, {40, 20}},  // narrower than the pictures
    };
    for (const auto &c : cases) {
        view->setFrame(NSRect{{0, 0}, c.bounds});
        EXPECT_EQ(c.preferred, cell()->preferredSize())
            << c.bounds.width << " x " << c.bounds.height;
    }
}

// The badge is drawn over the front picture only, and never into the drag image.
TEST_F(VMImageViewTest, TheBadgeShowsOnTheFrontOnlyAndNotInTheDragImage)
{
    cell()->setImages({red, green});
    cell()->setBadge(Solid(40, 30, 255, 255, 0));
    Rects cards = cell()->layoutForFrame(view->bounds());
    const NSPoint front = {cards[0].origin.x + 2, cards[0].origin.y + 2};
    const NSPoint back = {NSMaxX(cards[1]) - 2, NSMaxY(cards[1]) - 2};
    Drawing d = drawn();
    EXPECT_EQ(kYellow, d.at((int)front.x, (int)front.y));
    EXPECT_EQ(kGreen, d.at((int)back.x, (int)back.y));

    NSImage *dragged = view->dragImageOfBounds();
    ASSERT_NE(nullptr, dragged);
    EXPECT_EQ(view->bounds().size, dragged->size());
    auto *rep = static_cast<NSBitmapImageRep *>(dragged->representations().at(0));
    EXPECT_EQ(kRed, Drawing::ColourOf(rep, (int)front.x, (int)front.y));
    EXPECT_EQ(kGreen, Drawing::ColourOf(rep, (int)back.x, (int)back.y));
}

// The finish: the shadow darkens below a card, the shine lightens its upper part, the
// dimming darkens its edges; the placeholders are painted as their gradients.
TEST_F(VMImageViewTest, TheFinishAndThePlaceholdersArePainted)
{
    cell()->setUseStackedLayout(false);
    cell()->setHasShadow(true);
    cell()->setShineFraction(1);
    cell()->setDimnessFraction(1);
    cell()->setImages({Solid(40, 30, 128, 128, 128)});
    Rects placed = cell()->layoutForFrame(view->bounds());
    Drawing d = drawn();
    const NSRect r = placed[0];
    const int midX = (int)(r.origin.x + r.size.width / 2);
    EXPECT_GT(d.at(midX, (int)NSMaxY(r) - 8)[0], 128 + 20);  // shine
    EXPECT_LT(d.at((int)r.origin.x + 1, (int)(r.origin.y + r.size.height * 0.2))[0],
              128 - 20);                                                     // dimming
    EXPECT_EQ(128, d.at(midX, (int)(r.origin.y + r.size.height * 0.4))[0]);  // neither
    EXPECT_EQ(Colour({0, 0, 0}), d.at(0, 0));                                // no shadow far off
    EXPECT_EQ(Colour({0, 0, 0}), d.at(midX, (int)r.origin.y - 2));  // background stays clear
    // The shadow is drawn at alpha: read it back from the alpha channel below the card.
    const unsigned char *below = d.bitmap->bitmapBytes() +
                                 (149 - ((int)r.origin.y - 2)) * d.bitmap->bytesPerRow() + midX * 4;
    EXPECT_GT(below[3], 40);

    cell()->setHasShadow(false);
    cell()->setImages({VMImageCellSharedImage2()});
    EXPECT_EQ(NSMakeSize(16, 10), VMImageCellSharedImage2()->size());
    placed = cell()->layoutForFrame(view->bounds());
    d = drawn();
    const Colour bottom = d.at(midX, (int)placed[0].origin.y + 1);
    EXPECT_NEAR(176, bottom[0], 3);
    EXPECT_EQ(bottom[0], bottom[2]);

    cell()->setImages({VMImageCellSharedImage1()});
    d = drawn();
    EXPECT_NEAR(15, d.at((int)placed[0].origin.x + 1, (int)placed[0].origin.y + 5)[0], 3);
    EXPECT_NEAR(0, d.at((int)NSMaxX(placed[0]) - 2, (int)placed[0].origin.y + 5)[0], 3);
}

// A drop writes each image as a PNG under the delegate's name, decoding to its pixels; names
// that are not one per image write nothing; a name that is not one component, or one taken,
// is not written.
TEST_F(VMImageViewTest, ADropWritesOnePngPerImageUnderTheDelegatesNames)
{
    TempDir folder;
    cell()->setImages({red, Solid(3, 2, 10, 20, 30), blue});
    delegate.names = {"a.png", "b.png"};
    EXPECT_TRUE(view->namesOfPromisedFilesDroppedAtDestination(folder.path()).empty());
    EXPECT_EQ(std::vector<std::string>{folder.path() + " png"}, delegate.asked);
    struct stat st;
    EXPECT_NE(0, stat((folder.path() + "/a.png").c_str(), &st));

    mkdir((folder.path() + "/sub").c_str(), 0700);
    ASSERT_EQ(0, symlink("/nonexistent-target", (folder.path() + "/c.png").c_str()));
    delegate.names = {"a.png", "b.png", "c.png"};
    EXPECT_EQ((std::vector<std::string>{"a.png", "b.png"}),
              view->namesOfPromisedFilesDroppedAtDestination(folder.path()));
    Png b = DecodePng(ReadFile(folder.path() + "/b.png"));
    ASSERT_EQ(3u, b.width);
    ASSERT_EQ(2u, b.height);
    for (size_t i = 0; i < b.rgba.size(); i += 4) {
        EXPECT_EQ((std::vector<unsigned char>{10, 20, 30, 255}),
                  std::vector<unsigned char>(b.rgba.begin() + i, b.rgba.begin() + i + 4));
    }
    EXPECT_EQ(40u, DecodePng(ReadFile(folder.path() + "/a.png")).width);

    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"../x.png", "sub/y.png", ".."}, {"a.png", "", "."}}) {
        delegate.names = bad;
        EXPECT_TRUE(view->namesOfPromisedFilesDroppedAtDestination(folder.path()).empty());
    }
    struct stat parent;
    EXPECT_NE(0, stat((folder.path() + "/../x.png").c_str(), &parent));
    EXPECT_NE(0, stat((folder.path() + "/sub/y.png").c_str(), &parent));
}

// A drag starts only after a press on the pictures: not without a press, nor after a press
// beside them.
TEST_F(VMImageViewTest, ADragNeedsAPressOnThePictures)
{
    cell()->setUseStackedLayout(false);
    cell()->setImages({Solid(80, 20, 255, 0, 0)});
    const Rects placed = cell()->layoutForFrame(view->bounds());  // a band across the middle
    const NSPoint on = {placed[0].origin.x + 3, placed[0].origin.y + 3};
    const NSPoint beside = {5, NSMaxY(placed[0]) + 5};
    ASSERT_FALSE(VMPointInRects(beside, placed));
    const long number = window->windowNumber();
    const struct {
        const char *name;
        const NSPoint *press;  // nil: none
        bool drags;
    } cases[] = {
        {"no press", nullptr, false},
        {"a press beside", &beside, false},
        {"a press on", &on, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.press != nullptr) {
            view->mouseDown(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, *c.press, 0, number, 1));
        }
        view->mouseDragged(NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, on, 0, number, 1));
        EXPECT_EQ(c.drags, NSCurrentPromisedFilesDrag() != nullptr);
        if (NSCurrentPromisedFilesDrag() != nullptr) {
            NSCancelPromisedFilesDrag();
        }
    }
}

// A drag from the pictures with interaction allowed carries the images as promised PNG files
// from the view's bounds; a drop on a folder asks the delegate there.
TEST_F(VMImageViewTest, ADragFromThePicturesPromisesPngFiles)
{
    cell()->setImages({red});
    Rects cards = cell()->layoutForFrame(view->bounds());
    const NSPoint on = {cards[0].origin.x + 3, cards[0].origin.y + 3};
    user.sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseDown, on, 0, window->windowNumber(), 1));
    user.sendEvent(
        NSEvent::mouseEvent(NSEventTypeLeftMouseDragged, on, 0, window->windowNumber(), 1));
    const NSPromisedFilesDrag *drag = NSCurrentPromisedFilesDrag();
    ASSERT_NE(nullptr, drag);
    EXPECT_EQ(std::vector<std::string>{"png"}, drag->types);
    EXPECT_EQ(view->bounds(), drag->rect);
    EXPECT_EQ(NSDragOperationMove, view->draggingSourceOperationMaskForLocal(false));
    EXPECT_TRUE(view->ignoreModifierKeysWhileDragging());
    TempDir folder;
    delegate.names = {"shot.png"};
    EXPECT_EQ(std::vector<std::string>{"shot.png"}, NSDropPromisedFiles(folder.path()));
    user.sendEvent(NSEvent::mouseEvent(NSEventTypeLeftMouseUp, on, 0, window->windowNumber(), 1));
}

}  // namespace
