// The unpacker's plan, check and unpack (extractor.cpp), and the words its messages share.
#pragma once

#include <string>

#include "pc/sfx.h"

namespace pc::sfx {

// Unpacks the archive open as `handle` (taken: a DOS handle, or a host descriptor) as `options`
// say, its messages naming it `name`: the exit status, 0 when every entry was unpacked.
int extract(int handle, const std::string& name, SfxOptions options);

// What a DOS error says in a message ("disk full", "write-protected drive", ...).
const char* reason_of(int doserr);

}  // namespace pc::sfx
