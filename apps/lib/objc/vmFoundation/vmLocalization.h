// The process's message catalogue and numeric locale.
#pragma once

class NSString;

// Loads the catalogue of the user's language for the process's name and sets the numeric
// locale to the one files and peers read ("C").
void VMInitLocalization(void);

// The path as the user sees it: each folder of a localised name (".localized") without its
// suffix. Autoreleased; nil for nil.
NSString *VMLocalizedPath(NSString *path);
