// Step-by-step assistant windows: VMAssistantManager owns the window and its chrome (the
// watermarked background, the framed page area, the title field and the back, forward,
// cancel and help buttons); VMAssistant is the base of one assistant, which supplies the
// pages and their order. One manager per assistant class lives at a time. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "appKitControls.h"
#include "appKitWindow.h"

class NSImage;
class VMAssistantManager;
class VMColoredBackgroundView;

class VMAssistant : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Takes the manager's page area, buttons and title field, and becomes its assistant.
    VMAssistant *initWithAssistantManager(VMAssistantManager *manager);

    // Hooks; the base does nothing.
    virtual void start() {}
    virtual void goForward() {}
    virtual void goBackward() {}
    virtual void cancel() {}
    // Answers whether the assistant may be cancelled by sending the selector to the target
    // with the assistant, the answer (an integer) and the context (an integer) unchanged; at
    // once or later. The base answers yes at once. Nothing is sent when the target has no
    // such method.
    virtual void shouldCancelWithCallbackTarget(id target, SEL selector, intptr_t context);
    // The window title.
    virtual std::string title() const { return "Assistant"; }

    NSView *parentView() const { return parentView_.get(); }
    void setParentView(NSView *view);
    NSButton *backButton() const { return backButton_.get(); }
    void setBackButton(NSButton *button);
    NSButton *forwardButton() const { return forwardButton_.get(); }
    void setForwardButton(NSButton *button);
    NSButton *cancelButton() const { return cancelButton_.get(); }
    void setCancelButton(NSButton *button);
    NSButton *helpButton() const { return helpButton_.get(); }
    void setHelpButton(NSButton *button);
    NSTextField *titleField() const { return titleField_.get(); }
    void setTitleField(NSTextField *field);
    // Not retained; the base never uses it.
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }

protected:
    ~VMAssistant() override;

private:
    NSHolder<NSView> parentView_;
    NSHolder<NSButton> backButton_;
    NSHolder<NSButton> forwardButton_;
    NSHolder<NSButton> cancelButton_;
    NSHolder<NSButton> helpButton_;
    NSHolder<NSTextField> titleField_;
    id delegate_ = nullptr;
};

class VMAssistantManager : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The manager of the assistant class: the registered one, or a new one (of class M)
    // with a new assistant made by make; nil for a class that is no assistant, or when the
    // manager's interface file cannot be loaded (nothing registered then).
    static VMAssistantManager *assistantManagerForClass(
        const NSClassInfo &cls, const std::function<VMAssistant *()> &make,
        const std::function<VMAssistantManager *()> &makeManager = nullptr);
    template <class T, class M = VMAssistantManager>
    static VMAssistantManager *assistantManagerForClass()
    {
        return assistantManagerForClass(
            T::Class(), [] { return new T; }, [] { return new M; });
    }
    // Whether the process-wide registry exists (it is freed when it becomes empty).
    static bool registryExists();

    // Loads nibName with the manager as owner; on failure releases the manager and answers
    // nil.
    VMAssistantManager *init();
    // "AssistantManager.nib"; a subclass may name another file, or none ("").
    virtual std::string nibName() const { return "AssistantManager.nib"; }

    void start();
    void back(id sender);
    void forward(id sender);
    void cancel(id sender);
    // The answer to cancel: taken only from the current assistant, and only when yes.
    void assistantShouldCancel(VMAssistant *assistant, bool shouldCancel, intptr_t context);
    // Closes the window and leaves the registry; the manager is released after the current
    // event.
    void terminate();

    NSImage *backgroundImage() const;
    void setBackgroundImage(NSImage *image);

    NSWindow *window() const { return window_.get(); }
    void setWindow(NSWindow *window);
    VMAssistant *assistant() const { return assistant_.get(); }
    void setAssistant(VMAssistant *assistant);
    VMColoredBackgroundView *backgroundView() const { return backgroundView_; }
    VMColoredBackgroundView *containerBackgroundView() const { return containerBackgroundView_; }
    NSView *containerView() const { return containerView_; }
    NSButton *backButton() const { return backButton_; }
    NSButton *forwardButton() const { return forwardButton_; }
    NSButton *cancelButton() const { return cancelButton_; }
    NSButton *helpButton() const { return helpButton_; }
    NSTextField *titleField() const { return titleField_; }

protected:
    ~VMAssistantManager() override;

private:
    friend struct VMAssistantManagerNib;
    void updateTitle();
    NSHolder<NSWindow> window_;
    VMColoredBackgroundView *backgroundView_ = nullptr;
    VMColoredBackgroundView *containerBackgroundView_ = nullptr;
    NSView *containerView_ = nullptr;
    NSButton *backButton_ = nullptr;
    NSButton *forwardButton_ = nullptr;
    NSButton *cancelButton_ = nullptr;
    NSButton *helpButton_ = nullptr;
    NSTextField *titleField_ = nullptr;
    NSHolder<VMAssistant> assistant_;
};
