// Address, mask, DNS-name and port-list texts as an administrator types them: what is
// accepted, its canonical text, and the one message a refusal carries.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cuiNetworkAddress.h"

namespace {

using cui::policy::AddressList;
using cui::policy::BadAddress;
using cui::policy::BadDNSAddress;
using cui::policy::BadIPAddress;
using cui::policy::BadPortList;
using cui::policy::IPAddress;
using cui::policy::NetworkAddress;
using cui::policy::PortList;

// The English texts of the messages, up to where they differ.
const char kEmpty[] = "Invalid address. The address cannot be empty.";
const char kWhitespace[] = "Invalid address. The address cannot consist of only whitespace.";
const char kWhitespaceIP[] = "Invalid IP address. The address cannot consist of only whitespace.";
const char kBadIP[] = ": Incorrectly formatted IP address.";
const char kBadCIDR[] = "Incorrectly formatted subnet mask.The mask must be between 0 and 32.";
const char kBadDotted[] = "Incorrectly formatted subnet mask.The mask must consist of 4 bytes";
const char kInvalidDotted[] = "Invalid subnet mask.";
const char kTooLong[] = "Invalid address. A DNS address cannot exceed 255 characters in length";
const char kEmptyLabel[] = "Invalid DNS address.";
const char kLabelTooLong[] = "Invalid DNS address. A DNS label cannot be longer than 63";
const char kStartChar[] = "Invalid DNS address. A DNS label must begin with an alphabet";
const char kInvalidChar[] = ": Invalid DNS address. A DNS address can only consist of";
const char kEndChar[] = "Invalid DNS address. A DNS address must end with an alphanumeric";

enum Kind { OK, ADDRESS, IP, DNS };

std::string Labels(int count, int length)
{
    std::string name;
    for (int i = 0; i < count; i++) {
        name += (i ? "." : "") + std::string(length, 'a' + i % 26);
    }
    return name;
}

struct AddressCase {
    std::string text;
    Kind kind;
    std::string result;  // the canonical text, or the start of the message
    bool whole = false;  // the message is exactly result
};

void ExpectMessage(const AddressCase &c, const char *what)
{
    if (c.whole) {
        EXPECT_EQ(c.result, what);
    } else {
        EXPECT_EQ(0u, std::string(what).find(c.result)) << what;
    }
}

// What NetworkAddress::Create makes of a text.
void Check(const AddressCase &c)
{
    SCOPED_TRACE("\"" + c.text + "\"");
    try {
        std::unique_ptr<NetworkAddress> address(NetworkAddress::Create(c.text.c_str()));
        ASSERT_EQ(OK, c.kind) << address->ToString().c_str();
        EXPECT_EQ(c.result, address->ToString().c_str());
    } catch (const BadIPAddress &e) {
        EXPECT_EQ(IP, c.kind) << e.what();
        ExpectMessage(c, e.what());
    } catch (const BadDNSAddress &e) {
        EXPECT_EQ(DNS, c.kind) << e.what();
        ExpectMessage(c, e.what());
    } catch (const BadAddress &e) {
        EXPECT_EQ(ADDRESS, c.kind) << e.what();
        EXPECT_EQ(c.result, e.what());
    }
}

TEST(CuiNetworkAddressTest, AddressesAreCheckedAndCanonical)
{
    const AddressCase cases[] = {
        {"10.0.0.0/8", OK, "10.0.0.0/8"},
        {"  10.0.0.0/8 \t", OK, "10.0.0.0/8"},
        {"10.0.0.0/", OK, "10.0.0.0"},
        {"10.0.0.0/33", IP, kBadCIDR, true},
        {"10.0.0.0/-1", IP, kBadCIDR, true},
        {"10.0.0.0/99999999999", IP, kBadCIDR, true},
        {"10.0.0.0/4294967304", IP, kBadCIDR, true},
        {"10.0.0.0/abc", OK, "10.0.0.0/abc"},
        {"10.0.0.0/ 24", OK, "10.0.0.0/ 24"},
        {"10.0.0.0/255.0.255.0", IP, kInvalidDotted, true},
        {"10.0.0.0/255.255.0.0", OK, "10.0.0.0/255.255.0.0"},
        {"10.0.0.0/255.255", IP, kInvalidDotted, true},
        {"10.0.0.0/0.0.0.0", OK, "10.0.0.0/0.0.0.0"},
        {"10.0.0.0/255.255.255.255", OK, "10.0.0.0/255.255.255.255"},
        {"10.0.0.0/1.2.3.x", IP, kBadDotted},
        // The mask is looked at before the address.
        {"1.2.3.4.5/40", IP, kBadCIDR, true},
        {"1.2.3.4.5", IP, std::string("1.2.3.4.5") + kBadIP},
        // The count is read up to its first other character.
        {"10.0.0.0/8/8", OK, "10.0.0.0/8/8"},
        {"10.1", OK, "10.1"},
        {"010.0x1.3", OK, "010.0x1.3"},
        {"255.255.255.255", OK, "255.255.255.255"},
        {"1abc", IP, std::string("1abc") + kBadIP},
        {"", ADDRESS, kEmpty},
        {"   ", ADDRESS, kWhitespace},
        {"server", OK, "server"},
        {"a-b.c1", OK, "a-b.c1"},
        {" server.example ", OK, "server.example"},
        {"-ab", DNS, kStartChar, true},
        {"ab-", DNS, kEndChar},
        {"a_b.c", DNS, std::string("a_b") + kInvalidChar},
        {"a\xc3\xa9.c", DNS, std::string("a\xc3\xa9") + kInvalidChar},
        {"a..b", DNS, kEmptyLabel, true},
        {"a.b.", DNS, kEmptyLabel, true},
        {Labels(1, 63), OK, Labels(1, 63)},
        {Labels(1, 64), DNS, kLabelTooLong},
        // 4 labels of 63 and 3 dots: 255 characters.
        {Labels(4, 63), OK, Labels(4, 63)},
        {Labels(4, 63) + "b", DNS, kTooLong, true},
    };
    for (const AddressCase &c : cases) {
        Check(c);
    }
}

TEST(CuiNetworkAddressTest, TheKindFactoriesRefuseBlankTexts)
{
    for (const char *blank : {"", "  \t"}) {
        SCOPED_TRACE(blank);
        try {
            delete IPAddress::Create(blank);
            ADD_FAILURE();
        } catch (const BadIPAddress &e) {
            EXPECT_STREQ(kWhitespaceIP, e.what());
        }
        EXPECT_THROW(delete cui::policy::DNSAddress::Create(blank), BadDNSAddress);
    }
    std::unique_ptr<IPAddress> ip(IPAddress::Create(" 10.0.0.1/24 "));
    EXPECT_STREQ("10.0.0.1", ip->GetAddress().c_str());
    EXPECT_TRUE(ip->HasMask());
    EXPECT_STREQ("24", ip->GetMask().ToString().c_str());
    // Network order: the first octet is the lowest byte on this host.
    EXPECT_EQ(0x0100000Au, ip->ToInAddr());
}

TEST(CuiNetworkAddressTest, SubnetMaskSetKeepsTheOldTextOnRefusal)
{
    cui::policy::SubnetMask mask("16");
    EXPECT_THROW(mask.Set("255.0.255.0"), BadIPAddress);
    EXPECT_STREQ("16", mask.ToString().c_str());
}

TEST(CuiNetworkAddressTest, AddressListsJoinCanonicalEntries)
{
    AddressList list;
    list.Assign("10.0.0.1,  server.example , 10.0.0.0/8 ");
    EXPECT_EQ(3u, list.Count());
    EXPECT_STREQ("10.0.0.1, server.example, 10.0.0.0/8", list.ToString().c_str());

    // Not atomic: what came before the empty piece stays.
    try {
        list.Assign("10.0.0.2,,10.0.0.3");
        ADD_FAILURE();
    } catch (const BadAddress &e) {
        EXPECT_STREQ(kEmpty, e.what());
    }
    EXPECT_STREQ("10.0.0.2", list.ToString().c_str());
    EXPECT_THROW(list.Assign("10.0.0.2, ,10.0.0.3"), BadAddress);

    list.Assign("  ");
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_STREQ("", list.ToString().c_str());

    list.Assign("a.example, b.example, a.example");
    list.Remove("a.example");
    list.Remove("c.example");
    EXPECT_STREQ("b.example", list.ToString().c_str());
    list.Add(" 10.9.9.9 ");
    EXPECT_TRUE(list.Equals(AddressList("b.example,10.9.9.9")));
}

TEST(CuiNetworkAddressTest, PortSpecificationsAreCheckedAndKeptAsTyped)
{
    const char kBadPort[] = "Invalid port number: ";
    const struct {
        std::string text;
        std::string message;  // empty: accepted; else the start of the message
    } cases[] = {
        {"80", ""},
        {"*", ""},
        {"1000-2000", ""},
        {"80-80", ""},
        {" 80 , 443 ,8080", ""},
        {"", ""},
        {"-80", ""},
        {"80,,443", ""},
        {"0", ""},
        {"65535", ""},
        {"80-", "80-: Start of port range must be less than the end of the port range."},
        {"90-80", "90-80: Start of port range"},
        {"*-80", "*-80: You cannot specify * with a range."},
        {"80-*", "80-*: You cannot specify * with a range."},
        {"65536",
         "Invalid port number: 65536\nThe port specification has to be '*' or a number "
         "between 0 and 65535"},
        {"99999999999999999999", std::string(kBadPort) + "99999999999999999999\nThe port "
                                                         "specification has to be '*' or a "
                                                         "number between 0 and 65535"},
        {"8a", "Invalid port number: 8a\nThe port specification has to be '*' or a number"},
        {"80-8a", "Invalid port number: 8a\n"},
        {"+80", "Invalid port number: +80\n"},
        {"1-2-3", "Invalid port number: 2-3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        try {
            PortList ports(c.text.c_str());
            EXPECT_EQ("", c.message);
            EXPECT_EQ(c.text, ports.ToString().c_str());
        } catch (const BadPortList &e) {
            EXPECT_EQ(0u, std::string(e.what()).find(c.message)) << e.what();
            EXPECT_NE("", c.message) << e.what();
        }
    }
}

TEST(CuiNetworkAddressTest, SixtyFourPortPiecesAreTheLimit)
{
    std::string list;
    for (int i = 1; i <= 64; i++) {
        list += (i > 1 ? "," : "") + std::to_string(i);
    }
    PortList ports(list.c_str());
    try {
        ports.Set((list + ",65").c_str());
        ADD_FAILURE();
    } catch (const BadPortList &e) {
        EXPECT_STREQ("The maximum number of ports that can be specified for a rule is 64.",
                     e.what());
    }
    EXPECT_EQ(list, ports.ToString().c_str());
    // Every piece is checked before the count.
    try {
        ports.Set((list + ",x").c_str());
        ADD_FAILURE();
    } catch (const BadPortList &e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Invalid port number: x")) << e.what();
    }
    bool star = false;
    EXPECT_EQ(-1, PortList::ParsePort(" * ", star));
    EXPECT_TRUE(star);
    EXPECT_EQ(0, PortList::ParsePort("", star));
    EXPECT_FALSE(star);
}

}  // namespace
