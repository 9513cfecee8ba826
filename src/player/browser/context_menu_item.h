// ContextMenuItem: one entry of the player's own right-click menu, and MenuItemId with the
// item labels in English, Portuguese and Spanish.
#pragma once

#include <functional>
#include <map>
#include <string>

// The items of the player's menu.
enum class MenuItemId : int {
  ServerSettings = 0,
  GpuInfo = 1,
  MediaInternals = 2,
  VersionInfo = 3,
  PlayerSettings = 4,
  DetachPlayer = 5,
  Quit = 6,
};

struct ContextMenuItem {
  std::string label;             // shown text (UTF-8); empty for a separator
  std::function<void()> action;  // run when the item is chosen; may be empty
  bool separator = false;
};

// The label table: language code, then item id, then label (UTF-8). Built at start-up.
const std::map<std::string, std::map<int, std::string>>& menuLabelTable();

// The label of item `id` in `language`; the English one when the language or the item is
// missing there; "Unknown" when English lacks it too.
std::string menuLabel(const std::string& language, int id);
