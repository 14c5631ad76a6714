// One block of the virtual-disk stream from arbitrary bytes: the decoder hands out only
// entries and runs that lie inside the block, and a receiving disk takes them without
// writing past its end.
#include <stdint.h>
#include <string.h>

#include "../tests/memDisk.h"
#include "fuzzSupport.h"
#include "nfcDiskStream.h"
#include "nfcFile.h"

namespace {

volatile uint8 gSink;

bool TouchEntry(void *, const char *key, const char *value)
{
    gSink = (uint8)(strlen(key) + strlen(value));
    return true;
}

bool TouchRun(void *, Bool isData, uint32 count, const uint8 *bytes)
{
    if (isData) {
        gSink = bytes[count * 512 - 1];
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool bound = (memdisk::Install(), true);
    (void)bound;
    NfcDiskStreamSink sink = {TouchEntry, TouchRun, NULL};
    NfcDiskStream_Decode(data, size, &sink);

    // The same block written into a small new disk, as a receiver would.
    memdisk::Unlink("fuzz.vmdk", NULL);
    NfcFile file = {};
    file.size = 64 * 512;
    file.flags = size > 0 && (data[0] & 1) ? 0x80 : 0;
    if (NfcFile_Open(NULL, "fuzz.vmdk", NULL, NFC_FILE_DISK, &file) == 0) {
        file.ops->write(file.impl, data, size, NULL, NULL);
        NfcFile_Delete(&file);
    }
    NfcFileClear(&file);
    return 0;
}
