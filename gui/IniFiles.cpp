/*
 * Reads an ini file into a list of sections, each holding its lines with the key, the value and
 * the raw text as read, and writes the whole list back. Every public read calls Load and every
 * write calls LoadForWrite, changes the list, then calls Save, so each call sees the file as it is
 * on disk. Between BeginUpdate and UpdateFile the list lives in pending_: Load and LoadForWrite
 * answer it, Save replaces it and sets dirty_, and UpdateFile writes it once. Index 0 is always
 * the nameless section of lines before the first header, and name lookups skip it.
 */
#include "IniFiles.h"

#include "Streams.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TIniFile)

TIniFile::TIniFile(std::wstring fileName, UINT codePage) : fileName_(std::move(fileName)), codePage_(codePage) {}


std::vector<TIniFile::Section> TIniFile::Load() const {
  // During a batch, reads answer the in-memory list, so they see writes that are not yet on disk.
  if (batch_) return pending_;
  if (!defaultsWhenUnreadable_) return ReadFile();
  // With defaultsWhenUnreadable_, a failed read gives no sections at all, so every lookup fails
  // and each read answers its default.
  try {
    return ReadFile();
  } catch (const Exception&) {
    return {};
  }
}

// Unlike Load, this never swallows a read error, so a write cannot save a list that was never read
// over the file.
std::vector<TIniFile::Section> TIniFile::LoadForWrite() const {
  if (batch_) return pending_;
  return ReadFile();
}

std::vector<TIniFile::Section> TIniFile::ReadFile() const {
  std::vector<Section> sections;
  // A missing file gives an empty vector, without even the nameless section; WriteString adds it
  // back before adding a section.
  if (!FileExists(fileName_)) return sections;
  TMemoryStream m;
  m.LoadFromFile(fileName_);
  std::string bytes(reinterpret_cast<const char*>(m.Bytes().data()), m.Bytes().size());
  std::wstring text = DecodeFileText(bytes, codePage_);
  // lines before the first section header belong to a nameless section kept as is
  sections.push_back(Section{});
  size_t i = 0;
  while (i < text.size()) {
    // CR LF, a lone CR and a lone LF each end one line, so "a\r\nb\nc" gives the three lines a, b
    // and c.
    size_t e = text.find_first_of(L"\r\n", i);
    if (e == std::wstring::npos) e = text.size();
    std::wstring raw = text.substr(i, e - i);
    i = e;
    if (i < text.size() && text[i] == L'\r') ++i;
    if (i < text.size() && text[i] == L'\n') ++i;
    std::wstring t = Trim(raw);
    // The name runs from '[' to the first ']' and is trimmed, so "[ Main ] x" names Main. The raw
    // line is kept as the header. A '[' with no ']' falls through and may still be read as a key
    // line.
    if (t.size() >= 2 && t.front() == L'[') {
      size_t close = t.find(L']');
      if (close != std::wstring::npos) {
        sections.push_back(Section{Trim(t.substr(1, close - 1)), raw, {}});
        continue;
      }
    }
    size_t eq = t.find(L'=');
    // A key line is not a ';' comment and has an '=' after at least one character. Its value is
    // trimmed and loses one matching pair of quotes: k = "a b" reads as key k with value a b.
    if (!t.empty() && t[0] != L';' && eq != std::wstring::npos && eq > 0) {
      std::wstring value = Trim(t.substr(eq + 1));
      if (value.size() >= 2 && ((value.front() == L'"' && value.back() == L'"') || (value.front() == L'\'' && value.back() == L'\'')))
        value = value.substr(1, value.size() - 2);
      sections.back().lines.push_back(Line{Trim(t.substr(0, eq)), value, raw});
    } else {
      // Comments, blank lines and anything else keep their text, with an empty key and an empty
      // value.
      sections.back().lines.push_back(Line{L"", L"", raw});
    }
  }
  return sections;
}

void TIniFile::Save(std::vector<Section> sections) {
  if (batch_) {
    pending_ = std::move(sections);
    dirty_ = true;
    return;
  }
  WriteFile(sections);
}

void TIniFile::WriteFile(const std::vector<Section>& sections) {
  std::wstring text;
  for (const Section& s : sections) {
    // The nameless section has no header line. Others write their header as read, or "[name]" when
    // WriteString created the section. Every line is written from raw with CR LF.
    if (&s != &sections.front()) text += (s.header.empty() ? L"[" + s.name + L"]" : s.header) + L"\r\n";
    for (const Line& l : s.lines) text += l.raw + L"\r\n";
  }
  ReplaceFileBytes(fileName_, EncodeFileText(text, codePage_));
}

void TIniFile::BeginUpdate() {
  // Batches do not nest: a second BeginUpdate is ignored, and the first UpdateFile ends the batch.
  if (batch_) return;
  pending_ = ReadFile();
  dirty_ = false;
  batch_ = true;
}

void TIniFile::UpdateFile() {
  if (!batch_) return;
  batch_ = false;
  std::vector<Section> sections = std::move(pending_);
  // The moved-from vector is cleared so that no stale list stays behind once the batch is over.
  pending_.clear();
  // a batch that ends on a missing file makes it, even with nothing in it
  if (dirty_ || !FileExists(fileName_)) WriteFile(sections);
  dirty_ = false;
}

namespace {
// Values are one line in the file: line breaks inside a value would start new keys or sections.
std::wstring OneLine(std::wstring_view v) {
  std::wstring r(v);
  for (wchar_t& c : r)
    if (c == L'\r' || c == L'\n') c = L' ';
  return r;
}
// Keys and section names are read trimmed, so they are looked up and written trimmed.
std::wstring NameOf(std::wstring_view name) { return OneLine(Trim(name)); }
// Reading trims a value and drops one pair of enclosing quotes: a value that would lose
// something that way is written in double quotes.
std::wstring Stored(const std::wstring& v) {
  // Any leading or trailing character up to the space (controls included) triggers quoting, and so
  // does a value already enclosed in a matching pair. For example ' x' is stored as "' x'" and
  // reads back unchanged.
  bool quote = !v.empty() && (v.front() <= L' ' || v.back() <= L' ');
  quote = quote || (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front());
  return quote ? L"\"" + v + L"\"" : v;
}
}  // namespace

TIniFile::Section* TIniFile::FindSection(std::vector<Section>& s, std::wstring_view name) {
  std::wstring n = NameOf(name);
  // The search starts at 1, so even an empty name never finds the nameless section. The first
  // match wins, and a later duplicate section is never read.
  for (size_t i = 1; i < s.size(); ++i)
    if (SameText(s[i].name, n)) return &s[i];
  return nullptr;
}
const TIniFile::Section* TIniFile::FindSection(const std::vector<Section>& s, std::wstring_view name) {
  return FindSection(const_cast<std::vector<Section>&>(s), name);
}


std::wstring TIniFile::ReadString(std::wstring_view section, std::wstring_view key, const std::wstring& def) const {
  auto all = Load();
  if (const Section* s = FindSection(all, section))
    for (const Line& l : s->lines)
      if (!l.key.empty() && SameText(l.key, NameOf(key))) return l.value;
  return def;
}
void TIniFile::WriteString(std::wstring_view section, std::wstring_view key, const std::wstring& value) {
  auto all = LoadForWrite();
  // A missing file reads as an empty list. The nameless section is put back first, so the new
  // section does not land at index 0, where it would not be found and its header would not be
  // written.
  if (all.empty()) all.push_back(Section{});
  Section* s = FindSection(all, section);
  if (!s) {
    all.push_back(Section{NameOf(section), L"", {}});
    s = &all.back();
  }
  bool found = false;
  for (Line& l : s->lines)
    if (!l.key.empty() && SameText(l.key, NameOf(key))) {
      // An unchanged value leaves the raw line as it was, with its spacing, quotes and key
      // spelling.
      if (l.value != OneLine(value)) {
        l.value = OneLine(value);
        // The line is rebuilt with the key as spelled in the file, not as the caller spelled it.
        l.raw = l.key + L"=" + Stored(l.value);
      }
      found = true;
      break;
    }
  if (!found) {
    // after the last key, before trailing blank lines
    size_t at = s->lines.size();
    while (at > 0 && s->lines[at - 1].key.empty() && Trim(s->lines[at - 1].value).empty()) --at;
    std::wstring k = NameOf(key), v = OneLine(value);
    s->lines.insert(s->lines.begin() + at, Line{k, v, k + L"=" + Stored(v)});
  }
  // The list is saved even when the value was already there unchanged.
  Save(all);
}
int TIniFile::ReadInteger(std::wstring_view section, std::wstring_view key, int def) const {
  // A missing key reads as an empty string, which is handed to StrToIntDef together with def.
  return StrToIntDef(ReadString(section, key, L""), def);
}
void TIniFile::WriteInteger(std::wstring_view section, std::wstring_view key, int value) {
  WriteString(section, key, IntToStr(value));
}
bool TIniFile::ReadBool(std::wstring_view section, std::wstring_view key, bool def) const {
  // The default is turned into 1 or 0, so a missing key answers def, and text that is not a number
  // falls back to def too.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}
void TIniFile::WriteBool(std::wstring_view section, std::wstring_view key, bool value) {
  WriteString(section, key, value ? L"1" : L"0");
}
void TIniFile::ReadSection(std::wstring_view section, TStrings& keys) const {
  keys.BeginUpdate();
  keys.Clear();
  auto all = Load();
  if (const Section* s = FindSection(all, section))
    for (const Line& l : s->lines)
      if (!l.key.empty()) keys.Add(l.key);
  keys.EndUpdate();
}
void TIniFile::ReadSections(TStrings& sections) const {
  sections.BeginUpdate();
  sections.Clear();
  auto all = Load();
  for (size_t i = 1; i < all.size(); ++i) sections.Add(all[i].name);
  sections.EndUpdate();
}
void TIniFile::ReadSectionValues(std::wstring_view section, TStrings& values) const {
  values.BeginUpdate();
  values.Clear();
  auto all = Load();
  if (const Section* s = FindSection(all, section))
    for (const Line& l : s->lines)
      if (!l.key.empty()) values.Add(l.key + L"=" + l.value);
  values.EndUpdate();
}
bool TIniFile::SectionExists(std::wstring_view section) const {
  auto all = Load();
  return FindSection(all, section) != nullptr;
}
bool TIniFile::ValueExists(std::wstring_view section, std::wstring_view key) const {
  auto all = Load();
  if (const Section* s = FindSection(all, section))
    for (const Line& l : s->lines)
      if (!l.key.empty() && SameText(l.key, NameOf(key))) return true;
  return false;
}
void TIniFile::EraseSection(std::wstring_view section) {
  auto all = LoadForWrite();
  bool any = false;
  // Walking backwards keeps the indices still to be visited valid after an erase. Every section of
  // that name goes, but never index 0. Nothing is saved when none matched.
  for (size_t i = all.size(); i-- > 1;)
    if (SameText(all[i].name, NameOf(section))) {
      all.erase(all.begin() + i);
      any = true;
    }
  if (any) Save(all);
}
void TIniFile::DeleteKey(std::wstring_view section, std::wstring_view key) {
  auto all = LoadForWrite();
  Section* s = FindSection(all, section);
  if (!s) return;
  for (size_t i = 0; i < s->lines.size(); ++i)
    if (!s->lines[i].key.empty() && SameText(s->lines[i].key, NameOf(key))) {
      // Only the first matching line is removed. When no key matches, the file is left untouched.
      s->lines.erase(s->lines.begin() + i);
      Save(all);
      return;
    }
}

}  // namespace kivo
