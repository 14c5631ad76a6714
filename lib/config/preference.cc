/*
 * Answers settings by name from an in-memory map of texts, converting the text to the requested
 * type on each lookup. Preference_Init creates the state, Preference_SetFromString fills it and
 * Preference_Exit drops it; outside that span a lookup finds nothing and the getters use the
 * caller's default. The getters share PreferenceLookup, which hands out a pointer into the map
 * rather than a copy.
 */
#include "preference.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <string>

#include "log.h"
#include "util.h"
#include "vm_assert.h"

// Early lookups of names with this prefix are not logged, for example "msg.dictionary.errorCount".
#define PREF_QUIET_PREFIX "msg.dictionary.error"

struct Preference {
    Bool init;
    // Values set in memory at run time.
    std::map<std::string, std::string> nonPersistent;
};

static Preference *preference;

Bool Preference_Init(void)
{
    // A repeated call keeps the existing object and the values in it.
    if (preference == NULL) {
        preference = new Preference();
    }
    preference->init = TRUE;
    return TRUE;
}

void Preference_Exit(void)
{
    delete preference;
    // Lookups test for NULL, so after exit they answer defaults again, and a later initialisation
    // starts with an empty map.
    preference = NULL;
}

void Preference_SetFromString(const char *nameValue, Bool overwrite)
{
    if (preference == NULL || !preference->init) {
        Log("PREF early Preference_SetFromString(%s), ignored\n", nameValue);
        return;
    }
    // Only the first '=' splits: "eq=a=b" stores "a=b" under "eq". Without one, the whole text is
    // the name and the value is empty.
    const char *eq = strchr(nameValue, '=');
    std::string name = eq != NULL ? std::string(nameValue, eq - nameValue) : nameValue;
    std::string value = eq != NULL ? eq + 1 : "";
    if (overwrite) {
        preference->nonPersistent[name] = value;
    } else {
        // emplace leaves an existing entry untouched.
        preference->nonPersistent.emplace(name, value);
    }
}

// The text defining name, or NULL; before initialisation always NULL.
static const char *PreferenceLookup(const char *name)
{
    if (preference == NULL || !preference->init) {
        if (strncmp(name, PREF_QUIET_PREFIX, strlen(PREF_QUIET_PREFIX)) != 0) {
            Log("PREF early PreferenceGet(%s), using default\n", name);
        }
        return NULL;
    }
    auto it = preference->nonPersistent.find(name);
    // The pointer holds only until this entry is overwritten or the map is deleted.
    return it != preference->nonPersistent.end() ? it->second.c_str() : NULL;
}

static Bool PreferenceStringToBool(const char *text, Bool *error)
{
    // The empty text counts as true, so setting a bare "flag" switches it on.
    static const char *const trueWords[] = {"", "true", "t", "yes", "y", "on"};
    static const char *const falseWords[] = {"false", "f", "no", "n", "off"};
    *error = FALSE;
    for (const char *word : trueWords) {
        if (strcasecmp(text, word) == 0) {
            return TRUE;
        }
    }
    for (const char *word : falseWords) {
        if (strcasecmp(text, word) == 0) {
            return FALSE;
        }
    }
    // Numbers must match exactly: "2" and "01" are errors, and the caller then uses its default.
    if (strcmp(text, "1") == 0) {
        return TRUE;
    }
    *error = strcmp(text, "0") != 0;
    return FALSE;
}

Bool Preference_GetBool(Bool defaultValue, const char *name)
{
    const char *text = PreferenceLookup(name);
    if (text == NULL) {
        return defaultValue;
    }
    Bool error;
    Bool value = PreferenceStringToBool(text, &error);
    return error ? defaultValue : value;
}

// strtol with base 0, then strtoul for texts up to 4294967295 (keeping their low 32 bits).
static Bool PreferenceStringToLong(const char *text, int32 *value)
{
    char *end;
    // strtol reports overflow through errno but does not clear it on success.
    errno = 0;
    long number = strtol(text, &end, 0);
    if (errno == ERANGE || number < INT32_MIN || number > UINT32_MAX) {
        errno = 0;
        unsigned long unumber = strtoul(text, &end, 0);
        if (errno == ERANGE || unumber > UINT32_MAX) {
            return FALSE;
        }
        number = (long)unumber;
    }
    // Trailing characters refuse "12abc", while an empty text passes as 0.
    if (*end != '\0') {
        return FALSE;
    }
    *value = (int32)(uint32)number;
    return TRUE;
}

int32 Preference_GetLong(int32 defaultValue, const char *name)
{
    const char *text = PreferenceLookup(name);
    int32 value;
    if (text == NULL || !PreferenceStringToLong(text, &value)) {
        return defaultValue;
    }
    return value;
}

char *Preference_GetString(const char *defaultValue, const char *name)
{
    const char *text = PreferenceLookup(name);
    if (text == NULL) {
        text = defaultValue;
    }
    if (text == NULL) {
        return NULL;
    }
    // The copy outlives later changes to the map; the caller releases it with free.
    char *copy = strdup(text);
    ASSERT_MEM_ALLOC(copy);
    return copy;
}

int32 Preference_GetTriState(int32 defaultValue, const char *name)
{
    const char *text = PreferenceLookup(name);
    if (text == NULL) {
        return defaultValue;
    }
    Bool error;
    Bool value = PreferenceStringToBool(text, &error);
    if (!error) {
        return value ? 1 : 0;
    }
    // Reached only for texts that are no boolean word.
    static const char *const unsetWords[] = {"default", "dontcare", "auto"};
    for (const char *word : unsetWords) {
        if (strcasecmp(text, word) == 0) {
            return -1;
        }
    }
    return defaultValue;
}

char *Preference_GetPathName(const char *defaultValue, const char *name)
{
    const char *text = PreferenceLookup(name);
    if (text == NULL) {
        text = defaultValue;
    }
    return text != NULL ? Util_ExpandString(text) : NULL;
}
