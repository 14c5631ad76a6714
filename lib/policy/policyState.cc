// Creating, cloning and destroying policy states.
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "policyQuarantine.h"
#include "policyState.h"
#include "utilMem.h"

enum {
    PROP_USE_SERVER = 16,
    PROP_SESSION = 32,
};

// The exported session is a bearer credential.
static void ZeroFree(char *text)
{
    if (text != NULL) {
        explicit_bzero(text, strlen(text));
        free(text);
    }
}

// The state's own context over basePath; 1 (logged with name) on failure.
static PolicyError SetUpContext(PolicyState *state, DudoCtxH ctx, const char *basePath,
                                const char *name)
{
    DudoRet ret = Dudo_CloneCtx(ctx, 0, &state->ctx);
    if (ret != DUDO_S_OK) {
        state->ctx = NULL;
        if (strcmp(name, "PolicyCloneState") == 0) {
            Log("%s: Could not clone DUDO context.\n", name);
        } else {
            Log("%s: error cloning DUDO context: %d.\n", name, ret);
        }
        return POLICY_ERROR_DUDO_FAILURE;
    }
    state->basePath = Util_SafeStrdup(basePath);
    ret = Dudo_SetCurrentPath(state->ctx, state->basePath);
    if (ret != DUDO_S_OK) {
        Log("%s: error setting initial DUDO path: %d.\n", name, ret);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

PolicyError Policy_CreateState(DudoCtxH ctx, const char *basePath, const char *libraryDir,
                               PolicyState **stateOut)
{
    static const char kName[] = "Policy_CreateState";
    if (ctx == NULL || basePath == NULL || stateOut == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    *stateOut = NULL;
    PolicyState *state = (PolicyState *)Util_SafeCalloc(1, sizeof *state);
    PolicyError err = SetUpContext(state, ctx, basePath, kName);
    if (err != POLICY_ERROR_NONE) {
        Policy_DestroyState(state);
        return err;
    }
    char *sessionText = NULL;
    err = Policy_GetProperties(state, PROP_USE_SERVER, &state->isServerManaged, PROP_SESSION,
                               &sessionText, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting server properties: %d.\n", kName, err);
        Policy_DestroyState(state);
        return err;
    }
    if (state->isServerManaged && sessionText != NULL && sessionText[0] != '\0') {
        if (!KoruSc_LoadLibraries(libraryDir)) {
            Log("%s could not initialize korusc lib.\n", kName);
            ZeroFree(sessionText);
            Policy_DestroyState(state);
            return POLICY_ERROR_KORUSCLIB_FAILURE;
        }
        state->session = KoruSc_SessionFromImportString(sessionText);
        if (state->session == NULL) {
            Log("%s: session in unexpected format.\n", kName);
            Policy_SetProperties(state, PROP_SESSION, "", POLICY_PROP_END);
        }
    }
    ZeroFree(sessionText);
    *stateOut = state;
    return POLICY_ERROR_NONE;
}

PolicyError PolicyCloneState(const PolicyState *state, PolicyState **copyOut)
{
    static const char kName[] = "PolicyCloneState";
    if (state == NULL || copyOut == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    *copyOut = NULL;
    PolicyState *copy = (PolicyState *)Util_SafeCalloc(1, sizeof *copy);
    PolicyError err = SetUpContext(copy, state->ctx, state->basePath, kName);
    if (err != POLICY_ERROR_NONE) {
        Policy_DestroyState(copy);
        return err;
    }
    copy->isServerManaged = state->isServerManaged;
    if (state->session != NULL) {
        copy->session = KoruSc_CopySession(state->session);
    }
    *copyOut = copy;
    return POLICY_ERROR_NONE;
}

PolicyError Policy_DestroyState(PolicyState *state)
{
    if (state == NULL) {
        return POLICY_ERROR_NONE;
    }
    if (state->ctx != NULL) {
        Dudo_FreeCtx(state->ctx);
    }
    if (state->db != NULL) {
        Dudo_ReleaseDb(state->db);
    }
    PolicyDestroyNQState(state->quarantine);
    KoruSc_FreeSession(state->session);
    free(state->basePath);
    free(state);
    return POLICY_ERROR_NONE;
}
