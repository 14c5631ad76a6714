// Other vendors' VMs the user can import: one entry per VM (its configuration file or bundle),
// whose configuration an import driver reads in a mode that only parses it, and the single
// list of them, kept in the user defaults, filled by a metadata search and by files the user
// adds, which reads its entries' configurations one at a time, in list order.
#pragma once

#include <string>
#include <vector>

#include "kxLibraryImportableEntry.h"
#include "vmLibraryEntryArrayController.h"

class HCProgressInfo;
class NSNotification;

extern const char KX_LIBRARY_FOREIGN_ENTRY_CONFIG_FILE_LOADED_NOTIFICATION[];
extern const char KX_LIBRARY_FOREIGN_ENTRIES_UPDATED_NOTIFICATION[];
// The user-defaults keys: the list's paths, and whether the list has been stored once.
extern const char KXLibrarySpotlightSearchResult[];
extern const char KXLibrarySpotlightSearchDone[];

// The extension after the last dot of the path's last component, "" without one.
std::string KXLibraryFileExtension(const std::string &path);

class KXLibraryForeignEntry : public VMLibraryEntry, public KXLibraryImportableEntry {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static VMLibraryEntry *alloc() { return new KXLibraryForeignEntry; }

    // Never has a document.
    DUIDocument *document() const override { return nullptr; }
    int importType() const override { return 0; }
    NSString *name() const override { return name_.get(); }
    void setName(NSString *name);
    NSString *guestOSName() const { return guestOSName_.get(); }
    void setGuestOSName(NSString *name);
    const std::string &statusString() const override { return statusString_; }
    void setStatusString(const std::string &text) override;
    // Also recomputes whether the warning shows.
    void setError(NSError *error) override;
    std::string warningText() const;
    void setWarningText(const std::string &text);
    int requiredDiskSpaceMB() const override { return requiredDiskSpaceMB_; }
    void setRequiredDiskSpaceMB(int mb) { requiredDiskSpaceMB_ = mb; }
    bool isImporting() const override { return isImporting_; }
    void setIsImporting(bool on) override;
    bool isConfigDataUpdatePending() const { return isConfigDataUpdatePending_; }
    bool isConfigDataUpdateNeeded() const { return isConfigDataUpdateNeeded_; }
    bool shouldShowWarning() const { return shouldShowWarning_; }
    void setShouldShowWarning(bool on);

    // The URL's path; for a bundle, the last configuration file in it.
    std::string configFilePath() const override;
    // Made on first use.
    KXImportController *converter() override;
    // Starts reading the configuration unless it is read or being read.
    void loadConfigFile();
    void updateConfigData(const ParsedConfigData *data) override;

    // The driver's delegate.
    void updateOperationWithProgressInfo(HCProgressInfo *info);
    static NSError *buildErrorWithDomain(const std::string &domain, int code);

protected:
    KXLibraryForeignEntry() = default;
    ~KXLibraryForeignEntry() override;

private:
    void setWarningForStep(int step, HCProgressInfo *info);
    void detachFromConverter();
    void finishReading();

    NSHolder<NSString> name_;
    NSHolder<NSString> guestOSName_;
    std::string statusString_;
    std::string warningText_;
    int requiredDiskSpaceMB_ = 0;
    NSHolder<KXImportController> converter_;
    bool isImporting_ = false;
    bool isConfigDataUpdatePending_ = false;
    bool isConfigDataUpdateNeeded_ = true;
    bool shouldShowWarning_ = false;
};

class KXLibraryForeignEntries : public VMLibraryEntryArrayController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Made on first use; lives until the application ends.
    static KXLibraryForeignEntries *sharedLibraryForeignEntries();

    // Whether the open panel takes the file: its extension is a supported one, case included.
    bool canAddFileAtPath(const std::string &path) const;
    // The open panel's extensions: the searched ones and "exe".
    const std::vector<std::string> &supportedTypes() const { return supportedTypes_; }
    const std::vector<std::string> &supportedTypesForSpotlight() const
    {
        return supportedTypesForSpotlight_;
    }
    const std::vector<std::string> &supportedContentTypes() const { return supportedContentTypes_; }
    // Where the open panel starts; empty for its default place.
    const std::string &defaultDirectory() const { return defaultDirectory_; }
    static std::string defaultFileOpenMessage();
    bool containsEntry(VMLibraryEntry *entry) const { return indexOfEntry(entry) != -1; }
    // Empties the list and stores it empty.
    void removeAllEntries();
    bool hasDoneSpotlightSearch() const;
    bool shouldLoadConfigFiles() const { return shouldLoadConfigFiles_; }
    // On, the entries still unread are read at once.
    void setShouldLoadConfigFiles(bool on);

    NSPredicate *predicateToRun() override;
    void reloadEntriesFromStore() override;
    void saveToStore() override;
    NSString *normalizeURL(NSString *url) override;
    const char *updateNotificationName() const override;
    VMLibraryEntry *makeEntryWithURL(NSString *url) override;
    void processNextEntry() override;

    static NSPredicate *predicateForContentType(const std::string &type);
    static NSPredicate *predicateForExtension(const std::string &extension);

    void onConfigFileLoaded(NSNotification *notification);

protected:
    KXLibraryForeignEntries() = default;
    ~KXLibraryForeignEntries() override;

private:
    void readTypeDeclarations();
    void readDefaultDirectory();

    std::vector<std::string> supportedTypes_;
    std::vector<std::string> supportedTypesForSpotlight_;
    std::vector<std::string> supportedContentTypes_;
    std::string defaultDirectory_;
    bool shouldLoadConfigFiles_ = false;
};
