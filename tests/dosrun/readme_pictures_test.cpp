// The README's pictures of the demo are what the demo shows today: scripts/readme-pictures made
// again into a scratch folder gives the same PNG files, byte for byte, as docs/ holds.
#include <gtest/gtest.h>

#include <cstdlib>

#include "scenario.h"

namespace {

namespace fs = std::filesystem;

TEST(ReadmePictures, AreWhatTheDemoShowsToday) {
    const fs::path images = scenario::demo_images();
    if (!fs::exists(images / "DISK1.IMG")) GTEST_SKIP() << "no demo disk images in this build";
    const fs::path root = fs::path(TEST_SOURCE_DIR).parent_path();
    const fs::path out = scenario::scratch("readme-pictures");
    const std::string command =
        "DOSRUN=" + scenario::bin("dosrun").string() + " IMAGES=" + images.string() + " " +
        (root / "scripts" / "readme-pictures").string() + " " + out.string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* picture : {"setup-title.png", "setup-prompt.png"}) {
        SCOPED_TRACE(picture);
        ASSERT_TRUE(fs::exists(root / "docs" / picture));
        EXPECT_TRUE(scenario::read_file(out / picture) ==
                    scenario::read_file(root / "docs" / picture))
            << "docs/" << picture << " is not what the demo shows now: run scripts/readme-pictures";
    }
}

}  // namespace
