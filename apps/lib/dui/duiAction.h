// A user command as an object: a selector with an optional represented object and a tag,
// validated and performed through the action path, and written as a property list so that
// another process can ask for it. Action controllers answer how a command is shown and
// forward what they do not implement along a chain.
#pragma once

#include "appKitResponder.h"
#include "foundationValues.h"

class DUIAction : public NSObject, public NSValidatedUserInterfaceItem {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains the object.
    DUIAction *initWithSelector(SEL selector, id representedObject, int tag);
    SEL selector() const { return selector_; }
    SEL action() const override { return selector_; }
    id representedObject() const { return representedObject_.get(); }
    int tag() const override { return tag_; }

    // Sends the selector through the action path with this action as sender.
    void performOnTarget(id target);
    // performOnTarget when the target's validateUserInterfaceItem: accepts it, else a beep.
    void validateAndPerformOnTarget(id target);
    // {"selector", "representedObject" when set, "tag" when not 0}, autoreleased. A
    // represented object that is no property-list value is left out.
    NSMutableDictionary *plistRepresentation() const;
    std::string description() const override;

protected:
    ~DUIAction() override;

private:
    SEL selector_ = nullptr;
    NSHolder<NSObject> representedObject_;
    int tag_ = 0;
};

// A new autoreleased action, or nil for a null selector.
DUIAction *DUIActionMake(SEL selector, id representedObject, int tag);
// The action a property list describes. It comes from another process: only a selector
// registered as an action method makes one (nil otherwise), a "tag" that is no number
// reads 0, and the represented object is whatever property-list value the list holds.
DUIAction *DUIActionFromPlist(NSDictionary *plist);
// The item's action, represented object and tag.
DUIAction *DUIActionFromUserInterfaceItem(id item);
// The same, asking for the represented object only when the sender answers it.
DUIAction *DUIActionFromSender(id sender);

class DUIActionController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // YES when this controller (or one further down the chain) answers the selector.
    virtual bool hasHandlerForAction(DUIAction *action);
    // The queries below answer the next controller's answer (NO, 0 or nil at the end).
    virtual bool enabledStateForAction(DUIAction *action);
    virtual int stateForAction(DUIAction *action);
    virtual NSString *keyEquivalentForAction(DUIAction *action);
    virtual int keyEquivalentModifierMaskForAction(DUIAction *action);
    virtual NSString *menuTitleForAction(DUIAction *action);
    virtual NSString *buttonLabelForAction(DUIAction *action);
    virtual NSString *descriptionLabelForAction(DUIAction *action);
    virtual NSString *tooltipForAction(DUIAction *action);
    virtual NSString *toolbarImageNameForAction(DUIAction *action);
    virtual NSString *shortLabelForAction(DUIAction *action);

    DUIActionController *nextActionController() const { return next_.get(); }
    void setNextActionController(DUIActionController *next);

    bool respondsToSelector(SEL sel) const override;
    const NSMethodSignature *methodSignatureForSelector(SEL sel) const override;
    void forwardInvocation(NSInvocation &invocation) override;

protected:
    ~DUIActionController() override;

private:
    NSHolder<DUIActionController> next_;
};
