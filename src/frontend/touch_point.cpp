/*
 * Passes touch events on to the platform unchanged, and the connection state inverted, as a
 * disconnected flag.
 */
#include "frontend/touch_point.h"

#include "platform/mtouch.h"

namespace frontend {

void touch_screen_event(int type, int x, int y) { platform::mtouch_put_event(type, x, y); }
void touch_screen_connected(bool connected) { platform::mtouch_set_disconnected(connected ? 0 : 1); }

}  // namespace frontend
