// What the runtime error report says of its cause in the host's terms: the
// name the last file service was about and the errno behind its failure.
#pragma once

#include <string_view>

namespace platform {

// A service is about name (a DOS name as given, or an open file's host
// path); the errno noted before it no longer applies.
void notename(std::string_view name);

// A host call failed with err; it is kept for the report of the failure.
void noteerrno(int err);

} // namespace platform
