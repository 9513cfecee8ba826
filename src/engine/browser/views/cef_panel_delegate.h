// CefPanelDelegate: the delegate of a panel; the view slots only.
#pragma once

#include "engine/browser/views/cef_view_delegate.h"

class CefPanelDelegate : public virtual CefViewDelegate {};
