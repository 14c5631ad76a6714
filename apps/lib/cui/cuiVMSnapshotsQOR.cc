#include "cuiVMSnapshotsQOR.h"

namespace cui {

VMSnapshotsQOR::~VMSnapshotsQOR() = default;

}  // namespace cui
