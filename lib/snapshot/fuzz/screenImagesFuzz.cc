// Reads the screens of arbitrary bytes taken as a checkpoint file.
#include <stdint.h>
#include <unistd.h>

#include "fuzzSupport.h"
#include "snapshotScreen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static char path[] = "screenImagesFuzz.vmss";
    if (!fuzz::WriteFile(path, data, size)) {
        return 0;
    }
    SnapshotScreenImages images = {};
    SnapshotReadScreenImages(path, NULL, &images);
    Snapshot_FreeScreenImages(&images);
    char *image = NULL;
    uint64 length = 0;
    SnapshotReadScreenshot(path, NULL, &image, &length);
    free(image);
    unlink(path);
    return 0;
}
