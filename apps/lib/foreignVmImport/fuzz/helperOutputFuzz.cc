// What outside programs write for an import: the helper VM's log (first byte even) or the
// archive extractor's output (odd). The rest of the input is the bytes they wrote.
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzzSupport.h"
#include "reconfig.h"

namespace {

// A descriptor reading the bytes from their start; -1 when none could be made.
int BytesAsDescriptor(const uint8_t *data, size_t size)
{
    int fd = memfd_create("helperOutput", 0);
    if (fd < 0) {
        return -1;
    }
    if (write(fd, data, size) != (ssize_t)size || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool StopAtNinety(int32 percent, void *)
{
    return percent < 90;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size == 0) {
        return 0;
    }
    int fd = BytesAsDescriptor(data + 1, size - 1);
    if (fd < 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        int32 guestOS = 502;
        int32 result = ReconfigReadHelperLogFd(fd, &guestOS);
        if (result != 0 && result != 17 && result != 18) {
            __builtin_trap();
        }
    } else {
        UnarchiverExtractRelay relay = {NULL, NULL, false};
        UnarchiverProgressData progress = {StopAtNinety, &relay};
        UnarchiverProgressReader(fd, 0, &progress);  // no child: nothing is interrupted
    }
    close(fd);
    return 0;
}
