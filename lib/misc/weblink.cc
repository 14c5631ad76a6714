#include "weblink.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config.h"
#include "log.h"
#include "str.h"
#include "utilMem.h"
#include "vm_assert.h"

#define URL_ENCODE_BUFFER_SIZE 1024
#define URL_APPEND_SLOTS 3
#define URL_SECURE_SCHEME "https://"

struct UrlRow {
    UrlId id;
    uint32 appendMask;  // bit j: parameter slot j is appended when asked
    UrlId redirect;     // 0: none; otherwise the id whose page is meant
};

// Pages that callers name; with duplicate ids the first row counts.
static UrlRow urlTable[] = {
    {1, 0, 0},   {2, 0, 0},
    {3, 0, 0},   {4, 0, 0},
    {5, 0, 0},   {6, 0, 0},
    {7, 0, 0},   {URLINDEX_INCIDENT, (1u << URLAPPEND_LOGFILE) | (1u << URLAPPEND_CORELOCATION), 0},
    {846, 0, 0},  // appliance downloads
    {904, 0, 0},
};

static const char *const urlAppendKeys[URL_APPEND_SLOTS] = {NULL, "logFile", "coreLocation"};
static char *urlAppendValues[URL_APPEND_SLOTS];

static const UrlRow *URLFindRow(UrlId id)
{
    for (const UrlRow &row : urlTable) {
        if (row.id == id) {
            return &row;
        }
    }
    return NULL;
}

// The configured base, refused unless it is an https address.
static char *URLGetBase(void)
{
    char *base = Config_GetString(URL_BASE_DEFAULT, "%s", URL_BASE_SETTING);
    if (base == NULL || strncasecmp(base, URL_SECURE_SCHEME, strlen(URL_SECURE_SCHEME)) != 0) {
        Warning("URL: %s is not an https address, using %s\n", URL_BASE_SETTING, URL_BASE_DEFAULT);
        free(base);
        base = Util_SafeStrdup(URL_BASE_DEFAULT);
    }
    return base;
}

char *URL_Get(UrlId id, Bool append)
{
    const UrlRow *row = id != 0 ? URLFindRow(id) : NULL;
    if (row == NULL) {
        return NULL;
    }
    char *base = URLGetBase();
    char *link = Str_Asprintf(NULL, "%s/info?id=%d", base, row->redirect != 0 ? row->redirect : id);
    free(base);
    if (link == NULL || !append) {
        return link;
    }
    for (int slot = 0; slot < URL_APPEND_SLOTS; slot++) {
        if ((row->appendMask & (1u << slot)) == 0 || urlAppendValues[slot] == NULL) {
            continue;
        }
        char key[URL_ENCODE_BUFFER_SIZE];
        char value[URL_ENCODE_BUFFER_SIZE];
        URL_EncodeURL(urlAppendKeys[slot], key, sizeof key);
        URL_EncodeURL(urlAppendValues[slot], value, sizeof value);
        char *longer = Str_Asprintf(NULL, "%1$s&%2$s=%3$s", link, key, value);
        free(link);
        if (longer == NULL) {
            return NULL;
        }
        link = longer;
    }
    return link;
}

void URL_SetAppend(UrlAppend slot, const char *value)
{
    VERIFY(slot > 0 && slot < URL_APPEND_SLOTS);
    free(urlAppendValues[slot]);
    urlAppendValues[slot] = value != NULL ? Util_SafeStrdup(value) : NULL;
}

Bool URL_SetRedirect(UrlId id, UrlId target)
{
    if (target == 0) {
        Warning("%s: Invalid target ID %d.\n", __FUNCTION__, target);
        return FALSE;
    }
    Bool found = FALSE;
    for (UrlRow &row : urlTable) {
        if (row.id == id) {
            row.redirect = target;
            found = TRUE;
        }
    }
    if (!found) {
        Warning("%s: ID %d doesn't exist.\n", __FUNCTION__, id);
    }
    return found;
}

void URL_Destroy(void)
{
    for (char *&value : urlAppendValues) {
        free(value);
        value = NULL;
    }
}

void URL_EncodeURL(const char *text, char *buf, size_t bufLen)
{
    static const char hexDigits[] = "0123456789abcdef";
    if (bufLen == 0) {
        return;
    }
    size_t out = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
        if (bufLen - out < 5) {
            break;
        }
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) {
            buf[out++] = (char)*p;
        } else {
            buf[out++] = '%';
            buf[out++] = hexDigits[*p >> 4];
            buf[out++] = hexDigits[*p & 0xf];
        }
    }
    buf[out] = '\0';
}
