#include "file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <variant>

#include <gtest/gtest.h>

#include "temp_tree.h"

using file_reader::Cap;
using file_reader::Origin;
using file_reader::ReadError;
using file_reader::ReadResult;

namespace {

constexpr off_t TWO_GIB = off_t{2} << 30;

// A file of two GiB that takes no disk space.
std::string sparse_file(const TempTree& tree, const std::string& name, off_t size) {
  const std::string path = tree.path(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
  return path;
}

std::string link_to(const TempTree& tree, const std::string& name, const std::string& target) {
  std::filesystem::create_symlink(target, tree.path(name));
  return tree.path(name);
}

std::string describe(const ReadResult& result) {
  if (result) return "content of " + std::to_string(result->size()) + " bytes";
  return "error " + std::to_string(static_cast<int>(result.error()));
}

}  // namespace

TEST(FileReader, ReadsRegularFilesUpToTheirCapAndRefusesEverythingElse) {
  TempTree tree;
  const std::string text = tree.write("text", "caf\xC3\xA9\n");
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
  constexpr Cap EIGHT{8};

  struct Row {
    const char* what;
    std::string path;
    Cap cap;
    std::variant<std::string, ReadError> expected;
  };
  const Row rows[] = {
      {"a text file", text, EIGHT, std::string("caf\xC3\xA9\n")},
      {"a link to a text file", link_to(tree, "link", text), EIGHT, std::string("caf\xC3\xA9\n")},
      {"an empty file", tree.write("empty", ""), EIGHT, std::string()},
      {"a file of exactly its cap", tree.write("eight", "12345678"), EIGHT, std::string("12345678")},
      {"a file one byte over its cap", tree.write("nine", "123456789"), EIGHT, ReadError::OverCap},
      {"a sparse file of 2 GiB", sparse_file(tree, "sparse", TWO_GIB), file_reader::AGENT_STATE_CAP,
       ReadError::OverCap},
      {"a missing file", tree.path("missing"), EIGHT, ReadError::Missing},
      {"a link to nothing", link_to(tree, "dangling", tree.path("gone")), EIGHT, ReadError::Missing},
      {"a path through a file", text + "/inside", EIGHT, ReadError::Missing},
      {"a directory", tree.root(), EIGHT, ReadError::NotRegular},
      // No writer: opening must not wait for one.
      {"a FIFO", tree.path("fifo"), EIGHT, ReadError::NotRegular},
      // /dev/zero would never end.
      {"a link to a device", link_to(tree, "device", "/dev/zero"), EIGHT, ReadError::NotRegular},
      // The kernel's files report size 0 and may hold anything; from the home they are refused.
      {"a link to a kernel file", link_to(tree, "status", "/proc/self/status"), file_reader::CONFIG_CAP,
       ReadError::NotRegular},
      {"a kernel file named directly", "/proc/self/status", file_reader::CONFIG_CAP, ReadError::NotRegular},
      // Where kernel files are wanted, the cap holds against their reported size of 0.
      {"a kernel table over its cap", "/proc/self/status", Cap{16, Origin::DiskOrKernel}, ReadError::OverCap},
  };
  for (const Row& row : rows) {
    const ReadResult got = file_reader::read_text(row.path, row.cap);
    if (const auto* content = std::get_if<std::string>(&row.expected)) {
      EXPECT_EQ(got, *content) << row.what << ": " << describe(got);
    } else {
      EXPECT_EQ(got, std::unexpected(std::get<ReadError>(row.expected))) << row.what << ": " << describe(got);
    }
  }
}

TEST(FileReader, KernelTablesAreReadWhereAllowedAndTextIsChecked) {
  const ReadResult table = file_reader::read_text("/proc/net/tcp", file_reader::KERNEL_TABLE_CAP);
  ASSERT_TRUE(table) << describe(table);
  EXPECT_TRUE(table->starts_with("  sl  local_address")) << *table;

  TempTree tree;
  const std::string binary = tree.write("binary", "a\xFF");
  EXPECT_EQ(file_reader::read_text(binary, file_reader::CONFIG_CAP), std::unexpected(ReadError::NotText));
  EXPECT_EQ(file_reader::read_bytes(binary, file_reader::CONFIG_CAP), "a\xFF");
}
