// Splits arbitrary bytes into dictionary lines and parses each one.
#include <stdint.h>
#include <stdlib.h>

#include "dictll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *p = (const char *)data;
    const char *end = p + size;
    while (p != NULL && p < end) {
        char *line = NULL;
        char *name = NULL;
        char *value = NULL;
        p = DictLL_UnmarshalLine(p, (size_t)(end - p), &line, &name, &value);
        free(line);
        free(name);
        free(value);
    }
    return 0;
}
