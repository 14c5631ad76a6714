// Typed setting lookups: a dictionary when one is given, the preferences otherwise.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dictionary.h"
#include "log.h"
#include "preference.h"
#include "vmhsInt.h"

int32 VMHSConfigGetLong(Dictionary *dict, int32 defaultValue, const char *key)
{
    return dict != NULL ? Dict_GetLong(dict, defaultValue, "%s", key)
                        : Preference_GetLong(defaultValue, key);
}

Bool VMHSConfigGetBool(Dictionary *dict, Bool defaultValue, const char *key)
{
    return dict != NULL ? Dict_GetBool(dict, defaultValue, "%s", key)
                        : Preference_GetBool(defaultValue, key);
}

char *VMHSConfigGetString(Dictionary *dict, const char *defaultValue, const char *key)
{
    return dict != NULL ? Dict_GetString(dict, defaultValue, "%s", key)
                        : Preference_GetString(defaultValue, key);
}

void VMHSParseMetadataWritePolicy(int32 *policy, const char *value, const char *label)
{
    static const struct {
        const char *name;
        int32 policy;
    } kPolicies[] = {{"noDelay", 0},         {"delayToFlush", 1},    {"delayToGTChange", 2},
                     {"delayToGT", 2},       {"delayToNChanges", 3}, {"periodic", 4}};
    if (value == NULL) {
        return;
    }
    for (const auto &p : kPolicies) {
        if (strcasecmp(value, p.name) == 0) {
            *policy = p.policy;
            return;
        }
    }
    Log("RUX Config: %s metadata write policy '%s' unknown, assume 'noDelay'\n", label, value);
    *policy = 0;
}
