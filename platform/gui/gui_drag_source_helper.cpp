// A second program for the drop test: a window at the top-left corner that
// offers one file as a uri list when dragged. Exits after the drag or after 20 s.
#include <gtk/gtk.h>

#include <string>

namespace {

std::string uri_list;

void OnDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                         reinterpret_cast<const guchar*>(uri_list.data()), static_cast<gint>(uri_list.size()));
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (!uri) return 2;
  uri_list = std::string(uri) + "\r\n";
  g_free(uri);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "vorn-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(OnDragDataGet), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_timeout_add_seconds(20, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
