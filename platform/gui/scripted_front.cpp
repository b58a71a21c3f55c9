/*
 * Implements a front with no display: window records live in the base class, and both kinds of
 * dialog are created by adding a record and sending WM_INITDIALOG. A modal dialog's controls are
 * kept in a map keyed by control id. Each menu, picker, message box or dialog the program shows is
 * recorded first and then answered from its own queue, with a fixed default when that queue is
 * empty. ScriptedDialog acts through the same front methods the handler calls, so a script's edits
 * and clicks reach the handler as a user's would. An unknown or destroyed handle finds nothing:
 * setters do nothing and getters return empty values.
 */
#include "platform/gui/scripted_front.h"

#include <algorithm>

#include "platform/gui/drop_path.h"

namespace platform::gui {
namespace {

// True when id names an item a user could click: not a separator or submenu
// and neither it nor a submenu above it greyed.
bool Choosable(const Menu& menu, UINT id) {
  // A greyed entry is skipped before its kind is checked, so a greyed submenu hides all its
  // children. Only Item entries can match, so separators and submenu ids such as 1000 are never
  // choosable.
  for (const MenuItem& item : menu) {
    if (item.grayed) continue;
    if (item.kind == MenuItem::Kind::Item && item.id == id) return true;
    if (item.kind == MenuItem::Kind::Submenu && Choosable(item.submenu, id)) return true;
  }
  return false;
}

// A lasting empty vector, so titles() can return a reference for unknown handles.
const std::vector<std::string> kNoTitles;

}  // namespace

// ScriptedDialog

std::string ScriptedDialog::Text(int id) const { return front_.GetDlgItemText(hwnd_, id); }

void ScriptedDialog::SetText(int id, const std::string& text) { front_.SetDlgItemText(hwnd_, id, text); }

// Empty when the control does not exist; otherwise the item texts in the order they were added.
std::vector<std::string> ScriptedDialog::ListItems(int id) const {
  std::vector<std::string> texts;
  if (auto* control = front_.FindControl(hwnd_, id))
    for (const auto& item : control->items) texts.push_back(item.first);
  return texts;
}

int ScriptedDialog::Selection(int id) const { return front_.GetListSelection(hwnd_, id); }

// Uses the index of the first matching text; it also fails when Select rejects the index or the
// control.
bool ScriptedDialog::SelectText(int id, const std::string& text) {
  auto items = ListItems(id);
  auto it = std::find(items.begin(), items.end(), text);
  return it != items.end() && Select(id, static_cast<int>(it - items.begin()));
}

bool ScriptedDialog::Select(int id, int index) { return front_.SetListSelection(hwnd_, id, index); }

// Only Button and DefaultButton controls can be clicked. The command is sent rather than posted
// because DoModal runs no message loop, and it checks whether the dialog ended as soon as the
// script returns.
bool ScriptedDialog::Click(int id) {
  auto* control = front_.FindControl(hwnd_, id);
  if (!control || (control->kind != ControlKind::Button && control->kind != ControlKind::DefaultButton))
    return false;
  front_.SendMessage(hwnd_, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), 0), 0);
  return true;
}

// Sends the same SC_CLOSE that DoModal uses when it closes an unfinished dialog.
void ScriptedDialog::Close() { front_.SendMessage(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0); }

// ScriptedFront

ScriptedFront::Window* ScriptedFront::Find(HWND hwnd) const {
  // Both windows this front adds are Window records, which this cast relies on.
  return static_cast<Window*>(FindWindow(hwnd).get());
}

ScriptedFront::Control* ScriptedFront::FindControl(HWND dialog, int id) const {
  Window* w = Find(dialog);
  if (!w) return nullptr;
  auto it = w->controls.find(id);
  return it == w->controls.end() ? nullptr : &it->second;
}

// Sums all four answer queues; a nonzero count means a test queued more than the program asked
// for.
size_t ScriptedFront::unused_answers() const {
  return menu_answers_.size() + dialog_scripts_.size() + picker_answers_.size() + message_box_answers_.size();
}

// The handler is attached before the record is added, so WM_INITDIALOG reaches it. A handler that
// destroys the window during that message makes creation return nullptr.
HWND ScriptedFront::CreateMainDialog(const MainDialogDesc& desc, WindowHandler* handler) {
  auto window = std::make_shared<Window>();
  window->handler = handler;
  window->client = desc.client;
  window->titles.push_back(desc.caption);
  HWND hwnd = AddWindow(window);
  SendMessage(hwnd, WM_INITDIALOG, 0, 0);
  if (!IsWindow(hwnd)) return nullptr;
  return hwnd;
}

void ScriptedFront::ShowWindow(HWND hwnd, bool show) {
  if (Window* w = Find(hwnd)) w->visible = show;
}

void ScriptedFront::SetWindowText(HWND hwnd, const std::string& text) {
  if (Window* w = Find(hwnd)) w->titles.push_back(text);
}

std::string ScriptedFront::GetWindowText(HWND hwnd) const {
  Window* w = Find(hwnd);
  return w && !w->titles.empty() ? w->titles.back() : std::string();
}

const std::vector<std::string>& ScriptedFront::titles(HWND hwnd) const {
  Window* w = Find(hwnd);
  return w ? w->titles : kNoTitles;
}

void ScriptedFront::SetMinClientSize(HWND hwnd, Size size) {
  if (Window* w = Find(hwnd)) w->min_client = size;
}

void ScriptedFront::SetClientSize(HWND hwnd, Size size) {
  if (Window* w = Find(hwnd)) {
    // Each axis is clamped separately: {300, 900} with a minimum of {700, 432} gives {700, 900}.
    w->client = {std::max(size.width, w->min_client.width), std::max(size.height, w->min_client.height)};
  }
}

Size ScriptedFront::GetClientSize(HWND hwnd) const {
  Window* w = Find(hwnd);
  return w ? w->client : Size{};
}

void ScriptedFront::ResizeClient(HWND hwnd, Size size) {
  SetClientSize(hwnd, size);
  Size now = GetClientSize(hwnd);
  // WM_SIZE carries the size actually applied after clamping, not the size that was requested.
  SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<UINT>(now.width), static_cast<UINT>(now.height)));
}

// The menu is recorded even when it is dismissed. An answer is consumed even when Choosable
// rejects it, so each answer stays paired with one menu.
UINT ScriptedFront::TrackPopupMenu(const Menu& menu, Point screen, HWND owner) {
  menus_.push_back({menu, screen, owner});
  if (menu_answers_.empty()) return 0;
  UINT id = menu_answers_.front();
  menu_answers_.pop_front();
  return Choosable(menu, id) ? id : 0;
}

std::intptr_t ScriptedFront::DoModal(const DialogTemplate& dialog, WindowHandler* handler, HWND owner) {
  dialogs_.push_back(dialog);
  auto window = std::make_shared<Window>();
  window->handler = handler;
  window->owner = owner;
  window->modal = true;
  window->titles.push_back(dialog.caption);
  for (const DialogControl& c : dialog.controls)
    if (c.id != -1) window->controls[c.id] = Control{c.kind, c.kind == ControlKind::DropDownList ? "" : c.text, {}};
  HWND hwnd = AddWindow(window);
  SendMessage(hwnd, WM_INITDIALOG, 0, 0);
  // A handler that ends the dialog inside WM_INITDIALOG consumes no script.
  if (!window->ended) {
    ScriptedDialog scripted(*this, hwnd);
    if (dialog_scripts_.empty()) {
      scripted.Close();
    } else {
      DialogScript script = std::move(dialog_scripts_.front());
      dialog_scripts_.pop_front();
      script(scripted);
    }
  }
  // A script that leaves the dialog open would hang a real one: close it.
  if (!window->ended) SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  // A dialog that never ended counts as cancelled.
  std::intptr_t result = window->ended ? window->result : std::intptr_t{IDCANCEL};
  // The record is removed before returning, so the handle, and any ScriptedDialog built on it, is
  // dead after DoModal.
  RemoveWindow(hwnd);
  return result;
}

void ScriptedFront::SetDlgItemText(HWND dialog, int id, const std::string& text) {
  if (Control* c = FindControl(dialog, id)) c->text = text;
}

std::string ScriptedFront::GetDlgItemText(HWND dialog, int id) const {
  Control* c = FindControl(dialog, id);
  if (!c) return {};
  if (c->kind == ControlKind::DropDownList)
    return c->selection == CB_ERR ? std::string() : c->items[static_cast<size_t>(c->selection)].first;
  return c->text;
}

void ScriptedFront::GotoDlgCtrl(HWND dialog, int id) {
  // Focus moves only to ids that have a control record, so labels and unknown ids leave it
  // unchanged.
  if (Window* w = Find(dialog); w && w->controls.count(id)) w->focus = id;
}

int ScriptedFront::focused_control(HWND dialog) const {
  Window* w = Find(dialog);
  return w ? w->focus : -1;
}

int ScriptedFront::AddListItem(HWND dialog, int id, const std::string& text, std::intptr_t data) {
  Control* c = FindControl(dialog, id);
  if (!c || c->kind != ControlKind::DropDownList) return CB_ERR;
  c->items.emplace_back(text, data);
  // Returns the new item's zero-based index; the first item returns 0.
  return static_cast<int>(c->items.size()) - 1;
}

bool ScriptedFront::SetListSelection(HWND dialog, int id, int index) {
  Control* c = FindControl(dialog, id);
  if (!c || c->kind != ControlKind::DropDownList) return false;
  // An out-of-range index clears the selection as well as failing; for example, index 3 in a
  // three-item list leaves CB_ERR.
  if (index < 0 || index >= static_cast<int>(c->items.size())) {
    c->selection = CB_ERR;
    return false;
  }
  c->selection = index;
  return true;
}

int ScriptedFront::GetListSelection(HWND dialog, int id) const {
  Control* c = FindControl(dialog, id);
  return c ? c->selection : CB_ERR;
}

std::intptr_t ScriptedFront::GetListItemData(HWND dialog, int id, int index) const {
  Control* c = FindControl(dialog, id);
  // Any missing control or out-of-range index returns CB_ERR in place of item data.
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return CB_ERR;
  return c->items[static_cast<size_t>(index)].second;
}

int ScriptedFront::GetListCount(HWND dialog, int id) const {
  Control* c = FindControl(dialog, id);
  return c ? static_cast<int>(c->items.size()) : CB_ERR;
}

// The request is recorded before it is answered. A queued nullopt and an empty queue both mean
// cancel.
std::optional<std::string> ScriptedFront::NextPickerAnswer(Picker picker) {
  pickers_.push_back(std::move(picker));
  if (picker_answers_.empty()) return std::nullopt;
  auto answer = std::move(picker_answers_.front());
  picker_answers_.pop_front();
  return answer;
}

std::optional<std::string> ScriptedFront::ChooseFileToOpen(HWND owner) {
  return NextPickerAnswer({Picker::Kind::Open, owner, {}, {}});
}

std::optional<std::string> ScriptedFront::ChooseFileToSave(HWND owner) {
  return NextPickerAnswer({Picker::Kind::Save, owner, {}, {}});
}

std::optional<std::string> ScriptedFront::ChooseFolder(HWND owner, const std::string& title,
                                                       const std::string& initial_folder) {
  return NextPickerAnswer({Picker::Kind::Folder, owner, title, initial_folder});
}

int ScriptedFront::MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  message_boxes_.push_back({owner, text, caption, type});
  // With no queued answer, every message box is treated as confirmed.
  if (message_box_answers_.empty()) return IDOK;
  int answer = message_box_answers_.front();
  message_box_answers_.pop_front();
  return answer;
}

bool ScriptedFront::RegisterDropTarget(HWND hwnd, DropTarget* target) {
  Window* w = Find(hwnd);
  if (!w || !target) return false;
  // A second registration replaces the earlier target.
  w->drop_target = target;
  return true;
}

bool ScriptedFront::RevokeDropTarget(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w || !w->drop_target) return false;
  w->drop_target = nullptr;
  return true;
}

bool ScriptedFront::Drop(HWND hwnd, const std::string& format, const std::string& data) {
  Window* w = Find(hwnd);
  if (!w || !w->drop_target) return false;
  // DroppedPath decides which formats carry a path; when it yields none, the target is not called.
  auto path = DroppedPath(format, data);
  if (!path) return false;
  w->drop_target->OnDropPath(hwnd, *path);
  return true;
}

unsigned long ScriptedFront::ShellChangeNotifyRegister(HWND hwnd, const std::string& folder, bool recursive,
                                                       UINT message) {
  // Registrations need a live window. Ids start at 1 and only grow, so 0 can signal failure.
  if (!IsWindow(hwnd)) return 0;
  unsigned long id = next_registration_++;
  registrations_[id] = {hwnd, folder, recursive, message};
  return id;
}

bool ScriptedFront::NotifyChange(unsigned long id) {
  auto it = registrations_.find(id);
  if (it == registrations_.end()) return false;
  // Returns whatever Post returns; the message goes to the registered window with zero parameters.
  return queue().Post(it->second.hwnd, it->second.message, 0, 0);
}

}  // namespace platform::gui
