// Reading a command's text inputs and answering it, for the key, password and
// management-server commands.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "vmhsInt.h"

// A text input; "" when unset or unreadable. The text is wiped when the holder goes, so
// secrets may be read through it.
class VMHSCmdInput {
public:
    VMHSCmdInput(DudoCtxH ctx, const std::string &path) : buf_(DUDO_PATH_BUF_SIZE + 1, '\0')
    {
        ret_ = path.empty() ? DUDO_E_INVALID_PATH
                            : Dudo_Get(ctx, path.c_str(), buf_.data(), (int)buf_.size() - 1);
        if (ret_ < 0) {
            buf_[0] = '\0';
        }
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
