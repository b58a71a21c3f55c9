/*
 * Implements the texture-description dialog's logic against the abstract TexInfoControls window,
 * so a maintainer must Attach a window before any handler runs. OnInitDialog fills the address
 * edits, the format list and the numeric fields from record. OnOK parses everything into a copy,
 * lets fill_plane_defaults complete it, and only then commits to record and ends with IDOK. Width,
 * height and the four pitches go through the kExchanged table and field(), so showing and reading
 * walk the same fields in the same order.
 */
#include "viewer/dialog/tex_info_dlg.h"

#include <cinttypes>
#include <cstdio>

#include "viewer/dialog/expression.h"
#include "viewer/dialog/tex_description.h"

namespace {

// The fields that go through data exchange, in exchange order.
struct Exchanged {
  int id;
  // Pointer to a scalar member of the record, or null for a pitch entry, which then uses the pitch
  // index instead.
  uint32_t tag_TexSrcInfo::*scalar;
  int pitch;  // index into line_size, or -1
};
// Reading stops at the first bad entry, so this order decides which field gets focus when several
// are wrong.
constexpr Exchanged kExchanged[] = {
    {IDC_WIDTH, &tag_TexSrcInfo::width, -1},  {IDC_HEIGHT, &tag_TexSrcInfo::height, -1},
    {IDC_PITCH0, nullptr, 0},                 {IDC_PITCH1, nullptr, 1},
    {IDC_PITCH2, nullptr, 2},                 {IDC_PITCH3, nullptr, 3},
};

// Yields a reference, so the same call both shows a value and stores a parsed one; a null scalar
// requires pitch to be 0 to 3.
uint32_t& field(tag_TexSrcInfo& info, const Exchanged& e) {
  return e.scalar ? info.*(e.scalar) : info.line_size[e.pitch];
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Only spaces and tabs are trimmed. Digits accumulate in 64 bits and are checked after each step,
// so "4294967296" is caught at its last digit before it can wrap, and no string is long enough to
// overflow the 64-bit sum.
std::optional<uint32_t> parse_dialog_uint(const std::string& text) {
  size_t i = 0, end = text.size();
  while (i < end && is_blank(text[i])) ++i;
  while (end > i && is_blank(text[end - 1])) --end;
  // Empty or blank-only text reads as 0, which lets a cleared pitch edit ask for the format's
  // default.
  if (i == end) return 0u;
  uint64_t v = 0;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::string CTexInfoDlg::AddressText(uint64_t address) {
  // An unset address shows as an empty edit rather than sixteen zeros; ReadAddressField reads
  // empty back as 0.
  if (address == 0) return std::string();
  char text[32];
  // "0x" plus sixteen digits and the terminator need 19 bytes, well inside the buffer.
  std::snprintf(text, sizeof text, "0x%016" PRIX64, address);
  return text;
}

bool CTexInfoDlg::OnInitDialog() {
  controls_->CenterOverOwner();
  for (int i = 0; i < 4; ++i) controls_->SetItemText(kAddressEdits[i], AddressText(record.tex_buffer[i]));

  // An index into the items actually added, not into the registry, because entries without a
  // pipeline are skipped.
  int selected = -1;
  if (registry_ != nullptr) {
    int index = 0;
    for (const FormatRegistryEntry& e : *registry_) {
      if (!e.pipeline_name) continue;
      char text[260];
      std::snprintf(text, sizeof text, "%s.%s", e.pipeline_name->c_str(), e.format_name.c_str());
      controls_->AddFormatItem(text, e.code);
      // The first matching item wins: with a duplicate code, the earlier pipeline's entry is
      // selected.
      if (selected < 0 && e.code == record.pixel_format) selected = index;
      ++index;
    }
  }
  // With no match, or with no registry, item 0 is selected.
  controls_->SetFormatSelection(selected < 0 ? 0 : selected);
  DoDataExchange(false);
  return true;
}

// Parses into a copy so a failure part-way leaves `into` untouched; on the first bad field it
// beeps, focuses that field and returns false.
bool CTexInfoDlg::read_exchanged(tag_TexSrcInfo& into) {
  tag_TexSrcInfo next = into;
  for (const Exchanged& e : kExchanged) {
    const std::optional<uint32_t> v = parse_dialog_uint(controls_->GetItemText(e.id));
    if (!v) {
      controls_->Beep();
      controls_->FocusItem(e.id);
      return false;
    }
    field(next, e) = *v;
  }
  into = next;
  return true;
}

bool CTexInfoDlg::DoDataExchange(bool save) {
  if (save) return read_exchanged(record);
  for (const Exchanged& e : kExchanged) controls_->SetItemText(e.id, std::to_string(field(record, e)));
  return true;
}

// Empty text gives 0; otherwise the expression's value is converted to 64 bits, and any
// std::exception from evaluation gives 0.
uint64_t CTexInfoDlg::ReadAddressField(int id) {
  const std::string text = controls_->GetItemText(id);
  if (text.empty()) return 0;
  try {
    return static_cast<uint64_t>(evaluate_expression(text));
  } catch (const std::exception&) {
    return 0;
  }
}

void CTexInfoDlg::OnOK() {
  tag_TexSrcInfo next = record;
  // Exchanged fields are checked first, so a bad number stops OK before the addresses or format
  // are read.
  if (!read_exchanged(next)) return;
  for (int i = 0; i < 4; ++i) next.tex_buffer[i] = ReadAddressField(kAddressEdits[i]);
  const int selected = controls_->GetFormatSelection();
  // No selection stores kNoFormat.
  next.pixel_format = selected < 0 ? kNoFormat : controls_->GetFormatItemData(selected);

  PlaneDefaultsError error;
  // The defaults step may change pitches and addresses in the copy; on failure nothing reaches
  // record and the dialog stays open.
  if (!fill_plane_defaults(next, &error)) {
    controls_->ShowError(kTexInfoLayout.caption, error.text);
    // The error says whether an address was at fault; otherwise width, the first size field, is
    // focused.
    controls_->FocusItem(error.address ? IDC_BASE_ADDRESS0 : IDC_WIDTH);
    return;
  }
  record = next;
  controls_->EndDialog(IDOK);
}

void CTexInfoDlg::OnCancel() { controls_->EndDialog(IDCANCEL); }

void CTexInfoDlg::OnClearAddress() {
  // Only the edits change; the record keeps its addresses until OK reads the empty edits as 0.
  for (int id : kAddressEdits) controls_->SetItemText(id, std::string());
}

void CTexInfoDlg::OnClearPitch() {
  // Empty pitch edits read as 0 at OK, which lets fill_plane_defaults supply each pitch.
  for (int id : kPitchEdits) controls_->SetItemText(id, std::string());
}
