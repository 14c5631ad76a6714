// The actions of one VM document: whether each is enabled, its check state, key equivalent,
// labels and toolbar image, all read live from the document's VM and view controller, and
// the actions themselves (power operations and toggles, view modes, Seamwork options, keys
// to the guest, input grab, tools, hardware version, pause). The document controller keeps
// one without a document, which disables everything. Questions about other actions go to the
// next controller of the chain.
#pragma once

#include "duiAction.h"

class DUIDocument;
class DUIVM;

enum DUIPowerActionType : int {
    DUIPowerActionResume = 0,
    DUIPowerActionPowerOn = 1,
    DUIPowerActionPowerOff = 2,
    DUIPowerActionSuspend = 3,
    DUIPowerActionReset = 4,
    DUIPowerActionNone = 5,
};

enum DUIPowerStateType : int {
    DUIPowerStateSoft = 0,
    DUIPowerStateHard = 1,
    DUIPowerStateSoftInProgress = 2,
    DUIPowerStateHardInProgress = 3,
};

class DUIDocumentActionController : public DUIActionController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns its action controller. Nil for the document
    // controller's instance.
    DUIDocumentActionController *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_; }

    bool enabledStateForAction(DUIAction *action) override;
    int stateForAction(DUIAction *action) override;
    NSString *keyEquivalentForAction(DUIAction *action) override;
    int keyEquivalentModifierMaskForAction(DUIAction *action) override;
    NSString *menuTitleForAction(DUIAction *action) override;
    NSString *buttonLabelForAction(DUIAction *action) override;
    NSString *descriptionLabelForAction(DUIAction *action) override;
    NSString *tooltipForAction(DUIAction *action) override;
    NSString *shortLabelForAction(DUIAction *action) override;
    NSString *toolbarImageNameForAction(DUIAction *action) override;

    // Power questions.
    DUIPowerActionType powerActionTypeFromAction(DUIAction *action);
    DUIPowerStateType powerStateTypeFromAction(DUIAction *action, DUIPowerActionType type);
    // The power code of a power action type; type 5 is a programming error.
    int duiPowerStateForPowerActionType(DUIPowerActionType type);
    // 0 hard for the hard types, 1 soft for the soft ones.
    int cuiPowerOptionForPowerStateType(DUIPowerStateType type);
    DUIAction *currentTogglePowerOnSuspendAction();
    DUIAction *currentTogglePowerOnSuspendAltAction();
    DUIAction *currentTogglePowerOnOffSuspendAction();
    // Hands the action to the document's delegate when it handles actions: YES when it did.
    bool forwardUIAction(SEL selector, id sender);

    // Action methods, each taking the sender.
    void grabInput(id sender);
    void sendCtrlAltDel(id sender);
    void onSendKey(id sender);
    void onSelectDocument(id sender);
    void launchGuestApp(id sender);
    void showPreviewWindow(id sender);
    void toggleToolsInstall(id sender);
    void toggleAntivirusInstall(id sender);
    void toggleHardwareVersion(id sender);
    void togglePause(id sender);
    void vmTogglePowerOnSuspend(id sender);
    void vmTogglePowerOnSuspendAlt(id sender);
    void vmTogglePowerOnOffSuspend(id sender);
    void vmPowerOn(id sender);
    void vmPowerOnAlt(id sender);
    void vmPowerOff(id sender);
    void vmPowerOffAlt(id sender);
    void vmPowerSuspend(id sender);
    void vmPowerSuspendAlt(id sender);
    void vmPowerReset(id sender);
    void vmPowerResetAlt(id sender);
    void toggleViewModeFullScreen(id sender);
    void toggleViewModeSeamwork(id sender);
    void switchToSingleWindowViewMode(id sender);
    void switchToFullscreenViewMode(id sender);
    void switchToSeamworkViewMode(id sender);
    void toggleFullScreenOnAllHostDisplays(id sender);
    void toggleShowTaskbarInSeamworkMode(id sender);
    void toggleShowSystemTray(id sender);
    // Title-only entries of the menus: performing them changes nothing.
    void currentPowerState(id sender);
    void currentViewState(id sender);

private:
    DUIVM *vm() const;
    // 1-3 from the view controller, 4 without one.
    int viewMode() const;
    void powerOnWithAlternate(SEL selector, id sender, bool alternate);
    void powerChange(int code, bool alternate);
    NSString *powerLabel(DUIAction *action, bool titleCase);

    DUIDocument *document_ = nullptr;
};

// The action for a power code (0 and 2 power off, 1 and 4 power on, 3 and 6 suspend, 5
// reset), its alternate form when alternate is set; nil for any other code.
DUIAction *DUIPowerActionForState(int state, bool alternate);
// The action for a view mode (1 single window, 2 full screen, 3 Seamwork); nil for 4, no
// view controller. Any other mode is a programming error.
DUIAction *DUIViewModeActionForMode(int mode);
