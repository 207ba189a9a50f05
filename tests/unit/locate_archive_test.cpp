#include "format/archive_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_support.h"
#include "digest/file_io.h"

namespace kestrane {
namespace {

using test::TempDir;

void Put32(Bytes& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A minimal PE image: DOS header pointing at the PE header at `header`, `sections` section
// headers whose last one says where its raw data lies.
Bytes MakePeImage(std::uint32_t header, int sections, std::uint32_t rawPointer,
                  std::uint32_t rawSize) {
    Bytes image(rawPointer + rawSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 60, header);
    image[header] = 'P';
    image[header + 1] = 'E';
    image[header + 6] = static_cast<unsigned char>(sections);
    const std::size_t last = header + 248 + 40 * (sections - 1);
    Put32(image, last + 16, rawSize);
    Put32(image, last + 20, rawPointer);
    return image;
}

bool StartOf(const Bytes& image, std::uint32_t& start) {
    TempDir dir;
    test::WriteBytes(dir / "img", image);
    HANDLE h = OpenForReading((dir / "img").c_str());
    bool found = FindArchiveStart(h, start);
    CloseHandle(h);
    return found;
}

TEST(FindArchiveStart, PeImageEndsAfterTheLastSectionsRawData) {
    for (int sections : {1, 3, 7}) {
        Bytes image = MakePeImage(0x80, sections, 0x600, 0x200);
        Bytes archive = test::ToBytes("appended archive");
        image.insert(image.end(), archive.begin(), archive.end());
        std::uint32_t start = 0;
        ASSERT_TRUE(StartOf(image, start)) << sections;
        EXPECT_EQ(start, 0x800u) << sections;
    }
}

TEST(FindArchiveStart, RefusesImagesWithoutSignature) {
    Bytes image = MakePeImage(0x80, 2, 0x600, 0x200);
    image[0x81] = 'X';
    std::uint32_t start;
    EXPECT_FALSE(StartOf(image, start));
    EXPECT_FALSE(StartOf(test::ToBytes("short"), start));
    Bytes farHeader = MakePeImage(0x80, 2, 0x600, 0x200);
    Put32(farHeader, 60, 0x7FFFFFF0);
    EXPECT_FALSE(StartOf(farHeader, start));
}

TEST(FindArchiveStart, ElfImageEndsWhereItsHeadersSay) {
    Bytes self = test::ReadBytes("/proc/self/exe");
    std::uint32_t start = 0;
    ASSERT_TRUE(StartOf(self, start));
    EXPECT_EQ(start, self.size());
    Bytes withArchive = self;
    withArchive.insert(withArchive.end(), 100, 0xAA);
    ASSERT_TRUE(StartOf(withArchive, start));
    EXPECT_EQ(start, self.size());
}

}  // namespace
}  // namespace kestrane
