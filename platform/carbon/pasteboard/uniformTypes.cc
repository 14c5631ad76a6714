/*
 * Decides whether one type conforms to another by climbing a table of single parents from the
 * first type until the second is met or no parent is left.
 */
#include "uniformTypes.h"

#include <strings.h>

#include <string>

#include "cfRuntime.h"

namespace {

// Each known type with its parent; public.data is the root.
const struct {
    const char *type;
    const char *parent;
} kParents[] = {
    {"public.text", "public.data"},
    {"public.plain-text", "public.text"},
    {"public.utf8-plain-text", "public.plain-text"},
    {"public.utf16-plain-text", "public.plain-text"},
    {"public.utf16-external-plain-text", "public.plain-text"},
    {"com.apple.traditional-mac-plain-text", "public.plain-text"},
    {"public.url", "public.data"},
    {"public.file-url", "public.url"},
};

// Gives nullptr for the root and for unknown types alike, which ends the climb.
const char *ParentOf(const std::string &type)
{
    for (const auto &entry : kParents) {
        if (strcasecmp(entry.type, type.c_str()) == 0) {
            return entry.parent;
        }
    }
    return nullptr;
}

}  // namespace

Boolean UTTypeConformsTo(CFStringRef inUTI, CFStringRef inConformsToUTI)
{
    if (inUTI == NULL || inConformsToUTI == NULL) {
        return FALSE;
    }
    const std::string &target = CFRuntime_StringUTF8(inConformsToUTI);
    std::string type = CFRuntime_StringUTF8(inUTI);
    // Without this check two empty names would compare equal in the loop's first pass.
    if (type.empty() || target.empty()) {
        return FALSE;
    }
    // Begins with the type itself: public.file-url, then public.url, then public.data. A cycle in
    // the table could keep this loop from ending.
    for (const char *t = type.c_str(); t != nullptr; t = ParentOf(t)) {
        if (strcasecmp(t, target.c_str()) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}
