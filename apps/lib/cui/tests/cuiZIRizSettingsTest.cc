// The host network settings of templates made by the host services: the NAT subnet with its
// refusals, the adapter rule's media type, substring and negation, saved through
// "savePolicySet" below the host policy state and read back; a stored subnet that is not a
// subnet address refused by the accessor, the set's reload and the editor's save.
#include <string>

#include "cuiNetworkAddress.h"
#include "cuiPolicySetEditable.h"
#include "cuiSubPolicyFixture.h"
#include "cuiZIRizSettings.h"

namespace {

using cui::policy::BadIPAddress;
using cui::policy::IPAddress;
using cui::policy::ZIRizSettings;

// Ends in a slash so that node names can be appended directly; loading, saving and reading back
// all use this prefix.
const std::string kHost = "hostPolicyState/policySet/";

class CuiZIRizSettingsTest : public CuiSubPolicyTest {};

TEST_F(CuiZIRizSettingsTest, AnEmptySubnetLoadsAsZeroIsTheDefaultAndIsSavedEmpty)
{
    MakeTemplate();
    auto set = FreshSet();
    ZIRizSettings *network = set->GetZIRizSettings();
    EXPECT_EQ(S(set->GetHostPolicyStatePath()) + "policySet/", S(network->GetPath()));
    // An empty stored text reads as the address "0", which stands for the default subnet.
    EXPECT_EQ("0", S(network->GetDesiredNATSubnet()));
    EXPECT_TRUE(network->UsesDefaultNATSubnet());
    EXPECT_TRUE(network->UsesDefaultAdapter());
    EXPECT_EQ("", S(network->GetSummary()));
    // Another subnet is stored after the set has loaded, so the empty text found below must have
    // been written by the save. It also shows that the default goes back as "" and not as "0".
    Store(kHost, {{"desiredNATSubnet/", "10.1.2.0"}});
    SaveWith(network, kHost);
    EXPECT_EQ("", Get(Node(kHost + "desiredNATSubnet")));
}

// A refused address leaves the subnet as it was.
TEST_F(CuiZIRizSettingsTest, OnlyASubnetAddressWithoutMaskIsAccepted)
{
    MakeTemplate();
    auto set = FreshSet();
    ZIRizSettings *network = set->GetZIRizSettings();
    const std::string lastByte = "The last byte of the subnet address must be 0.";
    const std::string mask = "You cannot specify a mask for the subnet address.";
    const struct {
        const char *text;
        std::string error;
    } rows[] = {
        {"192.168.77.0", ""},          {"192.168.77.1", lastByte},    {"192.168.77.0/24", mask},
        {"192.168.77.1/24", lastByte}, {"255.255.255.255", lastByte}, {"10.0.0.0", ""},
    };
    std::string current = "0";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        std::string error;
        try {
            network->SetDesiredNATSubnet(IPAddress(row.text));
        } catch (const BadIPAddress &e) {
            error = e.what();
        }
        EXPECT_EQ(row.error, error);
        if (row.error.empty()) {
            current = row.text;
        }
        EXPECT_EQ(current, S(network->GetDesiredNATSubnet()));
        EXPECT_EQ(current == "0", network->UsesDefaultNATSubnet());
    }
    SaveWith(network, kHost);
    EXPECT_EQ("10.0.0.0", Get(Node(kHost + "desiredNATSubnet")));
    // Read through a new set, so the value comes from the store and not from the object that saved
    // it.
    EXPECT_EQ("10.0.0.0", S(FreshSet()->GetZIRizSettings()->GetDesiredNATSubnet()));
}

TEST_F(CuiZIRizSettingsTest, EveryMediaTypeWordLoadsAsItsIndexAndIsSavedBack)
{
    MakeTemplate();
    // The position of a word is the number GetMediaType returns for it, so the order matters:
    // "wired" is 1 and "preferWireless" is 4.
    const char *const words[] = {"default", "wired", "wireless", "preferWired", "preferWireless"};
    for (int index = 0; index < 5; index++) {
        SCOPED_TRACE(words[index]);
        Store(kHost, {{"ziriz0/mediaType/", words[index]}});
        auto set = FreshSet();
        ZIRizSettings *network = set->GetZIRizSettings();
        EXPECT_EQ(index, network->GetMediaType());
        EXPECT_EQ(index == 0, network->UsesDefaultAdapter());
        // Overwrites the stored word with a different one after loading; for "wired" at index 1
        // that is "wireless". A save that wrote nothing would then fail the next check.
        Store(kHost, {{"ziriz0/mediaType/", index == 1 ? "wireless" : "wired"}});
        SaveWith(network, kHost);
        EXPECT_EQ(words[index], Get(Node(kHost + "ziriz0/mediaType")));
    }
}

// The negation alone leaves the default adapter; a media type or a substring does not.
TEST_F(CuiZIRizSettingsTest, TheAdapterRuleIsTheDefaultWithoutMediaTypeAndSubstring)
{
    MakeTemplate();
    const struct {
        const char *mediaType, *substring, *negate;
        bool isDefault;
    } rows[] = {
        {"default", "", "1", true},
        {"default", "", "0", true},
        {"wired", "", "0", false},
        {"default", "en0", "0", false},
        {"preferWireless", "wlan", "1", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.mediaType) + " [" + row.substring + "] " + row.negate);
        Store(kHost, {{"ziriz0/mediaType/", row.mediaType},
                      {"ziriz0/adapterSubstring/", row.substring},
                      {"ziriz0/negateMatch/", row.negate}});
        auto set = FreshSet();
        ZIRizSettings *network = set->GetZIRizSettings();
        EXPECT_EQ(row.substring, S(network->GetAdapterSubstring()));
        EXPECT_EQ(std::string(row.negate) == "1", network->GetNegateMatch());
        EXPECT_EQ(row.isDefault, network->UsesDefaultAdapter());
        // With no subnet stored, the adapter rule alone decides whether the set has host policies,
        // so a negation by itself is not one.
        EXPECT_EQ(row.isDefault, !set->HasHostPolicies());
        // Clears the negation as well, even in the first row where the rule already counts as the
        // default: its "1" must be saved as "0".
        network->ResetAdapter();
        EXPECT_TRUE(network->UsesDefaultAdapter());
        SaveWith(network, kHost);
        EXPECT_EQ("default", Get(Node(kHost + "ziriz0/mediaType")));
        EXPECT_EQ("", Get(Node(kHost + "ziriz0/adapterSubstring")));
        EXPECT_EQ("0", Get(Node(kHost + "ziriz0/negateMatch")));
    }
}

TEST_F(CuiZIRizSettingsTest, ADesiredSubnetIsAHostPolicy)
{
    MakeTemplate();
    Store(kHost, {{"desiredNATSubnet/", "192.168.77.0"}});
    EXPECT_TRUE(FreshSet()->HasHostPolicies());
    // Emptying the subnet removes the policy again; a fresh set is made for each check so that it
    // loads the text just stored.
    Store(kHost, {{"desiredNATSubnet/", ""}});
    EXPECT_FALSE(FreshSet()->HasHostPolicies());
}

// The schema keeps the subnet as free text: what is stored there may not be a subnet.
TEST_F(CuiZIRizSettingsTest, AStoredSubnetThatIsRefusedMakesTheAccessorThrowAndLeavesNoPolicy)
{
    MakeTemplate();
    const struct {
        const char *stored;
        const char *error;
    } rows[] = {
        {"192.168.77.1", "The last byte of the subnet address must be 0."},
        {"192.168.77.0/24", "You cannot specify a mask for the subnet address."},
        {"subnet", "subnet: Incorrectly formatted IP address."},
        {"10.0.0.0/99", "mask"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored);
        Store(kHost, {{"desiredNATSubnet/", row.stored}});
        auto set = FreshSet();
        // Asked twice, because a first refusal must not leave a half-loaded object behind that the
        // second call would return.
        for (int attempt = 0; attempt < 2; attempt++) {
            try {
                set->GetZIRizSettings();
                ADD_FAILURE() << "accepted";
            } catch (const BadIPAddress &e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find(row.error)) << e.what();
            }
        }
        // Loading the set and asking for host policies both reach the stored subnet, so neither
        // may hide the refusal or answer as if there were no policy.
        EXPECT_THROW(set->Load(), BadIPAddress);
        EXPECT_THROW(set->HasHostPolicies(), BadIPAddress);
    }
}

// The editor's save reports the refusal through its abort slot instead of throwing.
TEST_F(CuiZIRizSettingsTest, TheEditorsSaveOfARefusedStoredSubnetAborts)
{
    MakeTemplate();
    Store(kHost, {{"desiredNATSubnet/", "192.168.77.1"}});
    // Declared before the editable, which is created from its address and therefore has to be
    // destroyed first.
    cui::policy::MVMTPolicySet set(vm.get());
    std::unique_ptr<cui::policy::PolicySetEditable> editable(
        cui::policy::PolicySetEditable::Create(&set));
    Outcome o;
    editable->Save(AbortInto(o), DoneInto(o));
    // The outcome arrives through the slots, so the event loop runs until one of them has been
    // called; o must live until then.
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    EXPECT_EQ(1, o.aborts);
    EXPECT_EQ("The last byte of the subnet address must be 0.", o.error);
    // The aborted save leaves the stored text as it was, neither cleared nor corrected.
    EXPECT_EQ("192.168.77.1", Get(Node(kHost + "desiredNATSubnet")));
}

}  // namespace
