/*
 * Builds GTK menu items from the page's MenuEntry trees. fill_menu walks the entries in order and
 * recurses into submenus, passing the same handlers and accelerator group down. Each item that can
 * be activated gets a heap Activation connected to "activate" and freed when that handler is
 * destroyed. Predefined entries without their own text or accelerator take a GTK-translated label
 * and a standard shortcut, and on activation they call the predefined handler with their name,
 * while other entries report their token to activated.
 */
#include "menus.h"

#include <memory>

namespace qhost {

namespace {

// An empty action selects the token path, so a predefined entry whose name is empty is reported
// through activated.
struct Activation {
  MenuActivated activated;
  PredefinedAction predefined;
  std::uint64_t token;
  std::string action;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* a = static_cast<const Activation*>(data);
  if (!a->action.empty()) {
    if (a->predefined) a->predefined(a->action);
  } else if (a->activated) {
    a->activated(a->token);
  }
}

// The label of a predefined entry that has no text of its own, in GTK's
// own translation where it has one.
std::string predefined_label(const std::string& action) {
  // Unknown names give an empty label. An underscore marks the mnemonic letter.
  const char* text = action == "copy"           ? "_Copy"
                     : action == "cut"          ? "Cu_t"
                     : action == "paste"        ? "_Paste"
                     : action == "select_all"   ? "Select _All"
                     : action == "undo"         ? "_Undo"
                     : action == "redo"         ? "_Redo"
                     : action == "minimize"     ? "Mi_nimize"
                     : action == "maximize"     ? "Ma_ximize"
                     : action == "fullscreen"   ? "_Fullscreen"
                     : action == "close_window" ? "_Close"
                     : action == "quit"         ? "_Quit"
                                                : "";
  // The "gtk30" domain looks the label up in GTK's own message catalog; without a translation, the
  // English text is returned.
  return *text ? g_dgettext("gtk30", text) : "";
}

// "<Primary>" is GTK's primary modifier. Actions without a standard shortcut return an empty
// string, which the caller skips.
const char* predefined_accelerator(const std::string& action) {
  if (action == "copy") return "<Primary>c";
  if (action == "cut") return "<Primary>x";
  if (action == "paste") return "<Primary>v";
  if (action == "select_all") return "<Primary>a";
  if (action == "undo") return "<Primary>z";
  if (action == "redo") return "<Primary><Shift>z";
  if (action == "quit") return "<Primary>q";
  return "";
}

// The accel label is tied to the item so that it displays the item's accelerator. With an icon,
// the box holds the image first and the label last, which set_accelerator relies on.
GtkWidget* make_item(const MenuEntry& entry, const std::string& text) {
  GtkWidget* item = entry.kind == MenuEntry::Kind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  GtkWidget* label = gtk_accel_label_new(text.c_str());
  gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  if (entry.icon) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    // picture_pixbuf returns a new pixbuf; the image keeps its own reference, so g_autoptr drops
    // ours.
    g_autoptr(GdkPixbuf) pixbuf = picture_pixbuf(*entry.icon);
    gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf));
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  if (entry.kind == MenuEntry::Kind::check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
  gtk_widget_set_sensitive(item, entry.enabled);
  return item;
}

// With a group, the shortcut is registered and shown. Without one, it is only written on the
// label. An accelerator that does not parse gives key 0 and changes nothing.
void set_accelerator(GtkWidget* item, const std::string& accelerator, GtkAccelGroup* group) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) return;
  if (group) {
    gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
    return;
  }
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_BOX(child)) {
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(child));
    // The label is the box's last child, because make_item packs the image before it.
    child = GTK_WIDGET(g_list_last(children)->data);
  }
  if (GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
}

}  // namespace

// g_bytes_new copies the pixels and the pixbuf keeps the bytes alive, so the reference is dropped
// here and picture can go away.
GdkPixbuf* picture_pixbuf(const Picture& picture) {
  GBytes* bytes = g_bytes_new(picture.rgba.data(), picture.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture.width, picture.height,
                                                picture.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void fill_menu(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, const MenuActivated& activated,
               const PredefinedAction& predefined, GtkAccelGroup* accel_group) {
  for (const MenuEntry& entry : entries) {
    if (entry.kind == MenuEntry::Kind::separator) {
      gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
      continue;
    }
    const bool is_predefined = entry.kind == MenuEntry::Kind::predefined;
    std::string text = entry.text.empty() && is_predefined ? predefined_label(entry.predefined) : entry.text;
    GtkWidget* item = make_item(entry, text);
    if (entry.kind == MenuEntry::Kind::submenu) {
      GtkWidget* submenu = gtk_menu_new();
      // Submenus share the bar's group, so accelerators on nested items work too.
      if (accel_group) gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
      fill_menu(GTK_MENU_SHELL(submenu), entry.children, activated, predefined, accel_group);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else {
      // The destroy notify frees this record when the handler is disconnected, which includes when
      // the item is destroyed.
      auto* activation = new Activation{activated, predefined, entry.token, is_predefined ? entry.predefined : ""};
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), activation,
                            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                            GConnectFlags{});
      std::string accelerator = entry.accelerator;
      if (accelerator.empty() && is_predefined) accelerator = predefined_accelerator(entry.predefined);
      if (!accelerator.empty()) set_accelerator(item, accelerator, accel_group);
    }
    gtk_menu_shell_append(shell, item);
  }
  // The new items are shown so that they appear when the shell is shown or popped up.
  gtk_widget_show_all(GTK_WIDGET(shell));
}

}  // namespace qhost
