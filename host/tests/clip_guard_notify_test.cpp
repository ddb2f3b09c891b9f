// The desktop notification: its arguments and where the notifier is found.
#include "clip_guard_notify.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_tree.h"

TEST(ClipGuardNotify, TitleAndBodyAreArgumentsAndTheBodyShowsAsWritten) {
  // The body goes where servers render markup; the title is plain text to all of them.
  EXPECT_EQ(clip_guard_notify::arguments("-Zelvor <cleared> & \"more\"", "It held <b>a key</b> & 'this'\n\"ok\""),
            (std::vector<std::string>{"--app-name=Zelvor", "--", "-Zelvor <cleared> & \"more\"",
                                      "It held &lt;b&gt;a key&lt;/b&gt; &amp; &apos;this&apos;\n&quot;ok&quot;"}));
  // Only the markup's own characters are written as entities: everything else, bytes that are not
  // UTF-8 included, reaches the notifier as it is.
  struct Case {
    std::string body, shown;
  } cases[] = {
      {"plain ünïcode", "plain ünïcode"},      {"", ""},
      {"&amp; <", "&amp;amp; &lt;"},           {"tab\tline\r\n\x01 \x7f", "tab\tline\r\n\x01 \x7f"},
      {"cut \xC3 \xFF<", "cut \xC3 \xFF&lt;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_guard_notify::arguments("t", c.body).back(), c.shown) << c.body;
  }
}

TEST(ClipGuardNotify, TheNotifierComesFromThePathBeforeTheSystemDirectories) {
  TempTree tree;
  const std::string own = tree.write("bin/notify-send", "#!/bin/sh\n");
  chmod(own.c_str(), 0755);
  tree.write("plain/notify-send", "not executable");
  tree.mkdir("dir/notify-send");
  const FakeEnv first{{{"PATH", tree.path("plain") + ":" + tree.path("dir") + ":relative:" + tree.path("bin")}}};
  EXPECT_EQ(clip_guard_notify::program(first.reader()), own) << "skips a plain file, a directory, a relative entry";
  const FakeEnv none{{{"PATH", tree.path("plain")}}};
  EXPECT_EQ(clip_guard_notify::program(none.reader()), child_process::system_program("notify-send"));
}

TEST(PathProgram, OnlyAbsoluteEntriesAndExecutableFiles) {
  EXPECT_EQ(child_process::path_program("sh", "::.:/usr/bin"), "/usr/bin/sh");
  EXPECT_EQ(child_process::path_program("sh", ""), std::nullopt);
  EXPECT_EQ(child_process::path_program("bin/sh", "/usr"), std::nullopt) << "a name, not a path";
  EXPECT_EQ(child_process::path_program("", "/usr/bin"), std::nullopt);
}
