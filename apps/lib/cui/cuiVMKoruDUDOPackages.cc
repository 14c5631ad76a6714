// The package settings and the package records of a template.
#include <algorithm>
#include <memory>

#include "cuiGlobal.h"
#include "cuiKoruServer.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "log.h"
#include "cuiPackage.h"
#include "cuiPkgSettings.h"
#include "cuiVMKoruDUDO.h"

namespace cui {

namespace {

const char kRecords[] = "mvmt/mvmtConfig/mvmtConfigState/val/pkg/#/";
const char kConfigReqArray[] = "mvmt/mvmtConfig/mvmtConfigState/req/#/";
// The request's elements start as copies of the configuration state.
const char kRequestRecords[] = "val/pkg/#/";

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
    const bool managed = server != nullptr && server->PackageExists(packageId);
    try {
        if (managed) {
            return new ManagedPackage(mVM, elementPath);
        }
        return new Package(mVM, elementPath);
    } catch (const dudo::Error &e) {
        // A record whose fields do not read makes no package; the others still do.
        Warning("VMKoruDUDO: package record %s skipped: %s\n", elementPath.c_str(), e.what());
        return nullptr;
    }
}

std::vector<Package *> VMKoruDUDO::GetPackages()
{
    std::vector<std::unique_ptr<Package>> made;
    bool withoutId = false;
    dudo::ProxyContext records = mCtx[mPath + kRecords];
    for (dudo::ChildIterator it = records.Iterate(); it.IsValid(); ++it) {
        const utf::string element = mCtx->GetAbsPath(*it);
        const utf::string packageId = mCtx[element + "pkgid/"];
        std::unique_ptr<Package> package(NewPackage(element, packageId));
        if (package != nullptr) {
            withoutId |= packageId.empty();
            made.push_back(std::move(package));
        }
    }
    if (withoutId) {
        std::vector<Package *> unsorted;
        for (auto &package : made) {
            unsorted.push_back(package.get());
        }
        AssignPackageIds(mVM, unsorted, false);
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

void VMKoruDUDO::AssignPackageIds(VM *, const std::vector<Package *> &packages, bool force)
{
    if (mPackageIdsAssigned && !force) {
        return;
    }
    mPackageIdsAssigned = true;
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(mPath + kConfigReqArray);
        std::vector<AssignedId> assigned;
        for (Package *package : packages) {
            if (!package->GetPkgId().empty()) {
                continue;
            }
            for (dudo::ChildIterator it = req.In(kRequestRecords).Iterate(); it.IsValid(); ++it) {
                // A record given an id in this pass is not taken twice.
                if (!utf::string(req.In(*it + "pkgid/")).empty() ||
                    utf::string(req.In(*it + "name/")) != package->GetName() ||
                    uint64(req.In(*it + "createTime/")) != package->GetCreateTime()) {
                    continue;
                }
                req.In(*it + "pkgid/") = package->NewPackageId();
                assigned.push_back({package->GetName(), package->GetCreateTime(),
                                    package->GetPkgId()});
                break;
            }
        }
        // The retry must not reach the packages: their owner may have deleted them.
        req->mRetrySignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::RequestPackageIds), assigned));
        req->Invoke();
    } catch (const Error &e) {
        Warning("VMKoruDUDO: package ids of %s not requested: %s\n", mPath.c_str(), e.what());
    }
}

void VMKoruDUDO::RequestPackageIds(const std::vector<AssignedId> &ids)
{
    try {
        dudoLayout::rpc::Req req = GetRpcMgr()->NewReq(mPath + kConfigReqArray);
        std::vector<bool> used(ids.size(), false);
        for (dudo::ChildIterator it = req.In(kRequestRecords).Iterate(); it.IsValid(); ++it) {
            if (!utf::string(req.In(*it + "pkgid/")).empty()) {
                continue;
            }
            const utf::string name = req.In(*it + "name/");
            const uint64 createTime = req.In(*it + "createTime/");
            for (size_t i = 0; i < ids.size(); i++) {
                if (!used[i] && ids[i].name == name && ids[i].createTime == createTime) {
                    req.In(*it + "pkgid/") = ids[i].id;
                    used[i] = true;
                    break;
                }
            }
        }
        req->mRetrySignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMKoruDUDO::RequestPackageIds), ids));
        req->Invoke();
    } catch (const Error &e) {
        Warning("VMKoruDUDO: package ids of %s not requested again: %s\n", mPath.c_str(),
                e.what());
    }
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
