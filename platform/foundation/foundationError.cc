/*
 * Builds autoreleased error objects and turns them into text for the user. Both text getters look
 * in the user info through one helper and differ in what they fall back to.
 */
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
    // The domain must not be null, since the constructor builds a std::string from it.
    auto *error = new NSError(domain, code, userInfo);
    error->autorelease();
    return error;
}

namespace {

// The text under the key of the user info, or nil.
NSString *UserInfoText(NSDictionary *info, const char *key)
{
    id text = info != nullptr ? info->objectForKey(key) : nullptr;
    // The class check makes the cast valid; a value that is not a string counts as missing.
    return text != nullptr && text->isKindOfClass(NSString::Class()) ? static_cast<NSString *>(text)
                                                                     : nullptr;
}

}  // namespace

std::string NSError::localizedDescription() const
{
    if (NSString *text = UserInfoText(userInfo_.get(), NSLocalizedDescriptionKey)) {
        return text->UTF8String();
    }
    // Domain "NSPOSIXErrorDomain" with code 2 ends in "(NSPOSIXErrorDomain error 2.)".
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) +
           ".)";
}

std::string NSError::localizedRecoverySuggestion() const
{
    NSString *text = UserInfoText(userInfo_.get(), NSLocalizedRecoverySuggestionErrorKey);
    return text != nullptr ? text->UTF8String() : std::string();
}
