// Clipboard bytes for the tests of the host-guest exchanges: hex for the stand-in's log lines,
// a serialised clipboard of slots, and a small grey PNG.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appKitBitmapImageRep.h"
#include "cpClipboard.h"
#include "dynbuf.h"
#include "foundationObject.h"

namespace ombrix::test {

inline std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The clipboard of those slots (format, bytes), serialised as the guest sends one.
inline std::string SerialisedClipboard(const std::map<int, std::string> &slots)
{
    CPClipboard clip;
    CPClipboard_Init(&clip);
    for (const auto &[format, bytes] : slots) {
        EXPECT_TRUE(CPClipboard_SetItem(&clip, format, bytes.data(), bytes.size()));
    }
    DynBuf out;
    DynBuf_Init(&out);
    EXPECT_TRUE(CPClipboard_Serialize(&clip, &out));
    std::string bytes(out.data, out.size);
    DynBuf_Destroy(&out);
    CPClipboard_Destroy(&clip);
    return bytes;
}

// A PNG of width x height grey pixels of that alpha.
inline std::string GreyPng(unsigned width, unsigned height, unsigned char alpha = 0x80)
{
    NSAutoreleasePool pool;  // also before any test runs
    std::vector<unsigned char> pixels(size_t(width) * height * 4, 0x80);
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = alpha;
    }
    std::vector<unsigned char> png = NSBitmapImageRep::imageRepWithPixels(width, height, pixels)
                                         ->representationUsingType(NSBitmapImageFileTypePNG);
    return std::string(png.begin(), png.end());
}

}  // namespace ombrix::test
