// String tables: the entries of a ".strings" resource, lines of "key" = "value"; with
// comments (/* */ and //), escapes (\" \\ \n \t \r \Uxxxx) and unquoted words of letters,
// digits and _$+/:.-; a key alone ("key";) stands for itself. UTF-8, or UTF-16 with a
// byte-order mark. A later entry of the same key wins.
#pragma once

#include <map>
#include <optional>
#include <string>

// Nullopt for bytes that are not such a table (the reason in *error when given).
std::optional<std::map<std::string, std::string>> NSStringsTableParse(const std::string &bytes,
                                                                      std::string *error = nullptr);
