/*
 * Line lists with an optional object per line: TStrings builds name=value access, text and
 * delimited-text conversion, searching, and stream and file I/O on a small set of virtual
 * accessors, while TStringList stores entries as string/object pairs in a vector. TStringList
 * reports edits through OnChanging and OnChange, held back while BeginUpdate/EndUpdate blocks are
 * open, and the bulk operations of TStrings wrap themselves in such a block. When sorted it places
 * new entries by binary search and refuses Put, Insert and Move; with OwnsObjects it frees objects
 * as entries are deleted or cleared.
 */
#include "Strings.h"

#include <algorithm>

#include "Streams.h"

namespace kivo {

KIVO_IMPLEMENT_CLASS(TStrings)
KIVO_IMPLEMENT_CLASS(TStringList)

void TStrings::Error(const wchar_t* msg, int index) const { throw EStringListError(Format(msg, index)); }

// Replaces a line by deleting and reinserting it, carrying the old object over to the new entry.
void TStrings::Put(int index, const std::wstring& s) {
  TObject* obj = GetObject(index);
  Delete(index);
  InsertObject(index, s, obj);
}
TObject* TStrings::GetObject(int) const { return nullptr; }
void TStrings::PutObject(int, TObject*) {}
void TStrings::InsertObject(int index, const std::wstring& s, TObject* obj) {
  Insert(index, s);
  PutObject(index, obj);
}
int TStrings::Add(const std::wstring& s) {
  int i = Count();
  Insert(i, s);
  return i;
}
int TStrings::AddObject(const std::wstring& s, TObject* obj) {
  int i = Add(s);
  PutObject(i, obj);
  return i;
}
// The catch runs EndUpdate before rethrowing, so a failed add leaves the update count balanced.
void TStrings::AddStrings(const TStrings& other) {
  BeginUpdate();
  try {
    for (int i = 0; i < other.Count(); ++i) AddObject(other.Get(i), other.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}
int TStrings::IndexOf(std::wstring_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Get(i), s)) return i;
  return -1;
}
// Compares only the text before the first '=' of each line; lines without '=' never match, so name
// "a" finds "a=1" but not "a".
int TStrings::IndexOfName(std::wstring_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::wstring s = Get(i);
    size_t eq = s.find(L'=');
    if (eq != std::wstring::npos && SameText(std::wstring_view(s).substr(0, eq), name)) return i;
  }
  return -1;
}
int TStrings::IndexOfObject(const TObject* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == obj) return i;
  return -1;
}
void TStrings::Exchange(int a, int b) {
  std::wstring sa = Get(a), sb = Get(b);
  TObject *oa = GetObject(a), *ob = GetObject(b);
  Put(a, sb);
  PutObject(a, ob);
  Put(b, sa);
  PutObject(b, oa);
}
// to is an index in the list after removal, so moving 0 to 2 in A,B,C gives B,C,A.
void TStrings::Move(int from, int to) {
  if (from == to) return;
  std::wstring s = Get(from);
  TObject* o = GetObject(from);
  Delete(from);
  InsertObject(to, s, o);
}
void TStrings::Assign(const TPersistent* source) {
  if (auto* src = dynamic_cast<const TStrings*>(source)) {
    // Assigning a list to itself returns early; otherwise Clear would empty the source before
    // AddStrings copied it.
    if (src == this) return;
    BeginUpdate();
    try {
      Clear();
      AddStrings(*src);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

// Names and ValueFromIndex split at the first '=', so "a=b=c" gives name "a" and value "b=c"; a
// line without '=' gives empty strings for both.
std::wstring TStrings::Names(int index) const {
  std::wstring s = Get(index);
  size_t eq = s.find(L'=');
  return eq == std::wstring::npos ? std::wstring() : s.substr(0, eq);
}
std::wstring TStrings::ValueFromIndex(int index) const {
  std::wstring s = Get(index);
  size_t eq = s.find(L'=');
  return eq == std::wstring::npos ? std::wstring() : s.substr(eq + 1);
}
std::wstring TStrings::Values(std::wstring_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::wstring() : ValueFromIndex(i);
}
void TStrings::SetValue(std::wstring_view name, const std::wstring& value) {
  int i = IndexOfName(name);
  // An empty value removes the entry instead of storing "name=".
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::wstring line = std::wstring(name) + L"=" + value;
  if (i < 0) Add(line);
  else Put(i, line);
}

std::wstring TStrings::Text() const {
  std::wstring r;
  // Every line, the last included, ends with CRLF; an empty list gives an empty string.
  for (int i = 0; i < Count(); ++i) r += Get(i) + L"\r\n";
  return r;
}
void TStrings::SetText(std::wstring_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0;
    while (i < text.size()) {
      // Lines break at CR, LF or CRLF, and a terminator at the very end adds no empty line:
      // "a\r\nb\n" gives a and b, while "\n\n" gives two empty lines.
      size_t e = text.find_first_of(L"\r\n", i);
      if (e == std::wstring_view::npos) e = text.size();
      Add(std::wstring(text.substr(i, e - i)));
      i = e;
      if (i < text.size() && text[i] == L'\r') ++i;
      if (i < text.size() && text[i] == L'\n') ++i;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::wstring TStrings::DelimitedText() const {
  std::wstring r;
  for (int i = 0; i < Count(); ++i) {
    std::wstring s = Get(i);
    // An item is quoted when it holds a space or control character, the delimiter or the quote
    // char, with inner quotes doubled, so a b and x"y give "a b","x""y"; a sole empty item is
    // quoted so it reads back as one line instead of none.
    bool quote = s.empty() && Count() == 1;
    for (wchar_t c : s) quote = quote || c <= L' ' || c == Delimiter || c == QuoteChar;
    if (quote) {
      std::wstring q(1, QuoteChar);
      for (wchar_t c : s) {
        q += c;
        if (c == QuoteChar) q += c;
      }
      s = q + QuoteChar;
    }
    if (i) r += Delimiter;
    r += s;
  }
  return r;
}
void TStrings::SetDelimitedText(std::wstring_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0;
    auto skipBlanks = [&] {
      while (i < text.size() && text[i] > L'\0' && text[i] <= L' ') ++i;
    };
    skipBlanks();
    while (i < text.size()) {
      std::wstring item;
      if (text[i] == QuoteChar) {
        ++i;
        while (i < text.size()) {
          if (text[i] == QuoteChar) {
            if (i + 1 < text.size() && text[i + 1] == QuoteChar) {
              item += QuoteChar;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += text[i++];
        }
      } else {
        while (i < text.size() && text[i] > L' ' && text[i] != Delimiter) item += text[i++];
      }
      Add(item);
      skipBlanks();
      // A delimiter at the very end yields a trailing empty item, so "a," gives a and an empty
      // line, and "a,,b" gives a, an empty item and b.
      if (i < text.size() && text[i] == Delimiter) {
        ++i;
        skipBlanks();
        if (i >= text.size()) Add(L"");
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}
std::wstring TStrings::CommaText() const {
  // Swaps in comma and double quote for the call and puts the caller's settings back; const_cast
  // is needed because the settings are members.
  TStrings* self = const_cast<TStrings*>(this);
  wchar_t d = Delimiter, q = QuoteChar;
  self->Delimiter = L',';
  self->QuoteChar = L'"';
  std::wstring r = DelimitedText();
  self->Delimiter = d;
  self->QuoteChar = q;
  return r;
}
void TStrings::SetCommaText(std::wstring_view text) {
  wchar_t d = Delimiter, q = QuoteChar;
  Delimiter = L',';
  QuoteChar = L'"';
  try {
    SetDelimitedText(text);
  } catch (...) {
    Delimiter = d;
    QuoteChar = q;
    throw;
  }
  Delimiter = d;
  QuoteChar = q;
}

// Calls nest: only the first BeginUpdate and the matching last EndUpdate reach SetUpdateState, and
// an unmatched EndUpdate is ignored.
void TStrings::BeginUpdate() {
  if (updateCount_++ == 0) SetUpdateState(true);
}
void TStrings::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

void TStrings::LoadFromStream(TStream& s, UINT codePage) {
  // Reads from the current position to the end, so bytes already consumed from the stream are not
  // loaded.
  int64_t size = s.Size() - s.Position();
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<long>(bytes.size()));
  SetText(DecodeFileText(bytes, codePage));
}
void TStrings::SaveToStream(TStream& s, UINT codePage) const {
  const std::string bytes = EncodeFileText(Text(), codePage);
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<long>(bytes.size()));
}
void TStrings::LoadFromFile(const std::wstring& path, UINT codePage) {
  TFileStream f(path, fmOpenRead | fmShareDenyNone);
  LoadFromStream(f, codePage);
}
void TStrings::SaveToFile(const std::wstring& path, UINT codePage) const {
  // Saving goes through a temporary file, so a failure leaves the old file whole.
  ReplaceFileBytes(path, EncodeFileText(Text(), codePage));
}
std::vector<std::wstring> TStrings::ToVector() const {
  std::vector<std::wstring> r;
  for (int i = 0; i < Count(); ++i) r.push_back(Get(i));
  return r;
}

// ---- TStringList ------------------------------------------------------------------------------
TStringList::~TStringList() {
  // Handlers are cleared first so destruction raises no events, and owned objects are freed
  // directly rather than through Delete or Clear.
  OnChange = nullptr;
  OnChanging = nullptr;
  if (OwnsObjects)
    for (Item& it : items_)
      if (it.obj) it.obj->Free();
}

int TStringList::CompareStrings(std::wstring_view a, std::wstring_view b) const {
  return caseSensitive_ ? CompareStr(a, b) : CompareText(a, b);
}
void TStringList::Changed() {
  // Events are suppressed while UpdateCount() is nonzero; EndUpdate's final call fires OnChange
  // once.
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}
void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}
void TStringList::SetUpdateState(bool updating) {
  if (updating) Changing();
  else Changed();
}

std::wstring TStringList::Get(int index) const {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  return items_[index].s;
}
void TStringList::Put(int index, const std::wstring& s) {
  if (sorted_) throw EStringListError(L"Operation not allowed on sorted list");
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  Changing();
  items_[index].s = s;
  Changed();
}
TObject* TStringList::GetObject(int index) const {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  return items_[index].obj;
}
void TStringList::PutObject(int index, TObject* obj) {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  Changing();
  items_[index].obj = obj;
  Changed();
}
// No bounds check here; every caller validates index or derives it from Count or Find.
void TStringList::InsertItem(int index, const std::wstring& s, TObject* obj) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, obj});
  Changed();
}
void TStringList::Insert(int index, const std::wstring& s) {
  if (sorted_) throw EStringListError(L"Operation not allowed on sorted list");
  if (index < 0 || index > Count()) Error(L"List index out of bounds (%d)", index);
  InsertItem(index, s, nullptr);
}
int TStringList::Add(const std::wstring& s) { return AddObject(s, nullptr); }
int TStringList::AddObject(const std::wstring& s, TObject* obj) {
  if (!sorted_) {
    InsertItem(Count(), s, obj);
    return Count() - 1;
  }
  int i;
  // Find supplies the insertion index; dupIgnore returns the existing match without inserting,
  // dupError raises, and dupAccept inserts the new entry before its equals.
  if (Find(s, i)) {
    if (Duplicates == TDuplicates::dupIgnore) return i;
    if (Duplicates == TDuplicates::dupError) throw EStringListError(L"String list does not allow duplicates");
  }
  InsertItem(i, s, obj);
  return i;
}
void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) Error(L"List index out of bounds (%d)", index);
  Changing();
  TObject* obj = items_[index].obj;
  items_.erase(items_.begin() + index);
  // The entry is erased before an owned object is freed, so the list no longer refers to it while
  // Free runs.
  if (OwnsObjects && obj) obj->Free();
  Changed();
}
void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  std::vector<Item> old;
  // items_ is emptied before any owned object is freed, so the list is already empty while Free
  // runs.
  old.swap(items_);
  if (OwnsObjects)
    for (Item& it : old)
      if (it.obj) it.obj->Free();
  Changed();
}
int TStringList::IndexOf(std::wstring_view s) const {
  // A sorted list searches by bisection; an unsorted one scans with CompareStrings, honouring case
  // sensitivity unlike TStrings::IndexOf.
  if (sorted_) {
    int i;
    return Find(s, i) ? i : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(items_[i].s, s) == 0) return i;
  return -1;
}
void TStringList::Exchange(int a, int b) {
  if (a < 0 || a >= Count()) Error(L"List index out of bounds (%d)", a);
  if (b < 0 || b >= Count()) Error(L"List index out of bounds (%d)", b);
  Changing();
  std::swap(items_[a], items_[b]);
  Changed();
}
void TStringList::Move(int from, int to) {
  if (from < 0 || from >= Count()) Error(L"List index out of bounds (%d)", from);
  if (to < 0 || to >= Count()) Error(L"List index out of bounds (%d)", to);
  if (from == to) return;
  if (sorted_) throw EStringListError(L"Operation not allowed on sorted list");
  Changing();
  Item it = std::move(items_[from]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(it));
  Changed();
}
// Returns whether s is present and sets index to a match or to the slot that keeps the order.
// Under dupAccept the search keeps going left to the first equal entry; otherwise it stops at the
// first equal entry it hits. In a,b,b,b,c a search for b gives 2, or 1 under dupAccept; in a,c a
// search for b gives false and 1.
bool TStringList::Find(std::wstring_view s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(items_[mid].s, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (Duplicates != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}
void TStringList::Sort() {
  Changing();
  // stable_sort keeps equal strings in their existing relative order.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.s, b.s) < 0; });
  Changed();
}
void TStringList::CustomSort(TStringListSortCompare compare) {
  // Skipped on sorted lists and on fewer than two entries; the insertion sort swaps only when
  // compare returns above 0, so equal entries keep their order, and compare sees indexes into the
  // list as it is being rearranged.
  if (sorted_ || Count() < 2) return;
  Changing();
  // insertion sort through the caller's comparison, which works on indexes
  for (int i = 1; i < Count(); ++i)
    for (int j = i; j > 0 && compare(*this, j - 1, j) > 0; --j) std::swap(items_[j - 1], items_[j]);
  Changed();
}
void TStringList::SetSorted(bool v) {
  if (v == sorted_) return;
  // The list is sorted before the flag is set; turning sorting off keeps the current order.
  if (v) Sort();
  sorted_ = v;
}
void TStringList::SetCaseSensitive(bool v) {
  if (v == caseSensitive_) return;
  caseSensitive_ = v;
  // A sorted list is re-sorted under the new comparison so Find stays valid.
  if (sorted_) Sort();
}

}  // namespace kivo
