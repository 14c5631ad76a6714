// The bridge from message-id strings ("@&!*@*@(" id ")" default text) to the strings the
// interface shows, and the split of a model message into its first sentence and the rest.
#pragma once

#include "foundationValues.h"
#include "vm_basic_types.h"

// The localised text of a message-id string used as a printf format with the arguments;
// button ids ("button.") lose their mnemonic marks. A text without the marker comes back
// as it is, never used as a format. Nil when the result is not valid UTF-8.
NSString *DUILocalizedFormat(const char *format, ...) PRINTF_DECL(1, 2);
// The localised text of a message-id string, not formatted: a "%" stays. Nil for bad UTF-8.
NSString *DUILocalizedString(const char *messageId);
// The first sentence of text (message, error description) and the rest (informative text,
// recovery suggestion), both trimmed; nil text counts as empty. Either out-pointer may be
// null.
void DUISplitMessageText(NSString *text, NSString **first, NSString **rest);
// The user's preferred language ("en", "fr"), or nil when it cannot be determined.
NSString *DUICurrentLanguage();
