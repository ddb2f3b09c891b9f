#pragma once
// The clipboard guard's desktop notification: the notification server's own pop-up, through
// the freedesktop "notify-send" program. The title and the body reach it only as arguments,
// never through a shell, so no character in them can change what runs.
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace clip_guard_notify {

// The arguments after the program name: the application's name, then "--", so that a title
// beginning with "-" is not read as an option, then the title and the body. Notification
// servers may render a small markup language in the body, so its markup characters are written
// as entities (text_escape::markup) and the text shows as written; the title is plain text to
// every server and stays unchanged.
std::vector<std::string> arguments(const std::string& title, const std::string& body);

// The notifier program: "notify-send" from the user's PATH (the desktop session's own, as any
// program the user starts would find it), else from the system's program directories.
std::optional<std::string> program(const platform::EnvReader& env = platform::process_env);

// Starts the notifier and returns at once; a thread of its own reaps it. A notifier that is
// missing or cannot start is ignored: the page still shows the notice.
void notify(const std::string& title, const std::string& body);

}  // namespace clip_guard_notify
