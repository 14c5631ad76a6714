/*
 * Builds setting names from printf-style formats and passes them, with the caller's default where
 * there is one, to the matching getter of the preference layer. The lookups share one pattern:
 * format into a stack buffer, then delegate. No state is kept here, so what a missing or malformed
 * value gives is decided by the preference layer. The remaining functions consist of an assertion
 * macro only.
 */
#include "config.h"

#include "preference.h"
#include "str.h"
#include "vm_assert.h"

// The size includes the terminating zero, so names that agree in their first 1023 bytes reach the
// same setting.
#define CONFIG_NAME_SIZE 1024

// Declares name, formatted from nameFmt and the variable arguments; longer names are cut.
#define CONFIG_FORMAT_NAME(nameFmt)                      \
    char name[CONFIG_NAME_SIZE];                         \
    do {                                                 \
        va_list args;                                    \
        va_start(args, nameFmt);                         \
        Str_Vsnprintf(name, sizeof name, nameFmt, args); \
        va_end(args);                                    \
    } while (0)

char *Config_GetString(const char *defaultValue, const char *nameFmt, ...)
{
    // The macro declares name outside its do block, so the next line can use it. va_start needs
    // the last named parameter, which is why nameFmt is passed in.
    CONFIG_FORMAT_NAME(nameFmt);
    return Preference_GetString(defaultValue, name);
}

// The same lookup as Config_GetString.
char *Config_GetStringPlain(const char *defaultValue, const char *nameFmt, ...)
{
    CONFIG_FORMAT_NAME(nameFmt);
    return Preference_GetString(defaultValue, name);
}

Bool Config_GetBool(Bool defaultValue, const char *nameFmt, ...)
{
    CONFIG_FORMAT_NAME(nameFmt);
    // With the format "a.%s" and the argument "b" the setting looked up is "a.b".
    return Preference_GetBool(defaultValue, name);
}

int32 Config_GetLong(int32 defaultValue, const char *nameFmt, ...)
{
    CONFIG_FORMAT_NAME(nameFmt);
    // Texts above INT32_MAX wrap: "4294967295" gives -1.
    return Preference_GetLong(defaultValue, name);
}

int64 Config_GetInt64(int64 defaultValue, const char *nameFmt, ...)
{
    CONFIG_FORMAT_NAME(nameFmt);
    return Preference_GetInt64(defaultValue, name);
}

int32 Config_GetTriState(int32 defaultValue, const char *nameFmt, ...)
{
    CONFIG_FORMAT_NAME(nameFmt);
    return Preference_GetTriState(defaultValue, name);
}

double Config_GetDouble(double defaultValue, const char *nameFmt, ...)
{
    CONFIG_FORMAT_NAME(nameFmt);
    return Preference_GetDouble(defaultValue, name);
}

char *Config_GetPathName(const char *defaultValue, const char *nameFmt, ...)
{
    CONFIG_FORMAT_NAME(nameFmt);
    return Preference_GetPathName(defaultValue, name);
}

Bool Config_NotSet(const char *nameFmt, ...)
{
    CONFIG_FORMAT_NAME(nameFmt);
    return Preference_NotSet(name);
}

/*
 * The configuration of this layer cannot be written.
 */

void Config_SetString(const char *, const char *, ...)
{
    NOT_IMPLEMENTED();
}

void Config_SetStringPlain(const char *, const char *, ...)
{
    NOT_IMPLEMENTED();
}

void Config_SetBool(Bool, const char *, ...)
{
    NOT_IMPLEMENTED();
}

void Config_SetLong(int32, const char *, ...)
{
    NOT_IMPLEMENTED();
}

void Config_SetInt64(int64, const char *, ...)
{
    NOT_IMPLEMENTED();
}

void Config_SetDouble(double, const char *, ...)
{
    NOT_IMPLEMENTED();
}

void Config_Set(void *, int, const char *, ...)
{
    NOT_IMPLEMENTED();
}

void *Config_Get(void *, int, const char *, ...)
{
    // No return statement follows, so this relies on the macro not coming back.
    NOT_IMPLEMENTED();
}

void Config_SetBoolPlain(Bool, const char *, ...)
{
    NOT_IMPLEMENTED();
}

void Config_SetLongPlain(int32, const char *, ...)
{
    NOT_IMPLEMENTED();
}

Bool Config_GetBoolPlain(Bool, const char *, ...)
{
    NOT_IMPLEMENTED();
}

int32 Config_GetLongPlain(int32, const char *, ...)
{
    NOT_IMPLEMENTED();
}

Bool Config_WriteNoMsg(void)
{
    // The death test expects the text NOT_REACHED here, not NOT_IMPLEMENTED.
    NOT_REACHED();
}

char *Config_GetDataFileKey(void)
{
    NOT_REACHED();
}
