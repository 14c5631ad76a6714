// The repository peer of the download client's tests, shared with these tests.
#include "../../../../lib/cdsClient/tests/cdsRepoPeer.cc"
