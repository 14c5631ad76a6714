/*
 * Sets up the message catalogue and numeric locale, and removes the localised-folder suffix from
 * paths meant for display.
 */
#include "vmLocalization.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>

#include <string>

#include "foundationValues.h"
#include "localeMacos.h"
#include "msg.h"

void VMInitLocalization(void)
{
    char *language = Locale_GetUserLanguage();
    Msg_SetLocale(language, program_invocation_short_name);
    free(language);
    // Numbers in files and on the wire keep one form whatever the user's language.
    setlocale(LC_NUMERIC, "C");
}

NSString *VMLocalizedPath(NSString *path)
{
    if (path == nullptr) {
        return nullptr;
    }
    static const std::string suffix = ".localized";
    std::string shown;
    const std::string &text = path->UTF8String();
    size_t start = 0;
    // A leading slash gives an empty first component, so "/a/Foo.localized/b" is walked as "",
    // "a", "Foo.localized" and "b", and comes out as "/a/Foo/b".
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        std::string component = text.substr(start, end == std::string::npos ? end : end - start);
        // Strictly longer, so a folder named just ".localized" keeps its name instead of leaving
        // an empty component.
        if (component.size() > suffix.size() &&
            component.compare(component.size() - suffix.size(), suffix.size(), suffix) == 0) {
            component.resize(component.size() - suffix.size());
        }
        shown += component;
        if (end == std::string::npos) {
            break;
        }
        shown += '/';
        start = end + 1;
    }
    return NSString::stringWithUTF8String(shown.c_str());
}
