// CefLoadHandler: load progress of a browser's frames, returned by CefClient::GetLoadHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefLoadHandler : public virtual CefBaseRefCounted {};
