#include "cuiProgress.h"

namespace cui::progress {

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

void Progress::EmitDone()
{
    Ref hold = dudo::RefFromThis(this);
    done.emit();
}

}  // namespace cui::progress
