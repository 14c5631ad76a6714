#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "systemConfiguration.h"
#include "testSupport.h"

using ombrix::test::ScopedEnv;

namespace {

// Every proxy variable unset for the scope, so that the machine's own settings do not leak in.
class ProxyEnvTest : public testing::Test {
protected:
    ScopedEnv vars_[6] = {{"http_proxy", NULL},  {"HTTP_PROXY", NULL}, {"https_proxy", NULL},
                          {"HTTPS_PROXY", NULL}, {"no_proxy", NULL},   {"NO_PROXY", NULL}};
};

std::string Describe(SCDictionaryRef dict, const char *enableKey, const char *proxyKey,
                     const char *portKey)
{
    int32 enable = -1;
    if (!SCDictionary_GetInt32(dict, enableKey, &enable)) {
        return "no enable";
    }
    if (enable == 0) {
        return "off";
    }
    const char *host = SCDictionary_GetString(dict, proxyKey);
    std::string text = host != NULL ? host : "<no host>";
    int32 port;
    SCValueType type;
    if (SCDictionary_GetInt32(dict, portKey, &port)) {
        text += " " + std::to_string(port);
    } else if (SCDictionary_GetValueType(dict, portKey, &type)) {
        text += type == SC_VALUE_STRING
                    ? " text:" + std::string(SCDictionary_GetString(dict, portKey))
                    : " number out of range";
    } else {
        text += " <no port>";
    }
    return text;
}

std::string HttpProxy(SCDictionaryRef dict)
{
    return Describe(dict, kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPProxy,
                    kSCPropNetProxiesHTTPPort);
}

}  // namespace

TEST_F(ProxyEnvTest, HttpProxyVariableForms)
{
    struct {
        const char *value;
        const char *expected;
    } cases[] = {
        {NULL, "off"},
        {"", "off"},
        {"proxy.example:3128", "proxy.example 3128"},
        {"http://proxy.example:8080/", "proxy.example 8080"},
        {"HTTP://proxy.example", "proxy.example 80"},
        {"https://proxy.example", "proxy.example 443"},
        {"http://user:secret@proxy.example:3128", "proxy.example 3128"},
        {"http://[::1]:3128", "::1 3128"},
        {"socks5://proxy.example:1080", "off"},
        {"http://:3128", "off"},
        {"proxy.example:65535", "proxy.example 65535"},
        {"proxy.example:port", "proxy.example text:port"},
        {"proxy.example:99999999999", "proxy.example number out of range"},
    };
    for (const auto &c : cases) {
        ScopedEnv env("http_proxy", c.value);
        SCDictionaryRef dict = SCDynamicStoreCopyProxies(NULL);
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(HttpProxy(dict), c.expected) << (c.value ? c.value : "unset");
        SCDictionary_Release(dict);
    }
}

TEST_F(ProxyEnvTest, LowerCaseWinsAndEachSchemeHasItsKeys)
{
    ScopedEnv upper("HTTP_PROXY", "upper:1");
    ScopedEnv httpsUpper("HTTPS_PROXY", "secure:2");
    ScopedEnv noProxy("NO_PROXY", " localhost, .local ,,127.0.0.1 ");
    {
        SCDictionaryRef dict = SCDynamicStoreCopyProxies(NULL);
        EXPECT_EQ(HttpProxy(dict), "upper 1");
        EXPECT_EQ(Describe(dict, kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSProxy,
                           kSCPropNetProxiesHTTPSPort),
                  "secure 2");
        std::vector<std::string> exceptions;
        for (size_t i = 0; i < SCDictionary_GetListCount(dict, kSCPropNetProxiesExceptionsList);
             i++) {
            exceptions.push_back(
                SCDictionary_GetListItem(dict, kSCPropNetProxiesExceptionsList, i));
        }
        EXPECT_EQ(exceptions, (std::vector<std::string>{"localhost", ".local", "127.0.0.1"}));
        SCDictionary_Release(dict);
    }
    ScopedEnv lower("http_proxy", "lower:3");
    SCDictionaryRef dict = SCDynamicStoreCopyProxies(NULL);
    EXPECT_EQ(HttpProxy(dict), "lower 3");
    SCDictionary_Release(dict);
}

TEST_F(ProxyEnvTest, TestFixtureReplacesTheEnvironment)
{
    ScopedEnv env("http_proxy", "fromenv:1");
    SCDictionaryRef fixture = SCDictionary_Create();
    SCDictionary_SetNumber(fixture, kSCPropNetProxiesHTTPEnable, 1);
    SCDictionary_SetString(fixture, kSCPropNetProxiesHTTPProxy, "fixture");
    SCDictionary_SetNumber(fixture, kSCPropNetProxiesHTTPPort, 8);
    SCDynamicStore_SetTestProxies(fixture);
    SCDictionary_SetString(fixture, kSCPropNetProxiesHTTPProxy, "changed after");

    SCDictionaryRef dict = SCDynamicStoreCopyProxies(NULL);
    EXPECT_EQ(HttpProxy(dict), "fixture 8");
    SCDictionary_Release(dict);

    SCDynamicStore_SetTestProxies(NULL);
    EXPECT_EQ(SCDynamicStoreCopyProxies(NULL), nullptr);

    SCDynamicStore_ClearTestProxies();
    dict = SCDynamicStoreCopyProxies(NULL);
    EXPECT_EQ(HttpProxy(dict), "fromenv 1");
    SCDictionary_Release(dict);
    SCDictionary_Release(fixture);
}

TEST(SCDictionaryTest, TypedAccessRefusesOtherTypes)
{
    SCDictionaryRef dict = SCDictionary_Create();
    SCDictionary_SetString(dict, "s", "text");
    SCDictionary_SetNumber(dict, "n", 7);
    SCDictionary_AppendToList(dict, "l", "a");
    int32 n = 0;
    EXPECT_FALSE(SCDictionary_GetInt32(dict, "s", &n));
    EXPECT_FALSE(SCDictionary_GetInt32(dict, "missing", &n));
    EXPECT_EQ(SCDictionary_GetString(dict, "n"), nullptr);
    EXPECT_EQ(SCDictionary_GetListCount(dict, "s"), 0u);
    EXPECT_EQ(SCDictionary_GetListItem(dict, "l", 1), nullptr);
    SCDictionary_SetNumber(dict, "n", (int64)INT32_MAX + 1);
    EXPECT_FALSE(SCDictionary_GetInt32(dict, "n", &n));
    SCDictionary_SetNumber(dict, "n", INT32_MIN);
    EXPECT_TRUE(SCDictionary_GetInt32(dict, "n", &n));
    EXPECT_EQ(n, INT32_MIN);
    SCDictionary_Release(dict);
}

namespace {

// A folder laid out like the kernel's interface folder.
class InterfaceStoreTest : public testing::Test {
protected:
    InterfaceStoreTest() { SCDynamicStore_SetTestInterfaceRoot(root_.path().c_str()); }
    ~InterfaceStoreTest() override { SCDynamicStore_SetTestInterfaceRoot(NULL); }

    void AddInterface(const std::string &name, const char *type, const char *carrier,
                      const char *operstate)
    {
        const std::pair<const char *, const char *> files[] = {
            {"type", type}, {"carrier", carrier}, {"operstate", operstate}};
        for (const auto &[file, text] : files) {
            if (text != NULL) {
                root_.write(name + "/" + file, std::string(text) + "\n");
            }
        }
    }

    std::string Link(SCDynamicStoreRef store, const std::string &name)
    {
        std::string key = "State:/Network/Interface/" + name + "/Link";
        SCDictionaryRef link = SCDynamicStoreCopyValue(store, key.c_str());
        if (link == NULL) {
            return "no link";
        }
        int32 active = -1;
        std::string result = SCDictionary_GetInt32(link, kSCPropNetLinkActive, &active)
                                 ? std::to_string(active)
                                 : "no active";
        SCDictionary_Release(link);
        return result;
    }

    ombrix::test::TempDir root_;
};

TEST_F(InterfaceStoreTest, ListsInterfacesAndTheirLinks)
{
    AddInterface("lo", "772", "1", "unknown");
    AddInterface("eth1", "1", NULL, "down");  // carrier unreadable while down
    AddInterface("eth0", "1", "1", "up");
    AddInterface("tap0", "1", "0", "lowerlayerdown");
    AddInterface("odd", "1", NULL, "dormant");

    SCDynamicStoreRef store = SCDynamicStoreCreate("vnetlibPosix");
    ASSERT_NE(nullptr, store);
    SCDictionaryRef all = SCDynamicStoreCopyValue(store, kSCDynamicStoreNetworkInterfaceKey);
    ASSERT_NE(nullptr, all);
    std::vector<std::string> names;
    for (size_t i = 0; i < SCDictionary_GetListCount(all, kSCPropNetInterfaces); i++) {
        names.push_back(SCDictionary_GetListItem(all, kSCPropNetInterfaces, i));
    }
    SCDictionary_Release(all);
    EXPECT_EQ((std::vector<std::string>{"eth0", "eth1", "lo", "odd", "tap0"}), names);

    const std::pair<const char *, const char *> cases[] = {
        {"eth0", "1"},     {"eth1", "0"},       {"tap0", "0"},     {"odd", "no active"},
        {"lo", "no link"}, {"gone", "no link"}, {"..", "no link"}, {"a/b", "no link"},
    };
    for (const auto &[name, expected] : cases) {
        EXPECT_EQ(expected, Link(store, name)) << name;
    }
    EXPECT_EQ(nullptr, SCDynamicStoreCopyValue(store, "State:/Network/Interface//Link"));
    EXPECT_EQ(nullptr, SCDynamicStoreCopyValue(store, "State:/Network/Global/IPv4"));
    SCDynamicStore_Release(store);
}

TEST_F(InterfaceStoreTest, MissingFolderHasNoInterfaceKey)
{
    SCDynamicStore_SetTestInterfaceRoot((root_.path() + "/absent").c_str());
    SCDynamicStoreRef store = SCDynamicStoreCreate("vnetlibPosix");
    EXPECT_EQ(nullptr, SCDynamicStoreCopyValue(store, kSCDynamicStoreNetworkInterfaceKey));
    SCDynamicStore_Release(store);
    EXPECT_EQ(nullptr, SCDynamicStoreCreate(""));
}

TEST(InterfaceLinkText, CarrierWinsOverOperstate)
{
    const struct {
        const char *carrier;
        const char *operstate;
        int expected;
    } cases[] = {
        {"1", "down", 1}, {"0", "up", 0},   {NULL, "up", 1},       {NULL, "down", 0},
        {"x", "up", 1},   {"10", NULL, -1}, {NULL, "unknown", -1}, {NULL, NULL, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, SCDynamicStore_LinkActiveFromText(c.carrier, c.operstate))
            << (c.carrier ? c.carrier : "-") << "/" << (c.operstate ? c.operstate : "-");
    }
}

}  // namespace

namespace {

// One service per Ethernet-framed, modem and FireWire interface, typed from the uevent's
// DEVTYPE, with its setup keys; loopback and other link types have none.
TEST_F(InterfaceStoreTest, ServicesFollowTheInterfacesTypes)
{
    const struct {
        const char *name, *type, *devtype;
    } interfaces[] = {{"eth0", "1", nullptr},  {"wlan0", "1", "wlan"}, {"bond0", "1", "bond"},
                      {"eth0.7", "1", "vlan"}, {"br0", "1", "bridge"}, {"ppp0", "512", nullptr},
                      {"fw0", "24", nullptr},  {"lo", "772", nullptr}, {"sit0", "776", nullptr}};
    for (const auto &i : interfaces) {
        AddInterface(i.name, i.type, "1", "up");
        if (i.devtype != nullptr) {
            root_.write(std::string(i.name) + "/uevent",
                        std::string("INTERFACE=") + i.name + "\nDEVTYPE=" + i.devtype + "\n");
        }
    }
    SCPreferencesRef prefs = SCPreferencesCreate("Ombrix");
    ASSERT_TRUE(SCPreferences_HasCurrentSet(prefs));
    std::vector<std::string> seen;
    for (const SCNetworkServiceInfo &s : SCPreferences_CopyServices(prefs)) {
        seen.push_back(s.serviceID + " " + s.name + " " + s.bsdName + " " + s.interfaceType);
    }
    SCPreferences_Release(prefs);
    EXPECT_EQ((std::vector<std::string>{"bond0 bond0 bond0 Bond", "br0 br0 br0 bridge",
                                        "eth0 eth0 eth0 Ethernet", "eth0.7 eth0.7 eth0.7 VLAN",
                                        "fw0 fw0 fw0 FireWire", "ppp0 ppp0 ppp0 PPP",
                                        "wlan0 wlan0 wlan0 IEEE80211"}),
              seen);
    EXPECT_EQ(nullptr, SCPreferencesCreate(""));

    // A test value renames a service and hides another; clearing brings both back.
    SCDynamicStore_SetTestValue("Setup:/Network/Service/eth0", nullptr);
    SCDictionaryRef renamed = SCDictionary_Create();
    SCDictionary_SetString(renamed, kSCPropUserDefinedName, "Office");
    SCDynamicStore_SetTestValue("Setup:/Network/Service/wlan0", renamed);
    SCDictionary_Release(renamed);
    prefs = SCPreferencesCreate("Ombrix");
    std::vector<std::string> names;
    for (const SCNetworkServiceInfo &s : SCPreferences_CopyServices(prefs)) {
        names.push_back(s.name);
    }
    EXPECT_EQ((std::vector<std::string>{"bond0", "br0", "eth0.7", "fw0", "ppp0", "Office"}), names);
    SCDynamicStore_ClearTestValues();
    EXPECT_EQ(7u, SCPreferences_CopyServices(prefs).size());
    SCPreferences_Release(prefs);
}

// Keys match whole patterns; a bad pattern matches nothing.
TEST(DynamicStorePatterns, KeysMatchWholePatterns)
{
    const std::vector<std::string> patterns = {"State:/Network/Interface/.*/Link",
                                               "Setup:/Network/Service/.*", "(["};
    const std::pair<const char *, bool> cases[] = {
        {"State:/Network/Interface/en0/Link", true},
        {"State:/Network/Interface/en0/Link/x", false},
        {"xState:/Network/Interface/en0/Link", false},
        {"Setup:/Network/Service/abc/Interface", true},
        {"State:/Network/Global/IPv4", false},
    };
    for (const auto &[key, match] : cases) {
        EXPECT_EQ(match, SCDynamicStore_KeyMatches(key, patterns)) << key;
    }
}

// The kernel's link messages, laid out as rtnetlink sends them: a new link gives its link
// key, a link gone its service keys too; other messages, names that are not one component
// and cut messages give nothing.
TEST(DynamicStoreLinkMessages, NewAndRemovedLinksGiveTheirKeys)
{
    auto message = [](uint16_t type, const std::string &name) {
        std::string attr(4, '\0');
        const uint16_t attrLength = (uint16_t)(4 + name.size() + 1);
        const uint16_t ifname = 3;  // IFLA_IFNAME
        memcpy(&attr[0], &attrLength, 2);
        memcpy(&attr[2], &ifname, 2);
        attr += name + '\0';
        attr.resize((attr.size() + 3) & ~size_t(3), '\0');
        std::string body(16, '\0');  // struct ifinfomsg
        body += attr;
        std::string header(16, '\0');
        const uint32_t length = (uint32_t)(16 + body.size());
        memcpy(&header[0], &length, 4);
        memcpy(&header[4], &type, 2);
        return header + body;
    };
    const std::string bytes =
        message(16, "veth0") + message(17, "veth1") + message(20, "x") + message(16, "a/b");
    EXPECT_EQ((std::vector<std::string>{
                  "State:/Network/Interface/veth0/Link", "State:/Network/Interface/veth1/Link",
                  "Setup:/Network/Service/veth1", "Setup:/Network/Service/veth1/Interface"}),
              SCDynamicStore_KeysOfLinkMessages((const unsigned char *)bytes.data(), bytes.size()));
    const std::string one = message(16, "veth0");
    EXPECT_TRUE(SCDynamicStore_KeysOfLinkMessages((const unsigned char *)one.data(), one.size() - 8)
                    .empty());
}

}  // namespace
