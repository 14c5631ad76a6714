// The exception of the DUDO binding: a cui::Error with the DUDO result code (-1 for an error
// made from a text), so abort slots receive it like any error of the UI model.
#pragma once

#include "cuiError.h"

namespace dudo {

class Error : public cui::Error {
public:
    // The localised text of the code.
    explicit Error(int code);
    // The message as it is, code -1.
    explicit Error(const utf::string &message);
    // The message unless it is empty or the code's English text, else as Error(code).
    Error(int code, const utf::string &message);
    ~Error() override;

    virtual int GetCode() const { return mCode; }

private:
    int mCode;
};

// Throws a copy of e (message, details and code).
[[noreturn]] void ThrowError(const Error &e);

}  // namespace dudo
