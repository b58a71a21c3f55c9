/*
 * Runs the viewer's main window. The window messages arrive through ProcessWindowMessage, and
 * dispatch turns them into view gestures, folder-stepper keys and timers, or commands. Commands
 * come from the menu, from drops and from the dialog's own posts. Each load road (raw file, image
 * file, process memory) first checks a description with refusal, then goes through show_planes.
 * show_planes updates source_info, source_rows, host_image, host_planes and shown_info_ together,
 * so a refused load restores what was on screen. Many steps post a command instead of calling it,
 * so ID_REFRESH, ID_ADAPT and WM_PAINT run later from the queue, in the order they were posted.
 * OnInitDialog must run before any other handler, and OnDestroy undoes it once.
 */
#include "viewer/app/main_dlg.h"

#include <cstdio>
#include <cstdlib>

#include "common/pixel_format.h"
#include "platform/debug_output.h"
#include "platform/gui/dialog_navigation.h"
#include "viewer/dialog/tex_description.h"
#include "viewer/config/media_search_paths.h"
#include "viewer/dialog/tex_info_resource.h"
#include "viewer/dialog/tex_info_view.h"
#include "viewer/loader/image_file.h"
#include "viewer/loader/row_file.h"
#include "viewer/view/fit.h"
#include "viewer/view/frame_source.h"
#include "viewer/view/transition.h"

#include <sys/stat.h>

namespace vorn {

using platform::HIWORD;
using platform::LOWORD;

namespace {

constexpr const char* kFolderBrowserTitle = "选择图片序列目录";

// Returns an empty pointer when no source is made. The deleter calls Release instead of delete, so
// the source's own count decides when it goes.
MediaSourcePtr create_folder_source() {
  IMediaSource* source = CreateMediaSource("image.list", 0, static_cast<int32_t>(sizeof(void*)));
  if (source == nullptr) return {};
  return MediaSourcePtr(source, [](IMediaSource* s) { s->Release(); });
}

// Both times go in under their string keys, for example time.in 0 and time.out 1000 for the
// defaults.
TransitionParams transition_times(int time_in, int time_out) {
  TransitionParams params;
  params["time.in"] = time_in;
  params["time.out"] = time_out;
  return params;
}

// A null transition, as an empty or unknown name may give, is skipped. The params are set before
// the times.
void time_transition(const std::shared_ptr<RenderTransition>& transition, int time_in, int time_out) {
  if (!transition) return;
  transition->set_params(transition_times(time_in, time_out));
  transition->set_time(time_in, time_out);
}

}  // namespace

// Delegates with default-constructed Hooks, so every hook gets the default filled in below.
CMainDlg::CMainDlg(platform::gui::GuiFront& front, IRenderStage& stage, const ViewerConfig& config,
                   const char* proxy_name)
    : CMainDlg(front, stage, config, proxy_name, Hooks()) {}

// Only empty function hooks are replaced; proc_root and loop keep whatever the caller put in
// hooks.
CMainDlg::CMainDlg(platform::gui::GuiFront& front, IRenderStage& stage, const ViewerConfig& config,
                   const char* proxy_name, Hooks hooks)
    : front_(front), stage_(stage), config_(config), proxy_name_(proxy_name), hooks_(std::move(hooks)) {
  if (!hooks_.enum_processes)
    hooks_.enum_processes = [](std::vector<platform::ProcessEntry>& out) { platform::EnumUserProcesses(out); };
  if (!hooks_.create_media_source) hooks_.create_media_source = create_folder_source;
}

CMainDlg::~CMainDlg() {
  // The stepper's frame source holds the media source too; both go with the dialog.
  host_planes.clear();
}

// ---------------------------------------------------------------------------------------
// Message map

bool CMainDlg::ProcessWindowMessage(platform::HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result) {
  // hwnd_ is taken from the first WM_INITDIALOG. Until then it is null, so messages for any real
  // window are refused.
  if (message == platform::WM_INITDIALOG) hwnd_ = hwnd;
  if (hwnd != hwnd_) return false;
  // dispatch clears handled for the messages the default processing must also see.
  bool handled = true;
  result = dispatch(message, wParam, lParam, handled);
  return handled;
}

LRESULT CMainDlg::dispatch(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case platform::WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case platform::WM_DESTROY:
      OnDestroy();
      // The default processing still gets the destroy after the dialog has released its resources.
      handled = false;
      return 0;
    case platform::WM_PAINT:
      OnPaint(static_cast<uint32_t>(wParam));
      handled = false;  // the default processing validates the window
      return 0;
    case platform::WM_ACTIVATE:
      view.on_activate(LOWORD(wParam));
      handled = false;
      return 0;
    case platform::WM_SYSCOMMAND:
      // The low four bits of the system command are masked off, as the platform reserves them.
      if ((wParam & 0xFFF0) == platform::SC_CLOSE) {
        CloseDialog(0);
        return 0;
      }
      handled = false;
      return 0;
    case platform::WM_CONTEXTMENU:
      OnContextMenu();
      return 0;
    case platform::WM_ERASEBKGND:
      // Reports the background as erased, so nothing clears the window under the drawing.
      return 1;
    case platform::WM_SIZE:
      // The new client width is in the low word of lParam and the height in the high word.
      OnSize(static_cast<int>(LOWORD(static_cast<WPARAM>(lParam))), static_cast<int>(HIWORD(static_cast<WPARAM>(lParam))));
      return 0;
    case platform::WM_LBUTTONDOWN:
      {
        // The position is read from the cursor and mapped to client coordinates, not taken from
        // lParam.
        const platform::gui::Point p = front_.ScreenToClient(hwnd_, front_.GetCursorPos());
        view.on_lbutton_down(vec2(static_cast<float>(p.x), static_cast<float>(p.y)), stage_.current_image());
      }
      return 0;
    case platform::WM_LBUTTONUP:
    case platform::WM_MOUSELEAVE:
      view.on_lbutton_up();
      return 0;
    case platform::WM_MOUSEWHEEL:
      view.on_mouse_wheel(platform::GET_WHEEL_DELTA_WPARAM(wParam), stage_.current_image());
      return 0;
    case platform::WM_MOUSEMOVE:
      view.on_mouse_move(platform::GET_KEYSTATE_WPARAM(wParam),
                         vec2(static_cast<float>(platform::GET_X_LPARAM(lParam)),
                              static_cast<float>(platform::GET_Y_LPARAM(lParam))),
                         stage_.current_image());
      return 0;
    case WM_FILE_MODIFY:
      platform::OutputDebugString("CMainDlg::OnFileModify\n");
      return 0;
    case platform::WM_KEYUP:
      stepper.on_key_up(static_cast<uint32_t>(wParam));
      return 1;
    case platform::WM_TIMER:
      stepper.on_timer(static_cast<uint32_t>(wParam));
      return 0;
    case platform::WM_COMMAND: {
      const uint32_t id = LOWORD(wParam);
      // Both ranges are half-open: FIRST is included and END is not. Pipeline options get the
      // notify code from the high word.
      if (id >= ID_MENU_COMMAND_FIRST && id < ID_MENU_COMMAND_END) return OnMenuCommand(id, handled);
      if (id >= ID_PIPELINE_OPTION_FIRST && id < ID_PIPELINE_OPTION_END) return OnPipelineCommand(id, HIWORD(wParam));
      if (id == static_cast<uint32_t>(::IDOK) || id == static_cast<uint32_t>(::IDCANCEL)) {
        CloseDialog(0);
        return 0;
      }
      if (id == ID_ADAPT) {
        // lParam carries the fit mode: 0 from most posts, or the mode picked in the context menu.
        view.on_fit_command(static_cast<int>(lParam), stage_.current_image());
        return 0;
      }
      handled = false;
      return 0;
    }
    default:
      handled = false;
      return 0;
  }
}

bool CMainDlg::PreTranslateMessage(platform::Message* message) {
  // The tweak bar sees every message first. Only the dialog-key check decides whether the loop
  // skips normal dispatch.
  TwEventWin(message->hwnd, message->message, message->wParam, message->lParam);
  return platform::gui::IsDialogMessage(front_, hwnd_, *message);
}

// ---------------------------------------------------------------------------------------
// Life of the window

bool CMainDlg::OnInitDialog() {
  set_title(title);
  front_.CenterWindow(hwnd_);
  // The first client size becomes the minimum, so the window can grow but not shrink below it.
  front_.SetMinClientSize(hwnd_, front_.GetClientSize(hwnd_));
  front_.RegisterDropTarget(hwnd_, this);
  paint_mode = PAINT_IMAGE;

  color_space.load(proxy_name_);
  color_space.library_table->Init(0);

  auto prev = make_shared_transition("right_in.left_out");
  auto next = make_shared_transition("left_in.right_out");
  time_transition(prev, 0, 1000);
  time_transition(next, 0, 1000);

  // Recorded so that OnDestroy removes the filter only when it was added.
  if (hooks_.loop != nullptr) filter_added_ = hooks_.loop->AddMessageFilter(this);

  const platform::gui::Size client = front_.GetClientSize(hwnd_);
  const int client_w = client.width;
  const int client_h = client.height;
  flip_vertical = flip_horizontal = false;
  source_info = {};
  host_planes.clear();
  fit_mode = FIT_VERTICAL;
  // The view must know the client size before the stage reads view_size from it.
  view.init(vec2(static_cast<float>(client_w), static_cast<float>(client_h)));

  if (stage_.create_contexts(front_.GetNativeWindow(hwnd_)) < 0) {
    // The viewer cannot draw without its contexts; the GL layer has told the user why.
    platform::OutputDebugString("CMainDlg: the OpenGL contexts could not be made\n");
    std::abort();
  }
  stage_.check_gl_errors(__LINE__);
  stage_.set_view_size(view.view_size());
  if (config_.is_with_python3) {
    stage_.load_script_pipelines();
    // Remembered so that release is told whether script pipelines need unloading.
    script_pipelines_loaded_ = true;
  }
  host_image = {};
  stage_.set_viewport(0, 0, client_w, client_h);
  stage_.create_screen_image();
  // Each configured resource folder is added to the media search paths.
  for (const std::string& folder : config_.res_path) append_folder(media_search_paths(), folder);

  flip_vertical = config_.is_checked_vertical;
  flip_horizontal = config_.is_checked_horizontal;
  // The configured transitions replace the defaults, also when a name is empty or unknown.
  prev = make_shared_transition(config_.transition.prev.c_str());
  next = make_shared_transition(config_.transition.next.c_str());
  time_transition(prev, config_.transition.time_in, config_.transition.time_out);
  time_transition(next, config_.transition.time_in, config_.transition.time_out);
  stepper.set_caption(title);
  stepper.set_transitions(prev, next, static_cast<uint32_t>(config_.transition.time_unit));
  stage_.check_gl_errors(__LINE__);

  stage_.init_render_context();
  stage_.register_effects();
  stage_.check_gl_errors(__LINE__);
  process_id = 0;
  chosen_process = {};
  source_info = {};
  stage_.check_gl_errors(__LINE__);
  // Asks for shell change notices as WM_FILE_MODIFY, which dispatch only logs.
  shell_notify_id = front_.ShellChangeNotifyRegister(hwnd_, std::string(), true, WM_FILE_MODIFY);
  return true;
}

void CMainDlg::OnDestroy() {
  // Makes repeated calls do nothing, as when the destroy message follows a CloseDialog.
  if (is_destroyed) return;
  is_destroyed = true;
  front_.ShellChangeNotifyDeregister(shell_notify_id);
  front_.RevokeDropTarget(hwnd_);
  // Nothing may draw an image that is about to go.
  stepper.end_transition();
  stage_.release(script_pipelines_loaded_);
  script_pipelines_loaded_ = false;
  host_planes.clear();
  // The host image is freed through the image table before the library table is uninitialised and
  // the color space unloaded.
  if (color_space.image_table != nullptr) color_space.image_table->Free(&host_image);
  if (color_space.library_table != nullptr) color_space.library_table->Uninit();
  color_space.load(nullptr);
  if (filter_added_) hooks_.loop->RemoveMessageFilter(this);
  filter_added_ = false;
}

void CMainDlg::CloseDialog(int code) {
  // The window goes first; the quit posted after it ends the loop with code as its exit value.
  front_.DestroyWindow(hwnd_);
  front_.queue().PostQuit(code);
}

void CMainDlg::OnDropPath(platform::HWND, const std::string& path) {
  struct stat st {};
  // Accepts only an absolute path to an existing regular file. Anything else, including a folder,
  // is only logged.
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    platform::DebugPrintf("CMainDlg: drop of %s refused: not a local file\n", path.c_str());
    return;
  }
  image_to_load = path;
  // The load is posted, so it runs from the queue like a menu choice, reading image_to_load.
  post_command(ID_LOAD_IMAGE_FILE);
}

// ---------------------------------------------------------------------------------------
// Painting and size

void CMainDlg::OnPaint(uint32_t code) {
  // wParam's code is the paint mode. The view's size and offset, and the stepper's transition
  // layers, go along with it.
  stage_.paint(PaintRequest{paint_mode, code, view.view_size(), view.view_offset(), &stepper.transition_layers()});
}

void CMainDlg::OnSize(int width, int height) {
  // The context is made current before the view or the viewport touches GL state. The viewport
  // follows only when the view reports a change.
  stage_.make_current();
  if (view.on_size(width, height, stage_.current_image())) {
    stage_.set_viewport(0, 0, width, height);
    stage_.set_view_size(view.view_size());
  }
}

// Posted instead of painted, so the paint runs after the stepper's current step returns.
void CMainDlg::FolderHost::post_paint(uint32_t code) { dlg_.post(platform::WM_PAINT, code, 0); }

void CMainDlg::FolderHost::promote_incoming_image() {
  dlg_.stage_.promote_incoming_image();
  // A folder frame is shown now: the planes kept from the last load are not what is seen.
  dlg_.host_planes.clear();
}

void CMainDlg::FolderHost::set_frame_title(const std::string& text) {
  dlg_.set_title(text);
  // Refresh only repaints a folder frame; the folder itself stays known.
  dlg_.source_name.clear();
  dlg_.source_folder = dlg_.stepper.source_folder();
}

// ---------------------------------------------------------------------------------------
// Commands

void CMainDlg::post(UINT message, WPARAM wParam, LPARAM lParam) { front_.queue().Post(hwnd_, message, wParam, lParam); }

void CMainDlg::post_command(uint32_t id, LPARAM lParam) { post(platform::WM_COMMAND, id, lParam); }

void CMainDlg::set_title(const std::string& text) { front_.SetWindowText(hwnd_, text); }

// For example, title "V" and path "/t/a.raw" give "V-[/t/a.raw]".
void CMainDlg::set_file_title(const std::string& path) { set_title(title + "-[" + path + "]"); }

void CMainDlg::message_box(const std::string& caption, const std::string& text) {
  front_.MessageBox(hwnd_, text, caption, platform::gui::MB_OK | platform::gui::MB_ICONERROR);
}

loader::ErrorBox CMainDlg::error_box() {
  // The box captures this, so it must not be used after the dialog is gone.
  return [this](const std::string& caption, const std::string& text) { message_box(caption, text); };
}

bool CMainDlg::edit_texture_info(tag_TexSrcInfo& record) {
  // The dialog edits a copy, and record changes only when the user leaves with OK.
  CTexInfoDlg dialog(stage_.format_registry());
  dialog.record = record;
  TexInfoView view_of_dialog(front_, dialog);
  if (view_of_dialog.DoModal(hwnd_) != ::IDOK) return false;
  record = dialog.record;
  return true;
}

LRESULT CMainDlg::OnMenuCommand(uint32_t id, bool& handled) {
  switch (id) {
    case ID_EXIT:
      CloseDialog(0);
      break;
    case ID_VERTICAL_FLIP:
      OnFlip(true);
      break;
    case ID_HORIZONTAL_FLIP:
      OnFlip(false);
      break;
    case ID_REFRESH:
      OnRefresh();
      break;
    case ID_TEXTURE_INFO:
      OnTextureInfo();
      break;
    case ID_SAVE_TO_RAW_FILE:
      OnSaveToRawFile();
      break;
    case ID_LOAD_FROM_FILE:
      OnLoadFromFile();
      break;
    case ID_READ_PROCESS:
      OnReadProcess();
      break;
    case ID_LOAD_FROM_IMAGE:
      OnLoadFromImage();
      break;
    case ID_LOAD_IMAGE_FILE:
      OnLoadImageFile();
      break;
    case ID_LOAD_FROM_FOLDER:
      OnLoadFromFolder();
      break;
    case ID_RESET_OFFSET:
      OnResetOffset();
      break;
    case ID_SAVE_TO_PNG:
    case ID_SAVE_RAW_DATA:
      break;
    default:
      // Submenu holders and ids no command uses reach the default handling.
      handled = false;
      break;
  }
  return 0;
}

LRESULT CMainDlg::OnPipelineCommand(uint32_t id, uint32_t notify_code) {
  // The option is found by its place in the list; nothing in the message is trusted as an object.
  const size_t index = id - ID_PIPELINE_OPTION_FIRST;
  if (index < pipeline_options.size() && pipeline_options[index].command)
  {
    pipeline_options[index].command(static_cast<int>(notify_code));
    // The stage is told after the command, so the next paint picks up whatever the option changed.
    stage_.image_changed();
  }
  return 0;
}

void CMainDlg::OnFlip(bool vertical) {
  // The dialog's flag is the default for later images. The current image, if any, gets the same
  // value through its pointer.
  bool& flag = vertical ? flip_vertical : flip_horizontal;
  flag = !flag;
  if (const ImageSlot current = stage_.current_image()) {
    *(vertical ? current.flip_vertical : current.flip_horizontal) = flag;
  }
  post(platform::WM_PAINT, PAINT_CURRENT_IMAGE, 0);
}

void CMainDlg::reallocate_host_image() {
  // Reads format and size from source_info, so callers set source_info first, as show_planes does.
  color_space.image_table->Free(&host_image);
  color_space.image_table->Malloc(&host_image, memory_kind_host, static_cast<int>(source_info.pixel_format),
                                  static_cast<int>(source_info.width), static_cast<int>(source_info.height));
}

void CMainDlg::CreateCurrentImage() {
  // The current image is about to be replaced: nothing may still draw it.
  stepper.end_transition();
  // The record carries the description even where the host allocation had no layout for it.
  vornImage record = host_image;
  // The image never reads the host block; no pointer into it outlives the next load.
  for (uint8_t*& plane : record.data) plane = nullptr;
  // Format and size come from source_info, so the quad matches the description and not the host
  // block.
  record.pixel_format = source_info.pixel_format;
  record.width = source_info.width;
  record.height = source_info.height;
  describe_image(stage_.create_current_image(), record, source_rows, flip_horizontal, flip_vertical,
                 view.view_size(), IMAGE_DIRTY_POSITIONS | IMAGE_DIRTY_TEXCOORDS);
}

std::string CMainDlg::refusal(const tag_TexSrcInfo& info, const std::string* raw_path) {
  // The checks run in order: pipeline, plane layout, staging, then file size. The first failure
  // found is the one reported.
  if (!stage_.has_pipeline(info.pixel_format)) {
    // A longer format name is cut to fit the 160-byte text.
    char text[160];
    std::snprintf(text, sizeof text, "No pipeline draws the pixel format %s (%u).", pixel_format_name(info.pixel_format),
                  info.pixel_format);
    return text;
  }
  std::string why = stage_.check_planes(info);
  if (!why.empty()) return "The " + described_image(info) + " cannot be shown: " + why + ".";
  why = check_staging(info);
  // Without a raw path, a passing staging check ends here with an empty string.
  if (!why.empty() || raw_path == nullptr) return why;
  struct stat st {};
  // Without a raw path, the file checks are skipped entirely.
  if (::stat(raw_path->c_str(), &st) != 0) return "Could not open the file " + *raw_path + ".";
  return check_file_size(*raw_path, static_cast<uint64_t>(st.st_size), info);
}

bool CMainDlg::show_planes(IDataTransfer* source, const tag_TexSrcInfo& info, RowOrder rows) {
  if (!stage_.has_pipeline(info.pixel_format)) {
    message_box(title, refusal(info, nullptr));
    // Callers may have set source_info already, as OnTextureInfo does; shown_info_ brings back the
    // description on screen.
    source_info = shown_info_;
    return false;
  }
  // Kept so that a refused upload can bring back the row order of the planes still shown.
  const RowOrder shown_rows = source_rows;
  source_info = info;
  source_rows = rows;
  reallocate_host_image();
  CreateCurrentImage();
  PlaneSnapshot planes;
  // The recorder copies the planes as they pass to the stage.
  DataTransferPtr recorder = planes.record(source);
  // A refused upload leaves the image shown before current.
  const bool uploaded = stage_.upload_current_image(recorder.get(), source_info);
  recorder.reset();  // it writes into planes
  if (uploaded) {
    host_planes = std::move(planes);
    // shown_info_ moves only here, on success, so every refusal path can fall back to it.
    shown_info_ = source_info;
    return true;
  }
  std::string pitches;
  // For example, pitches 3840 and 1920 read "3840, 1920", with no separator before the first.
  for (uint32_t pitch : source_info.line_size) pitches += (pitches.empty() ? "" : ", ") + std::to_string(pitch);
  message_box(title, "The pipeline refused the planes of the " + described_image(source_info) + " (pitches " + pitches +
                         ").");
  // The host record is made again from the description before every use, so it may stay.
  source_info = shown_info_;
  source_rows = shown_rows;
  return false;
}

void CMainDlg::OnRefresh() {
  // Empty when nothing was loaded, or after a folder frame or process read. Then the picture is
  // only repainted.
  if (source_name.empty()) {
    post(platform::WM_PAINT, PAINT_CURRENT_IMAGE, 0);
    return;
  }
  // The file may have shrunk since it was loaded: refuse it as the load would, before the
  // picture shown is replaced by planes read short.
  const std::string why = refusal(source_info, source_is_raw_file_ ? &source_name : nullptr);
  if (!why.empty()) {
    message_box(title, why);
    return;
  }
  // The description may have changed since the load: the host record follows it, so the
  // quad and the pipeline match the planes read.
  if (!show_planes(data_transfer.get(), source_info, source_rows)) return;
  set_file_title(source_name);
  source_folder.clear();
  // Fit first, then paint; both run in the order posted.
  post_command(ID_ADAPT, 0);
  post(platform::WM_PAINT, PAINT_CURRENT_IMAGE, 0);
}

void CMainDlg::OnTextureInfo() {
  tag_TexSrcInfo record = source_info;
  if (!edit_texture_info(record)) return;
  // A description that cannot be shown leaves the picture and its description as they were.
  // A process chosen from the menu reads memory, not the file shown before.
  const bool from_file = source_is_raw_file_ && process_id == 0;
  const std::string why = refusal(record, from_file ? &source_name : nullptr);
  if (!why.empty()) {
    message_box(title, why);
    return;
  }
  view.reset_zoom();
  source_info = record;
  // source_info is set before the post, so the refresh or process read uses the new description.
  post_command(process_id == 0 ? ID_REFRESH : ID_READ_PROCESS);
}

void CMainDlg::OnLoadFromFile() {
  if (auto path = front_.ChooseFileToOpen(hwnd_)) {
    DataTransferPtr file = loader::RowFile::open(*path);
    if (!file) {
      message_box(title, "Could not open the file " + *path + ".");
    } else {
      // Plane addresses are file offsets here: the planes follow each other from offset 0
      // unless the user types where they lie.
      tag_TexSrcInfo record = source_info;
      // Plane offsets restart at 0 for a new file. Other fields keep the last description as the
      // starting point for the editor.
      for (uint64_t& address : record.tex_buffer) address = 0;
      // On Cancel, or a description the file or the pipelines cannot serve, the earlier source,
      // description, title and name all stay.
      const bool described = edit_texture_info(record);
      // The size check uses the path chosen here, not source_name.
      const std::string why = described ? refusal(record, &*path) : std::string();
      if (!why.empty()) message_box(title, why);
      // The source, the process choice and the names change only when the planes were shown.
      if (described && why.empty() && show_planes(file.get(), record, RowOrder::top_down)) {
        data_transfer = std::move(file);
        source_is_raw_file_ = true;
        process_id = 0;
        chosen_process = {};
        set_file_title(*path);
        source_name = *path;
        source_folder.clear();
      }
    }
  }
  // Posted on every path, including Cancel and failure.
  post_command(ID_ADAPT, 0);
}

void CMainDlg::OnLoadFromImage() {
  if (auto path = front_.ChooseFileToOpen(hwnd_)) {
    // The load is deferred like a drop, through ID_LOAD_IMAGE_FILE.
    image_to_load = std::move(*path);
    post_command(ID_LOAD_IMAGE_FILE);
  }
}

void CMainDlg::OnLoadImageFile() {
  // info starts as the current description, and open fills in the decoded image's fields.
  tag_TexSrcInfo info = source_info;
  // A picture larger than any texture is refused from its header, before a long decode.
  tag_TexSrcInfo header{};
  // When the header cannot be read, nothing is refused here, and the full decode below decides.
  // For example, a 20000-pixel width gives a first-plane pitch of 80000 bytes for check_planes.
  if (loader::ImageFile::peek_size(image_to_load, header.width, header.height)) {
    header.pixel_format = pixel_format_bgra32;
    header.line_size[0] = header.width * 4;
    if (const std::string why = stage_.check_planes(header); !why.empty()) {
      message_box(title, "The image " + image_to_load + " (" + std::to_string(header.width) + " x " +
                             std::to_string(header.height) + ") cannot be shown: " + why + ".");
      return;
    }
  }
  std::string failure;
  DataTransferPtr image = loader::ImageFile::open(image_to_load, info, &failure);
  if (!image) {
    message_box(title, "Could not load the image " + image_to_load + ": " + failure + ".");
    return;
  }
  // The decoded description can still lack a pipeline or fail staging. No raw path is given, so
  // the file size is not checked.
  if (const std::string why = refusal(info, nullptr); !why.empty()) {
    message_box(title, "The image " + image_to_load + " cannot be shown. " + why);
    return;
  }
  // The decoder's bitmap holds the picture's bottom row first.
  if (!show_planes(image.get(), info, RowOrder::bottom_up)) return;
  source_is_raw_file_ = false;
  data_transfer = std::move(image);
  source_name = image_to_load;
  set_file_title(source_name);
  source_folder.clear();
  post_command(ID_ADAPT, 0);
}

void CMainDlg::OnReadProcess() {
  ProcessIdentity chosen = chosen_process;
  // The stored identity is used only when it was taken for this process id; otherwise only the id
  // is known.
  if (chosen.process_id != process_id) chosen = {process_id, 0};
  DataTransferPtr process = open_chosen_process(chosen, error_box(), hooks_.proc_root);
  // A null transfer still goes to show_planes, which decides through the stage's upload.
  if (!show_planes(process.get(), source_info, RowOrder::top_down)) return;
  source_is_raw_file_ = false;
  data_transfer = std::move(process);
  // For example, process 1234 gives the title plus "-[pid:1234]".
  set_title(title + "-[pid:" + std::to_string(static_cast<int32_t>(process_id)) + "]");
  source_name.clear();
  source_folder.clear();
  // source_name was just cleared, so this refresh only repaints.
  post_command(ID_REFRESH);
  post_command(ID_ADAPT, 0);
}

void CMainDlg::OnLoadFromFolder() {
  std::string start;
  // The folder chooser starts where the current media source points, or with no start folder.
  if (media_source) {
    MediaSourceInfo info;
    media_source->GetInfo(&info);
    start = info.folder_path;
  }
  auto folder = front_.ChooseFolder(hwnd_, kFolderBrowserTitle, start);
  if (!folder) return;
  MediaSourcePtr source = hooks_.create_media_source();
  if (!source) {
    message_box(title, "The image-folder source could not be made.");
    return;
  }
  source->Open(folder->c_str());
  MediaSourceInfo info;
  source->GetInfo(&info);
  // The new source is dropped here, and the current media_source stays.
  if (info.frame_count <= 0) {
    // Nothing to step through: what is shown, and the folder open before, stay.
    message_box(title, "The folder " + *folder + " holds no image files (.jpg, .png, .bmp, .tga).");
    return;
  }
  media_source = std::move(source);
  source_is_raw_file_ = false;
  source_folder = *folder;
  // The frames share ownership of media_source with the dialog.
  stepper.open_folder(std::make_shared<MediaSourceFrames<IMediaSource, MediaFrame>>(media_source), info.frame_count,
                      *folder);
}

void CMainDlg::OnResetOffset() {
  view.reset_offset(stage_.current_image());
  // Refresh, then fit, run in the order posted.
  post_command(ID_REFRESH);
  post_command(ID_ADAPT, 0);
}

void CMainDlg::OnSaveToRawFile() {
  // Empty before any load, and again after a folder frame is promoted.
  if (host_planes.empty()) {
    message_box("SaveToRawFile", "No image planes are held to save: load a raw file, an image file or a process first.");
    return;
  }
  auto path = front_.ChooseFileToSave(hwnd_);
  if (!path) return;
  const std::string error =
      write_raw_planes(*path, host_planes, source_info, source_rows == RowOrder::bottom_up);
  if (!error.empty()) message_box("SaveToRawFile", error);
}

// ---------------------------------------------------------------------------------------
// Context menu

void CMainDlg::OnContextMenu() {
  const ImageSlot current = stage_.current_image();
  // The fit mode shown is the current image's when there is one, otherwise the dialog's.
  ContextMenuState state{current ? *current.fit_mode : fit_mode, flip_vertical, flip_horizontal, process_id};
  std::vector<platform::ProcessEntry> processes;
  hooks_.enum_processes(processes);
  pipeline_options.clear();  // no pipeline offers options in the menu
  const platform::gui::Menu menu = build_context_menu(state, processes);
  const uint32_t id = front_.TrackPopupMenu(menu, front_.GetCursorPos(), hwnd_);
  const MenuChoice choice = classify_menu_choice(id, processes.size(), pipeline_options.size());
  switch (choice.kind) {
    case MenuChoice::Kind::process:
      // choice.value is an index into the process list just enumerated.
      process_id = processes[choice.value].process_id;
      chosen_process = identify_process(process_id, hooks_.proc_root);
      // The user describes the memory before it is read; OnTextureInfo then posts ID_READ_PROCESS.
      post_command(ID_TEXTURE_INFO);
      break;
    case MenuChoice::Kind::fit_mode:
      fit_mode = static_cast<int32_t>(choice.value);
      // The mode rides in lParam, which dispatch hands to on_fit_command.
      post_command(ID_ADAPT, static_cast<LPARAM>(choice.value));
      break;
    case MenuChoice::Kind::pipeline_option:
      // The low word carries the index-based command id and the high word the option's id, which
      // OnPipelineCommand receives as notify_code.
      post(platform::WM_COMMAND,
                           platform::MAKEWPARAM(ID_PIPELINE_OPTION_FIRST + choice.value,
                                                static_cast<UINT>(pipeline_options[choice.value].id)),
                           0);
      break;
    case MenuChoice::Kind::command:
      post_command(choice.value);
      break;
    case MenuChoice::Kind::none:
      break;
  }
}

}  // namespace vorn
