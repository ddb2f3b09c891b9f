#pragma once
// The agent session state: one per application, created empty at start-up and shared between
// the main thread and the kill-session watcher. Each of its slots is locked by itself.
struct Term {};
