// Policy updates and host policies from outside: an update dictionary as a VM's update file
// brings it, and the host policy file with its pending update (sealed for the host's key, as
// written by the administrator, or taken raw). The first byte chooses; the rest is the text.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "dudovmcfg.h"
#include "fuzzSupport.h"
#include "keySafe.h"
#include "msg.h"
#include "obfuskey.h"
#include "policyFuzzState.h"
#include "policyHostPolicies.h"
#include "policyInit.h"
#include "unicode.h"

namespace {

// The host folder below the host root.
std::string &Folder()
{
    static std::string folder;
    return folder;
}

std::string HostFile(const char *name)
{
    return Folder() + "/" + name;
}

// The text as a dictionary sealed for the host's key, written to path.
void WriteSealed(const std::string &text, const std::string &path)
{
    Dictionary *dict = Dictionary_Create();
    std::string copy = text;
    KeySafeUserRing *ring = NULL;
    if (Dictionary_LoadFromBuffer(dict, &copy[0], 0, FALSE) &&
        Obfuskey_GetKeyRing(HostFile("host.vmpl").c_str(), &ring) && Dictionary_Rekey(dict, ring)) {
        Dictionary_Write(dict, path.c_str());
    }
    KeySafeUserRing_Destroy(ring);
    Dictionary_Free(dict);
}

void VMUpdate(uint8_t flags, const std::string &text)
{
    PolicyState *state = PolicyFuzzState();
    Dictionary *dict = Dictionary_Create();
    std::string copy = text;
    if (Dictionary_LoadFromBuffer(dict, &copy[0], 0, FALSE)) {
        Bool raised = FALSE;
        char *message = NULL;
        Dudo_Set(state->ctx, "header/support/version", "3");
        PolicyValidateUpdate(state, dict, flags & 6, &raised, &message);
        free(message);
        DudoVmCfgUtil_ReadDict(state->ctx, dict, "/vm/#1/mvm/policyState/val/policySet", FALSE);
    }
    Dictionary_Free(dict);
}

void HostPolicies()
{
    PolicyState *host = NULL;
    Policy_CreateStateAndLoadHostPolicies(NULL, &host);
    Policy_DestroyState(host);
    Policy_HostAllowsVMs();
    Policy_HostShowApplianceControls(FALSE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        Unicode_Init(0, NULL, NULL);
        fuzz::Prepare();
        // The host root in the scratch folder: the host files are written durably.
        std::string path = fuzz::ScratchFolder() + "/root";
        mkdir(path.c_str(), 0755);
        setenv("OMBRIX_ROOT", path.c_str(), 1);
        for (const char *part :
             {"/Library", "/Application Support", "/Ombrix Halvar", "/ombrix-koru"}) {
            path += part;
            mkdir(path.c_str(), 0755);
        }
        Folder() = path;
        CryptoKey *key = NULL;
        Obfuskey_GenerateKey(&key);
        Obfuskey_SaveKey(HostFile("host.vmpl").c_str(), key);
        CryptoKey_Free(key);
        return true;
    }();
    (void)ready;
    fuzz::Input input(data, size);
    uint8_t choice = input.Byte();
    unlink(HostFile("host-update.vmpl").c_str());
    switch (choice % 3) {
        case 0:
            VMUpdate(choice, input.Rest());
            break;
        case 1: {
            std::string policies = input.Piece();
            WriteSealed(policies, HostFile("host.vmpl"));
            if (input.Left() > 0) {
                WriteSealed(input.Rest(), HostFile("host-update.vmpl"));
            }
            HostPolicies();
            break;
        }
        default: {
            std::string raw = input.Rest();
            fuzz::WriteFile(HostFile("host.vmpl").c_str(), (const uint8_t *)raw.data(), raw.size());
            HostPolicies();
            break;
        }
    }
    Msg_Reset(FALSE);
    return 0;
}
