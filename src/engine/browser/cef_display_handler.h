// CefDisplayHandler: title, address and console output of a browser, returned by CefClient::GetDisplayHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefDisplayHandler : public virtual CefBaseRefCounted {};
