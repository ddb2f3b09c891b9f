#include "private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_tree.h"

namespace {

size_t entries_in(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

TEST(WritePrivate, CreatesOrReplacesWithOwnerOnlyModeWhateverTheUmask) {
  TempTree tree;
  const std::string fresh = tree.path("fresh.json");
  const std::string wide = tree.write("wide.json", "old contents that are longer");
  chmod(wide.c_str(), 0644);
  const mode_t old_mask = umask(0);
  ASSERT_TRUE(private_file::write_private(fresh, "{}"));
  ASSERT_TRUE(private_file::write_private(wide, "new"));
  umask(old_mask);
  EXPECT_EQ(TempTree::read(fresh), "{}");
  EXPECT_EQ(TempTree::mode(fresh), 0600u);
  EXPECT_EQ(TempTree::read(wide), "new");
  EXPECT_EQ(TempTree::mode(wide), 0600u);
  EXPECT_EQ(entries_in(tree.root()), 2u) << "no temporary file is left beside the target";
}

TEST(ReplaceFile, GivesExactlyTheModeAskedForWhateverTheUmask) {
  TempTree tree;
  const std::string program = tree.write("program", "old");
  chmod(program.c_str(), 0700);
  const mode_t old_mask = umask(077);
  ASSERT_TRUE(private_file::replace_file(program, "new", 0755));
  umask(old_mask);
  EXPECT_EQ(TempTree::read(program), "new");
  EXPECT_EQ(TempTree::mode(program), 0755u);
  EXPECT_EQ(entries_in(tree.root()), 1u);
}

// A file written in pieces is owner-only until it is committed with its mode, and leaves
// nothing behind when it is dropped instead.
TEST(Staged, IsOwnerOnlyUntilCommittedAndRemovedWhenDropped) {
  TempTree tree;
  const std::string program = tree.write("program", "old");
  {
    auto staged = private_file::Staged::create(program);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->write("dropped"));
    EXPECT_EQ(TempTree::mode(staged->temp_path()), 0600u);
    EXPECT_EQ(entries_in(tree.root()), 2u);
  }
  EXPECT_EQ(entries_in(tree.root()), 1u) << "a staged file that is not committed is removed";
  EXPECT_EQ(TempTree::read(program), "old");

  auto staged = private_file::Staged::create(program);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->write("ne"));
  ASSERT_TRUE(staged->write("w"));
  ASSERT_TRUE(staged->finish());
  EXPECT_FALSE(staged->write("late")) << "nothing is written once finished";
  EXPECT_EQ(TempTree::read(staged->temp_path()), "new");
  ASSERT_TRUE(staged->commit(0755));
  EXPECT_EQ(TempTree::read(program), "new");
  EXPECT_EQ(TempTree::mode(program), 0755u);
  EXPECT_EQ(entries_in(tree.root()), 1u);
}

TEST(WritePrivate, ReaderOfTheOldFileNeverSeesAPartialNewOne) {
  TempTree tree;
  const std::string path = tree.write("config.json", "{\"old\": true}");
  const int reader = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(private_file::write_private(path, "{\"new\": true}"));
  char buffer[64] = {};
  const ssize_t n = read(reader, buffer, sizeof buffer);
  close(reader);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "{\"old\": true}");
  EXPECT_EQ(TempTree::read(path), "{\"new\": true}");
}

TEST(WritePrivate, FailuresAreOsErrorTextsAndKeepWhatWasThere) {
  TempTree tree;
  auto missing_dir = private_file::write_private(tree.path("no/such/dir/file"), "x");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error(), "No such file or directory (os error 2)");

  const std::string dir = tree.mkdir("a-directory");
  tree.write("a-directory/inside", "kept");
  auto onto_dir = private_file::write_private(dir, "x");
  ASSERT_FALSE(onto_dir);
  EXPECT_NE(onto_dir.error().find("(os error "), std::string::npos);
  EXPECT_EQ(TempTree::read(dir + "/inside"), "kept");
  EXPECT_EQ(entries_in(tree.root()), 1u) << "the temporary file is removed after a failure";
}

TEST(ReadHead, ReadsAsFarAsTheLimitForTheFilesSizeAllows) {
  TempTree tree;
  const std::string file = tree.write("f", std::string(200 * 1024, 'a') + "tail");
  const uint64_t size = 200 * 1024 + 4;
  std::optional<uint64_t> asked;
  auto head = private_file::read_head(file, [&](uint64_t s) {
    asked = s;
    return size_t{10};
  });
  ASSERT_TRUE(head);
  EXPECT_EQ(asked, size) << "the limit is chosen from the size the file has when opened";
  EXPECT_EQ(head->bytes, std::string(10, 'a'));
  EXPECT_EQ(head->size, size);
  auto whole = private_file::read_head(file, [](uint64_t s) { return static_cast<size_t>(s) + 100; });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->bytes.size(), size);
  auto none = private_file::read_head(file, [](uint64_t) { return size_t{0}; });
  ASSERT_TRUE(none);
  EXPECT_EQ(none->bytes, "");
  EXPECT_EQ(none->size, size);

  const std::string fifo = tree.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(private_file::read_head(fifo, [](uint64_t) { return size_t{1}; }).error(), EINVAL);
  EXPECT_EQ(private_file::read_head(tree.path("missing"), [](uint64_t) { return size_t{1}; }).error(), ENOENT);
}
