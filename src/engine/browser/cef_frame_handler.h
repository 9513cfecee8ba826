// CefFrameHandler: frames of a browser appearing and going, returned by CefClient::GetFrameHandler.
// Callbacks run on TID_UI.
#pragma once

#include "engine/cef_ref.h"

class CefFrameHandler : public virtual CefBaseRefCounted {};
