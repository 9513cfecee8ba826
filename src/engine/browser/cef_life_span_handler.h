// CefLifeSpanHandler: a browser's creation and closing, returned by CefClient::GetLifeSpanHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefLifeSpanHandler : public virtual CefBaseRefCounted {};
