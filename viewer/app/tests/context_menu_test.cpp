// The context menu: items, order, checks and greys from the window's state, and what each
// choice posts.
#include "viewer/app/context_menu.h"

#include "viewer/app/tests/dialog_fixture.h"

namespace vorn::testing {
namespace {

using platform::gui::MenuItem;

// Flattens a menu into one string: items joined by '|', a separator as '-', and '*' for checked,
// '~' for grayed and '>' for a submenu after the text; submenu contents are left out.
std::string describe(const platform::gui::Menu& menu) {
  std::string s;
  for (const MenuItem& item : menu) {
    if (!s.empty()) s += "|";
    if (item.kind == MenuItem::Kind::Separator) {
      s += "-";
      continue;
    }
    s += item.text;
    if (item.checked) s += "*";
    if (item.grayed) s += "~";
    if (item.kind == MenuItem::Kind::Submenu) s += ">";
  }
  return s;
}

TEST(ContextMenu, ItemsInOrderWithChecksAndGreys) {
  // Stretch mode, vertical flip set, horizontal not, process id 0: VerticalFlip is checked,
  // Stretch is checked in the Adp submenu, and SaveRawData is greyed.
  const auto menu = build_context_menu({FIT_STRETCH, true, false, 0}, {{10, "a"}, {20, "b"}});
  EXPECT_EQ(describe(menu),
            "VerticalFlip*|HorizontalFlip|Adp>|-|Reset Offset|Refresh|TextureInfo|-|LoadFromFile|LoadFromProcess>|"
            "LoadFromFolder|LoadFromImage|-|ConvertPipline~|RenderPipeline~|-|SaveRawData~|SaveToPng|SaveToRawFile|-|"
            "Exit");
  EXPECT_EQ(describe(find_menu_item(menu, ID_ADAPT)->submenu), "None|Auto|Vertical|Horizontal|Stretch*");
  EXPECT_EQ(describe(find_menu_item(menu, ID_LOAD_FROM_PROCESS)->submenu), "a : 10|b : 20");
  // Process items take consecutive ids from ID_PROCESS_FIRST in list order, so index 1 is the
  // second entry.
  EXPECT_EQ(find_menu_item(menu, ID_PROCESS_FIRST + 1)->text, "b : 20");
}

TEST(ContextMenu, ChosenProcessIsCheckedAndSaveRawDataEnabled) {
  const auto menu = build_context_menu({FIT_AUTO, false, true, 20}, {{10, "a"}, {20, "b"}});
  // A chosen id of 20 checks the entry whose id is 20, wherever it sits in the list.
  EXPECT_EQ(describe(find_menu_item(menu, ID_LOAD_FROM_PROCESS)->submenu), "a : 10|b : 20*");
  EXPECT_FALSE(find_menu_item(menu, ID_SAVE_RAW_DATA)->grayed);
  EXPECT_TRUE(find_menu_item(menu, ID_HORIZONTAL_FLIP)->checked);
  // A process id that reads negative as a signed number greys it again.
  EXPECT_TRUE(find_menu_item(build_context_menu({FIT_AUTO, false, false, 0x80000000u}, {}), ID_SAVE_RAW_DATA)->grayed);
}

// With two processes and no pipeline options, each id falls in the range shown; the last check
// gives one option, so the first option id then names that option.
TEST(ContextMenu, ChoicesAreClassifiedByRange) {
  struct Case {
    uint32_t id;
    MenuChoice::Kind kind;
    uint32_t value;
  } cases[] = {
      {0, MenuChoice::Kind::none, 0},
      {ID_PROCESS_FIRST + 1, MenuChoice::Kind::process, 1},
      {ID_PROCESS_FIRST + 2, MenuChoice::Kind::none, 0},  // past the list
      {ID_PROCESS_END, MenuChoice::Kind::none, 0},        // past 16 bits: names no command
      {ID_FIT_NONE, MenuChoice::Kind::fit_mode, ID_FIT_NONE},
      {ID_FIT_STRETCH, MenuChoice::Kind::fit_mode, ID_FIT_STRETCH},
      {ID_PIPELINE_OPTION_FIRST, MenuChoice::Kind::command, ID_PIPELINE_OPTION_FIRST},  // no options listed
      {ID_REFRESH, MenuChoice::Kind::command, ID_REFRESH},
  };
  for (const Case& c : cases) {
    const MenuChoice choice = classify_menu_choice(c.id, 2, 0);
    EXPECT_EQ(choice.kind, c.kind) << c.id;
    EXPECT_EQ(choice.value, c.value) << c.id;
  }
  EXPECT_EQ(classify_menu_choice(ID_PIPELINE_OPTION_FIRST, 0, 1).kind, MenuChoice::Kind::pipeline_option);
}

class MenuOnTheWindow : public DialogFixture {
 protected:
  void SetUp() override { open(); }
};

// config changes after open, so the flag does not reach the window; processes are read through the
// hook at each right-click, as the second menu's two entries show.
TEST_F(MenuOnTheWindow, IsRebuiltAtEachRightClickFromTheWindowState) {
  config.is_checked_vertical = true;  // read at initialisation only
  processes = {{42, "child"}};
  right_click_choose(ID_FIT_STRETCH);
  EXPECT_EQ(dlg->fit_mode, FIT_STRETCH);
  // A fit choice sets the window's mode, then posts the adapt command with the mode as lParam,
  // followed by a paint.
  EXPECT_EQ(posted, (std::vector<Posted>{command_msg(ID_ADAPT, ID_FIT_STRETCH), paint_msg()}));

  processes = {{42, "child"}, {43, "other"}};
  right_click_choose(0);
  ASSERT_EQ(front.menus().size(), 2u);
  const auto& menu = front.menus()[1].menu;
  EXPECT_TRUE(find_menu_item(menu, ID_FIT_STRETCH)->checked) << "no image: the window's mode";
  EXPECT_EQ(find_menu_item(menu, ID_LOAD_FROM_PROCESS)->submenu.size(), 2u);
  // The menu is shown for the main window.
  EXPECT_EQ(front.menus()[1].owner, hwnd);
}

TEST_F(MenuOnTheWindow, DispatchPostsTheChosenCommand) {
  right_click_choose(ID_REFRESH);
  EXPECT_EQ(posted, (std::vector<Posted>{command_msg(ID_REFRESH), paint_msg()}));
  posted.clear();
  right_click_choose(0);
  // Choice 0 is a menu dismissed without a choice: nothing is posted.
  EXPECT_TRUE(posted.empty());
}

TEST_F(MenuOnTheWindow, ProcessChoiceOpensTheDescriptionAtOnce) {
  // This test's own id names a running process, so opening it can succeed.
  processes = {{static_cast<uint32_t>(getpid()), "self"}};
  right_click_choose(ID_PROCESS_FIRST);
  EXPECT_EQ(dlg->process_id, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(posted, (std::vector<Posted>{command_msg(ID_TEXTURE_INFO)}));
  ASSERT_EQ(front.dialogs().size(), 1u);
  EXPECT_EQ(front.dialogs()[0].caption, "Dialog");
  right_click_choose(0);
  // The next menu shows the choice checked and Save raw data enabled.
  EXPECT_TRUE(find_menu_item(front.menus()[1].menu, ID_PROCESS_FIRST)->checked);
  EXPECT_FALSE(find_menu_item(front.menus()[1].menu, ID_SAVE_RAW_DATA)->grayed);
}

}  // namespace
}  // namespace vorn::testing
