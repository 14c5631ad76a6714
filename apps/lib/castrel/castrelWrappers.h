// The UI model's face of the automation library: an owning wrapper of a handle and a listener
// that turns a job's events into signals, and the process-wide host handle.
#pragma once

#include <sigc++/sigc++.h>

#include "castrelError.h"
#include "castrelHandles.h"
#include "cuiListener.h"
#include "utfString.h"

namespace castrel {

// The host handle of the application's start-up connection; no reference is added.
void SetHostHandle(QuibHandle handle);
QuibHandle GetHostHandle();

// Owns one reference of its handle while it is not empty.
class Handle {
public:
    // Writes a handle through a pointer into the bound Handle; when the proxy ends the written
    // value becomes owned and the previous value is released once.
    class OutParam {
    public:
        explicit OutParam(Handle &bound) : mBound(bound), mSaved(bound.handle) {}
        ~OutParam();
        OutParam(const OutParam &) = delete;
        OutParam &operator=(const OutParam &) = delete;

        QuibHandle *Ptr() { return &mBound.handle; }
        operator QuibHandle *() { return Ptr(); }

    private:
        Handle &mBound;
        QuibHandle mSaved;
    };

    Handle() = default;
    // Takes over the caller's reference.
    explicit Handle(QuibHandle raw) : handle(raw) {}
    Handle(const Handle &other);
    Handle &operator=(const Handle &other);
    virtual ~Handle();

    QuibHandle Get() const { return handle; }
    void Reset();
    // Gives the reference back to the caller.
    QuibHandle Detach();
    OutParam Out() { return OutParam(*this); }

private:
    void Swap(Handle &other) { std::swap(handle, other.handle); }

    QuibHandle handle = 0;
};

// Created with new and passed with EventProc as client data to an asynchronous call; deletes
// itself after the job's completion event, releasing the job's reference the call returned.
// Its slots run where the library delivers the job's events.
class Callback : public cui::Listener, public sigc::trackable {
public:
    Callback() = default;
    ~Callback() override;
    Callback(const Callback &) = delete;
    Callback &operator=(const Callback &) = delete;

    static void EventProc(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                          void *clientData);

    sigc::connection ConnectDone(const cui::DoneSlot &done) override;
    // cancelled is true exactly for QUIB_E_CANCELLED.
    sigc::connection ConnectAbort(const cui::AbortSlot &abort) override;
    sigc::connection ConnectProgress(const cui::ProgressSlot &progress) override;
    // A job started through this class cannot be cancelled through it.
    bool Cancel() override { return false; }
    bool CanCancel() override { return false; }

    QuibHandle GetJob() const { return job; }
    // The 32-bit property of result record index; throws Error for a failed read or a
    // non-zero error of that result.
    int32 GetResult(int index, int propertyId) const;

private:
    void OnCompleted();
    void OnProgress();

    sigc::signal<void> completed;
    sigc::signal<void, bool, const cui::Error &> aborted;
    sigc::signal<void, const int &, const utf::string &> progress;
    QuibHandle job = 0;
};

}  // namespace castrel
