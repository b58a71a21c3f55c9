// A stand-in for the viewer in the display tests' own test: a window titled like the viewer's
// that exists, titled, for a few seconds before it is shown centred on the screen, all red.
// The viewer does the same while it makes its GL contexts, a while on a busy machine. Ends
// after two minutes, or when killed.
#include <gtk/gtk.h>

namespace {

constexpr guint kHiddenMs = 3000;

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 220 / 255.0, 30 / 255.0, 20 / 255.0);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "PixelScope");
  gtk_window_set_default_size(GTK_WINDOW(window), 700, 432);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(OnDraw), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // On the X server with its title, not on the screen yet.
  gtk_widget_realize(window);
  g_timeout_add(kHiddenMs, [](gpointer w) -> gboolean {
    gtk_widget_show(GTK_WIDGET(w));
    return G_SOURCE_REMOVE;
  }, window);
  g_timeout_add_seconds(120, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return 0;
}
