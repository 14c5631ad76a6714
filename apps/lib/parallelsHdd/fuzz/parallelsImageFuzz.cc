// Parallels disk images from outside. The first byte picks a single image file (even) or a
// bundle (odd); for a bundle the bytes up to the next zero byte are "DiskDescriptor.xml" and
// the rest is the extent file "a.hds", else the rest is the image. The first tracks are read.
#include <stdint.h>
#include <sys/stat.h>

#include <vector>

#include "fuzzSupport.h"
#include "parallelsHdd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    const char *path = "image.hdd";
    if (input.Byte() % 2 == 1) {
        path = "bundle.hdd";
        mkdir(path, 0700);
        std::string descriptor = input.Piece();
        if (!fuzz::WriteFile("bundle.hdd/DiskDescriptor.xml", (const uint8_t *)descriptor.data(),
                             descriptor.size())) {
            return 0;
        }
        std::string extent = input.Rest();
        if (!fuzz::WriteFile("bundle.hdd/a.hds", (const uint8_t *)extent.data(), extent.size())) {
            return 0;
        }
    } else {
        std::string image = input.Rest();
        if (!fuzz::WriteFile(path, (const uint8_t *)image.data(), image.size())) {
            return 0;
        }
    }
    ParallelsHddHandle *handle = NULL;
    if (ParallelsHdd_Open(path, &handle) != PARALLELSHDD_SUCCESS) {
        return 0;
    }
    std::vector<uint8> track(handle->sectorsPerTrack * 512);
    int reads = 0;
    for (uint32 c = 0; c < handle->cylinders && reads < 16; c++) {
        for (uint32 h = 0; h < handle->heads && reads < 16; h++, reads++) {
            Bool allocated;
            if (handle->readTrack(handle, c, h, TRUE, track.data(), track.size(), &allocated) !=
                PARALLELSHDD_SUCCESS) {
                reads = 16;
            }
        }
    }
    ParallelsHdd_Close(handle);
    return 0;
}
