/*
 * Tests the rule that cuts WebKit's context menu down to its editing entries. kCases lists, for
 * each place of a right-click, the actions WebKit offers and those that should stay, with SEP
 * marking separators. The first test applies editing_entries to plain lists of action and
 * separator flag. The second builds real WebKitContextMenus, runs keep_editing_items on them and
 * reads the surviving stock actions back. It also checks the text menu_summary gives, and is
 * skipped when GTK cannot start.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "context_menu.h"

namespace {

using Actions = std::vector<WebKitContextMenuAction>;
// Separators in the tables.
constexpr auto SEP = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// An entry counts as a separator exactly when its action is SEP, so the NO_ACTION entries of the
// tables stand for separators.
std::vector<qhost::MenuItemKind> kinds_of(const Actions& actions) {
  std::vector<qhost::MenuItemKind> out;
  for (auto a : actions) out.push_back({a, a == SEP});
  return out;
}

// where names the place for failure messages; offered is WebKit's menu in order; kept is what
// should survive, in the same order.
struct Case {
  const char* where;
  Actions offered, kept;
};

// What WebKit offers where a clerk right-clicks, and what stays.
const Case kCases[] = {
    {"a blank area",
     {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
     {}},
    {"a text field",
     {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEP,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
     {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEP,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
    {"selected text on a link",
     {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, SEP,
      WEBKIT_CONTEXT_MENU_ACTION_COPY, SEP, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
     {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
    {"an image",
     {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, SEP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
     {}},
    // Separators only between kept groups, one for a run of them.
    {"a field among dropped entries",
     {SEP, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, SEP, WEBKIT_CONTEXT_MENU_ACTION_PASTE, SEP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEP},
     {WEBKIT_CONTEXT_MENU_ACTION_PASTE, SEP, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
};

// A menu of WebKit's own entries.
WebKitContextMenu* menu_of(const Actions& actions) {
  // SEP entries become real separator items and every other action a stock item; each caller
  // unrefs the menu when done.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : actions)
    webkit_context_menu_append(menu, action == SEP ? webkit_context_menu_item_new_separator()
                                                   : webkit_context_menu_item_new_from_stock_action(action));
  return menu;
}

// Picks the offered entries whose flag is set, so it expects one flag for each offered entry.
Actions kept_of(const Actions& offered, const std::vector<bool>& kept) {
  Actions out;
  for (std::size_t i = 0; i < offered.size(); ++i)
    if (kept[i]) out.push_back(offered[i]);
  return out;
}

}  // namespace

TEST(ContextMenu, KeepsOnlyTheEditingEntries) {
  for (const auto& c : kCases) {
    auto kinds = kinds_of(c.offered);
    // Comparing the kept lists rather than raw flags shows a wrongly kept separator as an extra
    // SEP.
    EXPECT_EQ(kept_of(c.offered, qhost::editing_entries(kinds)), c.kept) << c.where;
  }
  // Custom entries of the page carry no stock action: they go too.
  const qhost::MenuItemKind custom[] = {{WEBKIT_CONTEXT_MENU_ACTION_CUSTOM, false}, {SEP, false}};
  // A NO_ACTION entry without the separator flag is dropped, as is a custom entry, so the rule
  // follows the flag and not the action.
  EXPECT_EQ(qhost::editing_entries(custom), (std::vector<bool>{false, false}));
}

TEST(ContextMenu, TheRuleAppliedToWebKitsOwnMenu) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  for (const auto& c : kCases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    // The return value is true exactly when something is left, which the table shows as a
    // non-empty kept list.
    EXPECT_EQ(qhost::keep_editing_items(menu), !c.kept.empty()) << c.where;
    Actions left;
    // This comparison relies on separators reading back as SEP, their stock action, so left can be
    // compared directly with kept.
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next)
      left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
    EXPECT_EQ(left, c.kept) << c.where;
    g_object_unref(menu);
  }
  // What the test host logs of a text field's menu.
  Actions field = kCases[1].offered;
  // Reload is added to show how the summary names entries it has no word for.
  field.push_back(WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
  WebKitContextMenu* menu = menu_of(field);
  // Kept actions appear by name, each separator as "|", and the added reload as "other".
  EXPECT_EQ(qhost::menu_summary(menu), "cut copy paste delete | select-all | input-methods unicode other");
  g_object_unref(menu);
}
