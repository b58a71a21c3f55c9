/*
 * Runs the viewer's dialog: ProcessWindowMessage routes each message to a handler, and most
 * handlers that change the picture post WM_COMMAND or WM_PAINT to the window's own queue instead
 * of acting at once, so read, Refresh, Adapt and paint run one message at a time in posted order.
 * A picture comes from an image file (chosen or dropped), a frame of a folder's media source, or
 * another process's memory described through the texture-info dialog. Each one lands in
 * plane_buffers, with source_info as its description. Refresh uploads those planes to the renderer
 * and ResetView fits them into the window. Before any source is taken, admits checks its
 * description; a refusal shows a box and leaves the earlier picture in place.
 */
#include "dx_main_dlg.h"

#include "image_decoding/fi_bitmap.h"
#include "platform/debug_output.h"
#include "platform/gui/dialog_navigation.h"
#include "viewer/app/command_ids.h"
#include "viewer/app/context_menu.h"
#include "viewer/view/fit.h"
#include "viewer_dx/dx_tex_info.h"

namespace vorn_dx {

using namespace platform;
using gui::Menu;
using gui::MenuItem;

namespace {
// OnMenuCommand's case for this id calls OnLoadImageFile, which loads whatever source_name holds
// when the posted command is handled.
constexpr uint32_t ID_LOAD_IMAGE_FILE_DX = 40022;  // posted by LoadFromImage and a drop
}

// Without a hook, the process list comes from EnumUserProcesses, so OnContextMenu can always call
// enum_processes.
CMainDlg::CMainDlg(gui::GuiFront& front, Hooks hooks) : front_(front), hooks_(std::move(hooks)) {
  if (!hooks_.enum_processes) hooks_.enum_processes = [](std::vector<ProcessEntry>& out) { EnumUserProcesses(out); };
}

CMainDlg::~CMainDlg() {
  // The filter is removed only when a loop was given, matching OnInitDialog, which adds it only
  // then.
  if (hooks_.loop) hooks_.loop->RemoveMessageFilter(this);
}

bool CMainDlg::PreTranslateMessage(Message* message) {
  // Every filtered message goes to TwEventWin first; the returned bool is IsDialogMessage's alone.
  TwEventWin(message->hwnd, message->message, message->wParam, message->lParam);
  return gui::IsDialogMessage(front_, hwnd_, *message);
}

void CMainDlg::OnDropPath(HWND, const std::string& path) {
  // A dropped path takes the same road as LoadFromImage: stored now, loaded when the posted
  // command is handled.
  source_name = path;
  post_command(ID_LOAD_IMAGE_FILE_DX);
}

bool CMainDlg::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_INITDIALOG:
      // hwnd_ is set before OnInitDialog runs because every front_ call there takes it.
      hwnd_ = hwnd;
      result = OnInitDialog();
      return true;
    case WM_DESTROY:
      OnDestroy();
      return false;
    case WM_PAINT:
    case WM_ACTIVATE:
      // Paint and activation draw a frame directly, but only while the window exists; returning
      // false passes the message on.
      if (front_.IsWindow(hwnd_)) renderer.render_frame();
      return false;
    case WM_SYSCOMMAND:
      // The low four bits of wParam are masked off before comparing with SC_CLOSE; any other
      // system command is left unhandled.
      if ((wParam & 0xFFF0) != SC_CLOSE) return false;
      close();
      return true;
    case WM_CONTEXTMENU:
      OnContextMenu();
      return true;
    case WM_ERASEBKGND:
      // The erase is reported as done without drawing, so only the renderer paints the client
      // area.
      result = 0;
      return true;
    case WM_SIZE:
      // Width is lParam's low word and height its high word: 0x01E00280 gives 640 x 480.
      if (front_.IsWindow(hwnd_)) renderer.on_size(LOWORD(static_cast<std::uintptr_t>(lParam)),
                                                   HIWORD(static_cast<std::uintptr_t>(lParam)));
      result = 1;
      return true;
    case WM_LBUTTONDOWN: {
      // The press point is taken from the cursor position converted to client coordinates, not
      // from lParam.
      const gui::Point p = front_.ScreenToClient(hwnd_, front_.GetCursorPos());
      renderer.view.drag_start(p.x, p.y);
      return true;
    }
    case WM_LBUTTONUP:
      return true;
    case WM_MOUSEWHEEL:
      renderer.view.wheel(GET_WHEEL_DELTA_WPARAM(wParam));
      post_paint();
      return true;
    case WM_MOUSEMOVE:
      if (wParam & (MK_LBUTTON | MK_MBUTTON)) {
        // Casting each word to int16_t keeps points left of or above the client area negative, so
        // 0xFFF6 becomes -10 rather than 65526.
        const auto x = static_cast<int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        const auto y = static_cast<int16_t>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        renderer.view.drag_to(x, y);
        post_paint();
      }
      return true;
    case WM_KEYUP:
      OnKeyUp(wParam);
      return true;
    case WM_COMMAND: {
      const uint32_t id = LOWORD(wParam);
      // Ids from ID_MENU_COMMAND_FIRST to 40041 inclusive are menu commands. Ids 1 and 2 (IDOK and
      // IDCANCEL in Win32, the latter sent for Esc) close the program.
      if (id >= vorn::ID_MENU_COMMAND_FIRST && id <= 40041) {
        OnMenuCommand(id);
        return true;
      }
      if (id == 1 || id == 2) {
        close();
        return true;
      }
      if (id == vorn::ID_ADAPT) {
        // The fit mode posted in lParam is not read here; ResetView uses fit_mode, which
        // OnContextMenu sets before posting.
        ResetView();
        result = 1;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

LRESULT CMainDlg::OnInitDialog() {
  front_.CenterWindow(hwnd_);
  front_.RegisterDropTarget(hwnd_, this);
  if (hooks_.loop) hooks_.loop->AddMessageFilter(this);
  const gui::Size client = front_.GetClientSize(hwnd_);
  // Every init clears the source, the flips and the chosen process and returns to a vertical fit.
  flip_vertical = flip_horizontal = false;
  source_info = tag_TexSrcInfo{};
  plane_buffers = PlaneBuffers{};
  fit_mode = vorn::FIT_VERTICAL;
  process_id = 0;
  std::string failure;
  const NativeGLWindow window = front_.GetNativeWindow(hwnd_);
  if (!window.display) {
    failure = "The window has no surface to draw into.";
  } else if (renderer.init(window, static_cast<uint32_t>(client.width), static_cast<uint32_t>(client.height), failure,
                           hooks_.effect) == 1) {
    // drawing becomes true only when the renderer starts; the return value 1 ends the init there.
    drawing = true;
    return 1;
  }
  // The dialog stays usable without a picture: menus and Exit still work.
  renderer.view.start(static_cast<uint32_t>(client.width), static_cast<uint32_t>(client.height));
  // The reason also goes to the debugger output with a "Direct3D: " prefix, so it can be read
  // outside the box.
  platform::OutputDebugString("Direct3D: " + failure + "\n");
  front_.MessageBox(hwnd_, failure, "Direct3D", gui::MB_OK | gui::MB_ICONERROR);
  return -1;
}

void CMainDlg::OnDestroy() {
  front_.RevokeDropTarget(hwnd_);
  renderer.destroy();
}

void CMainDlg::close() {
  // The window is destroyed first, then a quit is posted with code 0.
  front_.DestroyWindow(hwnd_);
  front_.queue().PostQuit(0);
}

// Posted, not handled at once: the command runs after the current handler returns, and several
// posts run in the order given.
void CMainDlg::post_command(uint32_t id, LPARAM lParam) { front_.queue().Post(hwnd_, WM_COMMAND, id, lParam); }

void CMainDlg::post_paint() { front_.queue().Post(hwnd_, WM_PAINT, 0, 0); }

void CMainDlg::OnContextMenu() {
  // The list is read again each time the menu opens and is kept in processes_, so a chosen id
  // indexes the same entries the menu showed.
  processes_.clear();
  hooks_.enum_processes(processes_);
  Menu fit;
  for (int32_t mode = vorn::fit_mode_first; mode <= vorn::fit_mode_last; ++mode) {
    fit.push_back(MenuItem::Item(static_cast<uint32_t>(mode), vorn::fit_mode_label(mode), mode == fit_mode));
  }
  Menu process_items;
  for (std::size_t i = 0; i < processes_.size(); ++i) {
    process_items.push_back(MenuItem::Item(vorn::ID_PROCESS_FIRST + static_cast<uint32_t>(i),
                                           vorn::process_item_text(processes_[i]),
                                           processes_[i].process_id == process_id));
  }
  const Menu menu{
      MenuItem::Item(vorn::ID_VERTICAL_FLIP, "VerticalFlip", flip_vertical),
      MenuItem::Item(vorn::ID_HORIZONTAL_FLIP, "HorizontalFlip", flip_horizontal),
      MenuItem::Submenu(vorn::ID_ADAPT, "Adp", std::move(fit)),
      MenuItem::Separator(),
      MenuItem::Item(vorn::ID_REFRESH, "Refresh"),
      MenuItem::Item(vorn::ID_TEXTURE_INFO, "TextureInfo"),
      MenuItem::Separator(),
      MenuItem::Item(vorn::ID_LOAD_FROM_FILE, "LoadFromFile", false, true),
      MenuItem::Submenu(vorn::ID_LOAD_FROM_PROCESS, "LoadFromProcess", std::move(process_items)),
      MenuItem::Item(vorn::ID_LOAD_FROM_FOLDER, "LoadFromFolder"),
      MenuItem::Item(vorn::ID_LOAD_FROM_IMAGE, "LoadFromImage"),
      MenuItem::Separator(),
      MenuItem::Item(vorn::ID_SAVE_TO_PNG, "SaveToPng"),
      MenuItem::Item(vorn::ID_SAVE_TO_RAW_FILE, "SaveToRawFile"),
      MenuItem::Separator(),
      MenuItem::Item(vorn::ID_EXIT, "Exit"),
  };
  const uint32_t id = front_.TrackPopupMenu(menu, front_.GetCursorPos(), hwnd_);
  // A process id minus ID_PROCESS_FIRST indexes processes_; an index past the list is ignored. A
  // choice stores that process and opens the texture-info dialog, whose Ok starts the read.
  if (id >= vorn::ID_PROCESS_FIRST && id < vorn::ID_PROCESS_END) {
    const std::size_t index = id - vorn::ID_PROCESS_FIRST;
    if (index < processes_.size()) {
      process_id = processes_[index].process_id;
      post_command(vorn::ID_TEXTURE_INFO);
    }
  } else if (vorn::is_fit_mode(static_cast<int32_t>(id))) {
    // fit_mode is set before ID_ADAPT is posted, because ResetView reads it.
    fit_mode = static_cast<int32_t>(id);
    post_command(vorn::ID_ADAPT, static_cast<LPARAM>(id));
  } else if (id != 0 && id <= 0xFFFF) {
    post_command(id);
  }
}

void CMainDlg::OnMenuCommand(uint32_t id) {
  switch (id) {
    case vorn::ID_EXIT: close(); break;
    // The flips only toggle state and repaint; the uploaded planes are unchanged.
    case vorn::ID_VERTICAL_FLIP: flip_vertical = !flip_vertical; post_paint(); break;
    case vorn::ID_HORIZONTAL_FLIP: flip_horizontal = !flip_horizontal; post_paint(); break;
    case vorn::ID_REFRESH: Refresh(); post_paint(); break;
    case vorn::ID_TEXTURE_INFO: OnTextureInfo(); break;
    case vorn::ID_SAVE_TO_RAW_FILE: OnSaveToRawFile(); break;
    case vorn::ID_READ_PROCESS: OnReadProcess(); break;
    case vorn::ID_LOAD_FROM_IMAGE:
      if (auto path = front_.ChooseFileToOpen(hwnd_)) {
        source_name = *path;
        post_command(ID_LOAD_IMAGE_FILE_DX);
      }
      break;
    case vorn::ID_SAVE_TO_PNG: front_.ChooseFileToSave(hwnd_); break;  // nothing is saved
    case vorn::ID_LOAD_FROM_FOLDER: OnLoadFromFolder(); break;
    case ID_LOAD_IMAGE_FILE_DX: OnLoadImageFile(); break;
    default: break;
  }
}

void CMainDlg::Refresh() {
  PlaneInput planes[4];
  // All four plane slots are passed whatever the format, each as a pointer and size pair, together
  // with source_info's line sizes, format and size.
  for (int i = 0; i < 4; ++i) planes[i] = {plane_buffers.planes[i].data(), plane_buffers.planes[i].size()};
  renderer.upload_planes(planes, source_info.line_size, source_info.pixel_format, source_info.width,
                         source_info.height);
}

// Resets zoom and pan, takes the source's size as the shown size, fits it with fit_mode into the
// current view size, rewrites the quad, then paints later.
void CMainDlg::ResetView() {
  renderer.view.reset_zoom_pan();
  renderer.view.shown_width = source_info.width;
  renderer.view.shown_height = source_info.height;
  renderer.view.fit(fit_mode, renderer.view.view_size[0], renderer.view.view_size[1]);
  renderer.write_quad();
  post_paint();
}

void CMainDlg::OnTextureInfo() {
  DxTexInfoDlg dialog(front_, source_info);
  // Only Ok (1) goes on; a refused description changes nothing, not even zoom.
  if (dialog.DoModal(hwnd_) != 1) return;
  if (!admits(dialog.info)) return;
  renderer.view.zoom_factor = 1.0f;
  renderer.view.zoom_step = 0;
  // With a process chosen, the description waits in to_read_ for the posted read. Otherwise it
  // replaces source_info at once, and Refresh uploads the held planes again under it.
  if (process_id != 0) {
    // It becomes the source's description once its planes are read.
    to_read_ = dialog.info;
    post_command(vorn::ID_READ_PROCESS);
  } else {
    source_info = dialog.info;
    post_command(vorn::ID_REFRESH);
  }
}

bool CMainDlg::admits(const tag_TexSrcInfo& info) {
  const std::string why = texture_refusal(info);
  // An empty refusal text means the description is admitted.
  if (why.empty()) return true;
  front_.MessageBox(hwnd_, why, tex_info_caption, gui::MB_OK | gui::MB_ICONERROR);
  return false;
}

void CMainDlg::OnReadProcess() {
  std::string error;
  // to_read_ is consumed once: a read posted without a pending description reads again with the
  // current source_info.
  tag_TexSrcInfo read = to_read_.value_or(source_info);
  to_read_.reset();
  if (!plane_buffers.read_process(process_id, read, &error)) {
    // The planes shown and their description stay as they were; the user learns why nothing changed.
    front_.MessageBox(hwnd_, error, "Reading from Process[" + std::to_string(process_id) + "]",
                      gui::MB_OK | gui::MB_ICONERROR);
    return;
  }
  // source_info changes only after a successful read; Refresh is posted before Adapt, so the new
  // planes are uploaded before they are fitted.
  source_info = read;
  post_command(vorn::ID_REFRESH);
  post_command(vorn::ID_ADAPT);
}

void CMainDlg::OnLoadImageFile() {
  FiBitmap bitmap;
  // A nonzero load result or an empty bitmap returns silently.
  if (bitmap.load(source_name.c_str(), true) != 0 || bitmap.empty()) return;
  // The size is checked before anything is copied, so a refused picture leaves the held planes
  // untouched.
  if (!admits(bitmap_description(bitmap.width(), bitmap.height()))) return;
  if (!plane_buffers.take_bitmap(bitmap.bits(), bitmap.pitch(), bitmap.width(), bitmap.height(), source_info)) {
    front_.MessageBox(hwnd_, "The image " + source_name + " cannot be held in memory; the picture shown stays.",
                      "LoadFromImage", gui::MB_OK | gui::MB_ICONERROR);
    return;
  }
  bitmap.unload();
  post_command(vorn::ID_REFRESH);
  post_command(vorn::ID_ADAPT);
}

void CMainDlg::OnLoadFromFolder() {
  std::string initial;
  if (media_source) {
    MediaSourceInfo info;
    media_source->GetInfo(&info);
    initial = info.folder_path;
  }
  const auto folder = front_.ChooseFolder(hwnd_, "LoadFromFolder", initial);
  if (!folder) return;
  // Each choice replaces the media source; the deleter calls Release and skips a null pointer.
  media_source.reset(CreateMediaSource("image.list", 0, 4), [](IMediaSource* s) {
    if (s) s->Release();
  });
  if (!media_source) return;
  media_source->Open(folder->c_str());
  MediaSourceInfo info;
  media_source->GetInfo(&info);
  // Stepping starts at frame 0 of the new folder, counted from the source's frame_count.
  frame_first = 0;
  frame_count = info.frame_count;
  frame_index = 0;
  ShowFrame(0);
}

void CMainDlg::ShowFrame(int64_t index) {
  if (!media_source) return;
  std::vector<MediaFrame*> frames;
  media_source->GetFrame(index, 0, &frames);
  if (frames.empty()) return;
  const vornImage& image = frames[0]->image;
  // Each return after a non-empty GetFrame releases the frames first.
  if (!admits(bitmap_description(image.width, image.height))) {
    media_source->ReleaseFrames(&frames);
    return;
  }
  // The frame becomes the held planes, so that Refresh and SaveToRawFile use what is shown.
  if (!plane_buffers.take_bitmap(static_cast<const uint8_t*>(image.data[0]), image.line_size[0], image.width,
                                 image.height, source_info)) {
    const std::string size = std::to_string(image.width) + " x " + std::to_string(image.height);
    media_source->ReleaseFrames(&frames);
    front_.MessageBox(hwnd_, "The frame of " + size + " pixels cannot be held in memory; the picture shown stays.",
                      "LoadFromFolder", gui::MB_OK | gui::MB_ICONERROR);
    return;
  }
  Refresh();
  renderer.view.reset_zoom_pan();
  // The width and height are read before ReleaseFrames, which ends the use of image.
  renderer.view.shown_width = image.width;
  renderer.view.shown_height = image.height;
  media_source->ReleaseFrames(&frames);
  // A folder frame is always fitted with FIT_AUTO, whatever fit_mode holds.
  renderer.view.fit(vorn::FIT_AUTO, renderer.view.view_size[0], renderer.view.view_size[1]);
  renderer.write_quad();
  post_paint();
}

void CMainDlg::OnKeyUp(WPARAM key) {
  // Only Left and Right releases step: -1 or +1, kept within frame_first and frame_count by
  // step_frame_index.
  if (key != VK_LEFT && key != VK_RIGHT) return;
  frame_index = step_frame_index(frame_index, key == VK_LEFT ? -1 : 1, frame_first, frame_count);
  ShowFrame(frame_index);
}

void CMainDlg::OnSaveToRawFile() {
  const auto path = front_.ChooseFileToSave(hwnd_);
  if (!path) return;
  std::string error;
  // Writes the held planes as source_info describes them; a cancelled chooser writes nothing.
  if (!plane_buffers.save_raw(*path, source_info, &error)) {
    front_.MessageBox(hwnd_, error, "SaveToRawFile", gui::MB_OK | gui::MB_ICONERROR);
  }
}

}  // namespace vorn_dx
