#include "cuiVMKoru.h"

namespace cui {

VMKoru::VMKoru() = default;

VMKoru::~VMKoru() = default;

}  // namespace cui
