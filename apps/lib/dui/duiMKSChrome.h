// The view a window places where a VM's console is to be seen. It shows the VM of its
// document through four elements (the screenshot, the live screens, the inline progress and
// the play button), each of which decides from the chrome's settings and the VM's state
// whether it is open; the progress may need a transparent overlay window above the live
// screens, which the chrome owns and keeps over itself.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "appKitImage.h"
#include "appKitView.h"

class DUIDocument;
class DUIMKSChrome;
class DUIMKSWindowViewCoordinator;
class DUIVM;

extern const char DUI_MKS_CHROME_DID_SHOW_CHILD_WINDOW_NOTIFICATION[];
extern const char DUI_MKS_CHROME_DID_HIDE_CHILD_WINDOW_NOTIFICATION[];

// Keys of the chrome and of the VM reached through its document.
extern const char DUIMKSChromeVMKey[];
extern const char DUIMKSChromePowerStateKey[];
extern const char DUIMKSChromeActiveProgressesKey[];

// One form of the chrome's content. It refers back to its chrome without owning it and
// observes its own list of the chrome's key paths while it has one.
class DUIMKSChromeElement : public NSObject {
public:
    DUIMKSChrome *chrome() const { return chrome_; }
    // Moves the observations to the new chrome, then update (unless nil).
    void setChrome(DUIMKSChrome *chrome);

    virtual NSView *view() const = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool shouldOpen() = 0;
    virtual void resize() = 0;
    virtual bool needsChildWindow() = 0;
    virtual void update() = 0;

    // The VM of the chrome's document, or nil.
    DUIVM *vm() const;

protected:
    ~DUIMKSChromeElement() override = default;
    virtual std::vector<std::string> chromeKeyPaths() const = 0;
    // Hooks around the swap, for observations of objects other than the chrome.
    virtual void chromeWillChange() {}
    virtual void chromeDidChange() {}

private:
    DUIMKSChrome *chrome_ = nullptr;
};

class DUIMKSChrome : public NSView {
public:
    static const NSClassInfo &Class();
    DUIMKSChrome();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIMKSChrome *initWithFrame(NSRect frame);
    // The initial settings and the four elements.
    void commonInitializer();

    DUIDocument *document() const { return document_.get(); }
    void setDocument(DUIDocument *document);
    // A DUIMKSScreen, or a DUIVMScreenshotItem (then no live screen is shown).
    NSObject *mksScreen() const { return mksScreen_.get(); }
    void setMksScreen(NSObject *screen);
    DUIMKSWindowViewCoordinator *mksWindowViewCoordinator() const { return coordinator_.get(); }
    void setMksWindowViewCoordinator(DUIMKSWindowViewCoordinator *coordinator);

    bool wantsInput() const { return wantsInput_; }
    void setWantsInput(bool on) { SetFlag(wantsInput_, on, "wantsInput"); }
    bool wantsDnD() const { return wantsDnD_; }
    void setWantsDnD(bool on) { SetFlag(wantsDnD_, on, "wantsDnD"); }
    bool canShowInlineProgress() const { return canShowInlineProgress_; }
    void setCanShowInlineProgress(bool on)
    {
        SetFlag(canShowInlineProgress_, on, "canShowInlineProgress");
    }
    bool canShowPlayButton() const { return canShowPlayButton_; }
    void setCanShowPlayButton(bool on) { SetFlag(canShowPlayButton_, on, "canShowPlayButton"); }
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool on) { SetFlag(hasShadow_, on, "hasShadow"); }
    bool useStackedLayout() const { return useStackedLayout_; }
    void setUseStackedLayout(bool on) { SetFlag(useStackedLayout_, on, "useStackedLayout"); }
    bool shouldCacheScaledImages() const { return shouldCacheScaledImages_; }
    void setShouldCacheScaledImages(bool on)
    {
        SetFlag(shouldCacheScaledImages_, on, "shouldCacheScaledImages");
    }
    bool allowInteractionWithScreenshots() const { return allowInteraction_; }
    void setAllowInteractionWithScreenshots(bool on)
    {
        SetFlag(allowInteraction_, on, "allowInteractionWithScreenshots");
    }
    bool forceBlankScreenshot() const { return forceBlank_; }
    void setForceBlankScreenshot(bool on) { SetFlag(forceBlank_, on, "forceBlankScreenshot"); }
    int blankScreenshotCount() const { return blankScreenshotCount_; }
    void setBlankScreenshotCount(int count);
    NSColor *backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(NSColor *color);
    NSImage *badge() const { return badge_.get(); }
    void setBadge(NSImage *badge);
    NSSize preferredSize() const { return preferredSize_; }
    void setPreferredSize(NSSize size);
    int windowGroupID() const { return windowGroupID_; }
    void setWindowGroupID(int groupID);
    bool mksIsInLiveResize() const { return mksIsInLiveResize_; }
    void setMksIsInLiveResize(bool on) { SetFlag(mksIsInLiveResize_, on, "mksIsInLiveResize"); }
    bool isPrimary() const { return isPrimary_; }
    void setIsPrimary(bool on) { SetFlag(isPrimary_, on, "isPrimary"); }
    NSWindow *childWindow() const { return childWindow_.get(); }
    bool suspendScreenshotPending() const { return suspendScreenshotPending_; }
    void setSuspendScreenshotPending(bool on)
    {
        SetFlag(suspendScreenshotPending_, on, "suspendScreenshotPending");
    }
    // In a window and drawn at least once.
    bool isOpen() const { return isOpen_; }
    std::vector<DUIMKSChromeElement *> chromeElements() const { return NSHeldObjects(elements_); }

    void update();
    void updateForChromeElement(DUIMKSChromeElement *element);
    // Retained; given this chrome.
    void addChromeElement(DUIMKSChromeElement *element);

    void viewWillDraw() override;
    void viewWillMoveToWindow(NSWindow *window) override;
    void onWindowMove(id notification);
    void resizeSubviewsWithOldSize(NSSize oldSize) override;
    void viewWillStartLiveResize() override { setMksIsInLiveResize(true); }
    void viewDidEndLiveResize() override { setMksIsInLiveResize(false); }

    void openChildWindow();
    void closeChildWindow();
    void updateChildWindowFrame();

protected:
    ~DUIMKSChrome() override;

private:
    void SetFlag(bool &field, bool on, const char *key);
    // Holds the new value and announces the key with the field already set.
    template <class T>
    void SetObject(NSHolder<T> &field, std::type_identity_t<T> *value, const char *key)
    {
        willChangeValueForKey(key);
        field.reset(value);
        didChangeValueForKey(key);
    }

    NSHolder<DUIDocument> document_;
    NSHolder<NSObject> mksScreen_;
    NSHolder<DUIMKSWindowViewCoordinator> coordinator_;
    NSHolder<NSColor> backgroundColor_;
    NSHolder<NSImage> badge_;
    NSHolder<NSWindow> childWindow_;
    NSWindow *observedWindow_ = nullptr;  // not retained
    bool wantsInput_ = false;
    bool wantsDnD_ = false;
    bool canShowInlineProgress_ = false;
    bool canShowPlayButton_ = false;
    bool hasShadow_ = false;
    bool useStackedLayout_ = false;
    bool shouldCacheScaledImages_ = false;
    bool allowInteraction_ = false;
    bool forceBlank_ = false;
    int blankScreenshotCount_ = 1;
    NSSize preferredSize_;
    int windowGroupID_ = -1;
    bool mksIsInLiveResize_ = false;
    bool isPrimary_ = true;
    bool suspendScreenshotPending_ = false;
    bool isOpen_ = false;
    std::vector<NSHolder<DUIMKSChromeElement>> elements_;
};
