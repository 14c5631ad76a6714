// The guest-OS table of the local host, read from the tables the host services publish under
// "cfgLimits/gosinfos/". Nothing is cached: every lookup walks the tree afresh.
#pragma once

#include <functional>

#include "cuiGuestOSTable.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"

namespace cui {

class GuestOSTableDUDO : public GuestOSTable {
public:
    // path: the host's DUDO path, ending in "/". A failure to use it throws dudo::Error.
    GuestOSTableDUDO(Host *host, const utf::string &path);
    ~GuestOSTableDUDO() override;

    // Nothing to load: done at once.
    void Load(const AbortSlot &abort, const DoneSlot &done) override;
    void GetVMMaxMemory(int hwVersion, const MaxMemorySlot &done, const AbortSlot &abort) override;
    GuestOSInfo GetGuestOSByKey(const utf::string &key, int configVersion) override;
    GuestOSInfo GetGuestOSByName(const utf::string &name, int configVersion) override;
    std::vector<GuestOSInfo> GetSupportedGuestOSes(bool supportedOnly, int configVersion) override;
    std::vector<GuestOSInfo> GetSupportedGuestOSesOfFamily(const utf::string &familyKey,
                                                           bool supportedOnly,
                                                           int configVersion) override;
    GuestOSFamilyInfo GetFamilyByKey(const utf::string &key, int configVersion) override;
    GuestOSFamilyInfo GetFamilyByName(const utf::string &name, int configVersion) override;
    std::vector<GuestOSFamilyInfo> GetFamilies(int configVersion) override;
    utf::string GetDefaultFamily(int configVersion) override;

private:
    // (family element, guest element) relative to the host path; true ends the walk.
    using GuestVisitor = std::function<bool(const utf::string &, const utf::string &)>;
    using FamilyVisitor = std::function<bool(const utf::string &)>;

    static utf::string TablePath(int configVersion);
    void WalkFamilies(int configVersion, const FamilyVisitor &visit);
    void WalkGuests(int configVersion, const GuestVisitor &visit);
    GuestOSInfo ReadGuestOSInfo(const utf::string &family, const utf::string &guest);
    GuestOSFamilyInfo ReadFamilyInfo(const utf::string &family, const utf::string &name);

    dudo::Ctx mCtx;
};

}  // namespace cui
