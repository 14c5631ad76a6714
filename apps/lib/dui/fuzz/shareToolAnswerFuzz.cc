// Whatever the share tool answers on its pipe: only a line that begins with "0" and fits the
// answer buffer agrees, and nothing crashes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "duiConverter.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    FILE *pipe = tmpfile();
    if (pipe == nullptr || fwrite(data, 1, size, pipe) != size) {
        abort();
    }
    rewind(pipe);
    bool agreed = DUIConverterShareToolAgreed(pipe);
    fclose(pipe);
    const size_t head = size < 79 ? size : 79;
    const bool fits = size < 79 || memchr(data, '\n', head) != nullptr;
    if (agreed && (size == 0 || data[0] != '0' || !fits)) {
        abort();
    }
    return 0;
}
