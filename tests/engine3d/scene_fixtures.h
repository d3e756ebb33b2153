// Scene files, image lists and pictures that tests write for themselves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace e3d_test {

// An uncompressed true-colour TGA of side x side pixels (32 bits, eight of them alpha, rows from
// the bottom).
inline std::string tga(int side) {
  std::string t(18, '\0');
  t[2] = 2;  // true colour, not run-length
  t[12] = char(side & 0xFF), t[13] = char(side >> 8);
  t[14] = char(side & 0xFF), t[15] = char(side >> 8);
  t[16] = 32;
  t[17] = 8;
  for (int i = 0; i < side * side; ++i) t += std::string{char(i), char(i >> 8), char(0x80), char(0xFF)};
  return t;
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A folder of the test's own with a "media" folder in it (where the engine finds TGA pictures by
// path), made empty and removed with its contents.
struct Folder {
  explicit Folder(const std::string& name) : path(::testing::TempDir() + name) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path + "/media");
  }
  ~Folder() { std::filesystem::remove_all(path); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path;
};

// A scene whose one material "Flicker" has the image list `list` as its diffuse map.
inline std::string image_list_scene(const std::string& list) {
  return "*3DSMAX_ASCIIEXPORT 200\n*MATERIAL_LIST {\n*MATERIAL_COUNT 1\n*MATERIAL 0 {\n*MATERIAL_NAME \"Flicker\"\n"
         "*MAP_DIFFUSE {\n*MAP_NAME \"Frames\"\n*MAP_CLASS \"Bitmap\"\n*BITMAP \"" + list +
         "\"\n*BITMAP_FILTER Pyramidal\n}\n}\n}\n";
}

// In `dir`: an image list of `lines` lines, each naming a picture of its own (links to one
// 256 x 256 TGA), and a scene that shows it; the scene's path.
inline std::string many_pictures_scene(const std::string& dir, int lines) {
  write_file(dir + "/media/one.tga", tga(256));
  std::string list;
  for (int i = 0; i < lines; ++i) {
    const std::string name = "media/f" + std::to_string(i) + ".tga";
    std::filesystem::create_symlink(dir + "/media/one.tga", dir + "/" + name);
    list += name + "\r\n";
  }
  write_file(dir + "/frames.ifl", list);
  write_file(dir + "/scene.ase", image_list_scene(dir + "/frames.ifl"));
  return dir + "/scene.ase";
}

}  // namespace e3d_test
