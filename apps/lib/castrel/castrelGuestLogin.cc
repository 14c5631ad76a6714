// Guest login (op 78) and logout (op 87). The login's credential travels in its own request
// and becomes the connection's only once the guest accepted it.
#include "castrelGuestLogin.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "base64.h"
#include "castrelCallback.h"
#include "castrelGuestOps.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelVMRequests.h"
#include "crypto.h"
#include "cryptoHash.h"

namespace {

const char kLoginFn[] = "QuibVM_LoginInGuest";
const char kLogoutFn[] = "QuibVM_LogoutFromGuest";
const uint32 kReplaying = 0x2;

// Slots of op 78: the credential text (wiped with the op), its type and the options.
const int kSlotText = 0;
const int kSlotType = 1;
const int kSlotOptions = 2;

bool CarriesText(uint32 type)
{
    return type == QUIB_CREDENTIAL_NAME_PASSWORD || type == QUIB_CREDENTIAL_OBFUSCATED ||
           type == QUIB_CREDENTIAL_SHARED_SECRET;
}

bool HoldsForTools(uint32 type)
{
    return type == QUIB_CREDENTIAL_NAME_PASSWORD || type == QUIB_CREDENTIAL_ANONYMOUS;
}

// Forgets the connection's guest login.
void ClearLogin(CastrelVMRuntimeState *runtime)
{
    CastrelWipeCredential(&runtime->credential);
    runtime->credentialType = QUIB_CREDENTIAL_NONE;
    runtime->loginOptions = 0;
}

// The job's VM with its lock taken, or the refusal (finished into the job by the caller).
QuibError LockedVM(QuibHandle vmHandle, const char *name, CastrelVM **outVM,
                   CastrelHandleState **outRecord)
{
    *outVM = CastrelVMOfHandle(vmHandle, outRecord);
    if (*outVM == NULL || (*outVM)->ruxConnection == NULL) {
        *outVM = NULL;
        return CastrelGuestOp_LogError(name, QUIB_E_INVALID_ARG);
    }
    CastrelLockHandleState(*outRecord);
    if ((*outVM)->ruxConnection->recordReplayState & kReplaying) {
        CastrelUnlockHandleState(*outRecord);
        *outVM = NULL;
        return QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY;
    }
    return QUIB_OK;
}

// Builds the login's request and sends it; the caller holds the VM's lock.
QuibError SendLogin(CastrelAsyncOp *op, const char *userName, const char *password, int32 options)
{
    CASTREL_ASSERT_LOCKED(op->vm->vmHandleState);
    CastrelVMRuntimeState *runtime = op->vm->ruxConnection;
    uint32 type = CastrelGuestCredentialType(userName, options);
    op->slots[kSlotType].word = type;
    op->slots[kSlotOptions].word = (uint32)options;
    if (CarriesText(type)) {
        QuibError err = CastrelGuestEncodeCredential(userName, password, runtime->sessionKey,
                                                     &op->slots[kSlotText].text);
        if (err != QUIB_OK) {
            return err;
        }
    }
    op->ruxMessage =
        CastrelGuestOp_BuildRequest(op, std::string(), type, op->slots[kSlotText].text);
    if (op->ruxMessage == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    if (options & QUIB_LOGIN_IN_GUEST_REQUEST_FLAG) {
        CastrelGuestOp_AddRequestFlags(op->ruxMessage, QUIB_REQUEST_FLAG_LOGIN_OPTION);
    }
    if (HoldsForTools(type)) {
        return QuibVMSendMsgToRUXWhenToolsAreOn(op);
    }
    CastrelAsyncOp_StartAsyncOp(op);
    return QUIB_OK;
}

// Finishes a refused call: through its op when it has one, else the job directly.
void Refuse(CastrelAsyncOp *op, QuibHandle job, QuibHandle vmHandle, QuibError err)
{
    if (op != NULL) {
        CastrelAsyncOp_FinishAsyncOp(err, op);
    } else {
        QuibJob_FinishWithError(job, vmHandle, err);
    }
}

}  // namespace

void CastrelWipeBytes(void *bytes, size_t length)
{
    if (bytes != NULL) {
        explicit_bzero(bytes, length);
    }
}

void CastrelWipeCredential(char **text)
{
    if (*text != NULL) {
        CastrelWipeBytes(*text, strlen(*text));
        free(*text);
        *text = NULL;
    }
}

uint32 CastrelGuestCredentialType(const char *userName, int32 options)
{
    static const struct {
        const char *name;
        uint32 type;
    } kBuiltIn[] = {
        {"__Ombrix_Quib_Guest_User_Anonymous__", QUIB_CREDENTIAL_ANONYMOUS},
        {"__Ombrix_Quib_Guest_User_Admin__", QUIB_CREDENTIAL_ADMIN},
        {"__Ombrix_Quib_Guest_Console_User__", QUIB_CREDENTIAL_CONSOLE},
        {"__Trxfhj_Ohbk_Gskkjm_Qfaxhw_9__", QUIB_CREDENTIAL_OBFUSCATED},
    };
    for (const auto &entry : kBuiltIn) {
        if (strcasecmp(userName, entry.name) == 0) {
            return entry.type;
        }
    }
    return (options & QUIB_LOGIN_IN_GUEST_SHARED_SECRET) ? QUIB_CREDENTIAL_SHARED_SECRET
                                                         : QUIB_CREDENTIAL_NAME_PASSWORD;
}

QuibError CastrelGuestEncodeCredential(const char *userName, const char *password,
                                       CryptoKey *sessionKey, char **outText)
{
    *outText = NULL;
    uint32 n = (uint32)strlen(userName);
    uint32 p = password != NULL ? (uint32)strlen(password) : 0;
    size_t length = (size_t)n + p + 10;
    uint8 *record = (uint8 *)calloc(1, length);
    if (record == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    memcpy(record, &n, 4);
    memcpy(record + 4, &p, 4);
    memcpy(record + 8, userName, n);
    if (p > 0) {
        memcpy(record + 9 + n, password, p);
    }
    QuibError err = QUIB_OK;
    uint8 *sealed = NULL;
    size_t sealedLength = 0;
    if (sessionKey != NULL) {
        const CryptoKeyedHash *mac = NULL;
        CryptoError cerr = CryptoKeyedHash_FromString("HMAC-SHA-1", &mac);
        if (cerr == CRYPTO_ERROR_SUCCESS) {
            cerr =
                CryptoKey_EncryptWithMAC(sessionKey, mac, record, length, &sealed, &sealedLength);
        }
        if (cerr != CRYPTO_ERROR_SUCCESS) {
            err = Quib_TranslateCryptoError(cerr);
        }
    }
    if (err == QUIB_OK) {
        const uint8 *plain = sealed != NULL ? sealed : record;
        size_t plainLength = sealed != NULL ? sealedLength : length;
        if (!Base64_EasyEncode(plain, plainLength, outText)) {
            err = QUIB_E_OUT_OF_MEMORY;
        }
    }
    CastrelWipeBytes(record, length);
    free(record);
    Crypto_Free(sealed, sealedLength);
    return err;
}

QuibHandle QuibVM_LoginInGuest(QuibHandle vmHandle, const char *userName, const char *password,
                               int32 options, QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        CastrelGuestOp_LogError(kLoginFn, QUIB_E_FAIL);
        return 0;
    }
    QuibError err = QUIB_OK;
    if (userName == NULL) {
        err = CastrelGuestOp_LogError(kLoginFn, QUIB_E_INVALID_ARG);
    } else if (!Quib_IsValidString(userName) || !Quib_IsValidString(password)) {
        err = QUIB_E_INVALID_UTF8_STRING;
    }
    CastrelVM *vm = NULL;
    CastrelHandleState *record = NULL;
    if (err == QUIB_OK) {
        err = LockedVM(vmHandle, kLoginFn, &vm, &record);
    }
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, err);
        return job;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_CHECK_USER_ACCOUNT, CastrelAsyncOp_SendMsgToRUX,
                                    CastrelFinishLoginAsyncOp, NULL, vm, job);
    err = op == NULL ? QUIB_E_OUT_OF_MEMORY : SendLogin(op, userName, password, options);
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        Refuse(op, job, vmHandle, err);
    }
    return job;
}

void CastrelFinishLoginAsyncOp(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    CastrelVMRuntimeState *runtime = op->vm != NULL ? op->vm->ruxConnection : NULL;
    if (error == QUIB_OK && runtime != NULL) {
        ClearLogin(runtime);
        runtime->credentialType = (uint32)op->slots[kSlotType].word;
        runtime->loginOptions = (uint32)op->slots[kSlotOptions].word;
        if (CarriesText(runtime->credentialType)) {
            runtime->credential = op->slots[kSlotText].text;
            op->slots[kSlotText].text = NULL;
        }
    }
    QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
}

QuibHandle QuibVM_LogoutFromGuest(QuibHandle vmHandle, QuibEventProc callback, void *clientData)
{
    QuibHandle job = QuibJob_CreateJobWithCallback(callback, clientData);
    if (job == 0) {
        CastrelGuestOp_LogError(kLogoutFn, QUIB_E_FAIL);
        return 0;
    }
    CastrelVM *vm = NULL;
    CastrelHandleState *record = NULL;
    QuibError err = LockedVM(vmHandle, kLogoutFn, &vm, &record);
    if (vm == NULL) {
        QuibJob_FinishWithError(job, vmHandle, err);
        return job;
    }
    CastrelVMRuntimeState *runtime = vm->ruxConnection;
    if (runtime->credentialType == QUIB_CREDENTIAL_NONE) {
        CastrelUnlockHandleState(record);
        QUIB_LOG("%s: already logged out, aborting\n", kLogoutFn);
        QuibJob_FinishWithError(job, vmHandle, QUIB_OK);
        return job;
    }
    CastrelAsyncOp *op =
        CastrelAsyncOp_AllocAsyncOp(QUIB_COMMAND_LOGOUT_IN_GUEST, CastrelAsyncOp_SendMsgToRUX,
                                    QuibVMFinishLogoutUserAsyncOp, NULL, vm, job);
    if (op == NULL) {
        err = QUIB_E_OUT_OF_MEMORY;
    } else if ((op->ruxMessage = CastrelGuestOp_BuildRequest(
                    op, std::string(), runtime->credentialType, runtime->credential)) == NULL) {
        err = QUIB_E_OUT_OF_MEMORY;
    } else if (runtime->credentialType == QUIB_CREDENTIAL_SHARED_SECRET) {
        QUIB_LOG("%s: logout is for shared secret, starting async op\n", kLogoutFn);
        CastrelAsyncOp_StartAsyncOp(op);
    } else {
        err = QuibVMSendMsgToRUXWhenToolsAreOn(op);
        QUIB_LOG("%s: logout async op queued for when tools are ready (%llu)\n", kLogoutFn,
                 (unsigned long long)err);
    }
    CastrelUnlockHandleState(record);
    if (err != QUIB_OK) {
        Refuse(op, job, vmHandle, err);
    }
    return job;
}

void QuibVMFinishLogoutUserAsyncOp(QuibError error, CastrelAsyncOp *op, QuibHandle jobHandle)
{
    CastrelVMRuntimeState *runtime = op->vm != NULL ? op->vm->ruxConnection : NULL;
    if (error == QUIB_OK && runtime != NULL) {
        ClearLogin(runtime);
        QUIB_LOG("%s: worked, clearing credentials\n", "QuibVMFinishLogoutUserAsyncOp");
    }
    QuibJob_FinishWithError(jobHandle, op->vmHandle, error);
}
