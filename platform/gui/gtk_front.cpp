/*
 * Maps the program's window-message model onto GTK 3 over X11. A GLib source feeds the message
 * queue into the main loop. GTK signals on each window become messages, posted to the queue or
 * sent at once. Dialogs, menus, file choosers, message boxes, drag-and-drop and folder watches map
 * onto GTK and inotify. Each window is a Window record in the base class's table; callbacks get
 * its raw pointer and check it with Live. Modal dialogs, popup menus and GTK dialogs run nested
 * GLib loops through RunNested, whose stack lets a WM_QUIT stop the innermost loop and then reach
 * the outer ones.
 */
#include "platform/gui/gtk_front.h"

#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/debug_output.h"
#include "platform/gui/dialog_layout.h"
#include "platform/gui/drop_path.h"
#include "platform/gui/key_codes.h"

namespace platform::gui {

// One window: the main dialog (area = the GL client window) or a modal dialog
// (controls by id).
struct GtkFront::Window : FrontBase::WindowRecord {
  // Back pointer used by the signal callbacks, which receive only this record as their data.
  GtkFront* front = nullptr;
  // The handle this record is filed under; Live compares the table entry for it with the record
  // itself.
  HWND hwnd = nullptr;
  GtkWidget* toplevel = nullptr;
  // The drawing area GL paints in; null for modal dialogs, whose client is the toplevel itself.
  GtkWidget* area = nullptr;
  // Controls of a modal dialog by template id; controls whose id is -1 are not stored and cannot
  // be addressed.
  std::map<int, GtkWidget*> controls;
  // Per drop-down list, the data of each item in the order it was appended, so index i matches row
  // i of the combo box.
  std::map<int, std::vector<std::intptr_t>> list_data;
  // The size last reported by WM_SIZE; an allocation of the same size sends nothing.
  Size last_size;
  // Keys whose press this window received: a release whose press went to a menu or a dialog
  // belongs to them, not to this window.
  std::set<guint16> keys_down;
  // Non-null while a drop target is registered; the drag-data handler is connected only when this
  // goes from null to set.
  DropTarget* drop_target = nullptr;
  // Set only while DoModal's nested loop runs; calling it quits that loop, so EndDialog and
  // DestroyWindow can end the dialog.
  std::function<void()> stop_modal;
};

// One folder registration. Its destructor removes the GLib source and closes the inotify
// descriptor, so erasing it from watches_ ends the watch.
struct GtkFront::FolderWatch {
  GtkFront* front = nullptr;
  HWND hwnd = nullptr;
  UINT message = 0;
  // Stays -1 for a registration with no folder, which then has no source either.
  int fd = -1;
  guint source = 0;
  ~FolderWatch() {
    if (source) g_source_remove(source);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// The queue as a GLib event source: ready while messages wait, woken by the
// queue's eventfd, timed by its next timer. It may recurse, so modal dialogs
// and menus keep receiving posted messages in order.
struct QueueSource {
  // Must stay the first member: GLib passes a GSource pointer that is cast back to QueueSource,
  // and g_source_new allocates sizeof(QueueSource).
  GSource base;
  GtkFront* front;
};

gboolean QueuePrepare(GSource* source, gint* timeout) {
  GtkFront* front = reinterpret_cast<QueueSource*>(source)->front;
  // While the innermost nested loop is stopping, no message may be taken, so the source neither
  // reports ready nor asks for a timed wake.
  if (!front->CanDispatch()) {
    *timeout = -1;
    return FALSE;
  }
  *timeout = front->queue().MsUntilNextTimer();
  return front->queue().HasReady();
}

gboolean QueueCheck(GSource* source) {
  GtkFront* front = reinterpret_cast<QueueSource*>(source)->front;
  // Checked again after the poll, because a quit taken in between may have started stopping the
  // innermost loop.
  return front->CanDispatch() && front->queue().HasReady();
}

gboolean QueueDispatch(GSource* source, GSourceFunc, gpointer) {
  // Dispatches one message per call; GLib calls again on the next iteration while messages remain
  // ready, so other sources get a turn in between.
  reinterpret_cast<QueueSource*>(source)->front->DispatchOne();
  return G_SOURCE_CONTINUE;
}

// Only prepare, check and dispatch; the source needs no finalize of its own.
GSourceFuncs kQueueSourceFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

GtkFront::Window* WindowOf(gpointer data) { return static_cast<GtkFront::Window*>(data); }

// A live window record, or null once the window is gone.
GtkFront::Window* Live(gpointer data) {
  auto* w = WindowOf(data);
  // The record counts as live only while the table still maps its handle to this same record.
  return w->front->Find(w->hwnd) == w ? w : nullptr;
}

// Translates the GDK modifier and button state into the MK_ flags that mouse messages carry in
// wParam.
WPARAM KeyState(guint state) {
  WPARAM flags = 0;
  if (state & GDK_BUTTON1_MASK) flags |= MK_LBUTTON;
  if (state & GDK_BUTTON2_MASK) flags |= MK_MBUTTON;
  if (state & GDK_BUTTON3_MASK) flags |= MK_RBUTTON;
  if (state & GDK_SHIFT_MASK) flags |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) flags |= MK_CONTROL;
  return flags;
}

WPARAM ButtonFlag(guint button) {
  switch (button) {
    case 1: return MK_LBUTTON;
    case 2: return MK_MBUTTON;
    case 3: return MK_RBUTTON;
    default: return 0;
  }
}

LPARAM PackPoint(double x, double y) {
  // MAKELPARAM packs 16 bits of each coordinate; going through int first truncates the fraction,
  // so x = 12.7 and y = 40.2 become 12 and 40.
  return MAKELPARAM(static_cast<UINT>(static_cast<int>(x)), static_cast<UINT>(static_cast<int>(y)));
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // The close box becomes a system command, so the window's handler or the default processing
  // decides whether the window goes.
  if (auto* w = Live(data)) w->front->SendMessage(w->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  return TRUE;  // only DestroyWindow destroys
}

gboolean OnMainKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  // Connected to the toplevel, so it sees keys before the drawing area does.
  auto* w = Live(data);
  if (!w) return FALSE;
  bool up = event->type == GDK_KEY_RELEASE;
  // Presses and releases are matched by hardware keycode, not keyval, so a release still matches
  // when Shift changed the keysym in between.
  if (!up) {
    w->keys_down.insert(event->hardware_keycode);
  } else if (w->keys_down.erase(event->hardware_keycode) == 0) {
    // A release with no recorded press is swallowed, so the handler never sees an up without a
    // down.
    return TRUE;
  }
  WPARAM vk = VirtualKeyFromKeysym(event->keyval);
  // Keys with no virtual key fall through to GTK's own handling.
  if (vk == 0) return FALSE;
  bool alt = (event->state & GDK_MOD1_MASK) != 0;
  UINT message = alt ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
  // Repeat count 1, scan code, context (Alt), previous state and transition bits.
  std::uint32_t bits = 1u | ((static_cast<std::uint32_t>(event->hardware_keycode) & 0xFF) << 16);
  if (alt) bits |= 1u << 29;
  if (up) bits |= (1u << 30) | (1u << 31);
  // Posted rather than sent, so keys reach the handler in order with the other queued input.
  w->front->queue().Post(w->hwnd, message, vk, static_cast<LPARAM>(bits));
  return TRUE;
}

// Keys held while a menu, a dialog or another program takes the keyboard are released there:
// a later release of the same key here has no press of this window behind it.
void ForgetKeysDown(gpointer data) {
  if (auto* w = Live(data)) w->keys_down.clear();
}

gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
  ForgetKeysDown(data);
  // FALSE lets GTK go on with its own focus handling.
  return FALSE;
}

void OnGrabNotify(GtkWidget*, gboolean was_grabbed, gpointer data) {
  // False when a grab of a menu or a modal dialog starts to shadow this window.
  if (!was_grabbed) ForgetKeysDown(data);
}

gboolean OnButton(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* w = Live(data);
  // Double and triple clicks arrive as extra event types and are ignored; the single press and
  // release still come through.
  if (!w || (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)) return FALSE;
  bool down = event->type == GDK_BUTTON_PRESS;
  // A click gives the drawing area the keyboard focus.
  if (down) gtk_widget_grab_focus(widget);
  static const UINT kDown[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  static const UINT kUp[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
  // Only buttons 1 to 3 have messages; this check keeps the index into kDown and kUp within 0 to
  // 2.
  if (event->button < 1 || event->button > 3) return FALSE;
  WPARAM state = KeyState(event->state);
  // GDK's state is the one before the event, so the pressed button is added and the released one
  // removed to describe the state after it.
  state = down ? (state | ButtonFlag(event->button)) : (state & ~ButtonFlag(event->button));
  // Button 3 pressed at (10.5, 20) posts WM_RBUTTONDOWN with MK_RBUTTON set and the point (10, 20)
  // in window coordinates.
  w->front->queue().Post(w->hwnd, (down ? kDown : kUp)[event->button - 1], state, PackPoint(event->x, event->y));
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  if (auto* w = Live(data))
    w->front->queue().Post(w->hwnd, WM_MOUSEMOVE, KeyState(event->state), PackPoint(event->x, event->y));
  return TRUE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* w = Live(data);
  if (!w) return FALSE;
  int delta = 0;
  if (event->direction == GDK_SCROLL_UP) delta = WHEEL_DELTA;
  if (event->direction == GDK_SCROLL_DOWN) delta = -WHEEL_DELTA;
  // Smooth and sideways scrolls carry no wheel step and are left to GTK.
  if (delta == 0) return FALSE;
  // The key state goes in the low word and the signed step in the high word, so a step down
  // carries -WHEEL_DELTA as 16 bits.
  WPARAM wParam = MAKEWPARAM(static_cast<UINT>(KeyState(event->state)), static_cast<UINT>(delta));
  // Wheel messages take the point in screen coordinates, unlike the button messages, hence the
  // root coordinates.
  w->front->queue().Post(w->hwnd, WM_MOUSEWHEEL, wParam, PackPoint(event->x_root, event->y_root));
  return TRUE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* w = Live(data);
  // Crossings caused by grabs and ungrabs are not real leaves and post nothing.
  if (w && event->mode == GDK_CROSSING_NORMAL) w->front->queue().Post(w->hwnd, WM_MOUSELEAVE, 0, 0);
  return FALSE;
}

gboolean OnDraw(GtkWidget*, cairo_t*, gpointer data) {
  // GL paints the client area; cairo draws nothing over it.
  if (auto* w = Live(data)) w->front->queue().Post(w->hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// A map of the client window, seen as X delivers it: GL draws outside GTK's painting, which
// may skip the draw of a restored window and leave it black until something else repaints it.
// Exposes come through GTK's draw already.
GdkFilterReturn OnClientXEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == MapNotify) {
    if (auto* w = Live(data)) w->front->queue().Post(w->hwnd, WM_PAINT, 0, 0);
  }
  // CONTINUE lets GDK process the event as usual after this look at it.
  return GDK_FILTER_CONTINUE;
}

void OnSizeAllocate(GtkWidget* widget, GdkRectangle* alloc, gpointer data) {
  auto* w = Live(data);
  if (!w) return;
  Size size{alloc->width, alloc->height};
  // Repeated allocations of an unchanged size send no WM_SIZE.
  if (size == w->last_size) return;
  w->last_size = size;
  GdkWindow* top = gtk_widget_get_window(w->toplevel);
  // The maximized flag comes from the toplevel's window state; before the toplevel is realized it
  // counts as restored.
  bool maximized = top && (gdk_window_get_state(top) & GDK_WINDOW_STATE_MAXIMIZED);
  (void)widget;
  // Sent, not posted, so the handler resizes before the next draw is handled.
  w->front->SendMessage(w->hwnd, WM_SIZE, maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                        MAKELPARAM(static_cast<UINT>(size.width), static_cast<UINT>(size.height)));
}

void OnActive(GObject* object, GParamSpec*, gpointer data) {
  auto* w = Live(data);
  if (!w) return;
  // Called when the is-active property changes, so each change of focus between toplevels sends
  // one WM_ACTIVATE.
  bool active = gtk_window_is_active(GTK_WINDOW(object));
  w->front->SendMessage(w->hwnd, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
}

void OnDragData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                guint time, gpointer data) {
  auto* w = Live(data);
  bool ok = false;
  if (w && w->drop_target) {
    gchar* format = gdk_atom_name(gtk_selection_data_get_target(selection));
    const guchar* bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    std::optional<std::string> path;
    // DroppedPath turns the offered format and bytes into one local path; empty data or an unknown
    // format gives no path.
    if (format && bytes && length > 0)
      path = DroppedPath(format, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
    g_free(format);
    if (path) {
      ok = true;
      w->drop_target->OnDropPath(w->hwnd, *path);
    }
  }
  // Every drop is finished, refused ones with ok false, so the source is never left waiting; FALSE
  // asks the source to delete nothing.
  gtk_drag_finish(context, ok, FALSE, time);
}

// Modal dialogs: Esc and Enter are Cancel and OK, other keys go to the controls.
gboolean OnDialogKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* w = Live(data);
  if (!w) return FALSE;
  int id = 0;
  if (event->keyval == GDK_KEY_Escape) id = IDCANCEL;
  // Enter means OK whichever control has the focus.
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) id = IDOK;
  // Other keys return FALSE so the focused control still gets them.
  if (id == 0) return FALSE;
  w->front->SendMessage(w->hwnd, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), 0), 0);
  return TRUE;
}

void OnButtonClicked(GtkButton* button, gpointer data) {
  auto* w = Live(data);
  if (!w) return;
  // The id stored on the button by DoModal; the click becomes WM_COMMAND with that id in the low
  // word.
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "vorn-id"));
  w->front->SendMessage(w->hwnd, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), 0), 0);
}

// The menu whose submenu is open deepest below shell, or null when no submenu is open.
GtkWidget* ParentOfDeepestOpenMenu(GtkWidget* shell) {
  GtkWidget* parent = nullptr;
  for (;;) {
    GtkWidget* item = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(shell));
    GtkWidget* submenu = item && GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
    // Walking from the root: with the File submenu open and Recent open inside it, this returns
    // the File menu, whose selected item owns Recent.
    if (!submenu || !gtk_widget_get_mapped(submenu)) return parent;
    parent = shell;
    shell = submenu;
  }
}

// Esc closes only the submenu open deepest, as on the original platform; in the top menu it
// closes the menu. The key ends here either way.
gboolean OnMenuKey(GtkWidget*, GdkEventKey* event, gpointer root) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  // Deselecting the parent's item closes just the deepest submenu; the root is cancelled only when
  // no submenu is open.
  if (GtkWidget* parent = ParentOfDeepestOpenMenu(static_cast<GtkWidget*>(root)))
    gtk_menu_shell_deselect(GTK_MENU_SHELL(parent));
  else
    gtk_menu_shell_cancel(GTK_MENU_SHELL(root));
  // TRUE keeps GTK's own Esc handling, which would close the whole menu, from running.
  return TRUE;
}

void OnMenuActivate(GtkMenuItem* item, gpointer chosen) {
  *static_cast<UINT*>(chosen) = static_cast<UINT>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "vorn-id")));
}

// The labels of the items a menu's keys walk (neither separators nor greyed items), in order, as
// the X property _VORN_MENU_ITEMS of its window: one NUL-ended UTF-8 string an item. A program
// that drives the menu by keys (the display tests) reads there how far to go, where a count taken
// from anything but the menu shown races what the menu was built from.
constexpr const char* kMenuItemsProperty = "_VORN_MENU_ITEMS";

void PublishMenuItems(GtkWidget* toplevel, gpointer items) {
  // Points at the string BuildMenu attached to the menu's toplevel, so it lives as long as that
  // toplevel.
  const auto* labels = static_cast<const std::string*>(items);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  // Without a realized X11 window there is no property to set.
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  // PropModeReplace writes the whole list in one go. For Open, a separator, greyed Save and Quit
  // the property holds Open\0Quit\0.
  XChangeProperty(display, GDK_WINDOW_XID(window), XInternAtom(display, kMenuItemsProperty, False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(labels->data()), static_cast<int>(labels->size()));
}

GtkWidget* BuildMenu(const Menu& menu, UINT* chosen, GtkWidget* root = nullptr) {
  GtkWidget* shell = gtk_menu_new();
  // Submenus receive the top menu as root, so Esc at any depth works from the top and every level
  // writes to the same chosen.
  if (!root) root = shell;
  g_signal_connect(shell, "key-press-event", G_CALLBACK(OnMenuKey), root);
  auto* walked = new std::string;
  for (const MenuItem& item : menu)
    if (item.kind != MenuItem::Kind::Separator && !item.grayed) walked->append(item.text).push_back('\0');
  GtkWidget* toplevel = gtk_widget_get_toplevel(shell);
  // Tying the string to the toplevel's data makes GTK free it when the menu is destroyed; the key
  // also keeps one list per menu.
  g_object_set_data_full(G_OBJECT(toplevel), kMenuItemsProperty, walked,
                         [](gpointer labels) { delete static_cast<std::string*>(labels); });
  // Connected after the default handler, so the X window exists when the property is written.
  g_signal_connect_after(toplevel, "realize", G_CALLBACK(PublishMenuItems), walked);
  for (const MenuItem& item : menu) {
    GtkWidget* widget;
    if (item.kind == MenuItem::Kind::Separator) {
      widget = gtk_separator_menu_item_new();
    } else if (item.kind == MenuItem::Kind::Submenu) {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), BuildMenu(item.submenu, chosen, root));
    } else {
      // _with_label: the text is shown as it is, no markup and no mnemonics.
      widget = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                            : gtk_menu_item_new_with_label(item.text.c_str());
      if (item.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
      // Only command items carry an id and an activate handler; submenu headers and separators
      // choose nothing.
      g_object_set_data(G_OBJECT(widget), "vorn-id", GUINT_TO_POINTER(item.id));
      g_signal_connect(widget, "activate", G_CALLBACK(OnMenuActivate), chosen);
    }
    // Greyed items are built and shown but cannot be activated.
    if (item.grayed) gtk_widget_set_sensitive(widget, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
  return shell;
}

// Average character width and height of the font the dialog's widgets draw with, measured
// as dialog units are defined: over the 52 letters of the alphabet.
Size DialogFontSize(GtkWidget* widget) {
  // The layout takes the font, size and theme of the widget, so the measure matches what the
  // dialog's controls draw.
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  // Rounds the width of the 52 letters over 52: a width of 520 gives (520 / 26 + 1) / 2 = 10.
  return {(width / 26 + 1) / 2, height};
}

gboolean OnWatch(gint fd, GIOCondition, gpointer data) {
  auto* watch = static_cast<GtkFront::FolderWatch*>(data);
  // Aligned for inotify_event records; the records are read only to drain the descriptor and are
  // never looked at.
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  while (::read(fd, buffer, sizeof buffer) > 0) changed = true;
  // One notification per burst of changes.
  if (changed) watch->front->queue().Post(watch->hwnd, watch->message, 0, 0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkFront::GtkFront(MessageQueue& queue) : FrontBase(queue) {
  // The GSource is allocated with room for the QueueSource around it, and the front pointer is set
  // before the source is attached.
  source_ = g_source_new(&kQueueSourceFuncs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source_)->front = this;
  // Recursion lets a nested loop run from inside a dispatch, as modal dialogs and menus opened by
  // a message handler do, and still take messages.
  g_source_set_can_recurse(source_, TRUE);
  // The queue's descriptor wakes the poll when a message is posted, including from another thread.
  g_source_add_unix_fd(source_, queue.fd(), G_IO_IN);
  g_source_attach(source_, nullptr);
}

GtkFront::~GtkFront() {
  // Watches go first; their destructors remove their GLib sources and close their descriptors.
  watches_.clear();
  // Windows still open lose their widgets quietly: their handlers may be gone.
  for (HWND hwnd : OpenWindows()) {
    Window* w = Find(hwnd);
    if (w->toplevel) {
      // Signals are disconnected before destruction so no callback reaches a handler during
      // teardown, and no WM_DESTROY is sent.
      g_signal_handlers_disconnect_by_data(w->toplevel, w);
      if (w->area) {
        g_signal_handlers_disconnect_by_data(w->area, w);
        if (GdkWindow* client = gtk_widget_get_window(w->area)) gdk_window_remove_filter(client, OnClientXEvent, w);
      }
      gtk_widget_destroy(w->toplevel);
    }
    // ForgetWindow drops the record without messages; the record may be freed here, so it is not
    // touched afterwards.
    ForgetWindow(hwnd);
  }
  g_source_destroy(source_);
  g_source_unref(source_);
  // Drains the main context so events queued by the destroyed widgets are handled now instead of
  // on the next loop.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::unique_ptr<GtkFront> GtkFront::Create(MessageQueue& queue) {
  // The static runs once per process; a failed init is remembered, so every later Create returns
  // null as well.
  static const bool ready = [] {
    // GL contexts may be used from other threads' X calls; X must know first.
    XInitThreads();
    // Only the X11 backend is allowed, since GL and the native windows go through Xlib.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      DebugPrintf("GUI: cannot open the X display \"%s\"\n", g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "");
      return false;
    }
    return true;
  }();
  if (!ready) return nullptr;
  return std::unique_ptr<GtkFront>(new GtkFront(queue));
}

// Every record this file adds is a Window, so the downcast holds; an unknown handle gives null.
GtkFront::Window* GtkFront::Find(HWND hwnd) const { return static_cast<Window*>(FindWindow(hwnd).get()); }

// No messages are taken between a WM_QUIT for the innermost loop and that loop's return.
bool GtkFront::CanDispatch() const { return loops_.empty() || !loops_.back()->stopping; }

void GtkFront::DispatchOne() {
  if (!CanDispatch()) return;
  Message m;
  if (!queue().Peek(&m)) return;
  if (m.message != WM_QUIT) {
    // A loop with filters sees each message first and decides itself how it is dispatched; nested
    // loops without filters dispatch directly.
    if (!loops_.empty() && loops_.back()->filters)
      loops_.back()->filters->ProcessMessage(m);
    else
      DispatchMessage(m);
    return;
  }
  // The exit code is read back as a signed value, so a code posted as -1 comes out as -1.
  int code = static_cast<int>(static_cast<LPARAM>(m.wParam));
  if (loops_.empty()) {
    // A quit with no loop running is kept for the next Run, which then returns its code without
    // running.
    unclaimed_quit_ = code;
    return;
  }
  NestedLoop* top = loops_.back();
  // Stopping blocks further dispatch until the loop unwinds; stop() asks the loop itself to
  // return.
  top->stopping = true;
  top->quit = true;
  top->quit_code = code;
  top->stop();
}

bool GtkFront::RunNested(MessageLoop* filters, const std::function<void()>& run, std::function<void()> stop,
                         int* quit_code) {
  NestedLoop loop{filters, std::move(stop)};
  // The stack holds the address of this local, valid because the entry is popped before the
  // function returns.
  loops_.push_back(&loop);
  run();
  loops_.pop_back();
  if (loop.quit) {
    if (quit_code) *quit_code = loop.quit_code;
    // Outer loops end too, as they would on the original platform.
    if (!loops_.empty()) queue().PostQuit(loop.quit_code);
  }
  // True when the loop ended by its stop or by its own end, false when a WM_QUIT ended it.
  return !loop.quit;
}

int GtkFront::Run(MessageLoop& loop) {
  if (unclaimed_quit_) {
    int code = *unclaimed_quit_;
    unclaimed_quit_.reset();
    return code;
  }
  GMainLoop* main_loop = g_main_loop_new(nullptr, FALSE);
  int code = 0;
  // Run's loop is the outermost with filters; its quit code is the one Run returns, 0 if it
  // returned otherwise.
  RunNested(&loop, [&] { g_main_loop_run(main_loop); }, [main_loop] { g_main_loop_quit(main_loop); }, &code);
  g_main_loop_unref(main_loop);
  return code;
}

void GtkFront::Pump(int ms) {
  // Deadline in microseconds: ms = 50 ends 50,000 microseconds from now.
  gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  while (g_get_monotonic_time() < end) {
    // Sleeps a millisecond when nothing is pending, so pumping does not spin the processor.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

HWND GtkFront::CreateMainDialog(const MainDialogDesc& desc, WindowHandler* handler) {
  auto w = std::make_shared<Window>();
  w->front = this;
  w->handler = handler;
  // The record is in the table before any widget exists, so callbacks connected below always find
  // it.
  HWND hwnd = AddWindow(w);
  w->hwnd = hwnd;
  // Matches the size allocated below, so that allocation sends no WM_SIZE.
  w->last_size = desc.client;

  w->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->toplevel), desc.caption.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w->toplevel), desc.client.width, desc.client.height);
  w->area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(w->area, TRUE);
  gtk_widget_set_app_paintable(w->area, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(w->area, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (desc.visual_chooser) {
    GdkScreen* screen = gdk_screen_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(screen));
    // The chooser returns an X visual id, with 0 keeping GTK's default visual.
    unsigned long id = desc.visual_chooser(display, gdk_x11_screen_get_screen_number(screen));
    if (id != 0) {
      GdkVisual* visual = gdk_x11_screen_lookup_visual(screen, static_cast<VisualID>(id));
      if (visual)
        gtk_widget_set_visual(w->area, visual);
      else
        DebugPrintf("GUI: the chosen visual 0x%lx is not on the screen; the default visual is used\n", id);
    }
  }
  gtk_widget_add_events(w->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK);
  gtk_container_add(GTK_CONTAINER(w->toplevel), w->area);
  gtk_widget_show(w->area);

  // The client window exists at its size before WM_INITDIALOG, where the GL
  // contexts are made: a context's buffers take the size of its first bind.
  gtk_widget_realize(w->toplevel);
  GtkRequisition minimum, natural;
  gtk_widget_get_preferred_size(w->toplevel, &minimum, &natural);
  GtkAllocation allocation{0, 0, desc.client.width, desc.client.height};
  gtk_widget_size_allocate(w->toplevel, &allocation);
  gtk_widget_realize(w->area);
  // A native GdkWindow gives the area its own X window, which GetNativeWindow hands to GL.
  gdk_window_ensure_native(gtk_widget_get_window(w->area));
  // Makes the X server hold the new windows before GL, possibly on another connection, uses them.
  XSync(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(w->area)), False);

  Window* data = w.get();
  g_signal_connect(w->toplevel, "delete-event", G_CALLBACK(OnDelete), data);
  g_signal_connect(w->toplevel, "key-press-event", G_CALLBACK(OnMainKey), data);
  g_signal_connect(w->toplevel, "key-release-event", G_CALLBACK(OnMainKey), data);
  g_signal_connect(w->toplevel, "notify::is-active", G_CALLBACK(OnActive), data);
  g_signal_connect(w->toplevel, "focus-out-event", G_CALLBACK(OnFocusOut), data);
  g_signal_connect(w->toplevel, "grab-notify", G_CALLBACK(OnGrabNotify), data);
  g_signal_connect(w->area, "button-press-event", G_CALLBACK(OnButton), data);
  g_signal_connect(w->area, "button-release-event", G_CALLBACK(OnButton), data);
  g_signal_connect(w->area, "motion-notify-event", G_CALLBACK(OnMotion), data);
  g_signal_connect(w->area, "scroll-event", G_CALLBACK(OnScroll), data);
  g_signal_connect(w->area, "leave-notify-event", G_CALLBACK(OnLeave), data);
  g_signal_connect(w->area, "draw", G_CALLBACK(OnDraw), data);
  g_signal_connect(w->area, "size-allocate", G_CALLBACK(OnSizeAllocate), data);
  // Structure events make X report the client window's MapNotify, which OnClientXEvent turns into
  // a repaint.
  gdk_window_set_events(gtk_widget_get_window(w->area),
                        static_cast<GdkEventMask>(gdk_window_get_events(gtk_widget_get_window(w->area)) |
                                                  GDK_STRUCTURE_MASK));
  gdk_window_add_filter(gtk_widget_get_window(w->area), OnClientXEvent, data);

  // The handler may destroy the window during WM_INITDIALOG; the null return tells the caller.
  SendMessage(hwnd, WM_INITDIALOG, 0, 0);
  if (!IsWindow(hwnd)) return nullptr;
  return hwnd;
}

bool GtkFront::DestroyWindow(HWND hwnd) {
  // This shared pointer keeps the record alive after RemoveWindow drops it from the table, so w
  // stays valid to the end.
  auto record = FindWindow(hwnd);
  if (!record) return false;
  auto* w = static_cast<Window*>(record.get());
  if (w->drop_target && w->area) gtk_drag_dest_unset(w->area);
  w->drop_target = nullptr;
  // Folder watches of this window go with it, so no message is posted to its handle later.
  for (auto it = watches_.begin(); it != watches_.end();)
    it = it->second->hwnd == hwnd ? watches_.erase(it) : std::next(it);
  // WM_DESTROY while the native window still exists, so GL can let go of it.
  RemoveWindow(hwnd);
  if (w->toplevel) {
    g_signal_handlers_disconnect_by_data(w->toplevel, w);
    if (w->area) {
      g_signal_handlers_disconnect_by_data(w->area, w);
      if (GdkWindow* client = gtk_widget_get_window(w->area)) gdk_window_remove_filter(client, OnClientXEvent, w);
    }
    gtk_widget_destroy(w->toplevel);
    // Cleared so later uses of the record, such as DoModal reading its result, see no widgets.
    w->toplevel = nullptr;
    w->area = nullptr;
  }
  // A modal dialog destroyed while its loop runs ends that loop here.
  if (w->stop_modal) w->stop_modal();
  return true;
}

void GtkFront::ShowWindow(HWND hwnd, bool show) {
  Window* w = Find(hwnd);
  if (!w) return;
  if (show) {
    gtk_widget_show(w->toplevel);
    gtk_window_present(GTK_WINDOW(w->toplevel));
    // The drawing area takes the focus so keys reach the window at once.
    if (w->area) gtk_widget_grab_focus(w->area);
  } else {
    gtk_widget_hide(w->toplevel);
  }
}

void GtkFront::SetWindowText(HWND hwnd, const std::string& text) {
  if (Window* w = Find(hwnd)) gtk_window_set_title(GTK_WINDOW(w->toplevel), text.c_str());
}

std::string GtkFront::GetWindowText(HWND hwnd) const {
  Window* w = Find(hwnd);
  // A title never set reads as an empty string.
  const char* title = w ? gtk_window_get_title(GTK_WINDOW(w->toplevel)) : nullptr;
  return title ? title : "";
}

void GtkFront::CenterWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return;
  int width, height;
  gtk_window_get_size(GTK_WINDOW(w->toplevel), &width, &height);
  GdkRectangle area{0, 0, 0, 0};
  // A dialog with an owner centres over the owner's toplevel; other windows centre in the work
  // area of the primary or else the first monitor.
  Window* owner = w->owner ? Find(w->owner) : nullptr;
  if (owner) {
    gtk_window_get_position(GTK_WINDOW(owner->toplevel), &area.x, &area.y);
    gtk_window_get_size(GTK_WINDOW(owner->toplevel), &area.width, &area.height);
  } else {
    GdkDisplay* display = gtk_widget_get_display(w->toplevel);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
  }
  // Owner at (100, 50) sized 800 by 600 and a 300 by 200 window give the position (350, 250).
  gtk_window_move(GTK_WINDOW(w->toplevel), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void GtkFront::SetMinClientSize(HWND hwnd, Size size) {
  Window* w = Find(hwnd);
  if (!w) return;
  GdkGeometry geometry{};
  geometry.min_width = size.width;
  geometry.min_height = size.height;
  // Only the minimum hint is set; it applies to the whole toplevel.
  gtk_window_set_geometry_hints(GTK_WINDOW(w->toplevel), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void GtkFront::SetClientSize(HWND hwnd, Size size) {
  if (Window* w = Find(hwnd)) gtk_window_resize(GTK_WINDOW(w->toplevel), size.width, size.height);
}

Size GtkFront::GetClientSize(HWND hwnd) const {
  Window* w = Find(hwnd);
  if (!w) return {};
  // Main windows report the drawing area and modal dialogs their toplevel.
  GtkWidget* client = w->area ? w->area : w->toplevel;
  return {gtk_widget_get_allocated_width(client), gtk_widget_get_allocated_height(client)};
}

NativeGLWindow GtkFront::GetNativeWindow(HWND hwnd) const {
  Window* w = Find(hwnd);
  // An empty value until the area is realized.
  if (!w || !w->area || !gtk_widget_get_window(w->area)) return {};
  GdkWindow* window = gtk_widget_get_window(w->area);
  return {GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window)), gdk_x11_window_get_xid(window)};
}

unsigned long GtkFront::GetTopLevelXWindow(HWND hwnd) const {
  Window* w = Find(hwnd);
  if (!w || !gtk_widget_get_window(w->toplevel)) return 0;
  return gdk_x11_window_get_xid(gtk_widget_get_window(w->toplevel));
}

Point GtkFront::GetCursorPos() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  Point p;
  // Screen coordinates of the default seat's pointer; the screen argument is not asked for.
  gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
  return p;
}

Point GtkFront::ScreenToClient(HWND hwnd, Point screen) const {
  Window* w = Find(hwnd);
  GtkWidget* client = w ? (w->area ? w->area : w->toplevel) : nullptr;
  if (!client || !gtk_widget_get_window(client)) return screen;
  int x = 0, y = 0;
  // Screen (500, 400) with the client origin at (120, 80) gives (380, 320); an unknown or
  // unrealized window returns the point unchanged.
  gdk_window_get_origin(gtk_widget_get_window(client), &x, &y);
  return {screen.x - x, screen.y - y};
}

UINT GtkFront::TrackPopupMenu(const Menu& menu, Point screen, HWND owner) {
  // A menu dismissed without a choice returns 0.
  UINT chosen = 0;
  GtkWidget* popup = BuildMenu(menu, &chosen);
  gtk_widget_show_all(popup);
  Window* w = owner ? Find(owner) : nullptr;
  GdkWindow* anchor = w && gtk_widget_get_window(w->toplevel) ? gtk_widget_get_window(w->toplevel)
                                                              : gdk_get_default_root_window();
  int ox = 0, oy = 0;
  gdk_window_get_origin(anchor, &ox, &oy);
  // The popup rectangle is relative to the anchor, hence the origin subtracted from the screen
  // point.
  GdkRectangle rect{screen.x - ox, screen.y - oy, 1, 1};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The item's activation comes in the same call as the deactivation, so
  // the choice is known before the loop returns.
  gulong handler = g_signal_connect_swapped(popup, "deactivate", G_CALLBACK(g_main_loop_quit), loop);
  // Menus open from posted messages, outside any GTK event: give GTK the
  // release that opens a context menu as its trigger.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  trigger->button.window = GDK_WINDOW(g_object_ref(anchor));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  // The synthetic event needs a device, or GTK cannot take the pointer grab the menu needs.
  gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(anchor))));
  gtk_menu_popup_at_rect(GTK_MENU(popup), anchor, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // A menu GTK could not show leaves the loop unrun and returns 0.
  if (gtk_widget_get_visible(popup)) {
    // No filters: messages go straight to their windows while the menu is open; a WM_QUIT cancels
    // the menu, which quits the loop.
    RunNested(nullptr, [loop] { g_main_loop_run(loop); }, [popup] { gtk_menu_shell_cancel(GTK_MENU_SHELL(popup)); });
  } else {
    DebugPrintf("GUI: the popup menu could not be shown\n");
  }
  // Disconnected before destruction, as destroying the menu may deactivate it once more and call
  // quit on a loop that is no longer running.
  g_signal_handler_disconnect(popup, handler);
  gtk_widget_destroy(popup);
  g_main_loop_unref(loop);
  return chosen;
}

std::intptr_t GtkFront::DoModal(const DialogTemplate& dialog, WindowHandler* handler, HWND owner) {
  auto w = std::make_shared<Window>();
  w->front = this;
  w->handler = handler;
  w->owner = owner;
  w->modal = true;
  HWND hwnd = AddWindow(w);
  w->hwnd = hwnd;
  Window* data = w.get();

  // Modal, not resizable and transient for the owner's toplevel when the owner is known.
  w->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w->toplevel), dialog.caption.c_str());
  gtk_window_set_modal(GTK_WINDOW(w->toplevel), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(w->toplevel), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(w->toplevel), GDK_WINDOW_TYPE_HINT_DIALOG);
  if (Window* o = owner ? Find(owner) : nullptr) gtk_window_set_transient_for(GTK_WINDOW(w->toplevel), GTK_WINDOW(o->toplevel));
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(w->toplevel), fixed);
  std::vector<GtkWidget*> widgets;
  std::vector<Size> natural;
  for (const DialogControl& c : dialog.controls) {
    GtkWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::Label:
        widget = gtk_label_new(c.text.c_str());  // plain text
        gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
        break;
      case ControlKind::Edit:
        widget = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(widget), c.text.c_str());
        // One character of natural width, so the template's width decides the entry's width, not
        // GTK's default.
        gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
        break;
      case ControlKind::DropDownList:
        widget = gtk_combo_box_text_new();
        break;
      case ControlKind::Button:
      case ControlKind::DefaultButton:
        widget = gtk_button_new_with_label(c.text.c_str());
        g_object_set_data(G_OBJECT(widget), "vorn-id", GINT_TO_POINTER(c.id));
        g_signal_connect(widget, "clicked", G_CALLBACK(OnButtonClicked), data);
        if (c.kind == ControlKind::DefaultButton) {
          gtk_widget_set_can_default(widget, TRUE);
          gtk_window_set_default(GTK_WINDOW(w->toplevel), widget);
        }
        break;
    }
    // In the window and shown first, so the size measured is the one the theme gives it there.
    gtk_fixed_put(GTK_FIXED(fixed), widget, 0, 0);
    gtk_widget_show_all(widget);
    GtkRequisition minimum{};
    gtk_widget_get_preferred_size(widget, &minimum, nullptr);
    natural.push_back({minimum.width, minimum.height});
    widgets.push_back(widget);
    // With two controls of the same id the later one is the one addressed.
    if (c.id != -1) w->controls[c.id] = widget;
  }
  // FitDialogScale uses the template, the measured sizes and the font to set how dialog units
  // become pixels.
  const DialogScale scale = FitDialogScale(dialog, natural, DialogFontSize(fixed));
  gtk_widget_set_size_request(fixed, scale.ToPixelsX(dialog.width), scale.ToPixelsY(dialog.height));
  for (size_t i = 0; i < widgets.size(); ++i) {
    const DialogControl& c = dialog.controls[i];
    // A drop-down list's height in the description is its open list; the
    // closed box keeps its natural height.
    int height = c.kind == ControlKind::DropDownList ? -1 : scale.ToPixelsY(c.height);
    gtk_widget_set_size_request(widgets[i], scale.ToPixelsX(c.width), height);
    gtk_fixed_move(GTK_FIXED(fixed), widgets[i], scale.ToPixelsX(c.x), scale.ToPixelsY(c.y));
  }
  g_signal_connect(w->toplevel, "delete-event", G_CALLBACK(OnDelete), data);
  g_signal_connect(w->toplevel, "key-press-event", G_CALLBACK(OnDialogKey), data);
  gtk_widget_show_all(fixed);
  gtk_widget_realize(w->toplevel);

  SendMessage(hwnd, WM_INITDIALOG, 0, 0);
  // If WM_INITDIALOG ended the dialog with EndDialog or destroyed it, it is never shown and no
  // loop runs.
  if (!w->ended && IsWindow(hwnd)) {
    gtk_widget_show(w->toplevel);
    gtk_window_present(GTK_WINDOW(w->toplevel));
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    w->stop_modal = [loop] { g_main_loop_quit(loop); };
    RunNested(nullptr, [loop] { g_main_loop_run(loop); }, w->stop_modal);
    // Reset after the loop so a later EndDialog or DestroyWindow calls nothing.
    w->stop_modal = nullptr;
    g_main_loop_unref(loop);
  }
  // A dialog closed without EndDialog, by a quit or destroyed, answers IDCANCEL.
  std::intptr_t result = w->ended ? w->result : std::intptr_t{IDCANCEL};
  DestroyWindow(hwnd);
  // Destroying the dialog first, then presenting the owner, leaves the keyboard with the owner.
  GiveKeyboardBack(owner);
  return result;
}

bool GtkFront::EndDialog(HWND dialog, std::intptr_t result) {
  // EndModal records the result and the ended flag; this only adds waking the loop.
  if (!EndModal(dialog, result)) return false;
  Window* w = Find(dialog);
  // During WM_INITDIALOG no loop runs yet; the ended flag then keeps DoModal from starting one.
  if (w->stop_modal) w->stop_modal();
  return true;
}

void GtkFront::SetDlgItemText(HWND dialog, int id, const std::string& text) {
  Window* w = Find(dialog);
  if (!w || !w->controls.count(id)) return;
  GtkWidget* c = w->controls[id];
  // Drop-down lists have no text to set, and any other control is left unchanged.
  if (GTK_IS_ENTRY(c)) gtk_entry_set_text(GTK_ENTRY(c), text.c_str());
  else if (GTK_IS_LABEL(c)) gtk_label_set_text(GTK_LABEL(c), text.c_str());
  else if (GTK_IS_BUTTON(c)) gtk_button_set_label(GTK_BUTTON(c), text.c_str());
}

std::string GtkFront::GetDlgItemText(HWND dialog, int id) const {
  Window* w = Find(dialog);
  if (!w || !w->controls.count(id)) return {};
  GtkWidget* c = w->controls.at(id);
  const char* text = nullptr;
  if (GTK_IS_ENTRY(c)) text = gtk_entry_get_text(GTK_ENTRY(c));
  else if (GTK_IS_LABEL(c)) text = gtk_label_get_text(GTK_LABEL(c));
  else if (GTK_IS_BUTTON(c)) text = gtk_button_get_label(GTK_BUTTON(c));
  else if (GTK_IS_COMBO_BOX_TEXT(c)) {
    gchar* active = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c));
    std::string result = active ? active : "";
    g_free(active);
    return result;
  }
  return text ? text : "";
}

void GtkFront::GotoDlgCtrl(HWND dialog, int id) {
  Window* w = Find(dialog);
  if (w && w->controls.count(id)) gtk_widget_grab_focus(w->controls[id]);
}

int GtkFront::AddListItem(HWND dialog, int id, const std::string& text, std::intptr_t data) {
  Window* w = Find(dialog);
  if (!w || !w->controls.count(id) || !GTK_IS_COMBO_BOX_TEXT(w->controls[id])) return CB_ERR;
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w->controls[id]), text.c_str());
  // Item text and data are appended together, so the third item added returns 2 and matches row 2
  // of the combo box.
  w->list_data[id].push_back(data);
  return static_cast<int>(w->list_data[id].size()) - 1;
}

bool GtkFront::SetListSelection(HWND dialog, int id, int index) {
  Window* w = Find(dialog);
  if (!w || !w->controls.count(id) || !GTK_IS_COMBO_BOX(w->controls[id])) return false;
  // An index out of range clears the selection and reports false.
  bool valid = index >= 0 && index < static_cast<int>(w->list_data[id].size());
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->controls[id]), valid ? index : -1);
  return valid;
}

int GtkFront::GetListSelection(HWND dialog, int id) const {
  Window* w = Find(dialog);
  if (!w || !w->controls.count(id) || !GTK_IS_COMBO_BOX(w->controls.at(id))) return CB_ERR;
  int active = gtk_combo_box_get_active(GTK_COMBO_BOX(w->controls.at(id)));
  // No selection gives CB_ERR.
  return active < 0 ? CB_ERR : active;
}

std::intptr_t GtkFront::GetListItemData(HWND dialog, int id, int index) const {
  Window* w = Find(dialog);
  if (!w || !w->list_data.count(id)) return CB_ERR;
  const auto& data = w->list_data.at(id);
  if (index < 0 || index >= static_cast<int>(data.size())) return CB_ERR;
  return data[static_cast<size_t>(index)];
}

int GtkFront::GetListCount(HWND dialog, int id) const {
  Window* w = Find(dialog);
  if (!w || !w->controls.count(id)) return CB_ERR;
  // A control that exists but never got items counts 0; an unknown id gives CB_ERR.
  return w->list_data.count(id) ? static_cast<int>(w->list_data.at(id).size()) : 0;
}

void GtkFront::MessageBeep() { gdk_display_beep(gdk_display_get_default()); }

void GtkFront::GiveKeyboardBack(HWND owner) {
  // As when a dialog ends on the original platform, its owner takes the keyboard back. With no
  // window manager nobody else does: the focus falls to the root window and keys go to whatever
  // lies under the pointer.
  if (Window* o = owner ? Find(owner) : nullptr)
    if (o->toplevel && gtk_widget_get_visible(o->toplevel)) gtk_window_present(GTK_WINDOW(o->toplevel));
}

int GtkFront::RunDialog(void* dialog_widget) {
  GtkDialog* dialog = GTK_DIALOG(dialog_widget);
  int response = GTK_RESPONSE_CANCEL;
  // gtk_dialog_run runs its own loop; a WM_QUIT answers it with Cancel, so the dialog returns at
  // once.
  RunNested(nullptr, [&] { response = gtk_dialog_run(dialog); },
            [dialog] { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
  return response;
}

std::optional<std::string> GtkFront::RunFileChooser(HWND owner, int action, const std::string& title,
                                                    const std::string& initial_folder) {
  Window* o = owner ? Find(owner) : nullptr;
  auto chooser_action = static_cast<GtkFileChooserAction>(action);
  const char* accept = chooser_action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save"
                       : chooser_action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), o ? GTK_WINDOW(o->toplevel) : nullptr,
                                                  chooser_action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (chooser_action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // A folder chooser left to itself opens on "Recent", where a path typed into the location
  // field cannot be confirmed: it starts in a real folder, the home folder by default.
  std::string start = initial_folder;
  if (start.empty() && chooser_action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) start = g_get_home_dir();
  if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
  std::optional<std::string> result;
  // Repeats until the user cancels or picks a name the checks below accept.
  while (RunDialog(dialog) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    std::string path = name ? name : "";
    g_free(name);
    struct stat st;
    // When opening, a name that is not an existing regular file shows an error and the chooser
    // comes back.
    if (chooser_action == GTK_FILE_CHOOSER_ACTION_OPEN && (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
      MessageBox(owner, "The file \"" + path + "\" does not exist.", title, MB_ICONERROR);
      continue;
    }
    // A chooser that gives no filename returns no path, as a cancel does.
    if (!path.empty()) result = path;
    break;
  }
  gtk_widget_destroy(dialog);
  GiveKeyboardBack(owner);
  return result;
}

std::optional<std::string> GtkFront::ChooseFileToOpen(HWND owner) {
  return RunFileChooser(owner, GTK_FILE_CHOOSER_ACTION_OPEN, "Open", {});
}

std::optional<std::string> GtkFront::ChooseFileToSave(HWND owner) {
  return RunFileChooser(owner, GTK_FILE_CHOOSER_ACTION_SAVE, "Save As", {});
}

std::optional<std::string> GtkFront::ChooseFolder(HWND owner, const std::string& title,
                                                  const std::string& initial_folder) {
  return RunFileChooser(owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, initial_folder);
}

int GtkFront::MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  Window* o = owner ? Find(owner) : nullptr;
  GtkMessageType icon = GTK_MESSAGE_OTHER;
  // The icon type sits in bits 4 to 7 of the type and the buttons in bits 0 to 3; other button
  // sets get a single OK.
  switch (type & 0xF0) {
    case MB_ICONERROR: icon = GTK_MESSAGE_ERROR; break;
    case MB_ICONQUESTION: icon = GTK_MESSAGE_QUESTION; break;
    case MB_ICONWARNING: icon = GTK_MESSAGE_WARNING; break;
    case MB_ICONINFORMATION: icon = GTK_MESSAGE_INFO; break;
  }
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  if ((type & 0xF) == MB_OKCANCEL) buttons = GTK_BUTTONS_OK_CANCEL;
  if ((type & 0xF) == MB_YESNO) buttons = GTK_BUTTONS_YES_NO;
  // "%s": the text is shown as it is, never as a format or markup.
  GtkWidget* dialog = gtk_message_dialog_new(o ? GTK_WINDOW(o->toplevel) : nullptr, GTK_DIALOG_MODAL, icon, buttons,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  int response = RunDialog(dialog);
  gtk_widget_destroy(dialog);
  GiveKeyboardBack(owner);
  switch (response) {
    case GTK_RESPONSE_YES: return IDYES;
    case GTK_RESPONSE_NO: return IDNO;
    case GTK_RESPONSE_OK: return IDOK;
    default:
      // Closing a box that has only OK answers OK.
      if (buttons == GTK_BUTTONS_OK) return IDOK;
      // A Yes/No box closed without an answer gives IDNO and an OK/Cancel box gives IDCANCEL,
      // including when a quit ends it.
      return buttons == GTK_BUTTONS_YES_NO ? int{IDNO} : int{IDCANCEL};
  }
}

bool GtkFront::RegisterDropTarget(HWND hwnd, DropTarget* target) {
  Window* w = Find(hwnd);
  if (!w || !w->area || !target) return false;
  std::vector<GtkTargetEntry> targets;
  // GTK_TARGET_OTHER_APP refuses drags that start in this program.
  for (const char* name : kDropTargets) targets.push_back({const_cast<gchar*>(name), GTK_TARGET_OTHER_APP, 0});
  // Only drags that offer one of these formats are accepted.
  gtk_drag_dest_set(w->area, GTK_DEST_DEFAULT_ALL, targets.data(), static_cast<gint>(targets.size()), GDK_ACTION_COPY);
  // Registering again only swaps the target, so the handler is never connected twice.
  if (!w->drop_target) g_signal_connect(w->area, "drag-data-received", G_CALLBACK(OnDragData), w);
  w->drop_target = target;
  return true;
}

bool GtkFront::RevokeDropTarget(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w || !w->drop_target) return false;
  gtk_drag_dest_unset(w->area);
  // Disconnected so a later registration connects it anew.
  g_signal_handlers_disconnect_by_func(w->area, reinterpret_cast<gpointer>(OnDragData), w);
  w->drop_target = nullptr;
  return true;
}

unsigned long GtkFront::ShellChangeNotifyRegister(HWND hwnd, const std::string& folder, bool recursive,
                                                  UINT message) {
  if (!IsWindow(hwnd)) return 0;
  auto watch = std::make_unique<FolderWatch>();
  watch->front = this;
  watch->hwnd = hwnd;
  watch->message = message;
  // No folder means the whole shell namespace, which cannot be watched here:
  // the registration stands and delivers nothing.
  if (!folder.empty()) {
    watch->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The failed returns release the watch, whose destructor closes the descriptor.
    if (watch->fd < 0) return 0;
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                          IN_CLOSE_WRITE | IN_DELETE_SELF;
    if (inotify_add_watch(watch->fd, folder.c_str(), mask) < 0) {
      DebugPrintf("GUI: cannot watch \"%s\"\n", folder.c_str());
      return 0;
    }
    if (recursive) {
      std::error_code error;
      std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                       error);
      // Only folders present now are watched; errors end the walk, and subfolders that cannot be
      // watched are passed over.
      for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) inotify_add_watch(watch->fd, it->path().c_str(), mask);
    }
    // The source's data is the watch itself, which stays valid while the map holds it.
    watch->source = g_unix_fd_add(watch->fd, G_IO_IN, OnWatch, watch.get());
  }
  // The id is the key of the map, so deregistering frees the watch and stops its source.
  unsigned long id = next_watch_++;
  watches_[id] = std::move(watch);
  return id;
}

bool GtkFront::ShellChangeNotifyDeregister(unsigned long id) { return watches_.erase(id) != 0; }

// Reached from the base class's default processing for system commands other than close.
void GtkFront::DefaultSystemCommand(HWND hwnd, WPARAM command) {
  Window* w = Find(hwnd);
  if (!w) return;
  GtkWindow* window = GTK_WINDOW(w->toplevel);
  if (command == SC_MINIMIZE) gtk_window_iconify(window);
  if (command == SC_MAXIMIZE) gtk_window_maximize(window);
  if (command == SC_RESTORE) {
    // Restore undoes both maximized and minimized states, whichever the window is in.
    gtk_window_unmaximize(window);
    gtk_window_deiconify(window);
  }
}

}  // namespace platform::gui
