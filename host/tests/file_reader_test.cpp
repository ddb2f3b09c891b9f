#include "file_reader.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(FileReader, ReadsRegularUtf8FilesAndRefusesEverythingElse) {
  std::string pattern = (fs::temp_directory_path() / "zelvor-reader-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  const fs::path dir = pattern;
  std::ofstream(dir / "text") << "caf\xC3\xA9\n";
  std::ofstream(dir / "binary") << "a\xFF";
  std::ofstream(dir / "empty");
  fs::create_symlink(dir / "text", dir / "link");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(file_reader::read_text((dir / "text").string()), "caf\xC3\xA9\n");
  EXPECT_EQ(file_reader::read_text((dir / "link").string()), "caf\xC3\xA9\n");
  EXPECT_EQ(file_reader::read_text((dir / "empty").string()), "");
  EXPECT_FALSE(file_reader::read_text((dir / "binary").string()));
  EXPECT_FALSE(file_reader::read_text((dir / "missing").string()));
  EXPECT_FALSE(file_reader::read_text(dir.string()));
  EXPECT_FALSE(file_reader::read_text((dir / "fifo").string()));  // no writer: must not wait for one
  EXPECT_FALSE(file_reader::read_text(""));
  fs::remove_all(dir);
}
