// The context-menu model: a plain list of the engine's items.
#include "engine/browser/cef_menu_model.h"

bool CefMenuModel::Clear() {
  items_.clear();
  return true;
}

int CefMenuModel::GetCommandIdAt(size_t index) const {
  return index < items_.size() ? items_[index].commandId : -1;
}

bool CefMenuModel::RemoveAt(size_t index) {
  if (index >= items_.size())
    return false;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}
