// Whether the machine lets conversion tools use long paths, and turning that on on request.
#pragma once

namespace gr::long_paths {

// True when long paths are on; always true outside Windows.
bool enabled();

// Returns when the setting is on afterwards: at once when it already is, else after the
// elevated registry update and a second reading. Throws ValidationError when Windows refused
// (a declined approval prompt, a failed command, a value that does not stay set),
// PlatformError for other system failures.
void enable();

}  // namespace gr::long_paths
