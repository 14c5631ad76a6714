/*
 * Converts pixels between colour depths, a rectangle at a time or singly. Source values fall into
 * three classes: 15-bit, 16-bit, and 0x00RRGGBB, which also covers palette entries.
 * Raster_ConvertPixels checks the depths, prepares a shift-and-mask plan when the destination has
 * 8 bits or fewer, and picks a ConvertRect instance compiled for that pair of formats.
 * Raster_ConvertOnePixel uses the same ConvertValue, so both give the same colours, though the
 * single-pixel call may keep the top byte. The remaining functions describe formats or fill the
 * alpha byte.
 */
#include "rasterConv.h"

#include <string.h>

#include "log.h"
#include "rasterPixel.h"
#include "vm_assert.h"

enum { CONVERT_BUG = 1187 };

namespace {

// Channel masks (red, green, blue) of the packed 1-byte depths.
struct SmallMasks {
    uint32 mask[3];
};

// Red sits in the low bits for depth 8 but in the high bits for depth 6. The depth 3 masks are the
// top bit of each depth 8 channel. A null result also serves as the test for not being a small
// depth.
const SmallMasks *SmallDepthMasks(int32 depth)
{
    static const SmallMasks d3 = {{0x04, 0x20, 0x80}};
    static const SmallMasks d6 = {{0x30, 0x0C, 0x03}};
    static const SmallMasks d8 = {{0x07, 0x38, 0xC0}};
    switch (depth) {
    case 3: return &d3;
    case 6: return &d6;
    case 8: return &d8;
    default: return NULL;
    }
}

Bool IsDestinationDepth(int32 depth)
{
    return SmallDepthMasks(depth) != NULL || depth == 15 || depth == 16 || depth == 24 ||
           depth == 32;
}

Bool IsTrueColour(int32 depth)
{
    return depth == 24 || depth == 32;
}

// Per-call placement of source channels into a small depth.
struct SmallPlan {
    uint32 mask[3];
    int32 shift[3];
};

// A negative shift moves left, needed when the source channel lies below its target.
inline uint32 ShiftBy(uint32 v, int32 shift)
{
    return shift >= 0 ? v >> shift : v << -shift;
}

SmallPlan PlanSmall(int32 dstDepth, int32 srcClass)
{
    // Channel widths of the source value: 15-bit, 16-bit, or 0x00RRGGBB.
    static const int32 w15[3] = {15, 10, 5};
    static const int32 w16[3] = {16, 11, 5};
    static const int32 w32[3] = {24, 16, 8};
    // Each entry is the bit position just above a channel. For 0x00RRGGBB to depth 8, green has 16
    // and mask 0x38 is 6 bits long, so the shift is 10 and green's top three bits land on bits 3
    // to 5. The whole value 0x336699 becomes 0x99.
    const int32 *w = srcClass == 15 ? w15 : srcClass == 16 ? w16 : w32;
    SmallPlan plan;
    const SmallMasks *m = SmallDepthMasks(dstDepth);
    for (int c = 0; c < 3; c++) {
        plan.mask[c] = m->mask[c];
        plan.shift[c] = RasterMaskShift(w[c], m->mask[c]);
    }
    return plan;
}

inline uint32 PlaceSmall(const SmallPlan &p, uint32 v)
{
    return (ShiftBy(v, p.shift[0]) & p.mask[0]) | (ShiftBy(v, p.shift[1]) & p.mask[1]) |
           (ShiftBy(v, p.shift[2]) & p.mask[2]);
}

// Repeats the top bits at the bottom so the full range is reached: 31 gives 255 and 0 stays 0,
// where a plain shift would stop at 248.
inline uint32 Expand5(uint32 c)
{
    return (c << 3) | (c >> 2);
}

inline uint32 Expand6(uint32 c)
{
    return (c << 2) | (c >> 4);
}

inline uint32 RgbTo15(uint32 v)
{
    return ((v >> 9) & 0x7C00) | ((v >> 6) & 0x3E0) | ((v >> 3) & 0x1F);
}

// Keeps the top 5, 6 and 5 bits of the channels: 0x336699 becomes 0x3333.
inline uint32 RgbTo16(uint32 v)
{
    return ((v >> 8) & 0xF800) | ((v >> 5) & 0x7E0) | ((v >> 3) & 0x1F);
}

inline uint32 From15ToRgb(uint32 v)
{
    return Expand5((v >> 10) & 0x1F) << 16 | Expand5((v >> 5) & 0x1F) << 8 | Expand5(v & 0x1F);
}

inline uint32 From16ToRgb(uint32 v)
{
    return Expand5((v >> 11) & 0x1F) << 16 | Expand6((v >> 5) & 0x3F) << 8 | Expand5(v & 0x1F);
}

// Converts one value of source class srcClass (15, 16, or 32 for any 0x00RRGGBB value) to
// dstDepth; plan serves the small depths.
inline uint32 ConvertValue(uint32 v, int32 srcClass, int32 dstDepth, const SmallPlan &plan)
{
    if (dstDepth <= 8) {
        return PlaceSmall(plan, v);
    }
    if (srcClass == 15) {
        if (dstDepth == 16) {
            // Green grows from 5 to 6 bits by copying its top bit into the new lowest one, so
            // white 0x7FFF turns into 0xFFFF.
            return ((v & 0x7FE0) << 1) | ((v & 0x200) >> 4) | (v & 0x1F);
        }
        return dstDepth == 15 ? v : From15ToRgb(v);
    }
    if (srcClass == 16) {
        if (dstDepth == 15) {
            return ((v >> 1) & 0x7FE0) | (v & 0x1F);
        }
        return dstDepth == 16 ? v : From16ToRgb(v);
    }
    switch (dstDepth) {
    case 15: return RgbTo15(v);
    case 16: return RgbTo16(v);
    // The top byte is cleared, so 4-byte destinations get alpha 0 until something such as
    // Raster_SetAlpha fills it.
    default: return v & 0xFFFFFF;
    }
}

inline uint32 StorageBytes(int32 depth)
{
    switch (depth) {
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 1;
    }
}

// The rectangle loop of one source class and destination depth, with pixel sizes and the
// conversion fixed at compile time (small depths take their masks from plan).
template <uint32 SB, int32 SRC_CLASS, int32 DST, bool PSEUDO>
void ConvertRect(uint8 *dRow, int64 dStep, const uint8 *sRow, int64 sStep,
                 const uint32 *palette, const SmallPlan &plan, uint32 width, uint32 height)
{
    constexpr uint32 DB = DST <= 8 ? 1 : DST <= 16 ? 2 : DST == 24 ? 3 : 4;
    for (uint32 r = 0; r < height; r++, sRow += sStep, dRow += dStep) {
        const uint8 *s = sRow;
        uint8 *d = dRow;
        for (uint32 i = 0; i < width; i++, s += SB, d += DB) {
            uint32 v = RasterLoadPixel(s, SB);
            // Loaded from one byte, v can be 0 to 255, and the palette must have an entry for each
            // index used.
            if (PSEUDO) {
                v = palette[v];
            }
            RasterStorePixel(d, DB, ConvertValue(v, SRC_CLASS, DST, plan));
        }
    }
}

typedef void (*ConvertFn)(uint8 *, int64, const uint8 *, int64, const uint32 *,
                          const SmallPlan &, uint32, uint32);

template <uint32 SB, int32 SRC_CLASS, bool PSEUDO>
ConvertFn PickDestination(int32 dstDepth)
{
    switch (dstDepth) {
    case 15: return ConvertRect<SB, SRC_CLASS, 15, PSEUDO>;
    case 16: return ConvertRect<SB, SRC_CLASS, 16, PSEUDO>;
    case 24: return ConvertRect<SB, SRC_CLASS, 24, PSEUDO>;
    case 32: return ConvertRect<SB, SRC_CLASS, 32, PSEUDO>;
    default: return ConvertRect<SB, SRC_CLASS, 8, PSEUDO>;  // every small depth
    }
}

ConvertFn PickConverter(int32 srcDepth, int32 dstDepth, bool pseudo)
{
    // Palette entries are 0x00RRGGBB, so the source depth no longer matters after the lookup.
    if (pseudo) {
        return PickDestination<1, 32, true>(dstDepth);
    }
    switch (srcDepth) {
    case 15: return PickDestination<2, 15, false>(dstDepth);
    case 16: return PickDestination<2, 16, false>(dstDepth);
    case 24: return PickDestination<3, 32, false>(dstDepth);
    default: return PickDestination<4, 32, false>(dstDepth);
    }
}

} // namespace


// Finds the bit length of the mask. Testing bits < 32 first avoids a shift by 32, which is
// undefined, when bit 31 is set; a zero mask returns width itself.
int32 RasterMaskShift(int32 width, uint32 mask)
{
    int32 bits = 0;
    while (bits < 32 && (mask >> bits) != 0) {
        bits++;
    }
    return width - bits;
}

void Raster_ConvertPixels(uint8 *dst, int32 dstPitch, int32 dstDepth, const uint8 *src,
                          int32 srcPitch, int32 srcDepth, Bool pseudoColor,
                          const uint32 *palette, uint32 srcX, uint32 srcY, uint32 dstX,
                          uint32 dstY, uint32 width, uint32 height)
{
    if (pseudoColor && srcDepth > 8) {
        Warning("Raster convert pixels invalid depth for pseudo color %d\n", srcDepth);
        NOT_IMPLEMENTED();
    }
    if (!IsDestinationDepth(dstDepth)) {
        Warning("Raster convert pixels invalid depth %d\n", dstDepth);
        NOT_IMPLEMENTED();
    }
    // Palette indices of depth 8 going to depth 8 are a real conversion, hence the exception for
    // pseudoColor.
    if (!pseudoColor && srcDepth == dstDepth) {
        Warning("Raster convert called when no conversion needed\n");
        NOT_IMPLEMENTED();
    }
    if (!pseudoColor && srcDepth != 15 && srcDepth != 16 && !IsTrueColour(srcDepth)) {
        Warning("Raster convert pixels invalid source depth %d\n", srcDepth);
        NOT_IMPLEMENTED_BUG(CONVERT_BUG);
    }
    uint32 sBytes = pseudoColor ? 1 : StorageBytes(srcDepth);
    uint32 dBytes = StorageBytes(dstDepth);
    int32 srcClass = (pseudoColor || IsTrueColour(srcDepth)) ? 32 : srcDepth;
    SmallPlan plan = {};
    if (dstDepth <= 8) {
        plan = PlanSmall(dstDepth, srcClass);
    }
    int64 sStep = RasterRowStep(srcPitch, sBytes);
    int64 dStep = RasterRowStep(dstPitch, dBytes);
    const uint8 *sRow = src + (int64)srcY * sStep + (int64)srcX * sBytes;
    uint8 *dRow = dst + (int64)dstY * dStep + (int64)dstX * dBytes;
    PickConverter(srcDepth, dstDepth, pseudoColor)(dRow, dStep, sRow, sStep, palette, plan, width,
                                                   height);
}

uint32 Raster_ConvertOnePixel(uint32 pixel, int32 srcDepth, int32 dstDepth, Bool pseudoColor,
                              const uint32 *palette)
{
    if (pseudoColor && srcDepth != 8) {
        Warning("Raster convert pixels invalid depth for pseudo color %d\n", srcDepth);
        NOT_IMPLEMENTED();
    }
    if (!IsDestinationDepth(dstDepth)) {
        Warning("Raster convert one pixel invalid depth %d\n", dstDepth);
        NOT_IMPLEMENTED();
    }
    if (pseudoColor) {
        pixel = palette[pixel & 0xFF];
    } else if (srcDepth != 15 && srcDepth != 16 && !IsTrueColour(srcDepth)) {
        Warning("Raster convert one pixel invalid source depth %d\n", srcDepth);
        NOT_IMPLEMENTED();
    }
    int32 srcClass = (pseudoColor || IsTrueColour(srcDepth)) ? 32 : srcDepth;
    // Passed through unmasked, so the top byte survives here, whereas ConvertRect clears it.
    if (srcClass == 32 && IsTrueColour(dstDepth)) {
        return pixel;
    }
    SmallPlan plan = {};
    if (dstDepth <= 8) {
        plan = PlanSmall(dstDepth, srcClass);
    }
    return ConvertValue(pixel, srcClass, dstDepth, plan);
}

// The outputs are left untouched when FALSE is returned, as for the small depths.
Bool Raster_GetMasks(int32 depth, uint32 *red, uint32 *green, uint32 *blue)
{
    switch (depth) {
    case 15: *red = 0x7C00; *green = 0x3E0; *blue = 0x1F; return TRUE;
    case 16: *red = 0xF800; *green = 0x7E0; *blue = 0x1F; return TRUE;
    case 24:
    case 32: *red = 0xFF0000; *green = 0xFF00; *blue = 0xFF; return TRUE;
    default: return FALSE;
    }
}

Bool Raster_IsModeValid(int32 depth, int32 bitsPerPixel, Bool pseudoColor)
{
    if (pseudoColor) {
        return bitsPerPixel == 8;
    }
    if (bitsPerPixel == 16) {
        return depth == 15 || depth == 16;
    }
    return (bitsPerPixel == 24 || bitsPerPixel == 32) && depth == 24;
}

// Turns depth 24 in 32 bits into 32, the number by which the converters tell 4-byte pixels from
// 3-byte ones. Raster_IsModeValid accepts the pair 24 and 32, not a depth of 32.
int32 Raster_EffectiveDepth(int32 depth, int32 bitsPerPixel)
{
    return depth == 24 && bitsPerPixel == 32 ? 32 : depth;
}

void Raster_SetAlpha(uint8 *data, uint32 pitch, uint8 alpha, uint32 x, uint32 y, uint32 width,
                     uint32 height)
{
    // Byte 3 of a little-endian 4-byte pixel is its alpha. With pitch 10240, pixel (2, 1) has it
    // at 10240 + 8 + 3 = 10251.
    uint8 *row = data + (size_t)y * pitch + (size_t)x * 4 + 3;
    for (uint32 r = 0; r < height; r++, row += pitch) {
        for (uint32 i = 0; i < width; i++) {
            row[(size_t)i * 4] = alpha;
        }
    }
}
