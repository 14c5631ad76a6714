// Where a VM's long operations show: the application's one progress window lists a row per
// running item (opened for the items that ask for it, hidden once the last row goes), and a
// document's blocking items go either inline on its own screen or, in Seamwork or without a
// mode, to its dialog manager.
#pragma once

#include <vector>

#include "appKitDocument.h"
#include "duiProgressViewController.h"
#include "foundationObject.h"

class DUIDocument;
class DUIProgress;
class DUIProgressView;
class NSNotification;
class NSString;
class NSWindow;

class DUIProgressWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIProgressWindowController *init();

    void addProgress(DUIProgress *progress, NSString *label, bool showWindow);
    void removeProgress(DUIProgress *progress);
    DUIProgressViewController *viewControllerForProgress(DUIProgress *progress) const;
    void onProgressDone(NSNotification *notification);
    // With no row left the window is ordered out.
    void removeViewController(DUIProgressViewController *row);
    // Only with at least one row.
    void showWindow(id sender) override;
    DUIProgressView *progressListView() const;
    // The window keeps the list's height.
    void onViewFrameDidChange(NSNotification *notification);
    const std::vector<NSHolder<DUIProgressViewController>> &viewControllers() const
    {
        return viewControllers_;
    }

protected:
    ~DUIProgressWindowController() override;

private:
    std::vector<NSHolder<DUIProgressViewController>> viewControllers_;
    // One reference per item from addProgress to removeProgress.
    std::vector<NSHolder<NSObject>> progresses_;
};

// One document's VM progresses.
class DUIVMProgressController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object.
    DUIVMProgressController *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_; }

    void onNewProgress(NSNotification *notification);
    bool shouldShowWindowForProgress(DUIProgress *progress) const;
    bool dlgMgrShouldHandleBlockingProgresses() const;
    // After a change of view mode: blocking items move between the dialogs and the screen.
    void redisplayBlockingProgressesIfNeeded();

protected:
    ~DUIVMProgressController() override;

private:
    DUIDocument *document_ = nullptr;
    id observedMgr_ = nullptr;
};
