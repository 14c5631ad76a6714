// Messages from the bridge daemon (or a client, on the listening side). The first byte picks
// how the rest reaches the reader: parsed whole, or written to a socket in pieces of that
// size with a read after each. What parses is written again and parses to the same message.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "brtalk.h"
#include "fuzzSupport.h"

namespace {

bool Same(const BRTalkMessage *a, const BRTalkMessage *b)
{
    if (a->type != b->type || a->id != b->id || a->status != b->status ||
        a->attrCount != b->attrCount) {
        return false;
    }
    for (uint8 i = 0; i < a->attrCount; i++) {
        bool keysMatch = (a->attrs[i].key == NULL) == (b->attrs[i].key == NULL) &&
                         (a->attrs[i].key == NULL || strcmp(a->attrs[i].key, b->attrs[i].key) == 0);
        if (!keysMatch || strcmp(a->attrs[i].value, b->attrs[i].value) != 0) {
            return false;
        }
    }
    return true;
}

void CheckRoundTrip(const BRTalkMessage *msg)
{
    size_t length = 0;
    char *text = BRTalk_FormatMessage(msg, &length);
    if (text == NULL) {
        return;  // lines beyond what the writer takes
    }
    BRTalkMessage *again = NULL;
    if (BRTalk_ParseMessage(text, length, &again) != BRTALK_READ_OK || !Same(msg, again)) {
        abort();
    }
    BRTalkMessage_Free(again);
    free(text);
}

void ReadAll(int sock)
{
    for (;;) {
        BRTalkMessage *msg = NULL;
        BRTalkReadResult result = BRTalk_ReadMessage(sock, &msg);
        if (msg != NULL) {
            CheckRoundTrip(msg);
            BRTalkMessage_Free(msg);
        }
        if (result == BRTALK_READ_NO_DATA || result == BRTALK_READ_CLOSED ||
            result == BRTALK_READ_ERROR) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input in(data, size);
    size_t piece = in.Byte();
    std::string bytes = in.Rest();
    if (piece == 0) {
        BRTalkMessage *msg = NULL;
        if (BRTalk_ParseMessage(bytes.data(), bytes.size(), &msg) == BRTALK_READ_OK) {
            CheckRoundTrip(msg);
        }
        BRTalkMessage_Free(msg);
        return 0;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return 0;
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (size_t pos = 0; pos < bytes.size(); pos += piece * 16) {
        size_t n = std::min(piece * 16, bytes.size() - pos);
        if (write(fds[1], bytes.data() + pos, n) != (ssize_t)n) {
            break;
        }
        ReadAll(fds[0]);
    }
    close(fds[1]);
    ReadAll(fds[0]);
    BRTalk_CloseSocket(&fds[0]);
    return 0;
}
