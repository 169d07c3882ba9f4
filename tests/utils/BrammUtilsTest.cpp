/*
 * Unit tests for small helpers: dotted-field extraction, hex digit and pair parsing,
 * zero-terminated buffers, file sizes and line appending, the temp folder and thread count, and
 * the zip routines. Each test works inside its own tTempDir, whose / operator and Write give paths
 * and files under it. ZipFolder is checked for round trips, for adding to an existing archive, for
 * cleanup after failure (including a simulated full disk) and for the problem text it returns.
 * UnzipArchive is checked for refusing entries that would land outside its target, and
 * ArchiveMatchesFolder for naming what differs between an archive and its folder.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BrammUtils.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

struct tFieldCase {
    const char* Text;
    int N;
    const char* Expected;
};

TEST(ExtractField, FieldsOfDottedTexts) {
    const tFieldCase cases[] = {
        {"2.5.0.0", 4, "0"},  {"2.5", 3, ""},       {"1.10.0.2", 1, "1"}, {"1.10.0.2", 2, "10"},
        {"1.10.0.2", 3, "0"}, {"1.10.0.2", 4, "2"}, {"1.10.0.2", 5, ""},  {"1..3", 2, ""},
        {"1..3", 3, "3"},     {"abc", 1, "abc"},    {"abc", 2, ""},       {"1.2", 0, ""},
        {"1.2", -1, ""},      {"", 1, ""},          {".5", 1, ""},        {"5.", 2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractField(c.Text, c.N, '.'), c.Expected) << c.Text << " field " << c.N;
}

TEST(HexDigits, PairsAndDigits) {
    // HexPairToByte reads the first two characters in either case: a single character or an empty
    // text gives 0, and anything after the pair is ignored, so "FFx" is 255.
    EXPECT_EQ(HexPairToByte("7f"), 127);
    EXPECT_EQ(HexPairToByte("7F"), 127);
    EXPECT_EQ(HexPairToByte("A"), 0);
    EXPECT_EQ(HexPairToByte(""), 0);
    EXPECT_EQ(HexPairToByte("FFx"), 255);
    for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(HexDigitValue(c), c - '0');
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(HexDigitValue(char('A' + i)), 10 + i);
        EXPECT_EQ(HexDigitValue(char('a' + i)), 10 + i);
    }
    EXPECT_EQ(HexDigitValue('G'), 16);  // not rejected, just another value
}

TEST(AnsiBufferToString, StopsAtFirstZero) {
    const uint8_t buffer[12] = {'A', 'B', 0, 'C', 'D'};
    // The length caps the read even though the rest of the 12-byte buffer is zero, a negative
    // length gives an empty string, and bytes above 0x7F pass through unchanged.
    EXPECT_EQ(AnsiBufferToString(buffer, 12), "AB");
    EXPECT_EQ(AnsiBufferToString(buffer, 1), "A");
    EXPECT_EQ(AnsiBufferToString(buffer, 0), "");
    EXPECT_EQ(AnsiBufferToString(buffer, -3), "");
    const uint8_t latin[2] = {0xE9, 0x41};
    EXPECT_EQ(AnsiBufferToString(latin, 2), std::string("\xE9"
                                                        "A"));
}

TEST(FileSizeByName, AbsentEmptyAndFilled) {
    tTempDir dir;
    // -1 marks a file that does not exist, distinct from 0 for an empty one.
    EXPECT_EQ(FileSizeByName(dir / "absent.bin"), -1);
    EXPECT_EQ(FileSizeByName(dir.Write("empty.bin", "")), 0);
    EXPECT_EQ(FileSizeByName(dir.Write("five.bin", "12345")), 5);
}

TEST(AppendLineToFile, CreatesAppendsAndNeverFails) {
    tTempDir dir;
    const std::string log = dir / "log.txt";
    // Each line ends with CR LF; true appends and false starts the file over.
    AppendLineToFile(log, "first", true);
    AppendLineToFile(log, "second", true);
    EXPECT_EQ(ReadFileText(log), "first\r\nsecond\r\n");
    AppendLineToFile(log, "fresh", false);
    EXPECT_EQ(ReadFileText(log), "fresh\r\n");
    // Neither an empty path nor a missing folder throws or creates anything.
    AppendLineToFile("", "nowhere", true);
    AppendLineToFile(dir / "no/such/folder/log.txt", "lost", true);  // swallowed
}

TEST(Folders, TempFolderEndsWithSeparatorAndThreadsAreCounted) {
    EXPECT_EQ(GetTempFolder().back(), '/');
    EXPECT_GE(CountProcessThreads(), 1);
}

class ZipFolderTest : public ::testing::Test {
  protected:
    tTempDir Dir;
    // The folder to zip, under the test's temp directory; FillSource creates it with one file in a
    // subfolder.
    std::string Source() { return (Dir.Path / "VELDBFiles_1").string(); }
    void FillSource() {
        Dir.Write("VELDBFiles_1/Settings_PIC.DAT", std::string(1024, 'S'));
        Dir.Write("VELDBFiles_1/Cache_PIC.DAT", std::string(65536, 'C'));
        Dir.Write("VELDBFiles_1/logs/run.log", "line\r\n");
    }
};

TEST_F(ZipFolderTest, NewArchiveHoldsEveryFileAndUnzipsBack) {
    FillSource();
    const std::string archive = Dir / "db.zip";
    // Entries are stored relative to the folder, so they unpack at the root of out and the
    // subfolder keeps its path.
    ASSERT_TRUE(ZipFolder(archive, Source()));
    const std::string out = Dir / "out";
    ASSERT_TRUE(UnzipArchive(archive, out));
    EXPECT_EQ(ReadFileText(out + "/Settings_PIC.DAT"), std::string(1024, 'S'));
    EXPECT_EQ(ReadFileText(out + "/Cache_PIC.DAT"), std::string(65536, 'C'));
    EXPECT_EQ(ReadFileText(out + "/logs/run.log"), "line\r\n");
}

TEST_F(ZipFolderTest, EmptyFolderLeavesTheTwentyFourByteEmptyArchive) {
    fs::create_directories(Source());
    const std::string archive = Dir / "empty.zip";
    ASSERT_TRUE(ZipFolder(archive, Source()));
    const std::string bytes = ReadFileText(archive);
    // Size checked first so the comparisons below look at the whole file.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 4), "PK\x05\x06");
    EXPECT_EQ(bytes.substr(4), std::string(20, '\0'));
}

TEST_F(ZipFolderTest, ExistingArchiveGainsTheFolderItems) {
    Dir.Write("first/a.txt", "alpha");
    const std::string archive = Dir / "db.zip";
    // The second call opens this archive and adds to it, so entries from both folders come back.
    ASSERT_TRUE(ZipFolder(archive, (Dir.Path / "first").string()));
    FillSource();
    ASSERT_TRUE(ZipFolder(archive, Source()));
    const std::string out = Dir / "out";
    ASSERT_TRUE(UnzipArchive(archive, out));
    EXPECT_EQ(ReadFileText(out + "/a.txt"), "alpha");
    EXPECT_EQ(ReadFileText(out + "/Settings_PIC.DAT"), std::string(1024, 'S'));
}

TEST_F(ZipFolderTest, FailedArchiveIsNotLeftBehind) {
    FillSource();
    // One output path has no folder and one source is absent; in both cases no archive file may
    // remain.
    EXPECT_FALSE(ZipFolder(Dir / "no/such/folder/db.zip", Source()));
    EXPECT_FALSE(fs::exists(Dir / "no/such/folder/db.zip"));
    EXPECT_FALSE(ZipFolder(Dir / "missing-source.zip", Dir / "nothing-here"));
    EXPECT_FALSE(fs::exists(Dir / "missing-source.zip"));
    // A file in the way that is not an archive stays as it was and the call fails.
    const std::string notZip = Dir.Write("notzip.zip", "this is no archive");
    EXPECT_FALSE(ZipFolder(notZip, Source()));
    EXPECT_EQ(ReadFileText(notZip), "this is no archive");
}

// A disk that fills while the archive is written: the call fails saying so, and neither the
// archive nor libzip's temporary file is left behind to pass for one.
TEST_F(ZipFolderTest, AFullDiskLeavesNoArchiveAndSaysWhy) {
    // 256 KiB of pseudo-random bytes, so compression cannot bring the archive under the 128 KiB
    // limit set below.
    std::string noise(256 * 1024, '\0');
    uint32_t x = 12345;
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);  // does not compress
    Dir.Write("VELDBFiles_1/Flash_PIC.DAT", noise);
    fs::create_directories(Dir / "out");
    std::string problem;
    {
        // The largest file the process may write, as a disk with that much room allows; SIGXFSZ
        // ignored so that the write fails with EFBIG instead of ending the process.
        rlimit saved{};
        // The old limit and signal disposition are restored right after the call, so the rest of
        // the process is unaffected.
        getrlimit(RLIMIT_FSIZE, &saved);
        const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = 128 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        EXPECT_FALSE(ZipFolder(Dir / "out/db.zip", Source(), problem));
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, handler);
    }
    // "File too large" is the system's text for EFBIG, which the write hits at the limit.
    EXPECT_NE(problem.find("File too large"), std::string::npos) << problem;
    // Neither the archive nor any temporary file from libzip may remain in out.
    EXPECT_TRUE(fs::is_empty(Dir / "out"));
    // Once the limit is lifted the same call succeeds and clears the problem text left by the
    // failure.
    EXPECT_TRUE(ZipFolder(Dir / "out/db.zip", Source(), problem));  // with room again
    EXPECT_EQ(problem, "");
}

TEST_F(ZipFolderTest, AFolderThatIsGoneIsNamed) {
    std::string problem;
    // The source folder was never created in this test.
    EXPECT_FALSE(ZipFolder(Dir / "db.zip", Source(), problem));
    EXPECT_EQ(problem, "the folder " + Source() + " is gone");
    EXPECT_FALSE(fs::exists(Dir / "db.zip"));
}

TEST(UnzipArchive, RefusesEntriesOutsideTheFolder) {
    const char* hostile[] = {"../evil.txt", "/tmp/veltra-absolute.txt", "a/../../evil.txt", "..\\evil.txt"};
    for (const char* name : hostile) {
        // A fresh directory per name, so a file left by an earlier name cannot affect the next.
        tTempDir dir;
        const std::string archive = dir / "bad.zip";
        int error = 0;
        zip_t* z = zip_open(archive.c_str(), ZIP_CREATE, &error);
        ASSERT_NE(z, nullptr);
        // libzip reads these buffers only at zip_close and does not copy or free them, so they
        // must stay valid until then.
        static const char good[] = "fine", bad[] = "evil";
        zip_file_add(z, "good.txt", zip_source_buffer(z, good, 4, 0), 0);
        // Asserting that libzip accepted the name ensures the refusal below comes from
        // UnzipArchive.
        ASSERT_GE(zip_file_add(z, name, zip_source_buffer(z, bad, 4, 0), 0), 0) << name;
        ASSERT_EQ(zip_close(z), 0);

        const std::string target = dir / "target";
        EXPECT_FALSE(UnzipArchive(archive, target)) << name;
        EXPECT_FALSE(fs::exists(dir / "evil.txt")) << name;
        EXPECT_FALSE(fs::exists("/tmp/veltra-absolute.txt")) << name;
        // good.txt comes before the hostile entry, so the archive must be refused before anything
        // is extracted.
        EXPECT_FALSE(fs::exists(target + "/good.txt")) << "nothing is written from a refused archive";
    }
}

TEST(UnzipArchive, NotAZipFails) {
    tTempDir dir;
    EXPECT_FALSE(UnzipArchive(dir.Write("junk.zip", "PK but not really"), dir / "out"));
    // A file that starts like an archive and a file that does not exist both fail.
    EXPECT_FALSE(UnzipArchive(dir / "absent.zip", dir / "out"));
}

class ArchiveCheckTest : public ::testing::Test {
  protected:
    tTempDir Dir;
    // The archive sits beside the folder with ".zip" appended; SetUp builds it from three files,
    // one of them a 64 KiB pattern of i * 7.
    std::string Folder = Dir / "VELDBFiles_1";
    std::string Archive = Folder + ".zip";
    void SetUp() override {
        Dir.Write("VELDBFiles_1/Settings_PIC.DAT", std::string(1024, '\x5A'));
        std::string fram(65536, 0);
        for (size_t i = 0; i < fram.size(); ++i) fram[i] = char(i * 7);
        Dir.Write("VELDBFiles_1/Cache_PIC.DAT", fram);
        Dir.Write("VELDBFiles_1/VeltraUtility_3_01012027_101010.log", "log\r\n");
        ASSERT_TRUE(ZipFolder(Archive, Folder));
    }
    std::string Check() {
        std::string problem;
        // Empty means a match; otherwise the text names what differs.
        return ArchiveMatchesFolder(Archive, Folder, problem) ? "" : problem;
    }
};

TEST_F(ArchiveCheckTest, AnArchiveOfTheFolderMatches) {
    EXPECT_EQ(Check(), "");
}

TEST_F(ArchiveCheckTest, AFileTheArchiveLacksIsNamed) {
    // Written after the archive was made, so only the folder has it.
    Dir.Write("VELDBFiles_1/Flash_PIC.DAT", "late");
    EXPECT_EQ(Check(), "the archive " + Archive + " lacks Flash_PIC.DAT");
}

TEST_F(ArchiveCheckTest, AFileOfTheSameSizeButOtherContentDoesNotMatch) {
    std::string fram = ReadFileText(Folder + "/Cache_PIC.DAT");
    // Flips one bit, so the size stays the same and only the content differs.
    fram[40000] ^= 1;
    Dir.Write("VELDBFiles_1/Cache_PIC.DAT", fram);
    EXPECT_EQ(Check(), "the archive " + Archive + " holds Cache_PIC.DAT with another size or content");
}

TEST_F(ArchiveCheckTest, ATruncatedOrForeignArchiveFails) {
    const std::string whole = ReadFileText(Archive);
    // Three breakages in turn: half the bytes, text that is not an archive, and no file at all.
    Dir.Write("VELDBFiles_1.zip", whole.substr(0, whole.size() / 2));
    EXPECT_NE(Check(), "");
    Dir.Write("VELDBFiles_1.zip", "PK not an archive");
    EXPECT_NE(Check(), "");
    fs::remove(Archive);
    EXPECT_NE(Check(), "");
}

TEST_F(ArchiveCheckTest, AStoredEntryThatDoesNotDecompressToTheFileFails) {
    // One byte of the stored data flipped inside the archive: the directory still claims the right
    // size and CRC, so only reading the entry back shows it.
    std::string zip = ReadFileText(Archive);
    const size_t at = zip.find("PK\x03\x04");
    ASSERT_NE(at, std::string::npos);
    // The offset skips the 30-byte fixed part of the first local header, which starts with the
    // signature searched for above.
    zip[at + 30 + 40] ^= 0x55;
    Dir.Write("VELDBFiles_1.zip", zip);
    EXPECT_NE(Check(), "");
}
