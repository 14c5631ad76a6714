/*
 * Builds one critical alert from an array of errors, leaving a single error to NSAlert's own
 * wording.
 */
#include "vmErrorAlert.h"

namespace {

const int kCriticalAlertStyle = 2;

}  // namespace

NSAlert *VMAlertForErrors(NSArray *errors, NSString *messageText)
{
    // A null array counts as empty and still gives an alert, with the message text and no
    // informative text.
    const CFIndex count = errors != nullptr ? errors->count() : 0;
    if (count == 1) {
        NSAlert *alert = NSAlert::alertWithError(static_cast<NSError *>(errors->objectAtIndex(0)));
        alert->setAlertStyle(kCriticalAlertStyle);
        return alert;
    }
    auto *alert = static_cast<NSAlert *>((new NSAlert)->autorelease());
    alert->setAlertStyle(kCriticalAlertStyle);
    alert->setMessageText(messageText != nullptr ? messageText->UTF8String() : "");
    std::string informative;
    for (CFIndex i = 0; i < count; i++) {
        auto *error = static_cast<NSError *>(errors->objectAtIndex(i));
        // Errors A with suggestion B, and C without one, give "• A B", a line break, then "• C".
        informative += (i == 0 ? "\u2022 " : "\n\u2022 ") + error->localizedDescription();
        std::string suggestion = error->localizedRecoverySuggestion();
        if (!suggestion.empty()) {
            informative += " " + suggestion;
        }
    }
    alert->setInformativeText(informative);
    alert->addButtonWithTitle("OK");
    return alert;
}
