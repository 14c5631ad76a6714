#include "cuiProgress.h"

#include <glibmm/init.h>

#include "dudoObject.h"

namespace cui::progress {

GlibReady::GlibReady()
{
    Glib::init();
}

Progress::Progress() = default;

Progress::~Progress() = default;

void Progress::SetPercent(int percent)
{
    mPercent = percent;
    percentChanged.emit();
}

void Progress::SetText(const utf::string &text)
{
    mText = text;
    textChanged.emit();
}

void Progress::SetCancellable(bool cancellable)
{
    mCancellable = cancellable;
    cancellableChanged.emit();
}

void Progress::Finish()
{
    Ref hold = dudo::RefFromThis(this);
    mDone = true;
    finished.emit();
}

ProgressCustom::ProgressCustom(bool blocking, bool background)
    : mBlocking(blocking), mBackground(background)
{
}

ProgressCustom::~ProgressCustom() = default;

void ProgressCustom::SetDone()
{
    if (!IsDone()) {
        Finish();
    }
}

void ProgressCustom::Cancel()
{
    if (!IsDone()) {
        cancelRequested.emit();
    }
}

}  // namespace cui::progress
