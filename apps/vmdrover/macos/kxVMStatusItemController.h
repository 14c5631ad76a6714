// The row of device buttons in a VM window's status bar: one per USB device of the USB menu
// (in reverse menu order), one per virtual device with a status-bar picture and a menu, and
// one for shared folders. Each button's LED follows the device's LED, or its connection state
// when it has none, and opens the device's menu under a disabled heading.
#pragma once

#include <map>
#include <string>

#include "appKitMatrix.h"

class DUIDocument;
class DUIVM;
class DUIVMItem;
class DUIVMLed;
class KXDocumentDelegate;
class NSMenu;
class NSNotification;
class VMLedButtonCell;

class KXVMStatusItemController : public NSObject {
public:
    KXVMStatusItemController();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr CGFloat kCellExtraWidth = 2.0;
    static constexpr CGFloat kColumnSpacing = 1.0;

    // The delegate is not retained; its document and VM must outlive the controller. The row's
    // cells are as high as the frame.
    KXVMStatusItemController *initWithDocumentDelegate(KXDocumentDelegate *delegate, NSRect frame);
    NSMatrix *statusItemMatrix() const { return statusItemMatrix_.get(); }
    // The LEDs observed now, each with its button.
    // An observed LED and the cell that shows it.
    struct ObservedLed {
        NSHolder<DUIVMLed> led;
        NSHolder<VMLedButtonCell> cell;
    };
    const std::map<DUIVMLed *, ObservedLed> &observedLeds() const { return observedLeds_; }

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~KXVMStatusItemController() override;

private:
    DUIDocument *document() const;
    DUIVM *vm() const;
    void onDevsChanged(NSNotification *notification);
    void onUSBDevsChanged(NSNotification *notification);
    void onLedsChanged(NSNotification *notification);
    void onSharedFoldersChanged(NSNotification *notification);
    NSMenu *menuForDevice(DUIVMItem *device) const;
    bool showConnected(DUIVMItem *device);
    void updateStatusBar();
    void addStatusBarButton(DUIVMItem *device, NSMenu *menu, const std::string &toolTip);
    void updateStatusBarButton(DUIVMItem *device, NSMenu *menu);
    void setStatusBarButtonCell(VMLedButtonCell *cell, NSMenu *menu, DUIVMItem *device);
    void setLedStateForButtonCell(VMLedButtonCell *cell, DUIVMItem *device);
    void addObservedLed(DUIVMLed *led, VMLedButtonCell *cell);
    void removeObservedLed(DUIVMLed *led);
    void removeAllObservedLeds();
    void updateStatusBarDevicesFrame();

    KXDocumentDelegate *documentDelegate_ = nullptr;        // not retained
    DUIDocument *observedDocument_ = nullptr;               // the delegate's, observed for power
    NSHolder<NSMatrix> statusItemMatrix_;
    std::map<DUIVMLed *, ObservedLed> observedLeds_;
};
