// A folder of an archive that holds the files of one disk, made into a read-only 1.44 MB FAT12
// image (with mkdisks' writer, the machine's own FAT rules), so that it is a disk like the
// images beside it and nothing of it lands on the host's file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/dosfs.h"
#include "pc/result.h"

namespace pc::containers {

struct FolderFile {
    std::string path;  // below the folder, '/' between folders: "HX1.EXE", "HELP/KEYS.HLP"
    int64_t mtime = 0;
    int data_fd = -1;
};

// The image of the folder, or the reason it cannot be made (a name that is no DOS name, more
// than fits the disk).
Result<dosfs::Fd> folder_image(const std::vector<FolderFile>& files);

}  // namespace pc::containers
