// Pixel-carrying rectangles: Raw, CopyRect, ROP fill, Hextile, ZRLE and its seekable variant,
// video overlays and cursor definitions. Every write into the framebuffer is preceded by a
// check that the rectangle lies inside the framebuffer memory.
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "rasterops.h"
#include "vm_assert.h"
#include "vncDecodeInt.h"

// Tests only the end of the last row, computed in 64 bits. With 4 bytes per pixel, a pitch of 2560
// and offset 0, the rectangle 20x4 at (10,5) ends at 8 * 2560 + 30 * 4 = 20600, which must not
// exceed fbSize. An empty rectangle passes even without a framebuffer; h must not be 0 further
// down, because h - 1 would wrap.
Bool VNCDecodeRectInFb(const VNCDecoder *dec, uint32 x, uint32 y, uint32 w, uint32 h)
{
    if (w == 0 || h == 0) {
        return TRUE;
    }
    if (dec->fb == NULL) {
        return FALSE;
    }
    uint64 end = (uint64)dec->mode.fbOffset + (uint64)(y + h - 1) * dec->mode.bytesPerLine +
                 (uint64)(x + w) * VNCBytesPerPixel(dec);
    return end <= dec->fbSize;
}

// Called before an encoding draws or reads its pixel data. When it returns FALSE the failure has
// already been reported, so callers just return without asking for the next rectangle.
Bool VNCDecodeCheckDrawable(VNCDecoder *dec, uint32 x, uint32 y, uint32 w, uint32 h)
{
    uint32 bytes = VNCBytesPerPixel(dec);
    // The pixel size is tested first because the memory check and all size calculations multiply
    // by it. It also guarantees 1 to 4 bytes, which StreamPixel relies on to stay within its
    // 32-bit value.
    if (dec->mode.bpp % 8 != 0 || bytes < 1 || bytes > 4) {
        VNCDecodeFail(dec, VNCDECODE_NOT_CONFIGURED);
        return FALSE;
    }
    if (!VNCDecodeRectInFb(dec, x, y, w, h)) {
        VNCDecodeLogPrefix(dec);
        Log("VNCDecode rectangle (%u,%u %ux%u) lies outside the framebuffer\n", x, y, w, h);
        VNCDecodeFail(dec, VNCDECODE_BUFFER_TOO_SMALL);
        return FALSE;
    }
    return TRUE;
}

// Skips the 12-byte rectangle header kept at the front of readBuf. Fetch the pointer again after
// each read instead of keeping it, since the buffer grows while a rectangle is being read.
static const uint8 *Payload(const VNCDecoder *dec)
{
    return (const uint8 *)dec->readBuf.data + 12;
}

// The common end of a rectangle the decoder drew itself: the client is told first, then decoding
// moves on. Paths that hand the work to a client callback call VNCDecodeNextRect directly and so
// send no updateRect.
static void UpdatedRect(VNCDecoder *dec)
{
    if (dec->callbacks.updateRect != NULL) {
        dec->callbacks.updateRect(dec->userData, dec->x, dec->y, dec->w, dec->h);
    }
    VNCDecodeNextRect(dec);
}

// A pixel of the stream: its bytes in stream order in the low bytes of a host-order value.
static uint32 StreamPixel(const uint8 *p, uint32 bytes)
{
    uint32 v = 0;
    memcpy(&v, p, bytes);
    return v;
}

// Skips empty areas so that the raster routine is never called with a zero width or height.
static void Fill(VNCDecoder *dec, uint32 colour, uint32 x, uint32 y, uint32 w, uint32 h)
{
    if (w != 0 && h != 0) {
        Raster_FillRect(VNCFbBase(dec), dec->mode.bytesPerLine, VNCBytesPerPixel(dec), colour, x,
                        y, w, h);
    }
}

// ---- Raw ----

static void GotRawPixels(VNCDecoder *dec, uint8 *, size_t)
{
    uint32 bytes = VNCBytesPerPixel(dec);
    // Rows in the stream follow each other without padding, so the source pitch is simply the
    // width times the pixel size.
    Raster_CopyRect(VNCFbBase(dec), dec->mode.bytesPerLine, Payload(dec), dec->w * bytes, bytes,
                    0, 0, dec->x, dec->y, dec->w, dec->h);
    UpdatedRect(dec);
}

// The check has to come before the size is worked out, as the mode's pixel size is not known to be
// valid until then. The 12 added to the size is the header already in the buffer, because
// VNCDecodeReadTo takes an end offset and not a byte count.
void VNCDecodeRaw(VNCDecoder *dec)
{
    if (!VNCDecodeCheckDrawable(dec, dec->x, dec->y, dec->w, dec->h)) {
        return;
    }
    size_t size = (size_t)dec->w * dec->h * VNCBytesPerPixel(dec);
    VNCDecodeReadTo(dec, 12 + size, GotRawPixels);
}

// ---- CopyRect and ROP fill ----

void VNCDecodeCopyRect(VNCDecoder *dec)
{
    // The four bytes of the source position must already be in readBuf when this function is
    // entered.
    uint16 srcX = VNCBe16(Payload(dec)), srcY = VNCBe16(Payload(dec) + 2);
    // The sums are formed in 32 bits, so a source at 65535 cannot wrap round and appear to lie
    // inside the mode. This test comes before the callback, so the client never receives a source
    // outside the mode.
    if ((uint32)srcX + dec->w > dec->mode.width || (uint32)srcY + dec->h > dec->mode.height) {
        VNCDecodeLogPrefix(dec);
        Log("VNCDecode invalid boundsrect (%d,%d x %d,%d) mode (%d,%d)\n", srcX, srcY,
            srcX + dec->w, srcY + dec->h, (int)dec->mode.width, (int)dec->mode.height);
        VNCDecodeFail(dec, VNCDECODE_BAD_RECT);
        return;
    }
    if (dec->callbacks.copyRect != NULL) {
        dec->callbacks.copyRect(dec->userData, srcX, srcY, dec->x, dec->y, dec->w, dec->h);
        VNCDecodeNextRect(dec);
        return;
    }
    // Source and destination are checked separately, since both are memory accesses in the same
    // framebuffer.
    if (!VNCDecodeCheckDrawable(dec, srcX, srcY, dec->w, dec->h) ||
        !VNCDecodeCheckDrawable(dec, dec->x, dec->y, dec->w, dec->h)) {
        return;
    }
    uint8 *base = VNCFbBase(dec);
    Raster_RopCopyRect(base, dec->mode.bytesPerLine, base, dec->mode.bytesPerLine,
                       VNCBytesPerPixel(dec), srcX, srcY, GXcopy, dec->x, dec->y, dec->w, dec->h);
    UpdatedRect(dec);
}

// Needs the eight bytes after the header in readBuf. The colour is read as a big-endian number,
// unlike the pixels of Raw and Hextile, which keep their stream byte order.
void VNCDecodeRopFill(VNCDecoder *dec)
{
    uint32 color = VNCBe32(Payload(dec)), rop = VNCBe32(Payload(dec) + 4);
    if (dec->callbacks.ropFill != NULL) {
        dec->callbacks.ropFill(dec->userData, color, rop, dec->x, dec->y, dec->w, dec->h);
        VNCDecodeNextRect(dec);
        return;
    }
    if (!VNCDecodeCheckDrawable(dec, dec->x, dec->y, dec->w, dec->h)) {
        return;
    }
    if (dec->w != 0 && dec->h != 0) {
        Raster_RopFillRect(VNCFbBase(dec), dec->mode.bytesPerLine, VNCBytesPerPixel(dec), color,
                           rop, dec->x, dec->y, dec->w, dec->h);
    }
    UpdatedRect(dec);
}

// ---- Hextile ----

enum {
    // Bits of the byte that opens each tile. HEXTILE_RAW overrides the others; the rest say which
    // fields follow, in the order background, foreground, subrectangle count.
    HEXTILE_RAW = 1,
    HEXTILE_BACKGROUND = 2,
    HEXTILE_FOREGROUND = 4,
    HEXTILE_ANY_SUBRECTS = 8,
    HEXTILE_COLOURED = 16,
};

static void StartTile(VNCDecoder *dec);

// Steps through the tiles from left to right, then down. For a rectangle at x = 10 with width 40
// the tiles start at 10, 26 and 42; the next value, 58, is past the end at 50, so x returns to 10
// and y grows by 16. The rectangle is reported only after its last tile.
static void EndTile(VNCDecoder *dec)
{
    auto &t = dec->hextile;
    t.x += 16;
    if (t.x >= (uint32)dec->x + dec->w) {
        t.x = dec->x;
        t.y += 16;
        if (t.y >= (uint32)dec->y + dec->h) {
            UpdatedRect(dec);
            return;
        }
    }
    StartTile(dec);
}

static void GotRawTile(VNCDecoder *dec, uint8 *, size_t)
{
    auto &t = dec->hextile;
    uint32 bytes = VNCBytesPerPixel(dec);
    // StartTile has reset the buffer, so the pixels begin right after the flag byte and not after
    // a rectangle header.
    Raster_CopyRect(VNCFbBase(dec), dec->mode.bytesPerLine, (const uint8 *)dec->readBuf.data + 1,
                    t.w * bytes, bytes, 0, 0, t.x, t.y, t.w, t.h);
    EndTile(dec);
}

static void GotSubrects(VNCDecoder *dec, uint8 *, size_t)
{
    auto &t = dec->hextile;
    uint32 bytes = VNCBytesPerPixel(dec);
    Bool coloured = (t.flags & HEXTILE_COLOURED) != 0;
    // The list was read last, so its start is found by counting back from the end of the buffer.
    // That avoids working out again which colour fields came before it.
    const uint8 *p = (const uint8 *)dec->readBuf.data + dec->readBuf.size -
                     (size_t)t.count * (coloured ? bytes + 2 : 2);
    for (uint32 i = 0; i < t.count; i++) {
        if (coloured) {
            t.foreground = StreamPixel(p, bytes);
            p += bytes;
        }
        // Two bytes hold position and size in four bits each, with sizes stored less one. The
        // bytes 0x23 0x41 mean position (2,3) and size 5x2.
        uint32 sx = p[0] >> 4, sy = p[0] & 15;
        uint32 sw = (p[1] >> 4) + 1, sh = (p[1] & 15) + 1;
        p += 2;
        // A subrectangle stays inside its tile.
        if (sx < t.w && sy < t.h) {
            // Sizes are cut at the tile's edge: in a tile 8 pixels wide, a subrectangle at x = 6
            // with width 5 is drawn 2 wide. The position test above must come first, or the
            // subtraction could wrap.
            Fill(dec, t.foreground, t.x + sx, t.y + sy, MIN(sw, t.w - sx), MIN(sh, t.h - sy));
        }
    }
    EndTile(dec);
}

// Takes the optional fields in stream order. The background is painted at once so that the
// subrectangles, read afterwards, are drawn over it.
static void GotTileColours(VNCDecoder *dec, uint8 *, size_t)
{
    auto &t = dec->hextile;
    uint32 bytes = VNCBytesPerPixel(dec);
    const uint8 *p = (const uint8 *)dec->readBuf.data + 1;
    if (t.flags & HEXTILE_BACKGROUND) {
        t.background = StreamPixel(p, bytes);
        p += bytes;
        Fill(dec, t.background, t.x, t.y, t.w, t.h);
    }
    if (t.flags & HEXTILE_FOREGROUND) {
        t.foreground = StreamPixel(p, bytes);
        p += bytes;
    }
    // The pointer now stands on the count byte, which was read only if the flag is set; without
    // the flag it must not be dereferenced.
    t.count = (t.flags & HEXTILE_ANY_SUBRECTS) ? *p : 0;
    if (t.count == 0) {
        EndTile(dec);
        return;
    }
    // A coloured entry carries its own pixel before the two geometry bytes, so at 4 bytes per
    // pixel it takes 6 bytes. With a one-byte count the list is at most 1530 bytes.
    size_t each = (t.flags & HEXTILE_COLOURED) ? bytes + 2 : 2;
    VNCDecodeReadTo(dec, dec->readBuf.size + t.count * each, GotSubrects);
}

// Decides from the flag byte how much more to read. The length of the subrectangle list is still
// unknown here, so only the colours and the count are requested.
static void GotSubencoding(VNCDecoder *dec, uint8 *, size_t)
{
    auto &t = dec->hextile;
    uint32 bytes = VNCBytesPerPixel(dec);
    t.flags = (uint8)dec->readBuf.data[0];
    if (t.flags & HEXTILE_RAW) {
        VNCDecodeReadTo(dec, 1 + (size_t)t.w * t.h * bytes, GotRawTile);
        return;
    }
    // A tile without its own background uses the one from an earlier tile. It is filled here,
    // before any foreground or subrectangle is handled.
    if (!(t.flags & HEXTILE_BACKGROUND)) {
        Fill(dec, t.background, t.x, t.y, t.w, t.h);
    }
    size_t more = ((t.flags & HEXTILE_BACKGROUND) ? bytes : 0) +
                  ((t.flags & HEXTILE_FOREGROUND) ? bytes : 0) +
                  ((t.flags & HEXTILE_ANY_SUBRECTS) ? 1 : 0);
    // If no fields follow, this asks for zero further bytes and the continuation still runs,
    // ending the tile.
    VNCDecodeReadTo(dec, 1 + more, GotTileColours);
}

static void StartTile(VNCDecoder *dec)
{
    auto &t = dec->hextile;
    // Tiles are 16x16 except at the right and bottom edges, where they shrink to what is left.
    // EndTile starts a tile only inside the rectangle, so neither size can be 0.
    t.w = (uint16)MIN(16u, (uint32)dec->x + dec->w - t.x);
    t.h = (uint16)MIN(16u, (uint32)dec->y + dec->h - t.y);
    // Each tile starts with an empty buffer, which drops the rectangle header. From here on the
    // rectangle is known only from the fields in dec, and Payload no longer applies.
    VNCDecodeResetBuf(dec);
    VNCDecodeReadTo(dec, 1, GotSubencoding);
}

void VNCDecodeHextile(VNCDecoder *dec)
{
    if (!VNCDecodeCheckDrawable(dec, dec->x, dec->y, dec->w, dec->h)) {
        return;
    }
    // An empty rectangle has no tiles, so reading a flag byte for it would consume a byte of the
    // next message.
    if (dec->w == 0 || dec->h == 0) {
        UpdatedRect(dec);
        return;
    }
    dec->hextile.x = dec->x;
    dec->hextile.y = dec->y;
    StartTile(dec);
}

// ---- ZRLE ----

namespace {

// Reads the inflated data of one rectangle; every read is bounded by what is left.
struct ZrleReader {
    const uint8 *p;
    size_t left;

    // The single place where the reader advances. On failure neither the position nor the output
    // pointer changes.
    bool Take(size_t n, const uint8 **out)
    {
        if (n > left) {
            return false;
        }
        *out = p;
        p += n;
        left -= n;
        return true;
    }
    bool Byte(uint8 *b)
    {
        const uint8 *q;
        if (!Take(1, &q)) {
            return false;
        }
        *b = *q;
        return true;
    }
    bool Pixel(uint32 cbytes, uint32 *value)
    {
        const uint8 *q;
        if (!Take(cbytes, &q)) {
            return false;
        }
        *value = StreamPixel(q, cbytes);
        return true;
    }
    // 1 plus the following bytes, continuing while a byte is 255.
    bool RunLength(size_t *length)
    {
        size_t n = 1;
        uint8 b;
        do {
            if (!Byte(&b)) {
                return false;
            }
            n += b;
        } while (b == 255);
        *length = n;
        return true;
    }
};

// Position in framebuffer coordinates, not relative to the rectangle. The fields are 32 bits wide
// so that sums of position and size cannot wrap at 65536.
struct ZrleTile {
    uint32 x, y, w, h;
};

// Walks a tile's pixels in order. Palette and RLE pixels write the low bytes that the depth
// uses; a fourth byte stays as it was.
class TilePen {
public:
    TilePen(VNCDecoder *dec, const ZrleTile &t)
        : bytes_(VNCBytesPerPixel(dec)),
          used_(dec->mode.bpp > 23 ? 3 : dec->mode.bpp > 15 ? 2 : 1),
          pitch_(dec->mode.bytesPerLine),
          width_(t.w),
          row_(VNCFbBase(dec) + (size_t)t.y * pitch_ + (size_t)t.x * bytes_)
    {
    }

    // count pixels of value; the caller keeps count within the tile.
    void Put(uint32 value, size_t count)
    {
        // A run may cross row ends, so it is split into pieces. In a tile 64 wide, a run of 100
        // starting at column 50 becomes 14, 64 and 22 pixels.
        while (count > 0) {
            uint32 n = (uint32)MIN(count, (size_t)(width_ - x_));
            Row(row_ + (size_t)x_ * bytes_, value, n);
            count -= n;
            x_ += n;
            if (x_ == width_) {
                x_ = 0;
                row_ += pitch_;
            }
        }
    }

    // Same effect as Put with a count of 1, without the splitting; used where each pixel has its
    // own palette index. It has no limit of its own, so the caller must not write more pixels than
    // the tile holds.
    void PutOne(uint32 value)
    {
        uint8 *d = row_ + (size_t)x_ * bytes_;
        d[0] = (uint8)value;
        if (used_ > 1) {
            d[1] = (uint8)(value >> 8);
        }
        if (used_ > 2) {
            d[2] = (uint8)(value >> 16);
        }
        if (++x_ == width_) {
            x_ = 0;
            row_ += pitch_;
        }
    }

private:
    void Row(uint8 *d, uint32 value, uint32 n) const
    {
        uint8 b0 = (uint8)value, b1 = (uint8)(value >> 8), b2 = (uint8)(value >> 16);
        switch (used_) {
        case 1:
            for (uint32 i = 0; i < n; i++, d += bytes_) {
                d[0] = b0;
            }
            break;
        case 2:
            for (uint32 i = 0; i < n; i++, d += bytes_) {
                d[0] = b0;
                d[1] = b1;
            }
            break;
        default:
            for (uint32 i = 0; i < n; i++, d += bytes_) {
                d[0] = b0;
                d[1] = b1;
                d[2] = b2;
            }
            break;
        }
    }

    uint32 bytes_, used_, pitch_, width_;
    uint8 *row_;
    uint32 x_ = 0;
};

// Claims the whole tile from the reader before drawing, so a short stream leaves this tile
// untouched.
bool RawTile(VNCDecoder *dec, ZrleReader &r, const ZrleTile &t, uint32 cbytes)
{
    uint32 bytes = VNCBytesPerPixel(dec);
    const uint8 *src;
    if (!r.Take((size_t)t.w * t.h * cbytes, &src)) {
        return false;
    }
    for (uint32 row = 0; row < t.h; row++) {
        uint8 *d = VNCFbBase(dec) + (size_t)(t.y + row) * dec->mode.bytesPerLine +
                   (size_t)t.x * bytes;
        // Equal sizes allow whole rows to be copied. The sizes differ only at 32 bits per pixel,
        // which is why the loop below can step by fixed 3 and 4 bytes.
        if (cbytes == bytes) {
            memcpy(d, src, (size_t)t.w * bytes);
            src += (size_t)t.w * bytes;
            continue;
        }
        // Three-byte pixels become whole ones with a fourth byte of 0.
        for (uint32 col = 0; col < t.w; col++, src += 3, d += 4) {
            d[0] = src[0];
            d[1] = src[1];
            d[2] = src[2];
            d[3] = 0;
        }
    }
    return true;
}

bool ReadPalette(ZrleReader &r, uint32 count, uint32 cbytes, uint32 *palette)
{
    for (uint32 i = 0; i < count; i++) {
        if (!r.Pixel(cbytes, &palette[i])) {
            return false;
        }
    }
    return true;
}

bool PackedPaletteTile(VNCDecoder *dec, ZrleReader &r, const ZrleTile &t, uint32 cbytes,
                       uint32 colours)
{
    // Large enough because ZrleDecodeTile passes at most 16 colours here.
    uint32 palette[16];
    if (!ReadPalette(r, colours, cbytes, palette)) {
        return false;
    }
    // Indices take 1, 2 or 4 bits and each row starts on a new byte. With 3 colours and a width of
    // 10, a row is 20 bits, stored in 3 bytes.
    uint32 bits = colours == 2 ? 1 : colours <= 4 ? 2 : 4;
    size_t rowBytes = ((size_t)t.w * bits + 7) / 8;
    const uint8 *rows;
    if (!r.Take(rowBytes * t.h, &rows)) {
        return false;
    }
    uint32 mask = (1u << bits) - 1;
    TilePen pen(dec, t);
    for (uint32 row = 0; row < t.h; row++) {
        const uint8 *p = rows + row * rowBytes;
        for (uint32 col = 0; col < t.w; col++) {
            uint32 bit = col * bits;
            // Indices are packed from the high bit down. With 2 bits each, column 5 starts at bit
            // 10: byte 1, shifted right by 4.
            uint32 index = (p[bit / 8] >> (8 - bits - bit % 8)) & mask;
            // The index field can hold more values than the palette has entries, for example 3
            // with three colours, and the entries past the count were never filled.
            if (index >= colours) {
                return false;
            }
            pen.PutOne(palette[index]);
        }
    }
    return true;
}

bool PlainRleTile(VNCDecoder *dec, ZrleReader &r, const ZrleTile &t, uint32 cbytes)
{
    size_t total = (size_t)t.w * t.h;
    TilePen pen(dec, t);
    for (size_t done = 0; done < total;) {
        uint32 value;
        size_t length;
        if (!r.Pixel(cbytes, &value) || !r.RunLength(&length)) {
            return false;
        }
        // A run longer than the rest of the tile is cut, which keeps the promise TilePen::Put asks
        // of its callers. Since every run is at least 1, the loop always advances.
        length = MIN(length, total - done);
        pen.Put(value, length);
        done += length;
    }
    return true;
}

bool PaletteRleTile(VNCDecoder *dec, ZrleReader &r, const ZrleTile &t, uint32 cbytes,
                    uint32 colours)
{
    // The largest subencoding, 255, gives 127 colours, so the palette always fits.
    uint32 palette[127];
    if (!ReadPalette(r, colours, cbytes, palette)) {
        return false;
    }
    size_t total = (size_t)t.w * t.h;
    TilePen pen(dec, t);
    for (size_t done = 0; done < total;) {
        uint8 b;
        size_t length = 1;
        // The low seven bits select the colour and the high bit says that a run length follows.
        // The tests run in this order so that a length is read only after a valid index and only
        // when announced; otherwise the length stays 1.
        if (!r.Byte(&b) || (b & 127) >= colours || ((b & 128) && !r.RunLength(&length))) {
            return false;
        }
        length = MIN(length, total - done);
        pen.Put(palette[b & 127], length);
        done += length;
    }
    return true;
}

// Decodes one tile; false stops the rectangle quietly.
bool ZrleDecodeTile(VNCDecoder *dec, ZrleReader &r, const ZrleTile &t)
{
    // At 32 bits per pixel the tile data carries only three bytes for each pixel; smaller formats
    // send whole pixels.
    uint32 cbytes = dec->mode.bpp > 24 ? 3 : VNCBytesPerPixel(dec);
    uint8 sub;
    if (!r.Byte(&sub)) {
        return false;
    }
    if (sub == 0) {
        return RawTile(dec, r, t, cbytes);
    }
    if (sub == 1) {
        uint32 value;
        if (!r.Pixel(cbytes, &value)) {
            return false;
        }
        Fill(dec, value, t.x, t.y, t.w, t.h);
        return true;
    }
    // Here the subencoding is itself the palette size, 2 to 16. Values 17 to 127 and 129 match no
    // branch and end the decoding.
    if (sub <= 16) {
        return PackedPaletteTile(dec, r, t, cbytes, sub);
    }
    if (sub == 128) {
        return PlainRleTile(dec, r, t, cbytes);
    }
    if (sub >= 130) {
        // The palette size is the value less 128, so 130 is the smallest, with two colours.
        return PaletteRleTile(dec, r, t, cbytes, sub - 128u);
    }
    return false;
}

// One reader runs through all tiles, because a tile's data has no length of its own: the next tile
// begins where the last one stopped. After a bad tile that position is unknown, so the remaining
// tiles are skipped and keep their old pixels.
void ZrleDecodeTiles(VNCDecoder *dec, const uint8 *data, size_t size)
{
    ZrleReader r = {data, size};
    uint32 right = (uint32)dec->x + dec->w, bottom = (uint32)dec->y + dec->h;
    for (uint32 ty = dec->y; ty < bottom; ty += 64) {
        for (uint32 tx = dec->x; tx < right; tx += 64) {
            ZrleTile t = {tx, ty, MIN(64u, right - tx), MIN(64u, bottom - ty)};
            if (!ZrleDecodeTile(dec, r, t)) {
                return;
            }
        }
    }
}

z_stream *NewInflateStream(int *err)
{
    // Zeroed memory makes zlib use its default allocation functions, which inflateInit requires to
    // be set or null beforehand.
    z_stream *s = (z_stream *)calloc(1, sizeof *s);
    if (s == NULL) {
        *err = Z_MEM_ERROR;
        return NULL;
    }
    *err = inflateInit(s);
    if (*err != Z_OK) {
        free(s);
        return NULL;
    }
    return s;
}

void FreeInflateStream(z_stream *s)
{
    if (s != NULL) {
        inflateEnd(s);
        free(s);
    }
}

// Inflates all of in into out with a sync flush; *produced is the output length.
int Inflate(z_stream *s, uint8 *in, size_t inSize, uint8 *out, size_t outSize, size_t *produced)
{
    s->next_in = in;
    s->avail_in = (uInt)inSize;
    s->next_out = out;
    s->avail_out = (uInt)outSize;
    int ret = Z_OK;
    while (s->avail_in > 0 && s->avail_out > 0 && ret == Z_OK) {
        ret = inflate(s, Z_SYNC_FLUSH);
    }
    *produced = outSize - s->avail_out;
    return ret;
}

}  // namespace

static void GotZrleData(VNCDecoder *dec, uint8 *, size_t length)
{
    uint32 bytes = VNCBytesPerPixel(dec);
    // Room for full pixels plus one subencoding byte per 64x64 tile. A 100x70 rectangle at 4 bytes
    // per pixel gets 28000 + 4 bytes.
    size_t outSize = (size_t)dec->w * dec->h * bytes +
                     (size_t)((dec->w + 63) / 64) * ((dec->h + 63) / 64);
    uint8 *out = (uint8 *)malloc(MAX(outSize, (size_t)1));
    if (out == NULL) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    size_t produced = 0;
    // A rectangle with no compressed data leaves the stream alone; it then decodes no tiles and is
    // still reported as updated.
    int ret = length == 0 ? Z_OK
                          : Inflate(dec->zrle.stream, dec->zrle.in, length, out, outSize, &produced);
    // Taken before the input is freed. The input goes back on every path from here, so the error
    // returns below have only the output to release.
    size_t unread = length == 0 ? 0 : dec->zrle.stream->avail_in;
    free(dec->zrle.in);
    dec->zrle.in = NULL;
    VNCDecodeError err = VNCDECODE_SUCCESS;
    if (ret == Z_MEM_ERROR) {
        err = VNCDECODE_OUT_OF_MEMORY;
    } else if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
        err = VNCDECODE_NOT_CONFIGURED;
    } else if (unread > 0) {
        err = VNCDECODE_OUT_OF_MEMORY;  // the output block was too small
    }
    if (err != VNCDECODE_SUCCESS) {
        free(out);
        VNCDecodeFail(dec, err);
        return;
    }
    ZrleDecodeTiles(dec, out, produced);
    free(out);
    UpdatedRect(dec);
}

void VNCDecodeZRLE(VNCDecoder *dec, Bool seekable)
{
    if (!VNCDecodeCheckDrawable(dec, dec->x, dec->y, dec->w, dec->h)) {
        return;
    }
    uint32 word = VNCBe32(Payload(dec));
    // The top bit is not part of the length. Only the seekable variant gives it a meaning, namely
    // to restart the inflate stream; otherwise the stream continues from the previous rectangle.
    uint32 length = word & 0x7FFFFFFF;
    dec->zrle.seekable = seekable;
    if (seekable && (word & 0x80000000) && dec->zrle.stream != NULL) {
        inflateReset(dec->zrle.stream);
    }
    if (length > VNCDECODE_MAX_PAYLOAD) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    int err;
    if (dec->zrle.stream == NULL && (dec->zrle.stream = NewInflateStream(&err)) == NULL) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    // The buffer belongs to the decoder while the read is pending, so VNCDecodeFreeStreams can
    // release it if the data never arrives. VNCDecodeRead fills it directly, without passing
    // through readBuf.
    dec->zrle.in = (uint8 *)malloc(MAX(length, 1u));
    if (dec->zrle.in == NULL) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    VNCDecodeRead(dec, GotZrleData, dec->zrle.in, length);
}

// ---- video overlays ----

static void VideoFail(VNCDecoder *dec, VNCDecodeError code)
{
    VNCDecodeFail(dec, code);
}

// Inflates one frame into v.out, using the stream that belongs to the format. FALSE means the
// failure has been reported.
static Bool VideoInflate(VNCDecoder *dec, uint32 index, const uint8 *data, uint32 length,
                         size_t *produced)
{
    auto &v = dec->video;
    // Two bytes for each pixel of the source video, not of the rectangle on screen: 640x480 needs
    // 614400 bytes.
    size_t outSize = (size_t)v.width * v.height * 2;
    if (outSize > VNCDECODE_MAX_PAYLOAD) {
        VideoFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return FALSE;
    }
    // The result goes to a local first, so that on failure v.out still owns the old block and it
    // can be freed later.
    uint8 *out = (uint8 *)realloc(v.out, MAX(outSize, (size_t)1));
    if (out == NULL) {
        VideoFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return FALSE;
    }
    v.out = out;
    v.outSize = outSize;
    // A reference to the array slot, so a stream created below is kept for the following frames.
    z_stream *&s = v.streams[index];
    if (s != NULL && (v.format & 0x80)) {
        inflateReset(s);
    }
    if (s == NULL) {
        int err;
        s = NewInflateStream(&err);
        if (s == NULL) {
            VNCDecodeLogPrefix(dec);
            if (err == Z_MEM_ERROR) {
                Log("video cannot allocate z_stream\n");
            } else {
                Log("video inflateInit error %d\n", err);
            }
            VideoFail(dec, VNCDECODE_OUT_OF_MEMORY);
            return FALSE;
        }
    }
    int ret = Inflate(s, const_cast<uint8 *>(data), length, v.out, outSize, produced);
    // Running out of output with input left is let through here, so that the next test can report
    // it with its own code.
    if (ret != Z_OK && ret != Z_STREAM_END && !(ret == Z_BUF_ERROR && s->avail_in > 0)) {
        VNCDecodeLogPrefix(dec);
        Log("video inflate error %d\n", ret);
        VideoFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return FALSE;
    }
    if (s->avail_in > 0) {
        VNCDecodeLogPrefix(dec);
        Log("video inflate from %d incomplete %d, avail %d\n", (int)length, (int)s->avail_in,
            (int)s->avail_out);
        VideoFail(dec, VNCDECODE_BUFFER_TOO_SMALL);
        return FALSE;
    }
    return TRUE;
}

// The caller must have checked that the video callback is set. The data lies in readBuf or v.out,
// both of which later rectangles reuse, so the client can rely on it only during the call.
static void CallVideo(VNCDecoder *dec, const uint8 *data, uint32 length)
{
    auto &v = dec->video;
    dec->callbacks.video(dec->userData, v.streamId, v.value2, data, length, v.value8, v.width,
                         v.height, dec->x, dec->y, dec->w, dec->h);
}

static void GotVideoData(VNCDecoder *dec, uint8 *, size_t)
{
    auto &v = dec->video;
    // The video fields take 18 bytes after the rectangle header, so the data starts at offset 30,
    // matching the read in VNCDecodeVideo.
    const uint8 *data = Payload(dec) + 18;
    if (dec->callbacks.video == NULL) {
        if (!VNCDecodeCheckDrawable(dec, dec->x, dec->y, dec->w, dec->h)) {
            return;
        }
        // A client without a video callback gets the area painted with pixel value 0, and the data
        // is dropped.
        Fill(dec, 0, dec->x, dec->y, dec->w, dec->h);
        UpdatedRect(dec);
        return;
    }
    // Formats 2 to 5 select streams 0 to 3. Formats 0 and 1 wrap to huge unsigned values, so the
    // single comparison below sends them, like 6 and above, to the client without inflating.
    uint32 stream = (uint32)(v.format & 0x7F) - 2;
    if (stream > 3) {
        CallVideo(dec, data, v.length);
        VNCDecodeNextRect(dec);
        return;
    }
    size_t produced;
    if (!VideoInflate(dec, stream, data, v.length, &produced)) {
        return;
    }
    CallVideo(dec, v.out, (uint32)produced);
    VNCDecodeNextRect(dec);
}

// Needs the 18 fixed bytes in readBuf. They are stored in dec->video because the continuation uses
// them once the data has arrived.
void VNCDecodeVideo(VNCDecoder *dec)
{
    auto &v = dec->video;
    const uint8 *p = Payload(dec);
    v.streamId = VNCBe32(p);
    v.value2 = VNCBe32(p + 4);
    v.length = VNCBe32(p + 8);
    v.format = p[12];
    v.value8 = p[13];
    v.width = VNCBe16(p + 14);
    v.height = VNCBe16(p + 16);
    // A frame without data releases the output buffer and is passed to the client as NULL with
    // length 0. The inflate streams stay alive.
    if (v.length == 0) {
        free(v.out);
        v.out = NULL;
        v.outSize = 0;
        if (dec->callbacks.video != NULL) {
            CallVideo(dec, NULL, 0);
        }
        VNCDecodeNextRect(dec);
        return;
    }
    if (v.length > VNCDECODE_MAX_PAYLOAD) {
        VideoFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    VNCDecodeReadTo(dec, 30 + (size_t)v.length, GotVideoData);
}

// Pointers are cleared as they are freed, so a second call does no harm. It also releases
// compressed input that was still waiting for its read to complete.
void VNCDecodeFreeStreams(VNCDecoder *dec)
{
    FreeInflateStream(dec->zrle.stream);
    dec->zrle.stream = NULL;
    free(dec->zrle.in);
    dec->zrle.in = NULL;
    for (z_stream *&s : dec->video.streams) {
        FreeInflateStream(s);
        s = NULL;
    }
    free(dec->video.out);
    dec->video.out = NULL;
}

// ---- cursors ----

static uint64 CursorDataSize(const VNCDecoder *dec, uint8 type)
{
    // Worked out in 64 bits, since 65535x65535 pixels of 4 bytes would overflow 32 bits before the
    // caller compares the size with its limit.
    uint64 w = dec->w, h = dec->h;
    if (type == SVGA_CURSOR_MASK) {
        // AND and XOR mask together, each row padded to 32 bits at the mode's pixel size. A 10x8
        // cursor at 16 bits has rows of 5 words, 20 bytes, so 2 * 20 * 8 = 320 bytes.
        return 2 * ((w * dec->mode.bpp + 31) / 32) * 4 * h;
    }
    return w * h * 4;
}

static uint8 *CopyBytes(const uint8 *src, size_t size)
{
    // At least one byte is requested, because malloc(0) may return NULL and would look like a lack
    // of memory.
    uint8 *copy = (uint8 *)malloc(MAX(size, (size_t)1));
    if (copy != NULL) {
        memcpy(copy, src, size);
    }
    return copy;
}

static SVGACursorData *BuildCursor(const VNCDecoder *dec, uint8 type, const uint8 *data,
                                   size_t size)
{
    SVGACursorData *c = (SVGACursorData *)calloc(1, sizeof *c);
    if (c == NULL) {
        return NULL;
    }
    // The type must be set before anything can fail, because SVGAFreeCursorData uses it to choose
    // which blocks to free. Blocks not yet allocated are NULL from calloc.
    c->type = type;
    // For a cursor, the position in the rectangle header is the hot spot and not a place on the
    // screen.
    c->hotX = dec->x;
    c->hotY = dec->y;
    c->width = dec->w;
    c->height = dec->h;
    if (type == SVGA_CURSOR_ALPHA) {
        c->pixels = CopyBytes(data, size);
        if (c->pixels != NULL) {
            return c;
        }
    } else {
        c->depth = dec->mode.depth;
        c->bpp = dec->mode.bpp;
        c->andMask = CopyBytes(data, size / 2);
        c->xorMask = CopyBytes(data + size / 2, size / 2);
        if (c->andMask != NULL && c->xorMask != NULL) {
            return c;
        }
    }
    SVGAFreeCursorData(c);
    return NULL;
}

static void GotCursorData(VNCDecoder *dec, uint8 *, size_t)
{
    uint8 type = Payload(dec)[0];
    // The previous cursor goes before the new one is built, so a pointer the client received in an
    // earlier defineCursor call is invalid from here on.
    SVGAFreeCursorData(dec->cursor);
    dec->cursor = NULL;
    // A 0x0 cursor is passed to the client as NULL.
    if (dec->w != 0 || dec->h != 0) {
        dec->cursor = BuildCursor(dec, type, Payload(dec) + 2, dec->readBuf.size - 14);
        if (dec->cursor == NULL) {
            VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
            return;
        }
    }
    if (dec->callbacks.defineCursor != NULL) {
        dec->callbacks.defineCursor(dec->userData, dec->cursor);
    }
    VNCDecodeNextRect(dec);
}

void VNCDecodeDefineCursor(VNCDecoder *dec)
{
    uint8 type = Payload(dec)[0];
    // Both the size calculation and SVGAFreeCursorData depend on the type being one of these two,
    // so others stop here before a cursor is built.
    if (type != SVGA_CURSOR_MASK && type != SVGA_CURSOR_ALPHA) {
        VNCDecodeLogPrefix(dec);
        Log("VNCDecode invalid cursor type %d\n", type);
        VNCDecodeFail(dec, VNCDECODE_UNSUPPORTED_MESSAGE);
        return;
    }
    uint64 size = CursorDataSize(dec, type);
    if (size > VNCDECODE_MAX_PAYLOAD) {
        VNCDecodeFail(dec, VNCDECODE_OUT_OF_MEMORY);
        return;
    }
    // The 14 bytes are the rectangle header, the type and one byte that is not looked at.
    VNCDecodeReadTo(dec, 14 + (size_t)size, GotCursorData);
}

Bool VNCDecode_CursorHasNoInversion(const SVGACursorData *cursor)
{
    // Only mask cursors can invert the screen; no cursor and alpha cursors are answered without
    // looking at pixels.
    if (cursor == NULL || cursor->type == SVGA_CURSOR_ALPHA) {
        return TRUE;
    }
    size_t n = (size_t)cursor->width * cursor->height * (cursor->bpp / 8);
    for (size_t i = 0; i < n; i++) {
        // The screen is ANDed with the first mask and XORed with the second, so a bit set in both
        // flips the screen's bit.
        if (cursor->andMask[i] & cursor->xorMask[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

// Accepts NULL. The type decides which blocks are owned, so it must not be changed after the
// cursor is built.
void SVGAFreeCursorData(SVGACursorData *cursor)
{
    if (cursor == NULL) {
        return;
    }
    switch (cursor->type) {
    case SVGA_CURSOR_ALPHA:
        free(cursor->pixels);
        break;
    case SVGA_CURSOR_MASK:
        free(cursor->andMask);
        free(cursor->xorMask);
        break;
    default:
        Log("Unknown cursor type %d in SVGAFreeCursorData.\n", cursor->type);
        NOT_REACHED();
    }
    free(cursor);
}
