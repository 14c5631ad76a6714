#include "vmError.h"

const char *const VMUtilErrorDomain = "com.ombrix.vmUtil";

NSError *VMErrorWithDescription(NSString *description, NSString *recoverySuggestion,
                                const char *domain, long code)
{
    if (description == nullptr) {
        return NSError::errorWithDomain(VMUtilErrorDomain, code, nullptr);
    }
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(description, NSLocalizedDescriptionKey);
    info->setObject(recoverySuggestion, NSLocalizedRecoverySuggestionErrorKey);
    return NSError::errorWithDomain(domain != nullptr ? domain : VMUtilErrorDomain, code, info);
}

void VMSetError(NSError **error, NSString *description, NSString *recoverySuggestion,
                const char *domain, long code)
{
    if (error != nullptr) {
        *error = VMErrorWithDescription(description, recoverySuggestion, domain, code);
    }
}
