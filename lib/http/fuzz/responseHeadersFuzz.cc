// Looks up the response headers the HTTP utilities read in arbitrary header bytes.
#include <stdint.h>

#include "httpUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *head = (const char *)data;
    uint64 first;
    uint64 last;
    HttpUtil_GetContentRange(head, size, "Content-Range", &first, &last);
    int64 length;
    HttpUtil_GetHeaderValue(head, size, "Content-Length", &length);
    const char *value;
    HttpUtil_GetHeaderValue(head, size, "Transfer-Encoding", &value);
    HttpUtil_GetHeaderValue(head, size, "Connection", &value);
    return 0;
}
