// Compressed grain blocks are read from extent files: any block must inflate or be refused
// as corruption, without reading or writing outside its buffers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "compression.h"
#include "diskLib.h"
#include "fileIO.h"

static void Done(void *data, void *, uint64 bytes, int, AIOMgrResult result)
{
    *(uint64 *)data = AIOMGR_IS_SUCCESS(result) ? bytes : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = DiskLib_Init();
    (void)initialized;
    if (size < 4) {
        return 0;
    }
    // The first bytes choose the request; the rest is the file from sector 0.
    uint16 offset = (uint16)(data[0] | data[1] << 8) % 65536;
    uint16 count = (uint16)(data[2] | data[3] << 8) % (65536 - offset + 1);
    Bool marker = (data[0] & 1) != 0;
    char path[] = "/tmp/grainReadFuzzXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, data + 4, size - 4) != (ssize_t)(size - 4)) {
        abort();
    }
    close(fd);
    AIOMgrHandle *aio;
    if (AIOMGR_IS_SUCCESS(AIOMgr_Open(&aio, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple"))) {
        uint8 *out = (uint8 *)malloc(count + 1);
        struct iovec entry = {out, count};
        uint64 reported = 0, blockSectors = 0;
        GrainCompressedRead(GrainCompressionLookup(1), NULL, aio, &entry, 1, 0, 128,
                            (size - 4 + 511) / 512, &blockSectors, offset, count, Done, &reported,
                            0, marker);
        if (reported != 0 && reported != count) {
            abort();
        }
        free(out);
        AIOMgr_Close(aio);
    }
    unlink(path);
    return 0;
}
