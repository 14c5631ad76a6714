// Sparse extent files come from anywhere: any bytes must load or be refused without harm,
// and a loaded header's index must fit the file.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "fileIO.h"
#include "sparse.h"

// Writes the input to a fresh temporary file, loads it as a sparse header and aborts when a load
// succeeds but leaves a count or size that later code could not use. The lowest bit of the first
// byte, which is also part of the file, picks one of two params strings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = DiskLib_Init();
    (void)initialized;
    char path[] = "/tmp/sparseHeaderFuzzXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, data, size) != (ssize_t)size) {
        abort();
    }
    close(fd);
    AIOMgrHandle *aio;
    if (AIOMGR_IS_SUCCESS(AIOMgr_Open(&aio, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Simple"))) {
        SparseHeaderState state;
        const char *reason;
        const char *params = size > 0 && (data[0] & 1) ? "\"x\"zeldraSparse" : "\"x\"";
        if (DISKLIB_IS_SUCCESS(SparseLoadHeader(aio, path, params, &state, &reason))) {
            if (state.gtes == 0 || state.grainSize == 0 || state.numGDEntries * 4 / 512 > size) {
                abort();
            }
            if (state.legacy) {
                LegacyDiskInfo info;
                if (DISKLIB_IS_SUCCESS(SparseGetLegacyInfo(&state.legacyHeader, &info))) {
                    // The record itself is on the stack and is not initialized beforehand, so its
                    // parent name may be freed only after a success.
                    free(info.parentFileName);
                }
            }
        }
        AIOMgr_Close(aio);
    }
    unlink(path);
    return 0;
}
