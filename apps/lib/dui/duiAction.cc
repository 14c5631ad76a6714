#include "duiAction.h"

#include "log.h"

namespace {

const char kSelectorKey[] = "selector";
const char kRepresentedObjectKey[] = "representedObject";
const char kTagKey[] = "tag";

// Selectors named by outside input make an action only when they are action methods.
SEL ActionSelectorNamed(id name)
{
    CFPropertyListRef value = NSPropertyListFromObject(name);
    if (value == NULL || CFGetTypeID(value) != CFStringGetTypeID()) {
        return nullptr;
    }
    SEL sel = sel_lookupName(static_cast<NSString *>(name)->UTF8String().c_str());
    return sel != nullptr && NSSelectorIsActionMethod(sel) ? sel : nullptr;
}

int TagOf(id value)
{
    return value != nullptr && value->isKindOfClass(NSNumber::Class())
               ? static_cast<NSNumber *>(value)->intValue()
               : 0;
}

DUIAction *ActionFromItem(id item, bool askRepresentedObject)
{
    auto *ui = dynamic_cast<NSValidatedUserInterfaceItem *>(item);
    if (ui == nullptr || !NSSelectorIsActionMethod(ui->action())) {
        return nullptr;
    }
    id object = nullptr;
    SEL representedObject = sel_registerName("representedObject");
    if (!askRepresentedObject || item->respondsToSelector(representedObject)) {
        object = item->performSelector(representedObject).object;
    }
    return DUIActionMake(ui->action(), object, ui->tag());
}

}  // namespace

const NSClassInfo &DUIAction::Class()
{
    static const NSClassInfo info(
        "DUIAction", &NSObject::Class(),
        {{"representedObject", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIAction *>(self)->representedObject());
          }}});
    return info;
}

DUIAction *DUIAction::initWithSelector(SEL selector, id representedObject, int tag)
{
    selector_ = selector;
    representedObject_.reset(representedObject);
    tag_ = tag;
    return this;
}

DUIAction::~DUIAction() {}

void DUIAction::performOnTarget(id target)
{
    NSApplicationSendAction(selector_, target, this);
}

void DUIAction::validateAndPerformOnTarget(id target)
{
    SEL validate = sel_registerName("validateUserInterfaceItem:");
    if (target != nullptr && target->respondsToSelector(validate) &&
        target->performSelector(validate, this).integer != 0) {
        performOnTarget(target);
        return;
    }
    NSBeep();
}

NSMutableDictionary *DUIAction::plistRepresentation() const
{
    NSMutableDictionary *plist = NSMutableDictionary::dictionary();
    plist->setObject(NSString::stringWithUTF8String(sel_getName(selector_)), kSelectorKey);
    if (representedObject_ != nullptr &&
        !plist->setObject(representedObject_.get(), kRepresentedObjectKey)) {
        Warning("%s: %s is no property-list value; left out\n", __func__,
                representedObject_->description().c_str());
    }
    if (tag_ != 0) {
        plist->setObject(NSNumber::numberWithInt(tag_), kTagKey);
    }
    return plist;
}

std::string DUIAction::description() const
{
    std::string object =
        representedObject_ != nullptr ? representedObject_->description() : "(null)";
    return std::string("selector: ") + sel_getName(selector_) + ", representedObject: " + object +
           ", tag: " + std::to_string(tag_);
}

DUIAction *DUIActionMake(SEL selector, id representedObject, int tag)
{
    if (selector == nullptr) {
        return nullptr;
    }
    auto *action = (new DUIAction)->initWithSelector(selector, representedObject, tag);
    action->autorelease();
    return action;
}

DUIAction *DUIActionFromPlist(NSDictionary *plist)
{
    if (plist == nullptr || !plist->isKindOfClass(NSDictionary::Class())) {
        return nullptr;
    }
    SEL sel = ActionSelectorNamed(plist->objectForKey(kSelectorKey));
    return DUIActionMake(sel, plist->objectForKey(kRepresentedObjectKey),
                         TagOf(plist->objectForKey(kTagKey)));
}

DUIAction *DUIActionFromUserInterfaceItem(id item)
{
    return ActionFromItem(item, false);
}

DUIAction *DUIActionFromSender(id sender)
{
    return ActionFromItem(sender, true);
}

const NSClassInfo &DUIActionController::Class()
{
    static const NSClassInfo info("DUIActionController", &NSObject::Class());
    return info;
}

DUIActionController::~DUIActionController()
{
    setNextActionController(nullptr);
}

void DUIActionController::setNextActionController(DUIActionController *next)
{
    next_.reset(next);
}

bool DUIActionController::hasHandlerForAction(DUIAction *action)
{
    if (NSObject::respondsToSelector(action->selector())) {
        return true;
    }
    return next_ != nullptr && next_->hasHandlerForAction(action);
}

bool DUIActionController::enabledStateForAction(DUIAction *action)
{
    return next_ != nullptr && next_->enabledStateForAction(action);
}

int DUIActionController::stateForAction(DUIAction *action)
{
    return next_ != nullptr ? next_->stateForAction(action) : 0;
}

int DUIActionController::keyEquivalentModifierMaskForAction(DUIAction *action)
{
    return next_ != nullptr ? next_->keyEquivalentModifierMaskForAction(action) : 0;
}

#define DUI_FORWARD_LABEL(method)                                  \
    NSString *DUIActionController::method(DUIAction *action)       \
    {                                                              \
        return next_ != nullptr ? next_->method(action) : nullptr; \
    }

DUI_FORWARD_LABEL(keyEquivalentForAction)
DUI_FORWARD_LABEL(menuTitleForAction)
DUI_FORWARD_LABEL(buttonLabelForAction)
DUI_FORWARD_LABEL(descriptionLabelForAction)
DUI_FORWARD_LABEL(tooltipForAction)
DUI_FORWARD_LABEL(toolbarImageNameForAction)
DUI_FORWARD_LABEL(shortLabelForAction)

bool DUIActionController::respondsToSelector(SEL sel) const
{
    return (next_ != nullptr && next_->respondsToSelector(sel)) ||
           NSObject::respondsToSelector(sel);
}

const NSMethodSignature *DUIActionController::methodSignatureForSelector(SEL sel) const
{
    const NSMethodSignature *own = NSObject::methodSignatureForSelector(sel);
    if (own == nullptr && next_ != nullptr) {
        return next_->methodSignatureForSelector(sel);
    }
    return own;
}

void DUIActionController::forwardInvocation(NSInvocation &invocation)
{
    if (next_ != nullptr && next_->respondsToSelector(invocation.selector())) {
        invocation.invokeWithTarget(next_.get());
        return;
    }
    NSObject::forwardInvocation(invocation);
}
