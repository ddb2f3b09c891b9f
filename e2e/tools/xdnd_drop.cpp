// Test tool for the end-to-end tests: drops files on a window the way another application's
// drag does on X11, by speaking the XDND protocol as the drag source. WebDriver cannot drag a
// file from outside the page, so this stands in for the file manager.
//
// Usage: xdnd_drop WINDOW_ID X Y FILE...
//   WINDOW_ID  the target top-level window (as xwininfo prints it, e.g. 0x60000e)
//   X Y        the drop point in the window's own coordinates
//   FILE       absolute paths, offered as a text/uri-list
//
// It keeps moving over the point until the window has accepted the drag for a while, then
// drops and waits for the window to finish. Exit status 0 once the window reports the drop finished and accepted;
// 1 with a message on standard error otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The protocol version this source speaks; the target may speak an older one.
constexpr long XDND_VERSION = 5;
// How long the window may take to accept the drag and to finish the drop; its web page decides
// both, in another process.
constexpr auto ACCEPT_TIMEOUT = std::chrono::seconds(15);
constexpr auto FINISH_TIMEOUT = std::chrono::seconds(15);
// A real drag sends a position on every pointer motion; this one repeats the position at this
// pace. The window's first answers come before its page has seen the drag, so the drop waits
// until the window has accepted this many positions in a row.
constexpr auto POSITION_INTERVAL = std::chrono::milliseconds(100);
constexpr int ACCEPTED_POSITIONS = 5;

struct Atoms {
  Atom aware, enter, position, status, leave, drop, finished, selection, action_copy, uri_list, targets;
};

Atoms intern(Display* dpy) {
  auto a = [dpy](const char* name) { return XInternAtom(dpy, name, False); };
  return {a("XdndAware"),    a("XdndEnter"),     a("XdndPosition"),   a("XdndStatus"),    a("XdndLeave"), a("XdndDrop"),
          a("XdndFinished"), a("XdndSelection"), a("XdndActionCopy"), a("text/uri-list"), a("TARGETS")};
}

int fail(const std::string& text) {
  std::fprintf(stderr, "xdnd_drop: %s\n", text.c_str());
  return 1;
}

void send(Display* dpy, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = dpy;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &event);
  XFlush(dpy);
}

// Percent-escapes a path for a file URL: everything but unreserved characters and "/".
std::string file_url(const std::string& path) {
  static const char* HEX = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += HEX[c >> 4];
      url += HEX[c & 15];
    }
  }
  return url;
}

// Answers the window's request for the dragged data (or for the list of offered types).
void answer(Display* dpy, const Atoms& atoms, const XSelectionRequestEvent& request, const std::string& uri_list) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = dpy;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  const Atom property = request.property != None ? request.property : request.target;
  if (request.target == atoms.uri_list) {
    XChangeProperty(dpy, request.requestor, property, atoms.uri_list, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
    reply.xselection.property = property;
  } else if (request.target == atoms.targets) {
    const Atom offered[] = {atoms.targets, atoms.uri_list};
    XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
    reply.xselection.property = property;
  }
  XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
  XFlush(dpy);
}

// The next event for the source window, or nothing once `until` has passed.
bool next_event(Display* dpy, XEvent& event, Clock::time_point until) {
  while (Clock::now() < until) {
    if (XPending(dpy) > 0) {
      XNextEvent(dpy, &event);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: xdnd_drop WINDOW_ID X Y FILE...\n");
    return 2;
  }
  char* end = nullptr;
  const Window target = std::strtoul(argv[1], &end, 0);
  if (target == 0 || *end != '\0') return fail(std::string("not a window id: ") + argv[1]);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  // XDND carries the point as two 16-bit root coordinates.
  if (x < 0 || y < 0 || x > 0x7fff || y > 0x7fff) return fail("the drop point is not a point of a window");
  std::string uri_list;
  for (int i = 4; i < argc; ++i) uri_list += file_url(argv[i]) + "\r\n";

  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return fail("cannot open the display");
  const Atoms atoms = intern(dpy);
  const Window root = DefaultRootWindow(dpy);

  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &rest, &data) !=
          Success ||
      count == 0) {
    return fail("the window does not accept drops (no XdndAware)");
  }
  const long version = std::min<long>(XDND_VERSION, static_cast<long>(*reinterpret_cast<Atom*>(data)));
  XFree(data);

  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(dpy, target, root, x, y, &root_x, &root_y, &child);

  const Window source = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, atoms.selection, source, CurrentTime);
  if (XGetSelectionOwner(dpy, atoms.selection) != source) return fail("cannot own the drag selection");

  send(dpy, target, atoms.enter, static_cast<long>(source), version << 24, static_cast<long>(atoms.uri_list), 0, 0);
  const long point = (static_cast<long>(root_x) << 16) | (root_y & 0xffff);
  int accepted = 0;
  const auto accept_until = Clock::now() + ACCEPT_TIMEOUT;
  while (accepted < ACCEPTED_POSITIONS && Clock::now() < accept_until) {
    const auto next_position = Clock::now() + POSITION_INTERVAL;
    send(dpy, target, atoms.position, static_cast<long>(source), 0, point, CurrentTime,
         static_cast<long>(atoms.action_copy));
    XEvent event;
    bool answered = false;
    while (!answered && next_event(dpy, event, accept_until)) {
      if (event.type == ClientMessage && event.xclient.message_type == atoms.status) {
        answered = true;
        accepted = (event.xclient.data.l[1] & 1) != 0 ? accepted + 1 : 0;
      } else if (event.type == SelectionRequest) {
        answer(dpy, atoms, event.xselectionrequest, uri_list);
      }
    }
    std::this_thread::sleep_until(next_position);
  }
  if (accepted < ACCEPTED_POSITIONS) {
    send(dpy, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
    return fail("the window did not accept the drag");
  }

  send(dpy, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
  XEvent event;
  const auto finish_until = Clock::now() + FINISH_TIMEOUT;
  while (next_event(dpy, event, finish_until)) {
    if (event.type == SelectionRequest) {
      answer(dpy, atoms, event.xselectionrequest, uri_list);
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
      // Version 5 says in bit 0 whether the drop was taken.
      const bool taken = version < 5 || (event.xclient.data.l[1] & 1) != 0;
      XCloseDisplay(dpy);
      return taken ? 0 : fail("the window finished the drop without taking it");
    }
  }
  return fail("the window did not finish the drop");
}
