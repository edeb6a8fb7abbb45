#pragma once
// GTK menus built from the page's menu entries.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace qhost {

// What predefined entries do ("copy", "close_window", ...).
using PredefinedAction = std::function<void(const std::string& action)>;

// Fills a menu or menu bar with entries; activations go to activated, or to
// predefined for predefined entries. Accelerators go into accel_group when
// one is given (a menu bar's shortcuts), else they are only shown.
void fill_menu(GtkMenuShell* shell, const std::vector<MenuEntry>& entries, const MenuActivated& activated,
               const PredefinedAction& predefined, GtkAccelGroup* accel_group);

// A GdkPixbuf of a picture (a copy).
GdkPixbuf* picture_pixbuf(const Picture& picture);

}  // namespace qhost
