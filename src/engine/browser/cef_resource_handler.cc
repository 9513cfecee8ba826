// Defaults of CefResourceHandler.
#include "engine/browser/cef_resource_handler.h"

bool CefResourceHandler::Skip(int64_t /*bytesToSkip*/,
                              int64_t& bytesSkipped,
                              CefRefPtr<CefResourceSkipCallback> /*callback*/) {
  bytesSkipped = 0;
  return false;
}
