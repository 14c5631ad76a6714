// Floppy command bytes, data-phase counts and format IDs come from the guest: any of them
// must give a result, never an access outside the controller's buffer or the medium.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "floppyLib.h"

namespace {

FloppyController controller;
FloppyDrive drive;

bool SetUpOnce()
{
    FloppyLib_Init(TRUE);
    char path[] = "/tmp/floppyFuzzXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, FLOPPY_144_BYTES) != 0) {
        abort();
    }
    close(fd);
    drive.controller = &controller;
    controller.drive = &drive;
    snprintf(drive.path, sizeof drive.path, "%s", path);
    if (FloppyImage_Connect(&drive, FALSE) != 0) {
        abort();
    }
    unlink(path);  // the open handle keeps it while the fuzzer runs
    return true;
}

uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = SetUpOnce();
    (void)ready;
    if (size < 16) {
        return 0;
    }
    memcpy(controller.command, data, 9);
    controller.dataPhase.count = Le32(data + 9) % (2 * FLOPPY_DATA_BUFFER_SIZE);
    controller.dataPhase.direction = data[13] & 3;
    controller.rateProgrammed = data[14] & 1;
    controller.rateCode = data[15] & 3;
    size_t rest = size - 16 < sizeof controller.dataBuffer ? size - 16 : sizeof controller.dataBuffer;
    memcpy(controller.dataBuffer, data + 16, rest);
    switch (controller.command[0]) {
        case 0x45: case 0xC5: case 0xC9:
            FloppyLib_Write(&drive, NULL, NULL);
            break;
        case 0x46: case 0xC6: case 0xCC: case 0x66: case 0xE6:
            FloppyLib_Read(&drive, NULL, NULL);
            break;
        case 0x4D:
            FloppyLib_Format(&drive, NULL, NULL);
            break;
        case 0x04:
            FloppyLib_SenseDriveStatus(&drive);
            break;
        default:
            FloppyLib_PassThrough(&drive, NULL, NULL);
            break;
    }
    return 0;
}
