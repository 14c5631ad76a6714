// The decoder object and the reading machinery shared by the message and rectangle code.
#pragma once

#include <zlib.h>

#include "vncDecode.h"

typedef void (*VNCDecodeCont)(VNCDecoder *dec, uint8 *buf, size_t size);

struct VNCDecoder {
    int32 id;
    DynBuf readBuf;
    VNCDecodeMode mode;
    uint8 *fb;
    size_t fbSize;
    uint16 rectsLeft;
    uint16 x, y, w, h;
    int32 encoding;

    struct {
        uint32 x, y;  // wide: the tile after one at 65520 must not wrap to 0
        uint16 w, h;
        uint8 flags;
        uint32 background;
        uint32 foreground;
        uint8 count;
    } hextile;

    struct {
        Bool seekable;
        z_stream *stream;
        uint8 *in;  // compressed data of the current rectangle
    } zrle;

    struct {
        z_stream *streams[4];
        uint8 *out;
        size_t outSize;
        uint32 streamId;
        uint32 value2;
        uint32 length;
        uint8 format;
        uint8 value8;
        uint16 width;
        uint16 height;
    } video;

    VNCDecodeCallbacks callbacks;

    struct {
        VNCDecodeCont cont;
        uint8 *dst;
        size_t size;
        Bool outstanding;  // read called, not yet answered
        Bool ready;        // answered (or zero bytes), continuation not yet run
    } pending;

    void *userData;
    SVGACursorData *cursor;

    Bool started;
    Bool failed;
    Bool running;           // inside the continuation loop
    Bool destroyRequested;  // VNCDecode_Destroy called from a callback
};

static inline uint16 VNCBe16(const uint8 *p)
{
    return (uint16)((p[0] << 8) | p[1]);
}

static inline uint32 VNCBe32(const uint8 *p)
{
    return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3];
}

// Reads size bytes into dst, then runs cont.
void VNCDecodeRead(VNCDecoder *dec, VNCDecodeCont cont, uint8 *dst, size_t size);
// Appends bytes to readBuf up to offset end, then runs cont with the whole buffer.
void VNCDecodeReadTo(VNCDecoder *dec, size_t end, VNCDecodeCont cont);
// Starts a new message part at the front of readBuf.
void VNCDecodeResetBuf(VNCDecoder *dec);
// Reports code once; nothing is read afterwards.
void VNCDecodeFail(VNCDecoder *dec, VNCDecodeError code);
void VNCDecodeLogPrefix(const VNCDecoder *dec);
void VNCDecodeNextRect(VNCDecoder *dec);

// Bytes per pixel of the mode.
static inline uint32 VNCBytesPerPixel(const VNCDecoder *dec)
{
    return dec->mode.bpp / 8;
}
// The framebuffer address of pixel (0,0) and the line pitch.
static inline uint8 *VNCFbBase(const VNCDecoder *dec)
{
    return dec->fb + dec->mode.fbOffset;
}
// TRUE when every byte of the rectangle lies inside the framebuffer memory.
Bool VNCDecodeRectInFb(const VNCDecoder *dec, uint32 x, uint32 y, uint32 w, uint32 h);
// Reports 197 when the rectangle leaves the mode, 198 when it leaves the framebuffer.
Bool VNCDecodeCheckDrawable(VNCDecoder *dec, uint32 x, uint32 y, uint32 w, uint32 h);

// Pixel-carrying encodings; each starts after the 12-byte rectangle header.
void VNCDecodeRaw(VNCDecoder *dec);
void VNCDecodeCopyRect(VNCDecoder *dec);
void VNCDecodeRopFill(VNCDecoder *dec);
void VNCDecodeHextile(VNCDecoder *dec);
void VNCDecodeZRLE(VNCDecoder *dec, Bool seekable);
void VNCDecodeVideo(VNCDecoder *dec);
void VNCDecodeDefineCursor(VNCDecoder *dec);
void VNCDecodeFreeStreams(VNCDecoder *dec);
