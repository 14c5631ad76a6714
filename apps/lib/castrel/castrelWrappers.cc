#include "castrelWrappers.h"

#include "castrelCallback.h"
#include "castrelProperties.h"

namespace castrel {

namespace {

QuibHandle hostHandle = 0;

}  // namespace

void SetHostHandle(QuibHandle handle)
{
    hostHandle = handle;
}

QuibHandle GetHostHandle()
{
    return hostHandle;
}

Handle::OutParam::~OutParam()
{
    QuibHandle written = mBound.handle;
    mBound.handle = mSaved;
    mBound = Handle(written);
}

Handle::Handle(const Handle &other) : handle(other.handle)
{
    if (handle != 0) {
        Quib_AddRefHandleImpl(handle, __FILE__, __LINE__);
    }
}

Handle &Handle::operator=(const Handle &other)
{
    Handle copy(other);
    Swap(copy);
    return *this;
}

Handle::~Handle()
{
    Reset();
}

void Handle::Reset()
{
    QuibHandle old = handle;
    handle = 0;
    Quib_ReleaseHandleImpl(old, __FILE__, __LINE__);
}

QuibHandle Handle::Detach()
{
    QuibHandle raw = handle;
    handle = 0;
    return raw;
}

Callback::~Callback()
{
    Quib_ReleaseHandleImpl(job, __FILE__, __LINE__);
}

void Callback::EventProc(QuibHandle handle, int32 eventType, QuibHandle moreInfo, void *clientData)
{
    (void)moreInfo;
    Callback *self = static_cast<Callback *>(clientData);
    self->job = handle;
    if (eventType == QUIB_EVENTTYPE_JOB_COMPLETED) {
        self->OnCompleted();
        delete self;
    } else if (eventType == QUIB_EVENTTYPE_JOB_PROGRESS) {
        self->OnProgress();
    }
}

void Callback::OnCompleted()
{
    int count = 0;
    QuibError error = QuibJob_GetNumResults(job, &count);
    for (int index = 0; error == QUIB_OK && index < count; index++) {
        error = QuibJob_SelectResult(job, index);
        if (error == QUIB_OK) {
            error = QuibJob_GetError(job);
        }
    }
    if (error == QUIB_OK) {
        completed.emit();
    } else {
        aborted.emit(error == QUIB_E_CANCELLED, Error(error));
    }
}

void Callback::OnProgress()
{
    int percent = 0;
    QuibError error = QuibJob_GetPercentDone(job, &percent);
    if (error == QUIB_OK) {
        progress.emit(percent, utf::string());
    } else {
        aborted.emit(error == QUIB_E_CANCELLED, Error(error));
    }
}

sigc::connection Callback::ConnectDone(const cui::DoneSlot &done)
{
    return completed.connect(done);
}

sigc::connection Callback::ConnectAbort(const cui::AbortSlot &abort)
{
    return aborted.connect(abort);
}

sigc::connection Callback::ConnectProgress(const cui::ProgressSlot &slot)
{
    return progress.connect(slot);
}

int32 Callback::GetResult(int index, int propertyId) const
{
    QuibError error = QuibJob_SelectResult(job, index);
    if (error != QUIB_OK) {
        throw Error(error);
    }
    int64 resultError = 0;
    int32 value = 0;
    error = Quib_GetProperties(job, JOB_RESULT_ERROR_CODE, &resultError, propertyId, &value, 0);
    if (error != QUIB_OK) {
        throw Error(error);
    }
    if (resultError != 0) {
        throw Error((QuibError)resultError);
    }
    return value;
}

}  // namespace castrel
