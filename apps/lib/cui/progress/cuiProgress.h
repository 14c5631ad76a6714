// The state of a long operation as the UI shows it: a percentage, a status text, whether it
// can be cancelled, and its end. Each change is stored first and then announced by its
// signal, so a handler reads the new value through the getter.
#pragma once

#include <glibmm/object.h>
#include <sigc++/sigc++.h>

#include "utfString.h"

namespace cui::progress {

// Sets glibmm up (once) before the object base is built: a wrapper made before that has no
// bookkeeping and is never freed.
class GlibReady {
protected:
    GlibReady();
};

class Progress : private virtual GlibReady, public virtual Glib::Object {
public:
    using Ref = Glib::RefPtr<Progress>;

    ~Progress() override;

    virtual int GetPercent() const { return mPercent; }
    virtual const utf::string &GetText() const { return mText; }
    virtual bool IsCancellable() const { return mCancellable; }
    // Asks the operation to stop; it still reports its end when it has.
    virtual void Cancel() = 0;
    virtual bool IsBlocking() const = 0;
    virtual bool IsBackground() const = 0;
    virtual bool IsDone() const { return mDone; }

    sigc::signal<void> percentChanged;
    sigc::signal<void> textChanged;
    sigc::signal<void> cancellableChanged;
    // A failed cancel request, as a message for the user.
    sigc::signal<void, const utf::string &> errorReported;
    sigc::signal<void> finished;

protected:
    Progress();

    // Each stores and emits on every call.
    void SetPercent(int percent);
    void SetText(const utf::string &text);
    void SetCancellable(bool cancellable);
    // Sets done and emits finished on every call. A reference is held across the emission,
    // since a handler may drop the last other one: the caller touches nothing afterwards.
    void Finish();

private:
    int mPercent = 0;
    utf::string mText;
    bool mCancellable = false;
    bool mDone = false;
};

// A progress driven by its owner, which connects to cancelRequested to stop its work.
class ProgressCustom : public Progress {
public:
    using Ref = Glib::RefPtr<ProgressCustom>;

    ProgressCustom(bool blocking, bool background);
    ~ProgressCustom() override;

    using Progress::SetCancellable;
    using Progress::SetPercent;
    using Progress::SetText;
    // Emits finished the first time only.
    void SetDone();

    void Cancel() override;
    bool IsBlocking() const override { return mBlocking; }
    bool IsBackground() const override { return mBackground; }

    sigc::signal<void> cancelRequested;

private:
    bool mBlocking;
    bool mBackground;
};

}  // namespace cui::progress
