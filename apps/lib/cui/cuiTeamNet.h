// One private LAN segment of a team, over the automation library's segment handle, and the
// services the team editor uses for segments: default names, the input check and the
// connection-type presets.
#pragma once

#include <sigc++/sigc++.h>

#include "castrelWrappers.h"
#include "dudoObject.h"
#include "utfString.h"

namespace cui {

class TeamNet : public dudo::RefCounter, public sigc::trackable {
public:
    // A connection-type preset offered for the bandwidth.
    struct ConnectionType {
        int id;  // the bandwidth
        utf::string name;
        int bandwidth;  // kilobits per second; -1 unlimited, 0 custom
    };

    // Takes a reference of its own on handle and listens to its change event.
    explicit TeamNet(QuibHandle handle);
    ~TeamNet() override;

    QuibHandle GetHandle() const { return mHandle.Get(); }
    // The getters and setters throw castrel::Error when the library refuses.
    virtual utf::string GetId() const;
    utf::string GetName() const;
    void SetName(const utf::string &name);
    int GetBandwidth() const;
    void SetBandwidth(int bandwidth);
    int GetPacketLoss() const;
    void SetPacketLoss(int loss);

    static utf::string NewNetName(int n);
    // False with one error text (when error is not null) for the first field that fails.
    static bool ValidateUserInput(const utf::string &name, const utf::string &bandwidth,
                                  const utf::string &packetLoss, utf::string *error);
    static utf::string GetNameNotUniqueText();

    static unsigned GetNumConnectionTypes();
    // Null for an index past the table.
    static const ConnectionType *GetConnectionType(unsigned index);
    // The first preset of that bandwidth, else the Custom one.
    static unsigned FindConnectionTypeIndex(int bandwidth);
    static unsigned GetUnlimitedConnectionTypeIndex();
    static unsigned GetCustomConnectionTypeIndex();

    sigc::signal<void> changed;

protected:
    // A segment without a handle, for doubles that answer the getters themselves.
    TeamNet() = default;

private:
    static void InitConnectionTypes();
    static void OnHandleEvent(QuibHandle handle, int32 eventType, QuibHandle moreInfo,
                              void *clientData);
    utf::string GetString(int propertyId) const;
    int GetInt(int propertyId) const;
    void SetInt(int propertyId, int value);

    castrel::Handle mHandle;
};

}  // namespace cui
