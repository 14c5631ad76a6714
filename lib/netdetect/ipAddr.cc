// Growable IPv4 address lists without duplicates, and the comparisons of zone detection.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "netdetect.h"
#include "utilMem.h"

namespace {

template <typename T>
void Grow(T **items, uint32 count, uint32 *capacity)
{
    if (count < *capacity) {
        return;
    }
    uint32 wanted = std::max<uint32>(*capacity * 2, 8);
    *items = (T *)Util_SafeRealloc(*items, wanted * sizeof(T));
    *capacity = wanted;
}

Bool Contains(const IPAddrList *list, uint32 addr)
{
    return std::find(list->addrs, list->addrs + list->count, addr) != list->addrs + list->count;
}

// The address of a dotted text in a field of at most 16 characters; FALSE when it does not
// convert.
Bool ConvertField(const char *text16, uint32 *addr)
{
    char copy[17];
    size_t length = strnlen(text16, 16);
    memcpy(copy, text16, length);
    copy[length] = '\0';
    return inet_pton(AF_INET, copy, addr) == 1;
}

}  // namespace

void IPAddr_Add(uint32 addr, IPAddrList *list)
{
    if (Contains(list, addr)) {
        return;
    }
    Grow(&list->addrs, list->count, &list->capacity);
    list->addrs[list->count++] = addr;
}

void IPAddr_AddMasked(uint32 addr, uint32 mask, IPMaskList *list)
{
    IPMaskPair pair = {addr & mask, mask};
    for (uint32 i = 0; i < list->count; i++) {
        if (list->pairs[i].addr == pair.addr && list->pairs[i].mask == pair.mask) {
            return;
        }
    }
    Grow(&list->pairs, list->count, &list->capacity);
    list->pairs[list->count++] = pair;
}

void IPAddr_Copy(IPAddrList *dst, const IPAddrList *src)
{
    dst->addrs = NULL;
    dst->count = dst->capacity = 0;
    if (src->count > 0) {
        dst->addrs = (uint32 *)Util_SafeMalloc(src->count * sizeof *dst->addrs);
        memcpy(dst->addrs, src->addrs, src->count * sizeof *dst->addrs);
        dst->count = dst->capacity = src->count;
    }
}

void IPAddr_CopyMasked(IPMaskList *dst, const IPMaskList *src)
{
    dst->pairs = NULL;
    dst->count = dst->capacity = 0;
    if (src->count > 0) {
        dst->pairs = (IPMaskPair *)Util_SafeMalloc(src->count * sizeof *dst->pairs);
        memcpy(dst->pairs, src->pairs, src->count * sizeof *dst->pairs);
        dst->count = dst->capacity = src->count;
    }
}

void IPAddr_Clear(IPAddrList *list)
{
    free(list->addrs);
    list->addrs = NULL;
    list->count = list->capacity = 0;
}

void IPAddr_ClearMasked(IPMaskList *list)
{
    free(list->pairs);
    list->pairs = NULL;
    list->count = list->capacity = 0;
}

Bool CheckIfAddrPresent(const char *text, const IPAddrList *list)
{
    if (text == NULL) {
        NetDetect_Log("CheckIfAddrPresent: Got NULL address.\n");
        return FALSE;
    }
    if (list->count == 0) {
        return FALSE;
    }
    size_t length = strnlen(text, 16);
    if (length > 0 && length <= 6) {
        NetDetect_Log("CheckIfAddrPresent: string too short: %d.\n", (int)length);
        return FALSE;
    }
    uint32 addr;
    return ConvertField(text, &addr) && Contains(list, addr);
}

void AddIPV4AddrStringIfValid(const char *text16, IPAddrList *list)
{
    if (text16 == NULL) {
        NetDetect_Log("AddIPV4AddrStringIfValid: Got NULL address.\n");
        return;
    }
    size_t length = strnlen(text16, 16);
    if (length == 0) {
        return;
    }
    if (length <= 6) {
        NetDetect_Log("AddIPV4AddrStringIfValid: string too short: %d.\n", (int)length);
        return;
    }
    if (strncmp(text16, "255.255.255.255", 16) == 0) {
        return;
    }
    uint32 addr;
    if (!ConvertField(text16, &addr)) {
        char copy[17];
        memcpy(copy, text16, length);
        copy[length] = '\0';
        NetDetect_Log("Error converting IP addr string: %s.\n", copy);
        return;
    }
    if (addr == 0 || (ntohl(addr) >> 24) == 127) {
        return;
    }
    IPAddr_Add(addr, list);
}

int NetDetect_CountMatches(const IPAddrList *current, const IPAddrList *wanted)
{
    if (wanted->count == 0) {
        return -1;
    }
    if (current->count == 0) {
        return -2;
    }
    int matches = 0;
    for (uint32 i = 0; i < current->count; i++) {
        matches += Contains(wanted, current->addrs[i]);
    }
    return matches;
}

int NetDetect_CountSubnetMatches(const IPAddrList *current, const IPMaskList *subnets)
{
    if (subnets->count == 0) {
        return -1;
    }
    if (current->count == 0) {
        return -2;
    }
    int matches = 0;
    for (uint32 i = 0; i < current->count; i++) {
        for (uint32 j = 0; j < subnets->count; j++) {
            if ((current->addrs[i] & subnets->pairs[j].mask) == subnets->pairs[j].addr) {
                matches++;
                break;
            }
        }
    }
    return matches;
}
