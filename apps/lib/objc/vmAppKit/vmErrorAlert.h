// The alert that lists several errors made for the user.
#pragma once

#include "appKitMenu.h"
#include "vmError.h"

// Autoreleased, critical, with the default button only. One error gives the alert made from
// it; otherwise the message text is given and each error is a line of the informative text
// (taken literally): a bullet, its description and, when it has one, its recovery suggestion.
NSAlert *VMAlertForErrors(NSArray *errors, NSString *messageText);
