// Configuration lookup: the preference getters with the name given as a printf format (cut to
// 1023 bytes). The configuration is read-only here: the setters and the write are programming
// errors that end the process.
#pragma once

#include "vm_basic_types.h"

char *Config_GetString(const char *defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
char *Config_GetStringPlain(const char *defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
Bool Config_GetBool(Bool defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
int32 Config_GetLong(int32 defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
int64 Config_GetInt64(int64 defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
int32 Config_GetTriState(int32 defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
double Config_GetDouble(double defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
char *Config_GetPathName(const char *defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
Bool Config_NotSet(const char *nameFmt, ...) PRINTF_DECL(1, 2);

// Not available: each ends the process through an assertion.
void Config_SetString(const char *value, const char *nameFmt, ...) PRINTF_DECL(2, 3);
void Config_SetStringPlain(const char *value, const char *nameFmt, ...) PRINTF_DECL(2, 3);
void Config_SetBool(Bool value, const char *nameFmt, ...) PRINTF_DECL(2, 3);
void Config_SetLong(int32 value, const char *nameFmt, ...) PRINTF_DECL(2, 3);
void Config_SetInt64(int64 value, const char *nameFmt, ...) PRINTF_DECL(2, 3);
void Config_SetDouble(double value, const char *nameFmt, ...) PRINTF_DECL(2, 3);
void Config_Set(void *value, int type, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void *Config_Get(void *defaultValue, int type, const char *nameFmt, ...) PRINTF_DECL(3, 4);
void Config_SetBoolPlain(Bool value, const char *nameFmt, ...) PRINTF_DECL(2, 3);
void Config_SetLongPlain(int32 value, const char *nameFmt, ...) PRINTF_DECL(2, 3);
Bool Config_GetBoolPlain(Bool defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
int32 Config_GetLongPlain(int32 defaultValue, const char *nameFmt, ...) PRINTF_DECL(2, 3);
Bool Config_WriteNoMsg(void);
char *Config_GetDataFileKey(void);
