// The product tables of the component manager: display names, install keys and the guest-tools
// product of each guest OS type.
#pragma once

#include <map>
#include <vector>

#include "cdsOperations.h"
#include "utfString.h"

namespace cui {

// Product identifier -> localised name, in the identifiers' byte order.
std::map<utf::string, utf::string> ComponentMgrProductNames();

// The install keys handed to the client; the strings belong to the table.
class ProductInstallKeys {
public:
    ProductInstallKeys();
    ~ProductInstallKeys();
    ProductInstallKeys(const ProductInstallKeys &) = delete;
    ProductInstallKeys &operator=(const ProductInstallKeys &) = delete;
    const std::vector<CdsProduct> &records() const { return mRecords; }

private:
    std::vector<CdsProduct> mRecords;
};

// The guest-tools product of a guest OS configuration name; "" when it has none.
utf::string ToolsIdentifierForGuestOS(const utf::string &guestOS);

}  // namespace cui
