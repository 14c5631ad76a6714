// Server URLs: "vmcnx://host:port/path", a bare host name standing for the default scheme
// and port.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vmclientInt.h"

// A decimal port up to 65535; 0 when absent (the default port). FALSE for anything else.
static Bool ParsePort(const char *text, int *port)
{
    *port = 0;
    if (text[0] == '\0') {
        return TRUE;
    }
    long value = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (!isdigit((unsigned char)*c) || value > 65535) {
            return FALSE;
        }
        value = value * 10 + (*c - '0');
    }
    if (value > 65535) {
        return FALSE;
    }
    *port = (int)value;
    return TRUE;
}

Bool VMClientParseURL(const char *url, VMClientURL *parts)
{
    memset(parts, 0, sizeof *parts);
    char *copy = strdup(url);
    if (copy == NULL) {
        return FALSE;
    }
    char *rest = copy;
    char *sep = strstr(rest, "://");
    if (sep != NULL) {
        *sep = '\0';
        parts->scheme = strdup(copy);
        rest = sep + 3;
    }
    char *slash = strchr(rest, '/');
    if (slash != NULL) {
        *slash = '\0';
        if (slash[1] != '\0') {
            parts->path = strdup(slash + 1);
        }
    }
    char *colon = strchr(rest, ':');
    if (colon != NULL) {
        *colon = '\0';
        parts->badPort = !ParsePort(colon + 1, &parts->port);
    }
    parts->host = strdup(rest);
    Bool ok = parts->host != NULL && (sep == NULL || parts->scheme != NULL) &&
              (slash == NULL || slash[1] == '\0' || parts->path != NULL);
    free(copy);
    if (!ok) {
        VMClientFreeURL(parts);
    }
    return ok;
}

void VMClientFreeURL(VMClientURL *parts)
{
    free(parts->scheme);
    free(parts->host);
    free(parts->path);
    memset(parts, 0, sizeof *parts);
}

DudoRet VMClientNormalizeURL(VMClient *client, const char *url, char **normalized)
{
    *normalized = NULL;
    if (url == NULL) {
        return DUDO_S_OK;
    }
    VMClientURL parts;
    if (!VMClientParseURL(url, &parts)) {
        return DUDO_E_NO_MEMORY;
    }
    DudoRet ret = DUDO_S_OK;
    const char *scheme = parts.scheme != NULL ? parts.scheme : VMCLIENT_SCHEME;
    if (strcmp(scheme, VMCLIENT_SCHEME) != 0) {
        VMClientSetLastError(client, "Invalid protocol '%s'\n", scheme);
        ret = DUDO_E_MESSAGE;
    } else if (parts.badPort) {
        VMClientSetLastError(client, "Invalid port in '%s'\n", url);
        ret = DUDO_E_MESSAGE;
    } else {
        int port = parts.port != 0 ? parts.port : VMCLIENT_DEFAULT_PORT;
        const char *path = parts.path != NULL ? parts.path : "";
        int len = snprintf(NULL, 0, "%s://%s:%d/%s", scheme, parts.host, port, path);
        *normalized = (char *)malloc(len + 1);
        if (*normalized == NULL) {
            ret = DUDO_E_NO_MEMORY;
        } else {
            snprintf(*normalized, len + 1, "%s://%s:%d/%s", scheme, parts.host, port, path);
        }
    }
    VMClientFreeURL(&parts);
    return ret;
}
