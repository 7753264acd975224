// tolvarent-archive: the archive's checks and manifest for scripts (the
// relay's stop.sh), in batches, through the archive's one reader and writer.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace tolvarent {

// `args` without the program's name:
//   whole DIR     reads names relative to DIR, one a line, and prints
//                 "NAME\twhole" or "NAME\tbroken" for each (wholeJson of its
//                 bytes, read by readArchiveFile);
//   manifest DIR  reads rows "FILE\tREQUEST\tTIME\tSOURCE" (SOURCE relative
//                 to DIR, the bytes FILE will hold) and prints the manifest
//                 line of each, in the rows' order, with SOURCE's size and
//                 SHA-256;
//   place DIR     reads rows "FROM\tTO" (relative to DIR), checks every one
//                 (checkMove) and then moves each (moveInArchive);
//   remove DIR    reads names relative to DIR and removes each
//                 (removeInArchive), stopping at the first it refuses.
// Returns 0; 1 with "tolvarent-archive: " and the reason on `err` (a row
// not of that form, naming its number, or a file that cannot be read, moved
// or removed), and then nothing of the manifest is printed and, for place,
// nothing moved when a check failed; 2 with the usage for other
// arguments.
int runArchiveTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err);

}  // namespace tolvarent
