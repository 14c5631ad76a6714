// The entry view of a Boot Camp partition: the ordinary entry view, whose deletion first
// keeps the partition's disk out of the library until a new search. Main thread only.
#pragma once

#include "kxLibraryEntryViewController.h"

class KXLibraryBootCampEntryViewController : public KXLibraryEntryViewController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    void deleteEntry(bool moveToTrash) override;

protected:
    ~KXLibraryBootCampEntryViewController() override = default;
};
