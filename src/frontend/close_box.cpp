/*
 * Watches the application's native X11 events for a window manager's delete request and closes the
 * addressed window itself when a modal box blocks it. The first registration sets up one filter
 * for the whole application, and later ones only add windows to its list. A request for an
 * unlisted or unblocked window goes on to the toolkit.
 */
#include "frontend/close_box.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef ZV5_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace frontend {

#ifdef ZV5_HAVE_XCB
namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // Waits for the server's answer. The reply is the caller's to free, and a failed request yields
  // XCB_ATOM_NONE, which turns the filter off when it happens to protocols_.
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

// Whether the toolkit would keep `window`'s input from it: a modal window above it that is not
// one of its own ancestors.
bool blocked(QWindow* window) {
  QWindow* modal = QGuiApplication::modalWindow();
  return modal && modal != window && !modal->isAncestorOf(window, QWindow::IncludeTransients);
}

class CloseBoxFilter : public QAbstractNativeEventFilter {
 public:
  explicit CloseBoxFilter(xcb_connection_t* c) : protocols_(atom(c, "WM_PROTOCOLS")), delete_(atom(c, "WM_DELETE_WINDOW")) {}

  std::vector<QPointer<QWidget>> windows;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || protocols_ == XCB_ATOM_NONE) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client, as a window manager's request is, so
    // it is masked off before the type is compared.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* m = static_cast<const xcb_client_message_event_t*>(message);
    if (m->format != 32 || m->type != protocols_ || m->data.data32[0] != delete_) return false;
    // A destroyed widget leaves a null QPointer; these go first because the loop dereferences its
    // entries.
    std::erase_if(windows, [](const QPointer<QWidget>& w) { return !w; });
    for (const QPointer<QWidget>& w : windows) {
      // internalWinId reads the id without creating a native window, as winId would.
      if (w->internalWinId() != WId(m->window) || !w->windowHandle() || !blocked(w->windowHandle())) continue;
      // From the event loop, not inside the toolkit's reading of the display.
      QMetaObject::invokeMethod(w.data(), [w] {
        if (w) w->close();
      }, Qt::QueuedConnection);
      // Consumes the event, so the toolkit does not handle the same request as well.
      return true;
    }
    return false;
  }

 private:
  xcb_atom_t protocols_, delete_;
};

CloseBoxFilter* filter() {
  // Decided once, on the first call: a null result stays for the rest of the process, so the
  // QGuiApplication must exist before the first window is registered.
  static CloseBoxFilter* f = [] () -> CloseBoxFilter* {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    auto* made = new CloseBoxFilter(x11->connection());
    qGuiApp->installNativeEventFilter(made);
    return made;
  }();
  return f;
}

}  // namespace

void pass_close_box_through_boxes(QWidget* window) {
  if (CloseBoxFilter* f = filter()) f->windows.emplace_back(window);
}
#else
void pass_close_box_through_boxes(QWidget*) {}
#endif

}  // namespace frontend
