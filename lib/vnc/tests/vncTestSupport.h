// A stream builder and a client that feeds a decoder from memory and records every callback
// as one line of text; shared by the tests and the fuzz target.
#pragma once

#include <string.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "libvncstream.h"
#include "vncDecode.h"

namespace vnctest {

using Bytes = vncstream::Bytes;

// Compresses ZRLE tile data on one connection-long stream.
class ZrleStream {
public:
    // The stream state lives as long as the object, so a later rectangle may refer back to data of
    // an earlier one. Rectangles must therefore reach the decoder in the order Rect() built them,
    // unless Reset() came between.
    ZrleStream() { deflateInit(&z_, 6); }
    ~ZrleStream() { deflateEnd(&z_); }
    // z_ points to state that zlib allocated; a copy would share it and the second destructor
    // would free it again.
    ZrleStream(const ZrleStream &) = delete;
    ZrleStream &operator=(const ZrleStream &) = delete;
    // Starts a new compressed stream, for a seekable rectangle that asks for a reset.
    void Reset() { deflateReset(&z_); }
    // Returns a complete rectangle: the header, a 32-bit length with flag or'ed in, then the
    // compressed bytes. The length counts compressed bytes, not tile bytes.
    Bytes Rect(uint32 x, uint32 y, uint32 w, uint32 h, const Bytes &tiles, int32 enc = 16,
               uint32 flag = 0)
    {
        // Twice the input plus 64 bytes leaves room for tiny or incompressible input, since one
        // deflate call must emit everything.
        std::vector<uint8> out(tiles.Size() * 2 + 64);
        z_.next_in = const_cast<uint8 *>(tiles.Data().data());
        z_.avail_in = (uInt)tiles.Size();
        z_.next_out = out.data();
        z_.avail_out = (uInt)out.size();
        // The sync flush pushes out all pending output on a byte boundary without ending the
        // stream, so the rectangle can be decoded before the next one exists.
        deflate(&z_, Z_SYNC_FLUSH);
        size_t n = out.size() - z_.avail_out;
        Bytes b;
        b.Rect(x, y, w, h, enc).U32((uint32)n | flag).Raw(out.data(), n);
        return b;
    }

private:
    // Zeroed so that zalloc, zfree and opaque are null when the constructor calls deflateInit,
    // which makes zlib use its own allocator.
    z_stream z_ = {};
};

// Joins the name and the arguments with single spaces: Line("updateRect", 0, 0, 4, 2) gives
// "updateRect 0 0 4 2". A uint8 would be streamed as a character, so callers cast such values to
// int.
template <typename... Args>
std::string Line(const char *name, Args... args)
{
    std::ostringstream out;
    out << name;
    ((out << ' ' << args), ...);
    return out.str();
}

// Feeds the decoder from a byte vector, answering each read at once while bytes last; a read
// past the end stays unanswered. Records callbacks in `log`.
class Client {
public:
    Client()
    {
        VNCDecode_Create(&dec);
        mode = {};
    }
    ~Client()
    {
        // The decoder goes first, then the regions, which belong to this client since windowRegion
        // handed them over.
        VNCDecode_Destroy(dec);
        for (_Region *r : regions) {
            Region_Destroy(r);
        }
    }

    // A true-colour mode of w x h at bpp bits per pixel, with a framebuffer of exactly the
    // mode's size.
    void SetMode(uint32 w, uint32 h, uint32 bpp = 32, uint32 offset = 0)
    {
        // Clears what an earlier call left in the fields that are not set below.
        mode = {};
        mode.width = w;
        mode.height = h;
        mode.bpp = bpp;
        mode.depth = bpp == 32 ? 24 : bpp;
        mode.bytesPerLine = w * bpp / 8;
        mode.visual = 2;
        mode.fbOffset = offset;
        // For example, 4 x 2 at 16 bpp with offset 8 takes 8 + 8 * 2 = 24 bytes. The vector may
        // move its storage here, so the pointer has to be given to the decoder again.
        fb.assign(offset + (size_t)mode.bytesPerLine * h, 0);
        // The mode goes in before the framebuffer, because VNCDecode_SetFramebuffer checks the
        // size against the stored mode.
        VNCDecode_SetMode(dec, &mode);
        VNCDecode_SetFramebuffer(dec, fb.data(), fb.size());
    }

    // Without withDrawCallbacks, copyRect, ropFill and video stay NULL, so a test can run the
    // decoder with or without a client that draws these itself.
    void Install(bool withDrawCallbacks = false)
    {
        VNCDecodeCallbacks cb = {};
        cb.read = Read;
        cb.error = Error;
        cb.modeChange = [](void *u, uint16 w, uint16 h, const VNCDecodePixelFormat *pf,
                           uint32 bpl) {
            Self(u)->Add(Line("modeChange", w, h, (int)pf->bitsPerPixel, (int)pf->depth, bpl));
        };
        cb.desktopSize = [](void *u, uint16 w, uint16 h) {
            Self(u)->Add(Line("desktopSize", w, h));
        };
        cb.serverInit = [](void *u, uint16 w, uint16 h, const VNCDecodePixelFormat *pf,
                           const char *name, uint32 len) {
            Self(u)->Add(Line("serverInit", w, h, (int)pf->bitsPerPixel, (int)pf->depth,
                              std::string(name, len)));
        };
        cb.colormap = [](void *u, const VNCDecodeColor *e, uint32 first, uint32 end) {
            std::ostringstream s;
            s << "colormap " << first << ' ' << end;
            // The end index is exclusive and the array starts at 0: for first 16 and end 18, e[0]
            // is colour 16 and e[1] is colour 17.
            for (uint32 i = 0; i < end - first; i++) {
                s << ' ' << e[i].red << '/' << e[i].green << '/' << e[i].blue;
            }
            Self(u)->Add(s.str());
        };
        cb.cursorPosition = [](void *u, uint16 x, uint16 y) {
            Self(u)->Add(Line("cursorPosition", x, y));
        };
        cb.defineCursor = [](void *u, const SVGACursorData *c) {
            Self(u)->Add(
                c == NULL ? std::string("defineCursor NULL")
                          : Line("defineCursor", c->type, c->hotX, c->hotY, c->width, c->height));
            // Keeps the pointer for the test to inspect. The cursor is not copied and the
            // destructor does not free it.
            Self(u)->cursor = c;
        };
        cb.cursorState = [](void *u, uint16 v) { Self(u)->Add(Line("cursorState", v)); };
        cb.typematicInfo = [](void *u, uint16 a, uint32 b, uint32 c) {
            Self(u)->Add(Line("typematicInfo", a, b, c));
        };
        cb.cutText = [](void *u, const char *t, uint32 len) {
            Self(u)->Add(Line("cutText", std::string(t, len)));
        };
        cb.ledState = [](void *u, uint32 v) { Self(u)->Add(Line("ledState", v)); };
        cb.vmState = [](void *u, uint16 v) { Self(u)->Add(Line("vmState", v)); };
        cb.updateRect = [](void *u, uint16 x, uint16 y, uint16 w, uint16 h) {
            Self(u)->Add(Line("updateRect", x, y, w, h));
        };
        cb.sharedFBRect = [](void *u, uint16 x, uint16 y, uint16 w, uint16 h) {
            Self(u)->Add(Line("sharedFBRect", x, y, w, h));
        };
        cb.sharedFBInfo = [](void *u, uint32 a, uint32 b, uint32 len, const uint8 *d) {
            Self(u)->Add(Line("sharedFBInfo", a, b, len, std::string((const char *)d, len)));
        };
        if (withDrawCallbacks) {
            cb.copyRect = [](void *u, uint16 sx, uint16 sy, uint16 x, uint16 y, uint16 w,
                             uint16 h) { Self(u)->Add(Line("copyRect", sx, sy, x, y, w, h)); };
            cb.ropFill = [](void *u, uint32 c, uint32 rop, uint16 x, uint16 y, uint16 w, uint16 h) {
                Self(u)->Add(Line("ropFill", c, rop, x, y, w, h));
            };
            cb.video = [](void *u, uint32 id, uint32 v2, const uint8 *d, uint32 len, uint8 v8,
                          uint16 vw, uint16 vh, uint16 x, uint16 y, uint16 w, uint16 h) {
                // A video callback may come without data; the log then shows NULL instead of
                // building a string from a null pointer.
                std::string data = d == NULL ? "NULL" : std::string((const char *)d, len);
                Self(u)->Add(Line("video", id, v2, data, len, (int)v8, vw, vh, x, y, w, h));
            };
        }
        cb.windowAdd = [](void *u, uint32 id, const DynBuf *path, const DynBuf *exec) {
            // The views carry a size without the terminating NUL, and the brackets keep an empty
            // path visible in the log.
            Self(u)->Add(Line("windowAdd", id, "[" + std::string(path->data, path->size) + "]",
                              "[" + std::string(exec->data, exec->size) + "]"));
        };
        cb.windowRect = [](void *u, uint32 id, int16 x, int16 y, uint16 w, uint16 h) {
            Self(u)->Add(Line("windowRect", id, x, y, w, h));
        };
        cb.windowRegion = [](void *u, uint32 id, _Region *r) {
            // An empty region arrives as NULL, so there is nothing to list or to destroy later.
            if (r == NULL) {
                Self(u)->Add(Line("windowRegion", id, "NULL"));
                return;
            }
            std::ostringstream s;
            s << "windowRegion " << id;
            const _Box *b = Region_Boxes(r);
            for (int i = 0; i < Region_NumRects(r); i++) {
                s << " (" << b[i].x1 << ',' << b[i].y1 << ',' << b[i].x2 << ',' << b[i].y2 << ')';
            }
            Self(u)->Add(s.str());
            // The callback owns the region it receives; it is kept here until the destructor frees
            // it.
            Self(u)->regions.push_back(r);
        };
        cb.windowState = [](void *u, uint32 id, uint32 v) {
            Self(u)->Add(Line("windowState", id, v));
        };
        cb.windowTitle = [](void *u, uint32 id, const DynBuf *t) {
            Self(u)->Add(Line("windowTitle", id, std::string(t->data, t->size)));
        };
        cb.zOrder = [](void *u, const uint32 *ids, uint32 count) {
            std::ostringstream s;
            // Logs a null id array explicitly, so that a test can tell it from a valid pointer
            // with a count of 0.
            s << "zOrder " << count << (ids == NULL ? " NULL" : "");
            for (uint32 i = 0; i < count; i++) {
                s << ' ' << ids[i];
            }
            Self(u)->Add(s.str());
        };
        cb.updateEnd = [](VNCDecoder *, void *u) { Self(u)->Add("updateEnd"); };
        cb.windowAttr = [](void *u, uint32 id, uint32 a, uint32 v) {
            Self(u)->Add(Line("windowAttr", id, a, v));
        };
        cb.windowType = [](void *u, uint32 id, uint32 v) {
            Self(u)->Add(Line("windowType", id, v));
        };
        cb.windowIcon = [](void *u, uint32 id, uint32 v) {
            Self(u)->Add(Line("windowIcon", id, v));
        };
        cb.windowDesktop = [](void *u, uint32 id, uint32 v) {
            Self(u)->Add(Line("windowDesktop", id, v));
        };
        cb.activeDesktop = [](void *u, uint32 v) { Self(u)->Add(Line("activeDesktop", v)); };
        VNCDecode_SetCallbacks(dec, &cb);
    }

    // Starts the decoder on the stream (flags 1: server messages first).
    VNCDecodeError Run(const Bytes &stream, uint32 flags = 1)
    {
        // The stream is copied before the start because reads are answered from within
        // VNCDecode_Start. Use a Client for one run: a second start returns VNCDECODE_IN_PROGRESS.
        data = stream.Data();
        // The result tells whether the decoder could start. Errors in the stream itself are
        // collected in `errors` instead.
        return VNCDecode_Start(dec, this, flags);
    }

    std::string Log() const
    {
        std::string all;
        for (const std::string &l : log) {
            all += l + "\n";
        }
        return all;
    }
    // The lines other than updateEnd.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const std::string &l : log) {
            // Matches the exact text that the updateEnd callback adds in Install.
            if (l != "updateEnd") {
                out.push_back(l);
            }
        }
        return out;
    }
    uint32 Pixel32(uint32 x, uint32 y) const
    {
        uint32 v;
        // Valid for a 32 bpp mode, as x is scaled by 4. The copy avoids an unaligned load when
        // fbOffset is not a multiple of 4.
        memcpy(&v, fb.data() + mode.fbOffset + (size_t)y * mode.bytesPerLine + x * 4, 4);
        return v;
    }

    VNCDecoder *dec = NULL;
    VNCDecodeMode mode;
    std::vector<uint8> fb;
    std::vector<uint8> data;
    size_t pos = 0;
    size_t wanted = 0;  // size of the read left unanswered, 0 when none
    std::vector<int> errors;
    // Counts reads requested after an error was reported. VNCDecodeRead issues none once the
    // decoder has failed, so tests can expect 0.
    int readsAfterError = 0;
    std::vector<std::string> log;
    std::vector<_Region *> regions;
    const SVGACursorData *cursor = NULL;

private:
    static Client *Self(void *u) { return static_cast<Client *>(u); }
    void Add(const std::string &l) { log.push_back(l); }

    static void Read(void *u, void *buf, size_t n)
    {
        Client *c = Self(u);
        if (!c->errors.empty()) {
            c->readsAfterError++;
        }
        // A read is answered in full or not at all: with 3 bytes left and 4 wanted, nothing is
        // copied and pos stays. The subtraction cannot wrap because pos never passes the end of
        // the data.
        if (c->data.size() - c->pos < n) {
            c->wanted = n;
            return;
        }
        memcpy(buf, c->data.data() + c->pos, n);
        c->pos += n;
        // Called from inside the decoder's own read callback, this just marks the read as ready;
        // the loop in the decoder continues after Read returns. Long streams therefore do not
        // deepen the stack.
        VNCDecode_DataReady(c->dec);
    }
    static void Error(void *u, VNCDecodeError code)
    {
        // Recorded twice: the code for direct checks, and a log line that shows where the error
        // fell among the other callbacks.
        Self(u)->errors.push_back(code);
        Self(u)->Add(Line("error", code));
    }
};

}  // namespace vnctest
