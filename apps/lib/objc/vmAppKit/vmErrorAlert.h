// The alert that lists several errors made for the user.
#pragma once

#include "appKitMenu.h"
#include "vmError.h"

// Autoreleased, critical; the informative text lists each error's description and, when it
// has one, its recovery suggestion, one error to a paragraph.
NSAlert *VMAlertForErrors(NSArray *errors, NSString *messageText);
