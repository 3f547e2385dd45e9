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

// The paths, each named once; the acquisition builds its paths from these.
inline constexpr std::string_view OVERLAY_PYTHON = "tools/python/";
inline constexpr std::string_view OVERLAY_BLENDER = "tools/blender/";
inline constexpr std::string_view OVERLAY_BLENDER_EXTRAS = "tools/blender-extras/";
inline constexpr std::string_view OVERLAY_FFMPEG = "tools/ffmpeg/";
inline constexpr std::string_view OVERLAY_BROWSER = "tools/icon-renderer/chromium/";
inline constexpr std::string_view OVERLAY_ADD_ON = "tools/io_soulstruct.zip";
inline constexpr std::string_view OVERLAY_MODIFICATIONS = "tools/soulstruct-modifications.json";

inline constexpr std::array<OverlayTool, 7> OVERLAY_TOOLS = {{
    {OVERLAY_PYTHON, "the tool environment; its interpreter is tools/python/Scripts/python.exe"},
    {OVERLAY_BLENDER,
     "a copy of Blender; its interpreter is tools/blender/5.2/python/bin/python.exe"},
    {OVERLAY_BLENDER_EXTRAS, "the packages of requirements-blender.txt"},
    {OVERLAY_FFMPEG, "a copy of ffmpeg (ffmpeg.exe on Windows)"},
    {OVERLAY_BROWSER, "the headless browser chrome-headless-shell.exe"},
    {OVERLAY_ADD_ON, "the packaged soulstruct add-on"},
    {OVERLAY_MODIFICATIONS, "the add-on's modification report"},
}};

// The overlay path of `tool` (an entry above) as a package path: a folder's without its "/".
inline std::string overlay_path(std::string_view tool) {
  if (tool.ends_with('/')) tool.remove_suffix(1);
  return std::string(tool);
}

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
