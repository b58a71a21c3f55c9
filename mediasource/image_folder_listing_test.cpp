/*
 * Tests which paths the extension rule lists, and how ScanFolder lists a real temporary folder.
 * The ScanFolder tests check name order, the listing of image-named folders, that subfolders are
 * not entered, a stable order for names that differ only in case, and an empty result for a path
 * that cannot be read.
 */
#include "image_folder_listing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_images.h"

namespace {

struct NameCase {
  const char* path;
  bool listed;
};

class ExtensionCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtensionCases, DecideWhetherAPathIsListed) {
  std::vector<std::string> list;
  AddIfImageFile(GetParam().path, kImageExtensions, list);
  EXPECT_EQ(list.size(), GetParam().listed ? 1u : 0u) << GetParam().path;
  if (GetParam().listed) {
    EXPECT_EQ(list[0], GetParam().path);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ExtensionCases,
    ::testing::Values(NameCase{"d/a.jpg", true}, NameCase{"d/a.JPG", true}, NameCase{"d/b.Png", true},
                      NameCase{"d/c.bMp", true}, NameCase{"d/d.TGA", true}, NameCase{"d/.jpg", true},
                      NameCase{"d/x.txt.jpg", true}, NameCase{"d/a.jpeg", false}, NameCase{"d/a.tiff", false},
                      NameCase{"d/a.jpg.txt", false}, NameCase{"d/ajpg", false}, NameCase{"d/noext", false},
                      NameCase{".jpg", false}, NameCase{"jpg", false}, NameCase{"", false}),
    [](const auto& info) { return std::to_string(info.index) + "_" + fixture::NamePart(info.param.path); });

TEST(ExtensionList, EmptyListAcceptsEveryPath) {
  std::vector<std::string> list;
  AddIfImageFile("d/c.txt", {}, list);
  EXPECT_EQ(list, std::vector<std::string>{"d/c.txt"});
}

TEST(ScanFolder, ListsImagesAndImageNamedFoldersInNameOrder) {
  fixture::TempDir dir;
  for (const char* name : {"b.png", "a.JPG", "c.txt", "d.tga", "x.jpeg", "y.tiff", ".jpg", "B2.png", "frame10.png",
                           "frame09.png", "Frame1.png", "z.png", "m.bmp", "A0.jpg"})
    fixture::WriteBytes(dir / name, "x");
  std::filesystem::create_directory(dir / "e.bmp");
  std::filesystem::create_directory(dir / "sub");
  fixture::WriteBytes(dir / "sub/inner.png", "x");

  std::vector<std::string> expected;
  // The order follows name_before: '.' sorts below letters, and "frame09", "Frame1" and "frame10"
  // go by character; "e.bmp" is the folder, and "c.txt", "x.jpeg", "y.tiff" and "sub" are dropped.
  for (const char* name : {".jpg", "a.JPG", "A0.jpg", "b.png", "B2.png", "d.tga", "e.bmp", "frame09.png", "Frame1.png",
                           "frame10.png", "m.bmp", "z.png"})
    expected.push_back(dir.str() + "/" + name);
  EXPECT_EQ(ScanFolder(dir.str(), kImageExtensions), expected);
}

TEST(ScanFolder, NamesDifferingOnlyInCaseKeepOneOrder) {
  fixture::TempDir dir;
  for (const char* name : {"a.png", "A.png"}) fixture::WriteBytes(dir / name, "x");
  // Folded, the two names are equal, so the byte tiebreak puts "A.png" (0x41) before "a.png"
  // (0x61) whatever order readdir gives.
  EXPECT_EQ(ScanFolder(dir.str(), kImageExtensions),
            (std::vector<std::string>{dir.str() + "/A.png", dir.str() + "/a.png"}));
}

TEST(ScanFolder, FolderThatCannotBeReadGivesNothing) {
  fixture::TempDir dir;
  fixture::WriteBytes(dir / "plain.png", "x");
  EXPECT_TRUE(ScanFolder(dir / "missing", kImageExtensions).empty());
  EXPECT_TRUE(ScanFolder(dir / "plain.png", kImageExtensions).empty());
  EXPECT_TRUE(ScanFolder("", kImageExtensions).empty());
}

}  // namespace
