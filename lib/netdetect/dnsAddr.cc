// Address list texts, IPv4 name resolution and lists of named subnets.
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "netdetect.h"
#include "utilMem.h"

// Turns comma-separated host texts into IPv4 address and subnet lists. One parser cuts the text in
// place and hands each host and mask to a callback, which either resolves the name at once into
// the caller's list or stores it as an entry of a DnsAddrList. Such a list keeps the names, so
// that DnsAddr_Resolve can look them up again later, and its flat masks are rebuilt from the
// entries' addresses. Addresses and masks stay in network byte order throughout.
#define LOGPFX "NETDETECT: "

namespace {

// A prefix length is one digit, or two digits from 00 to 32.
Bool ParsePrefixLength(const char *text, int *length)
{
    size_t n = strlen(text);
    if (n == 1 && isdigit((unsigned char)text[0])) {
        *length = text[0] - '0';
        return TRUE;
    }
    // The first digit decides how far the second may go: "24" gives 2 * 10 + 4 = 24 and "32"
    // passes, while "33" and "032" are refused. *length is left unset on refusal.
    if (n == 2 && isdigit((unsigned char)text[1]) &&
        ((text[0] >= '0' && text[0] <= '2') || (text[0] == '3' && text[1] <= '2'))) {
        *length = (text[0] - '0') * 10 + (text[1] - '0');
        return TRUE;
    }
    return FALSE;
}

uint32 MaskOf(int length)
{
    return length == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - length));
}

char *SkipSpaces(char *p)
{
    while (*p == ' ') {
        p++;
    }
    return p;
}

// One entry: spaces, a host ended by a space, "/" or the end, then maybe "/" and a length.
void ParseEntry(char *entry, NetDetectAddFn add, void *list)
{
    char *host = SkipSpaces(entry);
    char *p = host + strcspn(host, " /");
    char *slash = strchr(p, '/');
    *p = '\0';
    uint32 mask = MaskOf(32);
    if (slash != NULL) {
        char *lengthText = SkipSpaces(slash + 1);
        lengthText[strcspn(lengthText, " ")] = '\0';
        int length;
        if (ParsePrefixLength(lengthText, &length)) {
            mask = MaskOf(length);
        } else {
            // An unreadable length does not drop the entry: the mask stays at 32 bits, so just the
            // single address is meant.
            NetDetect_Log(LOGPFX "Invalid netmask specified (%s), using 32.\n", lengthText);
        }
    }
    if (*host == '\0') {
        NetDetect_Log(LOGPFX "Was given an empty hostname, skipping.\n");
        return;
    }
    // The callback's result is ignored, so one host that fails to resolve does not stop the rest
    // of the list.
    add(host, mask, list);
}

typedef void (*AddressSink)(uint32 addr, uint32 mask, void *list);

// Resolves name and hands every IPv4 address of the answer to sink.
Bool ResolveInto(const char *name, uint32 mask, AddressSink sink, void *list)
{
    std::vector<char> buffer(1024);
    struct hostent entry;
    struct hostent *result = NULL;
    int error = 0;
    int ret;
    // ERANGE means that the answer did not fit. The buffer doubles from 1024 bytes up to 1 MiB; if
    // that is still too small, the lookup counts as failed below.
    while ((ret = gethostbyname_r(name, &entry, buffer.data(), buffer.size(), &result,
                                  &error)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // A name that is not found can come back with ret 0 and a NULL result, so both are tested.
    if (ret != 0 || result == NULL) {
        if (!isdigit((unsigned char)name[0])) {
            NetDetect_Log(LOGPFX "Failed lookup for '%s': %d\n", name, error);
            return FALSE;
        }
        NetDetect_Log(LOGPFX "Failed name lookup for '%s': %d\n", name, error);
        uint32 addr;
        int converted = inet_pton(AF_INET, name, &addr);
        if (converted != 1) {
            NetDetect_Log(LOGPFX "Failed IP conversion '%s': %d\n", name, converted);
            NetDetect_LogVerbose("Could not resolve DNS name \"%s\"\n", name);
            return FALSE;
        }
        sink(addr, mask, list);
        return TRUE;
    }
    if (result->h_addrtype != AF_INET || result->h_length != 4) {
        NetDetect_Log(LOGPFX "Unhandled lookup result: %d %d %p\n", result->h_addrtype,
                      result->h_length, (void *)result->h_addr_list);
        return FALSE;
    }
    // The address pointers lead into buffer, which therefore has to live until the last one has
    // been copied out.
    for (char **a = result->h_addr_list; *a != NULL; a++) {
        uint32 addr;
        memcpy(&addr, *a, sizeof addr);
        const uint8 *b = (const uint8 *)&addr;
        NetDetect_LogVerbose("DNS name \"%s\" resolves to %u.%u.%u.%u\n", name, b[0], b[1], b[2],
                             b[3]);
        sink(addr, mask, list);
    }
    return TRUE;
}

void SinkPlain(uint32 addr, uint32, void *list)
{
    IPAddr_Add(addr, (IPAddrList *)list);
}

void SinkMasked(uint32 addr, uint32 mask, void *list)
{
    IPAddr_AddMasked(addr, mask, (IPMaskList *)list);
}

Bool AddResolved(const char *host, uint32, void *list)
{
    return ResolveInto(host, 0xFFFFFFFF, SinkPlain, list);
}

Bool AddResolvedMasked(const char *host, uint32 mask, void *list)
{
    return ResolveInto(host, mask, SinkMasked, list);
}

// Stores the name without a lookup. Entries are put at the front, so the list runs in the reverse
// order of the text, and the name is copied because the parsed buffer is freed soon after.
Bool AddEntry(const char *host, uint32 mask, void *data)
{
    DnsAddrList *list = (DnsAddrList *)data;
    DnsAddrEntry *entry = (DnsAddrEntry *)Util_SafeCalloc(1, sizeof *entry);
    entry->name = Util_SafeStrdup(host);
    entry->mask = mask;
    entry->next = list->entries;
    list->entries = entry;
    return TRUE;
}

// Starts from empty so that subnets of addresses a name no longer has disappear. Names that lead
// to the same subnet share one pair, as IPAddr_AddMasked drops duplicates.
void RebuildMasks(DnsAddrList *list)
{
    IPAddr_ClearMasked(&list->masks);
    for (DnsAddrEntry *e = list->entries; e != NULL; e = e->next) {
        for (uint32 i = 0; i < e->addrs.count; i++) {
            IPAddr_AddMasked(e->addrs.addrs[i], e->mask, &list->masks);
        }
    }
}

}  // namespace

// Overwrites separators in text, so callers must pass a writable buffer. FALSE is returned just
// for NULL; an empty text, or the gap in "a,,b", is an empty entry that is logged and skipped.
Bool NetDetect_ParseAddrList(char *text, NetDetectAddFn add, void *list)
{
    if (text == NULL) {
        return FALSE;
    }
    for (char *entry = text; entry != NULL;) {
        char *comma = strchr(entry, ',');
        if (comma != NULL) {
            *comma = '\0';
        }
        ParseEntry(entry, add, list);
        entry = comma != NULL ? comma + 1 : NULL;
    }
    return TRUE;
}

Bool NetDetect_ParseAddrs(char *text, IPAddrList *list)
{
    return NetDetect_ParseAddrList(text, AddResolved, list);
}

Bool NetDetect_ParseMaskedAddrs(char *text, IPMaskList *list)
{
    return NetDetect_ParseAddrList(text, AddResolvedMasked, list);
}

Bool NetDetect_ResolveName(const char *name, IPAddrList *list)
{
    return ResolveInto(name, 0xFFFFFFFF, SinkPlain, list);
}

DnsAddrList *DnsAddr_Create(const char *text)
{
    if (text == NULL) {
        return NULL;
    }
    DnsAddrList *list = (DnsAddrList *)Util_SafeCalloc(1, sizeof *list);
    char *copy = Util_SafeStrdup(text);
    Bool parsed = NetDetect_ParseAddrList(copy, AddEntry, list);
    free(copy);
    if (!parsed) {
        NetDetect_Log(LOGPFX "Failed to parse config string.\n");
    }
    // NULL means that no host was named. A list whose names all fail to resolve is still returned,
    // so that they can be tried again.
    if (!parsed || list->entries == NULL) {
        DnsAddr_Free(list);
        return NULL;
    }
    DnsAddr_Resolve(list, FALSE);
    return list;
}

// TRUE says that the masks were rebuilt, not that they differ from before. Without force, just the
// names still unresolved are looked up, and a fully resolved list returns at once.
Bool DnsAddr_Resolve(DnsAddrList *list, Bool force)
{
    if (list == NULL || (list->allResolved && !force)) {
        return FALSE;
    }
    Bool changed = FALSE;
    Bool allResolved = TRUE;
    for (DnsAddrEntry *e = list->entries; e != NULL; e = e->next) {
        if (e->resolved && !force) {
            continue;
        }
        Bool hadAddrs = e->addrs.count > 0;
        IPAddr_Clear(&e->addrs);
        e->resolved = NetDetect_ResolveName(e->name, &e->addrs);
        // A forced lookup that fails has already cleared the old addresses, so that loss counts as
        // a change too and must reach the masks.
        if (e->resolved || hadAddrs) {
            changed = TRUE;
        }
        if (!e->resolved) {
            allResolved = FALSE;
        }
    }
    if (!changed) {
        return FALSE;
    }
    list->allResolved = allResolved;
    RebuildMasks(list);
    return TRUE;
}

// The result points into the list: it dies with the list, and its contents are replaced when
// DnsAddr_Resolve rebuilds the masks.
const IPMaskList *DnsAddr_GetMasks(const DnsAddrList *list)
{
    return list != NULL ? &list->masks : NULL;
}

// Copies names, addresses and resolved states without any lookup. Appending through link keeps the
// entries in their order.
DnsAddrList *DnsAddr_Clone(const DnsAddrList *list)
{
    if (list == NULL) {
        return NULL;
    }
    DnsAddrList *copy = (DnsAddrList *)Util_SafeCalloc(1, sizeof *copy);
    DnsAddrEntry **link = &copy->entries;
    for (const DnsAddrEntry *e = list->entries; e != NULL; e = e->next) {
        DnsAddrEntry *c = (DnsAddrEntry *)Util_SafeCalloc(1, sizeof *c);
        c->name = Util_SafeStrdup(e->name);
        c->mask = e->mask;
        c->resolved = e->resolved;
        IPAddr_Copy(&c->addrs, &e->addrs);
        *link = c;
        link = &c->next;
    }
    copy->allResolved = list->allResolved;
    IPAddr_CopyMasked(&copy->masks, &list->masks);
    return copy;
}

void DnsAddr_Free(DnsAddrList *list)
{
    if (list == NULL) {
        return;
    }
    for (DnsAddrEntry *e = list->entries; e != NULL;) {
        DnsAddrEntry *next = e->next;
        free(e->name);
        IPAddr_Clear(&e->addrs);
        free(e);
        e = next;
    }
    IPAddr_ClearMasked(&list->masks);
    free(list);
}
