// The value behind a descriptor's data handle. Items are shared and never changed once made,
// so a copy of a list or an event copies only its item table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appleEvents.h"

struct AENode;
using AENodeRef = std::shared_ptr<const AENode>;

struct AEItem {
    AEKeyword keyword;
    AENodeRef node;
};

struct AENode {
    DescType type = typeNull;
    std::string bytes;            // plain descriptors
    std::vector<AEItem> items;    // lists, records and the parameters of events
    AEEventClass eventClass = 0;  // Apple events only, with the fields below
    AEEventID eventID = 0;
    AEReturnID returnID = 0;
    AETransactionID transactionID = 0;
    AENodeRef target;
};

inline bool AENode_IsContainer(DescType type)
{
    return type == typeAEList || type == typeAERecord || type == typeAppleEvent;
}

// The descriptor's node, or NULL for 'null' or a descriptor without data.
const AENode *AENode_Of(const AEDesc *desc);
// Hands the node to *result as a new descriptor.
OSStatus AENode_Give(AENode node, AEDesc *result);
// The descriptor's value as a shared node ('null' for a descriptor without data).
AENodeRef AENode_Share(const AEDesc *desc);
// A handle holding the bytes (and a terminator after them), or NULL without memory.
Handle AENode_NewHandle(const std::string &bytes);
