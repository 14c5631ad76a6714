// The state of a long operation as the UI shows it: a percentage, a status text, whether it
// can be cancelled, and its end. Each change is announced by its signal.
#pragma once

#include <sigc++/sigc++.h>

#include "dudoObject.h"
#include "utfString.h"

namespace cui::progress {

class Progress : public dudo::Object {
public:
    using Ref = Glib::RefPtr<Progress>;

    int GetPercent() const { return mPercent; }
    const utf::string &GetText() const { return mText; }
    bool IsCancellable() const { return mCancellable; }
    // Asks the operation to stop; it still reports done when it has.
    virtual void Cancel() = 0;

    sigc::signal<void> percentChanged;
    sigc::signal<void> textChanged;
    sigc::signal<void> cancellableChanged;
    sigc::signal<void> done;

protected:
    Progress() = default;
    ~Progress() override;

    void SetPercent(int percent);
    void SetText(const utf::string &text);
    void SetCancellable(bool cancellable);
    // Holds a reference while done is emitted, so that a slot may drop the last other one.
    void EmitDone();

private:
    int mPercent = 0;
    utf::string mText;
    bool mCancellable = false;
};

}  // namespace cui::progress
