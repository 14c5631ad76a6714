// The archive extractor's listing of a trial archive: "<size> <member>" lines; every member
// the reader keeps is a plain relative name.
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzzSupport.h"
#include "trialVhd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile("Trial.exe", data, 0)) {
        return 0;
    }
    int fd = memfd_create("listing", 0);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) != (ssize_t)size || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return 0;
    }
    // No import is under way, so the constructor starts no extractor.
    TrialVhdConfig config("Trial.exe");
    TrialVhdConfig::ParseUnrarListing(fd, 0, &config);
    close(fd);
    std::vector<ForeignDiskEntry> disks;
    std::vector<std::string> readmes;
    config.GetDisks(disks);
    config.GetAuxFiles(readmes);
    for (const ForeignDiskEntry &disk : disks) {
        std::string slashed = "/" + disk.path + "/";
        if (disk.path.empty() || disk.path[0] == '/' || disk.path[0] == '-' ||
            slashed.find("/../") != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
