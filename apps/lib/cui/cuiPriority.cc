#include "cuiPriority.h"

#include <iterator>

namespace cui {

namespace {

// Indexed by the priority's value; PRIORITY_DEFAULT is the text for everything else.
const char *const kPriorityTexts[] = {"high", "normal", "low"};

}  // namespace

Priority StringToPriority(const utf::string &text)
{
    for (size_t i = 0; i < std::size(kPriorityTexts); i++) {
        if (text.ustr().raw() == kPriorityTexts[i]) {
            return static_cast<Priority>(i);
        }
    }
    return PRIORITY_DEFAULT;
}

utf::string PriorityToString(Priority priority)
{
    unsigned int index = static_cast<unsigned int>(priority);
    return index < std::size(kPriorityTexts) ? kPriorityTexts[index] : "default";
}

}  // namespace cui
