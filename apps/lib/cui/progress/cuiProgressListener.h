// The progress of an operation that reports through a cui::Listener (an RPC command, request
// or job, an automation job): its reports become the progress's fields and signals, and
// Cancel goes to the listener.
#pragma once

#include "cuiListener.h"
#include "cuiProgress.h"

namespace cui::progress {

class ProgressListener : public Progress {
public:
    using Ref = Glib::RefPtr<ProgressListener>;

    // listener is not owned: its creator keeps it alive until it has reported its end.
    ProgressListener(cui::Listener *listener, const utf::string &text, bool blocking);
    ~ProgressListener() override;

    // Once done, the listener may be gone: the last known answer, and no cancel.
    bool IsCancellable() const override;
    void Cancel() override;
    bool IsBlocking() const override { return mBlocking; }
    bool IsBackground() const override { return false; }

private:
    // A percent of -1 carries none; an empty text leaves the text.
    void OnListenerProgress(int percent, const utf::string &text);
    void OnListenerDone();

    cui::Listener *mListener;
    bool mBlocking;
};

}  // namespace cui::progress
