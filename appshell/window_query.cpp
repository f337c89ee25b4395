#include "appshell/window_query.h"

#include "appshell/core.h"
#include "appshell/glib_ptr.h"

namespace appshell {

namespace {

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json point_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return Json();
  GdkRectangle geometry, area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{
      {"name", model ? Json(model) : Json()},
      {"position", point_json(geometry.x * scale, geometry.y * scale)},
      {"size", size_json(geometry.width * scale, geometry.height * scale)},
      {"scaleFactor", scale},
      {"workArea",
       {{"position", point_json(area.x * scale, area.y * scale)},
        {"size", size_json(area.width * scale, area.height * scale)}}},
  };
}

GdkMonitor* monitor_of(WindowState& s) {
  GdkDisplay* display = gtk_widget_get_display(s.window);
  GdkWindow* gdk_window = gtk_widget_get_window(s.window);
  if (gdk_window) return gdk_display_get_monitor_at_window(display, gdk_window);
  return gdk_display_get_primary_monitor(display);
}

bool has_state(WindowState& s, GdkWindowState flag) {
  GdkWindow* gdk_window = gtk_widget_get_window(s.window);
  return gdk_window && (gdk_window_get_state(gdk_window) & flag);
}

}  // namespace

Json all_monitors() {
  Json out = Json::array();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return out;
}

Json primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Json();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor_json(monitor);
}

Json monitor_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Json();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (x >= g.x * scale && x < (g.x + g.width) * scale && y >= g.y * scale && y < (g.y + g.height) * scale)
      return monitor_json(monitor);
  }
  return Json();
}

Json cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return point_json(0, 0);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return point_json(x * scale, y * scale);
}

Result<Json> query_window(WindowState& s, std::string_view what) {
  GtkWindow* window = GTK_WINDOW(s.window);
  GdkWindow* gdk_window = gtk_widget_get_window(s.window);
  const int scale = gtk_widget_get_scale_factor(s.window);

  if (what == "inner_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(s.webview), &a);
    return size_json(a.width * scale, a.height * scale);
  }
  if (what == "outer_size") {
    if (gdk_window) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      return size_json(frame.width * scale, frame.height * scale);
    }
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return size_json(w * scale, h * scale);
  }
  if (what == "inner_position") {
    int x = 0, y = 0;
    if (gdk_window) gdk_window_get_origin(gdk_window, &x, &y);
    return point_json(x * scale, y * scale);
  }
  if (what == "outer_position") {
    if (gdk_window) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      return point_json(frame.x * scale, frame.y * scale);
    }
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return point_json(x * scale, y * scale);
  }
  if (what == "current_monitor") return monitor_json(monitor_of(s));
  if (what == "scale_factor") return Json(static_cast<double>(scale));
  if (what == "title") {
    const char* title = gtk_window_get_title(window);
    return Json(title ? title : "");
  }
  if (what == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(window)));
  if (what == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (what == "is_minimized") return Json(has_state(s, GDK_WINDOW_STATE_ICONIFIED));
  if (what == "is_fullscreen") return Json(has_state(s, GDK_WINDOW_STATE_FULLSCREEN));
  if (what == "is_always_on_top") return Json(has_state(s, GDK_WINDOW_STATE_ABOVE));
  if (what == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(s.window)));
  if (what == "is_resizable" || what == "is_maximizable")
    return Json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (what == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (what == "is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(window)));
  if (what == "is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(s.window)));
  if (what == "is_minimizable") return Json(true);
  if (what == "theme") {
    gboolean dark = FALSE;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    gchar* raw_name = nullptr;
    if (settings) g_object_get(settings, "gtk-theme-name", &raw_name, nullptr);
    if (GMem<gchar> theme_name{raw_name}) {
      std::string name = theme_name.get();
      for (auto& c : name) c = g_ascii_tolower(c);
      if (name.ends_with("-dark") || name.ends_with(":dark")) dark = TRUE;
    }
    return Json(dark ? "dark" : "light");
  }
  if (what == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else if (gtk_window_get_resizable(window)) gtk_window_maximize(window);
    return Json();
  }
  return std::unexpected("unknown window query " + std::string(what));
}

}  // namespace appshell
