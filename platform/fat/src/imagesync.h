// The image files written since the last syncwritten() (fatmedia.h).
#pragma once

#include <string>

namespace fatimage {

// Which round of syncwritten() this is; a medium notes its file once a round.
unsigned syncround();
// fd (open on image) was written to: its file is synced at the next round,
// also when fd is closed before it.
void notewritten(int fd, const std::string &image);

} // namespace fatimage
