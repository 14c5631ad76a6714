// Lists of host adapters: the host's own interfaces from the system configuration store.
#include <stdlib.h>
#include <string.h>

#include "systemConfiguration.h"
#include "vnetlibInt.h"

namespace {

const char kStoreClient[] = "vnetlibPosix";
const size_t kNameBuffer = 64;

// Bits of status. Neither is set when the link entry has no active property, so there are three
// outcomes.
enum { ADAPTER_LINK_RUNNING = 1, ADAPTER_LINK_NOT_RUNNING = 2 };

// The adapter record of one interface, or NULL when it is skipped (name too long, no link).
VNL_HostAdapter *AdapterForInterface(SCDynamicStoreRef store, const char *item, bool *failed)
{
    char name[kNameBuffer];
    snprintf(name, sizeof name, "%s", item);
    if (strlen(name) >= VNL_ADAPTER_NAME_LEN) {
        VNLLog(LOG_WRN, "VNLCreateHostAdapList",
               "Interface name %s is longer than allowed %u characters", name,
               (unsigned)VNL_ADAPTER_NAME_LEN);
        return NULL;
    }
    // For an interface en0 the key is the interface key followed by "/en0/Link"; the extra 64
    // bytes are for the text around the name.
    char key[kNameBuffer + 64];
    snprintf(key, sizeof key, "%s/%s/Link", kSCDynamicStoreNetworkInterfaceKey, name);
    SCDictionaryRef link = SCDynamicStoreCopyValue(store, key);
    if (link == NULL) {
        VNLLog(LOG_WRN, "VNLCreateHostAdapList", "Skipping adapter with no Link status: %s\n",
               name);
        return NULL;
    }
    // Zeroed memory gives status 0 and a NULL next, which ends the list until another record is
    // hung on.
    VNL_HostAdapter *adapter = (VNL_HostAdapter *)calloc(1, sizeof *adapter);
    if (adapter == NULL) {
        // Only this case sets *failed; a NULL result without it means the interface was skipped,
        // and the listing goes on.
        VNLLog(LOG_ERR, "VNLCreateHostAdapList", "Memory allocation error");
        SCDictionary_Release(link);
        *failed = true;
        return NULL;
    }
    adapter->version = 1;
    snprintf(adapter->printName, sizeof adapter->printName, "%s", name);
    snprintf(adapter->SystemName.bsdName, sizeof adapter->SystemName.bsdName, "%s", name);
    int32 active;
    if (SCDictionary_GetInt32(link, kSCPropNetLinkActive, &active)) {
        adapter->status |= active ? ADAPTER_LINK_RUNNING : ADAPTER_LINK_NOT_RUNNING;
    }
    SCDictionary_Release(link);
    VNLLog(LOG_INFO2, "VNLCreateHostAdapList", "Adapter: %s, link: %s", name,
           (adapter->status & ADAPTER_LINK_RUNNING) ? "running" : "not running");
    return adapter;
}

}  // namespace

// Reads next before the record is freed and leaves *list NULL, so a second call does nothing.
void VNLFreeHostAdapList(VNL_HostAdapter **list)
{
    while (*list != NULL) {
        VNL_HostAdapter *next = (*list)->next;
        free(*list);
        *list = next;
    }
}

// The caller gets a list to free with VNLFreeHostAdapList. Finding no interfaces is a success with
// count 0 and a NULL list; a failure leaves the same two values, so only the result tells them
// apart.
Bool VNLCreateHostAdapList(uint32 *count, VNL_HostAdapter **list)
{
    *count = 0;
    *list = NULL;
    SCDynamicStoreRef store = SCDynamicStoreCreate(kStoreClient);
    if (store == NULL) {
        VNLLog(LOG_ERR, __func__, "Failed to open the dynamic store");
        return FALSE;
    }
    SCDictionaryRef all = SCDynamicStoreCopyValue(store, kSCDynamicStoreNetworkInterfaceKey);
    if (all == NULL) {
        VNLLog(LOG_WRN, __func__, "Interface key has no values");
        SCDynamicStore_Release(store);
        return TRUE;
    }
    size_t n = SCDictionary_GetListCount(all, kSCPropNetInterfaces);
    if (n == 0) {
        VNLLog(LOG_WRN, __func__, "Interfaces prop has no values");
    }
    // Points at the place for the next record, first the list head, then the next field of the
    // last one, so the store's order is kept without a walk. If the second of three interfaces is
    // skipped, the first links to the third and *count is 2.
    VNL_HostAdapter **tail = list;
    bool failed = false;
    for (size_t i = 0; i < n && !failed; i++) {
        VNL_HostAdapter *adapter =
            AdapterForInterface(store, SCDictionary_GetListItem(all, kSCPropNetInterfaces, i),
                                &failed);
        if (adapter != NULL) {
            *tail = adapter;
            tail = &adapter->next;
            (*count)++;
        }
    }
    SCDictionary_Release(all);
    SCDynamicStore_Release(store);
    if (failed) {
        // All or nothing: records made before memory ran out are freed, not returned.
        VNLFreeHostAdapList(list);
        *count = 0;
        return FALSE;
    }
    return TRUE;
}
