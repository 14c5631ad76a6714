#include "config.h"

#include "preference.h"
#include "str.h"

#define CONFIG_NAME_SIZE 1024

Bool Config_GetBool(Bool defaultValue, const char *nameFmt, ...)
{
    char name[CONFIG_NAME_SIZE];
    va_list args;
    va_start(args, nameFmt);
    Str_Vsnprintf(name, sizeof name, nameFmt, args);
    va_end(args);
    return Preference_GetBool(defaultValue, name);
}

int32 Config_GetLong(int32 defaultValue, const char *nameFmt, ...)
{
    char name[CONFIG_NAME_SIZE];
    va_list args;
    va_start(args, nameFmt);
    Str_Vsnprintf(name, sizeof name, nameFmt, args);
    va_end(args);
    return Preference_GetLong(defaultValue, name);
}

char *Config_GetString(const char *defaultValue, const char *nameFmt, ...)
{
    char name[CONFIG_NAME_SIZE];
    va_list args;
    va_start(args, nameFmt);
    Str_Vsnprintf(name, sizeof name, nameFmt, args);
    va_end(args);
    return Preference_GetString(defaultValue, name);
}

int32 Config_GetTriState(int32 defaultValue, const char *nameFmt, ...)
{
    char name[CONFIG_NAME_SIZE];
    va_list args;
    va_start(args, nameFmt);
    Str_Vsnprintf(name, sizeof name, nameFmt, args);
    va_end(args);
    return Preference_GetTriState(defaultValue, name);
}

char *Config_GetPathName(const char *defaultValue, const char *nameFmt, ...)
{
    char name[CONFIG_NAME_SIZE];
    va_list args;
    va_start(args, nameFmt);
    Str_Vsnprintf(name, sizeof name, nameFmt, args);
    va_end(args);
    return Preference_GetPathName(defaultValue, name);
}
