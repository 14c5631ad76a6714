// Requests of the guest agent: the first byte chooses the customisation state (pending, guest
// family, a fresh next-step machine), the rest is the request. The database is made once.
#include <stdlib.h>

#include <vector>

#include "fuzzSupport.h"
#include "policyFuzzState.h"
#include "policyImgCust.h"

namespace {

PolicyState *State()
{
    static PolicyState *state = [] {
        PolicyState *s = PolicyFuzzState();
        Dudo_Set(s->ctx, "metadata/imgCustData/adminPassword", "pw");
        Dudo_Set(s->ctx, "metadata/imgCustData/finalizationExe", "final.exe");
        Dudo_Set(s->ctx, "metadata/imgCustData/domainJoinData/DJCredential/domainName", "d");
        Policy_ImcSetCustomizationItem(s, "name", "value", 0);
        return s;
    }();
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size == 0) {
        return 0;
    }
    PolicyState *state = State();
    uint8_t choice = data[0];
    PolicyImcSetRequiredFlag(state, (choice & 1) != 0);
    Dudo_SetBool(state->ctx, "metadata/imgCustData/vistaGuest", (choice & 2) != 0);
    if (choice & 4) {
        PolicyImcResetNextStep();
    }
    Dudo_Unset(state->ctx, "metadata/imgCustData/imgCustState");
    // An exact copy, so that a read past the request's end is caught.
    std::vector<uint8_t> request(data + 1, data + size);
    void *reply = NULL;
    size_t replySize = 0;
    char *message = NULL;
    Policy_ImcHandleGuestRequest(state, request.empty() ? (const void *)"" : request.data(),
                                 request.size(), NULL, NULL, &reply, &replySize, &message);
    free(reply);
    free(message);
    return 0;
}
