// Full screen in one window: a single borderless window over the union of the displays the
// guest's full-screen topology asks for. The same protocol as the display-by-display
// controller; the view controller does not use it.
#pragma once

#include "duiFullScreenController.h"

class DUIOldStyleFullScreenController : public NSObject, public DUIFullScreenControllerProtocol {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIOldStyleFullScreenController *init() { return this; }
    // Retains the document; nil detaches (closing the window first).
    void setDocument(DUIDocument *document) override;
    DUIDocument *document() const { return document_.get(); }

    // Makes the window on the first call.
    void showWindows() override;
    void closeWindows() override;
    void closeWindow(DUIFullScreenWindowController *controller);
    std::vector<NSWindow *> allHostWindows() const override;
    // The union of the full-screen topology's rectangles.
    NSRect fullScreenFrame() const;
    void updateFullScreenWindows();
    void updateHostWindowFrame();
    // Asks the guest for the full-screen topology while the document is in full-screen mode.
    void fitGuest();

    DUIFullScreenWindowController *primaryWindowController() const
    {
        return primaryWindowController_.get();
    }
    // Tells observers of "allHostWindows".
    void setPrimaryWindowController(DUIFullScreenWindowController *controller);
    bool hasFocus() const override { return hasFocus_; }
    void setHasFocus(bool focused) { hasFocus_ = focused; }

    void onDisplayReconfigured(id notification);
    void onFullScreenWindowFrameChanged(id notification);
    void onFullScreenWindowWillClose(id notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUIOldStyleFullScreenController() override;

private:
    NSHolder<DUIDocument> document_;
    NSHolder<DUIFullScreenWindowController> primaryWindowController_;
    bool hasFocus_ = false;
};
