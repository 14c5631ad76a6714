#include "vmErrorAlert.h"

namespace {

const int kCriticalAlertStyle = 2;

std::string TextOf(NSDictionary *info, const char *key)
{
    auto *text = static_cast<NSString *>(info != nullptr ? info->objectForKey(key) : nullptr);
    return text != nullptr ? text->UTF8String() : "";
}

}  // namespace

NSAlert *VMAlertForErrors(NSArray *errors, NSString *messageText)
{
    auto *alert = static_cast<NSAlert *>((new NSAlert)->autorelease());
    alert->setAlertStyle(kCriticalAlertStyle);
    alert->setMessageText(messageText != nullptr ? messageText->UTF8String() : "");
    std::string informative;
    for (CFIndex i = 0; errors != nullptr && i < errors->count(); i++) {
        auto *error = static_cast<NSError *>(errors->objectAtIndex(i));
        std::string paragraph = error->localizedDescription();
        std::string suggestion = TextOf(error->userInfo(), NSLocalizedRecoverySuggestionErrorKey);
        if (!suggestion.empty()) {
            paragraph += " " + suggestion;
        }
        informative += (informative.empty() ? "" : "\n\n") + paragraph;
    }
    alert->setInformativeText(informative);
    return alert;
}
