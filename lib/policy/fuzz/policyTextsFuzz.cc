// Texts a policy file hands the engine: the cached instance key, the recovery and implicit
// keys, crypto-level and authentication-type texts, lists, and the resource signature list
// checked against the files of the run's folder. The database is made once; each input
// overwrites the same nodes.
#include <stdlib.h>

#include <string>

#include "fuzzSupport.h"
#include "policyFuzzState.h"
#include "keySafe.h"
#include "policyAuth.h"
#include "policyFile.h"
#include "policyKeys.h"
#include "policyScript.h"
#include "unicode.h"

namespace {

PolicyState *State()
{
    return PolicyFuzzState();
}

// Derived once per process and kept for its whole run. Callers borrow this key, so CachedKey frees
// only the key it gets back.
CryptoKey *WrappingKey()
{
    static CryptoKey *key = [] {
        CryptoKey *k = NULL;
        PolicyDeriveKeyFromPassword("fuzz", &k);
        return k;
    }();
    return key;
}

// Stores the text as the cached key, then reads it back with or without a wrapping key, so both
// forms of the lookup meet the same kind of text.
void CachedKey(PolicyState *state, const std::string &text, bool wrapped)
{
    Policy_SetProperties(state, 57, text.c_str(), POLICY_PROP_END);
    CryptoKey *key = NULL;
    PolicyRetrieveInstanceKey(state, wrapped ? WrappingKey() : NULL, &key);
    CryptoKey_Free(key);
}

// The ring comes from two places: the recovery path creates it here and has it filled, while the
// implicit path passes a NULL pointer for the callee to set. Either way it is destroyed here.
void RingKeys(PolicyState *state, const std::string &text, bool recovery)
{
    KeySafeUserRing *ring = NULL;
    if (recovery) {
        Policy_SetProperties(state, 9, "encrypted", 28, text.c_str(), POLICY_PROP_END);
        KeySafeUserRing_Create(&ring);
        PolicyAddRecoveryKeyToRuntimeRing(state, ring);
    } else {
        Policy_SetProperties(state, 55, text.c_str(), POLICY_PROP_END);
        PolicyRetrieveImplicitAuthKey(state, NULL, &ring);
    }
    KeySafeUserRing_Destroy(ring);
}

void Names(const std::string &text)
{
    PolicyCryptoLevelFromString(text.c_str());
    PolicyAuthTypeFromString(text.c_str());
    // The list path needs the count as well as the array, because each field is a separate
    // allocation.
    int count = 0;
    char **list = PolicySplitList(text.c_str(), &count);
    for (int i = 0; i < count; i++) {
        free(list[i]);
    }
    free(list);
}

// Takes five pieces in a fixed order: path and hash for element #1, the same for #2, then the name
// to check. Changing the order changes what existing inputs mean.
void Signatures(PolicyState *state, fuzz::Input *input)
{
    std::string base = std::string(state->basePath) + "resourceSignatures/sig/";
    for (int i = 1; i <= 2; i++) {
        std::string element = base + "#" + std::to_string(i) + "/";
        Dudo_Set(state->ctx, (element + "fsPath").c_str(), input->Piece().c_str());
        Dudo_Set(state->ctx, (element + "filehash").c_str(), input->Piece().c_str());
    }
    // An empty last piece becomes NULL, so the call is also made with no named file.
    std::string named = input->Piece();
    char *message = NULL;
    PolicyVerifyResources(state, (base + "#/").c_str(), named.empty() ? NULL : named.c_str(), ".",
                          POLICY_SIGCHECK_ALL_RESOURCES, &message);
    free(message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The comma expression in a static initialiser runs the setup once, with Unicode first, before
    // any state is made.
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;
    PolicyState *state = State();
    fuzz::Input input(data, size);
    // The first byte picks the target by remainder: 8 % 6 is 2, a recovery key. Remainder 5 falls
    // to the default.
    switch (input.Byte() % 6) {
    case 0: CachedKey(state, input.Piece(), true); break;
    case 1: CachedKey(state, input.Piece(), false); break;
    case 2: RingKeys(state, input.Piece(), true); break;
    case 3: RingKeys(state, input.Piece(), false); break;
    case 4: Names(input.Piece()); break;
    default: Signatures(state, &input); break;
    }
    return 0;
}
