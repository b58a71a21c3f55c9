// The main window of the viewer: its state, message map and commands. The window and the
// shell dialogs come from the GUI front and the drawing from IRenderStage, so this logic
// runs headless against the scripted front and a recording stage.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/tex_src_info.h"
#include "common/vorn_image.h"
#include "mediasource/media_source.h"
#include "platform/gui/gui_front.h"
#include "platform/message_loop.h"
#include "platform/process/process_list.h"
#include "viewer/app/color_space_tables.h"
#include "viewer/app/command_ids.h"
#include "viewer/app/context_menu.h"
#include "viewer/app/render_stage.h"
#include "viewer/app/plane_snapshot.h"
#include "viewer/app/process_identity.h"
#include "viewer/config/viewer_config.h"
#include "viewer/loader/data_transfer.h"
#include "viewer/view/folder_stepper.h"
#include "viewer/view/view_controller.h"

namespace vorn {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

using MediaSourcePtr = std::shared_ptr<IMediaSource>;

// One option a pipeline offers in the menu; its command is reached by its index in the list.
struct PipelineOptionEntry {
  uint64_t id;
  std::function<int(int)> command;
};

class CMainDlg final : public platform::gui::WindowHandler,
                       public platform::MessageFilter,
                       public platform::gui::DropTarget {
  // The images and the window as the view and the folder stepping see them.
  class FolderHost final : public IFolderViewHost {
   public:
    explicit FolderHost(CMainDlg& dlg) : dlg_(dlg) {}
    ImageSlot current_image() override { return dlg_.stage_.current_image(); }
    ImageSlot incoming_image() override { return dlg_.stage_.incoming_image(); }
    ImageSlot replace_incoming_image() override { return dlg_.stage_.replace_incoming_image(); }
    void upload_incoming_image() override { dlg_.stage_.upload_incoming_image(); }
    void promote_incoming_image() override;
    void set_frame_title(const std::string& text) override;
    bool flip_horizontal() const override { return dlg_.flip_horizontal; }
    bool flip_vertical() const override { return dlg_.flip_vertical; }
    void post_paint(uint32_t code) override;
    void set_timer(uint32_t id, uint32_t interval_ms) override { dlg_.front_.queue().SetTimer(dlg_.hwnd_, id, interval_ms); }
    void kill_timer(uint32_t id) override { dlg_.front_.queue().KillTimer(dlg_.hwnd_, id); }

   private:
    CMainDlg& dlg_;
  };

 public:
  // Where the dialog reaches beyond itself; tests replace the defaults.
  struct Hooks {
    std::function<void(std::vector<platform::ProcessEntry>&)> enum_processes;
    std::function<MediaSourcePtr()> create_media_source;
    std::string proc_root = "/proc";
    // The loop whose filter the dialog becomes; none in tests that pump by hand.
    platform::MessageLoop* loop = nullptr;
  };

  CMainDlg(platform::gui::GuiFront& front, IRenderStage& stage, const ViewerConfig& config,
           const char* proxy_name = kColorSpaceProxyName);
  CMainDlg(platform::gui::GuiFront& front, IRenderStage& stage, const ViewerConfig& config, const char* proxy_name,
           Hooks hooks);
  ~CMainDlg() override;
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  // The message map; false leaves the message to the default processing.
  bool ProcessWindowMessage(platform::HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result) override;
  // The loop's filter: the tweak-bar hook, then the dialog keys (Escape, Enter).
  bool PreTranslateMessage(platform::Message* message) override;

  bool OnInitDialog();
  void OnDestroy();
  void CloseDialog(int code);

  // A dropped local path loads through the image-file road when it names a regular file.
  void OnDropPath(platform::HWND hwnd, const std::string& path) override;
  platform::HWND hwnd() const { return hwnd_; }

  // State, as the commands leave it.
  bool flip_vertical = false;
  bool flip_horizontal = false;
  DataTransferPtr data_transfer;
  RowOrder source_rows = RowOrder::top_down;  // how data_transfer hands over its rows
  std::string title = vorn::window_caption;
  std::string source_name;
  std::string source_folder;
  std::string image_to_load;  // the path LoadFromImage or a drop asks the image road to load
  int32_t fit_mode = FIT_VERTICAL;
  uint32_t process_id = 0;
  ProcessIdentity chosen_process;
  tag_TexSrcInfo source_info{};
  uint32_t paint_mode = PAINT_IMAGE;
  PlaneSnapshot host_planes;  // what SaveToRawFile writes
  ColorSpaceTables color_space;
  vornImage host_image{};
  MediaSourcePtr media_source;
  std::vector<PipelineOptionEntry> pipeline_options;
  unsigned long shell_notify_id = 0;
  bool is_destroyed = false;


 private:
  FolderHost folder_host_{*this};  // before the two that hold it

 public:
  ViewController view{folder_host_};
  FolderStepper stepper{folder_host_, view};

 private:
  LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  // Commands.
  LRESULT OnMenuCommand(uint32_t id, bool& handled);
  LRESULT OnPipelineCommand(uint32_t id, uint32_t notify_code);
  void OnContextMenu();
  void OnPaint(uint32_t code);
  void OnSize(int width, int height);
  void OnRefresh();
  void OnTextureInfo();
  void OnLoadFromFile();
  void OnLoadFromImage();
  void OnLoadImageFile();
  void OnReadProcess();
  void OnLoadFromFolder();
  void OnResetOffset();
  void OnSaveToRawFile();
  void OnFlip(bool vertical);

  // Shared steps of the load roads.
  void reallocate_host_image();
  void CreateCurrentImage();
  // Reads source's planes, as info describes them with rows in that order, into a new image
  // and keeps a copy for saving. The new image replaces the one shown only when the pipeline
  // took the planes; otherwise the user is told why, and the picture, its description, row
  // order and kept planes stay. True when the new image is shown.
  bool show_planes(IDataTransfer* source, const tag_TexSrcInfo& info, RowOrder rows);
  void post_command(uint32_t id, LPARAM lParam = 0);
  void set_file_title(const std::string& path);
  loader::ErrorBox error_box();
  void message_box(const std::string& caption, const std::string& text);
  void post(UINT message, WPARAM wParam, LPARAM lParam);
  void set_title(const std::string& text);
  bool edit_texture_info(tag_TexSrcInfo& record);
  // Why info cannot be shown (read from the raw file at raw_path when not null); empty when it can.
  std::string refusal(const tag_TexSrcInfo& info, const std::string* raw_path);

  platform::gui::GuiFront& front_;
  IRenderStage& stage_;
  const ViewerConfig& config_;
  const char* proxy_name_;
  Hooks hooks_;
  bool script_pipelines_loaded_ = false;
  bool source_is_raw_file_ = false;  // source_name is a raw file the description reads
  bool filter_added_ = false;
  tag_TexSrcInfo shown_info_{};  // the description of the planes on screen
  platform::HWND hwnd_ = nullptr;
};

}  // namespace vorn
