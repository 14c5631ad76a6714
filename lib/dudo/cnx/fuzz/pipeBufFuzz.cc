// An incoming pipe buffer fed a peer's bytes: the first byte picks the size of the chunks the
// rest arrives in; then every whole message is read token by token, into a small buffer
// first and, when the token does not fit, into an allocated string.
#include <stdlib.h>

#include <algorithm>

#include "dudoPipeBuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    size_t chunk = (size_t)data[0] + 1;
    DudoPipeBuf *buf = DudoPipeBuf_Alloc(FALSE, FALSE);
    if (buf == NULL) {
        return 0;
    }
    MemPool pool;
    MemPool_InitMalloc(&pool);
    DudoRet received = DUDO_S_FALSE;
    for (size_t at = 1; at < size && received >= 0; at += chunk) {
        DudoRet ret = DudoPipeBuf_Receive(buf, data + at, std::min(chunk, size - at));
        received = ret < 0 ? ret : std::min(received, ret);
    }
    for (DudoRet ret = received; ret == DUDO_S_OK;) {
        char small[16];
        ret = DudoPipeBuf_ReadStr(buf, small, sizeof small);
        if (ret == DUDO_E_BUFFER_TOO_SMALL) {
            char *str = NULL;
            ret = DudoPipeBuf_AllocReadStr(buf, &pool, &str);
            pool.Free(&pool, str);
        }
    }
    DudoPipeBuf_Free(buf);
    return 0;
}
