// Where a host module finds the operator libraries: in folders given
// relative to the module's own file, so that an installed tree and the
// build tree each work from wherever they are, without LD_LIBRARY_PATH.
#ifndef OPKIT_LOCATE_H
#define OPKIT_LOCATE_H

#include <string>
#include <vector>

namespace opkit {

// The folder of the loaded file (module or program) that holds the code at
// `anchor` (the address of any function in it); throws Error when the
// loader cannot tell.
std::string folderOfLoadedFile(const void *anchor);

// The folder of the running program's file, its links followed ("." when
// the system cannot tell).
std::string programFolder();

// `folder/file` for the first of `relativeFolders` (relative to the folder
// of the file holding `anchor`) that holds a regular file `file`; throws
// Error naming every path tried when none does.
std::string findBeside(const void *anchor, const std::string &file, const std::vector<std::string> &relativeFolders);

} // namespace opkit

#endif
