// Address, mask, DNS-name, address-list and port texts as an administrator or a stored policy
// gives them, the first byte choosing the parser: a text is either accepted, and its canonical
// text is accepted again (and settles after one more round: an address ending in blanks before
// an empty mask loses them), or refused with one of the parsers' own errors.
#include <stdint.h>

#include <memory>
#include <string>

#include <glib.h>

#include "cuiNetworkAddress.h"
#include "fuzzSupport.h"

namespace {

using namespace cui::policy;

void Trap(bool fault)
{
    if (fault) {
        __builtin_trap();
    }
}

// The canonical text of a canonical text, which may not be refused.
template <class F>
utf::string Again(F canonical, const utf::string &text)
{
    try {
        return canonical(text);
    } catch (const cui::Error &) {
        __builtin_trap();
    }
}

utf::string AddressText(const utf::string &text)
{
    std::unique_ptr<NetworkAddress> address(NetworkAddress::Create(text));
    return address->ToString();
}

utf::string ListText(const utf::string &text)
{
    return AddressList(text).ToString();
}

void ParseAddress(const utf::string &text)
{
    std::unique_ptr<NetworkAddress> address(NetworkAddress::Create(text));
    const utf::string once = Again(AddressText, address->ToString());
    Trap(Again(AddressText, once) != once);
    if (auto *ip = dynamic_cast<IPAddress *>(address.get())) {
        Trap(!IPAddress::IsDottedQuad(ip->GetAddress()));
        ip->ToInAddr();
    }
}

void ParseList(const utf::string &text)
{
    const utf::string once = Again(ListText, ListText(text));
    Trap(Again(ListText, once) != once);
}

void ParsePorts(const utf::string &text)
{
    PortList ports(text);
    Trap(ports.ToString() != text);
    bool star = false;
    const int port = PortList::ParsePort(text, star);
    Trap(star ? port != -1 : port < 0 || port > 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size == 0) {
        return 0;
    }
    // Texts reach the parsers as valid UTF-8 (DUDO replaces what is not) without NULs.
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (bytes.find('\0') != std::string::npos || !g_utf8_validate(bytes.data(), -1, NULL)) {
        return 0;
    }
    const utf::string text(bytes.c_str());
    try {
        switch (data[0] % 6) {
            case 0:
                ParseAddress(text);
                break;
            case 1:
                SubnetMask::Validate(text);
                break;
            case 2:
                DNSAddress::Validate(text);
                break;
            case 3:
                ParseList(text);
                break;
            case 4:
                PortList::Validate(text);
                break;
            default:
                ParsePorts(text);
                break;
        }
    } catch (const BadAddress &e) {
        Trap(*e.what() == '\0');
    } catch (const BadPortList &e) {
        Trap(*e.what() == '\0');
    }
    return 0;
}
