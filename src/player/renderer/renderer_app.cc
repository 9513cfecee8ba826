// The web process's application object.
#include "player/renderer/renderer_app.h"

RendererApp::RendererApp() = default;

RendererApp::~RendererApp() = default;
