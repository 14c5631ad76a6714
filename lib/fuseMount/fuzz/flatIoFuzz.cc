// Guests write to the flat file at any offset and length: every read and write through the
// daemon's handlers must move exactly the bytes a plain file of the disk's size would, never
// more and never fewer, and never report bytes it did not move.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuseDaemonInt.h"
#include "fuzzSupport.h"

namespace {

const uint64 kSectors = 100;
const size_t kBytes = kSectors * 512;

// A flat disk of its own for the run, opened once by the daemon's init.
const struct fuse_operations *Operations()
{
    static const struct fuse_operations *ops = [] {
        // Relative: the run's private folder.
        char dir[] = "flatIoFuzzXXXXXX";
        if (mkdtemp(dir) == NULL) {
            abort();
        }
        std::string desc = std::string(dir) + "/d.vmdk";
        std::string extent = std::string(dir) + "/d-flat.vmdk";
        std::string text = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                           "createType=\"monolithicFlat\"\n\nRW " +
                           std::to_string(kSectors) +
                           " FLAT \"d-flat.vmdk\" 0\n\nddb.adapterType = \"ide\"\n";
        std::vector<uint8_t> zeros(kBytes);
        if (!fuzz::WriteFile(desc.c_str(), (const uint8_t *)text.data(), text.size()) ||
            !fuzz::WriteFile(extent.c_str(), zeros.data(), zeros.size()) ||
            QuibDiskLib_Init(1, 2, fuzz::DiscardLog, fuzz::DiscardLog, fuzz::DiscardLog, NULL) !=
                QUIB_OK) {
            abort();
        }
        FuseDiskHandle *handle = FuseMountNewHandle();
        handle->backingPath = strdup(desc.c_str());
        FuseDaemonSetUp(NULL, handle, -1);
        FuseDaemonOperations()->init(NULL);
        if (FuseDaemonGetState()->disk == NULL) {
            abort();
        }
        return FuseDaemonOperations();
    }();
    return ops;
}

// What a plain file of the disk's size answers; the model moves its bytes.
int Expected(bool write, size_t size, uint64 offset)
{
    if (offset >= kBytes) {
        return write && size > 0 ? -EFBIG : 0;
    }
    return (int)std::min<uint64>(size, kBytes - offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    const struct fuse_operations *ops = Operations();
    std::vector<char> model(kBytes);
    if (ops->read("/flat", model.data(), kBytes, 0, NULL) != (int)kBytes) {
        abort();
    }
    fuzz::Input in(data, size);
    std::vector<char> buf(8192);
    while (in.Left() > 0) {
        bool write = in.Byte() & 1;
        uint64 offset = (in.Byte() | in.Byte() << 8 | in.Byte() << 16) % (kBytes + 1024);
        size_t length = (in.Byte() | in.Byte() << 8) % (buf.size() + 1);
        char fill = (char)in.Byte();
        int want = Expected(write, length, offset);
        if (write) {
            memset(buf.data(), fill, length);
            if (ops->write("/flat", buf.data(), length, (off_t)offset, NULL) != want) {
                abort();
            }
            if (want > 0) {
                memcpy(model.data() + offset, buf.data(), (size_t)want);
            }
        } else {
            memset(buf.data(), fill ^ 0x5a, buf.size());
            if (ops->read("/flat", buf.data(), length, (off_t)offset, NULL) != want ||
                (want > 0 && memcmp(buf.data(), model.data() + offset, (size_t)want) != 0)) {
                abort();
            }
        }
    }
    return 0;
}
