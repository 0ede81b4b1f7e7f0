// The text effect: the caption entering at the right edge and moving by its rate, line stepping,
// placement and colours; its settings in the program's ini file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "EffectTestUtil.h"
#include "GuiTestUtil.h"
#include "KVEffTxtForm.h"
#include "KVEffTxtProc.h"
#include "KVShared.h"
#include "Streams.h"
#include "SysUtils.h"

using namespace kivo;
using namespace kivo::test;

namespace {

TComPtr<TTextProcessor> Caption(const std::wstring& text, bool scroll, int rate, bool manual = false) {
  TComPtr<TTextProcessor> p(new TTextProcessor());
  p->SetLines(text);
  p->Scroll = scroll;
  p->Rate = rate;
  p->ManualLine = manual;
  p->Transparent = true;
  p->SetEnabled(TRUE);
  EXPECT_TRUE(p->Start());
  return p;
}

// Leftmost column holding a caption pixel (not the background), or -1.
int LeftmostLit(TTestFrame& f, TRgb background) {
  std::vector<BYTE> bits = f.Bits();
  for (int x = 0; x < f.Width(); ++x)
    for (int y = 0; y < f.Height(); ++y)
      if (!(BitsAt(bits, f.Width(), f.Height(), x, y) == background)) return x;
  return -1;
}
// Topmost row holding a caption pixel, or -1.
int TopmostLit(TTestFrame& f, TRgb background) {
  std::vector<BYTE> bits = f.Bits();
  for (int y = 0; y < f.Height(); ++y)
    for (int x = 0; x < f.Width(); ++x)
      if (!(BitsAt(bits, f.Width(), f.Height(), x, y) == background)) return y;
  return -1;
}

bool Frame(TTextProcessor* p, TTestFrame& f, TRgb background = TRgb{0, 0, 0}) {
  f.Fill(background);
  return p->Process(f.DC(), f.Bitmap(), f.Info()) != FALSE;
}

}  // namespace

TEST(TextEffect, EntersAtTheRightEdgeAndMovesByItsRate) {
  for (int rate : {1, 2, 3}) {
    SCOPED_TRACE(rate);
    auto p = Caption(L"  WWW  \r\n", true, rate);
    EXPECT_EQ(p->Lines(), std::vector<std::wstring>{L"WWW"});  // trimmed
    TTestFrame f(120, 40);
    EXPECT_TRUE(Frame(p.Get(), f));
    EXPECT_EQ(LeftmostLit(f, TRgb{0, 0, 0}), -1);  // drawn at the right edge: nothing inside yet
    EXPECT_EQ(p->X, 120 - rate);
    int previous = -1;
    for (int k = 2; k < 30; ++k) {
      EXPECT_TRUE(Frame(p.Get(), f));
      int left = LeftmostLit(f, TRgb{0, 0, 0});
      if (previous >= 0 && left >= 0) {
        EXPECT_EQ(previous - left, rate) << k;
      }
      previous = left;
    }
    EXPECT_GE(previous, 0);
    EXPECT_EQ(p->X, 120 - 29 * rate);  // 29 frames
  }
}

TEST(TextEffect, LineStepping) {
  // a rate larger than the frame: every frame the line has left and the next one enters
  auto p = Caption(L"one\r\ntwo\r\nthree", true, 10000);
  TTestFrame f(50, 30);
  std::vector<int> seen;
  for (int k = 0; k < 7; ++k) {
    Frame(p.Get(), f);
    seen.push_back(p->LineIndex);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));  // the first frame after a start shows line 0

  // empty lines inside the caption are skipped
  auto gaps = Caption(L"one\r\n\r\nthree", true, 10000);
  seen.clear();
  for (int k = 0; k < 4; ++k) {
    Frame(gaps.Get(), f);
    seen.push_back(gaps->LineIndex);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 0, 2}));

  // automatic scrolling: next and previous take effect at the next frame, with the advance
  Frame(p.Get(), f);  // line 1 shown
  ASSERT_EQ(p->LineIndex, 1);
  p->NextLine();
  Frame(p.Get(), f);
  EXPECT_EQ(p->LineIndex, 2);
  p->PrevLine();
  Frame(p.Get(), f);
  EXPECT_EQ(p->LineIndex, 1);
  // previous from the first line: the last line, never an index below the list
  p->Stop();
  p->Start();
  Frame(p.Get(), f);
  ASSERT_EQ(p->LineIndex, 0);
  p->PrevLine();
  EXPECT_TRUE(Frame(p.Get(), f));
  EXPECT_EQ(p->LineIndex, 2);

  // manual lines: the same line comes again until asked
  auto manual = Caption(L"one\r\ntwo\r\nthree", true, 10000, true);
  for (int k = 0; k < 3; ++k) {
    Frame(manual.Get(), f);
    EXPECT_EQ(manual->LineIndex, 0);
  }
  manual->NextLine();
  Frame(manual.Get(), f);
  EXPECT_EQ(manual->LineIndex, 1);
  Frame(manual.Get(), f);
  EXPECT_EQ(manual->LineIndex, 1);
  manual->PrevLine();
  manual->PrevLine();
  EXPECT_TRUE(Frame(manual.Get(), f));
  EXPECT_EQ(manual->LineIndex, 2);

  // still captions stay at the left edge; next moves one line
  auto still = Caption(L"one\r\ntwo", false, 5);
  TTestFrame wide(200, 30);
  Frame(still.Get(), wide);
  EXPECT_EQ(still->X, 0);
  int left = LeftmostLit(wide, TRgb{0, 0, 0});
  EXPECT_GE(left, 0);
  EXPECT_LT(left, 5);
  Frame(still.Get(), wide);
  EXPECT_EQ(still->LineIndex, 0);
  still->NextLine();
  Frame(still.Get(), wide);
  EXPECT_EQ(still->LineIndex, 1);
  still->NextLine();
  Frame(still.Get(), wide);
  EXPECT_EQ(still->LineIndex, 0);  // wrapped
}

TEST(TextEffect, PlacementAndColours) {
  auto p = Caption(L"Wg", false, 1);
  TFont font;
  font.SetHeight(-16);
  font.SetColor(clBlack);  // black is drawn white
  p->SetFont(&font);
  TTestFrame f(100, 80);
  struct Case {
    int pos, top, expectTop;
  } cases[] = {{tpTopPos, 0, 8}, {tpMiddlePos, 0, 40}, {tpCustomPos, 23, 23}, {7, 0, 8}};
  for (const Case& c : cases) {
    p->TextPos = c.pos;
    p->TextTop = c.top;
    EXPECT_TRUE(Frame(p.Get(), f));
    int top = TopmostLit(f, TRgb{0, 0, 0});
    EXPECT_GE(top, c.expectTop) << c.pos;
    EXPECT_LT(top, c.expectTop + 8) << c.pos;
  }
  // bottom: the caption's cell ends at the frame's bottom
  p->TextPos = tpBottomPos;
  p->Transparent = false;
  p->SetBkColor(clBlue);
  EXPECT_TRUE(Frame(p.Get(), f));
  EXPECT_EQ(f.At(99, 79), (TRgb{0, 0, 255}));  // the band reaches across the frame
  EXPECT_EQ(f.At(99, 79 - 16 - 10), (TRgb{0, 0, 0}));
  bool white = false;
  for (int x = 0; x < 30 && !white; ++x)
    for (int y = 60; y < 80 && !white; ++y) white = f.At(x, y) == (TRgb{255, 255, 255});
  EXPECT_TRUE(white);

  // nothing to show: no drawing
  auto empty = Caption(L" \r\n \r\n", true, 1);
  EXPECT_FALSE(Frame(empty.Get(), f));
  empty->SetLines(L"\r\n");
  EXPECT_FALSE(Frame(empty.Get(), f));
  // not running: nothing
  p->Pause();
  EXPECT_FALSE(Frame(p.Get(), f));
}

// ---- Settings in the ini file -------------------------------------------------------------

namespace {

std::string ReadBytes(const std::wstring& path) {
  if (!FileExists(path)) return {};
  TMemoryStream m;
  m.LoadFromFile(path);
  return std::string(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
}
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  WriteFileBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

struct TIniFixture : ::testing::Test {
  std::wstring ini = ChangeFileExt(ParamStr(0), L".ini");
  void SetUp() override { ::DeleteFileW(ini.c_str()); }
  void TearDown() override { ::DeleteFileW(ini.c_str()); }
  TComPtr<TTextProcessor> proc{new TTextProcessor()};
  TObjectPtr<TTextProcForm> Form() { return TObjectPtr<TTextProcForm>(Create<TTextProcForm>(proc.Get())); }
};

}  // namespace

TEST_F(TIniFixture, CaptionRoundTripsWithOtherSectionsUntouched) {
  const std::string others =
      "; settings\r\n[System]\r\nCaptureActive=1\r\n  OutputWidth = 320 \r\n\r\n[Album]\r\nGIFStatic=0\r\nweird line\r\n";
  WriteBytes(ini, others);
  // three lines with what a single value cannot hold as it stands
  const std::wstring caption = L"  第一行 C:\\path\\n \r\n[Injected]\r\nKey=Value\t\xD83D\xDE00 \"quoted\"  ";
  {
    auto form = Form();
    form->Memo->SetText(caption);
    form->SaveSettings();
  }
  std::string bytes = ReadBytes(ini);
  ASSERT_GE(bytes.size(), others.size());
  EXPECT_EQ(bytes.substr(0, others.size()), others);  // other sections byte-identical
  TIniFile file(ini);
  TStringList sections, keys;
  file.ReadSections(sections);
  EXPECT_EQ(sections.IndexOf(L"Injected"), -1);
  file.ReadSection(TTextProcForm::Section, keys);
  EXPECT_EQ(keys.IndexOf(L"Key"), -1);
  // read back exactly by a new form
  auto again = Form();
  EXPECT_EQ(again->Memo->Text(), caption);
  // and the form's other settings with them
  EXPECT_TRUE(again->chkTransparent->Checked());
  EXPECT_TRUE(again->rbSlowScroll->Checked());
}

TEST_F(TIniFixture, SettingsWrittenAndReadAsTheFileDefinesThem) {
  {
    auto form = Form();
    form->Memo->SetText(L"hello");
    form->rbQuickScroll->SetChecked(true);
    form->rbCenter->SetChecked(true);
    form->chkTransparent->SetChecked(false);
    form->chkScroll->SetChecked(false);
    form->chkManualLine->SetChecked(true);
    form->edtTextPos->SetText(L"33");
    form->FontDialog->Font()->SetColor(0x123456);
    form->FontDialog->Font()->SetStyle(fsBold | fsUnderline);
    form->FontDialog->Font()->SetSize(14);
    form->ColorDialog->SetColor(0x00FF00);
    form->ApplySettings();
  }
  TIniFile file(ini);
  const wchar_t* s = TTextProcForm::Section;
  EXPECT_EQ(file.ReadString(s, L"Text", L"?"), L"hello");
  EXPECT_EQ(file.ReadString(s, L"Rate", L""), L"2");
  EXPECT_EQ(file.ReadString(s, L"TextPos", L""), L"2");
  EXPECT_EQ(file.ReadString(s, L"TextTop", L""), L"33");
  EXPECT_EQ(file.ReadString(s, L"Transparent", L""), L"0");
  EXPECT_EQ(file.ReadString(s, L"Scroll", L""), L"0");
  EXPECT_EQ(file.ReadString(s, L"ManualLine", L""), L"1");
  EXPECT_EQ(file.ReadInteger(s, L"Font.Color", 0), 0x123456);
  EXPECT_EQ(file.ReadInteger(s, L"Font.Style", 0), fsBold | fsUnderline);
  EXPECT_EQ(file.ReadInteger(s, L"Font.Size", 0), 14);
  EXPECT_EQ(file.ReadInteger(s, L"BKColor", 0), 0x00FF00);
  // the processor got them too
  EXPECT_EQ(proc->Rate, 2);
  EXPECT_EQ(proc->TextPos, tpMiddlePos);
  EXPECT_EQ(proc->TextTop, 33);
  EXPECT_FALSE(proc->Transparent);
  EXPECT_TRUE(proc->ManualLine);
  EXPECT_EQ(proc->Lines(), std::vector<std::wstring>{L"hello"});

  auto again = Form();
  EXPECT_TRUE(again->rbQuickScroll->Checked());
  EXPECT_TRUE(again->rbCenter->Checked());
  EXPECT_FALSE(again->chkTransparent->Checked());
  EXPECT_TRUE(again->chkManualLine->Checked());
  EXPECT_EQ(again->edtTextPos->Text(), L"33");
  EXPECT_EQ(again->FontDialog->Font()->Color(), 0x123456);
  EXPECT_EQ(again->ColorDialog->Color(), 0x00FF00);

  // an empty memo: nothing applied, nothing saved
  std::string before = ReadBytes(ini);
  again->Memo->SetText(L"");
  again->rbSlowScroll->SetChecked(true);
  proc->Rate = 2;
  again->ApplySettings();
  EXPECT_EQ(ReadBytes(ini), before);
  EXPECT_EQ(proc->Lines(), std::vector<std::wstring>{L"hello"});
}

namespace {
std::string StyleText(TFontStyles s) {
  static const struct {
    TFontStyle bit;
    const char* name;
  } bits[] = {{fsBold, "bold"}, {fsItalic, "italic"}, {fsUnderline, "underline"}, {fsStrikeOut, "strike-out"}};
  std::string text;
  for (const auto& b : bits)
    if (s & b.bit) text += std::string(text.empty() ? "" : "|") + b.name;
  return text.empty() ? "regular" : text;
}
}  // namespace

// The caption's font applied, then read by a new form and processor as after a restart: its name,
// size and every style bit come back, in the form and in the caption drawn once it is applied.
TEST_F(TIniFixture, TheCaptionsFontComesBackAfterARestart) {
  struct Case {
    const wchar_t* name;
    int size;
    TFontStyles style;
  } const cases[] = {
      {L"Arial", 14, fsUnderline},
      {L"Courier New", 20, fsStrikeOut},
      {L"Times New Roman", 11, fsBold},
      {L"Tahoma", 16, fsItalic},
      {L"宋体", 12, fsBold | fsItalic | fsUnderline | fsStrikeOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " " << c.size << " " << StyleText(c.style));
    ::DeleteFileW(ini.c_str());
    {
      auto form = Form();
      form->Memo->SetText(L"caption");
      TFont* font = form->FontDialog->Font();
      font->SetName(c.name);
      font->SetSize(c.size);
      font->SetStyle(c.style);
      form->ApplySettings();
    }
    TComPtr<TTextProcessor> restarted(new TTextProcessor());
    TObjectPtr<TTextProcForm> again(Create<TTextProcForm>(restarted.Get()));
    again->ApplySettings();
    const std::pair<const char*, TFont*> fonts[] = {{"the form's font", again->FontDialog->Font()},
                                                    {"the caption's font", restarted->Font()}};
    for (const auto& [what, font] : fonts) {
      SCOPED_TRACE(what);
      EXPECT_EQ(font->Name(), c.name);
      EXPECT_EQ(font->Size(), c.size);
      EXPECT_EQ(StyleText(font->Style()), StyleText(c.style));
    }
  }
}

TEST_F(TIniFixture, FilesInTheOldFormatStillRead) {
  // written as the effect always wrote it: the raw text, backslashes as they are
  WriteBytes(ini, WideToAnsi(L"[文字]\r\nFileName=C:\\nowhere\\gone.txt\r\nText=C:\\new\\table 文字\r\nRate=1\r\nTextPos=9\r\n"));
  auto form = Form();
  EXPECT_EQ(form->Memo->Text(), L"C:\\new\\table 文字");
  EXPECT_TRUE(form->FileName.empty());  // a missing file is forgotten
  EXPECT_TRUE(form->rbBottom->Checked());  // an unknown position changes nothing
  // defaults where keys are missing
  EXPECT_TRUE(form->chkTransparent->Checked());
  EXPECT_TRUE(form->chkScroll->Checked());
  EXPECT_EQ(form->FontDialog->Font()->Size(), 9);
  EXPECT_EQ(form->FontDialog->Font()->Color(), 0xFFFFFF);

  // a text file named by FileName wins over Text
  TTempTree dir;
  std::wstring txt = dir.Path(L"caption.txt");
  WriteBytes(txt, WideToAnsi(L"from the file\r\nsecond\r\n"));
  TIniFile(ini).WriteString(TTextProcForm::Section, L"FileName", txt);
  auto withFile = Form();
  EXPECT_EQ(withFile->FileName, txt);
  EXPECT_EQ(withFile->Memo->Lines()->Count(), 2);
  EXPECT_EQ(withFile->Memo->Lines()->Get(0), L"from the file");
}

// The caption file the form saves and loads keeps every character, and a save that fails leaves the
// file that was there.
TEST_F(TIniFixture, CaptionFilesKeepEveryCharacterAndAFailedSaveKeepsTheOldFile) {
  TTempTree dir;
  const std::wstring file = dir.Path(L"caption.txt");
  struct Case {
    std::wstring caption;
    bool codePage;  // every character fits code page 936: the file is written in it
  } cases[] = {{L"第一行\r\n中文 plain", true}, {L"안녕 niño 😀 中文\r\nzweite Zeile", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    auto form = Form();
    form->Memo->SetText(c.caption);
    AnswerFileDialogSoon(file);
    form->btnSave->Click();
    EXPECT_EQ(LowerCase(form->FileName), LowerCase(file));
    const std::string bytes = ReadBytes(file);
    if (c.codePage) {
      EXPECT_EQ(bytes, WideToAnsi(c.caption + L"\r\n", 936));
    } else {
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "UTF-16LE with its byte-order mark";
    }
    auto reader = Form();
    reader->Memo->SetText(L"something else");
    AnswerFileDialogSoon(file);
    reader->btnLoad->Click();
    EXPECT_EQ(reader->Memo->Text(), c.caption);
  }

  // the new caption cannot be written beside the file: the save raises and the old file stays
  const std::string old = ReadBytes(file);
  ASSERT_FALSE(old.empty());
  const std::wstring temp = file + L".tmp";
  ASSERT_TRUE(::CreateDirectoryW(temp.c_str(), nullptr));
  auto form = Form();
  form->Memo->SetText(L"never written");
  AnswerFileDialogSoon(file);
  EXPECT_THROW(form->btnSave->Click(), EStreamError);
  EXPECT_EQ(ReadBytes(file), old);
  ::RemoveDirectoryW(temp.c_str());
}

// The form's boxes and buttons that act at once change the running caption before anything is
// applied: the caption applied once, each click is read from the frames that follow it.
TEST_F(TIniFixture, BoxesThatActAtOnceChangeTheRunningCaption) {
  TObjectPtr<TForm> host(Create<TForm>(nullptr));
  host->SetBounds(10, 10, 340, 520);
  host->Show();
  ASSERT_NE(proc->ShowForm(host->Handle()), nullptr);
  auto* form = static_cast<TTextProcForm*>(proc->Form());
  ASSERT_NE(form, nullptr);
  // three lines of clearly different widths; the custom place 23 pixels down
  form->Memo->SetText(L"i\r\nmmmm\r\nmmmmmmmmmm");
  form->edtTextPos->SetText(L"23");
  form->ApplySettings();  // transparent, scrolling slowly, at the bottom, lines stepping by themselves
  proc->SetEnabled(TRUE);
  ASSERT_TRUE(proc->Start());
  auto click = [](TWinControl* c) { ::SendMessageW(c->Handle(), BM_CLICK, 0, 0); };

  constexpr int kW = 200, kH = 60;
  const TRgb black{0, 0, 0}, white{255, 255, 255};
  TTestFrame f(kW, kH);
  // the caption's pixels in the next frame: their bounds (empty when none)
  auto next = [&] {
    Frame(proc.Get(), f, black);
    const std::vector<BYTE> bits = f.Bits();
    RECT lit{kW, kH, -1, -1};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (!(BitsAt(bits, kW, kH, x, y) == black)) {
          lit.left = std::min<LONG>(lit.left, x);
          lit.top = std::min<LONG>(lit.top, y);
          lit.right = std::max<LONG>(lit.right, x + 1);
          lit.bottom = std::max<LONG>(lit.bottom, y + 1);
        }
    return lit.right < 0 ? RECT{} : lit;
  };

  // scrolling off: the caption stands at the left edge from the next frame on
  click(form->chkScroll);
  RECT lit = next();
  ASSERT_GT(lit.right, 0) << "no caption after scrolling was switched off";
  EXPECT_LT(lit.left, 5);
  const RECT again = next();
  EXPECT_EQ(again.left, lit.left) << "the caption still moves";

  // next and previous line: the caption's width tells the line shown
  const LONG width0 = lit.right - lit.left;
  click(form->btnNextLine);
  lit = next();
  const LONG width1 = lit.right - lit.left;
  EXPECT_GT(width1, width0) << "next line: the second line is wider";
  click(form->btnNextLine);
  lit = next();
  const LONG width2 = lit.right - lit.left;
  EXPECT_GT(width2, width1) << "next line: the third line is wider";
  click(form->btnPrevLine);
  lit = next();
  EXPECT_EQ(lit.right - lit.left, width1) << "previous line: the second line again";

  // the position's radio buttons move the caption at once
  click(form->rbTop);
  const LONG topOffset = next().top - 8;  // the text's cell starts 8 pixels down
  EXPECT_GE(topOffset, 0);
  EXPECT_LT(topOffset, 10) << "at the top";
  click(form->rbCenter);
  EXPECT_EQ(next().top, kH / 2 + topOffset) << "in the middle";
  click(form->rbCustom);
  EXPECT_EQ(next().top, 23 + topOffset) << "at the place given";
  click(form->rbBottom);
  lit = next();
  EXPECT_GT(lit.top, kH / 2 + topOffset) << "at the bottom";
  EXPECT_GT(lit.bottom, kH - 8) << "at the bottom";

  // the background: transparent shows the frame, opaque a band of the background colour (white)
  const int bandX = kW - 1, bandY = kH - 1;  // right of the caption, on its line
  next();
  EXPECT_EQ(f.At(bandX, bandY), black) << "transparent";
  click(form->chkTransparent);
  next();
  EXPECT_EQ(f.At(bandX, bandY), white) << "not transparent: the band";
  click(form->chkTransparent);
  next();
  EXPECT_EQ(f.At(bandX, bandY), black) << "transparent again";

  // scrolling on again: the caption moves left by the speed chosen, slow 1 and quick 2 pixels a frame
  click(form->chkScroll);
  struct TSpeed {
    const char* what;
    TRadioButton* button;  // clicked first (null: none)
    LONG step;
  } const speeds[] = {{"slow", nullptr, 1}, {"quick", form->rbQuickScroll, 2}, {"slow again", form->rbSlowScroll, 1}};
  for (const TSpeed& s : speeds) {
    if (s.button) click(s.button);
    const RECT a = next(), b = next();
    ASSERT_GT(a.right, 0) << s.what;
    EXPECT_EQ(a.right - b.right, s.step) << s.what;
  }

  // the caption's next pass: once it has left (a frame without it, drawn just past the right edge),
  // the width of the line that enters
  auto lineAfterARestart = [&]() -> int {
    bool left = false;
    for (int k = 0; k < 2000; ++k) {
      const RECT r = next();
      if (!left) {
        left = r.right == 0;
        continue;
      }
      // wholly inside: clear of the right edge by more than a gap inside a line
      if (r.right > 0 && r.left > 0 && r.right < kW - 20) {
        const LONG width = r.right - r.left;
        return width == width0 ? 0 : width == width1 ? 1 : width == width2 ? 2 : -1;
      }
    }
    return -1;
  };
  click(form->rbQuickScroll);
  // manual lines: the line comes again until asked for the next one
  const int shown = lineAfterARestart();
  ASSERT_GE(shown, 0) << "a line of no known width";
  click(form->chkManualLine);
  EXPECT_EQ(lineAfterARestart(), shown) << "manual lines: the same line again";
  EXPECT_EQ(lineAfterARestart(), shown) << "manual lines: the same line again";
  click(form->chkManualLine);
  EXPECT_EQ(lineAfterARestart(), (shown + 1) % 3) << "automatic lines: the next line";
  proc->CloseForm();
}

TEST(CaptionText, Escapes) {
  struct Case {
    std::wstring text, stored;
  } cases[] = {
      {L"plain 文字", L"plain 文字"},
      {L"a\\b", L"a\\\\b"},
      {L"1\r\n2", L"1\\r\\n2"},
      {L"tab\there", L"tab\\there"},
      {L"\x01", L"\\u0001"},
      {L"\xD83D\xDE00", L"\\uD83D\\uDE00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeCaptionText(c.text), c.stored);
    EXPECT_EQ(DecodeCaptionText(c.stored), c.text);
  }
  // escapes that do not parse stay as they are
  EXPECT_EQ(DecodeCaptionText(L"\\x \\u12 end\\"), L"\\x \\u12 end\\");
}
