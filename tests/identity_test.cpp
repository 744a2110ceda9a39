// The rule that decides whether two handles are one file, from records as
// the platforms report them: a table of the layers people meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/identity.hpp"

using namespace tagsnip;

namespace {

constexpr uint64_t kExt4 = 0x801, kOverlay = 0x2d, kOtherOverlay = 0x2c, kFuse = 0x2e, kOtherFuse = 0x2f,
                   kBtrfsSnap = 0x30, kNtfsC = 0x711, kNtfsD = 0x721;

// A regular file as statx shows it.
Identity file(uint64_t volume, uint64_t ino, Identity::Reach reach = Identity::own)
{
    Identity id;
    id.kind = Identity::storage;
    id.reach = reach;
    id.volume = volume;
    id.id[0] = ino;
    id.size = 1234;
    id.links = 1;
    id.written = 1700000000123456789;
    id.changed = 1700000000123456790;
    id.written_second = 1700000000;
    return id;
}

Identity with(Identity id, void (*change)(Identity&))
{
    change(id);
    return id;
}

void later(Identity& id)
{
    id.written += 1000000000;
    id.written_second += 1;
}

void empty(Identity& id)
{
    id.size = 0;
}

// Whole seconds, as sshfs passes them on.
void coarse(Identity& id)
{
    id.written -= id.written % 1000000000;
}

void made(Identity& id)
{
    id.made = true;
}

Identity overlay(uint64_t ino, uint64_t volume = kOverlay)
{
    return file(volume, ino, Identity::numbered);
}

Identity fuse(uint64_t volume, uint64_t ino)
{
    return file(volume, ino, Identity::layered);
}

// A Windows file: a volume's serial and a 128-bit id; serial 0, not
// known, is layered.
Identity windows(uint64_t serial, uint64_t id)
{
    Identity w = file(serial, id, serial == 0 ? Identity::layered : Identity::aliased);
    w.id[1] = 0x5eed;
    return w;
}

// A writer adding to the file between two looks.
void appended(Identity& id)
{
    id.size += 100;
    later(id);
}

Identity device(uint64_t volume, uint64_t ino)
{
    Identity id = file(volume, ino);
    id.kind = Identity::device;
    return id;
}

struct Case {
    const char* name;
    Identity a, b;
    Told told;
    Shared shared;
};

const std::vector<Case> cases = {
    {"one device and number", file(kExt4, 12), file(kExt4, 12), Told::one, Shared::storage},
    {"another number on one device", file(kExt4, 12), file(kExt4, 13), Told::two, Shared::no},
    {"btrfs snapshot: one number, own file systems", file(kExt4, 257), file(kBtrfsSnap, 257), Told::two,
     Shared::no},
    {"fresh tmpfs mounts written in one tick", file(0x31, 2), file(0x32, 2), Told::two, Shared::no},
    {"NTFS drives through fuseblk: disks of their own", file(kNtfsC, 64), file(kNtfsD, 64), Told::two,
     Shared::no},
    {"overlay copy-up: the upper file's number, the lower's shown", file(kExt4, 40), overlay(12), Told::ask,
     Shared::maybe},
    {"overlay: a lower file and its merged view", overlay(12), file(kExt4, 12), Told::ask, Shared::maybe},
    {"overlay xino: the layer above the number", overlay((uint64_t{1} << 63) | 2), file(kExt4, 2), Told::ask,
     Shared::maybe},
    {"overlay xino: another number and time", with(overlay((uint64_t{1} << 63) | 3), later), file(kExt4, 2),
     Told::ask, Shared::no},
    {"overlay: one number, another size (a writer between the looks)",
     with(overlay(12), [](Identity& i) { i.size = 1; }), file(kExt4, 12), Told::ask, Shared::maybe},
    {"one overlay: a copy made with its times (cp -p)", overlay(12), overlay(13), Told::two, Shared::no},
    {"one overlay: one number", overlay(12), overlay(12), Told::one, Shared::storage},
    {"two overlays over one lower layer", overlay(12), overlay(12, kOtherOverlay), Told::ask, Shared::maybe},
    {"two overlays: another number, size and time alike", overlay(12), overlay(13, kOtherOverlay), Told::ask,
     Shared::maybe},
    {"bindfs with a cached size: one number", fuse(kFuse, 12),
     with(file(kExt4, 12), [](Identity& i) { i.size = 99; }), Told::ask, Shared::maybe},
    {"FUSE mounts numbering from 2", fuse(kFuse, 2), with(fuse(kOtherFuse, 2), later), Told::ask,
     Shared::maybe},
    {"sshfs: its own number, whole seconds", with(fuse(kFuse, 2), coarse), file(kExt4, 13), Told::ask,
     Shared::maybe},
    {"sshfs: its own number, the next second", with(fuse(kFuse, 2), coarse), with(file(kExt4, 13), later),
     Told::ask, Shared::no},
    {"FUSE: another number, both empty in one second", with(fuse(kFuse, 2), empty),
     with(file(kExt4, 13), empty), Told::ask, Shared::maybe},
    {"FUSE: another number, time and size", fuse(kFuse, 2),
     with(with(file(kExt4, 13), later), [](Identity& i) { i.size = 7; }), Told::ask, Shared::no},
    {"FUSE: one file system's two numbers", fuse(kFuse, 2), fuse(kFuse, 3), Told::ask, Shared::maybe},
    {"network file system: one number", file(0x40, 12, Identity::layered), file(kExt4, 12), Told::ask,
     Shared::maybe},
    {"a file this run made is none opened before", with(fuse(kFuse, 2), made), fuse(kOtherFuse, 2),
     Told::two, Shared::no},
    {"a file this run made, on an overlay", with(overlay(12), made), file(kExt4, 12), Told::two, Shared::no},
    {"wine: one id under two serials", windows(0xC0FFEE, 77), windows(0xBEEF, 77), Told::ask,
     Shared::storage},
    {"wine: serial 0 from a Unix shell's handle", windows(0, 77), windows(0xC0FFEE, 77), Told::ask,
     Shared::maybe},
    {"wine on a tmpfs: serial 0, one id, appended to between the looks", windows(0, 77),
     with(windows(0, 77), appended), Told::ask, Shared::maybe},
    {"wine: serial 0 and a serial, one id, appended to", with(windows(0, 77), appended),
     windows(0xC0FFEE, 77), Told::ask, Shared::maybe},
    {"wine on a tmpfs: serial 0, another id and time", windows(0, 77), with(windows(0, 78), appended),
     Told::ask, Shared::no},
    {"wine: serial 0 and a serial, another id, both empty in one second", with(windows(0, 77), empty),
     with(windows(0xC0FFEE, 78), empty), Told::ask, Shared::no},
    {"wine: a FIFO by name and as a Unix shell's handle", with(windows(0xC0FFEE, 9), [](Identity& i) {
         i.kind = Identity::pipe;
     }),
     with(windows(0, 9), [](Identity& i) { i.kind = Identity::pipe; }), Told::one, Shared::pipe},
    {"pipes of no number and no volume", with(file(0, 0), [](Identity& i) { i.kind = Identity::pipe; }),
     with(file(0, 0), [](Identity& i) { i.kind = Identity::pipe; }), Told::two, Shared::no},
    {"Windows: one id on two volumes, another size", windows(0xC0FFEE, 77),
     with(windows(0xBEEF, 77), [](Identity& i) { i.size += 1; }), Told::ask, Shared::no},
    {"Windows: one id on two volumes, another time", windows(0xC0FFEE, 77),
     with(windows(0xBEEF, 77), [](Identity& i) { i.written += 1; }), Told::ask, Shared::no},
    {"Windows: one id on two volumes, other links", windows(0xC0FFEE, 77),
     with(windows(0xBEEF, 77), [](Identity& i) { i.links = 2; }), Told::ask, Shared::no},
    {"Windows: one serial and id", windows(0xC0FFEE, 77), windows(0xC0FFEE, 77), Told::one, Shared::storage},
    {"no volume known, one number: nothing proven by the records", file(0, 12), file(0, 12), Told::two,
     Shared::no},
    {"the null device as both", device(5, 6), device(5, 6), Told::one, Shared::device},
    {"two terminals", device(5, 6), device(5, 7), Told::two, Shared::no},
    {"one FIFO", with(file(kExt4, 9), [](Identity& i) { i.kind = Identity::pipe; }),
     with(file(kExt4, 9), [](Identity& i) { i.kind = Identity::pipe; }), Told::one, Shared::pipe},
    {"a file and a device of one number", file(kFuse, 6), device(kFuse, 6), Told::two, Shared::no},
    {"no file (a missing standard handle)", Identity(), Identity(), Told::two, Shared::no},
    {"devices through a layer are never asked",
     with(fuse(kFuse, 6), [](Identity& i) { i.kind = Identity::device; }), device(kExt4, 6), Told::two,
     Shared::no},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class IdentityCases : public ::testing::TestWithParam<Case> {};

TEST_P(IdentityCases, RecordsDecide)
{
    const Case& c = GetParam();
    EXPECT_EQ(by_records(c.a, c.b), c.told);
    EXPECT_EQ(by_records(c.b, c.a), c.told) << "either order";
    EXPECT_EQ(decide(c.a, c.b), c.shared);
    EXPECT_EQ(decide(c.b, c.a), c.shared) << "either order";
}

INSTANTIATE_TEST_SUITE_P(Layers, IdentityCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             std::string n;
                             for (const char* s = p.param.name; *s != '\0'; ++s)
                                 n += isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                             return n;
                         });

// What holds a file system: its disks, each by its number, and a loop
// device's backing file, each as its own record.
TEST(Holders, TheDiskOrTheFileBeneath)
{
    Identity disk;
    disk.kind = Identity::storage;
    disk.volume = 1;
    disk.id[0] = uint64_t{7} << 32;  // loop0
    disk.id[1] = 1;
    const Identity under[] = {disk, file(kExt4, 4000)};
    EXPECT_TRUE(holds(under[0], under, 2)) << "the disk";
    EXPECT_TRUE(holds(file(kExt4, 4000), under, 2)) << "the image";
    EXPECT_TRUE(holds(with(fuse(kFuse, 9), [](Identity& i) { i.id[0] = 4000; }), under, 2))
        << "the image through a layer";
    EXPECT_FALSE(holds(file(kExt4, 4001), under, 2)) << "another file beside it";
    EXPECT_FALSE(holds(file(kExt4, 4000), under, 0)) << "nothing beneath";
    Identity other_disk = disk;
    other_disk.id[0] += 1;
    EXPECT_FALSE(holds(other_disk, under, 2)) << "another disk";
}

}  // namespace
