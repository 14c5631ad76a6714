// Sparse extent files come from anywhere: any file must open or be refused, and an open
// extent must read, write, check and repair without touching memory outside its buffers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "../tests/sparseLink.h"

namespace {

// Opens the input as a sparse extent and drives it as a mode byte directs; a second byte gives the
// start sector and the rest is the file. An open without I/O gets a check and, if writable, a
// repair. Any other open is read and, if writable, written and read again through Transfer, which
// clips each request to the capacity.
void NoteDone(void *, DiskLibError) {}

void Transfer(DiskLibExtent *e, DiskLibLayer *link, bool read, uint64 sector, uint64 sectors)
{
    SparseExtent *s = AsSparse(e);
    // This test must come before the clipping, where s->capacity - sector would wrap for a sector
    // past the end. With a capacity of 100, a request for 256 sectors at 64 is cut to 36.
    if (sector >= s->capacity) {
        return;
    }
    sectors = sectors < s->capacity - sector ? sectors : s->capacity - sector;
    std::string buffer(sectors * 512, read ? '\0' : 'w');
    struct iovec entry;
    VMIOVec iov;
    IOV_MakeSingleIOV(&iov, &entry, sector, sectors, 512, &buffer[0], read);
    DiskLibIOCompletion completion = {};
    completion.bytesOutstanding = buffer.size();
    completion.routine = NoteDone;
    SparseRWvMap(e, link, NULL, &iov, &completion, NULL, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialized = DiskLib_Init();
    (void)initialized;
    fuzz::Input input(data, size);
    uint8_t mode = input.Byte();
    // Start sectors are multiples of 64, from 0 to 16320.
    uint64 sector = (uint64)input.Byte() * 64;
    std::string file = input.Rest();
    const char *path = "sparseExtentFuzz.vmdk";
    if (!fuzz::WriteFile(path, (const uint8_t *)file.data(), file.size())) {
        abort();
    }
    DiskLibLayer link = SparseOwnSpansLink();
    uint32 flags = DISKLIB_OPEN_BUFFERED;
    flags |= (mode & 1) ? DISKLIB_OPEN_READ_ONLY : 0;
    flags |= (mode & 2) ? DISKLIB_OPEN_NO_IO : 0;
    const char *line = (mode & 4) ? "RW 0 SPARSE \"sparseExtentFuzz.vmdk\" zeldraSparse"
                                  : "RW 0 SPARSE \"sparseExtentFuzz.vmdk\"";
    DiskLibExtent *e = NULL;
    if (!DISKLIB_IS_SUCCESS(
            sparseExtentOps.Open(flags, 0, line, "", sizeof(void *), 0, 0, NULL, &e))) {
        return 0;
    }
    if (flags & DISKLIB_OPEN_NO_IO) {
        void *result = NULL;
        if (DISKLIB_IS_SUCCESS(SparseCheck(e, 0, &result)) && !(flags & DISKLIB_OPEN_READ_ONLY)) {
            SparseRepair(e, result);
        }
        // Reached after a failed check too, which is why result starts as NULL.
        SparseFreeCheckResult(result);
    } else {
        Transfer(e, &link, true, sector, 256);
        if (!(flags & DISKLIB_OPEN_READ_ONLY)) {
            // Starting 3 sectors in keeps the write off the multiple of 64; the read that follows
            // covers all 20 written sectors.
            Transfer(e, &link, false, sector + 3, 20);
            Transfer(e, &link, true, sector, 64);
        }
        int32 fragmented, allocated;
        SparseFragmentation(e, &fragmented, &allocated);
    }
    SparseClose(e);
    return 0;
}
