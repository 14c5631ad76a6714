// What the library window and the import view need of an entry that can be imported: whether
// an import runs, and the import's driver, whose delegate is told when the application quits
// under it.
#pragma once

#include "foundationObject.h"

class KXLibraryImportableEntry {
public:
    virtual bool isImporting() const = 0;
    virtual void setIsImporting(bool importing) = 0;
    // The entry's import driver, or nil before its first import.
    virtual NSObject *converter() const = 0;

protected:
    ~KXLibraryImportableEntry() = default;
};
