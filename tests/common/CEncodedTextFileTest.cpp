/*
 * Tests how CEncodedTextFile reads files: choosing the encoding from the opening bytes, decoding
 * UTF-8 one byte at a time with replacement characters, splitting lines, handling long lines and
 * odd UTF-16 lengths, and refusing anything but a regular file. Each test writes its fixture bytes
 * into a TempDir. ReadAll opens a file, reads lines until ReadLine returns false, and can report
 * the detected encoding. A parameterised suite covers the line-end rules one case per byte
 * pattern.
 */
#include "CEncodedTextFile.h"
#include "TempDir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

std::vector<std::u16string> ReadAll(const std::string& path, CEncodedTextFile::eEncoding* encoding = nullptr)
{
    CEncodedTextFile file;
    // EXPECT rather than ASSERT lets a failed open still return its lines, so the caller's
    // comparison reports as well.
    EXPECT_TRUE(file.OpenRead(path));
    if (encoding != nullptr)
        *encoding = file.GetEncoding();
    std::vector<std::u16string> lines;
    std::u16string line;
    while (file.ReadLine(line))
        lines.push_back(line);
    return lines;
}

std::string Utf16(std::u16string_view text, bool bigEndian)
{
    // The mark comes first, then each unit as two bytes in the chosen order. For example, u"a"
    // little-endian gives FF FE 61 00.
    std::string bytes = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8);
        const char lo = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

struct LineEndCase {
    const char* name;
    std::string bytes;
    std::vector<std::u16string> lines;
    // Lets gtest show a case by its name rather than its bytes.
    friend void PrintTo(const LineEndCase& value, std::ostream* os) { *os << value.name; }
};

class ALineSplitter : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(ALineSplitter, EndsLinesAsTheLineRulesSay)
{
    TempDir dir;
    EXPECT_EQ(ReadAll(dir.Write("f.txt", GetParam().bytes)), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ALineSplitter,
    ::testing::Values(LineEndCase{"CrLf", "a\r\nb", {u"a", u"b"}}, LineEndCase{"LfCr", "a\n\rb", {u"a", u"b"}},
                      LineEndCase{"CrCr", "a\r\rb", {u"a", u"b"}}, LineEndCase{"LfLf", "a\n\nb", {u"a", u"b"}},
                      LineEndCase{"LoneCr", "a\rb", {u"a", u"b"}}, LineEndCase{"LoneLf", "a\nb", {u"a", u"b"}},
                      LineEndCase{"CrLfCrLfEnclosesEmptyLine", "a\r\n\r\nb", {u"a", u"", u"b"}},
                      LineEndCase{"TrailingLineEndAddsNoLine", "a\r\n", {u"a"}},
                      LineEndCase{"LastLineWithoutEnd", "x=1", {u"x=1"}}, LineEndCase{"EmptyFile", "", {}},
                      LineEndCase{"OnlyLineEnds", "\r\n\r\n", {u"", u""}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AnEncodedTextFile, RecognisesEachByteOrderMarkAndReadsTheSameLines)
{
    TempDir dir;
    const std::u16string text = u"IP=127.0.0.1\r\nPort=31850\r\nPlane0=5_UtD";
    const std::vector<std::u16string> expected{u"IP=127.0.0.1", u"Port=31850", u"Plane0=5_UtD"};
    CEncodedTextFile::eEncoding encoding{};
    // Without a mark, the file is expected to be reported as ANSI.
    EXPECT_EQ(ReadAll(dir.Write("ansi", "IP=127.0.0.1\r\nPort=31850\r\nPlane0=5_UtD"), &encoding), expected);
    EXPECT_EQ(encoding, CEncodedTextFile::eEncodingAnsi);
    EXPECT_EQ(ReadAll(dir.Write("utf8", "\xEF\xBB\xBFIP=127.0.0.1\r\nPort=31850\r\nPlane0=5_UtD"), &encoding),
              expected);
    EXPECT_EQ(encoding, CEncodedTextFile::eEncodingUtf8);
    EXPECT_EQ(ReadAll(dir.Write("le", Utf16(text, false)), &encoding), expected);
    EXPECT_EQ(encoding, CEncodedTextFile::eEncodingUtf16LE);
    EXPECT_EQ(ReadAll(dir.Write("be", Utf16(text, true)), &encoding), expected);
    EXPECT_EQ(encoding, CEncodedTextFile::eEncodingUtf16BE);
}

TEST(AnEncodedTextFile, TakesAnIncompleteUtf8MarkForNarrowText)
{
    TempDir dir;
    CEncodedTextFile::eEncoding encoding{};
    // Two of the three UTF-8 mark bytes are not taken as a mark, so the text is read as narrow.
    const auto lines = ReadAll(dir.Write("f", "\xEF\xBBx"), &encoding);
    EXPECT_EQ(encoding, CEncodedTextFile::eEncodingAnsi);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], std::u16string(u"\uFFFDx"));  // one replacement for the cut sequence
}

TEST(AnEncodedTextFile, DecodesUtf8ByteWiseWithoutLookingAtFollowingBytes)
{
    TempDir dir;
    // A two-byte lead swallows the LF behind it; a stray continuation byte and a four-byte sequence
    // give U+FFFD for each of their bytes.
    const auto lines = ReadAll(dir.Write("f", "\xEF\xBB\xBF\xC3\xA4|\xC3\n|\x80|\xF0\x9F\x98\x80|\xE2\x82\xAC"));
    ASSERT_EQ(lines.size(), 1U);
    // The C3 before the LF takes the LF as its trail byte: ((0xC3 & 0x1F) << 6) | (0x0A & 0x3F) =
    // (3 << 6) | 10 = 0xCA. The line therefore never ends there, and one line is read.
    const std::u16string expected = std::u16string(u"\u00E4|") + static_cast<char16_t>(((0xC3 & 0x1F) << 6) | (0x0A & 0x3F)) +
                                    u"|\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD|\u20AC";
    EXPECT_EQ(lines[0], expected);
}

TEST(AnEncodedTextFile, DecodesNarrowTextAsUtf8WithReplacementForBadBytes)
{
    TempDir dir;
    // Narrow text without a mark is still decoded as UTF-8, and the lone FF becomes one U+FFFD.
    const auto lines = ReadAll(dir.Write("f", "caf\xC3\xA9 \xFF!"));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], std::u16string(u"caf\u00E9 \uFFFD!"));
}

TEST(AnEncodedTextFile, ReadsLinesLongerThanItsBufferAndDropsATruncatedUtf16Unit)
{
    TempDir dir;
    // 5000 characters, which the test name says is longer than the reader's buffer; the line must
    // still come back in one piece.
    const std::string longLine(5000, 'x');
    auto lines = ReadAll(dir.Write("long", longLine + "\r\nend"));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].size(), 5000U);
    EXPECT_EQ(lines[1], u"end");

    std::string utf16 = Utf16(u"ab\ncd", false);
    // The odd byte is dropped with no extra line and no replacement character.
    utf16.push_back('e');  // half a unit
    lines = ReadAll(dir.Write("odd", utf16));
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"ab", u"cd"}));
}

TEST(AnEncodedTextFile, FailsToOpenAMissingFile)
{
    CEncodedTextFile file;
    EXPECT_FALSE(file.OpenRead("/nonexistent/file.ini"));
    std::u16string line;
    // ReadLine on a file that never opened returns false.
    EXPECT_FALSE(file.ReadLine(line));
}

TEST(AnEncodedTextFile, OpensNothingButARegularFile)
{
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        int error;
    };
    // A FIFO without writer must not block the open.
    for (const Case& c : {Case{dir.Path(), EISDIR}, Case{fifo, EINVAL}, Case{"/dev/null", EINVAL}}) {
        CEncodedTextFile file;
        EXPECT_FALSE(file.OpenRead(c.path)) << c.path;
        EXPECT_EQ(file.LastError(), c.error) << c.path;
        EXPECT_FALSE(file.IsOpen());
    }
    // A fresh object opening a regular file shows that the checks do not reject ordinary files.
    CEncodedTextFile file;
    ASSERT_TRUE(file.OpenRead(dir.Write("a.ini", "x\n")));
    std::u16string line;
    EXPECT_TRUE(file.ReadLine(line));
    EXPECT_EQ(line, u"x");
}

} // namespace
