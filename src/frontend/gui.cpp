/*
 * Lets other threads run a function on the user-interface thread and wait for it, and shows
 * message boxes that way. A request is a shared Job posted to the application's event queue; its
 * state, changed under g_mutex, settles whether the queued call runs or the waiting thread has
 * withdrawn it. g_serving decides whether requests from other threads are accepted, and clearing
 * it wakes the waiters so that jobs not yet started are cancelled. A message goes to the installed
 * handler if there is one, otherwise to stderr or a box.
 */
#include "frontend/gui.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/frontend_services.h"

namespace frontend {
namespace {

std::mutex g_mutex;  // guards everything below
std::condition_variable g_changed;
bool g_serving = false;
MessageHandler g_message_handler;

enum class JobState { Pending, Running, Done, Cancelled };
// Shared by the waiting caller and the queued call, since the queued call can outlive a cancelled
// wait.
struct Job {
  std::function<void()> fn;
  JobState state = JobState::Pending;
};

bool on_gui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool headless() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return true;
  QString name = QGuiApplication::platformName();
  return name == "offscreen" || name == "minimal";
}

}  // namespace

void set_gui_serving(bool serving) {
  {
    std::lock_guard lock(g_mutex);
    g_serving = serving;
  }
  g_changed.notify_all();
}

bool run_on_gui_thread(const std::function<void()>& fn) {
  // Queuing and waiting here would deadlock: this thread would block the event loop that has to
  // run the job.
  if (on_gui_thread()) {
    fn();
    return true;
  }
  auto job = std::make_shared<Job>();
  job->fn = fn;
  {
    std::lock_guard lock(g_mutex);
    if (!g_serving || !QCoreApplication::instance()) return false;
    // Posted with the lock still held, so the gate cannot close between the check and the post.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [job] {
      {
        std::lock_guard lock(g_mutex);
        if (job->state != JobState::Pending) return;  // the caller gave up
        job->state = JobState::Running;
      }
      // Runs unlocked, so fn may itself use functions that take g_mutex.
      job->fn();
      {
        std::lock_guard lock(g_mutex);
        job->state = JobState::Done;
      }
      g_changed.notify_all();
    }, Qt::QueuedConnection);
  }
  std::unique_lock lock(g_mutex);
  // A job already running finishes; one still queued when the user interface stops is dropped, so
  // it can never run after this caller's stack is gone.
  g_changed.wait(lock, [&] { return job->state == JobState::Done || (!g_serving && job->state == JobState::Pending); });
  if (job->state == JobState::Done) return true;
  job->state = JobState::Cancelled;
  return false;
}

void set_message_handler(MessageHandler handler) {
  std::lock_guard lock(g_mutex);
  g_message_handler = std::move(handler);
}

void show_message(const std::string& title, const std::string& text) {
  MessageHandler handler;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that the handler is called without the lock and may replace itself.
    handler = g_message_handler;
  }
  if (handler) {
    handler(title, text);
    return;
  }
  auto to_stderr = [&] { std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str()); };
  if (headless()) {
    to_stderr();
    return;
  }
  bool shown = run_on_gui_thread([&] {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
  });
  if (!shown) to_stderr();
}

}  // namespace frontend
