// The tray menu's items in one table: each row gives an item's command name, menu title,
// tooltip and what it launches. The menu, the command parser and RunCommand all read it, so
// adding an item is one row (plus its launcher).
#pragma once

#include <span>
#include <string_view>

namespace tessarine::desktop {

// How an item behaves while its launch is still running.
enum class ItemKind {
  kAction,  // nothing special: one more click waits in its queue, further ones are dropped
  kWindow,  // its window is open: a click brings that window (titled `window`) forward
  kDialog,  // its flow's file dialog is open: a click brings the open file dialogs forward
};

// What sits above an item in the menu.
enum class Above { kNothing, kSeparator };

struct TrayItem {
  // The command name RunCommand accepts for this item (exact, case-sensitive); "" for an
  // item that is not a command.
  std::string_view name;
  std::string_view title;    // the menu title
  std::string_view tooltip;  // "" for none
  // Runs the item to its end: for a window, until the window is closed. Called on the item's
  // worker task, or on the caller's task by RunCommand.
  void (*launch)();
  ItemKind kind = ItemKind::kAction;
  std::string_view window;  // kWindow: the title of the window the item opens
  Above above = Above::kNothing;
};

// The menu, top to bottom. The rows live as long as the process.
std::span<const TrayItem> TrayItems();

// The item whose command name is exactly `name`, or nullptr (unknown names, other letter
// cases and the empty name).
const TrayItem* ParseCommand(std::string_view name);

}  // namespace tessarine::desktop
