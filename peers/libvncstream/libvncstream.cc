#include "libvncstream.h"

namespace vncstream {

Bytes &Bytes::U8(uint32_t v)
{
    b_.push_back((uint8_t)v);
    return *this;
}

Bytes &Bytes::Raw(const void *p, size_t n)
{
    b_.insert(b_.end(), (const uint8_t *)p, (const uint8_t *)p + n);
    return *this;
}

Bytes &Bytes::Format(uint8_t bpp, uint8_t depth, uint8_t trueColour, uint16_t rMax, uint16_t gMax,
                     uint16_t bMax, uint8_t rs, uint8_t gs, uint8_t bs)
{
    U8(bpp).U8(depth).U8(0).U8(trueColour).U16(rMax).U16(gMax).U16(bMax);
    return U8(rs).U8(gs).U8(bs).U8(0).U8(0).U8(0);
}

Bytes &Bytes::ServerInit(uint32_t w, uint32_t h, const std::string &name)
{
    return U16(w).U16(h).Format32().U32((uint32_t)name.size()).Str(name);
}

}  // namespace vncstream
