#include "format/read/archive_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_support.h"
#include "digest/file_io.h"
#include "format/read/byte_source.h"
#include "format/read/pe_image.h"

namespace kestrane {
namespace {

using test::TempDir;

void Put32(Bytes& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void Put16(Bytes& image, std::size_t at, std::uint32_t value) {
    image[at] = static_cast<unsigned char>(value);
    image[at + 1] = static_cast<unsigned char>(value >> 8);
}

// A minimal PE image: DOS header pointing at the PE header at `header`, an optional header of
// its kind's standard size, and `sections` section headers whose last one says where its raw data
// lies (the others say 0).
Bytes MakePeImage(std::uint32_t header, int sections, std::uint32_t rawPointer,
                  std::uint32_t rawSize, bool plus = false) {
    const std::uint32_t optionalSize = plus ? 240 : 224;
    const std::size_t table = header + 24 + optionalSize;
    Bytes image(std::max<std::size_t>(rawPointer + rawSize, table + 40 * sections), 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 60, header);
    image[header] = 'P';
    image[header + 1] = 'E';
    Put16(image, header + 6, static_cast<std::uint32_t>(sections));
    Put16(image, header + 20, optionalSize);
    Put16(image, header + 24, plus ? 0x20B : 0x10B);
    Put32(image, header + 24 + (plus ? 108 : 92), 16);  // directories
    const std::size_t last = table + 40 * (sections - 1);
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

// 32- and 64-bit images alike, and more sections than a byte counts: the section table is where
// the file header says, with all its entries.
TEST(FindArchiveStart, PeImageEndsAfterTheLastSectionsRawData) {
    for (bool plus : {false, true}) {
        for (int sections : {1, 3, 7, 300}) {
            Bytes image = MakePeImage(0x80, sections, 0x3000, 0x200, plus);
            Bytes archive = test::ToBytes("appended archive");
            image.insert(image.end(), archive.begin(), archive.end());
            std::uint32_t start = 0;
            ASSERT_TRUE(StartOf(image, start)) << sections << " plus " << plus;
            EXPECT_EQ(start, 0x3200u) << sections << " plus " << plus;
        }
    }
}

// What patchbuild asks of an image before it attaches an archive: its kind, a symbol table, a
// signature (the certificate table, a file offset), in both kinds of optional header.
TEST(ReadPeImage, ReadsTheKindSymbolsAndSignature) {
    for (bool plus : {false, true}) {
        Bytes image = MakePeImage(0x80, 2, 0x600, 0x200, plus);
        MemoryBytes plain(image.data(), image.size());
        PeImage pe;
        ASSERT_TRUE(ReadPeImage(plain, pe));
        EXPECT_EQ(pe.plus, plus);
        EXPECT_EQ(pe.sections.size(), 2u);
        EXPECT_FALSE(pe.IsSigned());
        EXPECT_EQ(pe.symbolTableAt, 0u);

        const std::size_t certificates = 0x80 + 24 + (plus ? 112 : 96) + 4 * 8;
        Put32(image, certificates, 0x900);
        Put32(image, certificates + 4, 0x40);
        Put32(image, 0x80 + 12, 0x700);
        MemoryBytes signedImage(image.data(), image.size());
        ASSERT_TRUE(ReadPeImage(signedImage, pe));
        EXPECT_TRUE(pe.IsSigned()) << plus;
        EXPECT_EQ(pe.Directory(PeDirectory::kCertificates).address, 0x900u);
        EXPECT_EQ(pe.symbolTableAt, 0x700u);
    }
    // A table of directories shorter than the certificate's entry: unsigned.
    Bytes few = MakePeImage(0x80, 2, 0x600, 0x200);
    Put32(few, 0x80 + 24 + 92, 4);
    Put32(few, 0x80 + 24 + 96 + 4 * 8 + 4, 0x40);
    MemoryBytes fewBytes(few.data(), few.size());
    PeImage pe;
    ASSERT_TRUE(ReadPeImage(fewBytes, pe));
    EXPECT_FALSE(pe.IsSigned());
    // No section, or a section table past the end: no image.
    Bytes none = MakePeImage(0x80, 1, 0x600, 0x200);
    Put16(none, 0x80 + 6, 0);
    MemoryBytes noneBytes(none.data(), none.size());
    EXPECT_FALSE(ReadPeImage(noneBytes, pe));
    Bytes cut = MakePeImage(0x80, 1, 0x600, 0x200);
    Put16(cut, 0x80 + 6, 60000);
    MemoryBytes cutBytes(cut.data(), cut.size());
    EXPECT_FALSE(ReadPeImage(cutBytes, pe));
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
