// Archival floppy formats through libdsk (see archival_image.h): the file is created by
// libdsk's driver for the format, each track formatted with 512-byte sectors numbered from 1,
// then every sector written, as a disk copier writes a disk.
#include "mkdisks/archival_image.h"

#include <cstddef>

#include "mkdisks/disk_set.h"
#include "pc/fat.h"

extern "C" {
#include <libdsk.h>
}

namespace mkdisks {

std::optional<ImageFormat> image_format_named(std::string_view name) {
    if (name == "raw") return ImageFormat::Raw;
    if (name == "imd") return ImageFormat::ImageDisk;
    if (name == "td0") return ImageFormat::TeleDisk;
    return std::nullopt;
}

std::string image_extension(ImageFormat format) {
    switch (format) {
        case ImageFormat::ImageDisk:
            return ".IMD";
        case ImageFormat::TeleDisk:
            return ".TD0";
        case ImageFormat::Raw:
            break;
    }
    return ".IMG";
}

pc::Result<void> write_archival_image(const std::filesystem::path& file,
                                      const std::vector<uint8_t>& raw, ImageFormat format) {
    const auto bpb = pc::fat::parse_boot_sector(raw, raw.size(), raw.size() > 512 ? raw[512] : -1);
    if (!bpb || bpb->bytes_per_sector != 512 || bpb->heads == 0 || bpb->sectors_per_track == 0 ||
        bpb->total_sectors % (bpb->heads * bpb->sectors_per_track) != 0 ||
        static_cast<std::size_t>(bpb->total_sectors) * 512 > raw.size())
        return pc::fail(file.filename().string() + ": the image has no floppy geometry");
    DSK_GEOMETRY g{};
    g.dg_sidedness = SIDES_ALT;
    g.dg_heads = bpb->heads;
    g.dg_sectors = bpb->sectors_per_track;
    g.dg_cylinders = bpb->total_sectors / (bpb->heads * bpb->sectors_per_track);
    g.dg_secbase = 1;
    g.dg_secsize = 512;
    g.dg_datarate = bpb->total_sectors > 2880   ? RATE_ED
                    : bpb->total_sectors > 1440 ? RATE_HD
                                                : RATE_DD;
    g.dg_rwgap = 0x1b;
    g.dg_fmtgap = 0x54;
    g.dg_fm = RECMODE_MFM;

    const char* type = format == ImageFormat::TeleDisk ? "tele" : "imd";
    DSK_PDRIVER drive = nullptr;
    auto fail = [&](const char* what, dsk_err_t e) {
        if (drive) dsk_close(&drive);
        return pc::fail(file.string() + ": " + what + ": " + dsk_strerror(e));
    };
    if (dsk_err_t e = dsk_creat(&drive, file.c_str(), type, nullptr); e != DSK_ERR_OK)
        return fail("cannot create it", e);
    std::vector<DSK_FORMAT> track(g.dg_sectors);
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h) {
            for (dsk_psect_t s = 0; s < g.dg_sectors; ++s)
                track[s] = DSK_FORMAT{c, h, g.dg_secbase + s, g.dg_secsize};
            if (dsk_err_t e = dsk_pformat(drive, &g, c, h, track.data(), 0xf6); e != DSK_ERR_OK)
                return fail("cannot format a track", e);
            for (dsk_psect_t s = 0; s < g.dg_sectors; ++s) {
                const std::size_t lba =
                    (static_cast<std::size_t>(c) * g.dg_heads + h) * g.dg_sectors + s;
                if (dsk_err_t e =
                        dsk_pwrite(drive, &g, raw.data() + lba * 512, c, h, g.dg_secbase + s);
                    e != DSK_ERR_OK)
                    return fail("cannot write a sector", e);
            }
        }
    if (dsk_err_t e = dsk_close(&drive); e != DSK_ERR_OK) return fail("cannot finish it", e);
    return {};
}

}  // namespace mkdisks
