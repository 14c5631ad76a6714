/*
 * Answers display queries by finding the display among the current screens and working out its
 * pixel layout from the screen's depth on every call. A display that no screen carries and a depth
 * of zero or less both give zeros.
 */
#include "appKitDisplay.h"

#include "appKitScreen.h"

namespace {

struct Format {
    size_t bitsPerPixel;
    size_t bitsPerSample;
    size_t samplesPerPixel;
};

// 32: four 8-bit samples; 16: three 5-bit samples; any other depth divisible by three: three
// equal samples; the rest one sample. Pixels take the next of 8, 16 or 32 bits.
Format FormatOfDepth(int depth)
{
    if (depth <= 0) {
        return {0, 0, 0};
    }
    Format f{};
    // 32 and 16 do not divide by three, so without cases of their own they would come out as one
    // sample.
    if (depth == 32) {
        f.bitsPerSample = 8;
        f.samplesPerPixel = 4;
    } else if (depth == 16) {
        f.bitsPerSample = 5;
        f.samplesPerPixel = 3;
    } else if (depth % 3 == 0) {
        f.bitsPerSample = size_t(depth / 3);
        f.samplesPerPixel = 3;
    } else {
        f.bitsPerSample = size_t(depth);
        f.samplesPerPixel = 1;
    }
    // Depth 24 gives three 8-bit samples in 32 bits; depth 8 gives one 8-bit sample in 8 bits.
    f.bitsPerPixel = depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
    return f;
}

Format FormatOf(CGDirectDisplayID display)
{
    for (NSScreen *screen : NSScreen::screens()) {
        if (screen->displayID() == display) {
            return FormatOfDepth(screen->depth());
        }
    }
    return {0, 0, 0};
}

}  // namespace

CGDirectDisplayID CGMainDisplayID(void)
{
    const std::vector<NSScreen *> &screens = NSScreen::screens();
    return screens.empty() ? 0 : screens.front()->displayID();
}

size_t CGDisplayBitsPerPixel(CGDirectDisplayID display)
{
    return FormatOf(display).bitsPerPixel;
}

size_t CGDisplayBitsPerSample(CGDirectDisplayID display)
{
    return FormatOf(display).bitsPerSample;
}

size_t CGDisplaySamplesPerPixel(CGDirectDisplayID display)
{
    return FormatOf(display).samplesPerPixel;
}
