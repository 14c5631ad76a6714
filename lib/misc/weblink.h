// Links to pages of the maker's web information service, built from numeric link ids.
#pragma once

#include "vm_basic_types.h"

typedef int UrlId;

// The incident-report page; it carries the log-file and core-location parameters.
#define URLINDEX_INCIDENT 8

// Query parameters that the process sets at run time; slot 0 is reserved.
enum UrlAppend {
    URLAPPEND_LOGFILE = 1,
    URLAPPEND_CORELOCATION = 2,
};

// The setting that holds the service's base address (an https URL).
#define URL_BASE_SETTING "url.base"
#define URL_BASE_DEFAULT "https://www.ombrix.com"

// The link for id, or NULL for an unknown id or exhausted memory. With append, the row's
// parameters that have a value are added. The caller frees the text.
char *URL_Get(UrlId id, Bool append);
// Replaces the slot's value by a copy of value, or clears it when value is NULL.
void URL_SetAppend(UrlAppend slot, const char *value);
// Every row with id now links to target's page; FALSE (with a warning) for target 0 or
// an unknown id.
Bool URL_SetRedirect(UrlId id, UrlId target);
// Frees and clears all parameter values.
void URL_Destroy(void);
// Percent-encodes every byte other than an ASCII letter or digit into buf, always
// terminated; stops (cutting the text) once fewer than five bytes of buf remain.
void URL_EncodeURL(const char *text, char *buf, size_t bufLen);
