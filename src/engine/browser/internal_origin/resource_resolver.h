// The link between the internal-origin proxy and the browsers: a request, named by the
// browser identifier that its web process put on it, goes to that browser's client
// (request handler, then resource request handler, then resource handler).
#pragma once

#include "engine/browser/cef_request.h"
#include "engine/browser/internal_origin/internal_origin_proxy.h"

namespace engine {

// The proxy's resolver, on TID_IO: asks the client of browser `browserId` for the
// handler of `request` and passes it (or null: 404) to `done`, now or, when the client
// answers OnBeforeResourceLoad asynchronously, later on TID_IO. Unknown browsers (also
// -1, a request without the header) and clients without handlers get null.
void resolveResource(int browserId,
                     CefRefPtr<CefRequest> request,
                     InternalOriginProxy::ResolveDone done);

}  // namespace engine
