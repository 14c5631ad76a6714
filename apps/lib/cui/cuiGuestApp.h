// One application installed in a VM's guest: its URI, name and icons, whether they came from
// the running guest or from the disk cache, and the file types and URL schemes it handles.
// The VM's guest application manager creates, keeps and deletes every one.
#pragma once

#include <sigc++/sigc++.h>

#include <list>
#include <vector>

#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace cui {

class VM;

// In handler data from the guest the verb and the application that performs it; in what the
// host builds, an action URI and a target URI.
struct ShellAction {
    utf::string actionURI;
    utf::string targetURI;
};

class GuestApp : public sigc::trackable {
public:
    // Pixels of 4 bytes in B, G, R, A order, bottom row first; well-formed when size equals
    // width * height * 4. Malformed icons are kept as they came.
    struct Icon {
        int32 width = 0;
        int32 height = 0;
        uint32 size = 0;
        std::vector<uint8> data;
    };
    struct FileHandler {
        utf::string extension;  // without the leading "."
        utf::string mimeType;
        utf::string UTI;
        utf::string friendlyName;
        std::list<ShellAction> actions;
    };
    struct URLHandler {
        utf::string scheme;
        utf::string friendlyName;
        std::list<ShellAction> actions;
    };
    using IconList = std::list<Icon>;
    using FileHandlerList = std::list<FileHandler>;
    using URLHandlerList = std::list<URLHandler>;
    using PublishDoneSlot = sigc::slot<void, GuestApp *>;

    // Saves itself to the disk cache at once when hasLiveData is set.
    GuestApp(VM *vm, const utf::string &uri, const utf::string &name, const IconList &icons,
             const utf::string &nameAndIconHash, bool hasLiveData, uint32 iconsPending);
    virtual ~GuestApp();
    GuestApp(const GuestApp &) = delete;
    GuestApp &operator=(const GuestApp &) = delete;

    // Makes the application ready for a host-side proxy; the base has none and completes at
    // once.
    virtual void Publish(const PublishDoneSlot &done);
    virtual const utf::string &GetURI() const { return mURI; }
    virtual const FileHandlerList &GetFileHandlers() const { return mFileHandlers; }
    virtual const URLHandlerList &GetURLHandlers() const { return mURLHandlers; }

    void SetURI(const utf::string &uri) { mURI = uri; }
    const utf::string &GetName() const { return mName; }
    // Reads the icons from the disk cache on the first call after a cached creation.
    const IconList &GetIcons();
    const utf::string &GetNameAndIconHash() const { return mNameAndIconHash; }
    VM *GetVM() const { return mVM; }
    bool HasLiveData() const { return mHasLiveData; }
    void SetHasLiveData(bool hasLiveData) { mHasLiveData = hasLiveData; }
    bool HasHandlers() const { return mHasHandlers; }
    void SetHasHandlers(bool hasHandlers) { mHasHandlers = hasHandlers; }
    // Letter case counts.
    bool IsDefault() const { return mURI == GetDefaultURI(); }
    static const utf::string &GetDefaultURI();

    // The guest's report again: replaces name, icons and hash, emits changed, saves.
    void Update(const utf::string &name, const IconList &icons, const utf::string &nameAndIconHash,
                bool hasLiveData);
    void SetHandlers(const FileHandlerList &fileHandlers, const URLHandlerList &urlHandlers);
    // Opens the application's URI in the guest.
    void Run(const DoneSlot &done, const AbortSlot &abort);

    sigc::signal<void> handlersChanged;
    sigc::signal<void> changed;

private:
    void LoadIcons();
    void SaveToCache();

    VM *mVM;
    utf::string mURI;
    utf::string mName;
    IconList mIcons;
    FileHandlerList mFileHandlers;
    URLHandlerList mURLHandlers;
    utf::string mNameAndIconHash;
    bool mHasLiveData;
    bool mHasHandlers = false;
    uint32 mIconsPending;
};

// The failure of an operation on a VM that has no guest aspect.
Error NoGuestError();

// Equal when the URIs are equal ignoring case.
bool operator==(const GuestApp &a, const GuestApp &b);

}  // namespace cui
