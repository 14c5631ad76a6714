// Guest networking configuration: read from and sent to the guest as a serialised property
// list through the VM process. A set is checked before it is sent; a read keeps only the
// configuration's own ids with their own types.
#pragma once

#include "castrelAsyncOps.h"
#include "castrelEvents.h"
#include "castrelVM.h"

#define QUIB_PROPERTY_VM_DHCP_ENABLED 4513
#define QUIB_PROPERTY_VM_IP_ADDRESS 4514
#define QUIB_PROPERTY_VM_SUBNET_MASK 4515
#define QUIB_PROPERTY_VM_DEFAULT_GATEWAY 4516
#define QUIB_PROPERTY_VM_DNS_SERVER_DHCP_ENABLED 4517
#define QUIB_PROPERTY_VM_DNS_SERVER 4518

QuibHandle QuibVM_GetGuestNetworkingConfig(QuibHandle vmHandle, int32 reserved1, int32 options,
                                           QuibHandle reserved2, QuibEventProc callback,
                                           void *clientData);
QuibHandle QuibVM_SetGuestNetworkingConfig(QuibHandle vmHandle, int32 reserved, int32 options,
                                           QuibHandle propertyListHandle, QuibEventProc callback,
                                           void *clientData);
void QuibVMFinishGetGuestNetworkingConfig(QuibError error, CastrelAsyncOp *op,
                                          QuibHandle jobHandle);
