// The rule that decides whether two handles are one file, from records as
// the platforms report them: a table of the layers people meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/identity.hpp"

using namespace tagsnip;

namespace {

constexpr uint64_t kExt4 = 0x801, kOverlay = 0x2d, kFuse = 0x2e, kOtherFuse = 0x2f, kBtrfsSnap = 0x30;

// A regular file as fstat shows it.
Identity file(uint64_t volume, uint64_t ino, Identity::Reach reach = Identity::own, bool answers = true)
{
    Identity id;
    id.kind = Identity::storage;
    id.reach = reach;
    id.answers_marks = answers;
    id.volume = volume;
    id.id[0] = ino;
    id.size = 1234;
    id.links = 1;
    id.written = 1700000000000000000;
    id.changed = 1700000000000000001;
    return id;
}

Identity with(Identity id, void (*change)(Identity&))
{
    change(id);
    return id;
}

void later(Identity& id)
{
    id.written += 1;
}

void empty(Identity& id)
{
    id.size = 0;
}

Identity overlay(uint64_t ino)
{
    return file(kOverlay, ino, Identity::layered, false);
}

Identity fuse(uint64_t volume, uint64_t ino)
{
    return file(volume, ino, Identity::layered, true);
}

// A Windows file: a volume's serial (0: not known) and a 128-bit id.
Identity windows(uint64_t serial, uint64_t id)
{
    Identity w = file(serial, id, Identity::aliased, false);
    w.id[1] = 0x5eed;
    return w;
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
    Mark mark;  // what the probe would see, where it is asked
    Shared shared;
};

const std::vector<Case> cases = {
    {"one device and number", file(kExt4, 12), file(kExt4, 12), Told::one, Mark::none, Shared::storage},
    {"another number on one device", file(kExt4, 12), file(kExt4, 13), Told::two, Mark::none, Shared::no},
    {"btrfs snapshot: one number, own file systems", file(kExt4, 257), file(kBtrfsSnap, 257), Told::two,
     Mark::none, Shared::no},
    {"fresh tmpfs mounts written in one tick", file(0x31, 2), file(0x32, 2), Told::two, Mark::none, Shared::no},
    {"overlay copy-up: the mark seen", file(kExt4, 40), overlay(12), Told::ask, Mark::seen, Shared::storage},
    {"overlay: not seen may be a copy of the attributes", overlay(12), file(kExt4, 12), Told::ask,
     Mark::not_seen, Shared::storage},
    {"overlay xino: the layer above the number", overlay((uint64_t{1} << 63) | 2), file(kExt4, 2), Told::ask,
     Mark::not_seen, Shared::storage},
    {"overlay xino: another number and time", with(overlay((uint64_t{1} << 63) | 3), later), file(kExt4, 2),
     Told::ask, Mark::not_seen, Shared::no},
    {"overlay: one number, another size (a writer between the looks)",
     with(overlay(12), [](Identity& i) { i.size = 1; }), file(kExt4, 12), Told::ask, Mark::not_seen,
     Shared::storage},
    {"bindfs with cached size: the mark seen", fuse(kFuse, 12), with(file(kExt4, 12), [](Identity& i) {
         i.size = 99;
     }),
     Told::ask, Mark::seen, Shared::storage},
    {"FUSE mounts numbering from 2: not seen", fuse(kFuse, 2), fuse(kOtherFuse, 2), Told::ask, Mark::not_seen,
     Shared::no},
    {"NTFS drives through ntfs-3g: not seen", fuse(kFuse, 64), fuse(kOtherFuse, 64), Told::ask, Mark::not_seen,
     Shared::no},
    {"FUSE without marks: one number and size", fuse(kFuse, 12), file(kExt4, 12), Told::ask, Mark::none,
     Shared::storage},
    {"FUSE without marks: another number and time", fuse(kFuse, 12), with(file(kExt4, 13), later), Told::ask,
     Mark::none, Shared::no},
    {"FUSE without marks: another number, size and time alike (sshfs)", fuse(kFuse, 2), file(kExt4, 13),
     Told::ask, Mark::none, Shared::storage},
    {"FUSE without marks: another number, both empty at one time", with(fuse(kFuse, 2), empty),
     with(file(kExt4, 13), empty), Told::ask, Mark::none, Shared::no},
    {"FUSE without marks: another number, time and size", fuse(kFuse, 2),
     with(with(file(kExt4, 13), later), [](Identity& i) { i.size = 7; }), Told::ask, Mark::none, Shared::no},
    {"network file system: not seen, same number and size",
     file(0x40, 12, Identity::layered, false), file(kExt4, 12), Told::ask, Mark::not_seen, Shared::storage},
    {"wine: one id under two serials", windows(0xC0FFEE, 77), windows(0xBEEF, 77), Told::ask, Mark::none,
     Shared::storage},
    {"wine: serial 0 from a Unix shell's handle", windows(0, 77), windows(0xC0FFEE, 77), Told::ask, Mark::none,
     Shared::storage},
    {"Windows: one id on two volumes, another time", windows(0xC0FFEE, 77),
     with(windows(0xBEEF, 77), [](Identity& i) { i.written += 1; }), Told::ask, Mark::none, Shared::no},
    {"Windows: one id on two volumes, other links", windows(0xC0FFEE, 77),
     with(windows(0xBEEF, 77), [](Identity& i) { i.links = 2; }), Told::ask, Mark::none, Shared::no},
    {"Windows: one serial and id", windows(0xC0FFEE, 77), windows(0xC0FFEE, 77), Told::one, Mark::none,
     Shared::storage},
    {"the null device as both", device(5, 6), device(5, 6), Told::one, Mark::none, Shared::device},
    {"two terminals", device(5, 6), device(5, 7), Told::two, Mark::none, Shared::no},
    {"one FIFO", with(file(kExt4, 9), [](Identity& i) { i.kind = Identity::pipe; }),
     with(file(kExt4, 9), [](Identity& i) { i.kind = Identity::pipe; }), Told::one, Mark::none, Shared::pipe},
    {"a file and a device of one number", file(kFuse, 6), device(kFuse, 6), Told::two, Mark::none, Shared::no},
    {"no file (a missing standard handle)", Identity(), Identity(), Told::two, Mark::none, Shared::no},
    {"devices through a layer are never asked",
     with(fuse(kFuse, 6), [](Identity& i) { i.kind = Identity::device; }), device(kExt4, 6), Told::two,
     Mark::none, Shared::no},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class IdentityCases : public ::testing::TestWithParam<Case> {};

TEST_P(IdentityCases, RecordsAndMarkDecide)
{
    const Case& c = GetParam();
    EXPECT_EQ(by_records(c.a, c.b), c.told);
    EXPECT_EQ(by_records(c.b, c.a), c.told) << "either order";
    EXPECT_EQ(decide(c.a, c.b, c.mark), c.shared);
    EXPECT_EQ(decide(c.b, c.a, c.mark), c.shared) << "either order";
}

TEST_P(IdentityCases, SeenIsOneFileWhereTheRecordsAsk)
{
    const Case& c = GetParam();
    if (c.told == Told::ask) {
        EXPECT_EQ(decide(c.a, c.b, Mark::seen), Shared::storage);
    }
}

INSTANTIATE_TEST_SUITE_P(Layers, IdentityCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                             std::string n;
                             for (const char* s = p.param.name; *s != '\0'; ++s)
                                 n += isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                             return n;
                         });

}  // namespace
