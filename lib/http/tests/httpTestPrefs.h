// Preferences of a process that tests the HTTP client: set at run time, and a system proxy
// dictionary that enables no proxy.
#pragma once

#include "preference.h"
#include "systemConfiguration.h"

inline void HttpTestPrefs_Init()
{
    Preference_IDontWantPoll();
    Preference_Init();
    SCDictionaryRef none = SCDictionary_Create();
    SCDictionary_SetNumber(none, kSCPropNetProxiesHTTPEnable, 0);
    SCDynamicStore_SetTestProxies(none);
    SCDictionary_Release(none);
}
