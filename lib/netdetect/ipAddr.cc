// Growable IPv4 address lists without duplicates, and the comparisons of zone detection.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "netdetect.h"
#include "utilMem.h"

namespace {

// Keeps IPv4 addresses and subnets in arrays that grow from 8 items by doubling, and counts how
// many of a host's addresses occur in a wanted list. The add functions search linearly before they
// append, so duplicates never enter through them. Subnets are stored with the host bits cleared,
// which the subnet comparison relies on. A zeroed list is a valid empty one, and the clear
// functions bring a list back to that state.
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

// A copy sized to the source, or no array for an empty one.
template <typename T>
void CopyItems(T **items, uint32 *count, uint32 *capacity, const T *source, uint32 sourceCount)
{
    *items = NULL;
    // An empty source may have a NULL array, so nothing is allocated or copied. Capacity 0 then
    // makes the next add allocate.
    if (sourceCount > 0) {
        *items = (T *)Util_SafeMalloc(sourceCount * sizeof(T));
        memcpy(*items, source, sourceCount * sizeof(T));
    }
    *count = *capacity = sourceCount;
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
    // The field may fill all 16 bytes without a terminator, hence the bounded length and the 17th
    // byte in copy.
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

// The old array of dst is replaced without being freed, so dst must be empty, as the zeroed
// entries in DnsAddr_Clone are.
void IPAddr_Copy(IPAddrList *dst, const IPAddrList *src)
{
    CopyItems(&dst->addrs, &dst->count, &dst->capacity, src->addrs, src->count);
}

void IPAddr_CopyMasked(IPMaskList *dst, const IPMaskList *src)
{
    CopyItems(&dst->pairs, &dst->count, &dst->capacity, src->pairs, src->count);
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
        // text16 may lack a terminator, so the message prints a bounded copy.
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

namespace {

// -1 without wanted entries, -2 without current addresses, else how many current addresses
// match an entry.
template <typename Matches>
int CountWith(const IPAddrList *current, uint32 wantedCount, Matches matches)
{
    // This test comes first, so two empty lists give -1, not -2.
    if (wantedCount == 0) {
        return -1;
    }
    if (current->count == 0) {
        return -2;
    }
    int count = 0;
    for (uint32 i = 0; i < current->count; i++) {
        count += matches(current->addrs[i]) ? 1 : 0;
    }
    return count;
}

}  // namespace

int NetDetect_CountMatches(const IPAddrList *current, const IPAddrList *wanted)
{
    return CountWith(current, wanted->count, [&](uint32 addr) { return Contains(wanted, addr); });
}

int NetDetect_CountSubnetMatches(const IPAddrList *current, const IPMaskList *subnets)
{
    return CountWith(current, subnets->count, [&](uint32 addr) {
        const IPMaskPair *begin = subnets->pairs;
        return std::any_of(begin, begin + subnets->count, [&](const IPMaskPair &pair) {
            return (addr & pair.mask) == pair.addr;
        });
    });
}
