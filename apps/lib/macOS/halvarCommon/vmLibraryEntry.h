// One VM of the library: its bundle, its open document when there is one, the name and UUID
// last seen (so the library can show them before the document opens), the last open error,
// and the record stored for it, which carries keys it does not know through unchanged.
#pragma once

#include "duiDocument.h"
#include "foundationError.h"
#include "foundationValues.h"

class NSNotification;

extern const char VM_LIBRARY_ENTRY_DATA_CHANGED_NOTIFICATION[];
extern const char VM_LIBRARY_ENTRY_DOCUMENT_OPENED_NOTIFICATION[];

// The face of anything that can stand in the library list.
class VMLibraryEntryProtocol {
public:
    virtual NSString *name() const = 0;
    virtual NSError *error() const = 0;
    // The bundle's path, or nil.
    virtual NSString *url() const = 0;
    virtual DUIDocument *document() const = 0;

protected:
    ~VMLibraryEntryProtocol() = default;
};

class VMLibraryEntry : public NSObject, public VMLibraryEntryProtocol {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A new entry of this class (the store's class hooks answer these).
    static VMLibraryEntry *alloc() { return new VMLibraryEntry; }

    // Each returns this. The URL is the bundle's path.
    virtual VMLibraryEntry *initWithURL(NSString *url);
    VMLibraryEntry *initWithDocument(DUIDocument *document);
    // Keeps a mutable copy of the record; nothing is posted.
    virtual VMLibraryEntry *initWithInfoDictionary(NSDictionary *info);
    // The record's "path" when it is a string, else nil.
    static NSString *pathFromInfoDictionary(NSDictionary *info);

    // The open VM's name; nil without a document or VM.
    NSString *name() const override;
    NSError *error() const override { return error_.get(); }
    virtual void setError(NSError *error);
    NSString *url() const override { return url_.get(); }
    DUIDocument *document() const override { return document_.get(); }
    NSString *cachedName() const { return cachedName_.get(); }
    NSString *cachedUUID() const { return cachedUUID_.get(); }
    // The stored record refreshed with "path", "name" and "uuid"; nil without a URL.
    NSDictionary *infoDictionary();

    bool hasAttemptedToOpenDocument() const { return state_ != 0; }
    bool isDocumentOpenPending() const { return state_ == 1; }
    virtual bool isBootCampEntry() const { return false; }
    int state() const { return state_; }
    // A copy of an entry is the entry itself.
    id copyWithZone(void *) override { return retain(); }

    // The store's side: attaching a document (nil detaches), opening it in the background.
    void setDocument(DUIDocument *document);
    void openDocument();

    void onDocumentWillOpen(NSNotification *notification);
    void onDocumentOpened(NSNotification *notification);
    void onDocumentWillCloseVM(NSNotification *notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    VMLibraryEntry() = default;
    ~VMLibraryEntry() override;

    void setURL(NSString *url);
    void setCachedName(NSString *name);
    void setCachedUUID(NSString *uuid);
    // Observable, as "error" and "document" are.
    void setState(int state);
    void updateCachedName();
    void updateCachedUUID();

private:
    void stopObservingDocument();

    NSHolder<DUIDocument> document_;
    NSHolder<NSString> url_;
    NSHolder<NSString> cachedName_;
    NSHolder<NSString> cachedUUID_;
    NSHolder<NSError> error_;
    NSHolder<NSMutableDictionary> prefsDictionary_;
    // 0 no open attempted (or the VM closed), 1 open pending, 2 opened (or failed).
    int32 state_ = 0;
};

// An entry for a VM that runs a Boot Camp partition.
class VMLibraryBootCampEntry : public VMLibraryEntry {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static VMLibraryEntry *alloc() { return new VMLibraryBootCampEntry; }

    // The base initialiser, then the cached name "Boot Camp partition", nothing posted.
    VMLibraryEntry *initWithURL(NSString *url) override;
    bool isBootCampEntry() const override { return true; }

protected:
    VMLibraryBootCampEntry() = default;
};
