/*
 * Turns typed addresses, address lists and port specifications into checked text and throws a
 * localised error for what it refuses. NetworkAddress::Create picks an IP address or a DNS name by
 * the first character, and AddressList sends each comma-separated piece through it, storing the
 * text the parsed object gives back. PortList validates its pieces but keeps the whole text as it
 * came. The character helpers at the top do not depend on the locale.
 */
#include "cuiNetworkAddress.h"

#include <arpa/inet.h>

#include <climits>
#include <memory>

#include "cuiText.h"

namespace cui::policy {

namespace {

const int kMaxPort = 65535;
const size_t kMaxPortPieces = 64;
const size_t kMaxDNSName = 255;
const size_t kMaxDNSLabel = 63;

// The C library's classes in the "C" locale: nothing beyond ASCII belongs to them.
bool IsLetter(gunichar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(gunichar c)
{
    return c >= '0' && c <= '9';
}
bool IsSpace(gunichar c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

utf::string Message(const char *message)
{
    return cui::GetLocalString(message);
}

// A bit count read as atoi reads it, but a count beyond int is refused instead of
// overflowing; false then.
bool ReadBitCount(const utf::string &text, long long &count)
{
    // Only ASCII bytes take part, so the bytes serve.
    const char *c = text.c_str();
    while (IsSpace(static_cast<unsigned char>(*c))) {
        c++;
    }
    bool negative = false;
    if (*c == '+' || *c == '-') {
        negative = *c == '-';
        c++;
    }
    count = 0;
    for (; IsDigit(static_cast<unsigned char>(*c)); c++) {
        count = count * 10 + (*c - '0');
        // Tested after every digit: the previous count was at most INT_MAX, so multiplying it by
        // ten cannot overflow the long long.
        if (count > INT_MAX) {
            return false;
        }
    }
    count = negative ? -count : count;
    return true;
}

void ThrowBadCIDRMask()
{
    throw BadIPAddress(
        Message("@&!*@*@(msg.cui.policy.badCIDRMask)Incorrectly formatted subnet "
                "mask.The mask must be between 0 and 32."));
}

}  // namespace

NetworkAddress *NetworkAddress::Create(const utf::string &text)
{
    if (text.empty()) {
        throw BadAddress(
            Message("@&!*@*@(msg.cui.policy.emptyAddress)Invalid address. The "
                    "address cannot be empty."));
    }
    const utf::string trimmed = text.trim();
    if (trimmed.empty()) {
        throw BadAddress(
            Message("@&!*@*@(msg.cui.policy.whitespaceAddress)Invalid address. The "
                    "address cannot consist of only whitespace."));
    }
    // A DNS label has to begin with a letter, so sending every text with a leading digit to
    // IPAddress loses no name that DNSAddress would accept.
    if (IsDigit(trimmed[0])) {
        return new IPAddress(trimmed);
    }
    return new DNSAddress(trimmed);
}

SubnetMask::SubnetMask(const utf::string &text)
{
    Set(text);
}

void SubnetMask::Set(const utf::string &text)
{
    Validate(text);
    mText = text;
}

// An empty text passes and means no mask. Without a dot the text is read as a bit count from 0 to
// 32; with one it must be a dotted mask whose one bits all come first.
void SubnetMask::Validate(const utf::string &text)
{
    if (text.empty()) {
        return;
    }
    if (text.find('.') == utf::string::npos) {
        long long count = 0;
        if (!ReadBitCount(text, count) || count < 0 || count > 32) {
            ThrowBadCIDRMask();
        }
        return;
    }
    if (!IPAddress::IsDottedQuad(text)) {
        throw BadIPAddress(
            Message("@&!*@*@(msg.cui.policy.badDottedMask)Incorrectly formatted "
                    "subnet mask.The mask must consist of 4 bytes separated by "
                    "periods."));
    }
    uint32 mask = ntohl(inet_addr(text.c_str()));
    while (mask & 0x80000000u) {
        mask <<= 1;
    }
    if (mask != 0) {
        throw BadIPAddress(
            Message("@&!*@*@(msg.cui.policy.invalidDottedMask)Invalid subnet mask."));
    }
}

IPAddress::IPAddress(const utf::string &text) : mAddress(text)
{
    const utf::string::size_type slash = text.find('/');
    if (slash != utf::string::npos) {
        mMask.Set(text.substr(slash + 1));
        mAddress = text.substr(0, slash);
    }
    if (!IsDottedQuad(mAddress)) {
        throw BadIPAddress(cui::Format(
            Message("@&!*@*@(msg.cui.policy.badIPAddress)%s: Incorrectly formatted IP address. "
                    "The IP address must consist of 4 bytes separated by periods.")
                .c_str(),
            text.c_str()));
    }
}

IPAddress *IPAddress::Create(const utf::string &text)
{
    const utf::string trimmed = text.trim();
    if (trimmed.empty()) {
        throw BadIPAddress(
            Message("@&!*@*@(msg.cui.policy.whitespaceIPAddress)Invalid IP "
                    "address. The address cannot consist of only whitespace."));
    }
    return new IPAddress(trimmed);
}

bool IPAddress::IsDottedQuad(const utf::string &text)
{
    return inet_addr(text.c_str()) != INADDR_NONE || text == "255.255.255.255";
}

utf::string IPAddress::ToString() const
{
    return HasMask() ? mAddress + "/" + mMask.ToString() : mAddress;
}

uint32 IPAddress::ToInAddr() const
{
    return inet_addr(mAddress.c_str());
}

DNSAddress::DNSAddress(const utf::string &text)
{
    Validate(text);
    mName = text;
}

DNSAddress *DNSAddress::Create(const utf::string &text)
{
    const utf::string trimmed = text.trim();
    if (trimmed.empty()) {
        throw BadDNSAddress(
            Message("@&!*@*@(msg.cui.policy.whitespaceDNSAddress)Invalid DNS "
                    "address. The address cannot consist of only whitespace."));
    }
    return new DNSAddress(trimmed);
}

// An empty name is let through here; both Create functions turn blank text away before a
// DNSAddress is built.
void DNSAddress::Validate(const utf::string &name)
{
    if (name.empty()) {
        return;
    }
    if (name.length() > kMaxDNSName) {
        throw BadDNSAddress(
            Message("@&!*@*@(msg.cui.policy.addrTooLong)Invalid address. A DNS "
                    "address cannot exceed 255 characters in length"));
    }
    for (const utf::string &label : name.split(".")) {
        ValidateLabel(label);
    }
}

void DNSAddress::ValidateLabel(const utf::string &label)
{
    if (label.empty()) {
        throw BadDNSAddress(Message("@&!*@*@(msg.cui.policy.emptyDNSLabel)Invalid DNS address."));
    }
    if (label.length() > kMaxDNSLabel) {
        throw BadDNSAddress(
            Message("@&!*@*@(msg.cui.policy.dnsLabelTooLong)Invalid DNS address. "
                    "A DNS label cannot be longer than 63 characters"));
    }
    if (!IsLetter(label[0])) {
        throw BadDNSAddress(
            Message("@&!*@*@(msg.cui.policy.dnsLabelStartChar)Invalid DNS "
                    "address. A DNS label must begin with an alphabet"));
    }
    for (utf::string::size_type i = 1; i < label.length(); i++) {
        const gunichar c = label[i];
        if (!IsLetter(c) && !IsDigit(c) && c != '-') {
            throw BadDNSAddress(cui::Format(
                Message("@&!*@*@(msg.cui.policy.dnsLabelInvalidChar)%s: Invalid DNS address. A "
                        "DNS address can only consist of alphanumeric characters . or -")
                    .c_str(),
                label.c_str()));
        }
    }
    // The loop has let through only letters, digits and hyphens, so this refuses a trailing
    // hyphen, as in "ab-". In a one-letter label the last character is also the first and passes.
    const gunichar last = label[label.length() - 1];
    if (!IsLetter(last) && !IsDigit(last)) {
        throw BadDNSAddress(
            Message("@&!*@*@(msg.cui.policy.dnsLabelInvalidEndChar)Invalid DNS "
                    "address. A DNS address must end with an alphanumeric "
                    "character"));
    }
}

AddressList::AddressList(const utf::string &text)
{
    Assign(text);
}

void AddressList::Assign(const utf::string &text)
{
    mEntries.clear();
    Append(text);
}

void AddressList::Append(const utf::string &text)
{
    // Blank text adds nothing, so Assign with it empties the list; Add throws for the same text.
    const utf::string trimmed = text.trim();
    if (trimmed.empty()) {
        return;
    }
    for (const utf::string &piece : trimmed.split(",")) {
        mEntries.push_back(Canonicalize(piece));
    }
}

void AddressList::Add(const utf::string &address)
{
    mEntries.push_back(Canonicalize(address));
}

void AddressList::Remove(const utf::string &text)
{
    mEntries.remove(text);
}

utf::string AddressList::ToString() const
{
    return cui::JoinStrings({mEntries.begin(), mEntries.end()}, ", ");
}

utf::string AddressList::Canonicalize(const utf::string &address)
{
    std::unique_ptr<NetworkAddress> parsed(NetworkAddress::Create(address));
    return parsed->ToString();
}

PortList::PortList(const utf::string &text)
{
    Set(text);
}

void PortList::Set(const utf::string &text)
{
    Validate(text);
    mText = text;
}

void PortList::Validate(const utf::string &text)
{
    if (text.empty()) {
        return;
    }
    const std::vector<utf::string> pieces = text.split(",");
    // Pieces are checked before they are counted, so a malformed piece is reported ahead of the
    // limit.
    for (const utf::string &piece : pieces) {
        ValidateSpec(piece);
    }
    if (pieces.size() > kMaxPortPieces) {
        throw BadPortList(cui::Format(
            Message("@&!*@*@(msg.cui.policy.numPortsExceeded)The maximum number of ports that "
                    "can be specified for a rule is %d.")
                .c_str(),
            static_cast<int>(kMaxPortPieces)));
    }
}

// Splits at the first dash: "80-90" gives 80 and 90. In "1-2-3" the end part is "2-3", which
// ParsePort refuses because of its dash. A piece without a dash only has to parse as a port or
// "*".
void PortList::ValidateSpec(const utf::string &piece)
{
    const utf::string::size_type dash = piece.find('-');
    if (dash == utf::string::npos) {
        bool isStar = false;
        ParsePort(piece, isStar);
        return;
    }
    bool startStar = false;
    bool endStar = false;
    const int start = ParsePort(piece.substr(0, dash), startStar);
    const int end = ParsePort(piece.substr(dash + 1), endStar);
    // Has to come before the order test, since a star parses as -1: "*-80" would slip past start >
    // end, and "80-*" would be reported as a reversed range.
    if (startStar || endStar) {
        throw BadPortList(cui::Format(
            Message("@&!*@*@(msg.cui.policy.badPortRange)%s: You cannot specify * with a range.")
                .c_str(),
            piece.c_str()));
    }
    if (start > end) {
        throw BadPortList(cui::Format(Message("@&!*@*@(msg.cui.policy.badPortRangeStart)%s: "
                                              "Start of port range must be less than the end of "
                                              "the port range.")
                                          .c_str(),
                                      piece.c_str()));
    }
}

int PortList::ParsePort(const utf::string &text, bool &isStar)
{
    isStar = false;
    const utf::string trimmed = text.trim();
    if (trimmed == "*") {
        isStar = true;
        return -1;
    }
    // The running value is capped at 65536: "999999" goes 9, 99, 999, 9999, 65536, 65536. However
    // many digits follow, it neither overflows nor drops back into range.
    long long port = 0;
    for (const gunichar c : trimmed) {
        if (!IsDigit(c)) {
            throw BadPortList(cui::Format(
                Message("@&!*@*@(msg.cui.policy.badPort)Invalid port number: %s\nThe port "
                        "specification has to be '*' or a number")
                    .c_str(),
                text.c_str()));
        }
        // Past the limit the value only needs to stay above it.
        port = std::min<long long>(port * 10 + (c - '0'), kMaxPort + 1);
    }
    // Reached only when the whole text is digits, so "99999x" is reported as not being a number
    // instead of as out of range.
    if (port > kMaxPort) {
        throw BadPortList(cui::Format(
            Message("@&!*@*@(msg.cui.policy.portOutOfRange)Invalid port number: %s\nThe port "
                    "specification has to be '*' or a number between %d and %d")
                .c_str(),
            text.c_str(), 0, kMaxPort));
    }
    return static_cast<int>(port);
}

}  // namespace cui::policy
