// Settings looked up by name from six layered dictionaries, in this order: the administrator's
// global settings, values set in memory at run time, the user's preferences, the user's
// defaults, the host configuration and the site defaults. The first layer that defines a name
// answers; when none does, the caller's default is recorded among the user's preferences and
// answers every later lookup of that name (never written to the file).
//
// The user's preferences file is watched from the main poll loop and merged in when it
// changes on disk. Lookups may come from any thread.
#pragma once

#include "vm_basic_types.h"

struct KeyLocatorState;

typedef enum PreferenceDictionary {
    GLOBAL_SETTINGS = 0,
    NON_PERSISTENT = 1,
    USER_PREFERENCES = 2,
    USER_DEFAULTS = 3,
    HOST_DEFAULTS = 4,
    SITE_DEFAULTS = 5,
    NUM_DICTIONARIES = 6,
} PreferenceDictionary;

// Loads every layer and starts watching the user's preferences; always TRUE.
// Before it, every lookup answers its default.
Bool Preference_Init(void);
Bool Preference_InitEx(struct KeyLocatorState *klState);
// Before initialisation: read no user preferences file (and do not watch it).
void Preference_DisableUserPreferences(void);
// Before initialisation: do not watch the user preferences file (a process without a loop).
void Preference_IDontWantPoll(void);
void Preference_Exit(void);

Bool Preference_GetBool(Bool defaultValue, const char *name);
// -1 (default), 0 or 1.
int32 Preference_GetTriState(int32 defaultValue, const char *name);
int32 Preference_GetLong(int32 defaultValue, const char *name);
int64 Preference_GetInt64(int64 defaultValue, const char *name);
double Preference_GetDouble(double defaultValue, const char *name);
// The string getters return a copy for the caller to free; NULL for a NULL default without
// a value.
char *Preference_GetString(const char *defaultValue, const char *name);
char *Preference_GetStringPlain(const char *defaultValue, const char *name);
// The value (or the default) with "~" and variables expanded.
char *Preference_GetPathName(const char *defaultValue, const char *name);
// The value when it is one of the allowed texts (NULL-terminated), else the default.
char *Preference_GetStringEnum(const char *defaultValue, const char **choices, const char *name);
// TRUE when no layer holds a value other than a recorded default; TRUE before initialisation.
Bool Preference_NotSet(const char *name);

// name=value into the run-time layer; without overwrite an existing value stays.
void Preference_SetFromString(const char *nameValue, Bool overwrite);

// Logs the non-default values of the file layers, and where the files are.
void Preference_Log(void);
void Preference_LogFileLocations(void);
