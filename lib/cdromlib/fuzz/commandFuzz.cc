// Guest packet commands against an emulated drive over a small image file: input is the CDB
// length, the CDB, the buffer size (two bytes) and the pending sense key.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aioMgr.h"
#include "cdromLib.h"
#include "log.h"
#include "msg.h"

namespace {

void Quiet(const char *, va_list) {}

void Done(uint32, void *ctx)
{
    (*(int *)ctx)++;
}

int AnswerContinue(const char **, int, const char *, const char *)
{
    return 0;
}

CdromDevice *Device()
{
    // Built on the first call and shared by later inputs, so device state left by one input is
    // there for the next.
    static CdromDevice *dev = [] {
        Log_RegisterBasicFunctions(Quiet, Quiet);
        MsgCallback cb = {};
        cb.question = AnswerContinue;
        Msg_SetCallback(&cb);
        AIOMgr_Init();
        CdromLibConfig config = {};
        config.enabled = TRUE;
        CdromLib_Init(&config);
        char path[] = "/tmp/cdrom-fuzz-XXXXXX";
        int fd = mkstemp(path);
        // The 100 spare bytes leave the image ending in a partial block.
        std::string blocks(64 * 2048 + 100, '\0');
        for (size_t i = 0; i < blocks.size(); i++) {
            blocks[i] = (char)(i * 7 / 2048);
        }
        if (write(fd, blocks.data(), blocks.size()) != (ssize_t)blocks.size()) {
            abort();
        }
        close(fd);
        CdromDevice *d = NULL;
        CdromLib_Connect(path, TRUE, FALSE, &d);
        unlink(path);
        return d;
    }();
    return dev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) {
        return 0;
    }
    // Gives 0 to 16, so an empty CDB is also tried.
    size_t cdbLength = data[0] % 17;
    // One length byte, the CDB, then two size bytes and the sense key.
    if (size < 1 + cdbLength + 3) {
        return 0;
    }
    const uint8_t *cdb = data + 1;
    const uint8_t *rest = cdb + cdbLength;
    // At most 65535 * 4 = 262140 bytes; the bytes 01 00 give 1024.
    uint32 bufferSize = ((uint32)rest[0] << 8 | rest[1]) * 4;
    CdromDevice *dev = Device();
    if (dev == NULL) {
        return 0;
    }
    CdromSense sense = {rest[2], 0x24, 0, 0};
    std::vector<uint8> buffer(bufferSize);
    uint32 length = bufferSize;
    int calls = 0;
    Msg_Reset(FALSE);
    // length goes in as the capacity and comes back as the count used; a zero capacity passes
    // NULL.
    CdromLib_Command(dev, cdb, cdbLength, &sense, bufferSize ? buffer.data() : NULL, &length,
                     CDROM_DIR_READ, NULL, Done, &calls);
    CdromLib_WaitIdle(dev);
    // Once idle, the command must have completed exactly once and within its buffer; abort is what
    // the fuzzer records as a crash.
    if (calls != 1 || length > bufferSize) {
        abort();
    }
    return 0;
}
