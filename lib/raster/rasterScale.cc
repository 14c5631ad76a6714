/*
 * Scales an image into a clipped part of a destination, with positions and steps in 16.16 fixed
 * point counted in source pixels. Raster_Scale checks formats and sizes, then handles each
 * destination row: RowCache supplies source rows already scaled horizontally by RowScaler, these
 * are combined vertically, and Store writes the result in the destination format. Without
 * smoothing a single source pixel is taken; with it, enlarging interpolates and shrinking
 * averages, chosen separately for each axis. The last function maps a source rectangle to
 * destination coordinates with a margin.
 */
#include "rasterScale.h"

#include <math.h>
#include <string.h>

#include <atomic>

#include "log.h"
#include "rasterPixel.h"
#include "utilMem.h"

namespace {

constexpr int64 ONE = 0x10000;
constexpr int MAX_ROWS = 32;
constexpr int32 MAX_SIZE = 32767;

std::atomic<bool> destFormatLogged{false};
std::atomic<bool> from24In32Logged{false};
std::atomic<bool> otherFormatLogged{false};

// Source distance per destination pixel: factor 0.5 gives 0x20000 and 2.0 gives 0x8000. The
// negated test also catches NaN, and the upper bound is applied before the cast, which would be
// undefined beyond it.
uint32 StepFor(double scale)
{
    double step = 65536.0 / scale;
    if (!(step > 0)) {
        return 0;
    }
    return step >= 4294967295.0 ? 0xFFFFFFFFu : (uint32)step;
}

// Every byte c: (A_c * wa + B_c * wb) >> 8, two channels per multiplication.
inline uint32 Blend(uint32 a, uint32 b, uint32 wa, uint32 wb)
{
    // The callers' weights add up to 255, so a channel's sum is at most 255 * 255 = 65025 and
    // cannot carry into its neighbour. Green and alpha are already in their final bytes after
    // multiplying, so only blue and red are shifted back.
    uint32 br = (((a & 0xFF00FF) * wa + (b & 0xFF00FF) * wb) & 0xFF00FF00) >> 8;
    uint32 ga = ((a >> 8 & 0xFF00FF) * wa + (b >> 8 & 0xFF00FF) * wb) & 0xFF00FF00;
    return br | ga;
}

// Box-filter sums: blue and red in sumBR, green and alpha in sumGA, 16 bits per channel.
struct BoxSum {
    uint32 br = 0;
    uint32 ga = 0;

    void AddWeighted(uint32 p, uint32 w)
    {
        br += ((p & 0xFF00FF) * w & 0xFF00FF00) >> 8;
        ga += ((p >> 8 & 0xFF00FF) * w & 0xFF00FF00) >> 8;
    }
    void AddWhole(uint32 p)
    {
        br += p & 0xFF00FF;
        ga += p >> 8 & 0xFF00FF;
    }
    uint32 Average(uint32 step) const
    {
        // Dividing by step / 65536 turns the sum into a mean: a blue sum of 300 over step 0x20000
        // gives (300 << 16) / 0x20000 = 150. The upper channels already stand 16 bits higher and
        // are divided as they are.
        uint32 b = ((br << 16) / step) & 0xFF;
        uint32 g = ((ga << 16) / step) & 0xFF;
        uint32 r = (br / step) & 0xFF;
        uint32 a = ga / step;
        return b | g << 8 | r << 16 | a << 24;
    }
};

struct RowScaler {
    const uint8 *src;
    int32 srcPitch;
    int sps;
    int32 srcWidth;
    int64 x0;
    uint32 step;
    bool smooth;
    int cols;

    uint32 Pixel(const uint8 *row, int64 i) const { return RasterLoadPixel(row + i * sps, sps); }

    // Scales source row r into out (cols pixels of sps bytes).
    void RasterScaleRow(uint8 *out, int32 r) const
    {
        const uint8 *row = src + (int64)r * srcPitch;
        // Position of the last source pixel. Staying below it keeps the read of pixel i + 1 in
        // Interpolate inside the row; the columns left over repeat the last pixel.
        int64 limit = (int64)(srcWidth - 1) << 16;
        int n = 0;
        if (!smooth || step == ONE) {
            for (int64 x = x0; n < cols && x < limit; x += step) {
                RasterStorePixel(out + (int64)n++ * sps, sps, Pixel(row, x >> 16));
            }
        } else if (step <= 0xFFFF) {
            n = Interpolate(out, row, limit);
        } else {
            n = Average(out, row, limit);
        }
        uint32 last = Pixel(row, srcWidth - 1);
        for (; n < cols; n++) {
            RasterStorePixel(out + (int64)n * sps, sps, last);
        }
    }

    int Interpolate(uint8 *out, const uint8 *row, int64 limit) const
    {
        int n = 0;
        // The half-pixel shift lines up pixel centres. At step 0x8000 from x0 = 0 the positions
        // are -0x8000, 0 and 0x8000: pixel 0 twice, then pixels 0 and 1 with weights 127 and 128.
        int64 x = x0 - 0x8000;
        for (; n < cols && x < 0; x += step) {
            RasterStorePixel(out + (int64)n++ * sps, sps, Pixel(row, 0));
        }
        for (; n < cols && x < limit; x += step) {
            int64 i = x >> 16;
            uint32 f = (uint32)(x & 0xFFFF);
            uint32 v = Blend(Pixel(row, i), Pixel(row, i + 1), (0xFFFF - f) >> 8, f >> 8);
            RasterStorePixel(out + (int64)n++ * sps, sps, v);
        }
        return n;
    }

    int Average(uint8 *out, const uint8 *row, int64 limit) const
    {
        // Each column covers step source units: the rest of a started pixel, whole pixels, then
        // part of the next. With step 0x18000 from 0, column 0 takes pixel 0 whole and pixel 1 at
        // weight 128; column 1 takes pixel 1 at 128 and pixel 2 whole.
        int n = 0;
        for (int64 x = x0; n < cols && x < limit;) {
            int64 i = x >> 16;
            int64 f = x & 0xFFFF;
            BoxSum sum;
            int64 rest = step;
            if (f != 0) {
                sum.AddWeighted(Pixel(row, i++), (uint32)((ONE - f) >> 8));
                x += ONE - f;
                rest -= ONE - f;
            }
            for (; rest > 0xFFFF && x < limit; rest -= ONE, x += ONE) {
                sum.AddWhole(Pixel(row, i++));
            }
            if (rest > 0 && x < limit) {
                sum.AddWeighted(Pixel(row, i), (uint32)(rest >> 8));
                x += rest;
            }
            RasterStorePixel(out + (int64)n++ * sps, sps, sum.Average(step));
        }
        return n;
    }
};

// Horizontally scaled source rows, row r in slot r mod slots.
struct RowCache {
    const RowScaler &scaler;
    int32 srcHeight;
    int slots;
    int32 rowOf[MAX_ROWS];
    uint8 *buf;
    size_t rowBytes;

    RowCache(const RowScaler &s, int32 height, int n)
        : scaler(s), srcHeight(height), slots(n), rowBytes((size_t)s.cols * s.sps)
    {
        for (int i = 0; i < MAX_ROWS; i++) {
            rowOf[i] = -1;
        }
        buf = (uint8 *)Util_SafeMalloc(rowBytes * slots);
    }
    ~RowCache() { free(buf); }

    const uint8 *Fetch(int64 pos)
    {
        // Positions outside the image fall back to the first or last row. The returned pointer is
        // good until another row with the same slot is fetched.
        int64 r = pos < 0 ? 0 : pos >> 16;
        if (r > srcHeight - 1) {
            r = srcHeight - 1;
        }
        int slot = (int)(r % slots);
        uint8 *row = buf + rowBytes * slot;
        if (rowOf[slot] != r) {
            scaler.RasterScaleRow(row, (int32)r);
            rowOf[slot] = (int32)r;
        }
        return row;
    }
};

struct RowWeight {
    int64 pos;
    uint32 weight;
};

// The rows [posY, posY + step) of an averaged destination row and their weights.
int AveragedRows(int64 posY, uint32 step, RowWeight *list)
{
    // For posY 0x8000 and step 0x20000 the list is row 0 at 128, row 1 at 255 and row 2 at 128.
    int n = 0;
    int64 remaining = step;
    int64 f = posY & 0xFFFF;
    if (f != 0) {
        list[n++] = {posY, (uint32)((ONE - f) >> 8)};
        posY += ONE - f;
        remaining -= ONE - f;
    }
    for (; remaining > 0xFFFF && n < MAX_ROWS; remaining -= ONE, posY += ONE) {
        list[n++] = {posY, 255};
    }
    if (remaining > 0 && n <= MAX_ROWS - 1) {
        list[n++] = {posY, (uint32)(remaining >> 8)};
    }
    return n;
}

struct Store {
    bool sameFormat;
    int dps;
    int32 dstDepth;

    void Put(uint8 *p, uint32 v) const
    {
        // Only 24-bit colour in 4 bytes reaches the two converting branches, as FormatsSupported
        // refuses other mixed pairs.
        if (sameFormat) {
            RasterStorePixel(p, dps, v);
        } else if (dstDepth == 24) {
            RasterStorePixel(p, 3, v);
        } else if (dstDepth == 16) {
            RasterStorePixel(p, 2, ((v & 0xF8) >> 3) | ((v & 0xFC00) >> 5) | ((v & 0xF80000) >> 8));
        }
    }
};

void LogOnce(std::atomic<bool> &flag, int32 sd, int32 sb, int32 dd, int32 db)
{
    if (!flag.exchange(true)) {
        Warning("Raster_Scale: Color depth conversion from D%dB%d to D%dB%d is not supported.\n",
                sd, sb, dd, db);
    }
}

bool FormatsSupported(int32 dstBpp, int32 dstDepth, int32 srcBpp, int32 srcDepth)
{
    if (dstBpp < dstDepth) {
        if (!destFormatLogged.exchange(true)) {
            Warning("Raster_Scale: Dest color format (depth %d, BPP %d) is not supported.\n",
                    dstDepth, dstBpp);
        }
        return false;
    }
    bool same = srcDepth == dstDepth && srcBpp == dstBpp;
    if (srcDepth == 24 && srcBpp == 32) {
        if (dstDepth != 16 && dstDepth != 24 && !same) {
            LogOnce(from24In32Logged, 24, 32, dstDepth, dstBpp);
            return false;
        }
    } else if (!same) {
        LogOnce(otherFormatLogged, srcDepth, srcBpp, dstDepth, dstBpp);
        return false;
    }
    // Rejects formats not made of whole bytes, such as depth 15, even when both sides match.
    return dstDepth % 8 == 0 && dstBpp % 8 == 0;
}

} // namespace

Bool Raster_Scale(uint8 *dst, int32 dstPitch, int32 dstBpp, int32 dstDepth, int32 dstWidth,
                  int32 dstHeight, int32 clipLeft, int32 clipTop, int32 clipRight,
                  int32 clipBottom, const uint8 *src, int32 srcPitch, int32 srcBpp,
                  int32 srcDepth, int32 srcWidth, int32 srcHeight, double scaleX, double scaleY,
                  int smooth)
{
    if (clipLeft < 0 || clipTop < 0 || clipRight > dstWidth || clipBottom > dstHeight) {
        return FALSE;
    }
    if (!FormatsSupported(dstBpp, dstDepth, srcBpp, srcDepth)) {
        return FALSE;
    }
    // The filters treat each byte as a channel, which does not hold for packed 16-bit pixels.
    bool smoothing = smooth != 0 && dstDepth >= 24;
    if (srcWidth > MAX_SIZE || srcHeight > MAX_SIZE || dstWidth > MAX_SIZE ||
        dstHeight > MAX_SIZE || !(scaleX > 1.0 / MAX_SIZE) || !(scaleY > 1.0 / MAX_SIZE)) {
        return FALSE;
    }
    if (clipLeft >= clipRight || clipTop >= clipBottom || srcWidth <= 0 || srcHeight <= 0 ||
        dstWidth <= 0 || dstHeight <= 0) {
        return TRUE;
    }
    uint32 stepX = StepFor(scaleX);
    uint32 stepY = StepFor(scaleY);
    int dps = dstBpp / 8;
    // Starting at clipLeft * stepX gives a clipped call the same source positions as a full one.
    RowScaler scaler = {src,      srcPitch, srcBpp / 8, srcWidth, (int64)clipLeft * stepX,
                        stepX,    smoothing, clipRight - clipLeft};
    // Enough slots for the rows that one output row fetches, so pointers used together do not
    // overwrite one another. Step 0x20000 gives 3, as a box of two rows may straddle three; step
    // 0x8000 gives 2.
    int slots = smoothing ? (int)MIN(((int64)stepY + 0xFFFF) / ONE + 1, (int64)MAX_ROWS) : 1;
    RowCache cache(scaler, srcHeight, slots);
    Store store = {srcDepth == dstDepth && srcBpp == dstBpp, dps, dstDepth};

    int64 posY = (int64)clipTop * stepY;
    if (smoothing && stepY <= 0xFFFF) {
        posY -= 0x8000;
    }
    uint8 *dRow = dst + (int64)clipTop * dstPitch + (int64)clipLeft * dps;
    int sps = scaler.sps;
    for (int32 y = clipTop; y < clipBottom; y++, posY += stepY, dRow += dstPitch) {
        uint8 *d = dRow;
        if (!smoothing || stepY == ONE) {
            const uint8 *r = cache.Fetch(posY);
            for (int i = 0; i < scaler.cols; i++, d += dps) {
                store.Put(d, RasterLoadPixel(r + i * sps, sps));
            }
        } else if (stepY <= 0xFFFF) {
            const uint8 *a = cache.Fetch(posY);
            const uint8 *b = cache.Fetch(posY + ONE);
            // For posY -0x8000 both fetches return row 0, so the top edge blends a row with
            // itself.
            uint32 f = (uint32)(posY & 0xFFFF);
            for (int i = 0; i < scaler.cols; i++, d += dps) {
                store.Put(d, Blend(RasterLoadPixel(a + i * sps, sps), RasterLoadPixel(b + i * sps, sps),
                                   (0xFFFF - f) >> 8, f >> 8));
            }
        } else {
            RowWeight list[MAX_ROWS];
            const uint8 *rows[MAX_ROWS];
            int n = AveragedRows(posY, stepY, list);
            for (int k = 0; k < n; k++) {
                rows[k] = cache.Fetch(list[k].pos);
            }
            for (int i = 0; i < scaler.cols; i++, d += dps) {
                BoxSum sum;
                for (int k = 0; k < n; k++) {
                    sum.AddWeighted(RasterLoadPixel(rows[k] + i * sps, sps), list[k].weight);
                }
                store.Put(d, sum.Average(stepY));
            }
        }
    }
    return TRUE;
}

// Clamped to [0, 4294967295] and truncated, as an unsigned 32-bit extent.
static double TruncatedExtent(double v)
{
    return v > 0 ? trunc(MIN(v, 4294967295.0)) : 0;
}

static int32 ToEdge(double v)
{
    // Clamped first because casting an out-of-range double to int32 is undefined.
    return (int32)MAX(MIN(v, 2147483647.0), -2147483648.0);
}

void Raster_ScaleRectWithMargin(Rect *rect, int32 srcWidth, int32 srcHeight, double scaleX,
                                double scaleY)
{
    double maxX = TruncatedExtent(srcWidth * scaleX);
    double maxY = TruncatedExtent(srcHeight * scaleY);
    // The margin is one scaled source pixel, at least 1. Edges 10 and 20 at factor 2 become 18 and
    // 42, and at 0.5 they become 4 and 11, before the cap at the scaled image size. Rounding goes
    // outward on both sides.
    double mx = MAX(scaleX, 1.0);
    double my = MAX(scaleY, 1.0);
    double left = rect->left * scaleX - mx;
    double top = rect->top * scaleY - my;
    double right = ceil(mx + scaleX * rect->right);
    double bottom = ceil(my + scaleY * rect->bottom);
    rect->left = left >= 0 ? ToEdge(left) : 0;
    rect->top = top >= 0 ? ToEdge(top) : 0;
    rect->right = ToEdge(MIN(right, maxX));
    rect->bottom = ToEdge(MIN(bottom, maxY));
}
