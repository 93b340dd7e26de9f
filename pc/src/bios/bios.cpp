// BIOS services the programs call: the disk service for the floppy drives (BIOS drive 0 = A,
// 1 = B) and interrupt 0x12, the conventional memory size in KB.
#include <cstring>

#include "pc/dos.h"
#include "pc/dosfs.h"
#include "pc/machine.h"

namespace bios {

namespace {

constexpr int kRead = 2;
constexpr int kVerify = 4;
constexpr int kStatusBadCommand = 0x01;
constexpr int kStatusNotReady = 0x80;

}  // namespace

// An image disk gives its own sectors; a directory disk has none to give, and a read of an
// inserted one succeeds with zeros.
int biosdisk(int cmd, int drive, int head, int track, int sector, int nsects, void* buffer) {
    if ((drive != 0 && drive != 1) || (cmd != kRead && cmd != kVerify)) return kStatusBadCommand;
    const pc::Drive& d = pc::machine().drives[drive];
    if (d.kind != pc::DriveKind::Floppy || d.current_disk == 0) return kStatusNotReady;
    return pc::dosfs::read_disk_sectors(drive, head, track, sector, nsects,
                                        cmd == kRead ? buffer : nullptr);
}

}  // namespace bios

namespace dos {

int int86(int intno, REGS* in, REGS* out) {
    if (out != in) *out = *in;
    if (intno == 0x12) {
        out->x.ax = pc::machine().memory_kb;
        out->x.cflag = 0;
    } else {
        out->x.cflag = 1;
    }
    return out->x.ax;
}

}  // namespace dos
