// The package settings and the package records of a template.
#include <algorithm>
#include <memory>

#include "cuiGlobal.h"
#include "cuiKoruServer.h"
#include "cuiPackage.h"
#include "cuiPkgSettings.h"
#include "cuiVMKoruDUDO.h"

namespace cui {

namespace {

const char kRecords[] = "mvmt/mvmtConfig/mvmtConfigState/val/pkg/#/";

}  // namespace

VMKoruDUDO::PkgSettingsHolder::~PkgSettingsHolder()
{
    delete settings;
}

policy::PkgSettings *VMKoruDUDO::GetPkgSettings()
{
    if (mPkgSettings.settings == nullptr) {
        // Reads nothing: the sub-policies load when first asked for.
        mPkgSettings.settings = new policy::PkgSettings(mVM);
        mPkgSettings.settings->mChanged.connect(pkgSettingsChanged.make_slot());
    }
    return mPkgSettings.settings;
}

Package *VMKoruDUDO::NewPackage(const utf::string &elementPath, const utf::string &packageId)
{
    KORUServer *server = GetUseServer() ? GetServer() : nullptr;
    if (server != nullptr && server->PackageExists(packageId)) {
        return new ManagedPackage(mVM, elementPath);
    }
    return new Package(mVM, elementPath);
}

std::vector<Package *> VMKoruDUDO::GetPackages()
{
    std::vector<std::unique_ptr<Package>> made;
    dudo::ProxyContext records = mCtx[mPath + kRecords];
    for (dudo::ChildIterator it = records.Iterate(); it.IsValid(); ++it) {
        const utf::string element = mCtx->GetAbsPath(*it);
        made.emplace_back(NewPackage(element, utf::string(mCtx[element + "pkgid/"])));
    }
    std::stable_sort(made.begin(), made.end(), [](const auto &a, const auto &b) {
        return a->GetCreateTime() < b->GetCreateTime();
    });
    std::vector<Package *> packages;
    for (auto &package : made) {
        packages.push_back(package.release());
    }
    return packages;
}

Package *VMKoruDUDO::GetPackage(const utf::string &packageId)
{
    dudo::ProxyContext records = mCtx[mPath + kRecords];
    for (dudo::ChildIterator it = records.Iterate(); it.IsValid(); ++it) {
        const utf::string element = mCtx->GetAbsPath(*it);
        if (utf::string(mCtx[element + "pkgid/"]) == packageId) {
            return NewPackage(element, packageId);
        }
    }
    return nullptr;
}

}  // namespace cui
