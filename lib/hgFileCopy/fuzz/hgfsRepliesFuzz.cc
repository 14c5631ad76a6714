// Replies of a guest's file-sharing server: each parser over the whole input, then a
// guest-to-host copy whose every reply is the next piece of the input (a piece is a 2-byte
// length and that many bytes), into a scratch folder emptied after each input.
#include <dirent.h>
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "hgFileCopy.h"
#include "hgFileCopyRequests.h"
#include "fuzzSupport.h"

namespace {

struct Script {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    int replies = 0;
};

void Answer(const char *, size_t, void *sendData, HGFileCopyReplyFn handler, void *context, uint32)
{
    Script *s = static_cast<Script *>(sendData);
    if (s->replies++ > 64 || s->pos + 2 > s->size) {
        handler(FALSE, context, nullptr, 0);
        return;
    }
    size_t len = s->data[s->pos] | (size_t)s->data[s->pos + 1] << 8;
    s->pos += 2;
    len = std::min(len, s->size - s->pos);
    std::string reply(reinterpret_cast<const char *>(s->data + s->pos), len);
    s->pos += len;
    handler(TRUE, context, reply.data(), reply.size());
}

Bool Done(Bool, int, void *, void *data)
{
    *static_cast<bool *>(data) = true;
    return TRUE;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *ftw)
{
    if (ftw->level > 0) {
        remove(path);
    }
    return 0;
}

// The run's private folder, which goes at exit.
const std::string &Scratch()
{
    return fuzz::ScratchFolder();
}

void Parsers(const char *p, size_t n)
{
    uint32 u32;
    const char *data;
    HGFileCopyAttr attr;
    HGFC_ParseHeader(p, n, &u32);
    HGFC_ParseHandle(p, n, &u32);
    for (uint32 op : {HGFC_OP_READ, HGFC_OP_READ_V3}) {
        if (HGFC_ParseRead(op, p, n, &data, &u32) && (data + u32 > p + n || u32 > HGFC_ReadSize(op))) {
            abort();
        }
    }
    HGFC_ParseWrite(HGFC_OP_WRITE_V3, p, n, &u32);
    for (uint32 op : {HGFC_OP_SEARCH_READ, HGFC_OP_SEARCH_READ_V2}) {
        if (HGFC_ParseSearchRead(op, p, n, &attr, &data, &u32) && data + u32 > p + n) {
            abort();
        }
    }
    for (uint32 op : {HGFC_OP_GETATTR, HGFC_OP_GETATTR_V2}) {
        if (HGFC_ParseGetAttr(op, p, n, &attr, &data, &u32) && data != nullptr && data + u32 > p + n) {
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string copy(reinterpret_cast<const char *>(data), size);
    Parsers(copy.data(), copy.size());

    Script script{data, size};
    bool done = false;
    std::string local = Scratch() + "/item";
    HGFileCopy_GetFile(local.c_str(), "/guest/item", Answer, &script, Done, &done,
                       HGFC_OPT_SILENT | HGFC_OPT_REPLACE | HGFC_OPT_REMOVE_ALL);
    if (!done) {
        abort();  // every copy ends before the replies run out
    }
    nftw(Scratch().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
