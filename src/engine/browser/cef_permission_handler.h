// CefPermissionHandler: permission requests of a browser's pages, returned by CefClient::GetPermissionHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefPermissionHandler : public virtual CefBaseRefCounted {};
