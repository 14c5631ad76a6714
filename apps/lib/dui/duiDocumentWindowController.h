// The base of every window controller that belongs to one VM document: one instance per
// document and class, a window whose frame is remembered per VM and class, a title of the VM's
// name and the class's suffix that follows renames, a close that the subclass may veto or
// delay and that may first power the VM down, and a notification when the window's key
// state changes.
#pragma once

#include <string>

#include "appKitDocument.h"
#include "duiDocument.h"

class NSNotification;

extern const char DUIDocumentWindowFocusChangedNotification[];

// Image extensions without the dot, autoreleased.
NSArray *DUICDROMImageExtensions();
NSArray *DUIHardDiskImageExtensions();
NSArray *DUIFloppyImageExtensions();

class DUIDocumentWindowController : public NSWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document's controller of class T, made (init, autoreleased) and added when it has
    // none.
    template <class T>
    static T *instanceForDocument(DUIDocument *document)
    {
        if (NSWindowController *existing = document->windowControllerForClass(T::Class())) {
            return static_cast<T *>(existing);
        }
        T *controller = new T;
        controller->init();
        controller->autorelease();
        document->addWindowController(controller);
        return controller;
    }
    template <class T>
    static void showWindowForDocument(DUIDocument *document)
    {
        instanceForDocument<T>(document)->showWindow(nullptr);
    }
    template <class T>
    static void closeWindowForDocument(DUIDocument *document)
    {
        if (NSWindowController *existing = document->windowControllerForClass(T::Class())) {
            existing->close();
        }
    }

    // Subclasses supply their nib (empty for a window made in code) and title suffix.
    virtual std::string classWindowNibName() const { return std::string(); }
    virtual NSString *windowTitleSuffix() const { return nullptr; }
    bool hasWindowNibName() const { return !classWindowNibName().empty(); }
    virtual bool isExclusiveToSingleDocument() const { return true; }
    // The base agrees at once: (this, YES, contextInfo) to the delegate's selector.
    virtual void canCloseWindowControllerWithDelegate(id delegate, SEL shouldCloseSelector,
                                                      void *contextInfo);

    DUIDocumentWindowController *init();
    NSWindowController *initWithWindow(NSWindow *window) override;
    virtual std::string generateWindowFrameAutosaveName() const;
    DUIDocument *duiDocument() const { return dynamic_cast<DUIDocument *>(document()); }

    bool shouldPowerDownVMOnClose() const { return shouldPowerDownVMOnClose_; }
    void setShouldPowerDownVMOnClose(bool flag) { shouldPowerDownVMOnClose_ = flag; }
    bool shouldAutoConnectUSBWhenKey() const { return shouldAutoConnectUSBWhenKey_; }
    void setShouldAutoConnectUSBWhenKey(bool flag) { shouldAutoConnectUSBWhenKey_ = flag; }

    void setDocument(NSDocument *document) override;
    void windowDidLoad() override;
    std::string windowTitleForDocumentDisplayName(const std::string &displayName) override;
    bool windowShouldClose(NSWindow *window);
    void onWindowControllerShouldClose(id controller, bool shouldClose);
    void onDocumentPowerDownForWindowCloseDidComplete(DUIDocument *document, bool didComplete);
    void onWindowKeyboardFocusChanged(NSNotification *notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIDocumentWindowController() override;

private:
    void initializeWithWindow(NSWindow *window);
    bool shouldPowerDownVMOnClose_ = false;
    bool shouldAutoConnectUSBWhenKey_ = false;
};
