// The folder of the loaded program or shared library that holds a given
// address: what installed code derives its sibling folders from, so that a
// tree moved to another prefix, and the build tree, find their own files.
#pragma once

#include <string>

namespace glimra::automation {

// The canonical folder of the object file that contains `address` (a function
// of the caller's own library); empty when the loader cannot tell.
std::string ModuleFolder(const void* address);

// `folder` + "/" + `relative`, with "." and ".." resolved lexically; `relative`
// as it is when absolute.
std::string JoinFolder(const std::string& folder, const std::string& relative);

}  // namespace glimra::automation
