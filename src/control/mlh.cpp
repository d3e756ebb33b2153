// The message line: four lines of texts ordered by priority, each showing one text at a time; a task
// steps every line to its next text every two seconds, and the game draws what a line shows.
//
// The nodes the game sees live in guest memory, but the lists are kept here by index: the game may
// write its copy of a node, and nothing it writes there can send a walk through the lists astray.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guest_memory.h"
#include "control/flt_private.h"
#include "control/game_api.h"
#include "control/run_records.h"
#include "control/test_seams.h"
#include "platform/gos.h"

namespace control {
namespace {

constexpr const char* kModule = "Control/Mlh/mlh";
constexpr int kNone = -1;
constexpr int kGone = -2;  // the shown text was removed: the line still shows it until the next step
constexpr i32 kHeadPriority = 0x7fffffff, kTailPriority = -1;
// Nodes 0..49 are the pool; then a head and a tail per line.
constexpr int kHead0 = kMessageNodes, kTail0 = kMessageNodes + kMessageLines;
constexpr int kAllNodes = kMessageNodes + 2 * kMessageLines;

struct Node {
  int next = kNone, previous = kNone, continuation = kNone;
  int first = kNone;  // a continuation page's first page
  i32 priority = 0;
  u32 tag = 0;
  bool used = false;
};

struct Line {
  int current = kNone;
  int shown = kNone;
  bool force = true;
  bool hold = false;
  i32 effective = kDefaultThreshold;
  i32 primary = kDefaultThreshold;
  std::string shown_text;
};

struct State {
  mlh_node* records = nullptr;  // guest memory, kAllNodes of them
  Node nodes[kAllNodes];
  Line lines[kMessageLines];
  int free_head = kNone;
  int in_use = 0;
  bool rotation = false;
  bool rotation_saved = false;
  int semaphore = -1;
  std::atomic<u64> rotations{0};
};

State g;

// Every operation and rotation step runs under mlh_semaphore.
class Lock : public GosHold {
 public:
  Lock() : GosHold(g.semaphore) {}
};

int head(int line) { return kHead0 + line; }
int tail(int line) { return kTail0 + line; }
u32 address(int n) { return n == kNone ? 0 : guest::to_guest(&g.records[n]); }

// The node after n when stepping: a page's next page, else its text's next node.
int next_of(int n) {
  const Node& node = g.nodes[n];
  return node.first == kNone ? node.next : g.nodes[node.first].next;
}

// The game's copy of a node's links.
void publish(int n) {
  const Node& node = g.nodes[n];
  mlh_node& r = g.records[n];
  r.priority = node.priority;
  r.tag = node.tag;
  r.next = address(next_of(n));
  r.previous = address(node.previous);
  r.continuation = address(node.continuation);
}

// Continuation pages follow their first page's next; publish the chain of first page n.
void publish_text(int n) {
  for (int p = n; p != kNone; p = g.nodes[p].continuation) publish(p);
}

void set_text(int n, std::string_view text) {
  mlh_node& r = g.records[n];
  std::memset(r.text, 0, sizeof r.text);
  std::memcpy(r.text, text.data(), std::min<size_t>(text.size(), kMessagePageChars));
}

void build() {
  g.free_head = kNone;
  for (int n = kMessageNodes - 1; n >= 0; --n) {
    g.nodes[n] = Node{};
    g.nodes[n].next = g.free_head;
    g.free_head = n;
    set_text(n, "");
    publish(n);
  }
  g.in_use = 0;
  for (int line = 0; line < kMessageLines; ++line) {
    int h = head(line), t = tail(line);
    g.nodes[h] = Node{t, kNone, kNone, kNone, kHeadPriority, 0, true};
    g.nodes[t] = Node{kNone, h, kNone, kNone, kTailPriority, 0, true};
    set_text(h, "head");
    set_text(t, "tail");
    publish(h);
    publish(t);
    Line& l = g.lines[line];
    l.current = h;
    l.shown = kNone;
    l.force = true;
    l.hold = false;
  }
}

int take_node() {
  int n = g.free_head;
  if (n == kNone) return kNone;
  g.free_head = g.nodes[n].next;
  g.nodes[n] = Node{};
  g.nodes[n].used = true;
  ++g.in_use;
  return n;
}

void give_node(int n) {
  g.nodes[n] = Node{};
  g.nodes[n].next = g.free_head;
  g.free_head = n;
  set_text(n, "");
  publish(n);
  --g.in_use;
}

// A text's pages: each ends at the first newline (dropped) or after 60 characters; a page of exactly
// 60 characters followed by a newline drops that newline too.
std::vector<std::string_view> pages(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  do {
    size_t newline = text.find('\n', at);
    size_t end = std::min({newline, text.size(), at + kMessagePageChars});
    out.push_back(text.substr(at, end - at));
    at = end;
    if (at < text.size() && text[at] == '\n') ++at;
  } while (at < text.size());
  return out;
}

// The first page of an entry's node when it is in the line's list.
int find_in_line(int line, u32 entry) {
  if (!entry) return kNone;
  for (int n = g.nodes[head(line)].next; n != tail(line) && n != kNone; n = g.nodes[n].next) {
    if (address(n) == entry) return n;
  }
  return kNone;
}

void draw(int line, int n) {
  Line& l = g.lines[line];
  l.shown_text.assign(g.records[n].text, strnlen(g.records[n].text, kMessageTextSize));
  if (new_game_interface()) game_call(GameFn::display_message_line, u32(line), 0, address(n));
  else game_call(GameFn::write_message_handler_mes, address(n), g.nodes[n].tag, u32(line));
}

void clear(int line) {
  g.lines[line].shown_text.clear();
  if (new_game_interface()) game_call(GameFn::display_message_line, u32(line), 1, 0);
  else game_call(GameFn::api_clear_line_image, u32(line));
}

void step(int line) {
  Line& l = g.lines[line];
  int n = l.current;
  int after = g.nodes[n].continuation != kNone ? g.nodes[n].continuation : next_of(n);
  if (after != kNone) n = after;
  if (g.nodes[n].priority < l.effective) n = g.nodes[head(line)].next;
  if (n != tail(line) && g.nodes[n].priority >= l.effective) {
    if ((n != l.shown && !l.hold) || l.force) draw(line, n);
    l.force = false;
    l.shown = n;
    l.hold = false;
  } else {
    if (l.shown != kNone) clear(line);
    l.shown = kNone;
    if (n == tail(line)) n = head(line);
  }
  l.current = n;
}

void step_all() {
  for (int line = 0; line < kMessageLines; ++line) step(line);
}

void redraw_all() {
  for (Line& l : g.lines) l.force = true;
}

// Removes a text (the first page and its continuation pages) from its line.
void unlink(int n) {
  Node& node = g.nodes[n];
  int line = kNone;
  for (int k = 0; k < kMessageLines; ++k) {
    for (int p = n; p != kNone; p = g.nodes[p].continuation) {
      if (g.lines[k].current == p) line = k;
    }
  }
  // A line standing on the removed text goes back to the node before it.
  if (line != kNone) g.lines[line].current = node.previous;
  for (Line& l : g.lines) {
    for (int p = n; p != kNone; p = g.nodes[p].continuation) {
      if (l.shown == p) l.shown = kGone;
    }
  }
  g.nodes[node.previous].next = node.next;
  g.nodes[node.next].previous = node.previous;
  publish_text(node.previous);
  publish(node.next);
  for (int p = node.continuation; p != kNone;) {
    int following = g.nodes[p].continuation;
    give_node(p);
    p = following;
  }
  give_node(n);
}

int post(int line, std::string_view text, u32 tag, i32 priority, int* entry) {
  if (*entry != 0) return 0;
  std::vector<std::string_view> parts = pages(text);
  if (int(parts.size()) > kMessageNodes - g.in_use) return 0;
  int before = head(line);
  int at = g.nodes[before].next;
  // After every text of the same priority: equal priorities keep their order of arrival.
  while (at != tail(line) && g.nodes[at].priority >= priority) {
    before = at;
    at = g.nodes[at].next;
  }
  int first = take_node();
  Node& node = g.nodes[first];
  node.priority = priority;
  node.tag = tag;
  node.previous = before;
  node.next = at;
  set_text(first, parts[0]);
  g.nodes[before].next = first;
  g.nodes[at].previous = first;
  int last = first;
  for (size_t k = 1; k < parts.size(); ++k) {
    int page = take_node();
    g.nodes[page].priority = priority;
    g.nodes[page].tag = tag;
    g.nodes[page].first = first;
    set_text(page, parts[k]);
    g.nodes[last].continuation = page;
    last = page;
  }
  publish_text(before);
  publish_text(first);
  publish(at);
  *entry = static_cast<int>(address(first));
  Line& l = g.lines[line];
  if (g.nodes[l.current].priority < priority) {
    l.current = head(line);
    l.force = true;
  }
  return 1;
}

int remove(int line, int* entry) {
  int n = find_in_line(line, static_cast<u32>(*entry));
  if (n == kNone) return 0;
  unlink(n);
  *entry = 0;
  return 1;
}

void rotate_task() {
  for (;;) {
    {
      Lock lock;
      if (g.rotation) step_all();
    }
    MlhClock* clock = test_seams().message_line_clock.load();
    // The deadline is fixed before the pass is counted: a test that moves its clock once it sees
    // the count never moves it before the deadline was taken.
    u64 deadline = clock ? clock->now_ms() + kRotatePeriodMs : 0;
    ++g.rotations;
    if (clock) {
      while (clock->now_ms() < deadline) gos::gos_sleepms(1);
    } else {
      gos::gos_sleepms(kRotatePeriodMs);
    }
  }
}

}  // namespace

void mlh_init() {
  int semaphore = gos::gos_mcreate(0);
  if (semaphore == -1) control_panic(kModule, 359, "Could not create mlh_semaphore!");
  g.semaphore = semaphore;
  if (!g.records) g.records = guest::heap_new_zeroed<mlh_node>(kAllNodes);
  if (!g.records) {
    control_panic(kModule, 359, "Could not create the message line's nodes!");
    g.semaphore = -1;
    return;
  }
  g.rotations = 0;
  {
    Lock lock;
    build();
    if (!new_game_interface()) {
      for (int line = 0; line < kMessageLines; ++line) game_call(GameFn::api_clear_line_image, u32(line));
    }
    for (Line& l : g.lines) {
      l.effective = l.primary = kDefaultThreshold;
      l.shown_text.clear();
    }
    g.rotation = g.rotation_saved = false;
  }
  gos::gos_task_params params;
  params.stack_size = 4096;
  params.priority = 0;
  gos::gos_pid pid = gos::gos_create(rotate_task, "mlh_rotate", params);
  if (pid == -1) {
    control_panic(kModule, 385, "Could not create mlh_rotate task!");
  } else if (gos::gos_resume(pid) == -1) {
    control_panic(kModule, 387, "Could not resume mlh_rotate task!");
  }
  Lock lock;
  g.rotation = g.rotation_saved = true;
}

GosHold::GosHold(int id) : id_(id) {
  if (id_ != -1) gos::gos_wait(id_);
}
GosHold::~GosHold() {
  if (id_ != -1) gos::gos_signal(id_);
}

u64 mlh_rotations() { return g.rotations.load(); }

std::string mlh_shown_text(int line) {
  if (line < 0 || line >= kMessageLines) return {};
  Lock lock;
  return g.lines[line].shown_text;
}

void message_line_start() { mlh_init(); }

int message_line_handler(int op, const char* text, int tag, int priority, int* entry, int line) {
  if (!g.records || g.semaphore == -1) return 0;
  bool needs_line = op == kMlhPost || op == kMlhPostShow || op == kMlhRemove || op == kMlhRemoveRedraw ||
                    op == kMlhSetThreshold || op == kMlhRedrawLine || op == kMlhSetEffective;
  // A line outside 0..3 or a missing entry would reach past the tables: nothing is done.
  if (needs_line && (line < 0 || line >= kMessageLines)) return 0;
  bool needs_entry = op >= kMlhPost && op <= kMlhRemoveRedraw;
  if (needs_entry && !entry) return 0;
  if (op == kMlhLock) return gos::gos_wait(g.semaphore) == 1 ? 1 : 0;
  if (op == kMlhUnlock) return gos::gos_signal(g.semaphore) == 1 ? 1 : 0;
  Lock lock;
  switch (op) {
    case kMlhPost:
    case kMlhPostShow: {
      if (!text) {
        control_panic(kModule, 615, "NULL String!");
        return 0;
      }
      int r = post(line, std::string_view(text, strnlen(text, kMessageTextLimit)), static_cast<u32>(tag), priority, entry);
      if (op == kMlhPostShow) {
        g.lines[line].force = true;
        step(line);
        g.lines[line].hold = true;
      }
      return r;
    }
    case kMlhRemove:
    case kMlhRemoveRedraw: {
      int r = remove(line, entry);
      if (r && op == kMlhRemoveRedraw) {
        g.lines[line].force = true;
        step(line);
      }
      return r;
    }
    case kMlhCount: return g.in_use;
    case kMlhReset: build(); return 1;
    case kMlhRedrawAll:
      redraw_all();
      g.rotation = g.rotation_saved = true;
      return 1;
    case kMlhStepAll:
      redraw_all();
      step_all();
      return 1;
    case kMlhFreeze: {
      int before = g.rotation ? 1 : 0;
      g.rotation = g.rotation_saved = false;
      step_all();
      return before;
    }
    case kMlhSetThreshold: {
      Line& l = g.lines[line];
      i32 old = l.primary;
      l.primary = l.effective = priority;
      return old;
    }
    case kMlhRedrawLine:
      g.lines[line].force = true;
      step(line);
      return 1;
    case kMlhRotateOn:
      redraw_all();
      g.rotation = true;
      return 1;
    case kMlhSetEffective: {
      Line& l = g.lines[line];
      return std::exchange(l.effective, priority);
    }
    case kMlhRestore:
      g.rotation = g.rotation_saved;
      for (int k = 0; k < kMessageLines; ++k) {
        Line& l = g.lines[k];
        l.effective = l.primary;
        l.force = true;
        if (g.nodes[head(k)].next != tail(k)) step(k);
      }
      return 1;
    default: return 0;
  }
}

namespace {
// The nodes the game was handed go with the run; the next start makes its pool afresh.
void release_nodes() { guest::heap_free(g.records); }
}  // namespace

base::RunRecord mlh_run_record() { return base::run_record<g, release_nodes>("control: message lines"); }

}  // namespace control
