// Errors made for the user, with a description and a recovery suggestion, and the alert that
// lists several of them.
#pragma once

#include "appKitMenu.h"
#include "foundationError.h"

// Autoreleased. Either text may be nil; a nil text leaves its key out.
NSError *VMErrorWithDescription(NSString *description, NSString *recoverySuggestion,
                                const char *domain, long code);
// Autoreleased, critical; the informative text lists each error's description and, when it
// has one, its recovery suggestion, one error to a paragraph.
NSAlert *VMAlertForErrors(NSArray *errors, NSString *messageText);
