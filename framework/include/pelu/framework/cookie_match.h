#pragma once
// Whether a cookie goes with a request to a URL: its domain (host-only, or the
// domain and its subdomains), its path prefix, the secure flag and the expiry.

#include "pelu/framework/types.h"
#include "pelu/url/url.h"

namespace pelu::fw {

bool cookie_matches(const Cookie& c, const Url& url);

}  // namespace pelu::fw
