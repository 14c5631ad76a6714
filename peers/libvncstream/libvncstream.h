// Big-endian builder of VNC (RFB) byte streams, shared by the decoder's tests and the console
// service stand-in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vncstream {

class Bytes {
public:
    Bytes &U8(uint32_t v);
    Bytes &U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes &U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Bytes &Raw(const void *p, size_t n);
    Bytes &Str(const std::string &s) { return Raw(s.data(), s.size()); }
    Bytes &Append(const Bytes &o) { return Raw(o.b_.data(), o.b_.size()); }
    // A rectangle header.
    Bytes &Rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int32_t encoding)
    {
        return U16(x).U16(y).U16(w).U16(h).U32((uint32_t)encoding);
    }
    // A FramebufferUpdate message header.
    Bytes &Update(uint32_t rects) { return U8(0).U8(0).U16(rects); }
    // A 16-byte pixel format.
    Bytes &Format(uint8_t bpp, uint8_t depth, uint8_t trueColour, uint16_t rMax, uint16_t gMax,
                  uint16_t bMax, uint8_t rs, uint8_t gs, uint8_t bs);
    Bytes &Format32() { return Format(32, 24, 1, 255, 255, 255, 16, 8, 0); }
    // A ServerInit message: size, pixel format and name.
    Bytes &ServerInit(uint32_t w, uint32_t h, const std::string &name);
    const std::vector<uint8_t> &Data() const { return b_; }
    size_t Size() const { return b_.size(); }

private:
    std::vector<uint8_t> b_;
};

}  // namespace vncstream
