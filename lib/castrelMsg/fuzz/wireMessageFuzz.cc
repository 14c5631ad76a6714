// Validates a message read from a VM process, parses it as a name/value request and decodes
// its body as an encoded text and as a name and password.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "castrelMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    QuibMsg_ValidateMessage(bytes.data(), bytes.size());
    QuibMsg_ValidateResponse(bytes.data(), bytes.size());
    if (QuibMsg_ValidateRequest(bytes.data(), bytes.size()) == QUIB_OK) {
        QuibMsgHeader header;
        memcpy(&header, bytes.data(), sizeof header);
        // A receiver holds totalLength bytes before it parses the body.
        if (header.totalMessageLength <= bytes.size()) {
            char *name = NULL;
            char *value = NULL;
            if (QuibMsg_ParseNameValueRequest((QuibCommandRequestHeader *)bytes.data(), &name,
                                              &value) == QUIB_OK &&
                (strlen(name) > size || strlen(value) > size)) {
                abort();
            }
        }
    }
    std::string text((const char *)data, size);
    size_t length = 0;
    free(QuibMsg_DecodeBuffer(text.c_str(), size % 2 == 0, &length));
    free(QuibMsg_DecodeString(text.c_str()));
    char *name = NULL;
    char *password = NULL;
    if (QuibMsg_DecodeNamePassword(text.c_str(), &name, &password)) {
        free(name);
        free(password);
    }
    return 0;
}
