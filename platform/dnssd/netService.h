// Network services announced on the local network: a browser tells its delegate of services of
// one type as they come and go, and a service tells its delegate when its addresses are known
// or cannot be found in time. Nothing announces services on this host; the announcements come
// from DNSSD_Announce (tests, stand-ins). Delegates are told on the run loop of the thread that
// started the search or the resolve, never inside the call. Main thread only.
//
// Delegate selectors: the browser's "netServiceBrowser:didFindService:moreComing:" and
// "netServiceBrowser:didRemoveService:moreComing:" (browser, service, BOOL); the service's
// "netServiceDidResolveAddress:" (service) and "netService:didNotResolve:" (service, error
// dictionary). A delegate that lacks one is not told.
#pragma once

#include <string>
#include <vector>

#include "foundationObject.h"

class NSNetService : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSNetService(std::string name, std::string type, std::string domain);
    // The same name and type.
    bool isEqual(id other) const override;

    const std::string &name() const { return name_; }
    const std::string &type() const { return type_; }
    const std::string &domain() const { return domain_; }
    // Socket addresses as the network gave them (struct sockaddr bytes), once resolved.
    const std::vector<std::string> &addresses() const { return addresses_; }
    // Not retained.
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }
    void resolveWithTimeout(double seconds);
    void stop();

private:
    friend struct DNSSDRegistry;
    const std::string name_;
    const std::string type_;
    const std::string domain_;
    std::vector<std::string> addresses_;
    id delegate_ = nullptr;
    bool resolving_ = false;
};

class NSNetServiceBrowser : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSNetServiceBrowser *init();

    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }
    // An empty domain: the default domains. Services already announced are found first.
    void searchForServicesOfType(const std::string &type, const std::string &domain);
    void stop();

protected:
    ~NSNetServiceBrowser() override;

private:
    friend struct DNSSDRegistry;
    id delegate_ = nullptr;
    std::string type_;
    bool searching_ = false;
};

// The first IPv4 address among the socket addresses as "a.b.c.d:port"; "" when none is one.
std::string NSNetService_FirstIPv4Address(const std::vector<std::string> &addresses);

// An announcement on the local network: the service, its addresses (sockaddr bytes) when it is
// resolved, and whether it resolves at all (else the resolve times out).
struct DNSSDAnnouncement {
    std::string name;
    std::string type;
    std::vector<std::string> addresses;
    bool resolves = true;
};
void DNSSD_Announce(const DNSSDAnnouncement &announcement);
void DNSSD_Withdraw(const std::string &name, const std::string &type);
// Every announcement withdrawn without telling anyone (between tests).
void DNSSD_Reset();
// Socket addresses for announcements.
std::string DNSSD_IPv4Address(const std::string &dotted, unsigned short port);
std::string DNSSD_IPv6Address(const std::string &text, unsigned short port);
