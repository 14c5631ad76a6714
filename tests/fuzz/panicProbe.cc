// A libFuzzer program whose input "panic..." reaches the product's panic: the test of the
// fuzz tree's panic runs it to see that libFuzzer records that input as a crash.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "panic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 5 && memcmp(data, "panic", 5) == 0) {
        Panic("panicProbe: the input asks for a panic\n");
    }
    return 0;
}
