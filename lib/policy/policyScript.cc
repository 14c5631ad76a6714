// Policy scripts: their environment, the checks before they run, hooks and the
// authentication script's key.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "crypto.h"
#include "dudovmcfg.h"
#include "file.h"
#include "log.h"
#include "msg.h"
#include "policyAuth.h"
#include "policyFile.h"
#include "policyInt.h"
#include "policyKeys.h"
#include "policyScript.h"
#include "str.h"
#include "util.h"
#include "utilMem.h"
#include "vm_assert.h"

// Runs the policy scripts configured for a virtual machine and interprets what they print: guest
// information, a yes or no for the power hooks, or the bytes an authentication key is made from.
// The public entry points choose a set of property ids, RunConfiguredScript reads those
// properties, and PolicyScriptRun checks the path and signatures before it builds the environment
// and starts the command. Signature checks compare file digests with a list in the policies or in
// a signature file beside the script. Error texts pass through SetMessage, which keeps the first
// one, so the specific message set deepest in the calls reaches the user.
enum {
    PROP_MASTER_ID = 0,
    PROP_PACKAGE_ID = 1,
    PROP_INSTANCE_ID = 2,
    PROP_SIG_CHECKING = 88,
};

#define MSG_TAMPERED                                                                        \
    "@&!*@*@(msg.policyScript.badSignature)The file '%s/%s' appears to have been tampered " \
    "with or corrupted."
#define MSG_INTERNAL_SIG_ERROR                                                         \
    "@&!*@*@(msg.policyScript.internalSigError)An error occured while checking this " \
    "KORU's resources."

// Fills an empty message output.
static void SetMessage(char **errorMessage, char *message)
{
    // The first message wins, and a later one is freed instead of leaking. Callers can therefore
    // add a general text after a failure without hiding the precise one, but *errorMessage must be
    // NULL at the start for a new message to appear.
    if (*errorMessage == NULL) {
        *errorMessage = message;
    } else {
        free(message);
    }
}

/*
 * Environment.
 */

static void AddVar(std::vector<PolicyScriptEnvVar> *vars, const char *name, const char *value)
{
    // Both texts are copied, so the caller keeps its own. A NULL value becomes an empty string,
    // which keeps the variable present in the script's environment.
    vars->push_back({Util_SafeStrdup(name), Util_SafeStrdup(value != NULL ? value : "")});
}

// Creates the variables passed to a script: three ids and a flag telling whether an update is
// pending. *env and *envCount are written on success alone, and the array then belongs to the
// caller, who frees it with PolicyScriptFreeEnvironment.
PolicyError PolicyScriptBuildEnvironment(PolicyState *state, PolicyScriptEnvVar **env,
                                         size_t *envCount)
{
    static const char kName[] = "PolicyScriptBuildEnvironment";
    if (state == NULL || env == NULL || envCount == NULL) {
        Log("%s: invalid argumetns to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    char *ids[3] = {NULL, NULL, NULL};
    PolicyError err = Policy_GetProperties(state, PROP_MASTER_ID, &ids[0], PROP_PACKAGE_ID,
                                           &ids[1], PROP_INSTANCE_ID, &ids[2], POLICY_PROP_END);
    Bool updatePending = FALSE;
    if (err != POLICY_ERROR_NONE) {
        // The update state is queried only when the ids could be read, so the first error is the
        // one returned.
        Log("%s: error getting properties: %d\n", kName, err);
    } else if (PolicyNeedsUpdate(state, &updatePending) != POLICY_ERROR_NONE) {
        Log("%s: unable to get MVM actions.\n", kName);
        err = POLICY_ERROR_INVALID_DATA;
    }
    if (err == POLICY_ERROR_NONE) {
        std::vector<PolicyScriptEnvVar> vars;
        AddVar(&vars, "OMBRIX_MASTER_ID", ids[0]);
        AddVar(&vars, "OMBRIX_PACKAGE_ID", ids[1]);
        AddVar(&vars, "OMBRIX_INSTANCE_ID", ids[2]);
        AddVar(&vars, "OMBRIX_SETTING_UP_AUTHENTICATION", updatePending ? "TRUE" : "FALSE");
        *env = (PolicyScriptEnvVar *)Util_SafeMalloc(vars.size() * sizeof **env);
        // This copies pointers, not texts. The vector's elements do not free their strings, so
        // ownership moves to the array when the vector goes out of scope.
        memcpy(*env, vars.data(), vars.size() * sizeof **env);
        *envCount = vars.size();
    }
    // The ids were copied by AddVar and are released on the failure paths too; entries that were
    // not filled are still NULL.
    for (char *id : ids) {
        free(id);
    }
    return err;
}

// Tolerates a NULL array, whatever the count says.
void PolicyScriptFreeEnvironment(PolicyScriptEnvVar *env, size_t envCount)
{
    for (size_t i = 0; env != NULL && i < envCount; i++) {
        free(env[i].name);
        free(env[i].value);
    }
    free(env);
}

/*
 * Paths inside a folder.
 */

// A relative path without "..": what a name of the policies may be.
static bool IsPlainRelativePath(const char *path)
{
    // An empty name would denote the folder itself and a leading slash would ignore the folder, so
    // both are refused.
    if (path[0] == '\0' || path[0] == '/') {
        return false;
    }
    std::string rest = path;
    size_t start = 0;
    // Walks the components between slashes; "<=" lets the loop also look at an empty one after a
    // trailing slash.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        // Only a component that is exactly ".." is refused: "a/../b" fails here, while "a..b/c"
        // passes.
        if (rest.compare(start, end - start, "..") == 0 && end - start == 2) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Whether folder/relative, links resolved, is a file inside the resolved folder.
static bool StaysInside(const char *folder, const char *relative)
{
    if (!IsPlainRelativePath(relative)) {
        return false;
    }
    std::string full = std::string(folder) + "/" + relative;
    // Resolving both sides follows symbolic links, which the textual test cannot see. realpath
    // gives NULL for a path that does not exist, so a missing file counts as not inside.
    char *realFolder = realpath(folder, NULL);
    char *realFile = realpath(full.c_str(), NULL);
    // The slash after the prefix matters. With the folder "/res", the file "/resold/x" shares the
    // first four characters but has "o" where "/" is required.
    bool inside = realFolder != NULL && realFile != NULL &&
                  strncmp(realFile, realFolder, strlen(realFolder)) == 0 &&
                  realFile[strlen(realFolder)] == '/';
    free(realFolder);
    free(realFile);
    return inside;
}

static char *TamperedMessage(const char *folder, const char *file)
{
    return Msg_Format(MSG_TAMPERED, folder, file);
}

// The command text: the path quoted for the shell between the administrator's prefix and
// suffix, which stay as written.
static std::string ScriptCommand(const char *prefix, const std::string &path, const char *suffix)
{
    // Inside single quotes the shell takes characters literally, so a path with spaces or "$"
    // stays one argument.
    std::string quoted = "'";
    for (char c : path) {
        // A single quote cannot be escaped within single quotes, so it closes the text, adds an
        // escaped quote and opens it again: it's.sh becomes 'it'\''s.sh'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    // No blanks are inserted. A prefix naming an interpreter must end in its own space, and a
    // suffix with arguments must begin with one.
    return std::string(prefix != NULL ? prefix : "") + quoted + (suffix != NULL ? suffix : "");
}

/*
 * Running a policy script.
 */

static PolicyError ScriptFolder(const char *given, std::string *folder)
{
    // A folder given by the caller is used as it is; otherwise the resource folder applies, and a
    // failure to find it is reported as lack of memory.
    if (given != NULL) {
        *folder = given;
        return POLICY_ERROR_NONE;
    }
    char *resources = NULL;
    if (PolicyGetResourceDirs(NULL, &resources, NULL, NULL) != POLICY_ERROR_NONE) {
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    *folder = resources;
    free(resources);
    return POLICY_ERROR_NONE;
}

// Checks run from cheap to costly, and the script starts only after the last one has passed. A
// NULL scriptFolder means the resource folder. The outputLength pointer is handed on without a
// test because the guest information script passes NULL for it.
PolicyError PolicyScriptRun(PolicyState *state, KeyLocatorState *klState, int timeoutSeconds,
                            const char *scriptFolder, const char *scriptPath, const char *prefix,
                            const char *suffix, char **output, size_t *outputLength,
                            char **errorMessage)
{
    static const char kName[] = "PolicyScriptRun";
    if (state == NULL || output == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    if (scriptPath == NULL || scriptPath[0] == '\0') {
        Log("PolicyScriptRun: Path to script is missing.\n");
        SetMessage(errorMessage, Msg_GetString("@&!*@*@(msg.policyScript.missingPath)No policy "
                                               "script has been specified for this platform."));
        return POLICY_ERROR_INVALID_DATA;
    }
    std::string folder;
    if (ScriptFolder(scriptFolder, &folder) != POLICY_ERROR_NONE) {
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    std::string fullPath = folder + "/" + scriptPath;
    // The text of the path is tested before the file system is touched, so a name with ".." gets
    // the tampering message whether or not its target exists.
    if (!IsPlainRelativePath(scriptPath)) {
        Log("%s: script path leads out of its folder.\n", kName);
        SetMessage(errorMessage, TamperedMessage(folder.c_str(), scriptPath));
        return POLICY_ERROR_SIG_FAILURE;
    }
    // Existence comes before StaysInside, which also fails for a missing file and would report it
    // as tampered with.
    if (!File_Exists(fullPath.c_str())) {
        Log("%s: Path to script is missing.\n", kName);
        SetMessage(errorMessage, Msg_Format("@&!*@*@(msg.policyScript.missingFile)The policy "
                                            "script file '%s' does not exist.",
                                            fullPath.c_str()));
        return POLICY_ERROR_FILE_FAILURE;
    }
    if (!StaysInside(folder.c_str(), scriptPath)) {
        Log("%s: script path leads out of its folder.\n", kName);
        SetMessage(errorMessage, TamperedMessage(folder.c_str(), scriptPath));
        return POLICY_ERROR_SIG_FAILURE;
    }
    // A script from a folder given by the caller is checked against the signature file in that
    // folder, one from the resource folder against the list in the policies. The check supplies
    // its own error code and, where it has one, its message.
    PolicyError err = PolicyCheckResourcesSignatures(state, klState, fullPath.c_str(),
                                                     scriptFolder != NULL, errorMessage);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Resources failed signature check: %d.\n", kName, err);
        return err;
    }
    PolicyScriptEnvVar *env = NULL;
    size_t envCount = 0;
    if (PolicyScriptBuildEnvironment(state, &env, &envCount) != POLICY_ERROR_NONE) {
        Log("%s: Error while building script env. vars\n", kName);
        return POLICY_ERROR_SCRIPT_FAILURE;
    }
    std::string command = ScriptCommand(prefix, fullPath, suffix);
    // Clamps before multiplying, because the product would overflow an int: 30 seconds give 30000
    // ms, while 2147484 seconds exceed INT_MAX / 1000 = 2147483 and give INT_MAX.
    int timeoutMs = timeoutSeconds > INT_MAX / 1000 ? INT_MAX : timeoutSeconds * 1000;
    err = PolicyScriptHostRun(command.c_str(), timeoutMs, env, envCount, output, outputLength);
    // The environment is released whether or not the command ran.
    PolicyScriptFreeEnvironment(env, envCount);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: Command '%s' failed to run: %d.\n", kName, command.c_str(), err);
    }
    return err;
}

// Gives the user a text for a failed run. It distinguishes a timeout from other errors and,
// through SetMessage, leaves a message that is already there in place. Success sets nothing.
void PolicyScriptErrorMessage(PolicyError result, char **errorMessage)
{
    if (result == POLICY_ERROR_NONE || errorMessage == NULL) {
        return;
    }
    SetMessage(errorMessage,
               result == POLICY_ERROR_TIMEOUT
                   ? Msg_GetString("@&!*@*@(msg.policyScript.timeoutError)Your KORU's policy "
                                   "script timed out.")
                   : Msg_GetString("@&!*@*@(msg.policyScript.internalError)An internal error was "
                                   "encountered while running your KORU's policy script."));
}

/*
 * Signature checks.
 */

PolicyError PolicyGetSigCheckPolicy(PolicyState *state, PolicySigCheckMode *mode)
{
    static const char kName[] = "PolicyGetSigCheckPolicy";
    char *text = NULL;
    PolicyError err = Policy_GetProperties(state, PROP_SIG_CHECKING, &text, POLICY_PROP_END);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error getting property: %d.\n", kName, err);
        return err;
    }
    // The mode names are compared without regard to case. *mode is written on success only, so
    // callers must test the result before using it.
    if (text != NULL && strcasecmp(text, "none") == 0) {
        *mode = POLICY_SIGCHECK_NONE;
    } else if (text != NULL && strcasecmp(text, "scripts") == 0) {
        *mode = POLICY_SIGCHECK_SCRIPTS;
    } else {
        // An unknown text falls to the strictest mode instead of turning checks off. A missing or
        // empty value does the same but is not logged, since it is just an unset property.
        if (text != NULL && text[0] != '\0' && strcasecmp(text, "allResources") != 0) {
            Log("%s: unknown checking mode; checking all resources.\n", kName);
        }
        *mode = POLICY_SIGCHECK_ALL_RESOURCES;
    }
    free(text);
    return POLICY_ERROR_NONE;
}

// One listed file: 8 with a message when it escapes its folder or its digest differs.
static PolicyError VerifyEntry(const char *folder, const char *file, const char *hash,
                               char **errorMessage)
{
    static const char kName[] = "PolicyVerifyResources";
    // The location is tested before the digest, so a listed path that leads out of the folder is
    // not even read.
    if (!StaysInside(folder, file)) {
        Log("%s: failed sig check for %s.\n", kName, file);
        SetMessage(errorMessage, TamperedMessage(folder, file));
        return POLICY_ERROR_SIG_FAILURE;
    }
    char *signature = NULL;
    PolicyError err = PolicyGenerateSignature(folder, file, &signature);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error computing hash for %s: %d.\n", kName, file, err);
        return err;
    }
    // An exact comparison: a listed digest must match the generated text in letter case as well.
    bool same = strcmp(signature, hash) == 0;
    free(signature);
    if (!same) {
        Log("%s: failed sig check for %s.\n", kName, file);
        SetMessage(errorMessage, TamperedMessage(folder, file));
        return POLICY_ERROR_SIG_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

// Returns the absolute paths of the elements of a policy array, each ending in "/", so callers can
// append a field name. The quarantine code uses it too. On failure the vector may already hold
// some entries, so the result has to be tested first.
DudoRet PolicyListEntries(DudoCtxH ctx, const char *listPath, std::vector<std::string> *entries)
{
    std::string array = listPath;
    // Callers name the list by its element pattern, but the children hang on the array itself:
    // "resourceSignatures/sig/#/" is walked as "resourceSignatures/sig/".
    if (array.size() >= 2 && array.compare(array.size() - 2, 2, "#/") == 0) {
        array.resize(array.size() - 2);
    }
    char rel[DUDO_PATH_BUF_SIZE];
    char abs[DUDO_PATH_BUF_SIZE];
    DudoRet ret;
    // rel is both input and output of the step to the next sibling, so the body must not modify
    // it.
    for (ret = Dudo_GetFirstChild(ctx, array.c_str(), rel); ret == DUDO_S_OK;
         ret = Dudo_GetNextSibling(ctx, rel, rel)) {
        if ((ret = Dudo_GetAbsPath(ctx, rel, abs)) < 0) {
            return ret;
        }
        std::string element = abs;
        if (element.back() != '/') {
            element += '/';
        }
        // Keeps real elements alone. The "#/" child is the pattern for elements and holds no
        // entry, and other children are not array elements.
        if (Dudo_IsArrayElementPath(abs) && element.compare(element.size() - 2, 2, "#/") != 0) {
            entries->push_back(element);
        }
    }
    // The loop ends on a code other than DUDO_S_OK. A negative one is an error; a positive one is
    // the normal end of the list and is turned into success.
    return ret < 0 ? ret : DUDO_S_OK;
}

// Goes through the signature list and stops at the first error. A NULL fileName means no
// particular file has to appear in the list.
static PolicyError VerifyListedFiles(PolicyState *state, const char *listPath,
                                     const char *fileName, const char *folder,
                                     PolicySigCheckMode mode, char **errorMessage)
{
    static const char kName[] = "PolicyVerifyResources";
    std::vector<std::string> entries;
    if (PolicyListEntries(state->ctx, listPath, &entries) < 0) {
        Log("%s: DUDO failure to get path.\n", kName);
        return POLICY_ERROR_DUDO_FAILURE;
    }
    bool found = false;
    for (const std::string &entry : entries) {
        char *file = PolicyDudoGetString(state, NULL, (entry + "fsPath/").c_str());
        char *hash = PolicyDudoGetString(state, NULL, (entry + "filehash/").c_str());
        PolicyError err = POLICY_ERROR_NONE;
        // An entry without a path or digest fails the whole check, even when it has nothing to do
        // with the file asked for.
        if (file == NULL || file[0] == '\0') {
            Log("%s: DUDO failure to get path.\n", kName);
            err = POLICY_ERROR_DUDO_FAILURE;
        } else if (hash == NULL || hash[0] == '\0') {
            Log("%s: DUDO failure to get hash.\n", kName);
            err = POLICY_ERROR_DUDO_FAILURE;
        } else if (strcasecmp(file, "koru.crt") != 0) {
            // With fileName "run.sh" and the entries "logo.png" and "run.sh", script mode computes
            // one digest, that of run.sh, while the mode for all resources computes both.
            bool named = fileName != NULL && strcasecmp(file, fileName) == 0;
            found = found || named;
            if (mode == POLICY_SIGCHECK_ALL_RESOURCES || named) {
                err = VerifyEntry(folder, file, hash, errorMessage);
            }
        }
        free(file);
        free(hash);
        if (err != POLICY_ERROR_NONE) {
            return err;
        }
    }
    // Without this test a file absent from the list would pass in script mode, since no entry
    // would have been compared.
    if (fileName != NULL && !found) {
        Log("%s: didn't find a signature for '%s'.\n", kName, fileName);
        SetMessage(errorMessage, Msg_Format("@&!*@*@(msg.policyScript.noSignature)The signature "
                                            "for '%s' could not be verified. No signature was "
                                            "found for that file.",
                                            fileName));
        return POLICY_ERROR_SIG_FAILURE;
    }
    return POLICY_ERROR_NONE;
}

PolicyError PolicyVerifyResources(PolicyState *state, const char *listPath, const char *fileName,
                                  const char *folder, PolicySigCheckMode mode,
                                  char **errorMessage)
{
    // This comes before the argument test, so with checking turned off the remaining arguments may
    // be NULL.
    if (mode == POLICY_SIGCHECK_NONE) {
        return POLICY_ERROR_NONE;
    }
    if (state == NULL || listPath == NULL || folder == NULL || errorMessage == NULL) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicyError err = VerifyListedFiles(state, listPath, fileName, folder, mode, errorMessage);
    // Covers errors that set no text of their own, such as a list that cannot be read. A tampering
    // message set earlier stays.
    if (err != POLICY_ERROR_NONE) {
        SetMessage(errorMessage, Msg_GetString(MSG_INTERNAL_SIG_ERROR));
    }
    return err;
}

// Checks one file of the resource folder against the list in the policies. The configured mode
// decides whether to check at all: in script mode a file that is not a script passes unchecked.
PolicyError Policy_CheckSignature(PolicyState *state, const char *fileName, Bool isScript,
                                  char **errorMessage)
{
    static const char kName[] = "Policy_CheckSignature";
    if (state == NULL || fileName == NULL || errorMessage == NULL) {
        Log("%s: Invalid args.\n", kName);
        return POLICY_ERROR_INVALID_ARGS;
    }
    PolicySigCheckMode mode;
    PolicyError err = PolicyGetSigCheckPolicy(state, &mode);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error gettting sig check policy: %d.\n", kName, err);
    } else if (mode == POLICY_SIGCHECK_NONE || (mode == POLICY_SIGCHECK_SCRIPTS && !isScript)) {
        return POLICY_ERROR_NONE;
    } else {
        char *resources = NULL;
        err = PolicyGetResourceDirs(state, &resources, NULL, NULL);
        if (err == POLICY_ERROR_NONE) {
            std::string list = std::string(state->basePath) + "resourceSignatures/sig/#/";
            // The fixed script mode restricts the work to the named file, even if the policy asks
            // for all resources to be checked.
            err = PolicyVerifyResources(state, list.c_str(), fileName, resources,
                                        POLICY_SIGCHECK_SCRIPTS, errorMessage);
        }
        // Reached after a failed folder lookup as well, when the pointer may still be NULL.
        free(resources);
    }
    if (err != POLICY_ERROR_NONE) {
        SetMessage(errorMessage, Msg_GetString(MSG_INTERNAL_SIG_ERROR));
    }
    return err;
}

// Picks the folder, the file and the signature list for a check, then leaves the comparison to
// PolicyVerifyResources. With a NULL scriptPath there is no named file, and the resource folder as
// a whole is checked if the mode asks for that.
PolicyError PolicyCheckResourcesSignatures(PolicyState *state, KeyLocatorState *klState,
                                           const char *scriptPath, Bool fromOtherFolder,
                                           char **errorMessage)
{
    static const char kName[] = "PolicyCheckResourcesSignatures";
    if (state == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", kName);
        return POLICY_ERROR_INVALID_DATA;
    }
    PolicySigCheckMode mode;
    PolicyError err = PolicyGetSigCheckPolicy(state, &mode);
    if (err != POLICY_ERROR_NONE) {
        Log("%s: error gettting sig check policy: %d.\n", kName, err);
        return err;
    }
    if (mode == POLICY_SIGCHECK_NONE) {
        Log("%s: Not checking resources signature.s\n", kName);
        return POLICY_ERROR_NONE;
    }
    PolicyCryptoLevel runtime;
    if ((err = PolicyGetCurrentCryptoLevels(state, &runtime, NULL)) != POLICY_ERROR_NONE) {
        Log("%s: could not get sig check properties: %d.\n", kName, err);
        return err;
    }
    // Policies at the clear level at run time are not checked against a list, whatever the mode
    // says.
    if (runtime == POLICY_CRYPTO_CLEAR) {
        return POLICY_ERROR_NONE;
    }
    std::string folder;
    const char *fileName = NULL;
    if (scriptPath != NULL) {
        // Splits at the last slash: "/res/check.sh" gives the folder "/res" and the file
        // "check.sh". A bare name is looked for in the current directory.
        const char *slash = strrchr(scriptPath, '/');
        folder = slash != NULL ? std::string(scriptPath, slash - scriptPath) : ".";
        fileName = slash != NULL ? slash + 1 : scriptPath;
    } else if (mode == POLICY_SIGCHECK_SCRIPTS) {
        // Script mode checks a named file, and here there is none.
        return POLICY_ERROR_NONE;
    } else if (ScriptFolder(NULL, &folder) != POLICY_ERROR_NONE) {
        return POLICY_ERROR_OUT_OF_MEMORY;
    }
    std::string list = state->basePath;
    if (fromOtherFolder) {
        std::string sigFile = folder + "/koru.sig";
        std::string subtree = list + "tmpResourceSignatures";
        // The list is read into a subtree of its own, apart from the resourceSignatures that
        // belong to the policies.
        DudoRet ret = DudoVmCfgUtil_ReadFile(state->ctx, subtree.c_str(), sigFile.c_str(),
                                             klState, NULL, TRUE);
        if (ret < 0) {
            Log("%s:Failed to read signature file: %d.\n", kName, ret);
        }
        list += "tmpResourceSignatures/sig/#/";
    } else {
        list += "resourceSignatures/sig/#/";
    }
    return PolicyVerifyResources(state, list.c_str(), fileName, folder.c_str(), mode,
                                 errorMessage);
}

/*
 * Hooks and the guest-information script.
 */

struct ScriptSettings {
    int enabled;  // property id, or -1 when always on
    int prefix;
    int path;
    int suffix;
    int timeout;
};

// Runs the script of the settings in the resource folder: 0 with its output.
static PolicyError RunConfiguredScript(PolicyState *state, KeyLocatorState *klState,
                                       const ScriptSettings &settings, const char *folder,
                                       char **output, size_t *outputLength, char **errorMessage)
{
    char *prefix = NULL, *path = NULL, *suffix = NULL;
    int32 timeout = 0;
    // The ids come from the settings, so the variable types must fit them: three texts and an
    // int32 timeout in seconds.
    PolicyError err = Policy_GetProperties(state, settings.prefix, &prefix, settings.path, &path,
                                           settings.suffix, &suffix, settings.timeout, &timeout,
                                           POLICY_PROP_END);
    if (err == POLICY_ERROR_NONE) {
        // The result goes back unchanged and the general error text is left to the callers, which
        // add it after their own steps.
        err = PolicyScriptRun(state, klState, timeout, folder, path, prefix, suffix, output,
                              outputLength, errorMessage);
    }
    free(prefix);
    free(path);
    free(suffix);
    return err;
}

// Whether the script of the settings is enabled.
static PolicyError IsEnabled(PolicyState *state, const ScriptSettings &settings, Bool *enabled)
{
    // The flag is read as a byte because the variadic call gets a bare pointer. Settings with
    // enabled at -1 must not come here; the authentication script skips this test.
    uint8 flag = 0;
    PolicyError err = Policy_GetProperties(state, settings.enabled, &flag, POLICY_PROP_END);
    *enabled = flag != 0;
    return err;
}

// Returns the script's output to the caller. A disabled script is a success with *output NULL, so
// the caller has to test the pointer before reading it.
PolicyError Policy_RunGuestInfoScript(PolicyState *state, char **output, char **errorMessage)
{
    // The numbers are property ids in the field order of ScriptSettings: enabled flag, prefix,
    // path, suffix, timeout.
    static const ScriptSettings kGuestInfo = {63, 64, 65, 66, 67};
    if (state == NULL || output == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", "Policy_RunGuestInfoScript");
        return POLICY_ERROR_INVALID_ARGS;
    }
    *output = NULL;
    Bool enabled = FALSE;
    PolicyError err = IsEnabled(state, kGuestInfo, &enabled);
    if (err == POLICY_ERROR_NONE && enabled) {
        // No key locator and no folder are given, so the script comes from the resource folder.
        // The length is not asked for either.
        err = RunConfiguredScript(state, NULL, kGuestInfo, NULL, output, NULL, errorMessage);
    }
    PolicyScriptErrorMessage(err, errorMessage);
    return err;
}

// Shared by both power hooks. *allow is set when the hook is disabled or its output is understood;
// on an error it keeps its old value, so callers must test the result before relying on it.
static PolicyError RunHook(PolicyState *state, const ScriptSettings &settings, const char *name,
                           Bool *allow, char **errorMessage)
{
    if (state == NULL || allow == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", name);
        return POLICY_ERROR_INVALID_ARGS;
    }
    Bool enabled = FALSE;
    PolicyError err = IsEnabled(state, settings, &enabled);
    // A hook that is not enabled does not stand in the way of the power operation.
    if (err == POLICY_ERROR_NONE && !enabled) {
        *allow = TRUE;
        return POLICY_ERROR_NONE;
    }
    char *output = NULL;
    size_t length = 0;
    if (err == POLICY_ERROR_NONE) {
        err = RunConfiguredScript(state, NULL, settings, NULL, &output, &length, errorMessage);
    }
    if (err == POLICY_ERROR_NONE) {
        // Only the beginning counts, in either letter case, so "true\n" of length 5 allows.
        // Testing the length first keeps the comparison off an empty output, which may be NULL;
        // such output ends as invalid.
        if (length >= 4 && strncasecmp(output, "TRUE", 4) == 0) {
            *allow = TRUE;
        } else if (length >= 5 && strncasecmp(output, "FALSE", 5) == 0) {
            *allow = FALSE;
        } else {
            Log("%s: bad script output, expected either TRUE or FALSE.\n", name);
            err = POLICY_ERROR_SCRIPT_INVALID_OUTPUT;
        }
    }
    free(output);
    PolicyScriptErrorMessage(err, errorMessage);
    return err;
}

PolicyError Policy_RunPowerOnHook(PolicyState *state, Bool *allow, char **errorMessage)
{
    static const ScriptSettings kPowerOn = {68, 69, 70, 71, 72};
    return RunHook(state, kPowerOn, "Policy_RunPowerOnHook", allow, errorMessage);
}

PolicyError Policy_RunPowerOffHook(PolicyState *state, Bool *allow, char **errorMessage)
{
    static const ScriptSettings kPowerOff = {73, 74, 75, 76, 77};
    return RunHook(state, kPowerOff, "Policy_RunPowerOffHook", allow, errorMessage);
}

/*
 * The authentication script.
 */

// The type in force for the settings and the settings with their folder.
static PolicyError AuthScriptSettings(PolicyState *state, int which, ScriptSettings *settings,
                                      std::string *folder)
{
    // These scripts have no enabled flag, hence -1; the authentication type decides whether they
    // apply. The two sets let an instance and its configuration use different scripts.
    static const ScriptSettings kInstance = {-1, 41, 43, 45, 47};
    static const ScriptSettings kConfigured = {-1, 33, 35, 37, 39};
    PolicyAuthenticationType type;
    PolicyError err = POLICY_ERROR_NONE;
    // An instance is judged by the type currently in force, and the configured scripts by the type
    // set in the policies.
    if (which == POLICY_SCRIPT_INSTANCE) {
        err = PolicyGetCurrentAuthType(state, &type);
    } else {
        type = Policy_GetAuthTypes(state);
    }
    if (err != POLICY_ERROR_NONE) {
        return err;
    }
    // A caller asking for a script key while another type applies gets an argument error before a
    // script property is read.
    if (type != POLICY_AUTHENTICATION_SCRIPT) {
        return POLICY_ERROR_INVALID_ARGS;
    }
    switch (which) {
    case POLICY_SCRIPT_INSTANCE:
        *settings = kInstance;
        return POLICY_ERROR_NONE;
    case POLICY_SCRIPT_CONFIGURED:
        *settings = kConfigured;  // in the default folder, the resource folder
        return POLICY_ERROR_NONE;
    // Same properties as the configured script, but taken from the update folder. A folder set
    // here also makes PolicyScriptRun use that folder's own signature file.
    case POLICY_SCRIPT_CONFIGURED_UPDATE: {
        *settings = kConfigured;
        char *update = NULL;
        err = PolicyGetResourceDirs(state, NULL, NULL, &update);
        if (err == POLICY_ERROR_NONE) {
            *folder = update;
        }
        free(update);
        return err;
    }
    default:
        NOT_REACHED();
    }
}

// Runs the authentication script selected by which and makes a key from its output. *key is NULL
// unless that succeeds, and the caller then owns the key.
PolicyError PolicyRunAuthenticationScript(PolicyState *state, KeyLocatorState *klState,
                                          int which, CryptoKey **key, char **errorMessage)
{
    if (state == NULL || key == NULL || errorMessage == NULL) {
        Log("%s: invalid arguments to function.\n", "PolicyRunAuthenticationScript");
        return POLICY_ERROR_INVALID_ARGS;
    }
    *key = NULL;
    ScriptSettings settings;
    std::string folder;
    PolicyError err = AuthScriptSettings(state, which, &settings, &folder);
    char *output = NULL;
    size_t length = 0;
    if (err == POLICY_ERROR_NONE) {
        // An empty folder means the settings chose none, and NULL makes PolicyScriptRun use the
        // resource folder.
        err = RunConfiguredScript(state, klState, settings,
                                  folder.empty() ? NULL : folder.c_str(), &output, &length,
                                  errorMessage);
    }
    if (err == POLICY_ERROR_NONE) {
        // The length goes along with the output so that the key does not depend on where a zero
        // byte occurs.
        err = PolicyMakeScriptKey(output, length, key);
    }
    // The output is the material of the key, so it goes through the zeroing release instead of a
    // plain free, on failed runs as well.
    PolicyZeroFreeBytes(output, length + 1);
    // Also covers a failure to make the key, which sets no message here; earlier texts from the
    // script run are kept.
    PolicyScriptErrorMessage(err, errorMessage);
    return err;
}
