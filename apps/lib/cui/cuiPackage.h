// The package records of a managed-VM template: one element of the template's
// "mvmt/mvmtConfig/mvmtConfigState/val/pkg/" array each, read once when the object is made.
// Only the notes (and, for a package a management server knows, its enabled flag) change,
// and only through requests to the host services.
#pragma once

#include <sigc++/sigc++.h>

#include "cuiError.h"
#include "dudoLayoutReq.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class VM;

class Package : public sigc::trackable {
public:
    // path: the record element's absolute path, ending in "/". Throws dudo::Error when a key
    // cannot be read or does not parse.
    Package(VM *vm, const utf::string &path);
    virtual ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    // Writes the notes when they changed; done runs before the return when they did not.
    virtual void Save(const AbortSlot &abort, const DoneSlot &done);
    // Save, then changed before done; nothing is emitted on failure.
    void SaveAndNotify(const AbortSlot &abort, const DoneSlot &done);

    // A text that differs, also only in letter case, marks the notes changed.
    void SetNotes(const utf::string &text);
    // A fresh random id, kept as pkgid; the caller writes it to the record.
    utf::string NewPackageId();
    bool HasComponent(int mask) const { return (pkgComponents & mask) != 0; }
    bool HasHostPolicy() const { return HasComponent(kComponentHostPolicy); }

    VM *GetVM() const { return vm; }
    const utf::string &GetPkgId() const { return pkgid; }
    const utf::string &GetName() const { return name; }
    const utf::string &GetOutputDir() const { return outputDir; }
    uint64 GetCreateTime() const { return createTime; }
    const utf::string &GetNotes() const { return notes; }
    const utf::string &GetCfgPath() const { return cfgPath; }
    bool GetCompress() const { return compress; }
    int32 GetMediaType() const { return mediaType; }
    uint64 GetMediaSize() const { return mediaSize; }
    int32 GetPkgType() const { return pkgType; }
    uint64 GetPkgSize() const { return pkgSize; }
    const utf::string &GetDiskLabel() const { return diskLabel; }
    int32 GetPkgComponents() const { return pkgComponents; }
    const utf::string &GetPath() const { return path; }
    bool GetInstCust() const { return instCust; }
    bool GetReimage() const { return reimage; }
    bool GetEula() const { return eula; }
    const utf::string &GetOverrides() const { return overrides; }
    const utf::string &GetPlatform() const { return platform; }
    bool IsNotesDirty() const { return notesDirty; }

    // Display texts; the empty text for a value outside the tables.
    static utf::string GetTypeText(int type);
    static utf::string GetMediaText(int mediaType);
    // One "\r\n"-ended line per component of mask, each after indent tabs; bit 8 shows as
    // vmName. The runtime lines carry " Installer" when installerSuffix is 1.
    static utf::string GetComponentsText(int mask, int installerSuffix, const utf::string &vmName,
                                         int indent);
    // 2^30, 2^20, 1024 or 1 for the units 0 to 3; 1 for any other unit.
    static uint64 GetUnitFactor(int unit);
    // Truncated toward zero; a negative or NaN value gives 0, a product beyond the 64-bit
    // range its maximum.
    static uint64 ToBytes(double value, int unit);
    static double FromBytes(uint64 bytes, int unit);

    static const int kComponentVM = 8;
    static const int kComponentHostPolicy = 32;

    sigc::signal<void> changed;

protected:
    // The template's request array: its elements start as copies of the value subtree.
    utf::string RequestArrayPath() const;
    // The element of the request's "val/pkg/#/" whose "pkgid/" is pkgid; empty for none.
    static utf::string FindRecord(dudoLayout::rpc::Req &req, const utf::string &pkgid);

    VM *vm;
    utf::string pkgid;

private:
    void IssueNotes(const AbortSlot &abort, const DoneSlot &done);
    void RetryNotes(const AbortSlot &abort, const DoneSlot &done);
    void OnNotesFailed(bool cancelled, const Error &e, const AbortSlot &abort);
    void NotifyThenDone(const DoneSlot &done);

    utf::string name;
    utf::string outputDir;
    uint64 createTime = 0;
    utf::string notes;
    utf::string cfgPath;
    bool compress = false;
    int32 mediaType = 0;
    uint64 mediaSize = 0;
    int32 pkgType = 0;
    uint64 pkgSize = 0;
    utf::string diskLabel;
    int32 pkgComponents = 0;
    utf::string path;
    bool instCust = false;
    bool reimage = false;
    bool eula = false;
    utf::string overrides;
    utf::string platform;
    bool notesDirty = false;
};

// A package that a management server knows: saving it also re-registers it with the server
// ("registerPkg") and records its enabled flag in the local record.
class ManagedPackage : public virtual Package {
public:
    ManagedPackage(VM *vm, const utf::string &path);
    ~ManagedPackage() override;

    // Notes, then the registration, then the local record; ends with the flag read back.
    void Save(const AbortSlot &abort, const DoneSlot &done) override;

    // Marks a registration due, also when the value is the same.
    void SetEnabled(bool flag);
    bool IsEnabled() const { return enabled; }
    bool IsDirty() const { return dirty; }
    // Reads "disabled/" of the record again; done runs before the return.
    void RefreshEnabled(const DoneSlot &done);

private:
    void Register(const AbortSlot &abort, const DoneSlot &done);
    void UpdateRecord(const AbortSlot &abort, const DoneSlot &done);
    void IssueRecord(const AbortSlot &abort, const DoneSlot &done);
    void OnRecordFailed(bool cancelled, const Error &e, const AbortSlot &abort);
    // Completions must not throw into the callback that delivers them.
    void Guarded(void (ManagedPackage::*step)(const AbortSlot &, const DoneSlot &),
                 const AbortSlot &abort, const DoneSlot &done);
    void RefreshThenDone(const AbortSlot &abort, const DoneSlot &done);

    bool enabled = false;
    bool dirty = false;
};

}  // namespace cui
