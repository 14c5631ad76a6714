// A console connection's stream from any server: the decoder reports at most one error, reads
// nothing after it, and writes only inside the framebuffer (which is exactly the mode's size).
#include <stdint.h>

#include "fuzzSupport.h"
#include "vncTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input in(data, size);
    static const uint32 kBpp[] = {8, 16, 24, 32};
    uint8 setup = in.Byte();
    uint32 width = 1 + in.Byte() % 80, height = 1 + in.Byte() % 80;
    vnctest::Client c;
    c.SetMode(width, height, kBpp[setup & 3], (setup >> 2) & 7);
    c.Install((setup & 0x20) != 0);
    vnctest::Bytes stream;
    std::string rest = in.Rest();
    stream.Str(rest);
    c.Run(stream, (setup & 0x40) ? 0 : 1);
    if (c.errors.size() > 1 || c.readsAfterError != 0) {
        __builtin_trap();
    }
    return 0;
}
