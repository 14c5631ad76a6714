// The incoming side of a DUDO pipe buffer on arbitrary bytes, plain or inflating. The first
// byte picks zlib and the size of the token buffer; the rest arrives in pieces of uneven size,
// and every whole message is read token by token, in turn into the buffer, into the pool and
// passed by its bytes.
#include <stdlib.h>

#include <vector>

#include "dudoPipeBuf.h"
#include "fuzzSupport.h"

namespace {

// Reads every whole message; FALSE once the buffer reports a broken stream.
bool ReadMessages(DudoPipeBuf *buf, MemPool *pool, size_t tokenSize)
{
    std::vector<char> token(tokenSize);
    for (int i = 0;; i++) {
        DudoRet ret;
        if (i % 3 == 2) {
            // The bytes of the message at hand passed as a reader that knows them passes them:
            // the count of bytes read grows by them (and the terminator that ends them).
            const uint8 *bytes;
            uint64 before, after;
            uint32 length = DudoPipeBuf_PeekMessage(buf, (uint32)tokenSize, &bytes, &before);
            if (length == 0) {
                continue;
            }
            ret = DudoPipeBuf_Skip(buf, length);
            DudoPipeBuf_PeekMessage(buf, 0, &bytes, &after);
            if (after - before != length && after - before != (uint64)length + 1) {
                abort();
            }
        } else if (i % 3 == 0) {
            ret = DudoPipeBuf_ReadStr(buf, token.data(), token.size());
        } else {
            char *str = NULL;
            ret = DudoPipeBuf_AllocReadStr(buf, pool, &str);
            pool->Free(pool, str);
        }
        if (ret == DUDO_E_BUFFER_TOO_SMALL) {
            token.resize(token.size() * 2);
            continue;
        }
        if (ret < 0) {
            return false;
        }
        if (ret == DUDO_S_FALSE) {
            return true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size == 0) {
        return 0;
    }
    bool zlib = data[0] & 1;
    size_t tokenSize = 1 + (data[0] >> 1);
    DudoPipeBuf *buf = DudoPipeBuf_Alloc(FALSE, zlib);
    MemPool pool;
    MemPool_InitMalloc(&pool);

    size_t pos = 1;
    size_t piece = 1;
    while (pos < size) {
        size_t n = piece < size - pos ? piece : size - pos;
        DudoRet ret = DudoPipeBuf_Receive(buf, data + pos, n);
        pos += n;
        piece = piece * 5 % 97 + 1;
        if (ret < 0 || (ret == DUDO_S_OK && !ReadMessages(buf, &pool, tokenSize))) {
            break;
        }
    }
    DudoPipeBuf_Free(buf);
    return 0;
}
