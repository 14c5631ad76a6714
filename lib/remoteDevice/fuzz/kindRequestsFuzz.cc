// Sends arbitrary bytes as one data message to a CD-ROM image device (first byte even) or
// a floppy image device served by the floppy library (first byte odd) and lets it answer.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "floppyLib.h"
#include "fuzzLink.h"
#include "remoteDeviceKinds.h"

namespace {

std::string imagePath;

void Setup()
{
    FloppyLib_Init(TRUE);  // also sets up the AIO managers, once
    const char *tmp = getenv("TMPDIR");
    imagePath = std::string(tmp != NULL ? tmp : "/tmp") + "/kindRequests-" +
                std::to_string(getpid()) + ".img";
    FILE *f = fopen(imagePath.c_str(), "wb");
    for (int i = 0; f != NULL && i < 64 * 1024; i++) {
        fputc(i * 7, f);
    }
    if (f != NULL) {
        fclose(f);
    }
    atexit([]() { unlink(imagePath.c_str()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 1 || size > 65536) {
        return 0;
    }
    Poll_InitDefault();
    RemoteDeviceSpec spec = {(data[0] & 1) != 0 ? (uint32)REMOTEDEVICE_FLOPPY
                                                : (uint32)REMOTEDEVICE_CDROM_IMAGE,
                             imagePath.c_str(), "file", 0, NULL};
    RemoteDevice *device = RemoteDevice_GetOps(&spec);
    if (device != NULL) {
        uint8_t header[REMOTEDEVICE_HEADER_SIZE] = {};
        RemoteKind_PutLe32(header, REMOTEDEVICE_MAGIC);
        header[4] = 1;
        RemoteKind_PutLe32(header + 8, REMOTEDEVICE_MSG_DATA);
        RemoteKind_PutLe32(header + 16, (uint32_t)(size - 1));
        fuzzlink::Play(device, "kind",
                       std::string((const char *)header, sizeof header) +
                           std::string((const char *)data + 1, size - 1),
                       false, 20);
    }
    Poll_Exit();
    return 0;
}
