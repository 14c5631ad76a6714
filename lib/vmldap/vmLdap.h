// The directory client of the policy engine. No directory access exists on this platform:
// every operation that would reach a directory answers VMLDAP_OTHER and does nothing. The
// name helpers translate between slash-separated paths (/a/b) and distinguished names of
// "cn=" parts (cn=b,cn=a,<current name>). Names longer than VMLDAP_MAX_NAME characters are
// refused, never cut.
#pragma once

#include <stddef.h>

#include "vm_basic_types.h"

typedef int VMLdapResult;  // an LDAP result code

enum {
    VMLDAP_SUCCESS = 0,
    VMLDAP_ALREADY_EXISTS = 68,
    VMLDAP_OTHER = 80,
};

#define VMLDAP_MAX_NAME 1023

struct VMLdap {
    char *baseDN;     // the subtree the engine works in; the path "/"
    char *currentDN;  // the current position; relative names resolve against it
};

struct VMLdapStringList {
    char **strings;
    int count;
};

// Splits input at any of delimiters (empty pieces are skipped), strips stripPrefix from the
// start of each piece and joins them as prefix + piece + separator, each new piece in front
// (prepend) or behind; the trailing separator is cut. NULL for a NULL input and for an input
// or a result longer than VMLDAP_MAX_NAME. The caller frees the result.
char *VMLdap_ConvertNames(const char *input, const char *prefix, const char *stripPrefix,
                          const char *delimiters, const char *separator, Bool prepend);
// The distinguished name of path ("/" is baseDN), or NULL when it would be too long.
char *VMLdap_PathToDN(VMLdap *handle, const char *path);
// Writes the path of currentDN into buffer; an empty text when it does not fit in size bytes
// or is too long. Always 0.
int VMLdap_GetCurrentPath(VMLdap *handle, char *buffer, size_t size);
// Adds an entry for every name of path below currentDN; stops at the first answer other than
// success and "already exists" and gives it.
VMLdapResult VMLdap_MakePath(VMLdap *handle, const char *path);

// Directory operations: no directory is reachable here. Out-parameters are cleared.
VMLdapResult VMLdap_Connect(const char *server, const char *domain, uint32 port, Bool useSSL,
                            const char *baseDN, VMLdap **handle);
void VMLdap_Close(VMLdap *handle);
// The stored key name as the text of an exported key locator.
VMLdapResult VMLdap_GetKey(VMLdap *handle, const char *name, char **keyLocatorText);
// Objects of class "person" and "user" matching filter.
VMLdapResult VMLdap_FindUsers(VMLdap *handle, const char *filter, VMLdapStringList *users);
// Objects of class "group" matching filter.
VMLdapResult VMLdap_FindGroups(VMLdap *handle, const char *filter, VMLdapStringList *groups);
VMLdapResult VMLdap_AddEntry(VMLdap *handle, const char *dn);
// The product's own entry under baseDN.
VMLdapResult VMLdap_CreateBaseEntry(VMLdap *handle);
void VMLdap_FreeStringList(VMLdapStringList *list);
