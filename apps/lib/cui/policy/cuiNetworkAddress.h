// Addresses, address lists and port specifications as an administrator types them: each
// validated into one canonical text, every refusal a localised error.
#pragma once

#include <list>

#include "cuiError.h"
#include "utfString.h"

namespace cui::policy {

class BadAddress : public cui::Error {
public:
    using cui::Error::Error;
};

class BadIPAddress : public BadAddress {
public:
    using BadAddress::BadAddress;
};

class BadDNSAddress : public BadAddress {
public:
    using BadAddress::BadAddress;
};

class BadPortList : public cui::Error {
public:
    using cui::Error::Error;
};

class NetworkAddress {
public:
    virtual ~NetworkAddress() = default;
    // An IP address when the trimmed text starts with a digit, else a DNS name; the caller
    // owns the result.
    static NetworkAddress *Create(const utf::string &text);
    virtual utf::string ToString() const = 0;
};

// The mask part of an IP address: empty, a bit count or a dotted mask.
class SubnetMask {
public:
    SubnetMask() = default;
    explicit SubnetMask(const utf::string &text);

    // Leaves the old text when the new one is refused.
    void Set(const utf::string &text);
    static void Validate(const utf::string &text);
    const utf::string &ToString() const { return mText; }

private:
    utf::string mText;
};

class IPAddress : public NetworkAddress {
public:
    // "address[/mask]"; the mask is checked first.
    explicit IPAddress(const utf::string &text);

    static IPAddress *Create(const utf::string &text);
    // What inet_addr accepts, and the all-ones address it cannot tell from its error.
    static bool IsDottedQuad(const utf::string &text);

    utf::string ToString() const override;
    const utf::string &GetAddress() const { return mAddress; }
    const SubnetMask &GetMask() const { return mMask; }
    bool HasMask() const { return !mMask.ToString().empty(); }
    // inet_addr of the address text: network order, all ones when it does not convert.
    uint32 ToInAddr() const;

private:
    utf::string mAddress;
    SubnetMask mMask;
};

class DNSAddress : public NetworkAddress {
public:
    explicit DNSAddress(const utf::string &text);

    static DNSAddress *Create(const utf::string &text);
    static void Validate(const utf::string &name);
    static void ValidateLabel(const utf::string &label);

    utf::string ToString() const override { return mName; }

private:
    utf::string mName;
};

// Canonical address texts in the order they were added; its text joins them with ", ".
class AddressList {
public:
    AddressList() = default;
    explicit AddressList(const utf::string &text);
    virtual ~AddressList() = default;
    AddressList(const AddressList &) = default;
    AddressList &operator=(const AddressList &) = default;

    // Not atomic: the pieces before a refused one stay.
    void Assign(const utf::string &text);
    void Append(const utf::string &text);
    void Add(const utf::string &address);
    // Every entry equal to the text; none is no error.
    void Remove(const utf::string &text);
    utf::string ToString() const;
    bool Equals(const AddressList &other) const { return ToString() == other.ToString(); }
    size_t Count() const { return mEntries.size(); }
    bool IsEmpty() const { return mEntries.empty(); }

    static utf::string Canonicalize(const utf::string &address);

private:
    std::list<utf::string> mEntries;
};

// "port", "start-end" or "*" pieces separated by commas, kept as typed.
class PortList {
public:
    PortList() = default;
    explicit PortList(const utf::string &text);

    // Leaves the old text when the new one is refused.
    void Set(const utf::string &text);
    static void Validate(const utf::string &text);
    static void ValidateSpec(const utf::string &piece);
    // The port number, -1 for "*" (isStar set).
    static int ParsePort(const utf::string &text, bool &isStar);
    const utf::string &ToString() const { return mText; }

private:
    utf::string mText;
};

}  // namespace cui::policy
