/*
 * Drives a browser and its services through announcements and compares everything the delegate was
 * told, in order. The listener logs one line per message and starts a resolve for each service it
 * finds, so an announcement normally leads to two lines. Between steps the run loop is pumped
 * until the expected number of lines is there, because no message arrives inside the call that
 * causes it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfRunLoop.h"
#include "netService.h"

namespace {

const char kType[] = "_test._tcp.";

// Records what the browser and the services tell, and resolves what it finds.
class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The type strings list the return value, the receiver, the selector and then the
        // arguments. arguments() starts after the selector, so index 0 is the sender and index 1
        // the service.
        static const NSClassInfo info(
            "DNSSDTestListener", &NSObject::Class(),
            {{"netServiceBrowser:didFindService:moreComing:", "v@:@@c",
              [](id self, NSInvocation &inv) {
                  auto *service = dynamic_cast<NSNetService *>(inv.arguments()[1].object);
                  auto *l = static_cast<Listener *>(self);
                  l->seen.push_back("found " + service->name());
                  // The browser's queued block lets go of the service once it has been delivered;
                  // this reference lasts until the listener is destroyed.
                  NSRetain(service);
                  l->held.push_back(service);
                  service->setDelegate(self);
                  // Short enough for the timeout to arrive within the wait of one RunUntil call.
                  service->resolveWithTimeout(0.2);
                  return NSArgument();
              }},
             {"netServiceBrowser:didRemoveService:moreComing:", "v@:@@c",
              [](id self, NSInvocation &inv) {
                  static_cast<Listener *>(self)->seen.push_back(
                      "removed " + dynamic_cast<NSNetService *>(inv.arguments()[1].object)->name());
                  return NSArgument();
              }},
             {"netServiceDidResolveAddress:", "v@:@",
              [](id self, NSInvocation &inv) {
                  auto *service = dynamic_cast<NSNetService *>(inv.arguments()[0].object);
                  static_cast<Listener *>(self)->seen.push_back(
                      "resolved " + service->name() + " " +
                      NSNetService_FirstIPv4Address(service->addresses()));
                  return NSArgument();
              }},
             {"netService:didNotResolve:", "v@:@@", [](id self, NSInvocation &inv) {
                  static_cast<Listener *>(self)->seen.push_back(
                      "unresolved " +
                      dynamic_cast<NSNetService *>(inv.arguments()[0].object)->name());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    ~Listener() override
    {
        for (NSNetService *s : held) {
            // The service does not retain its delegate, so the pointer is cleared in case
            // something else keeps the service longer.
            s->setDelegate(nullptr);
            NSRelease(s);
        }
    }
    std::vector<std::string> seen;
    std::vector<NSNetService *> held;
};

// Pumps at most 60 turns of 0.02 seconds, about 1.2 seconds, and stops early at n lines. Running
// out is no failure here; the comparison afterwards shows it.
void RunUntil(const std::vector<std::string> &seen, size_t n)
{
    for (int i = 0; i < 60 && seen.size() < n; i++) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
    }
}

}  // namespace

// Announced services are found first, later ones as they come; an address resolves to the first
// IPv4 one (none for an IPv6-only agent), a service that does not resolve times out, and a
// withdrawn one is removed; a stopped browser tells nothing more.
TEST(NSNetServiceBrowser, FindsResolvesTimesOutAndRemoves)
{
    NSAutoreleasePool pool;
    DNSSD_Reset();
    DNSSD_Announce(
        {"first", kType, {DNSSD_IPv6Address("::1", 9), DNSSD_IPv4Address("127.0.0.1", 4321)}});
    DNSSD_Announce({"other type", "_other._tcp.", {DNSSD_IPv4Address("10.0.0.1", 1)}});
    auto *listener = new Listener;
    auto *browser = (new NSNetServiceBrowser)->init();
    browser->setDelegate(listener);
    browser->searchForServicesOfType(kType, "");
    RunUntil(listener->seen, 2);
    DNSSD_Announce({"six only", kType, {DNSSD_IPv6Address("fe80::1", 7)}});
    DNSSD_Announce({"silent", kType, {}, false});
    // The two lines so far, two finds, one resolve and one timeout make 6. The IPv6-only service
    // logs an empty address, hence the trailing space in the expected text.
    RunUntil(listener->seen, 6);
    DNSSD_Withdraw("first", kType);
    RunUntil(listener->seen, 7);
    EXPECT_EQ((std::vector<std::string>{"found first", "resolved first 127.0.0.1:4321",
                                        "found six only", "found silent", "resolved six only ",
                                        "unresolved silent", "removed first"}),
              listener->seen);
    browser->stop();
    DNSSD_Announce({"late", kType, {}});
    // An eighth line should not come, so this uses up all the turns to give a stray message time
    // to show.
    RunUntil(listener->seen, 8);
    EXPECT_EQ(7u, listener->seen.size());
    // The browser goes before the listener, whose pointer it holds without a reference.
    browser->release();
    listener->release();
    DNSSD_Reset();
}
