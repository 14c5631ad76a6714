#include "kxConverterAssistant.h"

#include <algorithm>
#include <mutex>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "duiChallengeCode.h"
#include "duiConverter.h"
#include "duiLocalized.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "log.h"
#include "netService.h"
#include "vmCodeExchangeView.h"

const char KXConverterServiceType[] = "_OmbrixConverter._tcp.";
const char KXConverterUserInfoConverterKey[] = "KXConverterUserInfoConverterKey";

namespace {

const char kNibName[] = "kxConverterAssistant";
const int kMaxFailures = 3;
const double kResolveTimeout = 5.0;

using ns::Sel;
using ns::String;
using ns::Text;

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

// The assistant whose interface is being made.
KXConverterAssistant *gLoading = nullptr;

}  // namespace

// The pages, each a view of the container's size with its controls.
struct KXConverterAssistantNib {
    static void Register()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            NSNibRegisterBuilder(kNibName, [](id) {
                KXConverterAssistant *a = gLoading;
                const NSRect frame = NSMakeRect(0, 0, 500, 300);
                auto view = [&] { return (new NSView)->initWithFrame(frame); };
                auto field = [](NSView *page, NSRect f) {
                    auto *text = static_cast<NSTextField *>((new NSTextField)->initWithFrame(f));
                    page->addSubview(text);
                    text->release();
                    return text;
                };
                auto indicator = [](NSView *page) {
                    auto *p = static_cast<NSProgressIndicator *>(
                        (new NSProgressIndicator)->initWithFrame(NSMakeRect(10, 10, 16, 16)));
                    page->addSubview(p);
                    p->release();
                    return p;
                };
                auto button = [&](NSView *page, const char *action) {
                    auto *b = static_cast<NSButton *>(
                        (new NSButton)->initWithFrame(NSMakeRect(300, 10, 150, 24)));
                    b->setTarget(a);
                    b->setAction(Sel(action));
                    page->addSubview(b);
                    b->release();
                    return b;
                };
                std::vector<id> top;
                for (int s = 1; s <= 9; s++) {
                    a->pages_[s] = view();
                    top.push_back(a->pages_[s]);
                }
                NSView *crv = a->pages_[3];
                a->crvLabel_ = field(crv, NSMakeRect(10, 250, 480, 20));
                a->crvVerificationCode_ = static_cast<VMCodeExchangeView *>(
                    (new VMCodeExchangeView)->initWithFrame(NSMakeRect(100, 150, 300, 60)));
                a->crvVerificationCode_->setCodeLength(4);
                crv->addSubview(a->crvVerificationCode_);
                a->crvVerificationCode_->release();
                a->crvManualEntry_ = button(crv, "toggleConnectionPane:");
                a->crvSearchingProgress_ = indicator(crv);
                a->crvSearchingProgressText_ = field(crv, NSMakeRect(30, 10, 250, 20));
                a->crvConnectionProgress_ = indicator(crv);
                a->crvConnectionProgressText_ = field(crv, NSMakeRect(30, 40, 250, 20));
                NSView *ipv = a->pages_[4];
                a->ipvIPAddress_ = field(ipv, NSMakeRect(100, 150, 300, 22));
                a->ipvPasscodeEntry_ = button(ipv, "toggleConnectionPane:");
                a->ipvConnectionProgress_ = indicator(ipv);
                a->ipvConnectionProgressText_ = field(ipv, NSMakeRect(30, 10, 250, 20));
                NSView *crup = a->pages_[5];
                a->crupUsernameLabel_ = field(crup, NSMakeRect(10, 200, 90, 22));
                a->crupUsername_ = field(crup, NSMakeRect(100, 200, 300, 22));
                a->crupPasswordLabel_ = field(crup, NSMakeRect(10, 160, 90, 22));
                a->crupPassword_ = field(crup, NSMakeRect(100, 160, 300, 22));
                a->crupConnectionProgress_ = indicator(crup);
                a->crupProgressText_ = field(crup, NSMakeRect(30, 10, 400, 20));
                return top;
            });
        });
    }
};

const NSClassInfo &KXConverterAssistant::Class()
{
    using C = KXConverterAssistant;
    auto self = [](id o) { return static_cast<C *>(o); };
    auto service = [](NSInvocation &inv, size_t i) {
        return dynamic_cast<NSNetService *>(inv.arguments()[i].object);
    };
    static const NSClassInfo info(
        "KXConverterAssistant", &VMAssistant::Class(),
        {
            {"toggleConnectionPane:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->toggleConnectionPane(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"netServiceBrowser:didFindService:moreComing:", "v@:@@c",
             [=](id o, NSInvocation &inv) {
                 self(o)->didFindService(service(inv, 1));
                 return NSArgument();
             }},
            {"netServiceBrowser:didRemoveService:moreComing:", "v@:@@c",
             [=](id o, NSInvocation &inv) {
                 self(o)->didRemoveService(service(inv, 1));
                 return NSArgument();
             }},
            {"netServiceDidResolveAddress:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->netServiceDidResolveAddress(service(inv, 0));
                 return NSArgument();
             }},
            {"netService:didNotResolve:", "v@:@@",
             [=](id o, NSInvocation &inv) {
                 self(o)->netServiceDidNotResolve(service(inv, 0));
                 return NSArgument();
             }},
            {"challengeResponseReceivedWithAddress:result:userInfo:", "v@:@i@",
             [=](id o, NSInvocation &inv) {
                 self(o)->challengeResponseReceivedWithAddress(
                     dynamic_cast<NSString *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"challengeResponseReceivedWithFailure:error:userInfo:", "v@:c@@",
             [=](id o, NSInvocation &inv) {
                 self(o)->challengeResponseReceivedWithFailure(
                     inv.arguments()[0].integer != 0,
                     dynamic_cast<NSString *>(inv.arguments()[1].object),
                     inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"usernamePasswordSucceededWithGuestOSId:requiredBytesOfDiskSpace:userInfo:", "v@:@q@",
             [=](id o, NSInvocation &inv) {
                 self(o)->usernamePasswordSucceeded(
                     dynamic_cast<NSString *>(inv.arguments()[0].object),
                     inv.arguments()[1].integer, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"usernamePasswordFailedWithErrorMessage:wasCancelled:userInfo:", "v@:@c@",
             [=](id o, NSInvocation &inv) {
                 self(o)->usernamePasswordFailed(
                     dynamic_cast<NSString *>(inv.arguments()[0].object),
                     inv.arguments()[1].integer != 0, inv.arguments()[2].object);
                 return NSArgument();
             }},
            {"alertDidEnd:returnCode:contextInfo:", "v@:@iq",
             [=](id o, NSInvocation &inv) {
                 self(o)->alertDidEnd(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                      (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
        });
    return info;
}
NS_REGISTER_CLASS(KXConverterAssistant);

VMAssistantManager *KXConverterAssistant::assistantManager()
{
    VMAssistantManager *manager = VMAssistantManager::assistantManagerForClass(
        Class(), [] { return new KXConverterAssistant; });
    if (manager != nullptr) {
        if (auto *a = dynamic_cast<KXConverterAssistant *>(manager->assistant())) {
            a->assistantManager_ = manager;
        }
    }
    return manager;
}

KXConverterAssistant::KXConverterAssistant()
{
    KXConverterAssistantNib::Register();
    gLoading = this;
    std::vector<id> top;
    NSNibLoadNamed(kNibName, this, &top);
    gLoading = nullptr;
}

KXConverterAssistant::~KXConverterAssistant()
{
    stopConverterBonjourBrowserIfNeeded();
    NSRelease(converter_);
    for (NSView *&page : pages_) {
        if (page != nullptr) {
            page->removeFromSuperview();
        }
        NSRelease(page);
    }
}

std::string KXConverterAssistant::title() const
{
    return Localized("@&!*@*@(msg.halvar.converter.windowTitle)Migration Assistant");
}

void KXConverterAssistant::start()
{
    if (state_ != 0) {
        return;
    }
    if (NSButton *help = helpButton()) {
        help->setTag(1200);
        help->setAction(Sel("showHelpTopic:"));
        help->setHidden(false);
    }
    if (forwardButton() != nullptr && forwardButton()->window() != nullptr) {
        forwardButton()->window()->makeFirstResponder(forwardButton());
    }
    if (assistantManager_ != nullptr) {
        assistantManager_->setBackgroundImage(
            NSImage::imageNamed("converterAssistantBackground.png"));
    }
    gotoState(1);
}

NSView *KXConverterAssistant::viewForState(int state) const
{
    return state >= 1 && state <= 9 ? pages_[state] : nullptr;
}

std::string KXConverterAssistant::titleForState(int state) const
{
    static const char *const kTitles[] = {
        "",
        "@&!*@*@(msg.halvar.converter.titles.introduction)Migrate Your PC",
        "@&!*@*@(msg.halvar.converter.titles.installConverter)Prepare Your PC",
        "@&!*@*@(msg.halvar.converter.titles.connectToPC)Connect to Your PC",
        "@&!*@*@(msg.halvar.converter.titles.connectToPC)Connect to Your PC",
        "@&!*@*@(msg.halvar.converter.titles.usernamePassword)Enter the User Name and Password",
        "@&!*@*@(msg.halvar.converter.titles.saveVM)Save Your Migrated PC",
        "@&!*@*@(msg.halvar.converter.titles.conversionProgress)Migrating Your PC",
        "@&!*@*@(msg.halvar.converter.titles.error)An Error Occurred",
        "@&!*@*@(msg.halvar.converter.titles.finished)Finished",
    };
    return state >= 1 && state <= 9 ? Localized(kTitles[state]) : std::string();
}

void KXConverterAssistant::enableButtons(bool back, bool forward)
{
    if (backButton() != nullptr) {
        backButton()->setEnabled(back);
    }
    if (forwardButton() != nullptr) {
        forwardButton()->setEnabled(forward);
    }
}

void KXConverterAssistant::gotoState(int state)
{
    if (state < 1 || state > 9) {
        return;
    }
    const int old = state_;
    if (NSView *page = viewForState(old)) {
        page->removeFromSuperview();
    }
    state_ = state;
    if (NSView *page = viewForState(state); page != nullptr && parentView() != nullptr) {
        const NSRect bounds = parentView()->bounds();
        page->setFrame(NSMakeRect(0, 0, bounds.size.width, bounds.size.height));
        parentView()->addSubview(page);
    }
    if (titleField() != nullptr) {
        titleField()->setStringValue(titleForState(state));
    }
    enableButtons(true, true);
    if (cancelButton() != nullptr) {
        cancelButton()->setEnabled(true);
    }
    switch (state) {
        case 1:
            resetIntroductionView();
            break;
        case 2:
            resetInstallConverterView();
            break;
        case 3:
            if (old != 3) {
                failureCount_ = 0;
            }
            resetChallengeResponseView();
            break;
        case 4:
            resetIPAddressConnectView();
            break;
        case 5:
            resetUsernamePasswordView();
            break;
        case 8:
        case 9:
            if (forwardButton() != nullptr) {
                forwardButton()->setTitle(
                    Localized("@&!*@*@(msg.halvar.converter.assistant.finishButton)Finish"));
            }
            if (backButton() != nullptr) {
                backButton()->setEnabled(false);
            }
            if (cancelButton() != nullptr) {
                cancelButton()->setEnabled(false);
            }
            break;
        default:
            break;
    }
}

void KXConverterAssistant::goForward()
{
    if (forwardButton() != nullptr && forwardButton()->window() != nullptr) {
        forwardButton()->window()->makeFirstResponder(forwardButton());
    }
    switch (state_) {
        case 1:
            gotoState(2);
            break;
        case 2:
            gotoState(connectedViaPasscode_ ? 3 : 4);
            break;
        case 3:
            connectFromChallengeResponseState();
            break;
        case 4:
            connectFromIPAddressConnectState();
            break;
        case 5:
            connectFromUsernamePasswordState();
            break;
        default:
            break;
    }
}

void KXConverterAssistant::goBackward()
{
    waitingForConnectionResult_ = false;
    if (backButton() != nullptr && backButton()->window() != nullptr) {
        backButton()->window()->makeFirstResponder(backButton());
    }
    static const int kBack[] = {0, 0, 1, 2, 2, -1, 5, 0, 0, 0};
    int to = state_ >= 0 && state_ <= 9 ? kBack[state_] : 0;
    if (to == -1) {
        to = connectedViaPasscode_ ? 3 : 4;
    }
    if (to != 0) {
        gotoState(to);
    }
}

void KXConverterAssistant::cancel()
{
    waitingForConnectionResult_ = false;
    stopConverterBonjourBrowserIfNeeded();
}

void KXConverterAssistant::toggleConnectionPane(id)
{
    if (state_ == 3) {
        connectedViaPasscode_ = false;
        gotoState(4);
    } else if (state_ == 4) {
        connectedViaPasscode_ = true;
        gotoState(3);
    }
}

// Discovery.

void KXConverterAssistant::startConverterBonjourBrowserIfNeeded()
{
    if (browser_ != nullptr) {
        return;
    }
    browser_ = (new NSNetServiceBrowser)->init();
    browser_->setDelegate(this);
    browser_->searchForServicesOfType(KXConverterServiceType, "");
}

void KXConverterAssistant::stopConverterBonjourBrowserIfNeeded()
{
    if (browser_ != nullptr) {
        browser_->setDelegate(nullptr);
        browser_->stop();
        NSRelease(browser_);
        browser_ = nullptr;
    }
    for (auto *set : {&pending_, &resolved_}) {
        for (NSNetService *service : *set) {
            service->setDelegate(nullptr);
            service->stop();
            NSRelease(service);
        }
        set->clear();
    }
    serversChallengeSentTo_ = 0;
}

void KXConverterAssistant::removeService(std::vector<NSNetService *> &set, NSNetService *service)
{
    for (auto it = set.begin(); it != set.end(); ++it) {
        if ((*it)->isEqual(service)) {
            (*it)->setDelegate(nullptr);
            (*it)->stop();
            NSRelease(*it);
            set.erase(it);
            return;
        }
    }
}

void KXConverterAssistant::didFindService(NSNetService *service)
{
    if (service == nullptr) {
        return;
    }
    // A service announced again is the one already known.
    auto same = [&](NSNetService *s) { return s->isEqual(service); };
    if (std::any_of(pending_.begin(), pending_.end(), same) ||
        std::any_of(resolved_.begin(), resolved_.end(), same)) {
        return;
    }
    NSRetain(service);
    pending_.push_back(service);
    service->setDelegate(this);
    service->resolveWithTimeout(kResolveTimeout);
}

void KXConverterAssistant::netServiceDidResolveAddress(NSNetService *service)
{
    auto it = std::find(pending_.begin(), pending_.end(), service);
    if (it == pending_.end()) {
        return;
    }
    pending_.erase(it);
    service->setDelegate(nullptr);
    // An agent reached only by an address other than IPv4 cannot be paired with.
    if (ipAddressForResolvedNetService(service).empty()) {
        Log("%s: %s has no IPv4 address; skipped\n",
            "-[KXConverterAssistant netServiceDidResolveAddress:]", service->name().c_str());
        NSRelease(service);
        return;
    }
    resolved_.push_back(service);
    converterBonjourServiceFoundAndResolved();
    if (state_ == 3 && waitingForConnectionResult_) {
        sendChallengeResponseToServer(ipAddressForResolvedNetService(service));
    }
}

void KXConverterAssistant::netServiceDidNotResolve(NSNetService *service)
{
    removeService(pending_, service);
}

void KXConverterAssistant::didRemoveService(NSNetService *service)
{
    if (service == nullptr) {
        return;
    }
    removeService(pending_, service);
    removeService(resolved_, service);
    if (pending_.empty() && resolved_.empty()) {
        converterBonjourServiceRemovedLastService();
    }
}

void KXConverterAssistant::converterBonjourServiceRemovedLastService()
{
    if (state_ == 3) {
        waitingForConnectionResult_ = false;
        resetChallengeResponseView();
    }
}

std::string KXConverterAssistant::ipAddressForResolvedNetService(NSNetService *service) const
{
    return service != nullptr ? NSNetService_FirstIPv4Address(service->addresses()) : "";
}

// Pages 1 and 2.

void KXConverterAssistant::resetIntroductionView()
{
    enableButtons(false, true);
    startConverterBonjourBrowserIfNeeded();
}

void KXConverterAssistant::resetInstallConverterView()
{
    enableButtons(true, true);
    startConverterBonjourBrowserIfNeeded();
}

void KXConverterAssistant::Progress(NSProgressIndicator *indicator, NSTextField *text, bool shown,
                                    const std::string &label)
{
    indicator->setHidden(!shown);
    if (shown) {
        indicator->startAnimation(nullptr);
    } else {
        indicator->stopAnimation(nullptr);
    }
    text->setHidden(!shown);
    text->setStringValue(label);
}

// The passcode page.

void KXConverterAssistant::resetChallengeResponseView()
{
    waitingForConnectionResult_ = false;
    startConverterBonjourBrowserIfNeeded();
    crvLabel_->setHidden(true);
    crvVerificationCode_->setHidden(true);
    crvVerificationCode_->setEnabled(true);
    crvVerificationCode_->setStringValue("");
    crvManualEntry_->setEnabled(true);
    Progress(crvConnectionProgress_, crvConnectionProgressText_, false, "");
    Progress(crvSearchingProgress_, crvSearchingProgressText_, true,
             Localized("@&!*@*@(msg.halvar.converter.challengeResponse.lookingForPC)Looking for "
                       "your PC"));
    enableButtons(true, false);
    if (!resolved_.empty()) {
        converterBonjourServiceFoundAndResolved();
    }
}

void KXConverterAssistant::converterBonjourServiceFoundAndResolved()
{
    if (state_ != 3 || waitingForConnectionResult_) {
        return;
    }
    crvLabel_->setHidden(false);
    crvVerificationCode_->setHidden(false);
    crvVerificationCode_->setEnabled(true);
    crvVerificationCode_->setStringValue("");
    Progress(crvSearchingProgress_, crvSearchingProgressText_, false, "");
    enableButtons(true, true);
    if (crvVerificationCode_->window() != nullptr) {
        crvVerificationCode_->window()->makeFirstResponder(crvVerificationCode_);
    }
}

void KXConverterAssistant::connectFromChallengeResponseState()
{
    const std::string code = crvVerificationCode_->stringValue();
    if (code.size() != 4 || !std::all_of(code.begin(), code.end(), ::isdigit)) {
        showErrorWithErrorText(
            Localized("@&!*@*@(msg.halvar.converter.error.fullCodeNotEnteredText)Enter the full "
                      "code"),
            Localized("@&!*@*@(msg.halvar.converter.error.fullCodeNotEnteredInformativeText)Each "
                      "digit of the code must be entered"));
        return;
    }
    crvLabel_->setHidden(true);
    crvVerificationCode_->setEnabled(false);
    crvManualEntry_->setEnabled(false);
    Progress(crvConnectionProgress_, crvConnectionProgressText_, true,
             Localized("@&!*@*@(msg.halvar.converter.challengeResponseState.progressText)Sending "
                       "Passcode to PC"));
    enableButtons(true, false);
    waitingForConnectionResult_ = true;
    const std::vector<NSNetService *> agents = resolved_;
    for (NSNetService *service : agents) {
        sendChallengeResponseToServer(ipAddressForResolvedNetService(service));
    }
}

void KXConverterAssistant::sendChallengeResponseToServer(const std::string &hostAndPort)
{
    const size_t colon = hostAndPort.rfind(':');
    if (colon == std::string::npos) {
        return;
    }
    const int port = atoi(hostAndPort.c_str() + colon + 1);
    if (port <= 0 || port > 65535) {
        return;
    }
    serversChallengeSentTo_++;
    DUIChallengeCodeVerify(String(hostAndPort.substr(0, colon)), (uint16)port,
                           crvVerificationCode_->intValue(), this,
                           Sel("challengeResponseReceivedWithFailure:error:userInfo:"),
                           Sel("challengeResponseReceivedWithAddress:result:userInfo:"), nullptr);
}

void KXConverterAssistant::challengeResponseReceivedWithAddress(NSString *host, int result, id)
{
    if (result == 0) {
        serversChallengeSentTo_ = 0;
        ipAddress_ = Text(host);
        challengeResponseSucceeded();
        return;
    }
    challengeResponseReceivedWithFailure(false, nullptr, nullptr);
}

void KXConverterAssistant::challengeResponseReceivedWithFailure(bool cancelled, NSString *, id)
{
    // An answer after the count was reset (an acceptance, a stop of discovery) counts nothing.
    if (serversChallengeSentTo_ == 0) {
        return;
    }
    if (serversChallengeSentTo_-- == 1) {
        challengeResponseFailedWithErrorMessage(
            Localized("@&!*@*@(msg.halvar.converter.challengeResponseFailed.errorText)Unable to "
                      "find server."),
            cancelled);
    }
}

void KXConverterAssistant::challengeResponseSucceeded()
{
    if (!waitingForConnectionResult_) {
        return;
    }
    stopConverterBonjourBrowserIfNeeded();
    gotoState(5);
}

void KXConverterAssistant::challengeResponseFailedWithErrorMessage(const std::string &message, bool)
{
    if (!waitingForConnectionResult_) {
        return;
    }
    failureCount_++;
    if (failureCount_ < kMaxFailures) {
        showErrorWithErrorText(
            message, Localized("@&!*@*@(msg.halvar.converter.challangeResponseFailed."
                               "informativeText.incorrectCode)The code was incorrect, or the "
                               "correct server was not found. Try again."));
        gotoState(3);
    } else {
        showErrorWithErrorText(
            message, Localized("@&!*@*@(msg.halvar.converter.challangeResponseFailed."
                               "informativeText.tryManual)Enter the network information for the "
                               "server manually."));
        connectedViaPasscode_ = false;
        gotoState(4);
    }
}

// The manual address page.

void KXConverterAssistant::resetIPAddressConnectView()
{
    waitingForConnectionResult_ = false;
    ipvIPAddress_->setEnabled(true);
    ipvIPAddress_->setStringValue("");
    Progress(ipvConnectionProgress_, ipvConnectionProgressText_, false, "");
    enableButtons(true, true);
    if (ipvIPAddress_->window() != nullptr) {
        ipvIPAddress_->window()->makeFirstResponder(ipvIPAddress_);
    }
}

void KXConverterAssistant::connectFromIPAddressConnectState()
{
    const std::string text = ipvIPAddress_->stringValue();
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) {
        resetIPAddressConnectView();
        showErrorWithErrorText(
            Localized("@&!*@*@(msg.halvar.converter.error.enterIPOrHostnameText)Enter an IP "
                      "address or hostname."),
            Localized("@&!*@*@(msg.halvar.converter.error.enterIPOrHostnameInformativeText)An "
                      "valid IP address or hostname must be entered."));
        return;
    }
    ipvIPAddress_->setEnabled(false);
    Progress(ipvConnectionProgress_, ipvConnectionProgressText_, true, "");
    waitingForConnectionResult_ = false;
    enableButtons(true, false);
    ipAddress_ = text;
    gotoState(5);
}

// The log-in page.

void KXConverterAssistant::resetUsernamePasswordView()
{
    waitingForConnectionResult_ = false;
    crupPassword_->setStringValue("");
    for (NSTextField *f : {crupUsername_, crupPassword_, crupUsernameLabel_, crupPasswordLabel_}) {
        f->setHidden(false);
        f->setEnabled(true);
    }
    Progress(crupConnectionProgress_, crupProgressText_, false, "");
    enableButtons(true, true);
    if (crupUsername_->window() != nullptr) {
        crupUsername_->window()->makeFirstResponder(crupUsername_);
    }
}

DUIConverter *KXConverterAssistant::createConverterWithHostname(NSString *host, NSString *user,
                                                                NSString *password)
{
    auto *converter = new DUIConverter;
    converter->setServerHostname(host);
    converter->setServerUsername(user);
    converter->setServerPassword(password);
    setConverter(converter);
    converter->release();
    return converter;
}

void KXConverterAssistant::setConverter(DUIConverter *converter)
{
    NSRetain(converter);
    NSRelease(converter_);
    converter_ = converter;
}

void KXConverterAssistant::connectFromUsernamePasswordState()
{
    for (NSTextField *f : {crupUsername_, crupPassword_, crupUsernameLabel_, crupPasswordLabel_}) {
        f->setEnabled(false);
    }
    Progress(crupConnectionProgress_, crupProgressText_, true,
             Localized("@&!*@*@(msg.halvar.converter.queryProgressText)Logging in to your PC and "
                       "gathering information."));
    NSString *host = String(ipAddress_);
    NSString *user = String(crupUsername_->stringValue());
    NSString *password = String(crupPassword_->stringValue());
    DUIConverter *converter = createConverterWithHostname(host, user, password);
    waitingForConnectionResult_ = true;
    enableButtons(true, false);
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setAnyObject(converter, KXConverterUserInfoConverterKey);
    converter->queryPhysicalMachineWithHostname(
        host, user, password, this,
        Sel("usernamePasswordFailedWithErrorMessage:wasCancelled:userInfo:"),
        Sel("usernamePasswordSucceededWithGuestOSId:requiredBytesOfDiskSpace:userInfo:"), info);
}

void KXConverterAssistant::usernamePasswordSucceeded(NSString *guestOS, int64 requiredBytes,
                                                     id userInfo)
{
    auto *info = dynamic_cast<NSDictionary *>(userInfo);
    if (!waitingForConnectionResult_ || info == nullptr ||
        info->objectForKey(KXConverterUserInfoConverterKey) != converter_) {
        return;
    }
    username_ = crupUsername_->stringValue();
    password_ = crupPassword_->stringValue();
    guestOS_ = Text(guestOS);
    requiredSpaceInBytes_ = requiredBytes;
    resetUsernamePasswordView();
    gotoState(6);
}

void KXConverterAssistant::usernamePasswordFailed(NSString *message, bool, id userInfo)
{
    auto *info = dynamic_cast<NSDictionary *>(userInfo);
    if (!waitingForConnectionResult_ || info == nullptr ||
        info->objectForKey(KXConverterUserInfoConverterKey) != converter_) {
        return;
    }
    resetUsernamePasswordView();
    showErrorWithErrorText(
        Localized("@&!*@*@(msg.halvar.converter.error.connectionFailureErrorText)Converter failed "
                  "to connect to remote machine."),
        Text(message));
}

void KXConverterAssistant::showErrorWithErrorText(const std::string &message,
                                                  const std::string &information)
{
    auto *alert = new NSAlert;
    alert->setMessageText(message);
    alert->setInformativeText(information);
    NSWindow *window = assistantManager_ != nullptr ? assistantManager_->window() : nullptr;
    alert->beginSheetModalForWindow(window, this, Sel("alertDidEnd:returnCode:contextInfo:"),
                                    nullptr);
}

void KXConverterAssistant::alertDidEnd(NSAlert *alert, int)
{
    alert->window()->orderOut(nullptr);
    alert->release();
}
