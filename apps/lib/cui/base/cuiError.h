// The error of the UI model's operations and the slots that report how they ended: a
// completion slot, or an abort slot with a "cancelled" flag and the error.
#pragma once

#include "utfString.h"

#include <sigc++/sigc++.h>

#include <exception>
#include <vector>

namespace cui {

// A message already localised by whoever built the error, and further detail texts.
class Error : public std::exception {
public:
    explicit Error(const utf::string &message) : mMessage(message) {}
    Error(const Error &other) = default;
    ~Error() override;

    const char *what() const noexcept override { return mMessage.c_str(); }
    const std::vector<utf::string> &GetDetails() const { return mDetails; }
    void AddDetail(const utf::string &detail) { mDetails.push_back(detail); }

private:
    utf::string mMessage;
    std::vector<utf::string> mDetails;
};

// Thrown by the null-safe dereferences; its message is not localised.
class NullPointerError : public Error {
public:
    NullPointerError() : Error("Null pointer dereference") {}
    ~NullPointerError() override;
};

using DoneSlot = sigc::slot<void>;
using AbortSlot = sigc::slot<void, bool, const Error &>;
using ProgressSlot = sigc::slot<void, int, const utf::string &>;

// The text shown for a DUDO result code: detail when it is given and differs from the code's
// English text, else the localised text of the code ("Internal error", logged, for codes
// without one).
utf::string GetDudoErrorText(int code, const utf::string &detail);

// Calls abort unless it is empty or blocked.
void CallAbort(const AbortSlot &abort, bool cancelled, const Error &error);
// Calls abort(true, "Operation cancelled").
void ReportCancelled(const AbortSlot &abort);
// A slot that reports a cancellation to abort.
DoneSlot MakeCancelSlot(const AbortSlot &abort);
// Slots that log format (one "%s": the error's text) for real failures, with Log or with
// Warning, and then forward every call to abort.
AbortSlot MakeLoggingAbortSlot(const char *format, const AbortSlot &abort);
AbortSlot MakeWarningAbortSlot(const char *format, const AbortSlot &abort);

// A caller's answer, given once: by the end of the work, or by whatever ends the work first
// (an object's going, a connection's close), whose connection `ended` keeps until then.
template <class... DoneArgs>
struct OnceAnswer {
    AbortSlot abort;
    sigc::slot<void, DoneArgs...> done;
    sigc::connection ended;
    bool answered = false;

    bool Claim()
    {
        if (answered) {
            return false;
        }
        answered = true;
        ended.disconnect();
        return true;
    }
    void Abort(bool cancelled, const Error &error)
    {
        if (Claim()) {
            CallAbort(abort, cancelled, error);
        }
    }
    void Cancel()
    {
        if (Claim()) {
            ReportCancelled(abort);
        }
    }
    void Done(DoneArgs... args)
    {
        if (Claim() && !done.empty()) {
            done(args...);
        }
    }
};

}  // namespace cui
