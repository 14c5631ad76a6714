// Reading a command's text inputs and answering it, for the key, password and
// management-server commands.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "vmhsInt.h"

// A text input; "" when unset or unreadable. The text is wiped when the holder goes, so
// secrets may be read through it.
class VMHSCmdInput {
public:
    VMHSCmdInput(DudoCtxH ctx, const std::string &path) : buf_(1, '\0')
    {
        // Read at the value's own length: passwords and paths may be longer than a node path.
        char *value = NULL;
        ret_ = path.empty() ? DUDO_E_INVALID_PATH
                            : Dudo_AllocGet(ctx, NULL, path.c_str(), &value);
        if (ret_ >= 0 && value != NULL) {
            size_t length = strlen(value);
            buf_.assign(value, value + length + 1);
            memset(value, 0, length);
        }
        free(value);
    }
    ~VMHSCmdInput() { memset(buf_.data(), 0, buf_.size()); }
    VMHSCmdInput(const VMHSCmdInput &) = delete;
    VMHSCmdInput &operator=(const VMHSCmdInput &) = delete;
    const char *c_str() const { return buf_.data(); }
    bool empty() const { return buf_[0] == '\0'; }
    DudoRet ret() const { return ret_; }

private:
    std::vector<char> buf_;
    DudoRet ret_ = DUDO_S_OK;
};

// Done for a result of 0 or more; otherwise logged and failed with message (localised), or
// the DUDO code's text when message is NULL.
void VMHSCmdAnswer(DudoCtxH ctx, const char *opPath, DudoRet result, const char *message);
// A failure whose text is the system's for err, else the DUDO code's.
void VMHSCmdAnswerErrno(DudoCtxH ctx, const char *opPath, DudoRet result, int err);
// Zeroes and frees a text; NULL accepted.
void VMHSWipeFree(char *text);
