// Long operations of the model brought to the interface: DUIProgress is the observable face
// of one model progress, DUIProgressCustom one that interface code drives itself,
// DUIProgressMgr the face of a model progress manager (its active progresses, newest first),
// and dui::DlgProgress the sheet the dialog manager shows for a blocking progress.
#pragma once

#include <functional>
#include <string>

#include "cuiDlgProgress.h"
#include "cuiProgress.h"
#include "cuiProgressMgr.h"
#include "duiDlgMgr.h"
#include "duiAdaptationTracker.h"
#include "foundationValues.h"

class NSButton;
class NSImageView;
class NSProgressIndicator;
class NSTextField;

// Posted with the DUIProgress when its model progress is done.
extern const char *const DUIProgressDoneNotification;
// Posted with the DUIProgressMgr for each new progress, the DUIProgress in the user info.
extern const char *const DUIProgressMgrNewProgressNotification;
extern const char *const DUIProgressMgrNewProgressKey;

class DUIProgress : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    using Ref = cui::progress::Progress::Ref;

    // Autoreleased.
    static DUIProgress *progressWithCUIProgress(const Ref &progress);
    DUIProgress *initWithCUIProgress(const Ref &progress);

    // Observable: "percent", "text", "isCancellable".
    unsigned percent() const;
    NSString *text() const;
    bool isCancellable() const;
    bool isDone() const;
    bool isBlocking() const;
    bool isBackground() const;
    void cancel();

    const Ref &adaptedProgress() const { return *mProgress; }

protected:
    ~DUIProgress() override;

private:
    Ref *mProgress = nullptr;
    Tracker *mTracker = nullptr;
};

class DUIProgressCustom : public DUIProgress {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIProgressCustom *initWithBlocking(bool blocking, bool background);
    void setPercent(unsigned percent);
    void setText(NSString *text);
    void setCancellable(bool cancellable);
    void setDone();

private:
    cui::progress::ProgressCustom::Ref mProgressCustom;
};

// Takes over the caller's reference to the progress: the first call of the answer (or of a
// copy) marks it done and lets it go; later calls do nothing.
std::function<void()> DUIProgressCustomFinisher(DUIProgressCustom *progress);

class DUIProgressMgr : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIProgressMgr *initWithProgressMgr(cui::progress::ProgressMgr *progressMgr);
    // A copy, newest first; observable as "activeProgresses".
    std::vector<DUIProgress *> activeProgresses() const { return NSHeldObjects(mActiveProgresses); }
    // Hands the model progress to the model manager, which announces it unless it is done;
    // nothing once the adaptation is invalid.
    void addProgress(DUIProgress *progress);

    bool adaptationIsValid() const { return mAdaptedProgressMgr != nullptr; }
    void invalidateAdaptation();
    cui::progress::ProgressMgr *adaptedProgressMgr() const { return mAdaptedProgressMgr; }
    void setAdaptedProgressMgr(cui::progress::ProgressMgr *progressMgr)
    {
        mAdaptedProgressMgr = progressMgr;
    }
    void registerActiveProgress(DUIProgress *progress);
    void unregisterActiveProgress(DUIProgress *progress);

protected:
    ~DUIProgressMgr() override;

private:
    void OnProgressAdded(const DUIProgress::Ref &progress);

    cui::progress::ProgressMgr *mAdaptedProgressMgr = nullptr;
    Tracker *mTracker = nullptr;
    std::vector<NSHolder<DUIProgress>> mActiveProgresses;
};

namespace dui {

// The model progress manager of the interface's hosts, VMs and VM manager, with its face.
class ProgressMgr : public cui::progress::ProgressMgr {
public:
    ProgressMgr();
    ~ProgressMgr() override;
    DUIProgressMgr *GetDUIProgressMgr() const { return mDUIProgressMgr.get(); }

private:
    NSHolder<DUIProgressMgr> mDUIProgressMgr;
};

class DlgProgress;

}  // namespace dui

// The window of a progress sheet and its controls.
class DUIDlgProgressHelper : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIDlgProgressHelper *initWithDlgProgress(dui::DlgProgress *dialog, NSString *text);
    // Grows the window when the text needs more height than the field had; never shrinks.
    void setText(NSString *text);
    // The Cancel button's action: ends the sheet.
    void reply(id sender);
    void onDialogDidEnd(int returnCode);

    NSImageView *appIconView = nullptr;
    NSButton *cancelButton = nullptr;
    NSWindow *dialogWindow = nullptr;
    NSTextField *informativeText = nullptr;
    NSProgressIndicator *progressIndicator = nullptr;
    dui::DlgProgress *mDialog = nullptr;

protected:
    ~DUIDlgProgressHelper() override;
};

namespace dui {

class DlgProgress : public cui::DlgProgress, public Displayable {
public:
    explicit DlgProgress(const utf::string &text);
    ~DlgProgress() override;

    void SetCancellable(bool cancellable) override;
    void SetText(const utf::string &text) override;
    // 0 leaves the indicator as it is; any other value makes it determinate.
    void SetPercent(int percent) override;

    using cui::DlgProgress::Show;
    void Show(NSWindow *parent) override;
    sigc::connection ConnectGone(const sigc::slot<void> &slot) override;
    NSWindow *GetWindow() override;
    bool IsShown() override { return mShown; }
    bool CanHostChild() override { return false; }
    bool CanBeChild() override { return false; }
    bool IsRemovable() override { return true; }
    void Destroy() override { Close(); }

    void Hide() override;
    DUIDlgProgressHelper *GetHelper() const { return mHelper; }

private:
    DUIDlgProgressHelper *mHelper;
    bool mShown = false;
};

}  // namespace dui
