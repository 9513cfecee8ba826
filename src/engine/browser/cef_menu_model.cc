// The menu model: a plain list of the engine's or the client's items.
#include "engine/browser/cef_menu_model.h"

CefRefPtr<CefMenuModel> CefMenuModel::CreateMenuModel() {
  return new CefMenuModel({});
}

bool CefMenuModel::AddItem(int commandId, const CefString& label) {
  // Command ids are not checked for duplicates, so two items may share one.
  items_.push_back(Item{commandId, -1, MENUITEMTYPE_COMMAND, label});
  return true;
}

bool CefMenuModel::AddSeparator() {
  // GetCommandIdAt gives -1 for a separator as well as past the end; GetTypeAt tells the two
  // apart.
  items_.push_back(Item{-1, -1, MENUITEMTYPE_SEPARATOR, CefString()});
  return true;
}

cef_menu_item_type_t CefMenuModel::GetTypeAt(size_t index) const {
  return index < items_.size() ? items_[index].type : MENUITEMTYPE_NONE;
}

CefString CefMenuModel::GetLabelAt(size_t index) const {
  return index < items_.size() ? items_[index].label : CefString();
}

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
  // Later items move down one place: after RemoveAt(1) on three items, the old item 2 answers to
  // 1. Their stored `index` fields keep the old values.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}
