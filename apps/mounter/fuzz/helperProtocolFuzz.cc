// The mount helper reads the requests of a less privileged user, and the mounter the helper's
// answers: any bytes give lines no longer than the limit, whose fields say the line again.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dmHelperProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes through a pipe, as they come from the other side.
    int fds[2];
    if (size > 65536 || pipe2(fds, O_CLOEXEC) != 0) {
        return 0;
    }
    if (fcntl(fds[1], F_SETPIPE_SZ, 1 << 17) < 0 ||
        write(fds[1], data, size) != (ssize_t)size) {
        abort();
    }
    close(fds[1]);
    size_t consumed = 0;
    for (std::string line; DiskMounterHelper_ReadLine(fds[0], &line);) {
        consumed += line.size() + 1;
        if (line.size() > DISKMOUNTER_HELPER_MAX_LINE || line.find('\n') != std::string::npos) {
            abort();
        }
        std::vector<std::string> fields = DiskMounterHelper_Decode(line);
        std::string again;
        // Every field is free of tabs, so the line encodes back to itself.
        if (!DiskMounterHelper_Encode(fields, &again) && line.size() < DISKMOUNTER_HELPER_MAX_LINE) {
            abort();
        }
        if (line.size() < DISKMOUNTER_HELPER_MAX_LINE && again != line + "\n") {
            abort();
        }
    }
    if (consumed > size) {
        abort();
    }
    close(fds[0]);
    return 0;
}
