// List nodes and their accessors.
#include "hostDeviceInfo.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "utilMem.h"

namespace {

// Keeps an absent text as NULL, so copies differ from their source only in the storage.
char *CopyText(const char *text)
{
    return text != NULL ? Util_SafeStrdup(text) : NULL;
}

HostDeviceInfoDetail *CopyDetail(const HostDeviceInfoDetail *d)
{
    if (d == NULL) {
        return NULL;
    }
    // The struct copy brings over the plain fields and also the source's text pointers. Both
    // pointers must be replaced, or the two details would free the same strings.
    HostDeviceInfoDetail *copy = (HostDeviceInfoDetail *)Util_SafeMalloc(sizeof *copy);
    *copy = *d;
    copy->text1 = CopyText(d->text1);
    copy->text2 = CopyText(d->text2);
    return copy;
}

}  // namespace

void HostDeviceInfo_Init(void) {}

void HostDeviceInfo_Exit(void) {}

// Ignores the requested setting and reports TRUE in either case.
Bool HostDeviceInfo_UseHAL(Bool)
{
    return TRUE;
}

Bool HostDeviceInfo_IsRawDiskSupported(void)
{
    return TRUE;
}

// The accessors lend out the node's own pointers, which end with HostDeviceInfo_FreeNode.
const char *HostDeviceInfo_GetName(const HostDeviceInfo *info)
{
    return info->name;
}

const char *HostDeviceInfo_GetPath(const HostDeviceInfo *info)
{
    return info->path;
}

const char *HostDeviceInfo_GetLongName(const HostDeviceInfo *info)
{
    return info->longName;
}

uint32 HostDeviceInfo_GetFlags(const HostDeviceInfo *info)
{
    return info->flags;
}

const HostDeviceInfoDetail *HostDeviceInfo_GetDetail(const HostDeviceInfo *info)
{
    return info->detail;
}

HostDeviceInfo *HostDeviceInfo_GetNext(const HostDeviceInfo *info)
{
    return info->next;
}

// Copies both texts but links next as it is. The zeroed allocation leaves the remaining pointers
// NULL, so the node can be freed before they are filled in.
HostDeviceInfo *HostDeviceInfo_New(const char *name, const char *path, HostDeviceInfo *next)
{
    HostDeviceInfo *node = (HostDeviceInfo *)Util_SafeCalloc(1, sizeof *node);
    node->name = CopyText(name);
    node->path = CopyText(path);
    node->next = next;
    return node;
}

// Each copied node goes in front of the earlier ones, so a, b, c yields c, b, a.
// HostDeviceInfo_Reverse turns the order round.
HostDeviceInfo *HostDeviceInfo_CopyList(const HostDeviceInfo *list)
{
    HostDeviceInfo *copy = NULL;
    for (const HostDeviceInfo *n = list; n != NULL; n = n->next) {
        copy = HostDeviceInfo_New(n->name, n->path, copy);
        copy->longName = CopyText(n->longName);
        copy->extraText = CopyText(n->extraText);
        copy->flags = n->flags;
        copy->value = n->value;
        copy->detail = CopyDetail(n->detail);
    }
    return copy;
}

// Joins the nodes themselves without copying, so freeing the result frees both lists. other must
// not already be part of list, or the chain would loop.
HostDeviceInfo *HostDeviceInfo_Concat(HostDeviceInfo *list, HostDeviceInfo *other)
{
    if (list == NULL) {
        return other;
    }
    HostDeviceInfo *last = list;
    while (last->next != NULL) {
        last = last->next;
    }
    last->next = other;
    return list;
}

// Relinks in place: the old head ends up last, and callers must continue with the returned
// pointer.
HostDeviceInfo *HostDeviceInfo_Reverse(HostDeviceInfo *list)
{
    HostDeviceInfo *reversed = NULL;
    while (list != NULL) {
        HostDeviceInfo *next = list->next;
        list->next = reversed;
        reversed = list;
        list = next;
    }
    return reversed;
}

void HostDeviceInfo_FreeDetail(HostDeviceInfoDetail *detail)
{
    if (detail != NULL) {
        free(detail->text1);
        free(detail->text2);
        free(detail);
    }
}

// Leaves the following node alone, so its pointer must be read before this call.
void HostDeviceInfo_FreeNode(HostDeviceInfo *node)
{
    if (node != NULL) {
        free(node->name);
        free(node->path);
        free(node->longName);
        free(node->extraText);
        HostDeviceInfo_FreeDetail(node->detail);
        free(node);
    }
}

void HostDeviceInfo_FreeList(HostDeviceInfo *list)
{
    while (list != NULL) {
        HostDeviceInfo *next = list->next;
        HostDeviceInfo_FreeNode(list);
        list = next;
    }
}

// An empty prefix matches any text, and a text shorter than the prefix fails at its NUL.
Bool HostDeviceInfo_HasPrefix(Bool caseSensitive, const char *prefix, const char *text)
{
    size_t n = strlen(prefix);
    return (caseSensitive ? strncmp(prefix, text, n) : strncasecmp(prefix, text, n)) == 0;
}

Bool HostDeviceInfo_HalInit(void)
{
    return TRUE;
}
