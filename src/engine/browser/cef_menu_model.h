// CefMenuModel: the items of a context menu while the client looks at it in
// OnBeforeContextMenu (TID_UI). Items are numbered from 0 in menu order.
#pragma once

#include <vector>

#include "engine/cef_ref.h"
#include "engine/cef_string.h"

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  struct Item {
    int commandId;
    int index;  // position in the engine's menu
  };
  explicit CefMenuModel(std::vector<Item> items) : items_(std::move(items)) {}

  // Removes every item. True.
  bool Clear();
  // The number of items.
  size_t GetCount() const { return items_.size(); }
  // The command id of item `index`; -1 when there is none.
  int GetCommandIdAt(size_t index) const;
  // Removes item `index`; false when there is none.
  bool RemoveAt(size_t index);

  // Engine-internal: the items left.
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
  IMPLEMENT_REFCOUNTING(CefMenuModel);
};
