/*
 * Asks a converter agent to prove the passcode and turns its answer into a selector call on the
 * target. DUIChallengeCodeVerify packs the target, user info and selectors into a shared Pairing
 * that both slots capture. The slot that fires performs its selector and then empties the Pairing;
 * results pass through DUIChallengeCodeReportResult on the way.
 */
#include "duiChallengeCode.h"

#include <memory>

#include "cuiConverterChallenge.h"
#include "duiConverter.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "foundationValues.h"
#include "log.h"

namespace {

void PerformFailure(id target, SEL failureSelector, bool cancelled, NSString *text, id userInfo)
{
    DUIConverterPerform(
        target, failureSelector,
        {NSArgument::Integer(cancelled), NSArgument::Object(text), NSArgument::Object(userInfo)});
}

// Both slots share one instance, so emptying it in either lets go of the target and user info for
// both.
struct Pairing {
    NSHolder<NSObject> target;
    NSHolder<NSObject> userInfo;
    SEL failureSelector = nullptr;
    SEL resultSelector = nullptr;
};

}  // namespace

void DUIChallengeCodeReportResult(id target, SEL failureSelector, SEL resultSelector, id userInfo,
                                  NSString *server, int result)
{
    // The CHALLENGE_ values are taken as one unbroken range; a new value must lie between these
    // two ends or it is reported as a failure.
    if (result < CHALLENGE_MATCH || result > CHALLENGE_SERVER_ERROR) {
        // A value from the network, not a broken invariant: the pairing fails.
        Log("DUIChallengeCodeVerify: unexpected challenge result %d\n", result);
        PerformFailure(target, failureSelector, false,
                       DUILocalizedFormat("@&!*@*@(msg.dui.converter.challengeFailed)"
                                          "The PC gave an unexpected answer."),
                       userInfo);
        return;
    }
    DUIConverterPerform(
        target, resultSelector,
        {NSArgument::Object(server), NSArgument::Integer(result), NSArgument::Object(userInfo)});
}

void DUIChallengeCodeVerify(NSString *hostname, uint16 port, int passcode, id target,
                            SEL failureSelector, SEL resultSelector, id userInfo)
{
    auto pairing = std::make_shared<Pairing>();
    pairing->target.reset(target);
    pairing->userInfo.reset(userInfo);
    pairing->failureSelector = failureSelector;
    pairing->resultSelector = resultSelector;

    // The Pairing is emptied after the call, which still uses the held objects. Without that, a
    // slot kept by the exchange would keep the target alive.
    cui::AbortSlot failure = [pairing](bool cancelled, const cui::Error &error) {
        PerformFailure(pairing->target.get(), pairing->failureSelector, cancelled,
                       DUINSStringFromUtf(error.what()), pairing->userInfo.get());
        *pairing = Pairing();
    };
    ChallengeDoneSlot result = [pairing](const utf::string &server, const int &value) {
        DUIChallengeCodeReportResult(pairing->target.get(), pairing->failureSelector,
                                     pairing->resultSelector, pairing->userInfo.get(),
                                     DUINSStringFromUtf(server), value);
        *pairing = Pairing();
    };
    // A missing host name is passed on as an empty string, never as a null pointer.
    std::string host = hostname != nullptr ? hostname->UTF8String() : std::string();
    ChallengeCode_IssueChallenge(host.c_str(), port, passcode, failure, result);
}
