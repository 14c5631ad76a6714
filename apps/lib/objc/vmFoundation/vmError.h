// Error objects handed to the interface.
#pragma once

#include "foundationError.h"

// The domain of plain errors: the maker's reverse-domain prefix and ".vmUtil".
extern const char *const VMUtilErrorDomain;

// Autoreleased. With a description and a domain, the user information holds the description
// and, when given, the recovery suggestion. Without a domain the error is in VMUtilErrorDomain,
// its texts kept; without a description it is in VMUtilErrorDomain with no user information.
NSError *VMErrorWithDescription(NSString *description, NSString *recoverySuggestion,
                                const char *domain, long code);
// Stores VMErrorWithDescription through error when that is not null.
void VMSetError(NSError **error, NSString *description, NSString *recoverySuggestion,
                const char *domain, long code);
