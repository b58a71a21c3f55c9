// The texture-description dialog: width, height, pixel format, and each plane's pitch and
// source address. The logic lives here; a front supplies the window through TexInfoControls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/tex_src_info.h"
#include "viewer/dialog/tex_info_resource.h"

// One entry of the render context's format registry, in registry order.
struct FormatRegistryEntry {
  std::optional<std::string> pipeline_name;  // none: no pipeline draws the format
  std::string format_name;
  uint32_t code;
};

// What the dialog needs of its window.
class TexInfoControls {
 public:
  virtual ~TexInfoControls() = default;
  virtual void CenterOverOwner() = 0;
  virtual std::string GetItemText(int id) = 0;
  virtual void SetItemText(int id, const std::string& text) = 0;
  // The format list: items with a code each; selection -1 when none.
  virtual void AddFormatItem(const std::string& text, uint32_t code) = 0;
  virtual int GetFormatSelection() = 0;
  virtual uint32_t GetFormatItemData(int index) = 0;
  virtual void SetFormatSelection(int index) = 0;
  virtual void Beep() = 0;
  virtual void FocusItem(int id) = 0;
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  virtual void EndDialog(int result) = 0;
};

class CTexInfoDlg {
 public:
  enum { IDD = IDD_TEXTURE_INFO };
  static constexpr uint32_t kNoFormat = 0xFFFFFFFFu;  // the list's error value

  // registry: the render context's format registry, or null when there is no render context.
  explicit CTexInfoDlg(const std::vector<FormatRegistryEntry>* registry) : registry_(registry) {}

  void Attach(TexInfoControls* controls) { controls_ = controls; }

  // The description being edited: the caller fills it before and reads it after IDOK.
  tag_TexSrcInfo record{};

  bool OnInitDialog();
  // Closes with IDOK only when every field reads; otherwise the dialog stays open with the
  // first field that did not read focused, and the record is unchanged.
  void OnOK();
  void OnCancel();
  void OnClose() { OnCancel(); }  // the system menu's close
  void OnClearAddress();
  void OnClearPitch();

  // Shows the exchanged fields (width, height, pitches), or reads them back into the record.
  // A read parses each field on its own; false (record unchanged) when one is not a number.
  bool DoDataExchange(bool save);

  // An address edit's value: 0 when empty, the expression's value, -1 when malformed, 0 when the
  // expression has no value (a division by zero).
  uint64_t ReadAddressField(int id);

  // "0x" and sixteen upper-case hexadecimal digits; empty for 0.
  static std::string AddressText(uint64_t address);

 private:
  bool read_exchanged(tag_TexSrcInfo& into);

  const std::vector<FormatRegistryEntry>* registry_;
  TexInfoControls* controls_ = nullptr;
};

// An unsigned decimal number that fits 32 bits, blanks around it allowed; empty text is 0.
std::optional<uint32_t> parse_dialog_uint(const std::string& text);
