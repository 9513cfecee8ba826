// CefContextMenuHandler: a browser's context menu, returned by CefClient::GetContextMenuHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefContextMenuHandler : public virtual CefBaseRefCounted {};
