#include "duiChallengeCode.h"

#include <memory>

#include "cuiConverterChallenge.h"
#include "duiConverter.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "foundationValues.h"
#include "log.h"

namespace {

struct Pairing {
    NSHolder<NSObject> target;
    NSHolder<NSObject> userInfo;
    SEL failureSelector = nullptr;
    SEL resultSelector = nullptr;

    void Fail(bool cancelled, NSString *text)
    {
        DUIConverterPerform(target.get(), failureSelector,
                            {NSArgument::Integer(cancelled), NSArgument::Object(text),
                             NSArgument::Object(userInfo.get())});
        Release();
    }
    void Release()
    {
        target.reset();
        userInfo.reset();
    }
};

}  // namespace

void DUIChallengeCodeVerify(NSString *hostname, uint16 port, int passcode, id target,
                            SEL failureSelector, SEL resultSelector, id userInfo)
{
    auto pairing = std::make_shared<Pairing>();
    pairing->target.reset(target);
    pairing->userInfo.reset(userInfo);
    pairing->failureSelector = failureSelector;
    pairing->resultSelector = resultSelector;

    cui::AbortSlot failure = [pairing](bool cancelled, const cui::Error &error) {
        pairing->Fail(cancelled, DUINSStringFromUtf(error.what()));
    };
    ChallengeDoneSlot result = [pairing](const utf::string &server, const int &value) {
        if (value < CHALLENGE_MATCH || value > CHALLENGE_SERVER_ERROR) {
            // A value from the network, not a broken invariant: the pairing fails.
            Log("DUIChallengeCodeVerify: unexpected challenge result %d\n", value);
            pairing->Fail(false, DUILocalizedFormat("@&!*@*@(msg.dui.converter.challengeFailed)"
                                                    "The PC gave an unexpected answer."));
            return;
        }
        DUIConverterPerform(
            pairing->target.get(), pairing->resultSelector,
            {NSArgument::Object(DUINSStringFromUtf(server)), NSArgument::Integer(value),
             NSArgument::Object(pairing->userInfo.get())});
        pairing->Release();
    };
    std::string host = hostname != nullptr ? hostname->UTF8String() : std::string();
    ChallengeCode_IssueChallenge(host.c_str(), port, passcode, failure, result);
}
