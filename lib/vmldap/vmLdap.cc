#include "vmLdap.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "utilMem.h"

static bool VMLdapTooLong(const std::string &name)
{
    return name.size() > VMLDAP_MAX_NAME;
}

static bool VMLdapSplitNext(const std::string &input, const std::string &delimiters,
                            size_t *pos, std::string *piece)
{
    size_t start = input.find_first_not_of(delimiters, *pos);
    if (start == std::string::npos) {
        return false;
    }
    size_t end = input.find_first_of(delimiters, start);
    if (end == std::string::npos) {
        end = input.size();
    }
    *piece = input.substr(start, end - start);
    *pos = end;
    return true;
}

char *VMLdap_ConvertNames(const char *input, const char *prefix, const char *stripPrefix,
                          const char *delimiters, const char *separator, Bool prepend)
{
    if (input == NULL || strlen(input) > VMLDAP_MAX_NAME) {
        return NULL;
    }
    const std::string before = prefix != NULL ? prefix : "";
    const std::string after = separator != NULL ? separator : "";
    const std::string strip = stripPrefix != NULL ? stripPrefix : "";
    std::string result;
    std::string piece;
    size_t pos = 0;
    while (VMLdapSplitNext(input, delimiters != NULL ? delimiters : "", &pos, &piece)) {
        if (!strip.empty() && piece.compare(0, strip.size(), strip) == 0) {
            piece.erase(0, strip.size());
        }
        std::string part = before + piece + after;
        result = prepend ? part + result : result + part;
        if (VMLdapTooLong(result)) {
            return NULL;
        }
    }
    if (result.size() > after.size()) {
        result.resize(result.size() - after.size());
    }
    return Util_SafeStrdup(result.c_str());
}

char *VMLdap_PathToDN(VMLdap *handle, const char *path)
{
    if (strcmp(path, "/") == 0) {
        return strlen(handle->baseDN) > VMLDAP_MAX_NAME ? NULL : Util_SafeStrdup(handle->baseDN);
    }
    char *names = VMLdap_ConvertNames(path, "cn=", NULL, "/", ",", TRUE);
    if (names == NULL) {
        return NULL;
    }
    std::string dn = std::string(names) + "," + handle->currentDN;
    free(names);
    return VMLdapTooLong(dn) ? NULL : Util_SafeStrdup(dn.c_str());
}

static std::string VMLdapCurrentPath(VMLdap *handle)
{
    if (strcmp(handle->currentDN, handle->baseDN) == 0) {
        return "/";
    }
    std::string current = handle->currentDN;
    size_t base = current.find(handle->baseDN);
    if (base != std::string::npos) {
        current.resize(base);
    }
    char *names = VMLdap_ConvertNames(current.c_str(), NULL, "cn=", ",", "/", TRUE);
    if (names == NULL) {
        return "";
    }
    std::string path = std::string("/") + names;
    free(names);
    return VMLdapTooLong(path) ? "" : path;
}

int VMLdap_GetCurrentPath(VMLdap *handle, char *buffer, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::string path = VMLdapCurrentPath(handle);
    if (path.size() >= size) {
        path.clear();
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

VMLdapResult VMLdap_MakePath(VMLdap *handle, const char *path)
{
    std::string parent = handle->currentDN;
    std::string name;
    size_t pos = 0;
    while (VMLdapSplitNext(path, "/", &pos, &name)) {
        std::string dn = "cn=" + name + "," + parent;
        if (VMLdapTooLong(dn)) {
            return VMLDAP_OTHER;
        }
        VMLdapResult result = VMLdap_AddEntry(handle, dn.c_str());
        if (result != VMLDAP_SUCCESS && result != VMLDAP_ALREADY_EXISTS) {
            return result;
        }
        parent = dn;
    }
    return VMLDAP_SUCCESS;
}

VMLdapResult VMLdap_Connect(const char *server, const char *domain, uint32 port, Bool useSSL,
                            const char *baseDN, VMLdap **handle)
{
    (void)server;
    (void)domain;
    (void)port;
    (void)useSSL;
    (void)baseDN;
    *handle = NULL;
    return VMLDAP_OTHER;
}

void VMLdap_Close(VMLdap *handle)
{
    if (handle != NULL) {
        free(handle->baseDN);
        free(handle->currentDN);
        free(handle);
    }
}

VMLdapResult VMLdap_GetKey(VMLdap *handle, const char *name, char **keyLocatorText)
{
    (void)handle;
    (void)name;
    *keyLocatorText = NULL;
    return VMLDAP_OTHER;
}

static VMLdapResult VMLdapFind(VMLdapStringList *found)
{
    found->strings = NULL;
    found->count = 0;
    return VMLDAP_OTHER;
}

VMLdapResult VMLdap_FindUsers(VMLdap *handle, const char *filter, VMLdapStringList *users)
{
    (void)handle;
    (void)filter;
    return VMLdapFind(users);
}

VMLdapResult VMLdap_FindGroups(VMLdap *handle, const char *filter, VMLdapStringList *groups)
{
    (void)handle;
    (void)filter;
    return VMLdapFind(groups);
}

VMLdapResult VMLdap_AddEntry(VMLdap *handle, const char *dn)
{
    (void)handle;
    (void)dn;
    return VMLDAP_OTHER;
}

VMLdapResult VMLdap_CreateBaseEntry(VMLdap *handle)
{
    (void)handle;
    return VMLDAP_OTHER;
}

void VMLdap_FreeStringList(VMLdapStringList *list)
{
    if (list->strings == NULL) {
        return;
    }
    for (int i = 0; i < list->count; i++) {
        free(list->strings[i]);
    }
    free(list->strings);
    list->strings = NULL;
    list->count = 0;
}
