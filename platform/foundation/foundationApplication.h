// The application object's action path and the system beep, as far as objects below the
// interface need them: an action goes to its target, or to the responder-chain handler when
// the target is nil; both handlers may be replaced by the interface layer.
#pragma once

#include <functional>

#include "foundationObject.h"

// What a control answers about its action (menu items, toolbar items, buttons).
class NSValidatedUserInterfaceItem {
public:
    virtual SEL action() const = 0;
    virtual int tag() const = 0;

protected:
    ~NSValidatedUserInterfaceItem() = default;
};

// Sends the one-object action message to the target with the sender as argument; TRUE when
// someone received it.
bool NSApplicationSendAction(SEL action, id target, id sender);
// Receives actions with a nil target; the default receives none.
void NSApplicationSetResponderChain(std::function<bool(SEL action, id sender)> chain);

void NSBeep(void);
// Replaces what NSBeep does (by default it logs).
void NSSetBeepHandler(std::function<void()> handler);
