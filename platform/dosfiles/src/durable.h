// What was written reaches the disk before the programs ask for another
// diskette: the image files written (fatmedia.h's syncwritten) and the
// diskette folders changed, synced before every key or line wait and at
// the end of the run.
#pragma once

#include <string>
#include <sys/stat.h>

namespace durable {

// A change is about to be made on the diskette in folder (root, as stat
// gave it): its file system is synced at the next wait.
void diskettechanged(const std::string &folder, const struct stat &root);

// Syncs what was written since the last call; the DOS error of the first
// failure of the run, kept for the end (0 when all went well).  Each failure
// is a line of the reasons said at the end of the run.
int syncall();

} // namespace durable
