#include "duiDocumentActionController.h"

#include "duiDocument.h"
#include "duiMKS.h"
#include "duiVM.h"

namespace {

NSArgument SenderCall(id self, NSInvocation &inv, void (DUIDocumentActionController::*member)(id))
{
    id sender = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
    (static_cast<DUIDocumentActionController *>(self)->*member)(sender);
    return {};
}

}  // namespace

const NSClassInfo &DUIDocumentActionController::Class()
{
    static const NSClassInfo info(
        "DUIDocumentActionController", &DUIActionController::Class(),
        {{"vmPowerOn:", "v@:@",
          [](id self, NSInvocation &inv) {
              return SenderCall(self, inv, &DUIDocumentActionController::vmPowerOn);
          }},
         {"grabInput:", "v@:@", [](id self, NSInvocation &inv) {
              return SenderCall(self, inv, &DUIDocumentActionController::grabInput);
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDocumentActionController);

DUIDocumentActionController *DUIDocumentActionController::initWithDocument(DUIDocument *document)
{
    document_ = document;
    return this;
}

bool DUIDocumentActionController::enabledStateForAction(DUIAction *action)
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (action->selector() == sel_registerName("vmPowerOn:")) {
        return vm != nullptr && vm->powerOnActionState() == 1;
    }
    if (action->selector() == sel_registerName("grabInput:")) {
        return vm != nullptr && vm->canGrab();
    }
    return DUIActionController::enabledStateForAction(action);
}

void DUIDocumentActionController::vmPowerOn(id)
{
    if (DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr) {
        vm->setPowerState(1, false);
    }
}

void DUIDocumentActionController::grabInput(id)
{
    if (DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr) {
        NSSendIfAnswered(vm->mks(), "grab", {});
    }
}
