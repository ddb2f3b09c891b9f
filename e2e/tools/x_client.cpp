// Test tool: the other X11 applications of the clipboard guard's tests.
//
// Usage:
//   x_client window CLASS
//     Maps a top-level window whose WM_CLASS is (instance "CLASS" lower-cased, class "CLASS")
//     and makes it the active window as a window manager would (the root window's
//     _NET_ACTIVE_WINDOW). Prints the window id, then stays until it is ended.
//   x_client activate WINDOW_ID
//     Names WINDOW_ID (0x… or decimal; 0 for none) as the active window and exits.
//   x_client offer [--targets A,B,…] [--incr BYTES [--pause MS]] [--silent]
//     Takes the CLIPBOARD selection with the text read from standard input, as an application's
//     copy does. TARGETS answers the given list (default UTF8_STRING); UTF8_STRING answers the
//     text, in incremental (INCR) pieces of BYTES when given, each piece MS milliseconds after
//     the requestor asked for it (a trickling owner, which goes on with the transfers it began
//     after another client takes the clipboard); --silent answers no request at all.
//     Prints "ready" once it owns the clipboard and exits when another client takes it.
//   x_client watch
//     Prints "OWNER_WINDOW SERVER_TIME_MS" for every new owner of CLIPBOARD (XFixes), for
//     timing how soon an owner follows another.
//
// Exit status 0; 1 with a message on standard error when the display or the selection fails.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "x_client: %s\n", text.c_str());
  return 1;
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

void set_active(Display* dpy, Window window) {
  const long value = static_cast<long>(window);
  XChangeProperty(dpy, DefaultRootWindow(dpy), atom(dpy, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(dpy, False);
}

int window_mode(Display* dpy, const std::string& cls) {
  const Window window =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 200, 0, 0, WhitePixel(dpy, DefaultScreen(dpy)));
  std::string instance = cls;
  std::ranges::transform(instance, instance.begin(), [](unsigned char c) { return std::tolower(c); });
  XClassHint hint{instance.data(), const_cast<char*>(cls.c_str())};
  XSetClassHint(dpy, window, &hint);
  XStoreName(dpy, window, cls.c_str());
  XMapWindow(dpy, window);
  set_active(dpy, window);
  std::printf("0x%lx\n", window);
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
  }
}

struct Offer {
  std::string text;
  std::vector<Atom> targets;
  size_t incr_bytes = 0;  // 0: the whole text at once
  unsigned pause_ms = 0;  // before each incremental piece
  bool silent = false;
};

// One incremental transfer in progress: the requestor's property and how far it got.
struct Transfer {
  Window requestor;
  Atom property;
  size_t sent = 0;
  bool done = false;
};

void notify(Display* dpy, const XSelectionRequestEvent& request, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
}

int offer_mode(Display* dpy, const Offer& offer) {
  const Atom clipboard = atom(dpy, "CLIPBOARD");
  const Atom targets = atom(dpy, "TARGETS");
  const Atom utf8 = atom(dpy, "UTF8_STRING");
  const Atom incr = atom(dpy, "INCR");
  const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, clipboard, window, CurrentTime);
  if (XGetSelectionOwner(dpy, clipboard) != window) return fail("could not take the clipboard");
  XSync(dpy, False);
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<Transfer> transfers;
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == SelectionClear) {
      const bool serving = std::ranges::any_of(transfers, [](const Transfer& t) { return !t.done; });
      if (offer.pause_ms == 0 || !serving) return 0;
    }
    if (event.type == SelectionRequest && !offer.silent) {
      const auto& request = event.xselectionrequest;
      Atom property = None;
      if (request.target == targets) {
        std::vector<long> items(offer.targets.begin(), offer.targets.end());
        items.push_back(static_cast<long>(targets));
        XChangeProperty(dpy, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
        property = request.property;
      } else if (request.target == utf8 && offer.incr_bytes == 0) {
        XChangeProperty(dpy, request.requestor, request.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offer.text.data()), static_cast<int>(offer.text.size()));
        property = request.property;
      } else if (request.target == utf8) {
        const long size = static_cast<long>(offer.text.size());
        XSelectInput(dpy, request.requestor, PropertyChangeMask);
        XChangeProperty(dpy, request.requestor, request.property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers.push_back({request.requestor, request.property});
        property = request.property;
      }
      notify(dpy, request, property);
      XFlush(dpy);
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      for (auto& transfer : transfers) {
        if (transfer.done || transfer.requestor != event.xproperty.window ||
            transfer.property != event.xproperty.atom) {
          continue;
        }
        // Each deletion asks for the next piece; an empty piece ends the transfer.
        if (offer.pause_ms > 0) usleep(offer.pause_ms * 1000);
        const size_t length = std::min(offer.incr_bytes, offer.text.size() - transfer.sent);
        XChangeProperty(dpy, transfer.requestor, transfer.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offer.text.data() + transfer.sent),
                        static_cast<int>(length));
        transfer.sent += length;
        transfer.done = length == 0;
        XFlush(dpy);
      }
    }
  }
}

int watch_mode(Display* dpy) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base) || !XFixesQueryVersion(dpy, &major, &minor)) {
    return fail("the X server has no XFixes extension");
  }
  XFixesSelectSelectionInput(dpy, DefaultRootWindow(dpy), atom(dpy, "CLIPBOARD"), XFixesSetSelectionOwnerNotifyMask);
  XSync(dpy, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type != event_base + XFixesSelectionNotify) continue;
    const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    std::printf("0x%lx %lu\n", notice.owner, static_cast<unsigned long>(notice.selection_timestamp));
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return fail("usage: x_client window CLASS | activate WINDOW_ID | offer [options] | watch");
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return fail("cannot open the display");
  if (args[0] == "window" && args.size() == 2) return window_mode(dpy, args[1]);
  if (args[0] == "watch") return watch_mode(dpy);
  if (args[0] == "activate" && args.size() == 2) {
    set_active(dpy, static_cast<Window>(std::strtoul(args[1].c_str(), nullptr, 0)));
    return 0;
  }
  if (args[0] == "offer") {
    Offer offer;
    offer.targets = {atom(dpy, "UTF8_STRING")};
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--silent") {
        offer.silent = true;
      } else if (args[i] == "--incr" && i + 1 < args.size()) {
        offer.incr_bytes = std::strtoul(args[++i].c_str(), nullptr, 10);
      } else if (args[i] == "--pause" && i + 1 < args.size()) {
        offer.pause_ms = static_cast<unsigned>(std::strtoul(args[++i].c_str(), nullptr, 10));
      } else if (args[i] == "--targets" && i + 1 < args.size()) {
        offer.targets.clear();
        std::stringstream list(args[++i]);
        for (std::string name; std::getline(list, name, ',');) offer.targets.push_back(atom(dpy, name.c_str()));
      } else {
        return fail("unknown option " + args[i]);
      }
    }
    offer.text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return offer_mode(dpy, offer);
  }
  return fail("unknown command " + args[0]);
}
