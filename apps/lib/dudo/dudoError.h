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

// Stops the process for an error that only a fault of the calling code can raise (a key the
// schema does not declare, a value of the wrong type for a typed node), with why in the log:
// the reason no file, peer or guest can cause it. Logs the code, never the error's text, which
// may quote a node's value; the stop reads "NOT_IMPLEMENTED file:line".
[[noreturn]] void Fault(const Error &e, const char *why, const char *file, int line);

}  // namespace dudo

#define DUDO_FAULT(e, why) ::dudo::Fault((e), (why), __FILE__, __LINE__)
