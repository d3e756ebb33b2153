// Services of the user-interface thread for code on other threads: run a function there and wait,
// message boxes, and the panic handler. The header needs no toolkit.
#pragma once

#include <functional>
#include <string>

namespace frontend {

// Runs fn on the user-interface thread and waits for it (at once when called there). False when
// the user interface is not serving requests (before the dialog starts or after it has closed);
// fn has then not run.
bool run_on_gui_thread(const std::function<void()>& fn);
// The main dialog opens and closes the gate.
void set_gui_serving(bool serving);

// A modal message box (OK button) on the user-interface thread, from any thread; returns when the
// user has closed it. The platform's panic shows its message through this. Without a visible display
// (offscreen or minimal platform) the text goes to stderr instead, so scripts never hang on a box.
using MessageHandler = std::function<void(const std::string& title, const std::string& text)>;
void show_message(const std::string& title, const std::string& text);
// Replaces the message box (tests record the messages); an empty handler restores it.
void set_message_handler(MessageHandler handler);

inline constexpr const char* kAppTitle = "ZV5 Emulator";

}  // namespace frontend
