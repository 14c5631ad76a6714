#include "dudolib.h"

namespace {

struct ErrorText {
    DudoRet code;
    const char *text;
};

const ErrorText kErrorTexts[] = {
    {DUDO_S_OK, "OK"},
    {DUDO_S_FALSE, "False"},
    {DUDO_S_NO_SCHEMA, "Schema path not found"},
    {DUDO_S_MASTER_CHANGED, "The master of a snapshot has changed"},
    {DUDO_E_FAIL, "DUDO failure"},
    {DUDO_E_NO_SCHEMA, "Schema path not found"},
    {DUDO_E_NOT_IMPLEMENTED, "Not implemented"},
    {DUDO_E_ROOT_OPERATION, "Illegal operation occurred at the root node"},
    {DUDO_E_EXISTS, "File or directory already exists"},
    {DUDO_E_INVALID_ARG, "Invalid argument"},
    {DUDO_E_NO_MEMORY, "Not enough memory"},
    {DUDO_E_ALREADY_SUBSCRIBED, "Already subscribed"},
    {DUDO_E_INVALID_POINTER, "Invalid pointer"},
    {DUDO_E_INVALID_TYPE, "Invalid type"},
    {DUDO_E_TYPE_MISMATCH, "Type mismatch"},
    {DUDO_E_MASTER_CHANGED, "The master of a snapshot has changed"},
    {DUDO_E_SCHEMA_MISMATCH, "Schema mismatch"},
    {DUDO_E_PIPE_BROKEN, "Pipe connection has been broken"},
    {DUDO_E_NOT_LOCAL, "Not a local path"},
    {DUDO_E_INVALID_PATH, "Invalid path"},
    {DUDO_E_NESTED_XREF, "Nested cross reference"},
    {DUDO_E_NULL_XREF, "Null cross reference"},
    {DUDO_E_ONEOF_VIOLATION, "A one-of constraint has been violated"},
    {DUDO_E_STALE_DATA, "Stale data"},
    {DUDO_E_IN_TRANSACTION, "Transaction is already in progress"},
    {DUDO_E_CIRCULAR_XREF, "Circular cross reference"},
    {DUDO_E_BUFFER_TOO_SMALL, "The supplied buffer is too small"},
    {DUDO_E_NOT_IN_TRANSACTION, "Not in transaction"},
    {DUDO_E_PIPE_WOULD_BLOCK, "Pipe: Would block"},
    {DUDO_E_PIPE_END_OF_MESSAGE, "Pipe: End of message"},
    {DUDO_E_PIPE_BAD_VERSION, "Pipe: Bad version"},
    {DUDO_E_PIPE_BAD_TOKEN, "Pipe: Bad token"},
    {DUDO_E_DISTRIBUTED_COMMIT, "Cannot commit across distributed paths"},
    {DUDO_E_PIPE_WRITE_FAILED, "Pipe: Write failed"},
    {DUDO_E_PIPE_READ_FAILED, "Pipe: Read failed"},
    {DUDO_E_PIPE_READ_ERROR, "Pipe: Read error"},
    {DUDO_E_NULL_POLL, "DUDO: Null poll"},
    {DUDO_E_NULL, "DUDO: Null"},
    {DUDO_E_NOT_NULL, "DUDO: Not null"},
    {DUDO_E_ACCESS_DENIED, "No permission to perform this operation"},
    {DUDO_E_INVALID_SUBJECT_SID, "Invalid subject SID"},
    {DUDO_E_INVALID_OBJECT_SID, "Invalid object SID"},
    {DUDO_E_NO_CALLBACK, "A needed callback function was not provided"},
    {DUDO_E_TIMEOUT, "The operation has timed out"},
    {DUDO_E_NOT_FORMATTED, "The provided shared memory was not formatted"},
    {DUDO_E_BAD_STATE, "Operation inconsistent with current state"},
    {DUDO_E_MESSAGE, "Message"},
    {DUDO_E_PEER_CONNECT_FAILED, "Failed to connect to peer process"},
    {DUDO_E_PEER_LAUNCH_FAILED, "Failed to launch peer process"},
    {DUDO_E_NO_SUBPOLICY, "No security sub-policy for the given path"},
    {DUDO_E_CANCELLED, "Operation cancelled"},
    {DUDO_E_WRONG_PROCESS, "Method called from the wrong process"},
    {DUDO_E_IN_PROGRESS, "The requested operation is already in progress"},
    {DUDO_E_NO_PEER, "Cannot find a valid peer process to connect to"},
    {DUDO_E_BAD_SUBSCRIPTION, "Bad subscription path or no longer subscribed"},
    {DUDO_E_HOST_ONLY_DEVICE, "The virtual device can only be used on the host"},
    {DUDO_E_KEY_MISSING, "A needed key was not supplied"},
    {DUDO_E_FILE_NOT_FOUND, "File not found"},
    {DUDO_E_ASYNC_COMMIT_PENDING, "An asynchronous commit has yet to complete"},
    {DUDO_E_MESSAGE_SHOWN, "Message has already been displayed"},
    {DUDO_E_CONFIG_CORRUPT, "RUX file is corrupt"},
    {DUDO_E_VM_IN_USE, "The virtual machine appears to be in use"},
    {DUDO_E_ROAMING_SESSION_CONFLICT, "The roaming virtual machine has a session conflict."},
    {DUDO_E_ROAMING_CORRUPT_CACHE, "The roaming virtual machine has a corrupt cache."},
    {DUDO_E_ROAMING_CACHE_CONFLICT, "The roaming virtual machine has a cache conflict."},
    {DUDO_E_PATH_TOO_LONG, "The virtual machine path is too long."},
    {DUDO_E_PEER_RESOURCE_LIMIT, "Peer launch failed due to host resource limits."},
};

}  // namespace

const char *Dudo_GetErrorText(DudoRet code)
{
    for (const ErrorText &e : kErrorTexts) {
        if (e.code == code) {
            return e.text;
        }
    }
    return "Unrecognized DUDO error code";
}
