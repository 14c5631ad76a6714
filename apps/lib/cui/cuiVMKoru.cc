#include "cuiVMKoru.h"

namespace cui {

VMKoru::~VMKoru() = default;

}  // namespace cui
