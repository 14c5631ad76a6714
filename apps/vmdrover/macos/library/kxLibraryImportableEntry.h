// What the library window and the import view need of an entry that can be imported (a
// foreign VM, a Boot Camp partition): its source configuration, the import's driver, whose
// delegate is told when the application quits under it, the importing flag, and the status
// and error the import view sets.
#pragma once

#include <string>

#include "importProgress.h"
#include "kxImportController.h"

class NSError;
class NSString;

class KXLibraryImportableEntry {
public:
    // The entry's import driver, or nil when the entry has none.
    virtual KXImportController *converter() = 0;
    virtual std::string configFilePath() const = 0;
    // The name proposed for the new bundle (shared with the library entry's own name).
    virtual NSString *name() const = 0;
    // 0 a foreign VM, 1 a Boot Camp partition.
    virtual int importType() const = 0;
    // 0 while the configuration has not been read.
    virtual int requiredDiskSpaceMB() const = 0;
    virtual void updateConfigData(const ParsedConfigData *data) = 0;
    virtual bool isImporting() const = 0;
    virtual void setIsImporting(bool on) = 0;
    virtual const std::string &statusString() const = 0;
    virtual void setStatusString(const std::string &text) = 0;
    virtual void setError(NSError *error) = 0;

protected:
    ~KXLibraryImportableEntry() = default;
};
