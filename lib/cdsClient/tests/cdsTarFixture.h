// Hand-made ustar members, for archives no honest tar writes.
#pragma once

#include <string>

namespace cdstest {

// A header record with a correct checksum, then data padded to whole records. size is the
// size field's octal text (default: data's size).
std::string TarMember(const std::string &name, char type, const std::string &data,
                      unsigned mode = 0644, const std::string &linkName = "",
                      const std::string &size = "", const std::string &prefix = "");
// The member with its stored checksum one off.
std::string TarCorruptChecksum(std::string member);

}  // namespace cdstest
