// CefKeyboardHandler: key events of a browser, returned by CefClient::GetKeyboardHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefKeyboardHandler : public virtual CefBaseRefCounted {};
