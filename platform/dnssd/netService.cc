/*
 * Keeps a registry of announcements in the process and turns changes to it into delegate messages.
 * Announcing or withdrawing updates the map first and then goes to the searching browsers of that
 * type, while a new search replays the matching entries already in the map. Messages are queued on
 * the current run loop or sent from a timer, and searching_ or resolving_ is checked again at
 * delivery, so a stop() in between silences them. The registry holds plain browser pointers, which
 * is why a browser must take itself out before it dies.
 */
#include "netService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>

#include "cfRunLoop.h"
#include "foundationValues.h"

namespace {

// The arguments are those after the receiver and the selector. A null target or one that lacks the
// selector is skipped, which makes each delegate method optional.
void Tell(id target, const char *selector, std::vector<NSArgument> arguments)
{
    SEL sel = sel_registerName(selector);
    if (target == nullptr || !target->respondsToSelector(sel)) {
        return;
    }
    NSInvocation invocation(sel, std::move(arguments));
    invocation.invokeWithTarget(target);
}

// Runs fn on the current run loop later, with obj kept alive until then.
void Later(id obj, std::function<void()> fn)
{
    // The holder is captured only for its lifetime: fn carries raw pointers to obj, which would
    // dangle if the last reference went before the block ran.
    CFRunLoopPerformFunction(CFRunLoopGetCurrent(), kCFRunLoopDefaultMode,
                             [kept = NSHolder<NSObject>(obj), fn] { fn(); });
}

}  // namespace

struct DNSSDRegistry {
    // Keyed by name and type, so one name may exist under two types, and announcing the same pair
    // again replaces the entry.
    std::map<std::pair<std::string, std::string>, DNSSDAnnouncement> announced;
    std::vector<NSNetServiceBrowser *> browsers;  // searching, not retained

    static DNSSDRegistry &Get()
    {
        // Never deleted, so a browser destroyed while the program exits can still call stop() on
        // it.
        static DNSSDRegistry *registry = new DNSSDRegistry;
        return *registry;
    }
    static void Found(NSNetServiceBrowser *browser, const DNSSDAnnouncement &a, bool removed)
    {
        // Each message gets a fresh service object, even a removal, so a delegate has to match
        // services with isEqual and not by pointer.
        NSHolder<NSNetService> service = NSAdopt(new NSNetService(a.name, a.type, "local."));
        Later(browser, [browser, service, removed] {
            // The delegate is read here and not when queued, so one set or cleared in the meantime
            // takes effect.
            if (browser->searching_) {
                Tell(browser->delegate_,
                     removed ? "netServiceBrowser:didRemoveService:moreComing:"
                             : "netServiceBrowser:didFindService:moreComing:",
                     {NSArgument::Object(browser), NSArgument::Object(service.get()),
                      NSArgument::Integer(0)});
            }
        });
    }
    void Broadcast(const DNSSDAnnouncement &a, bool removed)
    {
        // Found only queues work, so no delegate runs inside this loop and changes the vector
        // under it.
        for (NSNetServiceBrowser *browser : browsers) {
            if (browser->type_ == a.type) {
                Found(browser, a, removed);
            }
        }
    }
};

const NSClassInfo &NSNetService::Class()
{
    static const NSClassInfo info("NSNetService", &NSObject::Class(), {});
    return info;
}
NS_REGISTER_CLASS(NSNetService);

NSNetService::NSNetService(std::string name, std::string type, std::string domain)
    : name_(std::move(name)), type_(std::move(type)), domain_(std::move(domain))
{
}

bool NSNetService::isEqual(id other) const
{
    // Null or an object of another class fails the cast and compares unequal; the domain plays no
    // part.
    auto *service = dynamic_cast<NSNetService *>(other);
    return service != nullptr && service->name_ == name_ && service->type_ == type_;
}

void NSNetService::resolveWithTimeout(double seconds)
{
    resolving_ = true;
    DNSSDRegistry &registry = DNSSDRegistry::Get();
    auto it = registry.announced.find({name_, type_});
    // The registry is looked up once, at the call. An unknown service and one marked as not
    // resolving both go on to the timer.
    if (it != registry.announced.end() && it->second.resolves) {
        // Copied, so a withdrawal before the block runs does not change what is delivered.
        std::vector<std::string> addresses = it->second.addresses;
        Later(this, [this, addresses] {
            if (resolving_) {
                // Cleared before the delegate is told, so a new resolve started from inside the
                // callback keeps its own flag.
                resolving_ = false;
                addresses_ = addresses;
                Tell(delegate_, "netServiceDidResolveAddress:", {NSArgument::Object(this)});
            }
        });
        return;
    }
    // The context below has no retain or release callbacks, so the timer itself does not keep its
    // info pointer alive.
    NSRetain(this);  // the timer's callback releases it
    CFRunLoopTimerContext context = {};
    context.info = this;
    // An interval of 0 makes the timer fire once, so the reference is released once.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent() + seconds, 0, 0, 0,
        [](CFRunLoopTimerRef, void *info) {
            auto *service = static_cast<NSNetService *>(info);
            if (service->resolving_) {
                service->resolving_ = false;
                NSMutableDictionary *error = NSMutableDictionary::dictionary();
                error->setObject(NSNumber::numberWithInt(-72007), "NSNetServicesErrorCode");
                Tell(service->delegate_, "netService:didNotResolve:",
                     {NSArgument::Object(service), NSArgument::Object(error)});
            }
            NSRelease(service);  // the reference the timer was given
        },
        &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
    // The run loop holds its own reference to the timer until it has fired.
    CFRelease(timer);
}

void NSNetService::stop()
{
    resolving_ = false;
}

const NSClassInfo &NSNetServiceBrowser::Class()
{
    static const NSClassInfo info("NSNetServiceBrowser", &NSObject::Class(), {});
    return info;
}
NS_REGISTER_CLASS(NSNetServiceBrowser);

NSNetServiceBrowser *NSNetServiceBrowser::init()
{
    return this;
}

NSNetServiceBrowser::~NSNetServiceBrowser()
{
    stop();
}

void NSNetServiceBrowser::searchForServicesOfType(const std::string &type, const std::string &)
{
    // Leaves the list first, so a repeated search does not enter this browser twice and double its
    // messages.
    stop();
    type_ = type;
    searching_ = true;
    DNSSDRegistry &registry = DNSSDRegistry::Get();
    registry.browsers.push_back(this);
    for (const auto &entry : registry.announced) {
        if (entry.second.type == type) {
            DNSSDRegistry::Found(this, entry.second, false);
        }
    }
}

void NSNetServiceBrowser::stop()
{
    searching_ = false;
    auto &browsers = DNSSDRegistry::Get().browsers;
    // Has no effect when the browser is not listed, so stop() may be called repeatedly.
    browsers.erase(std::remove(browsers.begin(), browsers.end(), this), browsers.end());
}

std::string NSNetService_FirstIPv4Address(const std::vector<std::string> &addresses)
{
    for (const std::string &bytes : addresses) {
        // The length has to be checked before the copy. An IPv6 address is long enough to pass and
        // is then dropped by its family.
        if (bytes.size() < sizeof(struct sockaddr_in)) {
            continue;
        }
        struct sockaddr_in in;
        // Copied out because the string's bytes need not be aligned for a sockaddr_in.
        memcpy(&in, bytes.data(), sizeof in);
        if (in.sin_family != AF_INET) {
            continue;
        }
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &in.sin_addr, dotted, sizeof dotted);
        return std::string(dotted) + ":" + std::to_string(ntohs(in.sin_port));
    }
    return "";
}

void DNSSD_Announce(const DNSSDAnnouncement &announcement)
{
    DNSSDRegistry &registry = DNSSDRegistry::Get();
    registry.announced[{announcement.name, announcement.type}] = announcement;
    registry.Broadcast(announcement, false);
}

void DNSSD_Withdraw(const std::string &name, const std::string &type)
{
    DNSSDRegistry &registry = DNSSDRegistry::Get();
    auto it = registry.announced.find({name, type});
    if (it == registry.announced.end()) {
        return;
    }
    // Copied because erasing destroys the entry that the broadcast still needs.
    const DNSSDAnnouncement gone = it->second;
    registry.announced.erase(it);
    registry.Broadcast(gone, true);
}

void DNSSD_Reset()
{
    // Browsers stay listed, so a running search still hears of later announcements.
    DNSSDRegistry::Get().announced.clear();
}

std::string DNSSD_IPv4Address(const std::string &dotted, unsigned short port)
{
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    inet_pton(AF_INET, dotted.c_str(), &in.sin_addr);
    // The length is given explicitly because the structure contains zero bytes.
    return std::string(reinterpret_cast<const char *>(&in), sizeof in);
}

std::string DNSSD_IPv6Address(const std::string &text, unsigned short port)
{
    struct sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr);
    return std::string(reinterpret_cast<const char *>(&in6), sizeof in6);
}
