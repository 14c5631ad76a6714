// The chrome element that puts a large circular play button in the middle of a VM's screen
// while the VM is not running; a click powers the VM on unless a dialog of the document is up.
#pragma once

#include "appKitControls.h"
#include "duiMKSChrome.h"

class DUIScreenPlayButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The arrow's rect for the bounds: its centre of mass on the centre of the inner circle.
    static NSRect arrowRectForBounds(NSRect bounds);
    // A dark disc with a faint shading and a light ring, the arrow on it; the shading turns
    // over and the arrow dims while pressed.
    void drawRect(NSRect dirtyRect) override;
};

class DUIMKSChromeElementPlayButton : public DUIMKSChromeElement {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    NSView *view() const override { return playButton_.get(); }
    void open() override;
    void close() override;
    bool isOpen() const override { return isOpen_; }
    bool shouldOpen() override;
    void resize() override { performLayout(); }
    bool needsChildWindow() override { return false; }
    void update() override;

    void performLayout();
    void onPlayButtonClicked(id sender);
    NSButton *playButton() const { return playButton_.get(); }

    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIMKSChromeElementPlayButton() override;
    std::vector<std::string> chromeKeyPaths() const override;

private:
    NSHolder<NSButton> playButton_;
    bool isOpen_ = false;
};
