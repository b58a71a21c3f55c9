/*
 * Tests CTexInfoDlg through FakeControls, a scripted window that keeps edit texts in a map and
 * records focus, beeps, errors and the end result. Each fixture test opens a fresh dialog over
 * kRegistry, whose entry without a pipeline and whose code 15 listed twice test the skipping and
 * first-match selection. A parameterized suite checks that each malformed numeric field keeps the
 * dialog open with the record unchanged, then succeeds once fixed. Further tests cover address
 * expressions, plane defaults, the clear buttons, refused sizes, cancel, and parse_dialog_uint's
 * limits.
 */
#include "viewer/dialog/tex_info_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace {

// A scripted window: texts by id, the format list, and what the dialog asked of it.
class FakeControls : public TexInfoControls {
 public:
  void CenterOverOwner() override { ++centred; }
  // operator[] makes an id never set read as empty text, just as a blank edit would.
  std::string GetItemText(int id) override { return texts[id]; }
  void SetItemText(int id, const std::string& text) override { texts[id] = text; }
  void AddFormatItem(const std::string& text, uint32_t code) override { items.push_back({text, code}); }
  int GetFormatSelection() override { return selection; }
  // at() throws on a bad index, so a selection the dialog should never use shows up as a failure.
  uint32_t GetFormatItemData(int index) override { return items.at(size_t(index)).second; }
  // An index past the list becomes -1, so selecting 0 on an empty list reads back as no selection.
  void SetFormatSelection(int index) override { selection = index < int(items.size()) ? index : -1; }
  void Beep() override { ++beeps; }
  void FocusItem(int id) override { focus = id; }
  void ShowError(const std::string& caption, const std::string& text) override { errors.push_back(caption + "|" + text); }
  void EndDialog(int result) override { ended = result; }

  // No break: with a duplicate code the last matching item ends up selected.
  void select_code(uint32_t code) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].second == code) selection = int(i);
  }

  std::map<int, std::string> texts;
  std::vector<std::pair<std::string, uint32_t>> items;
  int selection = -1;
  int centred = 0, beeps = 0, focus = 0, ended = 0;
  std::vector<std::string> errors;
};

// "orphan" has no pipeline and must not appear; code 15 appears under two pipelines.
const std::vector<FormatRegistryEntry> kRegistry = {
    {"cxx", "rgb24", 12}, {"cxx", "bgra32", 15}, {std::nullopt, "orphan", 40}, {"cxx", "yuv420", 6},
    {"cxx", "nv12", 11},  {"py", "bgra32", 15},
};

class TexInfoDlgTest : public ::testing::Test {
 protected:
  // Each call replaces the dialog but keeps ui_, so texts from an earlier open would remain.
  void open(const tag_TexSrcInfo& info, const std::vector<FormatRegistryEntry>* registry = &kRegistry) {
    dlg_ = std::make_unique<CTexInfoDlg>(registry);
    dlg_->Attach(&ui_);
    dlg_->record = info;
    EXPECT_TRUE(dlg_->OnInitDialog());
  }
  static tag_TexSrcInfo info(uint32_t format, uint32_t w, uint32_t h, uint64_t a0 = 0) {
    tag_TexSrcInfo t{};
    t.pixel_format = format;
    t.width = w;
    t.height = h;
    t.tex_buffer[0] = a0;
    return t;
  }
  FakeControls ui_;
  std::unique_ptr<CTexInfoDlg> dlg_;
};

TEST_F(TexInfoDlgTest, OpensWithTheRecordShown) {
  tag_TexSrcInfo t = info(15, 640, 480, 0x12340000);
  t.line_size[0] = 2560;
  open(t);
  EXPECT_EQ(ui_.centred, 1);
  EXPECT_EQ(ui_.texts[IDC_BASE_ADDRESS0], "0x0000000012340000");
  EXPECT_EQ(ui_.texts[IDC_BASE_ADDRESS1], "");
  EXPECT_EQ(ui_.texts[IDC_BASE_ADDRESS3], "");
  EXPECT_EQ(ui_.texts[IDC_WIDTH], "640");
  EXPECT_EQ(ui_.texts[IDC_HEIGHT], "480");
  EXPECT_EQ(ui_.texts[IDC_PITCH0], "2560");
  EXPECT_EQ(ui_.texts[IDC_PITCH3], "0");
  using P = std::pair<std::string, uint32_t>;
  // The orphan entry is skipped, so five of the six registry entries appear.
  EXPECT_EQ(ui_.items, (std::vector<P>{{"cxx.rgb24", 12}, {"cxx.bgra32", 15}, {"cxx.yuv420", 6}, {"cxx.nv12", 11},
                                       {"py.bgra32", 15}}));
  EXPECT_EQ(ui_.selection, 1);  // the first item with the record's format
}

TEST_F(TexInfoDlgTest, AddressTextUsesSixteenUpperCaseDigits) {
  EXPECT_EQ(CTexInfoDlg::AddressText(0xabcdef0123456789ull), "0xABCDEF0123456789");
  EXPECT_EQ(CTexInfoDlg::AddressText(0), "");
}

TEST_F(TexInfoDlgTest, UnknownFormatSelectsTheFirstItem) {
  open(info(33, 1, 1));
  EXPECT_EQ(ui_.selection, 0);
}

// The fake turns SetFormatSelection(0) on the empty list into -1, so OK stores kNoFormat and
// leaves pitch 0 at 0.
TEST_F(TexInfoDlgTest, WithoutRenderContextTheListStaysEmptyAndNoDefaultsApply) {
  open(info(6, 16, 4, 0x1000), nullptr);
  EXPECT_TRUE(ui_.items.empty());
  dlg_->OnOK();
  EXPECT_EQ(ui_.ended, IDOK);
  EXPECT_EQ(dlg_->record.pixel_format, CTexInfoDlg::kNoFormat);
  EXPECT_EQ(dlg_->record.line_size[0], 0u);
}

// Format 6 at 1920x1080 from 0x10000000: plane 1 starts 1920*1080 = 0x1FA400 bytes later, plane 2
// a further 960*540 = 0x7E900 later, at 0x10278D00.
TEST_F(TexInfoDlgTest, OkFillsDefaultsForTheChosenFormat) {
  open(info(12, 1920, 1080, 0x10000000));
  ui_.select_code(6);
  dlg_->OnOK();
  EXPECT_EQ(ui_.ended, IDOK);
  const tag_TexSrcInfo& r = dlg_->record;
  EXPECT_EQ(r.pixel_format, 6u);
  EXPECT_EQ(r.line_size[0], 1920u);
  EXPECT_EQ(r.line_size[1], 960u);
  EXPECT_EQ(r.tex_buffer[1], 0x101FA400u);
  EXPECT_EQ(r.tex_buffer[2], 0x10278D00u);
}

// 0x1000 + 0x20 is 4128; the malformed text reads as all ones and the division by zero as 0.
TEST_F(TexInfoDlgTest, AddressFieldsAreExpressions) {
  open(info(10, 1, 1));
  ui_.texts[IDC_BASE_ADDRESS0] = "0x1000 + 0x20";
  ui_.texts[IDC_BASE_ADDRESS1] = "(1 + 2";  // malformed
  ui_.texts[IDC_BASE_ADDRESS2] = "1 / 0";   // no value
  ui_.texts[IDC_BASE_ADDRESS3] = "";
  ::testing::internal::CaptureStdout();
  dlg_->OnOK();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ui_.ended, IDOK);
  EXPECT_EQ(dlg_->record.tex_buffer[0], 4128u);
  EXPECT_EQ(dlg_->record.tex_buffer[1], ~uint64_t{0});
  EXPECT_EQ(dlg_->record.tex_buffer[2], 0u);
  EXPECT_EQ(dlg_->record.tex_buffer[3], 0u);
}

struct BadField {
  int id;
  const char* text;
};

class TexInfoDlgBadField : public TexInfoDlgTest, public ::testing::WithParamInterface<BadField> {};

// Pitch3 gets "7" first so that a refused OK can be seen not to have stored it; when the parameter
// is pitch3 itself, the bad text replaces it.
TEST_P(TexInfoDlgBadField, KeepsTheDialogOpenOnThatField) {
  tag_TexSrcInfo t = info(6, 64, 32, 0x1000);
  t.line_size[1] = 40;
  open(t);
  ui_.texts[IDC_PITCH3] = "7";
  ui_.texts[GetParam().id] = GetParam().text;
  dlg_->OnOK();
  EXPECT_EQ(ui_.ended, 0);
  EXPECT_EQ(ui_.focus, GetParam().id);
  // One beep, because reading stops at the first bad field.
  EXPECT_EQ(ui_.beeps, 1);
  // Nothing of this OK reached the record.
  EXPECT_EQ(dlg_->record.line_size[3], 0u);
  EXPECT_EQ(dlg_->record.line_size[1], 40u);
  EXPECT_EQ(dlg_->record.tex_buffer[1], 0u);

  // Blanks around a number are allowed, so " 12 " now reads.
  ui_.texts[GetParam().id] = " 12 ";
  dlg_->OnOK();
  EXPECT_EQ(ui_.ended, IDOK);
  EXPECT_EQ(dlg_->record.line_size[3], 0u);  // cleared by the format: three planes
}

// Each text breaks a different rule: a trailing letter, a sign, one past the 32-bit maximum, a hex
// prefix, a blank inside.
INSTANTIATE_TEST_SUITE_P(Fields, TexInfoDlgBadField,
                         ::testing::Values(BadField{IDC_WIDTH, "12x"}, BadField{IDC_HEIGHT, "-5"},
                                           BadField{IDC_PITCH0, "4294967296"}, BadField{IDC_PITCH2, "0x10"},
                                           BadField{IDC_PITCH3, "1 2"}));

// Format 6 at width 64 gives default pitches 64, 32 and 32 once the edits are emptied.
TEST_F(TexInfoDlgTest, ClearPitchThenOkGivesEveryPitchItsDefault) {
  tag_TexSrcInfo t = info(6, 64, 32, 0x1000);
  t.line_size[0] = 100;
  t.line_size[1] = 50;
  t.line_size[2] = 50;
  open(t);
  dlg_->OnClearPitch();
  for (int id : kPitchEdits) EXPECT_EQ(ui_.texts[id], "");
  EXPECT_EQ(dlg_->record.line_size[0], 100u);  // untouched until OK
  dlg_->OnOK();
  EXPECT_EQ(ui_.ended, IDOK);
  EXPECT_EQ(dlg_->record.line_size[0], 64u);
  EXPECT_EQ(dlg_->record.line_size[1], 32u);
  EXPECT_EQ(dlg_->record.line_size[2], 32u);
}

TEST_F(TexInfoDlgTest, ClearAddressEmptiesTheFourAddressEdits) {
  tag_TexSrcInfo t = info(6, 64, 32, 0x1000);
  t.tex_buffer[2] = 0x9000;
  open(t);
  dlg_->OnClearAddress();
  for (int id : kAddressEdits) EXPECT_EQ(ui_.texts[id], "");
  EXPECT_EQ(dlg_->record.tex_buffer[2], 0x9000u);
}

// 0x40000000 pixels of 4 bytes give a 0x100000000-byte row; the message caption is the layout's
// "Dialog", and since no address is at fault width gets focus.
TEST_F(TexInfoDlgTest, ImpossibleSizeIsRefusedWithAMessage) {
  open(info(12, 0x40000000, 1, 0x1000));
  ui_.select_code(15);  // 4 bytes a pixel: a row beyond 32 bits
  ui_.texts[IDC_PITCH0] = "";
  dlg_->OnOK();
  EXPECT_EQ(ui_.ended, 0);
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_THAT(ui_.errors[0], ::testing::StartsWith("Dialog|Pitch0"));
  EXPECT_EQ(ui_.focus, IDC_WIDTH);
  EXPECT_EQ(dlg_->record.pixel_format, 12u);
}

// Neither handler reads the edits, so the typed "99" never reaches the record.
TEST_F(TexInfoDlgTest, CancelAndCloseLeaveTheRecord) {
  open(info(6, 64, 32, 0x1000));
  ui_.texts[IDC_WIDTH] = "99";
  dlg_->OnCancel();
  EXPECT_EQ(ui_.ended, IDCANCEL);
  ui_.ended = 0;
  dlg_->OnClose();
  EXPECT_EQ(ui_.ended, IDCANCEL);
  EXPECT_EQ(dlg_->record.width, 64u);
}

TEST(DialogUint, AcceptsOnlyUnsigned32BitDecimals) {
  EXPECT_EQ(parse_dialog_uint(""), 0u);
  EXPECT_EQ(parse_dialog_uint("  "), 0u);
  EXPECT_EQ(parse_dialog_uint("4294967295"), 4294967295u);
  EXPECT_EQ(parse_dialog_uint(" 17\t"), 17u);
  // The 23-digit string shows the per-digit check rejects before 64-bit overflow.
  for (const char* bad : {"4294967296", "-1", "+1", "1e3", "0x10", "1 2", "99999999999999999999999"})
    EXPECT_FALSE(parse_dialog_uint(bad).has_value()) << bad;
}

}  // namespace
