// DOS file services on an in-process machine: the sandbox, names on the host, drive states,
// current directories, handles, streams and directory search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dos/drives/drive.h"
#include "dos/drives/host/host_drive.h"
#include "dos_machine.h"
#include "pc/cell.h"
#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/mount.h"

namespace {

using dostest::read_file;
using dostest::write_file;
namespace fs = std::filesystem;

// Fixture that gives each test a new machine whose drive C is a host directory and the current
// drive. The tests work from two sides: they prepare or disturb files on the host through fs and
// look at them through dos:: calls, or act through dos:: and check the result on the host.
// Failures show as -1 or a null stream with the reason in dos::doserrno, so a test that checks the
// reason must read it before the next dos:: call can overwrite it.
class DosServices : public ::testing::Test {
  protected:
    // Drive C has to be mounted before it can be made current; from then on names without a drive
    // letter, such as "MASTER", resolve on C.
    void SetUp() override {
        c = m.fixed('C');
        m.current('C');
    }
    dostest::TestMachine m;
    // The host directory behind C:, for setting up and checking files without going through the
    // DOS calls.
    fs::path c;
};

// Lists what a search returns, in the order it returns it, so the expected vectors also fix the
// order. A directory gets a trailing backslash, as in "SUB\\", and shows up only when attrib has
// FA_DIREC.
std::vector<std::string> find_all(const char* pattern, int attrib = 0) {
    std::vector<std::string> out;
    dos::ffblk block;
    // The loop ends at the first nonzero result, so a search that matched nothing and one that
    // failed both give an empty vector; doserrno tells them apart.
    for (int rc = dos::findfirst(pattern, &block, attrib); rc == 0; rc = dos::findnext(&block))
        out.push_back(std::string(block.ff_name) + ((block.ff_attrib & dos::FA_DIREC) ? "\\" : ""));
    return out;
}

// The drive's host directory with links leading out of it and a secret beside it.
class Sandbox : public DosServices {
  protected:
    // The base SetUp must run first, since it fills in c. The target "../outside/SECRET.TXT" is
    // taken from the link's own directory, so REL.TXT reaches the secret only while c lies
    // directly below m.dir().
    void SetUp() override {
        DosServices::SetUp();
        outside = m.dir() / "outside";
        write_file(outside / "SECRET.TXT", "secret");
        write_file(c / "SUB" / "IN.TXT", "inside");
        fs::create_directory_symlink(outside, c / "OUT");
        fs::create_symlink(outside / "SECRET.TXT", c / "LEAK.TXT");
        fs::create_symlink("../outside/SECRET.TXT", c / "REL.TXT");
        // A relative link that stays inside the drive, the counterpart to LEAK.TXT and REL.TXT: it
        // must keep working while those are treated as absent.
        fs::create_symlink("SUB/IN.TXT", c / "INSIDE.TXT");
        fs::create_symlink("NOWHERE", c / "DANGLE.TXT");
        // The two host names test the mapping: lower.txt fits 8.3 and is reachable as LOWER.TXT,
        // while longfilename.txt has more than eight characters before the dot and so has no DOS
        // name at all.
        write_file(c / "lower.txt", "lower");
        write_file(c / "longfilename.txt", "invisible");
    }
    fs::path outside;
};

// The expected error shows how far a path got. Climbing stops at the root, so
// "..\\..\\..\\..\\SECRET.TXT" becomes C:\SECRET.TXT, whose directory exists: file not found.
// "C:\\..\\outside\\SECRET.TXT" becomes C:\OUTSIDE\SECRET.TXT, whose directory does not: path not
// found. A link leading out counts as absent, giving path not found in the middle of a path and
// file not found at its end.
TEST_F(Sandbox, NothingReachesOutsideTheDrive) {
    struct Case {
        const char* path;
        int error;  // of access(path, 0)
    } cases[] = {
        {"C:\\..\\outside\\SECRET.TXT", dos::E_PATH_NOT_FOUND},
        {"..\\..\\..\\..\\SECRET.TXT", dos::E_FILE_NOT_FOUND},
        {"C:\\SUB\\..\\..\\OUTSIDE\\SECRET.TXT", dos::E_PATH_NOT_FOUND},
        {"C:/../outside/SECRET.TXT", dos::E_PATH_NOT_FOUND},
        {"sub/..\\../OUT/SECRET.TXT", dos::E_PATH_NOT_FOUND},
        {"C:..\\..\\LEAK.TXT", dos::E_FILE_NOT_FOUND},
        {"C:\\OUT\\SECRET.TXT", dos::E_PATH_NOT_FOUND},
        {"C:\\OUT", dos::E_FILE_NOT_FOUND},
        {"C:\\LEAK.TXT", dos::E_FILE_NOT_FOUND},
        {"C:\\REL.TXT", dos::E_FILE_NOT_FOUND},
        {"C:\\DANGLE.TXT", dos::E_FILE_NOT_FOUND},
        {"C:\\LONGFILENAME.TXT", dos::E_FILE_NOT_FOUND},
        {"C:\\INSIDE.TXT", dos::E_OK},
        {"c:\\LOWER.TXT", dos::E_OK},
        {"C:\\sub\\in.txt", dos::E_OK},
    };
    for (const auto& t : cases) {
        // Cleared for each case so that a call that fails without setting an error shows as a
        // mismatch instead of passing on the error of the case before.
        dos::doserrno = 0;
        int rc = dos::access(t.path, 0);
        EXPECT_EQ(rc == 0 ? dos::E_OK : dos::doserrno, t.error) << t.path;
    }
    EXPECT_EQ(dos::chdir("C:\\OUT"), -1);
    // The listing has to agree with the lookups above: OUT, LEAK.TXT, REL.TXT, DANGLE.TXT and the
    // long name are left out, the inside link appears under its own name, and lower.txt appears in
    // upper case.
    EXPECT_EQ(find_all("C:\\*.*", dos::FA_DIREC),
              (std::vector<std::string>{"INSIDE.TXT", "LOWER.TXT", "SUB\\"}));
}

TEST_F(Sandbox, WritesThroughOutsideLinksChangeNothingOutside) {
    EXPECT_EQ(dos::open("C:\\LEAK.TXT", dos::o_wronly | dos::o_creat | dos::o_trunc), -1);
    EXPECT_EQ(dos::creat("C:\\REL.TXT", dos::s_iwrite), -1);
    EXPECT_EQ(dos::fopen("C:\\OUT\\SECRET.TXT", "w"), nullptr);
    // Removing would take away just the link, yet it is refused as well, because a link leading
    // out does not exist for DOS. A link that stays inside can be removed.
    EXPECT_EQ(dos::remove("C:\\LEAK.TXT"), -1);
    EXPECT_EQ(dos::mkdir("C:\\OUT\\NEW"), -1);
    EXPECT_EQ(dos::mkdir("C:\\..\\..\\ESCAPE"), 0);  // lands at the drive's root
    EXPECT_TRUE(fs::is_directory(c / "ESCAPE"));
    EXPECT_EQ(read_file(outside / "SECRET.TXT"), "secret");
    // SECRET.TXT must still be the sole entry, so neither NEW nor ESCAPE was made beside it.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(outside), {}).size(), 1u);
}

// A drive file that is a hard link of a file outside the drive (or of another drive file):
// every way of writing it gives the drive's name a copy of its own, and the other name keeps
// its bytes; reading leaves the link alone.
TEST_F(Sandbox, WritesNeverChangeAHardLinkedFile) {
    // Each case starts from the seven bytes "secrets". Writing "new" at offset 0 gives "newrets",
    // at offset 7 or when appending "secretsnew", and after emptying the file "new".
    struct Case {
        const char* what;
        std::function<bool()> write;  // through C:\HARD.TXT
        std::string result;           // what C:\HARD.TXT holds after
    };
    // Builds a write through a handle. A negative position skips the seek, so the append and
    // truncate cases show where the open itself leaves the position. The inner lambda captures by
    // value because it runs after this call has returned.
    auto handle_write = [](int access, long at) {
        return [=] {
            const int h = dos::open("C:\\HARD.TXT", access | dos::o_binary);
            if (h < 0) return false;
            if (at >= 0) dos::lseek(h, at, dos::seek_set);
            const bool ok = dos::write(h, "new", 3) == 3;
            // The close stands first in the condition, so the handle is released even when the
            // write came up short.
            return dos::close(h) == 0 && ok;
        };
    };
    // The same for streams. The modes carry "b" so that no line end translation mixes into the
    // result; the outcome of fputs is judged by the file's contents afterwards.
    auto stream_write = [](const char* mode) {
        return [=] {
            dos::FILE* f = dos::fopen("C:\\HARD.TXT", mode);
            if (!f) return false;
            dos::fputs("new", f);
            return dos::fclose(f) == 0;
        };
    };
    const Case cases[] = {
        {"open write-only", handle_write(dos::o_wronly, 0), "newrets"},
        {"open read-write at the end", handle_write(dos::o_rdwr, 7), "secretsnew"},
        {"open for appending", handle_write(dos::o_wronly | dos::o_append, -1), "secretsnew"},
        {"open and empty", handle_write(dos::o_wronly | dos::o_trunc, -1), "new"},
        {"creat over it",
         [] {
             const int h = dos::creat("C:\\HARD.TXT", dos::s_iwrite);
             const bool ok = h >= 0 && dos::write(h, "new", 3) == 3;
             // The handle is tested first so that a failed creat is never closed, and the close
             // runs before ok is looked at so that a short write does not leak the handle.
             return h >= 0 && dos::close(h) == 0 && ok;
         },
         "new"},
        {"fopen w", stream_write("wb"), "new"},
        {"fopen a", stream_write("ab"), "secretsnew"},
        {"fopen r+", stream_write("r+b"), "newrets"},
        {"a write of nothing (truncates)",
         [] {
             const int h = dos::open("C:\\HARD.TXT", dos::o_rdwr | dos::o_binary);
             if (h < 0) return false;
             dos::lseek(h, 3, dos::seek_set);
             // On DOS a write of zero bytes cuts the file at the current position: after the seek
             // to 3, "secrets" becomes "sec". It changes the file without writing a byte, so it
             // needs the private copy as much as the other cases.
             const bool ok = dos::write(h, "", 0) == 0;
             return dos::close(h) == 0 && ok;
         },
         "sec"},
    };
    const fs::path outside_file = outside / "V.TXT";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The case before left a separate file under this name, and a hard link cannot be made
        // over an existing name. Removing it before the next write_file also keeps the setup from
        // depending on the old link.
        fs::remove(c / "HARD.TXT");
        write_file(outside_file, "secrets");
        // Read and write for the owner and read for the group differ from the usual mode of a new
        // file, so a copy made without carrying the permissions over fails the comparison below.
        fs::permissions(outside_file,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_hard_link(outside_file, c / "HARD.TXT");
        ASSERT_TRUE(k.write());
        EXPECT_EQ(read_file(outside_file), "secrets");
        EXPECT_EQ(read_file(c / "HARD.TXT"), k.result);
        // A count of 1 shows that the drive's name now has a file of its own; equal contents alone
        // would not prove that the link was broken.
        EXPECT_EQ(fs::hard_link_count(c / "HARD.TXT"), 1u);
        EXPECT_EQ(fs::status(c / "HARD.TXT").permissions(), fs::status(outside_file).permissions());
    }
    // Through a link inside the drive: the file it leads to gets the copy, the link stays.
    write_file(outside_file, "secrets");
    // HARD.TXT is a private copy after the last case, so it is linked to the outside file again
    // before SOFT.TXT is pointed at it.
    fs::remove(c / "HARD.TXT");
    fs::create_hard_link(outside_file, c / "HARD.TXT");
    fs::create_symlink("HARD.TXT", c / "SOFT.TXT");
    const int soft = dos::open("C:\\SOFT.TXT", dos::o_wronly | dos::o_binary);
    ASSERT_GE(soft, 0);
    EXPECT_EQ(dos::write(soft, "new", 3), 3);
    dos::close(soft);
    EXPECT_EQ(read_file(outside_file), "secrets");
    // The copy has to replace HARD.TXT, the end of the link. Putting it in place of SOFT.TXT would
    // turn the link into a plain file and leave HARD.TXT with its old bytes.
    EXPECT_TRUE(fs::is_symlink(c / "SOFT.TXT"));
    EXPECT_EQ(read_file(c / "HARD.TXT"), "newrets");
    fs::remove(c / "SOFT.TXT");
    // Reading keeps the link; no helper file stays behind.
    write_file(outside_file, "secrets");
    fs::remove(c / "HARD.TXT");
    fs::create_hard_link(outside_file, c / "HARD.TXT");
    const int h = dos::open("C:\\HARD.TXT", dos::o_rdonly);
    ASSERT_GE(h, 0);
    dos::close(h);
    // Still 2: opening for reading alone must not make a copy.
    EXPECT_EQ(fs::hard_link_count(c / "HARD.TXT"), 2u);
    // This looks at the whole drive folder after the writes above, so a helper file left by an
    // earlier case is noticed here too.
    for (const auto& e : fs::directory_iterator(c))
        EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
}

// An attribute change reaches no file outside the drive: not through a link leading out (the
// name is absent), not through a hard link of an outside file (refused, as the permissions are
// the other name's too). Inside, read-only is the owner's write permission.
TEST_F(Sandbox, AttributesChangeNothingOutside) {
    const fs::path outside_file = outside / "V.TXT";
    write_file(outside_file, "secrets");
    fs::permissions(outside_file, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_hard_link(outside_file, c / "HARD.TXT");
    const unsigned read_only = dos::FA_RDONLY | dos::FA_ARCH;
    EXPECT_EQ(dos::_dos_setfileattr("C:\\HARD.TXT", read_only), unsigned{dos::E_ACCESS_DENIED});
    EXPECT_EQ(dos::_dos_setfileattr("C:\\LEAK.TXT", read_only), unsigned{dos::E_FILE_NOT_FOUND});
    EXPECT_EQ(dos::_dos_setfileattr("C:\\OUT\\SECRET.TXT", read_only),
              unsigned{dos::E_PATH_NOT_FOUND});
    EXPECT_EQ(fs::status(outside_file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(outside / "SECRET.TXT").permissions() & fs::perms::owner_write,
              fs::perms::owner_write);
    // A link inside the drive: the file it leads to changes.
    EXPECT_EQ(dos::_dos_setfileattr("C:\\INSIDE.TXT", read_only), 0u);
    EXPECT_EQ(fs::status(c / "SUB" / "IN.TXT").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(dos::_dos_setfileattr("C:\\INSIDE.TXT", dos::FA_ARCH), 0u);
    EXPECT_EQ(fs::status(c / "SUB" / "IN.TXT").permissions() & fs::perms::owner_write,
              fs::perms::owner_write);
    EXPECT_EQ(dos::_dos_setfileattr("C:\\SUB", dos::FA_HIDDEN), unsigned{dos::E_ACCESS_DENIED});
    EXPECT_EQ(dos::_dos_setfileattr("C:\\SUB\\IN.TXT", dos::FA_ARCH | dos::FA_LABEL),
              unsigned{dos::E_ACCESS_DENIED});
}

TEST_F(Sandbox, LinksInsideTheDriveAreFollowedAndRemovedThemselves) {
    dos::FILE* f = dos::fopen("C:\\INSIDE.TXT", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    // Asking for 16 bytes returns the 6 the file holds. The buffer starts zeroed, so it can be
    // compared as a string afterwards.
    EXPECT_EQ(dos::fread(buf, 1, sizeof buf, f), 6u);
    EXPECT_STREQ(buf, "inside");
    dos::fclose(f);
    EXPECT_EQ(dos::remove("C:\\INSIDE.TXT"), 0);
    // symlink_status looks at the link itself. A plain exists follows it and would also report
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "INSIDE.TXT")));
    EXPECT_EQ(read_file(c / "SUB" / "IN.TXT"), "inside");
}

// The host may change things between resolving a path and opening it (a link turned elsewhere,
// a file swapped for a link, the directory moved out of the drive): what was opened is checked
// before anything is done to it, and a file made outside goes again.
TEST_F(Sandbox, HostChangesBetweenResolvingAndOpeningCostNothing) {
    struct Case {
        const char* what;
        const char* path;
        std::function<void(pc::dosfs::Resolved&)> change;
        int flags;
    } cases[] = {
        {"link turned", "C:\\INSIDE.TXT",
         [&](pc::dosfs::Resolved& r) {
             pc::drives::host::place_of(r).link_target = outside / "SECRET.TXT";
         },
         O_WRONLY | O_TRUNC},
        {"file swapped for a link", "C:\\SUB\\IN.TXT",
         [&](pc::dosfs::Resolved&) {
             fs::remove(c / "SUB" / "IN.TXT");
             fs::create_symlink(outside / "SECRET.TXT", c / "SUB" / "IN.TXT");
         },
         O_WRONLY | O_TRUNC},
        {"directory moved out, existing file", "C:\\SUB\\IN.TXT",
         [&](pc::dosfs::Resolved&) { fs::rename(c / "SUB", outside / "SUB"); }, O_WRONLY | O_TRUNC},
        {"directory moved out, new file", "C:\\SUB\\NEW.TXT",
         [&](pc::dosfs::Resolved&) { fs::rename(c / "SUB", outside / "SUB"); },
         O_WRONLY | O_CREAT | O_EXCL},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        fs::remove_all(outside / "SUB");
        fs::remove_all(c / "SUB");
        write_file(c / "SUB" / "IN.TXT", "inside");
        pc::dosfs::Resolved r;
        ASSERT_EQ(pc::dosfs::resolve(t.path, r), 0);
        t.change(r);
        EXPECT_EQ(pc::drives::host::open_entry(r, t.flags), -1);
        EXPECT_EQ(dos::doserrno, dos::E_ACCESS_DENIED);
        EXPECT_EQ(read_file(outside / "SECRET.TXT"), "secret");
        if (fs::exists(outside / "SUB")) {
            EXPECT_EQ(read_file(outside / "SUB" / "IN.TXT"), "inside");
            EXPECT_FALSE(fs::exists(outside / "SUB" / "NEW.TXT"));
        }
    }
}

// A file written without a name is named only where its directory still lies inside the drive:
// in a subdirectory moved out meanwhile the name goes again; right in the drive's folder it
// is made.
TEST_F(Sandbox, ANamelessFileIsNamedOnlyInsideTheDrive) {
    struct Case {
        const char* path;
        bool move_out;
        int result;
    } cases[] = {
        {"C:\\SUB\\NEW.TXT", false, 0},
        {"C:\\SUB\\MOVED.TXT", true, -1},
        {"C:\\ROOT.TXT", false, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.path);
        fs::remove_all(outside / "SUB");
        fs::create_directories(c / "SUB");
        pc::dosfs::Resolved r;
        ASSERT_EQ(pc::dosfs::resolve(t.path, r), 0);
        std::shared_ptr<pc::drives::PendingDirectory> dir;
        ASSERT_EQ(r.drive->pending_directory(r, dir), 0);
        std::unique_ptr<pc::drives::OpenFile> file;
        ASSERT_EQ(dir->open_unnamed(file), 0);
        ASSERT_EQ(file->write("new", 3), 3);
        if (t.move_out) fs::rename(c / "SUB", outside / "SUB");
        const int linked = dir->link(*file, r.name, false);
        EXPECT_EQ(linked == 0 ? 0 : -1, t.result);
        file.reset();
        if (t.result != 0) {
            EXPECT_EQ(linked, dos::E_ACCESS_DENIED);
            EXPECT_FALSE(fs::exists(outside / "SUB" / "MOVED.TXT"));
        } else {
            EXPECT_EQ(dos::access(t.path, 0), 0);
        }
    }
}

// Under a DiskHold a lookup may start in a directory walked to before; should that directory
// have been moved out of the drive meanwhile, nothing is read, made, named or removed there.
TEST_F(Sandbox, ADirectoryWalkedEarlierAndMovedOutCostsNothing) {
    write_file(c / "SUB" / "OLD.TXT", "inside");
    pc::dosfs::DiskHold hold;
    ASSERT_EQ(dos::access("C:\\SUB\\IN.TXT", 0), 0);
    fs::rename(c / "SUB", outside / "SUB");
    EXPECT_LT(dos::open("C:\\SUB\\IN.TXT", dos::o_rdonly), 0);
    EXPECT_LT(dos::creat("C:\\SUB\\NEW.TXT", dos::s_iwrite), 0);
    EXPECT_NE(dos::mkdir("C:\\SUB\\DIR"), 0);
    EXPECT_NE(dos::remove("C:\\SUB\\OLD.TXT"), 0);
    EXPECT_NE(dos::rename("C:\\SUB\\OLD.TXT", "C:\\SUB\\MOVED.TXT"), 0);
    pc::dosfs::Resolved r;
    ASSERT_EQ(pc::dosfs::resolve("C:\\SUB\\LINKED.TXT", r), 0);
    std::shared_ptr<pc::drives::PendingDirectory> dir;
    ASSERT_EQ(r.drive->pending_directory(r, dir), 0);
    std::unique_ptr<pc::drives::OpenFile> file;
    ASSERT_EQ(dir->open_unnamed(file), 0);
    EXPECT_NE(dir->link(*file, r.name, false), 0);
    EXPECT_EQ(read_file(outside / "SUB" / "OLD.TXT"), "inside");
    for (const char* made : {"NEW.TXT", "DIR", "MOVED.TXT", "LINKED.TXT"})
        EXPECT_FALSE(fs::exists(outside / "SUB" / made)) << made;
}

// A directory this process removes or moves under a DiskHold is walked to again: the lookups
// see the one made in its place.
TEST_F(DosServices, ADiskHoldWalksAgainAfterADirectoryChanges) {
    write_file(c / "A" / "B" / "ONE.TXT", "1");
    pc::dosfs::DiskHold hold;
    // Remembers A\B under the hold, so that the rename has something to make stale.
    ASSERT_EQ(dos::access("C:\\A\\B\\ONE.TXT", 0), 0);
    ASSERT_EQ(dos::rename("C:\\A\\B", "C:\\A\\OLD"), 0);
    ASSERT_EQ(dos::mkdir("C:\\A\\B"), 0);
    // The renamed directory still holds ONE.TXT, so a lookup starting from the remembered one
    // would find it. The new B is empty and the access must fail.
    EXPECT_EQ(dos::access("C:\\A\\B\\ONE.TXT", 0), -1);
    EXPECT_EQ(dos::access("C:\\A\\OLD\\ONE.TXT", 0), 0);
    ASSERT_EQ(dos::remove("C:\\A\\OLD\\ONE.TXT"), 0);
    ASSERT_EQ(dos::rmdir("C:\\A\\OLD"), 0);
    ASSERT_EQ(dos::mkdir("C:\\A\\OLD"), 0);
    // OLD has been removed and made again, so creating a file in the remembered directory would
    // act on one that no longer exists. The file must arrive in the new OLD.
    const int fd = dos::creat("C:\\A\\OLD\\TWO.TXT", dos::s_iwrite);
    ASSERT_GE(fd, 0);
    dos::close(fd);
    EXPECT_TRUE(fs::exists(c / "A" / "OLD" / "TWO.TXT"));
}

// While a DiskHold lasts the drive's folder is looked at once, yet a disk put into the drive is
// seen at once; once the hold ends, a folder put in place of the mounted one is seen again.
TEST_F(DosServices, ADiskHoldStillSeesDiskChanges) {
    // Two disks with the first one in the drive. current_disk counts from 1, and 0 means that the
    // drive is empty.
    auto disks = m.floppy('A', 2, 1);
    write_file(disks[0] / "ONE.TXT", "1");
    write_file(disks[1] / "TWO.TXT", "2");
    {
        pc::dosfs::DiskHold hold;
        EXPECT_EQ(dos::access("A:\\ONE.TXT", 0), 0);
        m.state().drives[0].current_disk = 2;
        EXPECT_EQ(dos::access("A:\\ONE.TXT", 0), -1);
        EXPECT_EQ(dos::access("A:\\TWO.TXT", 0), 0);
        m.state().drives[0].current_disk = 0;
        // With no disk in, the error is drive not ready rather than file not found, even though
        // both folders still exist on the host.
        EXPECT_EQ(dos::access("A:\\TWO.TXT", 0), -1);
        EXPECT_EQ(dos::doserrno, dos::E_NOT_READY);
        m.state().drives[0].current_disk = 1;
        EXPECT_EQ(dos::access("A:\\ONE.TXT", 0), 0);
    }
    // The hold is over. The folder moved away takes ONE.TXT along and a new one appears at the
    // same path, so finding NEW.TXT and not ONE.TXT shows that the path is looked at again.
    fs::rename(disks[0], m.dir() / "away");
    write_file(disks[0] / "NEW.TXT", "new");
    EXPECT_EQ(dos::access("A:\\NEW.TXT", 0), 0);
    EXPECT_EQ(dos::access("A:\\ONE.TXT", 0), -1);
}

// Opening a file of the drive, after an open there made the folder known: a folder put in place
// of the mounted one is where the open lands, whatever it holds under the name, right in it or
// deeper down, and the folder put away is left as it was.
TEST_F(DosServices, AFolderPutInPlaceIsWhereOpensOfItsFilesLand) {
    const fs::path away = m.dir() / "away";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> fill;  // the new folder
        const char* host_name;  // what the write reached in the new folder; null: it fails
        std::string holds;
    } cases[] = {
        {"its own file", [](const fs::path& d) { write_file(d / "F.TXT", "new"); }, "F.TXT",
         "newx"},
        {"another spelling", [](const fs::path& d) { write_file(d / "f.txt", "low"); }, "f.txt",
         "lowx"},
        {"no such file", [](const fs::path& d) { fs::create_directories(d); }, nullptr, ""},
        {"a link leading out",
         [&](const fs::path& d) {
             fs::create_directories(d);
             fs::create_symlink(away / "SUB" / "F.TXT", d / "F.TXT");
         },
         nullptr, ""},
        {"a directory of the name", [](const fs::path& d) { fs::create_directories(d / "F.TXT"); },
         nullptr, ""},
    };
    for (const char* sub : {"", "SUB"}) {
        const fs::path dir = c / sub;
        const std::string dos_path = std::string("C:\\") + sub + (*sub ? "\\" : "") + "F.TXT";
        for (const auto& t : cases) {
            SCOPED_TRACE(std::string(t.what) + " in " + dos_path);
            fs::remove_all(c);
            fs::remove_all(away);
            write_file(dir / "F.TXT", "old");
            const int first = dos::open(dos_path.c_str(), dos::o_wronly | dos::o_binary);
            ASSERT_GE(first, 0);
            dos::close(first);
            fs::rename(c, away);
            fs::create_directories(c);
            t.fill(dir);
            const int h = dos::open(dos_path.c_str(), dos::o_wronly | dos::o_binary);
            EXPECT_EQ(h >= 0, t.host_name != nullptr);
            if (h >= 0) {
                dos::lseek(h, 0, dos::seek_end);
                EXPECT_EQ(dos::write(h, "x", 1), 1);
                dos::close(h);
                EXPECT_EQ(read_file(dir / t.host_name), t.holds);
            }
            EXPECT_EQ(read_file(away / sub / "F.TXT"), "old");
        }
    }
    // A directory on the way that is a link into the folder put away leads out of the drive.
    fs::remove_all(c);
    fs::remove_all(away);
    write_file(c / "SUB" / "F.TXT", "old");
    const int first = dos::open("C:\\SUB\\F.TXT", dos::o_wronly | dos::o_binary);
    ASSERT_GE(first, 0);
    dos::close(first);
    fs::rename(c, away);
    fs::create_directories(c);
    fs::create_directory_symlink(away / "SUB", c / "SUB");
    EXPECT_EQ(dos::open("C:\\SUB\\F.TXT", dos::o_wronly | dos::o_binary), -1);
    EXPECT_EQ(read_file(away / "SUB" / "F.TXT"), "old");
}

TEST_F(DosServices, NamesOnTheHost) {
    dos::FILE* f = dos::fopen("c:\\longername.text", "w");
    ASSERT_NE(f, nullptr);
    dos::fputs("x", f);
    EXPECT_EQ(dos::fclose(f), 0);
    // Names are cut to eight characters and three for the extension, and stored in upper case:
    // longername.text becomes LONGERNA.TEX.
    EXPECT_TRUE(fs::exists(c / "LONGERNA.TEX"));
    EXPECT_EQ(dos::access("longerna.tex", 0), 0);
    EXPECT_EQ(dos::mkdir("newdir"), 0);
    EXPECT_TRUE(fs::is_directory(c / "NEWDIR"));

    // The same kind of bad character gives a different error by position: in the last name it is
    // an invalid name, in a directory before it ("BAD|DIR") the path is not found.
    struct Refused {
        const char* path;
        int error;
    } refused[] = {
        {"A+B", dos::E_INVALID_NAME},
        {"C:\\X Y.TXT", dos::E_INVALID_NAME},
        {"C:\\BAD|DIR\\F.TXT", dos::E_PATH_NOT_FOUND},
        {"Q?.TXT", dos::E_INVALID_NAME},
        {"C:\\.TXT", dos::E_INVALID_NAME},
    };
    for (const auto& r : refused) {
        dos::doserrno = 0;
        EXPECT_EQ(dos::creat(r.path, dos::s_iwrite), -1) << r.path;
        EXPECT_EQ(dos::doserrno, r.error) << r.path;
        EXPECT_EQ(dos::mkdir(r.path), -1) << r.path;
    }
    // Only NEWDIR and the cut file were made.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(c), {}).size(), 2u);
}

// DOS's devices are there in every directory and never become host files: NUL takes writes and
// gives nothing back, the others cannot be opened as files, and a host file named like a device
// is out of reach, as on DOS.
TEST_F(DosServices, DeviceNames) {
    fs::create_directory(c / "SUB");
    write_file(c / "A.TXT", "a");
    write_file(c / "con", "host file");
    struct Case {
        const char* path;
        bool null;
    } cases[] = {
        {"NUL", true},   {"nul.txt", true}, {"C:\\SUB\\NUL", true},
        {"CON", false},  {"AUX", false},    {"PRN.TXT", false},
        {"COM1", false}, {"LPT1", false},   {"CLOCK$", false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.path);
        // Existence is reported for the devices that cannot be opened too, so a program testing
        // for a file named CON is told that it is there.
        EXPECT_EQ(dos::access(t.path, 0), 0);
        for (int rc : {dos::mkdir(t.path), dos::remove(t.path), dos::rename("A.TXT", t.path)}) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(dos::doserrno, dos::E_ACCESS_DENIED);
        }
        // Both ways of opening for writing are tried before the branch, because what they should
        // give depends on the device: NUL yields a handle and a stream, the others neither.
        int h = dos::creat(t.path, dos::s_iwrite);
        dos::FILE* f = dos::fopen(t.path, "w");
        if (t.null) {
            ASSERT_GE(h, 0);
            EXPECT_EQ(dos::write(h, "abc", 3), 3);
            EXPECT_EQ(dos::lseek(h, 0, dos::seek_set), 0);
            char buf[4];
            // Reading NUL gives end of file at once, although three bytes were written and the
            // position was set back to the start.
            EXPECT_EQ(dos::read(h, buf, sizeof buf), 0);
            dos::close(h);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(dos::fputs("line\n", f), 0);
            EXPECT_EQ(dos::fclose(f), 0);
        } else {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(dos::doserrno, dos::E_ACCESS_DENIED);
        }
    }
    // A device is present in each directory that exists, not in a missing one: here the directory
    // part fails first.
    EXPECT_EQ(dos::access("C:\\NODIR\\NUL", 0), -1);
    EXPECT_EQ(dos::doserrno, dos::E_PATH_NOT_FOUND);
    // The host file "con" is hidden from the search but still counts on the host, which is why two
    // names are listed here while the folder holds three entries.
    EXPECT_EQ(find_all("*.*", dos::FA_DIREC), (std::vector<std::string>{"A.TXT", "SUB\\"}));
    EXPECT_EQ(read_file(c / "con"), "host file");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(c), {}).size(), 3u);
    EXPECT_TRUE(fs::is_empty(c / "SUB"));
}

TEST_F(DosServices, DriveStates) {
    auto disks = m.floppy('A', 2, 0);
    m.fixed('D', true);
    dos::doserrno = 0;
    // An empty floppy drive and a letter with nothing mounted are told apart: A: is not ready, Q:
    // is an invalid drive.
    EXPECT_EQ(dos::access("A:\\X", 0), -1);
    EXPECT_EQ(dos::doserrno, dos::E_NOT_READY);
    EXPECT_EQ(dos::access("Q:\\X", 0), -1);
    EXPECT_EQ(dos::doserrno, dos::E_INVALID_DRIVE);

    // setdisk counts from 0 for A and returns the number of drives even when it refuses. The
    // refusal of 16 therefore shows only in getdisk, which still gives 2 for C.
    EXPECT_EQ(dos::setdisk(16), 26);
    EXPECT_EQ(dos::getdisk(), 2);
    EXPECT_EQ(dos::setdisk(0), 26);  // an empty floppy drive can be made current
    EXPECT_EQ(dos::getdisk(), 0);
    dos::setdisk(2);

    dos::dfree df;
    // getdfree counts from 1 for A, unlike setdisk, so 1 is the empty floppy drive and 17 is Q. A
    // failure is reported as 0xFFFF in df_sclus, not through a return value.
    dos::getdfree(1, &df);
    EXPECT_EQ(df.df_avail, 0u);
    EXPECT_EQ(df.df_sclus, 0xFFFFu);
    dos::getdfree(17, &df);
    EXPECT_EQ(df.df_sclus, 0xFFFFu);

    // The first argument is the BIOS command: 2 reads, 3 writes, 4 verifies. An empty drive and
    // one that is not mounted both answer 0x80.
    EXPECT_EQ(bios::biosdisk(4, 0, 0, 0, 1, 1, nullptr), 0x80);
    EXPECT_EQ(bios::biosdisk(2, 1, 0, 0, 1, 1, nullptr), 0x80);  // B: not mounted
    m.state().drives[0].current_disk = 2;
    write_file(disks[1] / "HX2.EXE", "x");
    EXPECT_EQ(dos::access("A:HX2.EXE", 0), 0);
    char sector[512];
    // Filled with something other than zero so that the zeros checked below are known to come from
    // the read.
    std::memset(sector, 0x55, sizeof sector);
    EXPECT_EQ(bios::biosdisk(2, 0, 0, 0, 1, 1, sector), 0);
    EXPECT_EQ(sector[0], 0);
    EXPECT_EQ(sector[511], 0);
    EXPECT_EQ(bios::biosdisk(4, 0, 0, 0, 1, 1, sector), 0);
    // With a disk in the drive, reading and verifying work but a write is refused with 0x01, and
    // so is a read of drive number 2.
    EXPECT_EQ(bios::biosdisk(3, 0, 0, 0, 1, 1, sector), 0x01);
    EXPECT_EQ(bios::biosdisk(2, 2, 0, 0, 1, 1, sector), 0x01);
    fs::remove_all(disks[1]);  // the disk's directory is gone: as good as no disk
    EXPECT_EQ(bios::biosdisk(4, 0, 0, 0, 1, 1, sector), 0x80);

    // A disk is named by its folder, whether or not it is in; a disk outside the set has none.
    EXPECT_EQ(pc::disk_name(0, 1), "A1");
    EXPECT_EQ(pc::disk_name(0, 2), "A2");
    EXPECT_EQ(pc::disk_name(0, 3), "");
    EXPECT_EQ(pc::disk_name(0, 0), "");
    EXPECT_EQ(pc::disk_name(1, 1), "");
    EXPECT_EQ(pc::disk_name(3, 1), "D");
}

TEST_F(DosServices, ReadOnlyDriveRefusesEveryWrite) {
    fs::path d = m.fixed('D', true);
    write_file(d / "FILE.TXT", "keep");
    fs::create_directory(d / "DIR");
    // The calls run while this array is built, in the order listed, and the loop below compares
    // the stored results. An operation that wrongly succeeded would therefore also upset the ones
    // after it, such as a remove before the rename.
    struct Op {
        const char* what;
        int rc;
    } ops[] = {
        {"mkdir", dos::mkdir("D:\\NEW")},
        {"rmdir", dos::rmdir("D:\\DIR")},
        {"remove", dos::remove("D:\\FILE.TXT")},
        {"rename", dos::rename("D:\\FILE.TXT", "D:\\OTHER.TXT")},
        {"creat", dos::creat("D:\\NEW.TXT", dos::s_iwrite)},
        {"open rw", dos::open("D:\\FILE.TXT", dos::o_rdwr)},
        {"open trunc", dos::open("D:\\FILE.TXT", dos::o_wronly | dos::o_trunc)},
        {"fopen w", dos::fopen("D:\\FILE.TXT", "w") ? 0 : -1},
        {"fopen a", dos::fopen("D:\\NEW.TXT", "a") ? 0 : -1},
    };
    for (const auto& op : ops) EXPECT_EQ(op.rc, -1) << op.what;
    // The calls in the array each may have set doserrno, so one operation is repeated on its own
    // to check the reason.
    dos::doserrno = 0;
    dos::mkdir("D:\\NEW");
    EXPECT_EQ(dos::doserrno, dos::E_WRITE_PROTECTED);
    // Mode 2 asks whether the file may be written, which the drive denies whatever the host file's
    // own permissions are.
    EXPECT_EQ(dos::access("D:\\FILE.TXT", 2), -1);
    EXPECT_EQ(read_file(d / "FILE.TXT"), "keep");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(d), {}).size(), 2u);
    int h = dos::open("D:\\FILE.TXT", dos::o_rdonly);
    ASSERT_GE(h, 0);
    dos::close(h);
}

TEST_F(DosServices, CurrentDirectoriesPerDrive) {
    fs::path d = m.fixed('D');
    fs::create_directories(c / "HX" / "DATA");
    fs::create_directories(d / "X" / "Y");
    write_file(c / "FILE.TXT", "");

    // chdir with a drive letter changes that drive's directory and not the current drive, so
    // getdisk still gives 2 and C's directory stays at the root.
    EXPECT_EQ(dos::chdir("D:\\X"), 0);  // D's directory only
    EXPECT_EQ(dos::getdisk(), 2);
    EXPECT_STREQ(m.state().drives[3].cwd, "\\X");
    EXPECT_STREQ(m.state().drives[2].cwd, "\\");
    EXPECT_EQ(dos::chdir("D:Y"), 0);  // relative to D's directory
    EXPECT_STREQ(m.state().drives[3].cwd, "\\X\\Y");

    // Doubled and trailing backslashes are ignored, and the lower-case "data" is recorded in upper
    // case.
    EXPECT_EQ(dos::chdir("\\\\HX\\\\"), 0);
    EXPECT_EQ(dos::chdir("data"), 0);
    // Room for the 64 characters DOS allows and the terminating zero.
    char cwd[65];
    // Drive 0 means the current one, 3 is C and 4 is D. The result comes without the leading
    // backslash that the machine's cwd field keeps: "HX\\DATA" against "\\HX\\DATA".
    EXPECT_EQ(dos::getcurdir(0, cwd), 0);
    EXPECT_STREQ(cwd, "HX\\DATA");
    EXPECT_EQ(dos::chdir(".."), 0);
    EXPECT_EQ(dos::getcurdir(3, cwd), 0);
    EXPECT_STREQ(cwd, "HX");
    EXPECT_EQ(dos::getcurdir(4, cwd), 0);
    EXPECT_STREQ(cwd, "X\\Y");
    EXPECT_EQ(dos::getcurdir(17, cwd), -1);
    EXPECT_EQ(dos::chdir("..\\..\\.."), 0);
    EXPECT_STREQ(m.state().drives[2].cwd, "\\");

    EXPECT_EQ(dos::chdir("NOPE"), -1);
    EXPECT_EQ(dos::doserrno, dos::E_PATH_NOT_FOUND);
    EXPECT_EQ(dos::chdir("FILE.TXT"), -1);
    // DOS keeps at most 64 characters of directory.
    std::string deep;
    fs::path host = c;
    // Each level adds nine characters, a backslash and "DIRNAME" with its digit. Seven levels make
    // 63, which chdir accepts, and eight make 72, which it refuses although the directory exists.
    // The "C:" does not count.
    for (int i = 0; i < 8; ++i) {
        deep += "\\DIRNAME" + std::to_string(i);
        host /= "DIRNAME" + std::to_string(i);
    }
    fs::create_directories(host);
    EXPECT_EQ(dos::chdir(("C:" + deep.substr(0, 63)).c_str()), 0);
    EXPECT_EQ(dos::chdir(("C:" + deep).c_str()), -1);
}

TEST_F(DosServices, DirectoryAndFileManagement) {
    fs::create_directories(c / "FULL");
    write_file(c / "FULL" / "F.TXT", "f");
    EXPECT_EQ(dos::mkdir("FULL"), -1);
    EXPECT_EQ(dos::doserrno, dos::E_ACCESS_DENIED);
    EXPECT_EQ(dos::rmdir("FULL"), -1);
    EXPECT_EQ(dos::mkdir("EMPTY"), 0);
    dos::chdir("EMPTY");
    // The current directory cannot be removed even when it is empty, and it has an error of its
    // own; after the change to the root the same call works.
    EXPECT_EQ(dos::rmdir("C:\\EMPTY"), -1);
    EXPECT_EQ(dos::doserrno, dos::E_CURRENT_DIRECTORY);
    dos::chdir("\\");
    EXPECT_EQ(dos::rmdir("EMPTY"), 0);
    EXPECT_EQ(dos::rmdir("C:\\"), -1);

    fs::path d = m.fixed('D');
    // A rename does not turn into a copy between drives. The file stays in FULL, where the next
    // renames need it.
    EXPECT_EQ(dos::rename("FULL\\F.TXT", "D:\\F.TXT"), -1);
    EXPECT_EQ(dos::doserrno, dos::E_NOT_SAME_DEVICE);
    write_file(c / "G.TXT", "g");
    EXPECT_EQ(dos::rename("FULL\\F.TXT", "G.TXT"), -1);  // DOS never replaces
    EXPECT_EQ(read_file(c / "G.TXT"), "g");
    EXPECT_EQ(dos::rename("full\\f.txt", "h.txt"), 0);
    EXPECT_EQ(read_file(c / "H.TXT"), "f");
    dos::chdir("FULL");
    EXPECT_EQ(dos::rename("C:\\FULL", "C:\\MOVED"), -1);  // the current directory stays put
    dos::chdir("\\");
    EXPECT_EQ(dos::rename("C:\\FULL", "C:\\MOVED"), 0);
    EXPECT_TRUE(fs::is_directory(c / "MOVED"));

    // A file without write permission is a read-only file: no writing, no removing.
    int h = dos::creat("RO.TXT", dos::s_iread);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::write(h, "ro", 2), 2);
    dos::close(h);
    EXPECT_EQ(dos::access("RO.TXT", 2), -1);
    EXPECT_EQ(dos::open("RO.TXT", dos::o_rdwr), -1);
    EXPECT_EQ(dos::remove("RO.TXT"), -1);
    EXPECT_EQ(dos::doserrno, dos::E_ACCESS_DENIED);
    EXPECT_EQ(dos::remove("NOFILE.TXT"), -1);
    EXPECT_EQ(dos::doserrno, dos::E_FILE_NOT_FOUND);
    EXPECT_EQ(dos::remove("MOVED"), -1);  // a directory
    EXPECT_EQ(dos::doserrno, dos::E_ACCESS_DENIED);
    EXPECT_EQ(dos::unlink("H.TXT"), 0);
}

// Directories deeper than DOS keeps (a host tree may hold them) are out of reach: making,
// entering, creating in or renaming to them fails with path not found, one level less works.
TEST_F(DosServices, PathsLongerThanDosKeeps) {
    std::string deep = "C:";  // "\\DIRNAME0" ... "\\DIRNAM6": 62 characters of directory
    fs::path host = c;
    for (int i = 0; i < 7; ++i) {
        // Six levels of nine characters and a last one of eight make 62. Adding "\\X" reaches the
        // limit of 64 exactly, and "\\XY" passes it by one.
        const std::string name = (i < 6 ? "DIRNAME" : "DIRNAM") + std::to_string(i);
        deep += "\\" + name;
        host /= name;
    }
    // Made on the host, because the DOS calls refuse a directory this deep: "\\TOODEEP" brings the
    // 62 characters to 70.
    fs::create_directories(host / "TOODEEP");
    write_file(host / "TOODEEP" / "F.TXT", "far");
    write_file(c / "DIR.TXT", "");
    fs::create_directories(c / "MOVEME");
    // The calls are stored as functions and run one at a time, so doserrno can be checked after
    // each. Their order matters: "mkdir at 64" makes the X that later cases name, so these fail
    // for their length and not for a missing directory. A file's own name does not count towards
    // the limit, as "creat at 62" shows.
    struct Case {
        const char* what;
        std::function<int()> call;
        int error;  // E_OK: it works
    };
    const Case cases[] = {
        {"mkdir at 64", [&] { return dos::mkdir((deep + "\\X").c_str()); }, dos::E_OK},
        {"mkdir at 65", [&] { return dos::mkdir((deep + "\\XY").c_str()); }, dos::E_PATH_NOT_FOUND},
        {"mkdir below", [&] { return dos::mkdir((deep + "\\X\\Y").c_str()); },
         dos::E_PATH_NOT_FOUND},
        {"creat at 62", [&] { return dos::creat((deep + "\\NEW.TXT").c_str(), dos::s_iwrite); },
         dos::E_OK},
        {"open deeper",
         [&] { return dos::open((deep + "\\TOODEEP\\F.TXT").c_str(), dos::o_rdonly); },
         dos::E_PATH_NOT_FOUND},
        {"creat deeper",
         [&] { return dos::creat((deep + "\\TOODEEP\\G.TXT").c_str(), dos::s_iwrite); },
         dos::E_PATH_NOT_FOUND},
        {"chdir deeper", [&] { return dos::chdir((deep + "\\TOODEEP").c_str()); },
         dos::E_PATH_NOT_FOUND},
        {"access deeper", [&] { return dos::access((deep + "\\TOODEEP\\F.TXT").c_str(), 0); },
         dos::E_PATH_NOT_FOUND},
        {"rename a directory deeper",
         [&] { return dos::rename("C:\\MOVEME", (deep + "\\X\\MOVEME").c_str()); },
         dos::E_PATH_NOT_FOUND},
        {"rename a file deeper",
         [&] { return dos::rename("C:\\DIR.TXT", (deep + "\\TOODEEP\\D.TXT").c_str()); },
         dos::E_PATH_NOT_FOUND},
    };
    for (const Case& k : cases) {
        dos::doserrno = dos::E_OK;
        const int rc = k.call();
        if (k.error == dos::E_OK) {
            EXPECT_GE(rc, 0) << k.what << ": " << dos::doserrno;
            // A result above 0 is a handle from creat that has to be closed; mkdir gives 0 on
            // success.
            if (rc > 0) dos::close(rc);
        } else {
            EXPECT_EQ(rc, -1) << k.what;
            EXPECT_EQ(dos::doserrno, k.error) << k.what;
        }
    }
    EXPECT_TRUE(fs::is_directory(host / "X"));
    EXPECT_FALSE(fs::exists(host / "XY"));
    EXPECT_EQ(read_file(host / "TOODEEP" / "F.TXT"), "far");
    EXPECT_FALSE(fs::exists(host / "TOODEEP" / "G.TXT"));
}

TEST_F(DosServices, PositionedHandles) {
    int h = dos::open("MASTER", dos::o_rdwr | dos::o_creat | dos::o_binary);
    ASSERT_GE(h, 0);
    std::string rec1(53, 'a'), rec2(53, 'b');
    EXPECT_EQ(dos::write(h, rec1.data(), 53), 53);
    EXPECT_EQ(dos::write(h, rec2.data(), 53), 53);
    EXPECT_EQ(dos::filelength(h), 106);
    EXPECT_EQ(dos::lseek(h, 53, dos::seek_set), 53);
    // Ten bytes written at 53 leave the position at 63, and going back 10 returns to 53. From
    // there 53 bytes remain of the 106, so the read of 60 is short and starts with ten a's
    // followed by the rest of the b's.
    EXPECT_EQ(dos::write(h, rec1.data(), 10), 10);
    EXPECT_EQ(dos::lseek(h, -10, dos::seek_cur), 53);
    char buf[60];
    EXPECT_EQ(dos::read(h, buf, 60), 53);
    EXPECT_EQ(std::string(buf, 12), "aaaaaaaaaabb");
    EXPECT_EQ(dos::read(h, buf, 60), 0);
    EXPECT_EQ(dos::lseek(h, 0, dos::seek_end), 106);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(dos::close(h), -1);
    EXPECT_EQ(dos::doserrno, dos::E_INVALID_HANDLE);

    EXPECT_EQ(dos::open("NOFILE", dos::o_rdonly), -1);
    EXPECT_EQ(dos::doserrno, dos::E_FILE_NOT_FOUND);
    EXPECT_EQ(dos::open("NODIR\\F", dos::o_rdonly), -1);
    EXPECT_EQ(dos::doserrno, dos::E_PATH_NOT_FOUND);
    EXPECT_EQ(dos::open("MASTER", dos::o_wronly | dos::o_creat | dos::o_excl), -1);
    EXPECT_EQ(dos::doserrno, dos::E_FILE_EXISTS);
    EXPECT_EQ(dos::open("C:\\", dos::o_rdonly), -1);
    // On the host, opening a pipe for reading normally waits for a writer, and there is none here,
    // so the open has to refuse it without waiting.
    EXPECT_EQ(::mkfifo((c / "FIFO").c_str(), 0600), 0);
    EXPECT_EQ(dos::open("FIFO", dos::o_rdonly), -1);  // and does not hang
}

TEST_F(DosServices, TextModeTranslatesLineEnds) {
    dos::FILE* f = dos::fopen("SYSCONST", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos::fputs("1 1 C \\HX-DATA\n\r", f), 0);
    EXPECT_EQ(dos::fprintf(f, "%d\n", 42), 3);
    EXPECT_EQ(dos::fclose(f), 0);
    EXPECT_EQ(read_file(c / "SYSCONST"), "1 1 C \\HX-DATA\r\n\r42\r\n");  // nothing added at close

    // CR LF split across the read buffer, a lone CR kept, Ctrl-Z ends text.
    std::string big(4095, 'x');
    write_file(c / "IN.TXT", big + "\r\nlone\rcr\r\nend\x1atrailing");
    f = dos::fopen("IN.TXT", "r");
    ASSERT_NE(f, nullptr);
    std::vector<char> line(5000);
    ASSERT_NE(dos::fgets(line.data(), 5000, f), nullptr);
    EXPECT_EQ(std::string(line.data()), big + "\n");
    ASSERT_NE(dos::fgets(line.data(), 5000, f), nullptr);
    EXPECT_EQ(std::string(line.data()), "lone\rcr\n");
    ASSERT_NE(dos::fgets(line.data(), 5000, f), nullptr);
    EXPECT_EQ(std::string(line.data()), "end");
    EXPECT_EQ(dos::fgets(line.data(), 5000, f), nullptr);
    EXPECT_TRUE(dos::feof(f));
    dos::fclose(f);

    // A line longer than the caller's buffer comes in pieces; in binary a CR stays.
    write_file(c / "LONG.TXT", "abcdef\r\ng\r\n");
    for (const auto& [mode, pieces] :
         {std::pair<const char*, std::vector<std::string>>{"r", {"abc", "def", "\n", "g\n"}},
          {"rb", {"abc", "def", "\r\n", "g\r\n"}}}) {
        f = dos::fopen("LONG.TXT", mode);
        ASSERT_NE(f, nullptr);
        std::vector<std::string> got;
        char piece[4];
        while (dos::fgets(piece, sizeof piece, f)) got.emplace_back(piece);
        EXPECT_EQ(got, pieces) << mode;
        dos::fclose(f);
    }

    // Binary is byte for byte, both ways.
    f = dos::fopen("BIN", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos::fwrite("a\nb\r\n\x1a", 1, 6, f), 6u);
    dos::fclose(f);
    EXPECT_EQ(read_file(c / "BIN"), std::string("a\nb\r\n\x1a"));
    f = dos::fopen("BIN", "rb");
    char buf[8];
    EXPECT_EQ(dos::fread(buf, 1, 8, f), 6u);
    EXPECT_EQ(std::string(buf, 6), std::string("a\nb\r\n\x1a"));
    dos::fclose(f);
}

TEST_F(DosServices, StreamPositionsAndModes) {
    write_file(c / "DATA", "0123456789");
    dos::FILE* f = dos::fopen("DATA", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos::fgetc(f), '0');
    EXPECT_EQ(dos::ftell(f), 1);
    EXPECT_EQ(dos::fseek(f, 5, dos::seek_set), 0);
    EXPECT_EQ(dos::fputc('X', f), 'X');
    EXPECT_EQ(dos::ftell(f), 6);
    // The read follows the write directly, without the seek or flush that standard C asks for
    // between them, and must continue at offset 6.
    EXPECT_EQ(dos::fgetc(f), '6');
    EXPECT_EQ(dos::fseek(f, -1, dos::seek_end), 0);
    EXPECT_EQ(dos::fgetc(f), '9');
    EXPECT_EQ(dos::fgetc(f), -1);
    EXPECT_TRUE(dos::feof(f));
    EXPECT_EQ(dos::fclose(f), 0);
    EXPECT_EQ(read_file(c / "DATA"), "01234X6789");

    // Appending in text mode translates as well, so "+\n" adds three bytes at the end.
    f = dos::fopen("DATA", "a");
    dos::fputs("+\n", f);
    dos::fclose(f);
    EXPECT_EQ(read_file(c / "DATA"), "01234X6789+\r\n");

    f = dos::fopen("DATA", "r");
    EXPECT_EQ(dos::fputs("no", f), -1);  // opened for reading only
    EXPECT_TRUE(dos::ferror(f));
    dos::fclose(f);
    EXPECT_EQ(dos::fopen("DATA", "x"), nullptr);
    EXPECT_EQ(dos::fopen("NOFILE", "r"), nullptr);
}

TEST_F(DosServices, DirectorySearch) {
    for (const char* name : {"HX1.EXE", "hx.exe", "HX10.EXE", "STOCKS.DAT", "STOCKS.DOP", "MASTER"})
        write_file(c / name, "12345");
    fs::create_directories(c / "SAMPLE.DAT");
    // A "?" at the end of the name also matches nothing, so HX.EXE is found along with HX1.EXE,
    // while HX10.EXE is one character too long. The host's hx.exe is listed in upper case.
    EXPECT_EQ(find_all("HX?.EXE"), (std::vector<std::string>{"HX.EXE", "HX1.EXE"}));
    EXPECT_EQ(find_all("*.DAT"), (std::vector<std::string>{"STOCKS.DAT"}));
    EXPECT_EQ(find_all("*.DAT", dos::FA_DIREC),
              (std::vector<std::string>{"SAMPLE.DAT\\", "STOCKS.DAT"}));
    // "*" without a dot asks for an empty extension, so MASTER is the one match; "*.*" takes in
    // names with and without one.
    EXPECT_EQ(find_all("*"), (std::vector<std::string>{"MASTER"}));
    EXPECT_EQ(find_all("C:\\*.*").size(), 6u);
    EXPECT_EQ(find_all("stocks.dop"), (std::vector<std::string>{"STOCKS.DOP"}));

    dos::ffblk block;
    ASSERT_EQ(dos::findfirst("MASTER", &block, 0), 0);
    EXPECT_EQ(block.ff_fsize, 5);
    EXPECT_EQ(block.ff_attrib, dos::FA_ARCH);
    // A DOS date keeps the years since 1980 from bit 9 up, so a value above 1 << 9 shows that a
    // real date was filled in.
    EXPECT_GT(block.ff_fdate, (1 << 9));
    // Running out of matches after a hit gives no more files, while a first search without a match
    // gives file not found.
    EXPECT_EQ(dos::findnext(&block), -1);
    EXPECT_EQ(dos::doserrno, dos::E_NO_MORE_FILES);
    EXPECT_EQ(dos::findfirst("*.ZZZ", &block, 0), -1);
    EXPECT_EQ(dos::doserrno, dos::E_FILE_NOT_FOUND);
    EXPECT_EQ(dos::findfirst("NODIR\\*.*", &block, 0), -1);
    EXPECT_EQ(dos::doserrno, dos::E_PATH_NOT_FOUND);
    ASSERT_EQ(dos::findfirst("*.*", &block, 0), 0);
    dos::findclose(&block);
    // Closing a search with matches still to come gives up its state, and the cleared pointer
    // shows it.
    EXPECT_EQ(block.ff_state, nullptr);
}

// The process's own changes to a directory it has read (and trusts, its last change being past)
// show in every later search and lookup without the directory being read again.
TEST_F(DosServices, OwnChangesShowAtOnce) {
    write_file(c / "KEEP.TXT", "keep");
    write_file(c / "TWO.TXT", "upper");
    write_file(c / "two.txt", "lower");
    // A listing is trusted only once the directory's last change lies in the past, so the files
    // above must have aged a little before the first search reads them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // This search reads the directory, which the steps below then rely on. The two spellings of
    // TWO.TXT are one DOS name and are listed once.
    ASSERT_EQ(find_all("*.*", dos::FA_DIREC), (std::vector<std::string>{"KEEP.TXT", "TWO.TXT"}));
    auto make = [](const char* path) {
        int fd = dos::creat(path, dos::s_iwrite);
        return fd < 0 ? -1 : dos::close(fd);
    };
    // The steps build on each other: listed is the complete root listing after the change, given
    // the changes of the steps before, so a step cannot be moved or dropped without adjusting
    // those that follow.
    struct Step {
        const char* what;
        std::function<int()> change;
        std::vector<std::string> listed;
        std::function<void()> also = [] {};
    };
    const Step steps[] = {
        {"create", [&] { return make("NEW.TXT"); }, {"KEEP.TXT", "NEW.TXT", "TWO.TXT"}},
        {"rename",
         [] { return dos::rename("NEW.TXT", "OLD.TXT"); },
         {"KEEP.TXT", "OLD.TXT", "TWO.TXT"}},
        {"mkdir", [] { return dos::mkdir("SUB"); }, {"KEEP.TXT", "OLD.TXT", "SUB\\", "TWO.TXT"}},
        {"move into a directory",
         [] { return dos::rename("OLD.TXT", "SUB\\OLD.TXT"); },
         {"KEEP.TXT", "SUB\\", "TWO.TXT"},
         [] { EXPECT_EQ(find_all("SUB\\*.*"), (std::vector<std::string>{"OLD.TXT"})); }},
        // The other spelling of the name is what is left of it.
        {"remove one of two spellings",
         [] { return dos::remove("TWO.TXT"); },
         {"KEEP.TXT", "SUB\\", "TWO.TXT"},
         [&] { EXPECT_EQ(read_file(c / "two.txt"), "lower"); }},
        {"remove the other", [] { return dos::remove("TWO.TXT"); }, {"KEEP.TXT", "SUB\\"}},
        {"empty and remove a directory",
         [] { return dos::remove("SUB\\OLD.TXT") || dos::rmdir("SUB"); },
         {"KEEP.TXT"}},
        // A change of the host's just before ours still shows after ours.
        {"remove after the host added a name",
         [&] {
             // The host's file arrives right before our own removal. Taking the directory's new
             // time as the result of our change alone would hide HOST.TXT.
             write_file(c / "HOST.TXT", "host");
             return dos::remove("KEEP.TXT");
         },
         {"HOST.TXT"}},
    };
    for (const auto& step : steps) {
        // The change must succeed before the listing is compared, and the search follows with no
        // pause, so a listing that is out of date even briefly would show.
        EXPECT_EQ(step.change(), 0) << step.what;
        EXPECT_EQ(find_all("*.*", dos::FA_DIREC), step.listed) << step.what;
        step.also();
    }
    EXPECT_EQ(dos::access("TWO.TXT", 0), -1);
    EXPECT_FALSE(fs::exists(c / "SUB"));
}

// The drive's folder moved while its mounted path (a link) still leads to it: the lookups and
// new files follow it there, as they did before it moved.
TEST_F(DosServices, DriveFolderMovedBehindItsLink) {
    const fs::path first = m.dir() / "first", second = m.dir() / "second";
    const fs::path mounted = m.dir() / "mounted";
    write_file(first / "SUB" / "OLD.TXT", "old");
    fs::create_directory_symlink(first, mounted);
    pc::Mount link;
    link.disks.push_back({mounted, {}, false});
    ASSERT_TRUE(pc::mount(3, link).ok());
    ASSERT_EQ(dos::access("D:\\SUB\\OLD.TXT", 0), 0);
    fs::rename(first, second);
    fs::remove(mounted);
    fs::create_directory_symlink(second, mounted);
    EXPECT_EQ(dos::access("D:\\SUB\\OLD.TXT", 0), 0);
    for (const char* path : {"D:\\SUB\\NEW.TXT", "D:\\ROOT.TXT"}) {
        int fd = dos::creat(path, dos::s_iwrite);
        EXPECT_GE(fd, 0) << path;
        if (fd >= 0) dos::close(fd);
    }
    EXPECT_TRUE(fs::exists(second / "SUB" / "NEW.TXT"));
    EXPECT_TRUE(fs::exists(second / "ROOT.TXT"));
}

// A search for one name looks at that name only, and still passes over a spelling that is not
// a file or a directory for one that is.
TEST_F(DosServices, SearchForOneName) {
    // PIPE.TXT and pipe.txt are the same DOS name. The exact spelling belongs to a pipe, which a
    // search does not report, so the lookup must not stop at it; the size of 5 below shows that
    // the regular file was taken.
    ASSERT_EQ(::mkfifo((c / "PIPE.TXT").c_str(), 0600), 0);
    write_file(c / "pipe.txt", "12345");
    write_file(c / "Mixed.Dat", "1");
    write_file(c / "NUL", "a device's name: never seen");
    EXPECT_EQ(find_all("PIPE.TXT"), (std::vector<std::string>{"PIPE.TXT"}));
    dos::ffblk block;
    ASSERT_EQ(dos::findfirst("pipe.txt", &block, 0), 0);
    EXPECT_EQ(block.ff_fsize, 5);
    dos::findclose(&block);
    EXPECT_EQ(find_all("mixed.dat"), (std::vector<std::string>{"MIXED.DAT"}));
    EXPECT_EQ(find_all("NUL"), (std::vector<std::string>{}));
    EXPECT_EQ(find_all("ABSENT.TXT"), (std::vector<std::string>{}));
    EXPECT_EQ(dos::doserrno, dos::E_FILE_NOT_FOUND);
}

// A floppy drive's folder reports the 1.44 MB disk it stands for: 2,847 clusters of 512 bytes,
// less a cluster for every started 512 bytes of a file and for each subdirectory's entries;
// --dfree still wins.
TEST_F(DosServices, FloppyFolderFiguresAreThoseOfAFloppy) {
    auto disks = m.floppy('A', 1, 1);
    dos::dfree df;
    dos::getdfree(1, &df);
    EXPECT_EQ(df.df_avail, 2847u);
    EXPECT_EQ(df.df_total, 2847u);
    EXPECT_EQ(df.df_bsec, 512u);
    EXPECT_EQ(df.df_sclus, 1u);

    dostest::write_file(disks[0] / "ONE.DAT", std::string(512, 'x'));        // 1 cluster
    dostest::write_file(disks[0] / "TWO.DAT", std::string(513, 'x'));        // 2
    dostest::write_file(disks[0] / "EMPTY.DAT", "");                         // 0
    dostest::write_file(disks[0] / "SUB" / "IN.DAT", std::string(10, 'x'));  // 1 + its directory
    dostest::write_file(disks[0] / "long host name.txt", std::string(5000, 'x'));  // invisible
    dos::getdfree(1, &df);
    // The five clusters are 1 for ONE.DAT, 2 for the 513 bytes of TWO.DAT, none for the empty
    // file, and 1 each for IN.DAT and the directory holding it. The file with the long name has no
    // DOS name and costs nothing.
    EXPECT_EQ(df.df_avail, 2847u - 5);
    EXPECT_EQ(df.df_total, 2847u);

    // 1,500,000 bytes need 2,930 clusters, more than the 2,842 left. The figure must stop at 0 and
    // not wrap round to a large unsigned number.
    dostest::write_file(disks[0] / "HUGE.DAT", std::string(1'500'000, 'x'));
    dos::getdfree(1, &df);
    EXPECT_EQ(df.df_avail, 0u);

    pc::Drive& drive = m.state().drives[0];
    // Figures set on the drive replace the computed ones, in the order available clusters, total
    // clusters, bytes per sector, sectors per cluster.
    drive.has_dfree = 1;
    drive.dfree[0] = 7;
    drive.dfree[1] = 713;
    drive.dfree[2] = 512;
    drive.dfree[3] = 2;
    dos::getdfree(1, &df);
    EXPECT_EQ(df.df_avail, 7u);
    EXPECT_EQ(df.df_total, 713u);
}

TEST_F(DosServices, FreeSpaceMemoryAndEnvironment) {
    pc::Drive& drive = m.state().drives[2];
    drive.has_dfree = 1;
    drive.dfree[0] = 100;
    drive.dfree[1] = 200;
    drive.dfree[2] = 512;
    drive.dfree[3] = 8;
    dos::dfree df;
    dos::getdfree(0, &df);
    EXPECT_EQ(df.df_avail, 100u);
    EXPECT_EQ(df.df_total, 200u);
    EXPECT_EQ(df.df_bsec, 512u);
    EXPECT_EQ(df.df_sclus, 8u);
    // Without set figures they come from the host's disk, whose size varies, so only what DOS can
    // express is checked: cluster counts that fit in 16 bits and no more available than there are
    // in total.
    drive.has_dfree = 0;
    dos::getdfree(3, &df);
    EXPECT_EQ(df.df_bsec, 512u);
    EXPECT_LE(df.df_total, 65535u);
    EXPECT_LE(df.df_avail, df.df_total);
    // A power of two has a single bit set, so 8 & 7 is 0, while 6 & 5 leaves 4.
    EXPECT_EQ(df.df_sclus & (df.df_sclus - 1), 0u);

    m.state().memory_kb = 512;
    dos::REGS regs{};
    // Interrupt 0x12 reports the memory in kilobytes in AX; int86 returns AX as well, and the same
    // registers serve as input and output.
    EXPECT_EQ(dos::int86(0x12, &regs, &regs), 512);
    EXPECT_EQ(regs.x.ax, 512);

    ASSERT_TRUE(pc::env_set("PATH", "Z:\\"));
    // Kept across the next env_set: a program may hold on to what getenv gave it, so the old text
    // must stay readable and unchanged after the variable gets a new value.
    const char* first = dos::getenv("PATH");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(pc::env_set("PATH", "C:\\HX;Z:\\"));
    EXPECT_STREQ(dos::getenv("PATH"), "C:\\HX;Z:\\");
    EXPECT_STREQ(first, "Z:\\");  // still valid
    pc::env_unset("PATH");
    EXPECT_EQ(dos::getenv("PATH"), nullptr);
}

TEST_F(DosServices, StandardDevicesOnTheConsole) {
    dos::printf("ab\ncd");
    dos::puts("!");
    auto& st = m.state();
    auto ch = [&](int x, int y) {
        return static_cast<char>(pc::cell_char(st.cells[y - 1][x - 1]));
    };
    EXPECT_EQ(std::string({ch(1, 1), ch(2, 1), ch(1, 2), ch(2, 2), ch(3, 2)}), "abcd!");
    EXPECT_EQ(st.cursor_y, 3);
    EXPECT_EQ(st.cursor_x, 1);

    // A line typed with a mistake and an extended key in it.
    const unsigned char keys[] = {'x', 'y', 8, 'z', 0, 0x48, '1', 13};
    ASSERT_TRUE(st.keys.push(keys));
    char line[80];
    ASSERT_NE(dos::gets_line(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "xz1");
    EXPECT_EQ(std::string({ch(1, 3), ch(2, 3), ch(3, 3)}), "xz1");
    EXPECT_EQ(st.cursor_y, 4);
}

}  // namespace
