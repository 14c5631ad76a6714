#include "cuiTeamNet.h"

#include <errno.h>
#include <stdlib.h>

#include <vector>

#include "castrelEvents.h"
#include "castrelHost.h"
#include "castrelLanSegment.h"
#include "castrelProperties.h"
#include "cuiText.h"
#include "vm_assert.h"

namespace cui {

namespace {

std::vector<TeamNet::ConnectionType> gConnectionTypes;
unsigned gUnlimitedIndex = 0;
unsigned gCustomIndex = 0;

// What atoi reads (white space, a sign, digits; 0 without digits), without its undefined
// overflow: a number beyond long comes back as LONG_MIN or LONG_MAX, outside every range
// checked here.
long LeadingNumber(const utf::string &text)
{
    errno = 0;
    return strtol(text.c_str(), nullptr, 10);
}

void AddConnectionType(const char *message, int bandwidth)
{
    gConnectionTypes.push_back({bandwidth, GetLocalString(message), bandwidth});
}

}  // namespace

TeamNet::TeamNet(QuibHandle handle) : mHandle(handle)
{
    Quib_AddRefHandleImpl(handle, nullptr, 0);
    if (Quib_SubscribeToEvents(handle, QUIB_EVENTTYPE_HANDLE_SAVED, &TeamNet::OnHandleEvent,
                               this) != QUIB_OK) {
        NOT_IMPLEMENTED();
    }
}

TeamNet::~TeamNet()
{
    if (mHandle.Get() != 0) {
        Quib_CancelEventSubscription(mHandle.Get(), QUIB_EVENTTYPE_HANDLE_SAVED,
                                     &TeamNet::OnHandleEvent, this);
    }
}

void TeamNet::OnHandleEvent(QuibHandle, int32, QuibHandle, void *clientData)
{
    static_cast<TeamNet *>(clientData)->changed.emit();
}

utf::string TeamNet::GetString(int propertyId) const
{
    char *text = nullptr;
    QuibError err = Quib_GetProperties(mHandle.Get(), propertyId, &text, 0);
    if (err != QUIB_OK) {
        throw castrel::Error(err);
    }
    utf::string value(text != nullptr ? text : "");
    Quib_FreeBuffer(text);
    return value;
}

int TeamNet::GetInt(int propertyId) const
{
    int32 value = 0;
    QuibError err = Quib_GetProperties(mHandle.Get(), propertyId, &value, 0);
    if (err != QUIB_OK) {
        throw castrel::Error(err);
    }
    return value;
}

void TeamNet::SetInt(int propertyId, int value)
{
    QuibError err = Quib_SetProperties(mHandle.Get(), propertyId, (int32)value, 0);
    if (err != QUIB_OK) {
        throw castrel::Error(err);
    }
}

utf::string TeamNet::GetId() const
{
    return GetString(NETWORK_ID);
}

utf::string TeamNet::GetName() const
{
    return GetString(NETWORK_NAME);
}

void TeamNet::SetName(const utf::string &name)
{
    QuibError err = Quib_SetProperties(mHandle.Get(), NETWORK_NAME, name.c_str(), 0);
    if (err != QUIB_OK) {
        throw castrel::Error(err);
    }
}

int TeamNet::GetBandwidth() const
{
    return GetInt(NETWORK_BANDWIDTH);
}

void TeamNet::SetBandwidth(int bandwidth)
{
    SetInt(NETWORK_BANDWIDTH, bandwidth);
}

int TeamNet::GetPacketLoss() const
{
    return GetInt(NETWORK_PERCENT_PACKET_LOSS_SIMULATED);
}

void TeamNet::SetPacketLoss(int loss)
{
    SetInt(NETWORK_PERCENT_PACKET_LOSS_SIMULATED, loss);
}

utf::string TeamNet::NewNetName(int n)
{
    return Format(GetLocalString("@&!*@*@(msg.cui.TeamNet.NewNetName)LAN %d").c_str(), n);
}

bool TeamNet::ValidateUserInput(const utf::string &name, const utf::string &bandwidthText,
                                const utf::string &packetLossText, utf::string *error)
{
    const long bandwidth = LeadingNumber(bandwidthText);
    const long loss = LeadingNumber(packetLossText);
    utf::string text;
    if (name.empty()) {
        text = GetLocalString(
            "@&!*@*@(msg.cui.TeamNet.Error.UserInput_NameSize)Please specify a name for the "
            "segment.");
    } else if (bandwidth < -1 || bandwidth > 10000000) {
        text = GetLocalString(
            "@&!*@*@(msg.cui.TeamNet.Error.UserInput_Bandwidth)Please specify a bandwidth limit "
            "in the range of 0 to 10,000,000 kilobits (10 gigabits) per second, or choose "
            "\"Unlimited Bandwidth\".");
    } else if (!packetLossText.empty() && loss >= 0 && loss <= 1000) {
        return true;
    } else {
        text = Format(GetLocalString("@&!*@*@(msg.cui.TeamNet.Error.UserInput_PacketLoss)Please "
                                     "specify a packet loss in the range of 0%% to 100%%.")
                          .c_str());
    }
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

utf::string TeamNet::GetNameNotUniqueText()
{
    return GetLocalString(
        "@&!*@*@(msg.cui.Team.Error.UserInput_NameUnique)The given name is already in use by "
        "another segment in this team. Please specify a different name.");
}

void TeamNet::InitConnectionTypes()
{
    if (!gConnectionTypes.empty()) {
        return;
    }
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_Modem28)Modem (28.8 Kbps)", 28);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_Modem56)Modem (56 Kbps)", 56);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_ISDN64)ISDN 1b (64 Kbps)", 64);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_ISDN128)ISDN 2b (128 Kbps)", 128);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_LeasedLine192)Leased Line (192 Kbps)", 192);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_LeasedLineT1)Leased Line T1 (1.544 Mbps)", 1544);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_Cable4M)Cable (4 Mbps)", 4000);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_Cable10M)Cable (10 Mbps)", 10000);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_LeasedLineT3)Leased Line T3 (45 Mbps)", 45000);
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_Cable100M)Cable (100 Mbps)", 100000);
    gUnlimitedIndex = gConnectionTypes.size();
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_Unrestricted)Unlimited", -1);
    gCustomIndex = gConnectionTypes.size();
    AddConnectionType("@&!*@*@(msg.cui.TeamNet.CT_Custom)Custom", 0);
}

unsigned TeamNet::GetNumConnectionTypes()
{
    InitConnectionTypes();
    return gConnectionTypes.size();
}

const TeamNet::ConnectionType *TeamNet::GetConnectionType(unsigned index)
{
    InitConnectionTypes();
    return index < gConnectionTypes.size() ? &gConnectionTypes[index] : nullptr;
}

unsigned TeamNet::FindConnectionTypeIndex(int bandwidth)
{
    InitConnectionTypes();
    for (unsigned i = 0; i < gConnectionTypes.size(); i++) {
        if (gConnectionTypes[i].bandwidth == bandwidth) {
            return i;
        }
    }
    return gCustomIndex;
}

unsigned TeamNet::GetUnlimitedConnectionTypeIndex()
{
    InitConnectionTypes();
    return gUnlimitedIndex;
}

unsigned TeamNet::GetCustomConnectionTypeIndex()
{
    InitConnectionTypes();
    return gCustomIndex;
}

}  // namespace cui
