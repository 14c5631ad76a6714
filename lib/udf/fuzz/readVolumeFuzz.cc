// Volume bytes from outside. The input is a list of sectors, each a 16-bit sector number
// (little-endian) and 2048 bytes, laid into an otherwise empty image; the volume is opened,
// listed to a small depth and every file read.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fuzzSupport.h"
#include "udf.h"

namespace {

const char kImage[] = "fuzz-volume.udf";
const size_t kRecord = 2 + 2048;

bool WriteImage(const uint8_t *data, size_t size)
{
    int fd = open(kImage, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    for (size_t at = 0; at + kRecord <= size && ok; at += kRecord) {
        off_t sector = data[at] | data[at + 1] << 8;
        ok = pwrite(fd, data + at + 2, 2048, sector * 2048) == 2048;
    }
    return close(fd) == 0 && ok;
}

void Walk(UdfVolume *v, UdfEntry *dir, int depth)
{
    UdfDirCursor *c = Udf_OpenDir(v, dir, "");
    if (c == NULL) {
        return;
    }
    UdfEntry *e;
    for (int n = 0; n < 64 && (e = Udf_ReadDir(c)) != NULL; n++) {
        if (e->isDir && depth < 3) {
            Walk(v, e, depth + 1);
        } else if (!e->isDir) {
            UdfEntry *f = Udf_OpenFile(v, c, e->name);
            uint8 *buf = NULL;
            uint32 len;
            if (f != NULL && Udf_ReadFile(f, &buf, &len)) {
                free(buf);
            }
            Udf_CloseFile(f);
        }
        Udf_CloseFile(e);
    }
    Udf_CloseDir(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size > 64 * kRecord || !WriteImage(data, size)) {
        return 0;
    }
    UdfVolume *v = Udf_Open(kImage);
    if (v != NULL) {
        Walk(v, NULL, 0);
        Udf_Close(v);
    }
    return 0;
}
