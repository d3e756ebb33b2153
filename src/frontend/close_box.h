// The close boxes that end the host whatever is up. A toolkit drops a window manager's close
// request for a window that a modal box blocks (a box of the file dialog's own, the file dialog of
// the selection screen): the request is lost and nothing on the screen says why.
#pragma once

class QWidget;

namespace frontend {

// `window`'s close box runs its close() even while a modal box blocks it, as if nothing did; the
// window's close then ends what it ends (the run, the selection screen) and closes what is up. On
// X11 only (the xcb platform); elsewhere the toolkit's rule stands. The user-interface thread only.
void pass_close_box_through_boxes(QWidget* window);

}  // namespace frontend
