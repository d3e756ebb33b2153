// A handler set for tests, fuzzing and benchmarks: it records what the reader delivers, the way the
// engine's object, mesh, scene, camera and light keys read it (object keys find their name, targets
// go to their camera, a light's target block is skipped, verbose faces read their material id), but
// builds plain records instead of engine nodes. Every key it reads is also logged with its values,
// so the text and .bas forms of one scene can be compared value by value.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "scene3d/ase_reader.h"
#include "scene3d/scene_files.h"
#include "scene3d/key_lines.h"

namespace asetest {

using scene3d::AseKey;
using scene3d::AseReader;

// Keeps what a scene file delivers as plain records and as a log of keys with their values. The
// reader calls a handler from one static table for a key; the handler casts the reader back to
// Recorder, scans the values, logs them and stores them in the node that current_ points at.
// Object keys add nodes and move current_, so the keys that follow describe the newest object.
// Blocks such as groups and animations are tracked by the depth at which their key was read, and
// the "}" handler ends them when that depth returns.
struct RecordedNode {
  std::string name;
  std::string kind;    // "geom", "helper", "camera", "light", "shape", "target"
  int parent = -1;     // index into nodes, -1: the root
  // Starts as the identity. The row handlers write three numbers per row, so elements 3, 7, 11 and
  // 15 keep their starting values.
  std::array<float, 16> tm{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // rows in 0-2, 4-6, 8-10, 12-14
  int target = -1;     // a camera's target node
  // Mesh
  bool has_mesh = false;
  // num_faces also limits which faces are stored, while num_vertex is just recorded.
  i32 num_vertex = 0, num_faces = 0;
  std::vector<std::array<float, 3>> vertices;
  // Indexed by the face number in the file; numbers that were passed over stay zero.
  std::vector<std::array<i32, 4>> faces;  // a, b, c, material id
  // Light and camera settings read outside animation blocks
  std::map<std::string, float> settings;
  std::string type_word;
  // Transform animation samples
  scene3d::KeyTrack<scene3d::Point3Key> pos;
  scene3d::KeyTrack<scene3d::RotKey> rot;
};

using Value = std::variant<i32, float, std::string>;
// The key is a label and not in every case the text from the file: both mesh counts are logged as
// "count", and samples as "pos" or "rot". Values are equal only if their types match too, so the
// integer 1 differs from the float 1.
struct LoggedKey {
  std::string key;
  std::vector<Value> values;
  bool operator==(const LoggedKey&) const = default;
};
// GoogleTest finds this function by its argument type and uses it to print a key when a comparison
// fails.
inline void PrintTo(const LoggedKey& k, std::ostream* os) {
  *os << k.key;
  for (const Value& v : k.values) std::visit([&](const auto& x) { *os << " " << x; }, v);
}

// A key name as a template argument.
template <size_t N>
struct Lit {
  // Not explicit, so that a string literal can stand as a template argument, as in
  // setting<"near">. N counts the closing zero, which is copied too, so text can be used as a C
  // string. The member must be public for the type to be allowed there.
  constexpr Lit(const char (&s)[N]) { std::copy_n(s, N, text); }
  char text[N];
};

// Use one Recorder for one file: nothing here clears the records, so those of a second file would
// be added to the first.
class Recorder : public AseReader {
 public:
  Recorder() : AseReader(table()) {}

  std::vector<RecordedNode> nodes;
  std::vector<LoggedKey> log;
  bool keep_log = true;  // off where only the records matter (benchmarks)
  std::string scene_name;
  std::map<std::string, i32> scene_ints;
  int animated_keys = 0;  // camera and light settings read inside animation blocks

  // Built on first use and then shared by all recorders. That works because the handlers keep no
  // state of their own and reach the recorder through the reader they are given.
  static const scene3d::AseHandlerTable& table() {
    static const scene3d::AseHandlerTable t = [] {
      scene3d::AseHandlerTable h;
      std::string error;
      // *TM_POS goes to the same handler as *TM_ROW3, so if a block has both, the later one sets
      // the position.
      const scene3d::AseHandlerRow rows[] = {{AseKey::GEOMOBJECT, &object<kGeom>},
             {AseKey::HELPEROBJECT, &object<kHelper>},
             {AseKey::CAMERAOBJECT, &object<kCamera>},
             {AseKey::LIGHTOBJECT, &object<kLight>},
             {AseKey::SHAPEOBJECT, &object<kShape>},
             {AseKey::GROUP, [](AseReader& r) { self(r).group_depth_ = r.block_depth(); }},
             {AseKey::NODE_PARENT, &node_parent},
             {AseKey::NODE_TM, &node_tm},
             {AseKey::TM_ROW0, &tm_row<0>},
             {AseKey::TM_ROW1, &tm_row<1>},
             {AseKey::TM_ROW2, &tm_row<2>},
             {AseKey::TM_ROW3, &tm_row<3>},
             {AseKey::TM_POS, &tm_row<3>},
             {AseKey::MESH, [](AseReader& r) { if (Recorder& s = self(r); s.current_ >= 0) s.nodes[s.current_].has_mesh = true; }},
             {AseKey::MESH_NUMVERTEX, &mesh_count<&RecordedNode::num_vertex>},
             {AseKey::MESH_NUMFACES, &mesh_count<&RecordedNode::num_faces>},
             {AseKey::MESH_VERTEX, &mesh_vertex},
             {AseKey::MESH_FACE, &mesh_face},
             {AseKey::VERBOSE, [](AseReader& r) { i32 v = 0; r.scan("%d", {&v}); self(r).verbose_ = v > 0; self(r).note("*VERBOSE", {v}); }},
             {AseKey::LIGHT_TYPE, &type_word},
             {AseKey::CAMERA_TYPE, &camera_type},
             {AseKey::LIGHT_COLOR, &floats3<"color">},
             {AseKey::LIGHT_ATTNSTART, &setting<"attnstart">},
             {AseKey::LIGHT_ATTNEND, &setting<"attnend">},
             {AseKey::LIGHT_HOTSPOT, &setting<"hotspot">},
             {AseKey::LIGHT_FALLOFF, &setting<"falloff">},
             {AseKey::LIGHT_USELIGHT, [](AseReader& r) { i32 v = 0; r.scan("%d", {&v}); self(r).note("*LIGHT_USELIGHT", {v}); }},
             {AseKey::CAMERA_NEAR, &setting<"near">},
             {AseKey::CAMERA_FAR, &setting<"far">},
             {AseKey::CAMERA_FOV, &setting<"fov">},
             {AseKey::CAMERA_YON, &setting<"yon">},
             {AseKey::CAMERA_TDIST, &setting<"tdist">},
             {AseKey::LIGHT_SHADOWS, [](AseReader& r) { std::string w; r.scan("%s", {&w}); self(r).note("*LIGHT_SHADOWS", {w}); }},
             {AseKey::SCENE_AMBIENT_STATIC, [](AseReader& r) { float c[3] = {}; r.scan("%f %f %f", {&c[0], &c[1], &c[2]}); self(r).note("*SCENE_AMBIENT_STATIC", {c[0], c[1], c[2]}); }},
             {AseKey::CAMERA_SETTINGS, [](AseReader& r) { self(r).target_flag_ = false; }},
             {AseKey::CAMERA_ANIMATION, [](AseReader& r) { self(r).animation_depth_ = r.block_depth(); }},
             {AseKey::LIGHT_ANIMATION, [](AseReader& r) { self(r).animation_depth_ = r.block_depth(); }},
             {AseKey::TIMEVALUE, [](AseReader& r) { float t = 0; r.scan("%f", {&t}); self(r).note("*TIMEVALUE", {t}); }},
             {AseKey::SCENE_FILENAME, [](AseReader& r) { self(r).scene_name = std::string(r.read_string()); self(r).note("*SCENE_FILENAME", {self(r).scene_name}); }},
             {AseKey::SCENE_FIRSTFRAME, &scene_int<"*SCENE_FIRSTFRAME">},
             {AseKey::SCENE_LASTFRAME, &scene_int<"*SCENE_LASTFRAME">},
             {AseKey::SCENE_FRAMESPEED, &scene_int<"*SCENE_FRAMESPEED">},
             {AseKey::SCENE_TICKSPERFRAME, &scene_int<"*SCENE_TICKSPERFRAME">},
             {AseKey::MATERIAL_NAME, [](AseReader& r) { self(r).note("*MATERIAL_NAME", {std::string(r.read_string())}); }},
             {AseKey::TM_ANIMATION, &tm_animation},
             {AseKey::CONTROL_POS_SAMPLE, &sample<&RecordedNode::pos>},
             {AseKey::CONTROL_ROT_SAMPLE, &sample<&RecordedNode::rot>},
             {AseKey::CLOSE_BRACE, &close_brace_steps}};
      h.add(rows, &error);
      return h;
    }();
    return t;
  }

  // Returns the first node with the name, so where names repeat the earliest one wins, and -1 if
  // there is none.
  int find(const std::string& name) const {
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].name == name) return static_cast<int>(i);
    return -1;
  }

 private:
  enum Kind { kGeom, kHelper, kCamera, kLight, kShape };

  // Valid because table() is given to the reader by Recorder's constructor, so the object behind r
  // is a Recorder.
  static Recorder& self(AseReader& r) { return static_cast<Recorder&>(r); }
  void note(std::string key, std::vector<Value> values) {
    if (keep_log) log.push_back({std::move(key), std::move(values)});
  }
  // The pointer goes into the nodes vector and is no longer valid once a node is added; after a
  // push_back, use an index.
  RecordedNode* current() { return current_ >= 0 ? &nodes[current_] : nullptr; }

  template <Kind K>
  static void object(AseReader& r) {
    static constexpr const char* kNames[] = {"geom", "helper", "camera", "light", "shape"};
    Recorder& s = self(r);
    // The object's key comes before its "{", so this is the depth outside the block. An object
    // read at depth 0 has its contents at depth 1, and its "}" brings the depth back to 0.
    s.object_depth_ = r.block_depth();
    auto make = [&] {
      s.nodes.push_back({});
      s.nodes.back().kind = kNames[K];
      // Inside a group, objects other than helpers start as children of the group's helper;
      // *NODE_PARENT may replace that later.
      s.nodes.back().parent = (K != kHelper && s.group_node_ >= 0) ? s.group_node_ : -1;
      s.current_ = static_cast<int>(s.nodes.size()) - 1;
    };
    // A geometry object is made once its name is known; the others before the name search.
    if (K != kGeom) make();
    // For a kind made before the name search the index is fixed here, so the name goes to this
    // node.
    const int made = s.current_;
    std::optional<std::string_view> name = r.read_node_name();
    if (K == kGeom) make();
    const int me = K == kGeom ? s.current_ : made;
    // The name is a view, so it is copied into the node before the reader is used again.
    s.nodes[me].name = name ? std::string(*name) : std::string("(unnamed)");
    // group_depth_ is set by *GROUP, so a helper found while it is set stands for the group, and
    // later objects in that group become its children.
    if (K == kHelper && s.group_depth_ != -1) s.group_node_ = me;
    s.note(std::string(scene3d::ase_key_info(kObjectKeys[K]).text), {s.nodes[me].name});
  }
  // In the order of Kind, like kNames, because both are indexed by it.
  static constexpr AseKey kObjectKeys[] = {AseKey::GEOMOBJECT, AseKey::HELPEROBJECT, AseKey::CAMERAOBJECT,
                                           AseKey::LIGHTOBJECT, AseKey::SHAPEOBJECT};

  static void node_parent(AseReader& r) {
    Recorder& s = self(r);
    const std::string name(r.read_string());
    s.note("*NODE_PARENT", {name});
    const int p = s.find(name);
    // A parent must already be recorded when its child names it; an unknown name leaves the parent
    // as it was. The last test keeps a node from becoming its own parent.
    if (p >= 0 && s.current_ >= 0 && p != s.current_) s.nodes[s.current_].parent = p;
  }

  static void node_tm(AseReader& r) {
    Recorder& s = self(r);
    std::optional<std::string_view> got = r.read_node_name();
    const std::string name = got ? std::string(*got) : std::string();
    s.note("*NODE_TM", {name});
    RecordedNode* cur = s.current();
    // A name already known needs nothing here: the block is read on as usual and its rows go to
    // the current node.
    if (!cur || s.find(name) >= 0) return;
    // For a camera "Cam", the block named "Cam.Target" makes a node of its own. The flag set here
    // sends the rows that follow to that node until *CAMERA_SETTINGS clears it.
    if (cur->kind == "camera" && name == cur->name + ".Target") {
      s.target_flag_ = true;
      // Kept as an index because the push_back below can move the nodes, after which cur must not
      // be used.
      const int cam = s.current_;
      s.nodes.push_back({});
      s.nodes.back().name = name;
      s.nodes.back().kind = "target";
      s.nodes[cam].target = static_cast<int>(s.nodes.size()) - 1;
      return;
    }
    // A block with another unknown name, such as a light's target, is passed over, as its rows
    // would otherwise overwrite the current node's transform.
    r.skip_rest_of_block();
  }

  template <int Row>
  static void tm_row(AseReader& r) {
    Recorder& s = self(r);
    float v[3] = {};
    r.scan("%f %f %f", {&v[0], &v[1], &v[2]});
    s.note(std::string(Row == 3 ? "*TM_ROW3" : "*TM_ROW") + std::to_string(Row), {v[0], v[1], v[2]});
    RecordedNode* n = s.current();
    if (!n) return;
    // current_ stays on the camera while its target is read, so the rows are redirected here.
    if (s.target_flag_ && n->kind == "camera" && n->target >= 0) n = &s.nodes[n->target];
    // Four numbers apart per row: row 1 fills elements 4 to 6, row 3 fills 12 to 14.
    for (int k = 0; k < 3; ++k) n->tm[4 * Row + k] = v[k];
  }

  template <i32 RecordedNode::*Field>
  static void mesh_count(AseReader& r) {
    i32 n = 0;
    r.scan("%d", {&n});
    self(r).note("count", {n});
    // The field is chosen by the template argument, so one function serves both counts.
    if (RecordedNode* node = self(r).current()) node->*Field = n;
  }

  static void mesh_vertex(AseReader& r) {
    Recorder& s = self(r);
    RecordedNode* n = s.current();
    auto store = [&](i32 i, float x, float y, float z) {
      s.note("*MESH_VERTEX", {i, x, y, z});
      // The shift is done first, so the limit is 4096. A vertex outside the range is still logged
      // but not stored, so an index from the file can't make the list grow without bound.
      if (!n || i < 0 || i >= 1 << 12) return;
      // Vertices may come in any order: index 5 on an empty list makes six entries, the first five
      // zero.
      if (static_cast<size_t>(i) >= n->vertices.size()) n->vertices.resize(i + 1);
      n->vertices[i] = {x, y, z};
    };
    // In the verbose form a key carries one vertex with its index. Otherwise it carries a count
    // and then the vertices, numbered by their position.
    if (s.verbose_) {
      i32 i = 0;
      float x = 0, y = 0, z = 0;
      r.scan("%d %f %f %f", {&i, &x, &y, &z});
      store(i, x, y, z);
      return;
    }
    i32 count = 0;
    r.scan("%d", {&count});
    // An entry that can't be read ends the list: text reading stays where it could not convert,
    // so a count from the file alone would spin through it.
    for (i32 i = 0; i < count; ++i) {
      float x = 0, y = 0, z = 0;
      if (r.at_end() || r.scan("%f %f %f", {&x, &y, &z}) != 3) break;
      store(i, x, y, z);
    }
  }

  static void mesh_face(AseReader& r) {
    Recorder& s = self(r);
    i32 i = 0, a = 0, b = 0, c = 0, ab = 0, bc = 0, ca = 0, mtl = 0;
    r.scan("%d: A: %d B: %d C: %d AB: %d BC: %d CA: %d", {&i, &a, &b, &c, &ab, &bc, &ca});
    if (r.binary()) {
      // The binary form has no words to search; the material id is looked for right behind the
      // face's numbers, as a key code and an integer.
      if (r.read_code() == AseKey::MESH_MTLID) r.scan("%d", {&mtl});
    } else {
      std::string word;
      // Two words are enough for the smoothing list and the material id that follow a face on its
      // line.
      for (int k = 0; k < 2; ++k) {
        if (r.scan("%s", {&word}) != 1) break;
        if (word == "*MESH_SMOOTHING") {
          i32 group = 0;
          // Reads "1,2,3 *MESH_MTLID" one number at a time. The fourth scan meets the word,
          // converts nothing and leaves it in place, so the outer loop reads it as its second
          // word. The group numbers are not kept.
          while (!r.at_end() && r.scan("%d,", {&group}) > 0) {
          }
        } else if (word == "*MESH_MTLID") {
          r.scan("%d", {&mtl});
          break;
        }
      }
    }
    s.note("*MESH_FACE", {i, a, b, c, ab, bc, ca, mtl});
    // num_faces is 0 until *MESH_NUMFACES has been read, so faces that come before it are logged
    // but not stored. The limit of 4096 applies here as well.
    if (RecordedNode* n = s.current(); n && i >= 0 && i < n->num_faces && i < (1 << 12)) {
      if (n->faces.size() <= static_cast<size_t>(i)) n->faces.resize(i + 1);
      n->faces[i] = {a, b, c, mtl};
    }
  }

  static void tm_animation(AseReader& r) {
    Recorder& s = self(r);
    std::optional<std::string_view> name = r.read_node_name();
    // The animation is tied to a node by name, not to the current object; -1 sends its samples to
    // orphan_track.
    s.animated_ = name ? s.find(std::string(*name)) : -1;
    s.note("*TM_ANIMATION", {name ? std::string(*name) : std::string()});
  }

  // Sample lines of the animated node's tracks; rotation samples are relative to the one before.
  template <auto Track>
  static void sample(AseReader& r) {
    Recorder& s = self(r);
    auto& track = s.animated_ >= 0 ? s.nodes[s.animated_].*Track : s.orphan_track<Track>();
    // A track may already hold keys from earlier lines; remembering the size lets the log below
    // take just the new ones.
    const size_t before = track.keys.size();
    // Follows from the type of the track: true for rotations, false for positions.
    constexpr bool relative = std::is_same_v<std::decay_t<decltype(track)>, scene3d::KeyTrack<scene3d::RotKey>>;
    if (s.verbose_) {
      scene3d::ReadKey(r, track, relative);
    } else {
      i32 count = 0;
      r.scan("%d", {&count});
      scene3d::ReadKeys(r, track, count, relative);
    }
    // Logs the keys as the track holds them after reading, so a difference made by the key readers
    // shows up too.
    for (size_t i = before; s.keep_log && i < track.keys.size(); ++i) {
      const auto& k = track.keys[i];
      if constexpr (relative) s.note("rot", {k.time, k.value.x, k.value.y, k.value.z, k.value.w});
      else s.note("pos", {k.time, k.value.x, k.value.y, k.value.z});
    }
  }
  template <auto Track>
  auto& orphan_track() {
    // Samples of an unknown node must still be read, or their values would be taken for the next
    // keys. They go into this spare track, one per thread and track type, which is emptied on each
    // call so that it does not grow.
    static thread_local std::decay_t<decltype(RecordedNode{}.*Track)> t;
    t.keys.clear();
    return t;
  }

  static void type_word(AseReader& r) {
    // read_string takes a quoted text or the rest of the line, unlike the camera's type below,
    // which is a single word.
    const std::string word(r.read_string());
    self(r).note("type", {word});
    if (RecordedNode* n = self(r).current()) n->type_word = word;
  }

  static void camera_type(AseReader& r) {
    std::string word;
    r.scan("%s", {&word});
    self(r).note("*CAMERA_TYPE", {word});
    if (RecordedNode* n = self(r).current()) n->type_word = word;
  }

  template <Lit Name>
  static void setting(AseReader& r) {
    Recorder& s = self(r);
    float v = 0;
    r.scan("%f", {&v});
    s.note(Name.text, {v});
    // Inside an animation block the setting is counted instead of stored, so the camera's or
    // light's own value is not overwritten by one from a later time.
    if (s.animation_depth_ != -1) {
      ++s.animated_keys;
      return;
    }
    if (RecordedNode* n = s.current()) n->settings[Name.text] = v;
  }

  template <Lit Name>
  static void floats3(AseReader& r) {
    Recorder& s = self(r);
    float v[3] = {};
    r.scan("%f %f %f", {&v[0], &v[1], &v[2]});
    s.note(Name.text, {v[0], v[1], v[2]});
    if (s.animation_depth_ != -1) {
      ++s.animated_keys;
      return;
    }
    // Adds one letter of "xyz" to the name for each component.
    if (RecordedNode* n = s.current())
      for (int k = 0; k < 3; ++k) n->settings[std::string(Name.text) + "xyz"[k]] = v[k];
  }

  template <Lit Name>
  static void scene_int(AseReader& r) {
    i32 v = 0;
    r.scan("%d", {&v});
    // The template argument is the whole key with its star, and it serves as both the map's key
    // and the log's label. A number that can't be read is recorded as 0.
    self(r).scene_ints[Name.text] = v;
    self(r).note(Name.text, {v});
  }

  // Runs after the depth has been lowered. With *CAMERA_ANIMATION read at depth 1, its block is at
  // depth 2; a block inside it closes to 2 and changes nothing, then its own "}" gives 1 and ends
  // the animation.
  static void close_brace_steps(AseReader& r) {
    Recorder& s = self(r);
    if (r.block_depth() == s.object_depth_) s.object_depth_ = -1;
    if (r.block_depth() == s.group_depth_) {
      s.group_node_ = -1;
      s.group_depth_ = -1;
    }
    if (r.block_depth() == s.animation_depth_) s.animation_depth_ = -1;
  }

  // An index, because nodes move when the vector grows. It stays on the last object after that
  // object's block has closed.
  int current_ = -1;
  // Depths at which the blocks' keys were read; -1 means that no such block is open.
  int object_depth_ = -1, group_depth_ = -1, animation_depth_ = -1;
  int group_node_ = -1;
  int animated_ = -1;
  bool target_flag_ = false;
  // The verbose form is assumed until a *VERBOSE key says otherwise, and it decides how vertices
  // and samples are laid out.
  bool verbose_ = true;
};

// A scene file held in memory: every path opens it.
struct MemoryFiles final : scene3d::SceneFileOpener {
  std::string text;
  explicit MemoryFiles(std::string t = {}) : text(std::move(t)) {}
  // The path and the error text are not used. The text is copied into content, so one object can
  // be opened many times.
  bool open(std::string_view, std::vector<u8>* content, std::string*) override {
    content->assign(text.begin(), text.end());
    return true;
  }
};

}  // namespace asetest
