// CefMenuModel: the items of a menu: the engine's context menu while the client looks at
// it in OnBeforeContextMenu, or a menu of the client's own that CefMenuRunner shows.
// Items are numbered from 0 in menu order. TID_UI.
#pragma once

#include <vector>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

enum cef_menu_item_type_t {
  MENUITEMTYPE_NONE,
  MENUITEMTYPE_COMMAND,
  MENUITEMTYPE_SEPARATOR,
};

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  struct Item {
    int commandId;
    int index;  // position in the engine's menu; -1 for an item the client added
    cef_menu_item_type_t type;
    CefString label;
  };
  explicit CefMenuModel(std::vector<Item> items) : items_(std::move(items)) {}
  // An empty model for a menu of the client's own.
  static CefRefPtr<CefMenuModel> CreateMenuModel();

  // Removes every item. True.
  bool Clear();
  // Appends a command item with `label`; appends a separator. True.
  bool AddItem(int commandId, const CefString& label);
  bool AddSeparator();
  // The number of items.
  size_t GetCount() const { return items_.size(); }
  // The command id of item `index`; -1 when there is none.
  int GetCommandIdAt(size_t index) const;
  // The type of item `index`; MENUITEMTYPE_NONE when there is none.
  cef_menu_item_type_t GetTypeAt(size_t index) const;
  // The label of item `index`; empty when there is none.
  CefString GetLabelAt(size_t index) const;
  // Removes item `index`; false when there is none.
  bool RemoveAt(size_t index);

  // Engine-internal: the items left.
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
  IMPLEMENT_REFCOUNTING(CefMenuModel);
};
