// Text compared as a predicate's "contains[cd]" does: ignoring case and diacritics. Both
// sides are decomposed (NFD), their combining marks dropped and their case folded.
#pragma once

#include <string>

// The folded form of UTF-8 text, in UTF-8; text that is no valid UTF-8 folds to itself.
std::string NSStringFoldedForSearch(const std::string &text);
// Whether part occurs in text once both are folded; an empty part occurs everywhere.
bool NSStringContainsIgnoringCaseAndDiacritics(const std::string &text, const std::string &part);
