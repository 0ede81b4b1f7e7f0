/*
 * Test helpers that install and remove the Xvid codec, build DirectShow recording graphs and check
 * what those graphs wrote. The recording graphs send a source through Xvid into an AVI mux or
 * through LAME into an MP3 file writer. Decode plays a file back through sample grabbers into null
 * renderers, using RunToCompletion to drive the graph, and collects frames, their size and
 * first-channel float samples. WorstFramePsnr compares those frames with redrawn test pictures. A
 * small RIFF walker reads AVI stream headers and the idx1 index from bytes loaded by
 * ReadFileBytes, and Mp3Version inspects the first frame header. The recording constructors only
 * build their graph and set Error on failure; they do not run it.
 */
#include "EncoderGraphs.h"

#include <mmreg.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>

namespace kivo::test {

// The trailing backslash lets callers append a bare file name, as InstallXvid and RemoveXvid do.
std::wstring SystemDir() {
  wchar_t dir[MAX_PATH];
  ::GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir) + L"\\";
}

// The string is taken by value, so the caller's copy is left unchanged.
std::wstring LowerText(std::wstring s) {
  for (auto& c : s) c = wchar_t(std::towlower(c));
  return s;
}

namespace {

const wchar_t kDrivers32[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
const wchar_t kDriversDesc[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\drivers.desc";
const wchar_t* const kXvidFiles[] = {L"xvidvfw.dll", L"xvidcore.dll"};

// The byte count includes the terminating null: for "xvidvfw.dll" (11 characters) it is (11 + 1) *
// 2 = 24 bytes.
bool SetString(HKEY root, const wchar_t* key, const wchar_t* name, const wchar_t* value) {
  return ::RegSetKeyValueW(root, key, name, REG_SZ, value, DWORD((std::wcslen(value) + 1) * sizeof(wchar_t))) ==
         ERROR_SUCCESS;
}

}  // namespace

// Returns an empty string on success, otherwise the step that failed. It copies both DLLs first,
// overwriting existing ones, and stops at the first failed copy, so an earlier file may already be
// in place. It then writes the per-user status value and the Drivers32 and drivers.desc entries.
std::string InstallXvid(const std::wstring& folder) {
  for (const wchar_t* file : kXvidFiles)
    if (!::CopyFileW((folder + file).c_str(), (SystemDir() + file).c_str(), FALSE))
      return "copying " + std::to_string(::GetLastError());
  // The size of 4 matches the DWORD written as REG_DWORD.
  DWORD zero = 0;
  if (::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\GNU\\Xvid", L"display_status", REG_DWORD, &zero, 4) !=
          ERROR_SUCCESS ||
      !SetString(HKEY_LOCAL_MACHINE, kDrivers32, L"vidc.XVID", L"xvidvfw.dll") ||
      !SetString(HKEY_LOCAL_MACHINE, kDriversDesc, L"xvidvfw.dll", L"Xvid MPEG-4 Video Codec"))
    return "writing its registry values";
  return "";
}

// Undoes InstallXvid. Results are ignored, so an entry or file that is already absent does not
// stop the later steps. The whole Software\GNU tree is deleted, not just its Xvid key.
void RemoveXvid() {
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kDrivers32, L"vidc.XVID");
  ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kDriversDesc, L"xvidvfw.dll");
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\GNU");
  for (const wchar_t* file : kXvidFiles) ::DeleteFileW((SystemDir() + file).c_str());
}

// Picks the first listed video compressor whose friendly name contains "xvid" in any letter case.
std::optional<TListedFilter> FindXvidCompressor() {
  return FindListedFilter(CLSID_VideoCompressorCategory,
                          [](const TListedFilter& f) { return LowerText(f.Name).find(L"xvid") != std::wstring::npos; });
}

// Returns an empty pointer when the moniker cannot be parsed or binding fails.
TComPtr<IBaseFilter> BindLame() {
  TComPtr<IBaseFilter> filter;
  TComPtr<IMoniker> moniker = ParseMoniker(kLameMoniker);
  if (moniker) moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid());
  return filter;
}

// Polls the event queue in 100 ms waits until EC_COMPLETE, an abort event or the slackened
// deadline arrives. An empty result means the stream completed; the graph is stopped both on
// completion and on timeout.
std::string RunToCompletion(TGraph& g, DWORD timeoutMs) {
  HRESULT hr = g.Control->Run();
  if (FAILED(hr)) return "Run " + Hex(hr);
  const double deadline = NowMs() + Slackened(timeoutMs);
  while (NowMs() < deadline) {
    long code;
    LONG_PTR p1, p2;
    // A timeout or empty queue just loops back to check the deadline; only events actually
    // retrieved have their parameters freed.
    if (g.Events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
    g.Events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      g.Control->Stop();
      return "";
    }
    // For these abort events the first parameter carries the HRESULT, so it is reported in hex.
    if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED)
      return "graph event " + std::to_string(code) + " " + Hex(HRESULT(p1));
  }
  g.Control->Stop();
  return "no completion in time";
}

namespace {

// What a grabber saw of a decoded stream.
struct TVideoSink : TGrabberCallback {
  using TFrame = TDecodedFrame;
  TRecordLog<TFrame> Frames;
  // Copies each sample's bytes together with its start time; a sample without a time gets -1, and
  // a sample without a pointer is dropped.
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    TFrame f;
    f.Bits.assign(data, data + sample->GetActualDataLength());
    REFERENCE_TIME stop;
    if (FAILED(sample->GetTime(&f.Start, &stop))) f.Start = -1;
    Frames.Add(std::move(f));
    return S_OK;
  }
};

// The audio counterpart keeps raw byte buffers only, with no timestamps.
struct TAudioSink : TGrabberCallback {
  TRecordLog<std::vector<BYTE>> Buffers;
  HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    Buffers.Add(std::vector<BYTE>(data, data + sample->GetActualDataLength()));
    return S_OK;
  }
};

}  // namespace

// The grabber accepts only audio of the given subtype; the format type is left null so any format
// block matches. Callback mode 0 selects SampleCB. The null renderer ends the branch, and the
// caller adds both filters to the graph. On a later failure, grabber may already be set.
HRESULT MakeAudioGrabber(TComPtr<IBaseFilter>& grabber, TComPtr<IBaseFilter>& renderer, ISampleGrabberCB* callback,
                         REFGUID subtype) {
  HRESULT hr = ::CoCreateInstance(kCLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  grabber.PutVoid());
  if (FAILED(hr)) return hr;
  TComPtr<ISampleGrabber> sg;
  hr = grabber->QueryInterface(IID_ISampleGrabber, sg.PutVoid());
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = subtype;
  if (FAILED(hr = sg->SetMediaType(&type)) || FAILED(hr = sg->SetCallback(callback, 0))) return hr;
  return ::CoCreateInstance(kCLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid());
}

// Both branches must be built before the single run: the audio branch depends on the video branch
// having already connected the parser. Any build or run failure returns with only Error set.
TDecoded Decode(const std::wstring& path, bool video, bool audio) {
  TDecoded out;
  TGraph g;
  TComPtr<IBaseFilter> source;
  HRESULT hr = g.Graph->AddSourceFilter(path.c_str(), L"file", source.Put());
  if (FAILED(hr)) return {"AddSourceFilter " + Hex(hr)};
  g.Filters.emplace_back(source);
  TComPtr<ICaptureGraphBuilder2> builder;
  ::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                     builder.PutVoid());
  if (!builder || FAILED(builder->SetFiltergraph(g.Graph.Get()))) return {"no capture graph builder"};
  TVideoSink videoSink;
  TAudioSink audioSink;
  TComPtr<IBaseFilter> vGrab, vNull, aGrab, aNull;
  if (video) {
    if (FAILED(hr = MakeGrabberAndRenderer(vGrab, vNull, &videoSink))) return {"video grabber " + Hex(hr)};
    g.Add(vGrab.Get(), L"video grabber");
    g.Add(vNull.Get(), L"video null");
    if (FAILED(hr = builder->RenderStream(nullptr, nullptr, source.Get(), vGrab.Get(), vNull.Get())))
      return {"video RenderStream " + Hex(hr)};
  }
  if (audio) {
    if (FAILED(hr = MakeAudioGrabber(aGrab, aNull, &audioSink))) return {"audio grabber " + Hex(hr)};
    g.Add(aGrab.Get(), L"audio grabber");
    g.Add(aNull.Get(), L"audio null");
    // With the video taken, the file's parser is connected already: its other stream goes here.
    IBaseFilter* from = source.Get();
    TComPtr<IBaseFilter> parser;
    if (video) {
      // The filter on the far side of the source's output pin is the parser. QueryPinInfo returns
      // it with a reference, which Attach takes over. If the pin is unconnected, audio is rendered
      // from the source itself.
      TComPtr<IPin> sourceOut = FindPinOf(source.Get(), PINDIR_OUTPUT), peer;
      PIN_INFO info{};
      if (sourceOut && SUCCEEDED(sourceOut->ConnectedTo(peer.Put())) && SUCCEEDED(peer->QueryPinInfo(&info))) {
        parser = TComPtr<IBaseFilter>::Attach(info.pFilter);
        from = parser.Get();
      }
    }
    if (FAILED(hr = builder->RenderStream(nullptr, nullptr, from, aGrab.Get(), aNull.Get())))
      return {"audio RenderStream " + Hex(hr)};
  }
  // 60 s is the base timeout before Slackened widens it.
  out.Error = RunToCompletion(g, 60000);
  if (!out.Error.empty()) return out;
  if (video) {
    TComPtr<ISampleGrabber> sg;
    vGrab->QueryInterface(IID_ISampleGrabber, sg.PutVoid());
    AM_MEDIA_TYPE type{};
    if (sg && SUCCEEDED(sg->GetConnectedMediaType(&type))) {
      // Width and height are copied as stored; a negative biHeight denotes a top-down bitmap.
      if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        out.Width = vih->bmiHeader.biWidth;
        out.Height = vih->bmiHeader.biHeight;
      }
      FreeMediaType(type);
    }
    out.Frames = videoSink.Frames.All();
  }
  if (audio) {
    TComPtr<ISampleGrabber> sg;
    aGrab->QueryInterface(IID_ISampleGrabber, sg.PutVoid());
    AM_MEDIA_TYPE type{};
    WAVEFORMATEX wf{};
    if (sg && SUCCEEDED(sg->GetConnectedMediaType(&type))) {
      // WAVEFORMAT plus 2 bytes reaches the end of wBitsPerSample, which is 16 bytes. At most
      // sizeof(WAVEFORMATEX) bytes are copied, so cbSize stays zero unless it is present.
      if (type.formattype == FORMAT_WaveFormatEx && type.cbFormat >= sizeof(WAVEFORMAT) + 2)
        std::memcpy(&wf, type.pbFormat, std::min<std::size_t>(type.cbFormat, sizeof(wf)));
      FreeMediaType(type);
    }
    out.Rate = wf.nSamplesPerSec;
    out.Channels = wf.nChannels;
    // When no type is connected, wf stays zeroed and this check reports 0 bits.
    if (wf.wBitsPerSample != 16 || wf.nChannels == 0) {
      out.Error = "decoded sound is not 16-bit PCM: " + std::to_string(wf.wBitsPerSample) + " bits";
      return out;
    }
    // The loop steps one whole frame (2 * channels bytes) and keeps only the first channel's
    // sample. For stereo, bytes 0-1 (left) are kept and bytes 2-3 are skipped. A trailing partial
    // frame is dropped. The scaling maps -32768 to -1.0 and 32767 to about 0.99997.
    for (const auto& buffer : audioSink.Buffers.All())
      for (std::size_t i = 0; i + 2 * wf.nChannels <= buffer.size(); i += 2 * wf.nChannels) {
        short s;
        std::memcpy(&s, &buffer[i], 2);
        out.Sound.push_back(s / 32768.0f);
      }
  }
  return out;
}

// Yields an empty vector on an open failure, a size failure, a file over 64 MiB or a short read;
// an empty file also yields an empty vector.
std::vector<BYTE> ReadFileBytes(const std::wstring& path) {
  std::vector<BYTE> bytes;
  THandleOwner file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  if (!file.Valid() || !::GetFileSizeEx(file.Get(), &size) || size.QuadPart > 64 * 1024 * 1024) return bytes;
  bytes.resize(std::size_t(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() && (!::ReadFile(file.Get(), bytes.data(), DWORD(bytes.size()), &read, nullptr) || read != bytes.size()))
    bytes.clear();
  return bytes;
}


namespace {

// Reads a little-endian 32-bit value; the caller must ensure at + 4 <= b.size().
DWORD Le32(const std::vector<BYTE>& b, std::size_t at) {
  return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}

// Walks the chunks in [from, to): into the LISTs that hold stream headers, noting each "strh", and
// the index.
void Walk(const std::vector<BYTE>& b, std::size_t from, std::size_t to, std::vector<TAviStream>* streams,
          std::vector<TAviChunk>* index) {
  // Each chunk is a 4-byte id, a 4-byte little-endian size and a body. A chunk claiming to reach
  // past `to` ends the walk. Only hdrl and strl lists are entered, so movi contents are skipped,
  // while idx1 is found at the top level.
  while (from + 8 <= to) {
    const std::string id(reinterpret_cast<const char*>(&b[from]), 4);
    const std::size_t size = Le32(b, from + 4), body = from + 8;
    if (body + size > to) return;
    if (id == "LIST" && size >= 4) {
      const std::string type(reinterpret_cast<const char*>(&b[body]), 4);
      if (type == "hdrl" || type == "strl") Walk(b, body + 4, body + size, streams, index);
    } else if (id == "strh" && size >= 48 && streams) {
      TAviStream s;
      s.Type.assign(reinterpret_cast<const char*>(&b[body]), 4);
      // strh holds fccType at offset 0, dwScale at 20, dwRate at 24, dwLength at 32 and
      // dwSampleSize at 44; the 48-byte minimum covers them all.
      s.Scale = Le32(b, body + 20);
      s.Rate = Le32(b, body + 24);
      s.Length = Le32(b, body + 32);
      s.SampleSize = Le32(b, body + 44);
      // Example: length 250, scale 1, rate 25 gives 10 s. A zero rate gives 0 instead of a
      // division by zero.
      s.Seconds = s.Rate ? double(s.Length) * double(s.Scale) / double(s.Rate) : 0;
      streams->push_back(s);
    } else if (id == "idx1" && index) {
      // Each idx1 entry is 16 bytes: chunk id, flags, offset and size. The stream number comes
      // from the id's first two digits, so "01wb" gives 1; an id without digits leaves Stream at
      // its default.
      for (std::size_t at = body; at + 16 <= body + size; at += 16) {
        TAviChunk c;
        if (std::isdigit(b[at]) && std::isdigit(b[at + 1])) c.Stream = (b[at] - '0') * 10 + (b[at + 1] - '0');
        c.Bytes = Le32(b, at + 12);
        index->push_back(c);
      }
    }
    // Odd-sized bodies carry a pad byte: a size of 7 makes the next chunk start at body + 8.
    from = body + size + (size & 1);
  }
}

bool IsAvi(const std::vector<BYTE>& file) {
  return file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(&file[8], "AVI ", 4) == 0;
}

// The RIFF size counts from offset 8, hence the +8. Clipping to the file size still lets a
// truncated file be walked.
std::size_t RiffEnd(const std::vector<BYTE>& file) {
  return std::min<std::size_t>(file.size(), std::size_t(Le32(file, 4)) + 8);
}

}  // namespace

std::vector<TAviStream> AviStreams(const std::vector<BYTE>& file) {
  std::vector<TAviStream> streams;
  if (IsAvi(file)) Walk(file, 12, RiffEnd(file), &streams, nullptr);
  return streams;
}

std::vector<TAviChunk> AviIndex(const std::vector<BYTE>& file) {
  std::vector<TAviChunk> index;
  if (IsAvi(file)) Walk(file, 12, RiffEnd(file), nullptr, &index);
  return index;
}

// Requires the 11 sync bits and layer bits 01 (Layer III) in the first bytes. It returns the 2-bit
// version field: 3 for MPEG-1, 2 for MPEG-2, 0 for MPEG-2.5; otherwise -1. Only offset 0 is
// checked, so a leading ID3 tag gives -1.
int Mp3Version(const std::vector<BYTE>& file) {
  if (file.size() < 4 || file[0] != 0xFF || (file[1] & 0xE0) != 0xE0 || ((file[1] >> 1) & 3) != 1) return -1;
  return (file[1] >> 3) & 3;
}

// Builds source -> LAME -> file writer in G, writing to path. The first failing step sets Error
// with its HRESULT; a missing source or encoder sets a fixed message instead.
TMp3Recording::TMp3Recording(TComPtr<IBaseFilter> source, const std::wstring& path) {
    TComPtr<IBaseFilter> lame = BindLame(), writer;
    TComPtr<IFileSinkFilter> sink;
    TComPtr<ICaptureGraphBuilder2> builder;
    HRESULT hr = E_FAIL;
    if (!source || !lame) {
      Error = "no source or no encoder";
    } else if (FAILED(hr = ::CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                              writer.PutVoid())) ||
               FAILED(hr = writer->QueryInterface(IID_IFileSinkFilter, sink.PutVoid())) ||
               FAILED(hr = sink->SetFileName(path.c_str(), nullptr)) || FAILED(hr = G.Add(source.Get(), L"sound")) ||
               FAILED(hr = G.Add(lame.Get(), L"lame")) || FAILED(hr = G.Add(writer.Get(), L"writer")) ||
               FAILED(hr = ::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_ICaptureGraphBuilder2, builder.PutVoid())) ||
               FAILED(hr = builder->SetFiltergraph(G.Graph.Get())) ||
               FAILED(hr = builder->RenderStream(nullptr, nullptr, source.Get(), lame.Get(), writer.Get()))) {
      Error = "building the graph: " + Hex(hr);
    }
}



// Builds source -> Xvid -> AVI mux in full interleave mode -> file sink. The mux is linked to the
// writer before RenderStream because RenderStream stops at the mux. A missing compressor is
// reported before any other check.
TAviRecording::TAviRecording(TComPtr<IBaseFilter> source, const std::wstring& path) {
  auto compressor = FindXvidCompressor();
  TComPtr<IBaseFilter> xvid, mux, writer = MakeStreamFileSink(path);
  TComPtr<IConfigInterleaving> interleaving;
  TComPtr<ICaptureGraphBuilder2> builder;
  HRESULT hr = E_FAIL;
  if (!compressor) {
    Error = "no video compressor named ...xvid...";
  } else if (!source || !writer) {
    Error = "no source or no file sink";
  } else if (FAILED(hr = compressor->Bind(xvid)) || FAILED(hr = G.Add(source.Get(), L"camera")) ||
             FAILED(hr = G.Add(xvid.Get(), L"xvid")) ||
             FAILED(hr = ::CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                            mux.PutVoid())) ||
             FAILED(hr = mux->QueryInterface(IID_IConfigInterleaving, interleaving.PutVoid())) ||
             FAILED(hr = interleaving->put_Mode(INTERLEAVE_FULL)) || FAILED(hr = G.Add(mux.Get(), L"mux")) ||
             FAILED(hr = G.Add(writer.Get(), L"writer")) || FAILED(hr = G.Link(mux.Get(), writer.Get())) ||
             FAILED(hr = ::CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_ICaptureGraphBuilder2, builder.PutVoid())) ||
             FAILED(hr = builder->SetFiltergraph(G.Graph.Get())) ||
             FAILED(hr = builder->RenderStream(nullptr, nullptr, source.Get(), xvid.Get(), mux.Get()))) {
    Error = "building the graph: " + Hex(hr);
  }
}

// Frame i is compared with test picture i + offset, so an offset of 1 compares the first frame
// with picture 1. Returns the lowest PSNR, 1000 when there are no frames, and 0 if any frame's
// size differs from FrameBytes(width, height).
double WorstFramePsnr(const TDecoded& decoded, int width, int height, int offset) {
  std::vector<BYTE> original(FrameBytes(width, height));
  double worst = 1000;
  for (std::size_t i = 0; i < decoded.Frames.size(); ++i) {
    const std::vector<BYTE>& bits = decoded.Frames[i].Bits;
    if (bits.size() != original.size()) return 0;
    DrawTestPicture(original.data(), width, height, int(i) + offset);
    worst = std::min(worst, Psnr(bits.data(), original.data(), original.size()));
  }
  return worst;
}

}  // namespace kivo::test
