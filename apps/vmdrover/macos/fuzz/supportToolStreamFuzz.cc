// The support tool's standard output as the support window's pipe loops read it: the input
// is everything the tool writes before it closes the stream. The head loop takes the first 23
// bytes (or all of a shorter stream), the reader the rest to its end, both exactly as written,
// and the head and the saved file's line are read from them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kxSupportToolOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Within a pipe's buffer, so the whole stream is written before it is read.
    if (size > 32 * 1024) {
        return 0;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        abort();
    }
    if (size > 0 && write(fds[1], data, size) != (ssize_t)size) {
        abort();
    }
    close(fds[1]);
    char head[KXSupportToolProcessIDLength];
    const size_t have = KXSupportToolReadHead(fds[0], head, sizeof head);
    const std::string rest = KXSupportToolReadToEnd(fds[0]);
    close(fds[0]);
    if (have != std::min(size, sizeof head) || memcmp(head, data, have) != 0 ||
        rest.size() != size - have || memcmp(rest.data(), data + have, rest.size()) != 0) {
        abort();
    }
    pid_t pid = -1;
    (void)KXSupportToolProcessID(head, have, &pid);
    std::string name;
    (void)KXSupportToolSavedFileName(rest, &name);
    return 0;
}
