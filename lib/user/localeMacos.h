// The user's preferred language and current locale as canonical identifiers.
#pragma once

// The language the program should speak ("de-DE", "en"): the first of the main bundle's
// localizations that the user prefers, else the user's first preferred language. A new
// string, or NULL when none can be found.
char *Locale_GetUserLanguage(void);
// The current locale's identifier ("de_DE"), a new string, or NULL.
char *Locale_GetUserLocale(void);
