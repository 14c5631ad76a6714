// The administrator's scripts shipped in "KORU Resources": the runner, their environment,
// signature checks, hooks and the authentication script's key.
#pragma once

#include <stddef.h>

#include "policyState.h"
#include "vm_basic_types.h"

struct CryptoKey;
struct KeyLocatorState;

enum PolicySigCheckMode {
    POLICY_SIGCHECK_NONE = 0,
    POLICY_SIGCHECK_SCRIPTS = 1,
    POLICY_SIGCHECK_ALL_RESOURCES = 2,
};

// Which authentication script settings to run.
enum {
    POLICY_SCRIPT_INSTANCE = 0,            // the instance's own, default script folder
    POLICY_SCRIPT_CONFIGURED = 1,          // the configured ones, resource folder
    POLICY_SCRIPT_CONFIGURED_UPDATE = 2,   // the configured ones, update resource folder
};

struct PolicyScriptEnvVar {
    char *name;
    char *value;
};

// Runs "/bin/sh -c command" in its own process group: 0 with the standard output (a new
// buffer, *outputLength bytes plus a terminating NUL), 6 when it fails or exits non-zero,
// 14 when it outlives timeoutMs (negative: no limit) and is killed with its group.
PolicyError PolicyScriptHostRun(const char *command, int timeoutMs,
                                const PolicyScriptEnvVar *env, size_t envCount, char **output,
                                size_t *outputLength);
PolicyError PolicyScriptBuildEnvironment(PolicyState *state, PolicyScriptEnvVar **env,
                                         size_t *envCount);
void PolicyScriptFreeEnvironment(PolicyScriptEnvVar *env, size_t envCount);

// Runs prefix + quoted folder/scriptPath + suffix after its signature check. The script path
// must stay inside the folder (NULL: the resource folder).
PolicyError PolicyScriptRun(PolicyState *state, KeyLocatorState *klState, int timeoutSeconds,
                            const char *scriptFolder, const char *scriptPath, const char *prefix,
                            const char *suffix, char **output, size_t *outputLength,
                            char **errorMessage);
// The user's message for a script result (none for 0); only fills an empty message.
void PolicyScriptErrorMessage(PolicyError result, char **errorMessage);

// Property 88; a text outside the table checks everything.
PolicyError PolicyGetSigCheckPolicy(PolicyState *state, PolicySigCheckMode *mode);
// Checks the files of folder listed at listPath ("<...>/sig/#/"): all of them in mode 2, else
// only fileName. 8 with a message for a changed, unlisted or escaping file.
PolicyError PolicyVerifyResources(PolicyState *state, const char *listPath, const char *fileName,
                                  const char *folder, PolicySigCheckMode mode,
                                  char **errorMessage);
PolicyError Policy_CheckSignature(PolicyState *state, const char *fileName, Bool isScript,
                                  char **errorMessage);
PolicyError PolicyCheckResourcesSignatures(PolicyState *state, KeyLocatorState *klState,
                                           const char *scriptPath, Bool fromOtherFolder,
                                           char **errorMessage);

PolicyError Policy_RunGuestInfoScript(PolicyState *state, char **output, char **errorMessage);
PolicyError Policy_RunPowerOnHook(PolicyState *state, Bool *allow, char **errorMessage);
PolicyError Policy_RunPowerOffHook(PolicyState *state, Bool *allow, char **errorMessage);

PolicyError PolicyRunAuthenticationScript(PolicyState *state, KeyLocatorState *klState,
                                          int which, CryptoKey **key, char **errorMessage);
// AES-128 key from PBKDF2-HMAC-SHA-1 of all length bytes of text, 16 rounds, fixed salt.
PolicyError PolicyMakeScriptKey(const char *text, size_t length, CryptoKey **key);
