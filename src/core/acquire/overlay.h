// What the tool acquisition adds to the overlay of an online kit, beside the kit's own files.
// The one list of those paths: the acquisition writes them, the kit maker's check accepts a
// step executable among them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace gr {

struct OverlayTool {
  std::string_view path;  // a package path in the overlay; a folder's ends with "/"
  std::string_view content;
};

inline constexpr std::array<OverlayTool, 7> OVERLAY_TOOLS = {{
    {"tools/python/", "the tool environment; its interpreter is tools/python/Scripts/python.exe"},
    {"tools/blender/",
     "a copy of Blender; its interpreter is tools/blender/5.2/python/bin/python.exe"},
    {"tools/blender-extras/", "the packages of requirements-blender.txt"},
    {"tools/ffmpeg/ffmpeg.exe", "a copy of ffmpeg"},
    {"tools/icon-renderer/chromium/", "the headless browser chrome-headless-shell.exe"},
    {"tools/io_soulstruct.zip", "the packaged soulstruct add-on"},
    {"tools/soulstruct-modifications.json", "the add-on's modification report"},
}};

// Whether `path` lies where the acquisition puts its tools: a listed file, or anything in a
// listed folder.
inline bool overlay_provides(std::string_view path) {
  for (const OverlayTool& tool : OVERLAY_TOOLS) {
    if (tool.path.ends_with('/') ? path.starts_with(tool.path) && path.size() > tool.path.size()
                                 : path == tool.path)
      return true;
  }
  return false;
}

}  // namespace gr
