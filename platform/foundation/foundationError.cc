#include "foundationError.h"

const char *const NSLocalizedDescriptionKey = "NSLocalizedDescription";
const char *const NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";

const NSClassInfo &NSError::Class()
{
    static const NSClassInfo info("NSError", &NSObject::Class());
    return info;
}

NSError *NSError::errorWithDomain(const char *domain, long code, NSDictionary *userInfo)
{
    auto *error = new NSError(domain, code, userInfo);
    error->autorelease();
    return error;
}

std::string NSError::localizedDescription() const
{
    if (userInfo_) {
        id text = userInfo_->objectForKey(NSLocalizedDescriptionKey);
        if (text != nullptr && text->isKindOfClass(NSString::Class())) {
            return static_cast<NSString *>(text)->UTF8String();
        }
    }
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) +
           ".)";
}
