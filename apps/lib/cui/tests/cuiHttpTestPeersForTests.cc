// The HTTP client's test peers (python3's http.server among them), shared with these tests.
#include "../../../../lib/http/tests/httpTestPeers.cc"
