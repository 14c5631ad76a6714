// Lists of host adapters built by the library.
#include <stdlib.h>

#include "vnetlibInt.h"

void VNLFreeHostAdapList(VNL_HostAdapter *list)
{
    while (list != NULL) {
        VNL_HostAdapter *next = list->next;
        free(list);
        list = next;
    }
}
