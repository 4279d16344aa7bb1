// What the runtime error report says of its cause in the host's terms: the
// name the last file service was about and the errno behind its failure.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A service is about name (a DOS name as given, or an open file's host
// path); the errno noted before it no longer applies.
void notename(std::string_view name);
// The same for an open file's name, kept by reference: the caller keeps it
// where it is, unchanged, until the next note.  An open file is used far
// more often than a name is given (a write per line), and a copy each
// time would cost more than the write.
void notefile(const std::string &name);

// A host call failed with err; it is kept for the report of the failure.
void noteerrno(int err);

} // namespace platform
