#pragma once
// The clipboard guard's view of the X11 desktop: the CLIPBOARD selection as the guard's
// clipboard and the active window's class as the application in front.
//
// A session has an X connection and a thread of its own; GTK's connection is never touched.
// The thread waits for the server's events and answers them as they come: XFixes reports every
// new owner of CLIPBOARD (each one moves the change count), a change of the root window's
// _NET_ACTIVE_WINDOW or of the active window's class renews the application in front, and
// while the guard's replacement text owns the clipboard the thread hands it to every
// application that pastes. A poll that finds nothing changed therefore asks the server
// nothing. Reads and writes of the clipboard run on that thread one at a time, each step under
// a time-out, so an application that never answers a clipboard request costs a second, not
// the guard.
//
// X errors on this connection (a window that went away between two requests, a requestor that
// quit) are expected and never end the process; errors on other connections go to the handler
// that was installed before.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clip_guard.h"
#include "result.h"

namespace clip_guard_x11 {

// The clipboard's access setting for the status object: X11 has none (any client may read the
// selection), unlike the pasteboard privacy setting of other systems.
std::string access_behavior();

class Session final : public clip_guard::Clipboard, public clip_guard::Frontmost {
 public:
  // Opens a connection of its own to the display (DISPLAY when none is named) and starts its
  // thread. Texts longer than `max_text_bytes` are read only that far. An error text when the
  // display cannot be opened or lacks the XFixes extension.
  static Result<std::unique_ptr<Session>> open(const std::optional<std::string>& display, size_t max_text_bytes);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The number of CLIPBOARD owner changes seen since the session opened.
  int64_t change_count() override;
  // The clipboard text (UTF8_STRING), at most `max_text_bytes` of it; absent when nobody owns
  // the clipboard, the owner offers no text or offers a file list, or does not answer in time.
  std::optional<std::string> read_text() override;
  // Takes ownership of CLIPBOARD with the text; the change count of that change, absent when
  // the server did not make this session the owner.
  std::optional<int64_t> write_text(const std::string& text) override;
  // The class of the window named by the root window's _NET_ACTIVE_WINDOW (its instance name
  // when it has no class), as of the last change the server reported; absent without an active
  // window, a WM_CLASS, or once that window is gone.
  std::optional<std::string> frontmost() override;

 private:
  struct State;
  explicit Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace clip_guard_x11
