// The frameless window's own edges and title bar: invisible strips along the edges that
// resize it, and moving it from the page's drag region.

#include "shell_gtk.hpp"

namespace orvanlink::shell::detail {
namespace {

// Width of the invisible strips along the window's edges that resize it, and of the corners.
constexpr int kEdge = 5;
constexpr int kCorner = 12;

}  // namespace

// The page saw a primary press on its drag region. WebKit has no drag regions of its own, so
// the window is moved with the press the view recorded, as long as the button is still down
// (a quick click has already released it and must not start a move).
void GtkShell::onDragMessage(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->pageTrusted() || self->lastPress_ == nullptr) return;
  const GdkEventButton& press = self->lastPress_->button;
  gtk_window_begin_move_drag(self->window_, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  gdk_event_free(self->lastPress_);
  self->lastPress_ = nullptr;
}

gboolean GtkShell::onViewButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (self->lastPress_ != nullptr) {
    gdk_event_free(self->lastPress_);
    self->lastPress_ = nullptr;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    self->lastPress_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;  // the page still gets every press and release
}

void GtkShell::addResizeGrips(GtkOverlay* overlay) {
  for (GdkWindowEdge edge :
       {GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_EAST,
        GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_SOUTH_WEST,
        GDK_WINDOW_EDGE_SOUTH_EAST}) {
    addResizeGrip(overlay, edge);
  }
}

// An invisible, input-only strip over one edge or corner of the page that resizes the
// frameless window from there, with the matching cursor.
void GtkShell::addResizeGrip(GtkOverlay* overlay, GdkWindowEdge edge) {
  struct Grip {
    GtkAlign h, v;
    int width, height;
    const char* cursor;
  };
  Grip s{};
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH:
      s = {GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdge, "n-resize"};
      break;
    case GDK_WINDOW_EDGE_SOUTH:
      s = {GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdge, "s-resize"};
      break;
    case GDK_WINDOW_EDGE_WEST:
      s = {GTK_ALIGN_START, GTK_ALIGN_FILL, kEdge, -1, "w-resize"};
      break;
    case GDK_WINDOW_EDGE_EAST:
      s = {GTK_ALIGN_END, GTK_ALIGN_FILL, kEdge, -1, "e-resize"};
      break;
    case GDK_WINDOW_EDGE_NORTH_WEST:
      s = {GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kCorner, "nw-resize"};
      break;
    case GDK_WINDOW_EDGE_NORTH_EAST:
      s = {GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kCorner, "ne-resize"};
      break;
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      s = {GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kCorner, "sw-resize"};
      break;
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      s = {GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kCorner, "se-resize"};
      break;
  }
  GtkWidget* grip = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(grip), FALSE);
  gtk_widget_set_halign(grip, s.h);
  gtk_widget_set_valign(grip, s.v);
  gtk_widget_set_size_request(grip, s.width, s.height);
  gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
  g_object_set_data(G_OBJECT(grip), "orvanlink-edge", GINT_TO_POINTER(static_cast<int>(edge)));
  g_object_set_data(G_OBJECT(grip), "orvanlink-cursor", const_cast<char*>(s.cursor));
  // An input-only event box has no window of its own to realise with a cursor; the window it
  // reports on entry is its input window, so the cursor is set there.
  g_signal_connect(
      grip, "enter-notify-event",
      G_CALLBACK(+[](GtkWidget* w, GdkEventCrossing* e, gpointer) -> gboolean {
        auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "orvanlink-cursor"));
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(e->window), name);
        gdk_window_set_cursor(e->window, cursor);
        if (cursor != nullptr) g_object_unref(cursor);
        return FALSE;
      }),
      nullptr);
  g_signal_connect(grip, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer win) -> gboolean {
                     if (e->button != GDK_BUTTON_PRIMARY || e->type != GDK_BUTTON_PRESS) {
                       return FALSE;
                     }
                     const auto edgeOf = static_cast<GdkWindowEdge>(
                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "orvanlink-edge")));
                     gtk_window_begin_resize_drag(
                         GTK_WINDOW(win), edgeOf, static_cast<gint>(e->button),
                         static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
                     return TRUE;
                   }),
                   window_);
  gtk_overlay_add_overlay(overlay, grip);
  grips_[gripCount_++] = grip;
}

}  // namespace orvanlink::shell::detail
