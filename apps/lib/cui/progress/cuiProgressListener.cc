#include "cuiProgressListener.h"

namespace cui::progress {

ProgressListener::ProgressListener(cui::Listener *listener, const utf::string &text,
                                   bool blocking)
    : mListener(listener), mBlocking(blocking)
{
    SetText(text);
    mListener->ConnectProgress(sigc::mem_fun(*this, &ProgressListener::OnListenerProgress));
    mListener->ConnectDone(sigc::mem_fun(*this, &ProgressListener::OnListenerDone));
    mListener->ConnectAbort(
        sigc::hide(sigc::hide(sigc::mem_fun(*this, &ProgressListener::OnListenerDone))));
}

ProgressListener::~ProgressListener() = default;

bool ProgressListener::IsCancellable() const
{
    return IsDone() ? Progress::IsCancellable() : mListener->CanCancel();
}

void ProgressListener::Cancel()
{
    if (!IsDone()) {
        mListener->Cancel();
    }
}

void ProgressListener::OnListenerProgress(int percent, const utf::string &text)
{
    if (percent != -1) {
        SetPercent(percent);
    }
    if (!text.empty()) {
        SetText(text);
    }
    bool cancellable = mListener->CanCancel();
    if (cancellable != Progress::IsCancellable()) {
        SetCancellable(cancellable);
    }
}

void ProgressListener::OnListenerDone()
{
    Finish();
}

}  // namespace cui::progress
