// The names of the files and folders that the setup and the kit maker read and write in a kit,
// a work folder, a dependency folder and an installation: each is named here once, so that a
// reader and its writer cannot disagree.
#pragma once

namespace gr {

// A kit's manifest, in the kit folder's root; its digest is the kit's identity.
inline constexpr const char* KIT_MANIFEST = "kit.json";

// A work folder's record of the conversion's state, and its folder of setup logs and
// diagnostic folders.
inline constexpr const char* SETUP_STATE = "setup-state.json";
inline constexpr const char* SETUP_LOGS = "setup-logs";

// A payload's receipt, in the generated payload and in every release folder.
inline constexpr const char* PAYLOAD_RECEIPT = "payload.json";

// An installation's record of its current release.
inline constexpr const char* CURRENT_RECORD = "current.json";

// A dependency folder's receipt of the acquired tools.
inline constexpr const char* TOOLS_RECEIPT = "ready.json";

}  // namespace gr
