// Run-time utilities: Format, dates, string lists, streams, ini files in code page 936, the
// registry, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IniFiles.h"
#include "Registry.h"
#include "Streams.h"
#include "Strings.h"
#include "SysUtils.h"
#include "Threads.h"

using namespace kivo;

namespace {

// Builds a file or folder name in the temporary folder with the process id appended, so test
// processes running side by side never share files. For example, L"walk" in process 1234 becomes
// "<temp>walk_1234". The id comes after any extension, so "list.txt" ends as "list.txt_1234".
std::wstring TempPath(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  ::GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name + L"_" + std::to_wstring(::GetCurrentProcessId());
}
// Loads the whole file into a memory stream and copies its bytes unchanged, so tests compare the
// exact encoding on disk: code page, byte-order mark and line ends.
std::string ReadBytes(const std::wstring& path) {
  TMemoryStream m;
  m.LoadFromFile(path);
  return std::string(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
}
// Opens the file with fmCreate and writes the bytes as given. The later tests rely on this
// replacing whatever the file held, since they rewrite the same path and then expect exactly these
// bytes.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  TFileStream f(path, fmCreate);
  f.WriteBuffer(bytes.data(), static_cast<long>(bytes.size()));
}

// One Format case: the format string, its arguments and the text expected. TFormatArg lets
// integers, doubles, wide strings and characters share one vector.
struct FormatCase {
  const wchar_t* format;
  std::vector<TFormatArg> args;
  const wchar_t* expected;
};

TEST(Format, FollowsTheLibraryConventions) {
  // Covers width and alignment ("%5d" pads left, "%-5d" pads right, to five columns), precision on
  // integers ("%.3d" with -5 gives "-005", the sign outside the digits), "%x" of -1 as its
  // unsigned 32-bit value, index specifiers ("%1:s" takes the second argument), "%n" with
  // thousands separators, and "%%" as a literal percent sign.
  std::vector<FormatCase> cases = {
      {L"ControlOfs%.8X%.8X", {0x400000u, 0x2Au}, L"ControlOfs004000000000002A"},
      {L"%d items", {42}, L"42 items"},
      {L"%5d|%-5d|", {7, 7}, L"    7|7    |"},
      {L"%.3d", {-5}, L"-005"},
      {L"%x", {-1}, L"ffffffff"},
      {L"%s=%s", {L"Key", std::wstring(L"值")}, L"Key=值"},
      {L"%1:s %0:s", {L"b", L"a"}, L"a b"},
      {L"%.2f", {3.14159}, L"3.14"},
      {L"%n", {1234567.5}, L"1,234,567.50"},
      {L"%u", {4000000000u}, L"4000000000"},
      {L"100%%", {}, L"100%"},
      {L"%c%c", {L'O', L'K'}, L"OK"},
  };
  // Streaming c.format names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(FormatArgs(c.format, c.args), c.expected) << c.format;
  // A type that does not fit its specifier, too few arguments and an unknown conversion character
  // each raise EConvertError rather than producing text.
  EXPECT_THROW(Format(L"%d", L"text"), EConvertError);
  EXPECT_THROW(Format(L"%s %s", L"one"), EConvertError);
  EXPECT_THROW(Format(L"%q", 1), EConvertError);
}

TEST(Conversions, IntegersAndCodePages) {
  // StrToInt trims surrounding spaces, reads "$" and "0x" as hexadecimal, and takes INT32_MIN
  // exactly. Trailing letters, an empty string and values past 32 bits raise EConvertError.
  EXPECT_EQ(StrToInt(L" 12 "), 12);
  EXPECT_EQ(StrToInt(L"-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt(L"$FF"), 255);
  EXPECT_EQ(StrToInt(L"0x10"), 16);
  EXPECT_THROW(StrToInt(L"12a"), EConvertError);
  EXPECT_THROW(StrToInt(L""), EConvertError);
  EXPECT_THROW(StrToInt(L"99999999999"), EConvertError);
  // StrToIntDef answers the default instead of raising.
  EXPECT_EQ(StrToIntDef(L"x", 7), 7);
  // IntToHex pads with zeros to the digit count given and uses upper-case digits.
  EXPECT_EQ(IntToHex(0x2B2B2B, 8), L"002B2B2B");
  // code page 936 both ways, whatever the process uses
  std::string gbk = WideToAnsi(L"摄像头", 936);
  // The bytes are compared exactly, so a conversion that fell back on the process's own code page
  // would fail here.
  EXPECT_EQ(gbk, "\xC9\xE3\xCF\xF1\xCD\xB7");
  EXPECT_EQ(AnsiToWide(gbk, 936), L"摄像头");
  // Only the last name part gives the extension, so the dot in the "a.b" folder is passed over,
  // and the case of the extension is kept.
  EXPECT_EQ(ExtractFileExt(L"C:\\a.b\\pic.JPEG"), L".JPEG");
  EXPECT_EQ(ExtractFilePath(L"C:\\dir\\file.ini"), L"C:\\dir\\");
  // ChangeFileExt replaces the extension together with its dot.
  EXPECT_EQ(ChangeFileExt(L"C:\\dir\\kivoapp.exe", L".ini"), L"C:\\dir\\kivoapp.ini");
}

TEST(Dates, NowCountsDaysFrom18991230AndFormats) {
  // Dates count whole days from 1899-12-30 as day 0. 2000-01-01 is day 36526, and a time of day is
  // added as a fraction of a day.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  TDateTime dt = EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 7);
  int y, m, d, h, n, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, s, ms);
  // Comparing all seven fields as vectors reports every one of them in a single failure message.
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, ms}), (std::vector<int>{2024, 2, 29, 13, 5, 9, 7}));
  // "nn" is minutes and "zzz" is zero-padded milliseconds, so 7 ms prints as "007".
  EXPECT_EQ(FormatDateTime(L"yyyy-mm-dd hh:nn:ss.zzz", dt), L"2024-02-29 13:05:09.007");
  EXPECT_EQ(FormatDateTime(L"yymmdd_hhmmss", dt), L"240229_130509");
  // Unpadded "d", "m" and "h", with "am/pm", give the 12-hour clock, so hour 13 prints as "1 pm".
  // The quoted "at" is copied literally, and "dddd" is the full day name.
  EXPECT_EQ(FormatDateTime(L"d/m/yy h:mm am/pm \"at\" dddd", dt), L"29/2/24 1:05 pm at Thursday");
  // 2023 is not a leap year, so February 29 is refused with EConvertError.
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  // Only the year and month are checked against the system's local time, so a day boundary between
  // the two reads does not fail the test.
  TDateTime now = Now();
  DecodeDate(now, y, m, d);
  EXPECT_EQ(y, st.wYear);
  EXPECT_EQ(m, st.wMonth);
}

TEST(Files, FolderWalksAndTheCommandLine) {
  std::wstring dir = TempPath(L"walk") + L"\\";
  // ForceDirectories makes every missing level of the path, here both "sub" and "deeper".
  ASSERT_TRUE(ForceDirectories(dir + L"sub\\deeper"));
  for (const wchar_t* n : {L"a.jpg", L"b.JPG", L"c.bmp"}) {
    // Each stream makes an empty file and closes it when the loop body ends.
    TFileStream f(dir + n, fmCreate);
  }
  std::vector<std::wstring> found;
  TSearchRec rec;
  // FindFirst answers 0 while it finds a match, and the loop goes on until FindNext answers
  // non-zero. The "*.jpg" pattern also matches "b.JPG", so names are lowered before sorting for
  // the comparison.
  for (int r = FindFirst(dir + L"*.jpg", faAnyFile, rec); r == 0; r = FindNext(rec)) found.push_back(LowerCase(rec.Name));
  FindClose(rec);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::wstring>{L"a.jpg", L"b.jpg"}));
  // without faDirectory folders are left out
  found.clear();
  // An attribute mask of 0 leaves out folders, so "sub", "." and ".." are not counted, which
  // leaves the three files.
  for (int r = FindFirst(dir + L"*", 0, rec); r == 0; r = FindNext(rec)) found.push_back(rec.Name);
  FindClose(rec);
  EXPECT_EQ(found.size(), 3u);
  // A pattern that matches nothing answers ERROR_FILE_NOT_FOUND, not 0.
  EXPECT_EQ(FindFirst(dir + L"*.none", faAnyFile, rec), ERROR_FILE_NOT_FOUND);
  // Files go first, then folders from the deepest up, because RemoveDirectoryW only removes empty
  // folders.
  for (const wchar_t* n : {L"a.jpg", L"b.JPG", L"c.bmp"}) ::DeleteFileW((dir + n).c_str());
  ::RemoveDirectoryW((dir + L"sub\\deeper").c_str());
  ::RemoveDirectoryW((dir + L"sub").c_str());
  ::RemoveDirectoryW(dir.c_str());

  EXPECT_EQ(LowerCase(ExtractFileName(ParamStr(0))), L"gui_utils_test.exe");
  ASSERT_GE(ParamCount(), 1);  // the test runner passes the test's filter
  // rfind with a start position of 0 tests whether the string begins with the prefix.
  EXPECT_EQ(ParamStr(1).rfind(L"--gtest", 0), 0u);
  // An index past the last parameter answers an empty string rather than raising.
  EXPECT_EQ(ParamStr(ParamCount() + 1), L"");
}

TEST(Random, SameSeedSameSequence) {
  // RandSeed is the global generator's state, so setting it back to the same value replays the
  // same sequence.
  RandSeed = 12345;
  std::vector<int> a, b;
  for (int i = 0; i < 20; ++i) a.push_back(Random(100));
  RandSeed = 12345;
  for (int i = 0; i < 20; ++i) b.push_back(Random(100));
  EXPECT_EQ(a, b);
  for (int v : a) {
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 100);
  }
  // The two halves differing shows that the generator is not stuck on a short cycle.
  EXPECT_NE(std::vector<int>(a.begin(), a.begin() + 10), std::vector<int>(a.begin() + 10, a.end()));
}

TEST(Random, OwnGeneratorFollowsTheSameSequenceWithoutTouchingTheGlobalSeed) {
  RandSeed = 777;
  std::vector<int> global;
  for (int i = 0; i < 20; ++i) global.push_back(Random(1000));
  // The global seed is changed before the own generator runs. If it still reads 4242 afterwards,
  // g.Random neither read nor wrote it.
  RandSeed = 4242;
  TRandomGenerator g;
  g.Seed = 777;
  std::vector<int> own;
  for (int i = 0; i < 20; ++i) own.push_back(g.Random(1000));
  EXPECT_EQ(own, global);
  EXPECT_EQ(RandSeed, 4242u);
  // Random(0) answers 0 instead of failing.
  EXPECT_EQ(g.Random(0), 0);
}

TEST(StringList, NamesValuesObjectsSortingAndText) {
  TStringList l;
  int changes = 0;
  l.OnChange = [&](TObject*) { ++changes; };
  l.Add(L"Name=摄像头");
  l.Add(L"Index=2");
  l.AddObject(L"Obj", &l);
  // OnChange fires once for each Add and AddObject.
  EXPECT_EQ(changes, 3);
  // Name lookup ignores case, so "name" finds "Name".
  EXPECT_EQ(l.Values(L"name"), L"摄像头");
  EXPECT_EQ(l.Names(1), L"Index");
  EXPECT_EQ(l.Objects(2), &l);
  l.SetValue(L"Index", L"3");
  EXPECT_EQ(l[1], L"Index=3");
  // Setting a value to empty removes the whole item, so the count drops from 3 to 2.
  l.SetValue(L"Index", L"");
  EXPECT_EQ(l.Count(), 2);
  l.BeginUpdate();
  l.Add(L"x");
  l.Add(L"y");
  int during = changes;
  l.EndUpdate();
  // BeginUpdate holds back OnChange while items are added, and EndUpdate fires it once.
  EXPECT_EQ(changes, during + 1);  // one change for the whole update
  EXPECT_THROW(l.Get(10), EStringListError);

  // comma text quotes what needs it and reads back the same items
  TStringList c;
  c.Add(L"plain");
  c.Add(L"with space");
  c.Add(L"quo\"te");
  c.Add(L"");
  std::wstring text = c.CommaText();
  // Items with spaces or quotes are quoted, and an inner quote is doubled. The empty item leaves
  // nothing after the final comma, yet still reads back as an item.
  EXPECT_EQ(text, L"plain,\"with space\",\"quo\"\"te\",");
  TStringList back;
  back.SetCommaText(text);
  EXPECT_EQ(back.ToVector(), c.ToVector());

  // sorted lists find by binary search and handle duplicates as told
  TStringList s;
  s.SetSorted(true);
  for (const wchar_t* v : {L"pear", L"Apple", L"fig", L"apple"}) s.Add(v);
  // A sorted list compares without case, so "apple" counts as a duplicate of "Apple". By default
  // the duplicate is ignored and the first one stays.
  EXPECT_EQ(s.ToVector(), (std::vector<std::wstring>{L"Apple", L"fig", L"pear"}));
  s.Duplicates = TDuplicates::dupError;
  EXPECT_THROW(s.Add(L"FIG"), EStringListError);
  EXPECT_EQ(s.IndexOf(L"PEAR"), 2);
  // Insert at a position is refused on a sorted list, because it could break the order.
  EXPECT_THROW(s.Insert(0, L"z"), EStringListError);

  // text splits at any line end; files keep code page 936
  TStringList t;
  t.SetText(L"a\r\nb\nc\rd");
  // CR LF, LF alone and CR alone each end a line, giving four items.
  EXPECT_EQ(t.Count(), 4);
  t.Add(L"相册");
  std::wstring path = TempPath(L"list.txt");
  t.SaveToFile(path);
  // SaveToFile ends every line with CR LF, including the last, and writes the text as
  // code-page-936 bytes.
  EXPECT_EQ(ReadBytes(path), "a\r\nb\r\nc\r\nd\r\n\xCF\xE0\xB2\xE1\r\n");
  TStringList u;
  u.LoadFromFile(path);
  EXPECT_EQ(u.ToVector(), t.ToVector());
  ::DeleteFileW(path.c_str());
}

TEST(StringList, OwnedObjectsAreFreedWithTheList) {
  struct TCounted : TObject {
    explicit TCounted(int* c) : count(c) {}
    ~TCounted() override { ++*count; }
    int* count;
  };
  int freed = 0;
  {
    TStringList l;
    l.OwnsObjects = true;
    l.AddObject(L"a", new TCounted(&freed));
    l.AddObject(L"b", new TCounted(&freed));
    l.AddObject(L"c", new TCounted(&freed));
    // With OwnsObjects, Delete frees that item's object at once, and the list frees the remaining
    // two when it goes, so the count reaches 3.
    l.Delete(0);
    EXPECT_EQ(freed, 1);
  }
  EXPECT_EQ(freed, 3);
}

TEST(StringList, MoveKeepsTheOwnedObject) {
  struct TCounted : TObject {
    explicit TCounted(int* c) : count(c) {}
    ~TCounted() override { ++*count; }
    int* count;
  };
  int freed = 0;
  {
    TStringList l;
    l.OwnsObjects = true;
    TCounted* a = new TCounted(&freed);
    l.AddObject(L"a", a);
    l.AddObject(L"b", new TCounted(&freed));
    l.AddObject(L"c", new TCounted(&freed));
    // Moving index 0 to index 2 carries the object along with its string and frees nothing.
    l.Move(0, 2);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(l.ToVector(), (std::vector<std::wstring>{L"b", L"c", L"a"}));
    EXPECT_EQ(l.GetObject(2), a);
    // A target index equal to Count is out of range and raises.
    EXPECT_THROW(l.Move(0, 3), EStringListError);
    // a sorted list refuses before it loses the item
    l.SetSorted(true);
    EXPECT_THROW(l.Move(0, 1), EStringListError);
    // Turning sorting on re-sorts the items to a, b, c. Move then raises and the items and objects
    // are as they were.
    EXPECT_EQ(l.ToVector(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 3);
}

TEST(Streams, MemoryStreamPositionsBeyondMemory) {
  TMemoryStream m;
  const char data[] = "0123456789";
  m.WriteBuffer(data, 10);
  // a position past 4 GiB stays what it is (no wrap onto the data on 32-bit targets)
  const int64_t beyond = (int64_t(1) << 32) + 4;
  // Seeking past the end answers the exact 64-bit position, and a read there answers 0 bytes.
  EXPECT_EQ(m.Seek(beyond, TSeekOrigin::soBeginning), beyond);
  EXPECT_EQ(m.Position(), beyond);
  char buf[4] = {};
  EXPECT_EQ(m.Read(buf, 4), 0);
  // a write no memory can hold fails as a write error and leaves the data alone
  m.Seek(INT64_MAX - 4, TSeekOrigin::soBeginning);
  // At INT64_MAX - 4, a 10-byte write would pass the largest position, so it raises EWriteError.
  EXPECT_THROW(m.WriteBuffer(data, 10), EWriteError);
  // Seeking INT64_MAX further from INT64_MAX - 4 stops at INT64_MAX instead of wrapping to a
  // negative value.
  EXPECT_EQ(m.Seek(INT64_MAX, TSeekOrigin::soCurrent), INT64_MAX);  // saturates, no overflow
  EXPECT_THROW(m.WriteBuffer(data, 1), EWriteError);
  EXPECT_EQ(m.Size(), 10);
  EXPECT_THROW(m.SetSize(-1), EStreamError);
  EXPECT_EQ(m.Size(), 10);
  m.SetPosition(8);
  m.WriteBuffer(data, 4);
  // At position 8, four bytes replace the last two and extend the stream by two: "01234567"
  // followed by "0123", 12 bytes in all.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size()), "012345670123");
}

TEST(Streams, MemoryAndFileStreamsMoveBytes) {
  TMemoryStream m;
  const char data[] = "0123456789";
  m.WriteBuffer(data, 10);
  EXPECT_EQ(m.Size(), 10);
  m.SetPosition(4);
  char buf[4] = {};
  m.ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  // Position is now 7 with 3 bytes left, and ReadBuffer raises EReadError rather than reading
  // fewer bytes than asked.
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);  // only 3 left
  std::wstring path = TempPath(L"stream.bin");
  m.SaveToFile(path);
  TFileStream f(path, fmOpenRead);
  EXPECT_EQ(f.Size(), 10);
  TMemoryStream copy;
  // The count 0 copies the whole source stream, all 10 bytes.
  copy.CopyFrom(f, 0);
  EXPECT_EQ(copy.Bytes(), m.Bytes());
  EXPECT_THROW(TFileStream(path + L".missing", fmOpenRead), EFOpenError);
  ::DeleteFileW(path.c_str());
}

TEST(IniFile, ChineseSectionsAndValuesRoundTripByteExactInCodePage936) {
  std::wstring path = TempPath(L"kivo.ini");
  // a file as the system writes it: GBK text, comments, values in a chosen order
  std::string original =
      "; \xD7\xA2\xCA\xCD\r\n"                           // "; 注释"
      "[System]\r\n"
      "AutoStart=1\r\n"
      "Quoted = \"kept as written\"\r\n"
      "Zeta=last\r\n"
      "Alpha=first\r\n"
      "\r\n"
      "[\xCF\xE0\xB2\xE1]\r\n"                           // [相册]
      "\xC3\xFB\xB3\xC6=\xCE\xD2\xB5\xC4\xD5\xD5\xC6\xAC\r\n";  // 名称=我的照片
  // Raw bytes are written, so the ini reader sees the file exactly as the system would leave it.
  WriteBytes(path, original);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString(L"相册", L"名称", L""), L"我的照片");
  EXPECT_TRUE(ini.ReadBool(L"System", L"AutoStart", false));
  TStringList keys;
  ini.ReadSection(L"System", keys);
  // Keys come back in file order, not sorted.
  EXPECT_EQ(keys.ToVector(), (std::vector<std::wstring>{L"AutoStart", L"Quoted", L"Zeta", L"Alpha"}));
  // Spaces around "=" are trimmed and the surrounding quotes are removed when the value is read.
  EXPECT_EQ(ini.ReadString(L"System", L"Quoted", L""), L"kept as written");
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections.ToVector(), (std::vector<std::wstring>{L"System", L"相册"}));

  // rewriting values with themselves leaves the file byte for byte as it was
  ini.WriteString(L"相册", L"名称", L"我的照片");
  ini.WriteString(L"System", L"Quoted", L"kept as written");
  // A write that changes nothing leaves the comment, the blank line, the quotes and the key order
  // untouched.
  EXPECT_EQ(ReadBytes(path), original);
  // a changed value rewrites its own line only
  ini.WriteString(L"相册", L"名称", L"新照片");
  std::string changed = original;
  // Only the eight bytes of the old value are swapped for the new value's bytes, and every other
  // byte of the file stays as it was.
  changed.replace(changed.find("\xCE\xD2\xB5\xC4\xD5\xD5\xC6\xAC"), 8, WideToAnsi(L"新照片", 936));
  EXPECT_EQ(ReadBytes(path), changed);
  ini.WriteString(L"相册", L"名称", L"我的照片");
  EXPECT_EQ(ReadBytes(path), original);

  // new keys go after the last key of their section; booleans are 1 and 0
  ini.WriteBool(L"System", L"ShowTip", false);
  ini.WriteInteger(L"相册", L"张数", 12);
  ini.WriteString(L"新节", L"键", L"值");
  std::string now = ReadBytes(path);
  // The new key goes after the last key of its section and before the blank line that ends it. A
  // new section is appended at the end of the file.
  EXPECT_NE(now.find("Alpha=first\r\nShowTip=0\r\n\r\n["), std::string::npos);
  EXPECT_NE(now.find("\xD5\xC5\xCA\xFD=12\r\n"), std::string::npos);                 // 张数=12
  EXPECT_NE(now.find("[\xD0\xC2\xBD\xDA]\r\n\xBC\xFC=\xD6\xB5\r\n"), std::string::npos);  // [新节] 键=值
  EXPECT_EQ(ini.ReadInteger(L"相册", L"张数", 0), 12);
  EXPECT_FALSE(ini.ReadBool(L"System", L"ShowTip", true));
  EXPECT_EQ(ini.ReadInteger(L"System", L"Missing", -4), -4);

  // a line break inside a value cannot make a new key or section
  ini.WriteString(L"System", L"Evil", L"x\r\n[Injected]\r\nk=v");
  // The whole text stays one value, so no "Injected" section appears.
  EXPECT_FALSE(ini.SectionExists(L"Injected"));

  ini.DeleteKey(L"System", L"Zeta");
  EXPECT_FALSE(ini.ValueExists(L"System", L"Zeta"));
  EXPECT_TRUE(ini.ValueExists(L"System", L"Alpha"));
  ini.EraseSection(L"相册");
  EXPECT_FALSE(ini.SectionExists(L"相册"));
  EXPECT_TRUE(ini.SectionExists(L"新节"));
  // EraseSection removes the header together with all its keys, so the section name's bytes are
  // gone from the file.
  EXPECT_EQ(ReadBytes(path).find("\xCF\xE0\xB2\xE1"), std::string::npos);
  // a missing file reads as empty and is made by the first write
  ::DeleteFileW(path.c_str());
  // The object follows the file as it is now: once the file is deleted, reads answer their
  // defaults, and the next write creates a file holding only that section.
  EXPECT_EQ(ini.ReadString(L"A", L"B", L"def"), L"def");
  ini.WriteString(L"A", L"B", L"c");
  EXPECT_EQ(ReadBytes(path), "[A]\r\nB=c\r\n");
  ::DeleteFileW(path.c_str());
}

TEST(IniFile, ValuesAndNamesReadBackAsWritten) {
  std::wstring path = TempPath(L"kivo_values.ini");
  ::DeleteFileW(path.c_str());
  TIniFile ini(path);
  // values reading would trim or unquote are written quoted
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {{L"Lead", L"  two spaces"}, {L"Trail", L"tab\t"}, {L"Double", L"\"quoted\""},
               {L"Single", L"'single'"},   {L"Half", L"\"half"},   {L"Plain", L"a \"b\" c"},
               {L"Blank", L" "},           {L"Empty", L""}};
  // Leading or trailing blanks and surrounding quotes would be lost on reading, so such values are
  // written quoted. A second object then reads them back from disk unchanged.
  for (const Case& c : cases) ini.WriteString(L"V", c.key, c.value);
  TIniFile again(path);
  for (const Case& c : cases) EXPECT_EQ(again.ReadString(L"V", c.key, L"missing"), c.value) << c.key;
  std::string bytes = ReadBytes(path);
  // A value with quotes inside, but not at its ends, needs no quoting and is written as it stands.
  EXPECT_NE(bytes.find("Plain=a \"b\" c\r\n"), std::string::npos);  // plain values stay unquoted
  // rewriting a quoted value with itself keeps the file as it is
  ini.WriteString(L"V", L"Lead", L"  two spaces");
  EXPECT_EQ(ReadBytes(path), bytes);

  // keys and sections are found however they were padded when written
  ini.WriteString(L" Pad ", L" Key ", L"1");
  EXPECT_EQ(ini.ReadString(L"Pad", L"Key", L""), L"1");
  EXPECT_EQ(ini.ReadString(L" Pad ", L" Key ", L""), L"1");
  ini.WriteString(L" Pad ", L" Key ", L"2");
  TStringList sections, keys;
  ini.ReadSections(sections);
  EXPECT_EQ(sections.ToVector(), (std::vector<std::wstring>{L"V", L"Pad"}));
  ini.ReadSection(L"Pad", keys);
  EXPECT_EQ(keys.ToVector(), (std::vector<std::wstring>{L"Key"}));
  EXPECT_TRUE(ini.ValueExists(L" Pad", L"Key "));
  ini.DeleteKey(L"Pad ", L" Key");
  EXPECT_FALSE(ini.ValueExists(L"Pad", L"Key"));
  ini.EraseSection(L" Pad ");
  EXPECT_FALSE(ini.SectionExists(L"Pad"));
  ::DeleteFileW(path.c_str());
}

TEST(IniFile, TextOutsideTheCodePageIsWrittenAsUtf16AndReadBack) {
  std::wstring path = TempPath(L"kivo_unicode.ini");
  ::DeleteFileW(path.c_str());
  TIniFile ini(path);
  const std::wstring thai = L"C:\\\u0E01\u0E02 \U0001F600.bmp";
  ini.WriteString(L"Items", L"0", L"C:\\相册\\a.bmp");
  const std::string codePageFile = "[Items]\r\n0=C:\\" + WideToAnsi(L"相册", 936) + "\\a.bmp\r\n";
  EXPECT_EQ(ReadBytes(path), codePageFile) << "text that fits stays in the code page";
  ini.WriteString(L"Items", L"1", thai);
  std::string bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  // A value outside code page 936 switches the whole file to UTF-16 with the little-endian mark FF
  // FE, and the lines already there are kept.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // wchar_t is two bytes on Windows, so the bytes after the two-byte mark copy straight into wide
  // characters.
  std::wstring wide((bytes.size() - 2) / 2, L'\0');
  std::memcpy(wide.data(), bytes.data() + 2, wide.size() * sizeof(wchar_t));
  EXPECT_EQ(wide, L"[Items]\r\n0=C:\\相册\\a.bmp\r\n1=" + thai + L"\r\n");
  TIniFile again(path);
  EXPECT_EQ(again.ReadString(L"Items", L"1", L""), thai);
  EXPECT_EQ(again.ReadString(L"Items", L"0", L""), L"C:\\相册\\a.bmp");
  // the system's own profile functions read the same file
  wchar_t buf[256] = {};
  ::GetPrivateProfileStringW(L"Items", L"1", L"", buf, 256, path.c_str());
  EXPECT_EQ(std::wstring(buf), thai);
  // once all text fits again the file is code-page bytes again
  again.DeleteKey(L"Items", L"1");
  // Deleting the only key that needed UTF-16 makes the next save write code-page bytes again.
  EXPECT_EQ(ReadBytes(path), codePageFile);
  // a UTF-8 file with its mark is read too
  WriteBytes(path, "\xEF\xBB\xBF[S]\r\nk=" + WideToAnsi(thai, CP_UTF8) + "\r\n");
  // A UTF-8 file that starts with the mark EF BB BF is read as UTF-8.
  EXPECT_EQ(again.ReadString(L"S", L"k", L""), thai);
  ::DeleteFileW(path.c_str());
}

TEST(IniFile, ABatchIsWrittenOnceAtUpdateFile) {
  std::wstring path = TempPath(L"kivo_batch.ini");
  WriteBytes(path, "[A]\r\nx=1\r\n");
  TIniFile ini(path);
  ini.BeginUpdate();
  ini.EraseSection(L"A");
  for (int i = 0; i < 5; ++i) ini.WriteInteger(L"B", std::to_wstring(i), i * 10);
  // Inside a batch, reads see the pending writes held in memory, including the erased section.
  EXPECT_EQ(ini.ReadInteger(L"B", L"4", -1), 40) << "reads inside the batch see its writes";
  EXPECT_EQ(ReadBytes(path), "[A]\r\nx=1\r\n") << "nothing reaches the file before UpdateFile";
  ini.UpdateFile();
  // UpdateFile writes the batch in one go, so section A is gone and only B remains.
  EXPECT_EQ(ReadBytes(path), "[B]\r\n0=0\r\n1=10\r\n2=20\r\n3=30\r\n4=40\r\n");
  // after the batch every write goes to the file again
  ini.WriteString(L"B", L"0", L"z");
  // A fresh object reads the file, which shows the write reached the disk right away.
  EXPECT_EQ(TIniFile(path).ReadString(L"B", L"0", L""), L"z");
  ::DeleteFileW(path.c_str());
}

TEST(IniFile, AFailedSaveLeavesTheOldFileWholeAndRaises) {
  const std::string old = "[S]\r\nkeep=1\r\nother=2\r\n";
  {
    // the temporary file beside the target cannot be made
    std::wstring path = TempPath(L"kivo_blocked.ini");
    WriteBytes(path, old);
    const std::wstring temp = path + L".tmp";
    // A folder with the temporary file's name stops the save from writing its new copy beside the
    // target, so both a single write and a batch raise EStreamError and leave the old file as it
    // was.
    ASSERT_TRUE(::CreateDirectoryW(temp.c_str(), nullptr));
    TIniFile ini(path);
    EXPECT_THROW(ini.WriteString(L"S", L"keep", L"0"), EStreamError);
    EXPECT_EQ(ReadBytes(path), old);
    ini.BeginUpdate();
    ini.WriteString(L"S", L"new", L"3");
    EXPECT_THROW(ini.UpdateFile(), EStreamError);
    EXPECT_EQ(ReadBytes(path), old);
    ::RemoveDirectoryW(temp.c_str());
    ::DeleteFileW(path.c_str());
  }
  {
    // the target is held open without sharing when the new file replaces it
    std::wstring path = TempPath(L"kivo_held.ini");
    WriteBytes(path, old);
    TIniFile ini(path);
    ini.BeginUpdate();
    ini.WriteString(L"S", L"keep", L"0");
    // The handle is opened with no sharing, so replacing the file fails while it is held.
    HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW(ini.UpdateFile(), EStreamError);
    ::CloseHandle(held);
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(::GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "no temporary file is left";
    ::DeleteFileW(path.c_str());
  }
}

// Another program holds the file open: it is read whenever that program lets others read, and a save
// (which replaces the file) raises while the file is held, leaving it as it was.
TEST(IniFile, AFileAnotherHandleHoldsOpenIsReadAndASaveLeavesItWhole) {
  const std::string old = "[S]\r\nkey=held\r\n";
  struct Case {
    const char* name;
    DWORD access, share;
    // Whether a TIniFile can read the file while this handle holds it open.
    bool readable;
  } cases[] = {
      {"a writer sharing reading and writing (an editor, a sync client)", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"a writer sharing everything", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"a reader sharing reading only", GENERIC_READ, FILE_SHARE_READ, true},
      {"a holder sharing nothing", GENERIC_READ, 0, false},
  };
  const std::wstring path = TempPath(L"kivo_shared.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, old);
    // TFileOwner closes the handle on Reset, which must happen before the file is read back.
    TFileOwner held(::CreateFileW(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.Valid());
    TIniFile ini(path);
    TIniFile settings(path);
    // With this set, reads that cannot open the file answer their defaults. Without it, the same
    // read raises EFOpenError.
    settings.SetDefaultsWhenUnreadable(true);
    if (c.readable) {
      EXPECT_EQ(ini.ReadString(L"S", L"key", L"default"), L"held");
      TStringList lines;
      ini.ReadSectionValues(L"S", lines);
      EXPECT_EQ(lines.ToVector(), std::vector<std::wstring>{L"key=held"});
      EXPECT_EQ(settings.ReadString(L"S", L"key", L"default"), L"held");
    } else {
      EXPECT_THROW(ini.ReadString(L"S", L"key", L"default"), EFOpenError);
      // settings answer their defaults instead, as the system's profile functions do
      EXPECT_EQ(settings.ReadString(L"S", L"key", L"default"), L"default");
      EXPECT_EQ(settings.ReadInteger(L"S", L"n", 7), 7);
      // but a write never starts from nothing
      EXPECT_THROW(settings.BeginUpdate(), EStreamError);
    }
    // A write raises in every case, even when the holder shares reading and writing, because the
    // save replaces the file while it is open.
    EXPECT_THROW(settings.WriteString(L"S", L"key", L"new"), EStreamError);
    held.Reset();
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(::GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "no temporary file is left";
  }
  ::DeleteFileW(path.c_str());
}

// A reader that has the file open for a moment (another program reading its values, a virus scanner)
// does not make a save fail: the replace waits for it.
TEST(IniFile, ASaveWaitsForAReaderThatHoldsTheFileForAMoment) {
  const std::wstring path = TempPath(L"kivo_glance.ini");
  WriteBytes(path, "[S]\r\nkey=old\r\n");
  TFileOwner held(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.Valid());
  std::atomic<bool> closed{false};
  // Release gives the handle to the thread, which closes it after 300 ms, so TFileOwner does not
  // close it a second time.
  std::thread reader([&closed, h = held.Release()] {
    ::Sleep(300);
    ::CloseHandle(h);
    closed = true;
  });
  TIniFile ini(path);
  EXPECT_NO_THROW(ini.WriteString(L"S", L"key", L"new"));
  // WriteString returns only after the replace has gone through, so the flag must already be set.
  EXPECT_TRUE(closed) << "the save went through only after the reader let go";
  reader.join();
  EXPECT_EQ(ReadBytes(path), "[S]\r\nkey=new\r\n");
  EXPECT_EQ(::GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  ::DeleteFileW(path.c_str());
}

TEST(IniFile, ABatchMakesAMissingFileEvenWhenNothingWasWritten) {
  const std::wstring path = TempPath(L"kivo_empty.ini");
  ::DeleteFileW(path.c_str());
  TIniFile ini(path);
  ini.BeginUpdate();
  // A batch on a missing file creates the file, empty, even when nothing was written.
  ini.EraseSection(L"Items");  // an empty list saved to a new file
  ini.UpdateFile();
  ASSERT_TRUE(FileExists(path));
  EXPECT_EQ(ReadBytes(path), "");
  TStringList values;
  ini.ReadSectionValues(L"Items", values);
  EXPECT_EQ(values.Count(), 0);
  // an existing file that a batch leaves as it was is not written again
  WriteBytes(path, "[Other]\r\nk=v\r\n");
  FILETIME before{}, after{};
  {
    TFileOwner f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ::GetFileTime(f.Get(), nullptr, nullptr, &before);
  }
  ::Sleep(50);
  ini.BeginUpdate();
  ini.EraseSection(L"Items");
  ini.UpdateFile();
  {
    TFileOwner f(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ::GetFileTime(f.Get(), nullptr, nullptr, &after);
  }
  EXPECT_EQ(ReadBytes(path), "[Other]\r\nk=v\r\n");
  // An unchanged batch does not write the file, so its last-write time stays equal.
  EXPECT_EQ(::CompareFileTime(&before, &after), 0);
  ::DeleteFileW(path.c_str());
}

TEST(Registry, ALeadingBackslashMeansAnAbsolutePath) {
  const std::wstring base = L"Software\\KivoGuiTest" + std::to_wstring(::GetCurrentProcessId());
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  // A leading backslash opens the path from the root key, and true creates any missing keys.
  ASSERT_TRUE(reg.OpenKey(L"\\" + base + L"\\Outer", true));
  reg.WriteString(L"Name", L"摄像头");
  reg.WriteInteger(L"Count", 7);
  reg.WriteBool(L"On", true);
  // relative to the open key
  ASSERT_TRUE(reg.OpenKey(L"Inner", true));
  // Without a backslash, the path opens below the current key. CurrentPath has no leading
  // backslash.
  EXPECT_EQ(reg.CurrentPath(), base + L"\\Outer\\Inner");
  reg.WriteString(L"Deep", L"yes");
  // absolute again: back at the root, not under Inner
  ASSERT_TRUE(reg.OpenKey(L"\\" + base + L"\\Outer", false));
  EXPECT_EQ(reg.ReadString(L"Name"), L"摄像头");
  EXPECT_EQ(reg.ReadInteger(L"Count"), 7);
  EXPECT_TRUE(reg.ReadBool(L"On"));
  EXPECT_TRUE(reg.KeyExists(L"Inner"));
  // "\Inner" is looked up from the root, where no such key exists.
  EXPECT_FALSE(reg.KeyExists(L"\\Inner"));
  // Reading a string value as an integer raises rather than converting it.
  EXPECT_THROW(reg.ReadInteger(L"Name"), ERegistryException);
  EXPECT_EQ(reg.GetDataType(L"Count"), TRegDataType::rdInteger);
  TStringList names;
  reg.GetValueNames(names);
  // The three values are Name, Count and On. "Deep" belongs to Inner and is not counted.
  EXPECT_EQ(names.Count(), 3);
  reg.CloseKey();

  // read-only: values read, writes refused
  TRegistry ro(KEY_READ);
  ASSERT_TRUE(ro.OpenKeyReadOnly(L"\\" + base + L"\\Outer\\Inner"));
  EXPECT_EQ(ro.ReadString(L"Deep"), L"yes");
  EXPECT_THROW(ro.WriteString(L"Deep", L"no"), ERegistryException);
  // Opening a missing key without create answers false instead of raising.
  EXPECT_FALSE(ro.OpenKey(L"\\" + base + L"\\Missing", false));
  ro.CloseKey();

  // Deleting the base key by its absolute path removes Outer and Inner with it, as the next check
  // shows.
  EXPECT_TRUE(reg.DeleteKey(L"\\" + base));
  EXPECT_FALSE(reg.KeyExists(L"\\" + base));
}

class TCountingThread : public TThread {
 public:
  explicit TCountingThread(bool suspended) : TThread(suspended) {}
  std::atomic<int> loops{0};

 protected:
  // Counts loops until Terminate sets the flag. WaitFor then answers ReturnValue.
  void Execute() override {
    while (!Terminated()) {
      ++loops;
      ::Sleep(5);
    }
    ReturnValue = 42;
  }
};

TEST(Thread, TerminatesAndIsWaitedFor) {
  // The thread is created suspended, and TObjectPtr frees it at the end of the test.
  TObjectPtr<TCountingThread> t(Create<TCountingThread>(true));
  ::Sleep(30);
  EXPECT_EQ(t->loops, 0);  // suspended until started
  t->SetPriority(TThreadPriority::tpIdle);
  EXPECT_EQ(t->Priority(), TThreadPriority::tpIdle);
  t->Start();
  DWORD start = ::GetTickCount();
  while (t->loops < 3 && ::GetTickCount() - start < 5000) ::Sleep(5);
  EXPECT_GE(t->loops, 3);
  t->Terminate();
  EXPECT_EQ(t->WaitFor(), 42);
  EXPECT_TRUE(t->Finished());
  // The thread's handle stays open after it finishes and is signalled.
  EXPECT_EQ(::WaitForSingleObject(t->Handle(), 0), WAIT_OBJECT_0);

  // the destructor terminates and waits for a running thread
  auto* running = Create<TCountingThread>(false);
  while (running->loops < 1) ::Sleep(5);
  HANDLE h;
  ::DuplicateHandle(::GetCurrentProcess(), running->Handle(), ::GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS);
  running->Free();
  EXPECT_EQ(::WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  ::CloseHandle(h);
}

TEST(Thread, ExceptionsAndOnTerminateReachTheCreator) {
  class TFailing : public TThread {
   public:
    TFailing() : TThread(true) {}

   protected:
    void Execute() override { throw EConvertError(L"bad frame"); }
  };
  TFailing t;
  DWORD terminateThread = 0;
  t.OnTerminate = [&](TObject*) { terminateThread = ::GetCurrentThreadId(); };
  t.Start();
  // The exception thrown in Execute is caught and kept. Its message is compared through
  // FatalException.
  t.WaitFor();  // runs the queued OnTerminate on this, the main thread
  EXPECT_EQ(t.FatalException, L"bad frame");
  EXPECT_EQ(terminateThread, ::GetCurrentThreadId());

  // a thread that frees itself
  class TSelfFreeing : public TThread {
   public:
    // FreeOnTerminate deletes the object after Execute. The destructor sets the event, which is
    // the only sign the test can wait on.
    explicit TSelfFreeing(TEvent* done) : TThread(true), done_(done) { FreeOnTerminate = true; }
    ~TSelfFreeing() override { done_->SetEvent(); }

   protected:
    void Execute() override {}

   private:
    TEvent* done_;
  };
  TEvent done(true, false);
  (new TSelfFreeing(&done))->Start();
  EXPECT_EQ(done.WaitFor(5000), TWaitResult::wrSignaled);
}

TEST(Thread, ASelfFreeingThreadFreedBeforeItStartedNeitherRunsNorFreesTwice) {
  class TNeverStarted : public TThread {
   public:
    TNeverStarted(int* ran, int* freed) : TThread(true), ran_(ran), freed_(freed) { FreeOnTerminate = true; }
    ~TNeverStarted() override { ++*freed_; }

   protected:
    void Execute() override { ++*ran_; }

   private:
    int* ran_;
    int* freed_;
  };
  int ran = 0, freed = 0, terminated = 0;
  auto* t = new TNeverStarted(&ran, &freed);
  t->OnTerminate = [&](TObject*) { ++terminated; };
  HANDLE h;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), t->Handle(), ::GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // Freeing a suspended thread marked FreeOnTerminate frees it once, here, and does not run
  // Execute.
  t->Free();
  EXPECT_EQ(::WaitForSingleObject(h, 5000), WAIT_OBJECT_0);  // the thread is gone with its object
  ::CloseHandle(h);
  // Gives any queued OnTerminate call a moment to run, so a stray call would show in the count.
  CheckSynchronize(50);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(terminated, 0);
  EXPECT_EQ(freed, 1);
}

}  // namespace
