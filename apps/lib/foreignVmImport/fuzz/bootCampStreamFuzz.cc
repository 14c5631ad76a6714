// What the Boot Camp cloning tool sends after the protocol check: the "clone" header and the
// chunk records, written into a small sparse VMDK; the answers go nowhere.
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "bootCampDisk.h"
#include "diskLib.h"
#include "fuzzSupport.h"

namespace {

// Disks above this size cost more to create than a fuzz input may.
const uint64 kMaxFuzzSectors = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool ready = DiskLib_Init();
    uint64 sectors = 0;
    if (!ready || size < 12) {
        return 0;
    }
    memcpy(&sectors, data + 4, sizeof sectors);
    if (sectors > kMaxFuzzSectors) {
        return 0;
    }
    static const std::string disk = fuzz::ScratchFolder() + "/bootcamp.vmdk";
    int in = memfd_create("bootcamp", 0);
    int out = open("/dev/null", O_WRONLY);
    if (in >= 0 && out >= 0 && write(in, data, size) == (ssize_t)size &&
        lseek(in, 0, SEEK_SET) == 0) {
        ImportOptions options = {false, (data[0] & 1) != 0, false};
        try {
            BootCampDisk_ReceiveClone(in, out, disk.c_str(), &options, 1, NULL, NULL);
        } catch (const ImportException &e) {
            if (e.code != 3 && e.code != 11 && e.code != 22) {
                __builtin_trap();
            }
        }
        DiskLib_Unlink(disk.c_str(), NULL);
    }
    if (in >= 0) {
        close(in);
    }
    if (out >= 0) {
        close(out);
    }
    return 0;
}
