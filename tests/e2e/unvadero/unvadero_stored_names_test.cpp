// Stored names outside ASCII are made as themselves on every system: UTF-8 as UTF-8, on
// Windows too, and the fullwidth solidi as the characters they are, not as separators. A
// stored name that is not UTF-8 came from a packer working in a Windows code page: Windows
// reads it in its own, and Linux makes it of the very bytes.

#include "tests/support/e2e.hpp"

namespace vadero::test::unvadero_e2e {
namespace {

const std::string kKatakana =
    "\xe3\x82\xb9\xe3\x83\x86\xe3\x83\xbc\xe3\x82\xb8"
    "1.txt";
const std::string kCafe = "caf\xc3\xa9.txt";
const std::string kBackslash =
    "a\xef\xbc\xbc"
    "b";  // a＼b
const std::string kSlash =
    "c\xef\xbc\x8f"
    "d";  // c／d

HandMadeArchive namedArchive() {
  HandMadeArchive archive;
  archive.file(kKatakana, "katakana");
  archive.file(kCafe, "latin");
  archive.directory("a", 1);
  archive.file("b", "the file b in the directory a");
  archive.file(kBackslash, "a fullwidth reverse solidus");
  archive.file(kSlash, "a fullwidth solidus");
  return archive;
}

TEST(UnvaderoStoredNamesTest, AreMadeAsStored) {
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(namedArchive().bytes(5)));

  const ProcessResult run = unpack({"-v", "-d", scratch.out(), scratch.archive()});

  EXPECT_TRUE(extractedAsExpected(
      run, scratch,
      {0,
       kKatakana + "\n" + kCafe + "\na/\na/b\n" + kBackslash + "\n" + kSlash + "\n",
       "",
       {{kKatakana, "katakana"},
        {kCafe, "latin"},
        {"a/", ""},
        {"a/b", "the file b in the directory a"},
        {kBackslash, "a fullwidth reverse solidus"},
        {kSlash, "a fullwidth solidus"}}}));
}

// PATHs typed outside ASCII name the entries they spell, and -l shows the names as stored.
TEST(UnvaderoStoredNamesTest, CommandLineNamesAreTakenAsTyped) {
  const ExtractionScratch scratch;
  ASSERT_TRUE(scratch.write(namedArchive().bytes(5)));

  const ProcessResult run =
      unpack({"-v", "-d", scratch.out(), scratch.archive(), kKatakana, kBackslash});
  EXPECT_TRUE(extractedAsExpected(
      run, scratch,
      {0,
       kKatakana + "\n" + kBackslash + "\n",
       "",
       {{kKatakana, "katakana"}, {kBackslash, "a fullwidth reverse solidus"}}}));

  EXPECT_TRUE(endedWith(unpack({"-p", scratch.archive(), kCafe}), 0, "latin", ""));
  const ProcessResult list = unpack({"-l", scratch.archive()});
  EXPECT_TRUE(list.exitedWith(0));
  for (const std::string& name : {kKatakana, kCafe, kBackslash, kSlash}) {
    EXPECT_NE(list.out.find(" " + name + "\n"), std::string::npos) << list.out;
  }
}

// "caf\xE9" is café in Windows-1252, the code page of a Windows set up in English, as wine's
// default is.
TEST(UnvaderoStoredNamesTest, ANameNotInUtf8IsReadInTheCodePageOnWindows) {
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.file("caf\xe9-ansi.txt", "packed in a code page");
  ASSERT_TRUE(scratch.write(archive.bytes(1)));

  const ProcessResult run = unpack({"-v", "-d", scratch.out(), scratch.archive()});

  const std::string onDisk = launcherInUse() ? "caf\xc3\xa9-ansi.txt" : "caf\xe9-ansi.txt";
  EXPECT_TRUE(extractedAsExpected(
      run, scratch, {0, "caf\xe9-ansi.txt\n", "", {{onDisk, "packed in a code page"}}}));
}

// Under the Japanese code page (932, which wine takes from LC_ALL), "x\x81" ends in half a
// character and "\xe9." has no second byte: Windows has no spelling of either, and refuses
// them by name (0x81, a C1 byte of no character, shown as an escape) where a conversion
// would have put "?" in their place. Linux makes them of
// their bytes; "ok" is made on both.
TEST(UnvaderoStoredNamesTest, ANameWithNoSpellingIsRefusedByName) {
  const ExtractionScratch scratch;
  HandMadeArchive archive;
  archive.file("x\x81", "half a character");
  archive.file("\xe9.t", "no second byte");
  archive.file("ok", "made");
  ASSERT_TRUE(scratch.write(archive.bytes(3)));

  const ProcessResult run = unpack({"-d", scratch.out(), scratch.archive()},
                                   {.environment = {{"LC_ALL", "ja_JP.UTF-8"}}});

  if (launcherInUse()) {
    const std::string refused =
        ": refused: the name is neither UTF-8 nor text of this "
        "system's code page.\n";
    EXPECT_TRUE(extractedAsExpected(
        run, scratch,
        {1, "", "Error: x\\x81" + refused + "Error: \xe9.t" + refused, {{"ok", "made"}}}));
  } else {
    EXPECT_TRUE(extractedAsExpected(
        run, scratch,
        {0,
         "",
         "",
         {{"x\x81", "half a character"}, {"\xe9.t", "no second byte"}, {"ok", "made"}}}));
  }
}

}  // namespace
}  // namespace vadero::test::unvadero_e2e
