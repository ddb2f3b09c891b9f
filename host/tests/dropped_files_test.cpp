// The files of a drop from another application as the page receives them: only the files the
// drop named, each read only as far as the review reads it.
#include "dropped_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base64.h"
#include "ocr.h"
#include "temp_tree.h"

namespace {

using nlohmann::json;

TEST(DroppedFiles, LocalPathsAreTheFileUrisOfThisMachine) {
  EXPECT_EQ(dropped_files::local_paths({"file:///home/ada/notes%20for%20the%20agent.txt", "file://localhost/tmp/a.png",
                                        "file://fileserver/share/b.txt", "https://example.com/c.txt", "not a uri",
                                        "file:///tmp/%C3%A9t%C3%A9.md"}),
            (std::vector<std::string>{"/home/ada/notes for the agent.txt", "/tmp/a.png", "/tmp/\xc3\xa9t\xc3\xa9.md"}));
}

TEST(DroppedFiles, TypesComeFromTheNameAsABrowserGivesThem) {
  EXPECT_EQ(dropped_files::mime_type("notes.txt"), "text/plain");
  EXPECT_EQ(dropped_files::mime_type("shot.PNG"), "image/png");
  EXPECT_EQ(dropped_files::mime_type("data.json"), "application/json");
  EXPECT_EQ(dropped_files::mime_type("archive.zip"), "application/zip");
  EXPECT_EQ(dropped_files::mime_type("no-extension"), "");
}

TEST(DroppedFiles, EachFileIsReadAsFarAsTheReviewReadsIt) {
  TempTree tree;
  const std::string long_text(dropped_files::TEXT_BYTES + 5000, 'x');
  const std::string image_at_limit(ocr::MAX_IMAGE_BYTES, 'p');
  const auto files = dropped_files::read({
      tree.write("notes.txt", "dropped"),
      tree.write("long.log", long_text),
      tree.write("shot.png", image_at_limit),
      tree.write("big.png", image_at_limit + "p"),
      tree.write("empty.png", ""),
  });
  ASSERT_EQ(files.size(), 5u);
  auto expect = [&](size_t i, const char* name, const char* type, uint64_t size, const json& data) {
    EXPECT_EQ(files[i]["name"], name);
    EXPECT_EQ(files[i]["type"], type) << name;
    EXPECT_EQ(files[i]["size"], size) << name;
    EXPECT_EQ(files[i]["data"], data) << name;
    EXPECT_EQ(files[i]["error"], nullptr) << name;
  };
  expect(0, "notes.txt", "text/plain", 7, base64::encode("dropped"));
  expect(1, "long.log", "text/x-log", long_text.size(), base64::encode(long_text.substr(0, dropped_files::TEXT_BYTES)));
  expect(2, "shot.png", "image/png", image_at_limit.size(), base64::encode(image_at_limit));
  // An image over the limit is never read: the review refuses it by its size alone.
  expect(3, "big.png", "image/png", image_at_limit.size() + 1, nullptr);
  expect(4, "empty.png", "image/png", 0, "");
}

TEST(DroppedFiles, WhatIsNotARegularFileIsLeftOutAndAnUnreadableFileSaysWhy) {
  TempTree tree;
  const std::string fifo = tree.path("pipe.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string locked = tree.write("locked.txt", "secret");
  chmod(locked.c_str(), 0);
  const auto files = dropped_files::read({tree.mkdir("folder"), fifo, tree.path("gone.txt"), locked});
  // As root the locked file is still readable; either way it is listed.
  ASSERT_EQ(files.size(), 2u) << files.dump();
  EXPECT_EQ(files[0]["name"], "gone.txt");
  EXPECT_EQ(files[0]["error"], "No such file or directory (os error 2)");
  EXPECT_EQ(files[0]["data"], nullptr);
  EXPECT_EQ(files[1]["name"], "locked.txt");
  if (geteuid() != 0) {
    EXPECT_EQ(files[1]["error"], "Permission denied (os error 13)");
  }
}

}  // namespace

namespace {

TEST(PastedImage, TheClipboardsPictureIsTakenAsPngWhenOfferedAndWithinTheLimit) {
  using Types = std::vector<std::string>;
  EXPECT_EQ(dropped_files::clipboard_image_type(Types{"TARGETS", "image/bmp", "image/png", "text/plain"}), "image/png");
  EXPECT_EQ(dropped_files::clipboard_image_type(Types{"TIMESTAMP", "image/jpeg", "image/bmp"}), "image/jpeg");
  EXPECT_EQ(dropped_files::clipboard_image_type(Types{"UTF8_STRING", "text/uri-list"}), std::nullopt);

  const std::string at_limit(ocr::MAX_IMAGE_BYTES, 'p');
  const auto image = dropped_files::clipboard_image("image/png", at_limit);
  EXPECT_EQ(image["name"], "");
  EXPECT_EQ(image["type"], "image/png");
  EXPECT_EQ(image["size"], at_limit.size());
  EXPECT_EQ(image["data"], base64::encode(at_limit));
  const auto large = dropped_files::clipboard_image("image/png", at_limit + "p");
  EXPECT_EQ(large["size"], at_limit.size() + 1);
  EXPECT_EQ(large["data"], nullptr) << "over the limit the picture is not handed over";
}

}  // namespace
