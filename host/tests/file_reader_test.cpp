#include "file_reader.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_tree.h"

TEST(FileReader, ReadsRegularUtf8FilesAndRefusesEverythingElse) {
  TempTree tree;
  const std::string text = tree.write("text", "caf\xC3\xA9\n");
  std::filesystem::create_symlink(text, tree.path("link"));
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
  // A device in place of a file: /dev/zero would never end and fill memory.
  std::filesystem::create_symlink("/dev/zero", tree.path("device"));

  EXPECT_EQ(file_reader::read_text(text), "caf\xC3\xA9\n");
  EXPECT_EQ(file_reader::read_text(tree.path("link")), "caf\xC3\xA9\n");
  EXPECT_EQ(file_reader::read_text(tree.write("empty", "")), "");
  EXPECT_FALSE(file_reader::read_text(tree.write("binary", "a\xFF")));
  EXPECT_FALSE(file_reader::read_text(tree.path("missing")));
  EXPECT_FALSE(file_reader::read_text(tree.root()));
  EXPECT_FALSE(file_reader::read_text(tree.path("fifo")));  // no writer: must not wait for one
  EXPECT_FALSE(file_reader::read_text(tree.path("device")));
}
