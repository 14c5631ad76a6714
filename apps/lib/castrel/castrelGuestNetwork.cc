// Guest networking configuration: the checked set request and the filtered get reply.
#include "castrelGuestNetwork.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelPropertyList.h"

namespace {

const CastrelGuestOpSpec kGetConfig = {
    "QuibVM_GetGuestNetworkingConfig", QUIB_COMMAND_GET_GUEST_NETWORKING_CONFIG,
    QuibVMFinishGetGuestNetworkingConfig, CASTREL_GUEST_LOGIN_FLAG, 0x84};
const CastrelGuestOpSpec kSetConfig = {
    "QuibVM_SetGuestNetworkingConfig", QUIB_COMMAND_SET_GUEST_NETWORKING_CONFIG,
    CastrelAsyncOp_GenericCompletion, CASTREL_GUEST_LOGIN_FLAG, 0x04};

// The configuration's ids with the one type each may have.
int32 ConfigType(int32 id)
{
    switch (id) {
        case QUIB_PROPERTY_VM_DHCP_ENABLED:
        case QUIB_PROPERTY_VM_DNS_SERVER_DHCP_ENABLED:
            return QUIB_PROPERTYTYPE_BOOL;
        case QUIB_PROPERTY_VM_IP_ADDRESS:
        case QUIB_PROPERTY_VM_SUBNET_MASK:
        case QUIB_PROPERTY_VM_DEFAULT_GATEWAY:
        case QUIB_PROPERTY_VM_DNS_SERVER:
            return QUIB_PROPERTYTYPE_STRING;
        default:
            return QUIB_PROPERTYTYPE_ANY;
    }
}

// DHCP on excludes a fixed address or mask; DHCP off or unsaid needs one of them. A DHCP
// property of another type is not checked.
QuibError CheckConfig(QuibPropertyList *list)
{
    Bool address = QuibPropertyList_PropertyExists(list, QUIB_PROPERTY_VM_IP_ADDRESS,
                                                   QUIB_PROPERTYTYPE_STRING);
    Bool mask = QuibPropertyList_PropertyExists(list, QUIB_PROPERTY_VM_SUBNET_MASK,
                                                QUIB_PROPERTYTYPE_STRING);
    QuibProperty *dhcp = NULL;
    QuibError lookup = QuibPropertyList_FindProperty(list, QUIB_PROPERTY_VM_DHCP_ENABLED,
                                                     QUIB_PROPERTYTYPE_BOOL, 0, FALSE, &dhcp);
    bool found = lookup == QUIB_OK && dhcp != NULL;
    bool absent = lookup == QUIB_E_UNRECOGNIZED_PROPERTY;
    if (found && dhcp->value.boolValue && (address || mask)) {
        return QUIB_E_INVALID_ARG;  // logged with the job's end
    }
    if (((found && !dhcp->value.boolValue) || absent) && !address && !mask) {
        return QUIB_E_MISSING_REQUIRED_PROPERTY;
    }
    return QUIB_OK;
}

}  // namespace

QuibHandle QuibVM_GetGuestNetworkingConfig(QuibHandle vmHandle, int32 reserved1, int32 options,
                                           QuibHandle reserved2, QuibEventProc callback,
                                           void *clientData)
{
    (void)reserved1;
    (void)reserved2;
    CastrelGuestBody body;
    body.U32((uint32)options);
    return CastrelGuestOp_Start(&kGetConfig, vmHandle, QUIB_OK, body, NULL, NULL, callback,
                                clientData);
}

void QuibVMFinishGetGuestNetworkingConfig(QuibError error, CastrelAsyncOp *op, QuibHandle job)
{
    CastrelGuestReply reply;
    if (error != QUIB_OK || !CastrelGuestOp_Reply(op, &reply)) {
        QuibJob_FinishWithError(job, op->vmHandle, error);
        return;
    }
    QuibPropertyList config;
    QuibPropertyList_Initialize(&config);
    if (QuibPropertyList_DeserializeUpdate(&config, (const char *)reply.body,
                                           (size_t)reply.length) != QUIB_OK) {
        QuibPropertyList_Clear(&config);
        QuibJob_FinishWithError(job, op->vmHandle, QUIB_E_INVALID_MESSAGE_BODY);
        return;
    }
    QuibJob_StartAsynchOpResultsFromOneVM(job, op->vmHandle, QUIB_OK);
    for (QuibProperty *p = config; p != NULL; p = p->next) {
        if (ConfigType(p->id) != p->type) {
            continue;
        }
        if (p->type == QUIB_PROPERTYTYPE_BOOL) {
            QuibJob_SaveBoolResult(job, p->id, p->value.boolValue);
        } else {
            QuibJob_SaveStringResult(job, p->id, p->value.strValue);
        }
    }
    QuibJob_FinishAsynchOpResultsFromOneVM(job);
    QuibPropertyList_Clear(&config);
}

QuibHandle QuibVM_SetGuestNetworkingConfig(QuibHandle vmHandle, int32 reserved, int32 options,
                                           QuibHandle propertyListHandle, QuibEventProc callback,
                                           void *clientData)
{
    (void)reserved;
    void *state = NULL;
    CastrelHandleState *record =
        CastrelSDKGetHandleState(propertyListHandle, CASTREL_HANDLE_TYPE_PROPERTY_LIST, &state);
    if (record == NULL || state == NULL) {
        return CastrelGuestOp_Start(&kSetConfig, vmHandle, QUIB_E_INVALID_ARG, CastrelGuestBody(),
                                    NULL, NULL, callback, clientData);
    }
    // The list's lock is taken before the VM's and held until the request is built.
    CastrelLockHandleState(record);
    QuibPropertyList *list = (QuibPropertyList *)state;
    QuibError err = CheckConfig(list);
    size_t size = 0;
    char *serialized = NULL;
    if (err == QUIB_OK) {
        err = QuibPropertyList_Serialize(list, FALSE, &size, &serialized);
    }
    CastrelGuestBody body;
    if (err == QUIB_OK) {
        body.U32((uint32)options).U32((uint32)size).Bytes(serialized, size);
    }
    QuibHandle job =
        CastrelGuestOp_Start(&kSetConfig, vmHandle, err, body, NULL, NULL, callback, clientData);
    CastrelUnlockHandleState(record);
    free(serialized);
    return job;
}
