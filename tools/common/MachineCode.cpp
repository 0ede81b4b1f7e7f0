/*
 * Derives a machine identity code by hashing the adapter MAC, CPUID words and SMBIOS strings.
 * BuildMachineCode drives the whole path. PickAdapterMac asks WMI for adapter device IDs, queries
 * each PCI device for its permanent address and stores the smallest in g_adapterMac. ReadCpuId
 * reads three CPUID leaves. CSmbiosInfo::Load reads the raw SMBIOS table from a source chosen by
 * GetOsClass, walks it keeping structure types 1 and 3, and copies their strings.
 * BuildIdentityBuffer lays these out in a fixed order for CMd5::Of; the MAC or SMBIOS part is left
 * out when its source fails, rather than failing the whole code.
 */
#include "MachineCode.h"

#include <cpuid.h>
#include <oleauto.h>
#include <wbemidl.h>
#include <winternl.h>

#include <cstring>

#include "Handles.h"
#include "Md5.h"

namespace kivo {

namespace {

// A WMI enumeration waits this long for each object; a stalled service ends it.
constexpr LONG kWmiObjectWaitMs = 15000;
// PNP device IDs read from WMI are cut to this many characters before use.
constexpr std::size_t kMaxPnpIdChars = 127;
// Device interface paths longer than this are rejected rather than opened.
constexpr std::size_t kMaxInterfacePathChars = 259;
// Control code and object identifier that QueryPermanentMac sends together to the adapter device.
constexpr DWORD kIoctlNdisQueryGlobalStats = 0x170002;
constexpr DWORD kOid8023PermanentAddress = 0x01010101;

// Class and interface IDs passed to CoCreateInstance to obtain the WMI locator.
const CLSID kClsidWbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID kIidWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// MAC chosen by the last PickAdapterMac call. It is zeroed at the start of each call, so a failed
// call leaves all zeros. AdapterMac and BuildMachineCode read it.
TMacAddress g_adapterMac{};

// COM for the calling thread, multithreaded, for one scope.
class TComApartment {
 public:
  // A success code also comes back when the thread was already initialized in this mode, and that
  // call too must be balanced, so any success leads to CoUninitialize in the destructor.
  TComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~TComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  TComApartment(const TComApartment&) = delete;
  TComApartment& operator=(const TComApartment&) = delete;
  bool Ok() const { return SUCCEEDED(hr_); }

 private:
  HRESULT hr_;
};


class TVariant {
 public:
  TVariant() { ::VariantInit(&v_); }
  ~TVariant() { ::VariantClear(&v_); }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  // Overloading unary & lets &v go straight to IWbemClassObject::Get and VariantChangeType as an
  // out VARIANT*; VariantClear in the destructor frees whatever they stored.
  VARIANT* operator&() { return &v_; }
  const VARIANT& Get() const { return v_; }

 private:
  VARIANT v_;
};

// Locator, namespace connection and proxy security for one WMI namespace.
TComPtr<IWbemServices> ConnectWmi(const wchar_t* ns) {
  TComPtr<IWbemLocator> locator;
  if (FAILED(::CoCreateInstance(kClsidWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIidWbemLocator,
                                locator.PutVoid())))
    return {};
  TComPtr<IWbemServices> services;
  TBstr name(ns);
  if (FAILED(locator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put())))
    return {};
  // Sets authentication and impersonation on the services proxy, and calls through it use these
  // settings. Any failed step returns an empty pointer, which callers test.
  if (FAILED(::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
    return {};
  return services;
}

// The next object of an enumeration; nothing at its end, on failure or when none came in time.
TComPtr<IWbemClassObject> NextObject(IEnumWbemClassObject* items) {
  TComPtr<IWbemClassObject> object;
  ULONG returned = 0;
  // Asks for one object, waiting up to kWmiObjectWaitMs. A timeout is a success code with returned
  // left at 0, so returned is checked as well as hr.
  const HRESULT hr = items->Next(kWmiObjectWaitMs, 1, object.Put(), &returned);
  if (FAILED(hr) || returned == 0) return {};
  return object;
}

}  // namespace

// --- SMBIOS ---

std::string TSmbiosStructure::String(BYTE number) const {
  // String numbers are 1-based; 0 means the field has no string.
  if (number == 0) return {};
  // Strings start right after the formatted area, each ending in a zero. Example: with
  // "Ab\0Cd\0\0" after the formatted bytes, number 2 steps past "Ab" and returns "Cd", while
  // number 3 reaches the empty string and returns empty.
  std::size_t pos = FormattedLength;
  for (BYTE k = 1; pos < Bytes.size(); ++k) {
    std::size_t end = pos;
    while (end < Bytes.size() && Bytes[end] != 0) ++end;
    if (end == pos) return {};  // the empty string that ends the set
    if (k == number) return std::string(reinterpret_cast<const char*>(Bytes.data()) + pos, end - pos);
    pos = end + 1;
  }
  return {};
}

// Walk keeps only requested types, so Request must come before Walk. A type requested twice is
// stored once.
void CSmbiosTable::Request(BYTE type) {
  for (const TEntry& e : entries_)
    if (e.Type == type) return;
  entries_.push_back(TEntry{type, {}});
}

void CSmbiosTable::Walk(const BYTE* data, std::size_t size) {
  std::size_t pos = 0;
  // Each structure is a type byte, a length byte, the formatted area, then a string set ending in
  // two zero bytes. Example: formatted length 4 followed by "\0\0" makes a 6-byte structure, and
  // the next one starts at pos + 6.
  while (size - pos >= 2) {
    const BYTE type = data[pos];
    const BYTE formatted = data[pos + 1];
    // A formatted area reaching the end of the data leaves no room for the string set.
    if (pos + formatted >= size) break;
    std::size_t end = 0;
    for (std::size_t i = pos + formatted; i + 1 < size; ++i)
      if (data[i] == 0 && data[i + 1] == 0) {
        end = i + 2;
        break;
      }
    if (end == 0) break;  // a string set without its two zeros ends the walk
    // Each structure whose type was requested is copied whole, header and strings included, so
    // String can work on the copy alone.
    for (TEntry& e : entries_)
      if (e.Type == type) {
        TSmbiosStructure s;
        s.Type = type;
        s.FormattedLength = formatted;
        s.Bytes.assign(data + pos, data + end);
        e.Found.push_back(std::move(s));
      }
    pos = end;
  }
}

// Null comes back only for a type never requested. A requested type with no structures gives an
// empty vector.
const std::vector<TSmbiosStructure>* CSmbiosTable::GetAll(BYTE type) const {
  for (const TEntry& e : entries_)
    if (e.Type == type) return &e.Found;
  return nullptr;
}

const TSmbiosStructure* CSmbiosTable::Get(BYTE type) const {
  const auto* all = GetAll(type);
  return all && !all->empty() ? &all->front() : nullptr;
}

std::optional<TSmbiosSystem> CSmbiosTable::ParseSystem() const {
  const TSmbiosStructure* s = Get(1);
  // Byte 26 is the last field read, so fewer than 27 bytes gives no result.
  if (!s || s->Bytes.size() < 27) return std::nullopt;
  TSmbiosSystem r;
  r.Manufacturer = s->String(s->Byte(4));
  r.ProductName = s->String(s->Byte(5));
  r.Version = s->String(s->Byte(6));
  r.SerialNumber = s->String(s->Byte(7));
  r.SkuNumber = s->String(s->Byte(25));
  r.Family = s->String(s->Byte(26));
  return r;
}

std::optional<TSmbiosEnclosure> CSmbiosTable::ParseEnclosure() const {
  const TSmbiosStructure* s = Get(3);
  // Bytes 4 through 7 must be present for a result.
  if (!s || s->Bytes.size() < 8) return std::nullopt;
  TSmbiosEnclosure r;
  r.Type = s->Byte(5);
  r.Manufacturer = s->String(s->Byte(4));
  r.Version = s->String(s->Byte(6));
  r.SerialNumber = s->String(s->Byte(7));
  r.AssetTag = s->String(s->Byte(8));  // a structure of 8 bytes has no byte 8: no asset tag
  return r;
}

const char* ChassisText(BYTE enclosureType) {
  // Types 10 and 14 map to NoteBook. Every other value, including 0, maps to Desktop.
  return enclosureType == 10 || enclosureType == 14 ? "NoteBook" : "Desktop";
}

std::optional<TRawSmbios> SmbiosFromFirmwareTable(const BYTE* data, std::size_t size) {
  // The first 8 bytes are a header holding the versions at offsets 1 and 2, and the table follows.
  // Exactly 8 bytes yields an empty table.
  if (size < 8) return std::nullopt;
  TRawSmbios raw;
  raw.MajorVersion = data[1];
  raw.MinorVersion = data[2];
  raw.Data.assign(data + 8, data + size);
  return raw;
}

std::optional<TRawSmbios> ReadSmbiosFirmwareTable() {
  using Fn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);
  // Looked up at run time so the program still loads where kernel32 lacks this export; its absence
  // returns nullopt.
  auto get = reinterpret_cast<Fn>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemFirmwareTable"));
  if (!get) return std::nullopt;
  constexpr DWORD kRsmb = 0x52534D42;
  // The first call, with no buffer, reports the size needed. A size of 0 means no table, and the
  // loop never runs.
  UINT size = get(kRsmb, 0, nullptr, 0);
  // The table is copied from what the second call returns; a table that grew in between is asked
  // for again.
  for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
    std::vector<BYTE> buffer(size);
    const UINT got = get(kRsmb, 0, buffer.data(), size);
    if (got == 0) return std::nullopt;
    // A result larger than the buffer means the table grew, so the loop retries with that size, at
    // most three attempts in total.
    if (got <= size) return SmbiosFromFirmwareTable(buffer.data(), got);
    size = got;
  }
  return std::nullopt;
}

std::optional<TRawSmbios> ReadSmbiosWmi() {
  // Locals are destroyed in reverse order, so every COM object below is released before com
  // uninitializes.
  TComApartment com;
  if (!com.Ok()) return std::nullopt;
  TComPtr<IWbemServices> services = ConnectWmi(L"ROOT\\WMI");
  if (!services) return std::nullopt;
  TComPtr<IEnumWbemClassObject> items;
  TBstr cls(L"MSSMBios_RawSMBiosTables");
  if (FAILED(services->CreateInstanceEnum(cls.Get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                          items.Put())))
    return std::nullopt;
  // Only the first instance of the class is read.
  TComPtr<IWbemClassObject> table = NextObject(items.Get());
  if (!table) return std::nullopt;
  TRawSmbios raw;
  // The version values are kept when present; the table does not depend on them.
  {
    TVariant v;
    if (SUCCEEDED(table->Get(L"SmbiosMajorVersion", 0, &v, nullptr, nullptr)) &&
        SUCCEEDED(::VariantChangeType(&v, &v, 0, VT_UI4)))
      raw.MajorVersion = static_cast<BYTE>(v.Get().ulVal);
  }
  {
    TVariant v;
    if (SUCCEEDED(table->Get(L"SmbiosMinorVersion", 0, &v, nullptr, nullptr)) &&
        SUCCEEDED(::VariantChangeType(&v, &v, 0, VT_UI4)))
      raw.MinorVersion = static_cast<BYTE>(v.Get().ulVal);
  }
  TVariant data;
  if (FAILED(table->Get(L"SMBiosData", 0, &data, nullptr, nullptr))) return std::nullopt;
  // Only an array of single-byte elements is accepted.
  if (data.Get().vt != (VT_ARRAY | VT_UI1) || !data.Get().parray) return std::nullopt;
  SAFEARRAY* array = data.Get().parray;
  LONG lower = 0, upper = -1;
  if (FAILED(::SafeArrayGetLBound(array, 1, &lower)) || FAILED(::SafeArrayGetUBound(array, 1, &upper)))
    return std::nullopt;
  void* bytes = nullptr;
  // upper < lower marks an empty array, which is rejected.
  if (upper < lower || FAILED(::SafeArrayAccessData(array, &bytes))) return std::nullopt;
  const BYTE* first = static_cast<const BYTE*>(bytes);
  // The element count is upper - lower + 1; bounds 0 and 99 give 100 bytes.
  raw.Data.assign(first, first + (static_cast<std::size_t>(upper - lower) + 1));
  ::SafeArrayUnaccessData(array);
  return raw;
}

std::optional<TRawSmbios> ReadSmbiosBiosMemory() {
  using OpenSectionFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
  using MapViewFn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID*, ULONG_PTR, SIZE_T, LARGE_INTEGER*, SIZE_T*, DWORD, ULONG,
                                 ULONG);
  using UnmapViewFn = LONG(NTAPI*)(HANDLE, PVOID);
  using CloseFn = LONG(NTAPI*)(HANDLE);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return std::nullopt;
  auto openSection = reinterpret_cast<OpenSectionFn>(::GetProcAddress(ntdll, "ZwOpenSection"));
  auto mapView = reinterpret_cast<MapViewFn>(::GetProcAddress(ntdll, "ZwMapViewOfSection"));
  auto unmapView = reinterpret_cast<UnmapViewFn>(::GetProcAddress(ntdll, "ZwUnmapViewOfSection"));
  auto close = reinterpret_cast<CloseFn>(::GetProcAddress(ntdll, "ZwClose"));
  if (!openSection || !mapView || !unmapView || !close) return std::nullopt;

  wchar_t name[] = L"\\device\\physicalmemory";
  UNICODE_STRING uname;
  uname.Buffer = name;
  // Length counts bytes without the terminator and MaximumLength counts them with it: 22
  // characters give 44 and 46.
  uname.Length = static_cast<USHORT>((sizeof(name) / sizeof(name[0]) - 1) * sizeof(wchar_t));
  uname.MaximumLength = static_cast<USHORT>(sizeof(name));
  OBJECT_ATTRIBUTES attrs{};
  attrs.Length = sizeof(attrs);
  attrs.ObjectName = &uname;
  attrs.Attributes = 0x40;  // OBJ_CASE_INSENSITIVE
  HANDLE section = nullptr;
  // A negative status means failure.
  if (openSection(&section, SECTION_MAP_READ, &attrs) < 0 || !section) return std::nullopt;
  std::optional<TRawSmbios> result;
  PVOID view = nullptr;
  SIZE_T viewSize = 0xFFFF;
  LARGE_INTEGER offset;
  offset.QuadPart = 0xF0000;
  // Maps the section read-only into this process. viewSize receives the size actually mapped, and
  // that many bytes are copied.
  if (mapView(section, ::GetCurrentProcess(), &view, 0, 0xFFFF, &offset, &viewSize, 1 /* ViewShare */, 0,
              PAGE_READONLY) >= 0 &&
      view) {
    TRawSmbios raw;
    raw.Data.assign(static_cast<const BYTE*>(view), static_cast<const BYTE*>(view) + viewSize);
    result = std::move(raw);
    // The bytes were copied before unmapping, so result stays valid.
    unmapView(::GetCurrentProcess(), view);
  }
  // The section handle is closed whether or not mapping worked.
  close(section);
  return result;
}

bool CSmbiosTable::Load() {
  const WORD cls = GetOsClass();
  std::optional<TRawSmbios> raw;
  // Classes 1 to 4, and 0 for an unrecognized system, try the memory section first and fall back
  // to WMI. Higher classes use the firmware-table function when it is exported, and WMI otherwise.
  if (cls <= 4) {
    raw = ReadSmbiosBiosMemory();
    if (!raw) raw = ReadSmbiosWmi();
  } else if (::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemFirmwareTable")) {
    raw = ReadSmbiosFirmwareTable();  // no other source on this road
  } else {
    raw = ReadSmbiosWmi();
  }
  if (!raw) return false;
  MajorVersion = raw->MajorVersion;
  MinorVersion = raw->MinorVersion;
  // Length of the raw data as read, before Walk picks out structures.
  TableLength = static_cast<DWORD>(raw->Data.size());
  Walk(raw->Data.data(), raw->Data.size());
  return true;
}

void CSmbiosInfo::Fill(const CSmbiosTable& table) {
  // Fields are assigned only when their structure parsed, so a missing structure leaves earlier
  // values in place.
  if (auto system = table.ParseSystem()) {
    SystemManufacturer = system->Manufacturer;
    ProductName = system->ProductName;
    SystemSerialNumber = system->SerialNumber;
    SkuNumber = system->SkuNumber;
    SystemVersion = system->Version;
  }
  if (auto enclosure = table.ParseEnclosure()) {
    AssetTag = enclosure->AssetTag;
    EnclosureManufacturer = enclosure->Manufacturer;
    EnclosureSerialNumber = enclosure->SerialNumber;
    Chassis = ChassisText(enclosure->Type);
    EnclosureVersion = enclosure->Version;
  }
}

bool CSmbiosInfo::Load() {
  CSmbiosTable table;
  // Types are requested before loading because Walk discards all others.
  table.Request(1);
  table.Request(3);
  if (!table.Load()) return false;
  Fill(table);
  return true;
}

bool CSmbiosInfo::LoadFromTable(const BYTE* data, std::size_t size) {
  CSmbiosTable table;
  table.Request(1);
  table.Request(3);
  // Always returns true, even when neither structure is present in the data.
  table.Walk(data, size);
  Fill(table);
  return true;
}

std::string CSmbiosInfo::Concatenated() const {
  // Field order is fixed and there are no separators, so this order is part of the resulting code.
  // Text moved between adjacent fields, such as "ab"+"c" versus "a"+"bc", gives the same string.
  return AssetTag + EnclosureManufacturer + EnclosureSerialNumber + Chassis + EnclosureVersion + SystemManufacturer +
         ProductName + SystemSerialNumber + SkuNumber + SystemVersion;
}

// --- System class ---

WORD OsClassOf(DWORD major, DWORD minor, BYTE productType, bool is64Bit) {
  // Each listed version pair and bitness maps to its own power-of-two value; any pair not listed
  // gives 0.
  if (major == 4 && (minor == 0 || minor == 10 || minor == 90)) return 1;
  if (major == 5 && minor == 0) return 2;
  if (major == 5 && minor == 1) return is64Bit ? 8 : 4;
  if (major == 5 && minor == 2) return is64Bit ? 32 : 16;
  if (major == 6 && minor == 0) {
    // Only this version pair tells servers apart by productType.
    if (productType == VER_NT_SERVER) return is64Bit ? 512 : 256;
    return is64Bit ? 128 : 64;
  }
  if (major == 6 && minor == 1) return is64Bit ? 2048 : 1024;
  return 0;
}

WORD GetOsClass() {
  static volatile LONG cached = 0;
  // A nonzero cached class is returned at once. A class of 0 looks the same as the unset cache, so
  // it is computed again on each call.
  if (cached) return static_cast<WORD>(cached);
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // If the version query fails, 0 is returned without caching.
  if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return 0;
#pragma GCC diagnostic pop
  bool is64Bit = false;
#ifdef _WIN64
  is64Bit = true;  // a 64-bit program runs only on a 64-bit system
#else
  using Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
  if (auto isWow64 = reinterpret_cast<Fn>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "IsWow64Process"))) {
    BOOL wow = FALSE;
    // A 32-bit process counts the system as 64-bit only when it runs under WOW64. Without the
    // export, or when the call fails, the system counts as 32-bit.
    if (isWow64(::GetCurrentProcess(), &wow)) is64Bit = wow != FALSE;
  }
#endif
  const WORD cls = OsClassOf(info.dwMajorVersion, info.dwMinorVersion, info.wProductType, is64Bit);
  ::InterlockedExchange(&cached, cls);
  return cls;
}

// --- Network adapter ---

std::optional<std::wstring> DeviceInterfacePath(const std::wstring& pnpDeviceId) {
  // Backslashes inside the device ID become '#', starting after the four-character prefix.
  // Example: "PCI\VEN_1\3" becomes "\\.\PCI#VEN_1#3#" followed by the fixed suffix.
  std::wstring path = L"\\\\.\\" + pnpDeviceId + L"#{ad498944-762f-11d0-8dcb-00c04fc3358c}";
  for (std::size_t i = 4; i < 4 + pnpDeviceId.size(); ++i)
    if (path[i] == L'\\') path[i] = L'#';
  // A path that is too long gives nullopt.
  if (path.size() > kMaxInterfacePathChars) return std::nullopt;
  return path;
}

bool QueryPermanentMac(const std::wstring& pnpDeviceId, TMacAddress& mac) {
  const auto path = DeviceInterfacePath(pnpDeviceId);
  if (!path) return false;
  // No access rights are asked for, since the device is opened only to send the control code.
  TFileOwner device(::CreateFileW(path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (!device) return false;
  DWORD oid = kOid8023PermanentAddress;
  BYTE out[8] = {};
  DWORD returned = 0;
  if (!::DeviceIoControl(device.Get(), kIoctlNdisQueryGlobalStats, &oid, sizeof(oid), out, sizeof(out), &returned,
                         nullptr) ||
      returned < mac.size())
    return false;
  std::memcpy(mac.data(), out, mac.size());
  return true;
}

int ChooseAdapterMac(const std::vector<std::wstring>& pnpDeviceIds,
                     const std::function<bool(const std::wstring&, TMacAddress&)>& query, TMacAddress& best) {
  best.fill(0);
  int count = 0;
  for (const std::wstring& id : pnpDeviceIds) {
    // Only IDs starting with PCI, in any case, are queried.
    if (id.size() < 3 || ::CompareStringOrdinal(id.c_str(), 3, L"PCI", 3, TRUE) != CSTR_EQUAL) continue;
    TMacAddress mac{};
    if (!query(id, mac)) continue;
    // Keeps the bytewise smallest MAC among devices that answered, so the choice does not depend
    // on enumeration order. Example: 00 1A… and 00 0F… give 00 0F….
    if (count == 0 || std::memcmp(mac.data(), best.data(), mac.size()) < 0) best = mac;
    ++count;
  }
  // Count of devices that answered; with 0, best stays all zeros.
  return count;
}

int PickAdapterMac(int queryIndex) {
  g_adapterMac.fill(0);
  // Query 0 excludes IDs beginning with ROOT; query 1 also excludes those beginning with USB.
  static const wchar_t* const kQueries[2] = {
      L"SELECT * FROM Win32_NetworkAdapter WHERE (MACAddress IS NOT NULL) AND (NOT (PNPDeviceID LIKE 'ROOT%'))",
      L"SELECT * FROM Win32_NetworkAdapter WHERE (MACAddress IS NOT NULL) AND (NOT (PNPDeviceID LIKE 'ROOT%')) AND "
      L"(NOT (PNPDeviceID LIKE 'USB%'))"};
  // Returns -1 for a bad index, -2 when COM, security or the WMI connection fails, -3 when the
  // query fails, and otherwise the adapter count.
  if (queryIndex < 0 || queryIndex > 1) return -1;
  TComApartment com;
  if (!com.Ok()) return -2;
  if (FAILED(::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr)))
    return -2;
  std::vector<std::wstring> ids;
  {
    TComPtr<IWbemServices> services = ConnectWmi(L"ROOT\\CIMV2");
    if (!services) return -2;
    TComPtr<IEnumWbemClassObject> items;
    TBstr language(L"WQL");
    TBstr query(kQueries[queryIndex]);
    if (FAILED(services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, items.Put())))
      return -3;
    // Enumeration stops at the end, on error, or after a wait of kWmiObjectWaitMs with nothing
    // returned. Adapters without a string PNPDeviceID are skipped.
    while (TComPtr<IWbemClassObject> adapter = NextObject(items.Get())) {
      TVariant id;
      if (FAILED(adapter->Get(L"PNPDeviceID", 0, &id, nullptr, nullptr)) || id.Get().vt != VT_BSTR ||
          !id.Get().bstrVal)
        continue;
      std::wstring text(id.Get().bstrVal, ::SysStringLen(id.Get().bstrVal));
      if (text.size() > kMaxPnpIdChars) text.resize(kMaxPnpIdChars);
      ids.push_back(std::move(text));
    }
  }
  TMacAddress best{};
  const int count = ChooseAdapterMac(ids, QueryPermanentMac, best);
  g_adapterMac = best;
  return count;
}

// All zeros before any PickAdapterMac call, or after one that found nothing.
const TMacAddress& AdapterMac() { return g_adapterMac; }

// --- CPUID ---

TCpuIdWords ReadCpuId() {
  TCpuIdWords w{};
  auto leaf = [](unsigned int n, std::uint32_t (&r)[4]) {
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // Subleaf 0 is passed for every leaf.
    __cpuid_count(n, 0, a, b, c, d);
    r[0] = a;
    r[1] = b;
    r[2] = c;
    r[3] = d;
  };
  leaf(0, w.Leaf0);
  leaf(1, w.Leaf1);
  leaf(3, w.Leaf3);
  return w;
}

// --- The code ---

std::vector<BYTE> BuildIdentityBuffer(const TMacAddress* mac, const TCpuIdWords& cpu, const CSmbiosInfo* smbios) {
  std::vector<BYTE> buffer;
  buffer.reserve(1024);
  auto put32 = [&buffer](std::uint32_t v) {
    // Little-endian: 0x12345678 is pushed as 78 56 34 12.
    for (int i = 0; i < 4; ++i) buffer.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  // The layout is the MAC if given, the four words of leaf 0, words 0, 2 and 3 of leaf 1 (word 1
  // left out), the four words of leaf 3, then the SMBIOS strings. Changing this order changes
  // every code.
  if (mac) buffer.insert(buffer.end(), mac->begin(), mac->end());
  for (std::uint32_t v : cpu.Leaf0) put32(v);
  put32(cpu.Leaf1[0]);
  put32(cpu.Leaf1[2]);
  put32(cpu.Leaf1[3]);
  for (std::uint32_t v : cpu.Leaf3) put32(v);
  if (smbios) {
    const std::string strings = smbios->Concatenated();
    buffer.insert(buffer.end(), strings.begin(), strings.end());
  }
  return buffer;
}

bool BuildMachineCode(char (&out)[64]) {
  // Query 1 leaves USB adapters out of the choice.
  const int adapters = PickAdapterMac(1);
  // Copied right after PickAdapterMac set it.
  const TMacAddress mac = g_adapterMac;
  const TCpuIdWords cpu = ReadCpuId();
  CSmbiosInfo smbios;
  const bool haveSmbios = smbios.Load();
  // The MAC is included only when at least one adapter answered, and the SMBIOS strings only when
  // loading succeeded.
  const std::vector<BYTE> buffer = BuildIdentityBuffer(adapters > 0 ? &mac : nullptr, cpu, haveSmbios ? &smbios : nullptr);
  const std::string text = CMd5::Of(buffer.data(), buffer.size());
  // Zeroed first, so on failure out holds an empty string. A hash text longer than 63 characters
  // does not fit with its terminator.
  std::memset(out, 0, sizeof(out));
  if (text.size() > sizeof(out) - 1) return false;
  std::memcpy(out, text.data(), text.size());
  return true;
}

}  // namespace kivo
