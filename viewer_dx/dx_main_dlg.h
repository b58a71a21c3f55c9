// VornViewerDx's main dialog: message map, commands, context menu with the process list,
// and the three image sources (another process, an image file, a folder), drawn by DxRenderer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/tex_src_info.h"
#include "mediasource/media_source.h"
#include "platform/gui/gui_front.h"
#include "platform/message_loop.h"
#include "platform/process/process_list.h"
#include "viewer/gl/image_state.h"
#include "viewer_dx/dx_renderer.h"
#include "viewer_dx/dx_source.h"

namespace vorn_dx {

class CMainDlg final : public platform::gui::WindowHandler,
                       public platform::MessageFilter,
                       public platform::gui::DropTarget {
 public:
  struct Hooks {
    std::function<void(std::vector<platform::ProcessEntry>&)> enum_processes;
    platform::MessageLoop* loop = nullptr;
    const wchar_t* effect = effect_file;
  };

  CMainDlg(platform::gui::GuiFront& front, Hooks hooks);
  ~CMainDlg() override;
  CMainDlg(const CMainDlg&) = delete;
  CMainDlg& operator=(const CMainDlg&) = delete;

  bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam, platform::LRESULT& result) override;
  bool PreTranslateMessage(platform::Message* message) override;
  void OnDropPath(platform::HWND hwnd, const std::string& path) override;

  platform::HWND hwnd() const { return hwnd_; }

  bool flip_vertical = false;
  bool flip_horizontal = false;
  std::string source_name;
  int32_t fit_mode = vorn::FIT_VERTICAL;
  uint32_t process_id = 0;
  tag_TexSrcInfo source_info{};
  PlaneBuffers plane_buffers;
  std::shared_ptr<IMediaSource> media_source;
  int64_t frame_first = 0;
  int64_t frame_count = 0;
  int64_t frame_index = 0;
  DxRenderer renderer;
  bool drawing = false;  // the Direct3D set-up succeeded

 private:
  platform::LRESULT OnInitDialog();
  void OnDestroy();
  void OnContextMenu();
  void OnMenuCommand(uint32_t id);
  void OnTextureInfo();
  void OnReadProcess();
  void OnLoadImageFile();
  void OnLoadFromFolder();
  void OnSaveToRawFile();
  void OnKeyUp(platform::WPARAM key);
  void ShowFrame(int64_t index);
  // The gate of every road (description, process, image file, folder frame), asked before
  // anything is read or copied into the held planes: a picture whose planes no texture takes
  // is refused with the description's box, and what is shown and held stays.
  bool admits(const tag_TexSrcInfo& info);
  void Refresh();
  void ResetView();
  void close();
  void post_command(uint32_t id, platform::LPARAM lParam = 0);
  void post_paint();

  platform::gui::GuiFront& front_;
  Hooks hooks_;
  platform::HWND hwnd_ = nullptr;
  std::vector<platform::ProcessEntry> processes_;
  std::optional<tag_TexSrcInfo> to_read_;  // the description the next process read is for
};

}  // namespace vorn_dx
