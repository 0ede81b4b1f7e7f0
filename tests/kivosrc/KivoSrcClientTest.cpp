// KivoSrc registered with the prefix's regsvr32 and opened by a separate capture program while a
// separate KivoApp writer process writes frames into the frame section.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "GraphSupport.h"
#include "KivoSrcCommon.h"
#include "TestSupport.h"
#include "../framesection/StepDeath.h"

using namespace kivo;
using namespace kivo::test;

namespace {

// A capture program in its own process.
class TClient {
 public:
  TClient() : Process(HelperPath(L"kivosrc_client")) {}
  std::string Call(const std::string& cmd, DWORD timeoutMs = 20000) { return Process.Call(cmd, timeoutMs); }
  std::vector<TSeenSample> Dump() {
    std::vector<TSeenSample> out;
    Process.Send("dump");
    while (auto line = Process.ReadLine(20000)) {
      if (*line == "end") break;
      std::istringstream in(*line);
      TSeenSample s;
      long long ms = 0;
      int hasTime = 0, allZero = 0;
      in >> s.Length >> hasTime >> s.Start >> s.Stop >> s.Frame >> allZero >> ms;
      s.HasTime = hasTime != 0;
      s.AllZero = allZero != 0;
      s.Ms = double(ms);
      out.push_back(s);
    }
    return out;
  }
  // Waits until a sample satisfying `pred` arrives after the first `from` samples.
  template <class Pred>
  bool WaitForSample(std::size_t from, Pred pred, DWORD timeoutMs = 3000) {
    const double deadline = NowMs() + timeoutMs;
    do {
      auto seen = Dump();
      for (std::size_t i = from; i < seen.size(); ++i)
        if (pred(seen[i])) return true;
      ::Sleep(50);
    } while (NowMs() < deadline);
    return false;
  }
  TChildProcess Process;
};

class TWriter {
 public:
  TWriter() : Process(HelperPath(L"kivosrc_writer")) { EXPECT_EQ(Process.Call("init"), "ok"); }
  // Connects without a frame (KivoApp's first call finds the section).
  std::string Connect() { return Process.Call("write 0 0 1"); }
  std::string Write(int frame) { return Process.Call("write " + std::to_string(frame) + " - 1"); }
  TChildProcess Process;
};

// Checks the time stamps of a run as the client receives them: every sample carries times, the
// run starts at 0 and each sample starts where the one before it stopped, so the time line never
// goes back. A sample stands for one frame interval once frames can be had (the writer has come);
// before that, for the 240 ms (six intervals) of a reader's wait and pause.
void ExpectRunTimes(const std::vector<TSeenSample>& seen, std::size_t knownUnfilled = 0) {
  REFERENCE_TIME next = 0;
  bool framesCame = false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const TSeenSample& s = seen[i];
    ASSERT_TRUE(s.HasTime) << "sample " << i;
    ASSERT_EQ(s.Start, next) << "sample " << i;
    framesCame = framesCame || s.Stop - s.Start == 400000;
    ASSERT_EQ(s.Stop - s.Start, framesCame ? 400000 : 6 * 400000) << "sample " << i;
    if (i < knownUnfilled) {
      ASSERT_FALSE(framesCame) << "sample " << i << " came before any writer";
    }
    if (s.Frame >= 0) {
      ASSERT_TRUE(framesCame) << "sample " << i << " holds a written frame";
    }
    next = s.Stop;
  }
}

// Every delivered picture is whole: black or an exact test pattern.
void ExpectWholePictures(const std::vector<TSeenSample>& seen) {
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const TSeenSample& s = seen[i];
    if (!s.HasTime) continue;
    EXPECT_EQ(s.Length, 230400);
    EXPECT_TRUE(s.AllZero || s.Frame >= 0) << "a filled sample is black or a written frame: sample " << i
                                           << " of " << seen.size() << " at " << s.Ms << " ms";
  }
}

// A client's samples timed by their arrival (ms on the performance counter).
std::vector<TTimedSample> Timed(const std::vector<TSeenSample>& seen) {
  std::vector<TTimedSample> out;
  for (const TSeenSample& s : seen) {
    TTimedSample t;
    t.HasTime = s.HasTime;
    t.Start = s.Start;
    t.Stop = s.Stop;
    t.Clock = REFERENCE_TIME(s.Ms * 10000);
    t.Frame = s.Frame;
    out.push_back(t);
  }
  return out;
}

class KivoSrcClient : public ::testing::Test {
 protected:
  void SetUp() override {
    Ax = ModuleDir() + L"kivosrc.ax";
    ASSERT_EQ(Regsvr32Register(Ax), 0u);
  }
  void TearDown() override { EXPECT_EQ(Regsvr32Unregister(Ax), 0u); }
  TComInit Com;
  std::wstring Ax;
};

TEST_F(KivoSrcClient, RegistersAsVideoInputDeviceAndUnregisters) {
  ASSERT_EQ(CheckServerKeys(kKivoSrcClsid, kKivoSrcName, Ax), "");

  auto device = FindVideoInputDevice(kKivoSrcName);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Clsid, kKivoSrcClsid);
  // Clients create and drop the filter again and again while they enumerate.
  for (int i = 0; i < 15; ++i) {
    auto d = FindVideoInputDevice(kKivoSrcName);
    ASSERT_TRUE(d);
    TComPtr<IBaseFilter> filter;
    ASSERT_EQ(d->Bind(filter), S_OK);
    TComPtr<IAMStreamConfig> config;
    EXPECT_EQ(filter->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
    CLSID clsid{};
    TComPtr<IPersist> persist;
    filter->QueryInterface(IID_IPersist, persist.PutVoid());
    ASSERT_TRUE(persist);
    persist->GetClassID(&clsid);
    EXPECT_EQ(clsid, kKivoSrcClsid);
  }
  HMODULE loaded = ::GetModuleHandleW(Ax.c_str());
  ASSERT_TRUE(loaded) << "the moniker loaded the registered server";
  auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(::GetProcAddress(loaded, "DllCanUnloadNow"));
  ASSERT_TRUE(canUnload);
  device.reset();
  EXPECT_EQ(canUnload(), S_OK);

  ASSERT_EQ(Regsvr32Unregister(Ax), 0u);
  EXPECT_EQ(VideoInputCategoryState(), S_FALSE) << "the category enumerates empty again";
  std::wstring value;
  EXPECT_FALSE(ReadString(L"CLSID\\" + GuidText(kKivoSrcClsid), nullptr, value));
  ASSERT_EQ(Regsvr32Register(Ax), 0u);
  EXPECT_TRUE(FindVideoInputDevice(kKivoSrcName));
}

class KivoSrcClock : public KivoSrcClient, public ::testing::WithParamInterface<bool> {};

TEST_P(KivoSrcClock, CaptureProgramReceivesTheWrittenFrames) {
  TClient client;
  ASSERT_EQ(client.Call(GetParam() ? "open clock" : "open noclock"), "ok");
  ASSERT_EQ(client.Call("run").substr(0, 9), "0x0000000");

  // No writer yet: unfilled samples about every 240 ms.
  ::Sleep(1500);
  auto seen = client.Dump();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_LE(seen.size(), 10u);
  const std::size_t unfilled = seen.size();
  if (seen.size() >= 2) {
    const double interval = (seen.back().Ms - seen.front().Ms) / double(seen.size() - 1);
    EXPECT_GT(interval, 180);
    EXPECT_LT(interval, 400);
  }

  // The writer connects: black pictures at about 25 a second.
  auto writer = std::make_unique<TWriter>();
  ASSERT_EQ(writer->Connect(), "0");
  ASSERT_TRUE(client.WaitForSample(seen.size(), [](const TSeenSample& s) { return s.HasTime && s.AllZero; }));
  std::size_t mark = client.Dump().size();
  ::Sleep(2000);
  seen = client.Dump();
  std::size_t blacks = 0;
  for (std::size_t i = mark; i < seen.size(); ++i) blacks += seen[i].HasTime && seen[i].AllZero;
  EXPECT_GE(blacks, 35u) << "about 25 a second";
  EXPECT_LE(blacks, 60u);

  // Written frames arrive byte for byte, each one in turn.
  for (int frame = 1; frame <= 4; ++frame) {
    std::size_t from = client.Dump().size();
    ASSERT_EQ(writer->Write(frame), "230400");
    EXPECT_TRUE(client.WaitForSample(from, [frame](const TSeenSample& s) { return s.Frame == frame; }))
        << "frame " << frame;
  }
  mark = client.Dump().size();
  ::Sleep(2000);
  seen = client.Dump();
  std::size_t repeats = 0;
  for (std::size_t i = mark; i < seen.size(); ++i) repeats += seen[i].Frame == 4;
  EXPECT_GE(repeats, 35u) << "the last frame repeats at about 25 a second";
  EXPECT_LE(repeats, 60u);

  // The writer goes away: the last frame keeps coming.
  writer->Process.Send("quit");
  EXPECT_TRUE(writer->Process.Finish(10000).has_value());
  writer.reset();
  mark = client.Dump().size();
  EXPECT_TRUE(client.WaitForSample(mark + 10, [](const TSeenSample& s) { return s.Frame == 4; }));
  seen = client.Dump();
  for (std::size_t i = mark; i < seen.size(); ++i) EXPECT_EQ(seen[i].Frame, 4) << "sample " << i;
  // Before the writer, while it wrote and after it went: one time line.
  ExpectRunTimes(seen, unfilled);
  ExpectWholePictures(seen);

  // Stop, SetFormat, Run: a new run counts its times from 0 again.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    std::istringstream stop(client.Call("stop"));
    std::string hr;
    double ms = 0;
    stop >> hr >> ms;
    EXPECT_EQ(hr, "0x00000000");
    EXPECT_LT(ms, 1500) << "stop waits for one sample at most";
    EXPECT_EQ(client.Call("setformat"), "0x00000000");
    ASSERT_EQ(client.Call("clear"), "ok");
    ASSERT_EQ(client.Call("run").substr(0, 9), "0x0000000");
    ASSERT_TRUE(client.WaitForSample(5, [](const TSeenSample&) { return true; }));
    seen = client.Dump();
    ASSERT_TRUE(seen[0].HasTime);
    ExpectRunTimes(seen);
    for (const TSeenSample& s : seen) EXPECT_EQ(s.Frame, 4);
  }
  EXPECT_EQ(client.Call("close"), "ok");
}

INSTANTIATE_TEST_SUITE_P(KivoSrcClient, KivoSrcClock, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "GraphClock" : "NoClock");
                         });

// A capture program changes the camera's rate between runs, as video-call programs do: it stops the
// graph, sets another rate the capabilities offer with SetFormat and runs again, over and over
// (25 -> 15 -> 20 -> 25 ...), with the graph's clock and without one. Each SetFormat leaves both
// ends of the camera's connection, and those after it that pass the stream on, with the new type,
// and each run delivers the new rate: stamps one new interval long from 0 on, that many samples a
// second.
class KivoSrcRateCycles : public KivoSrcClient, public ::testing::WithParamInterface<bool> {};

TEST_P(KivoSrcRateCycles, StopSetFormatRunDeliversEachNewRate) {
  TClient client;
  ASSERT_EQ(client.Call(GetParam() ? "open clock" : "open noclock"), "ok");
  TWriter writer;
  ASSERT_EQ(writer.Connect(), "0");
  ASSERT_EQ(writer.Write(4), "230400");  // from then on every read copies it: one interval a sample
  constexpr REFERENCE_TIME kIntervals[] = {400000, 666666, 500000};  // 25, 15 and 20 a second
  for (int cycle = 0; cycle <= 15; ++cycle) {
    const REFERENCE_TIME interval = kIntervals[cycle % 3];
    const double rate = 1e7 / double(interval);
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " at " + std::to_string(interval));
    if (cycle > 0) {
      EXPECT_EQ(client.Call("stop").substr(0, 10), "0x00000000");
      EXPECT_EQ(client.Call("setformat " + std::to_string(interval)), "ok");
    }
    const std::string want = std::to_string(interval);
    EXPECT_EQ(client.Call("types"), want + " " + want + " " + want + " " + want)
        << "the camera's pin, its peer (the Smart Tee the builder put in), the grabber's input, the renderer's";
    ASSERT_EQ(client.Call("clear"), "ok");
    ASSERT_EQ(client.Call("run").substr(0, 9), "0x0000000");
    ::Sleep(3000);
    const std::vector<TTimedSample> seen = Timed(client.Dump());
    const TPace pace = MeasurePace(seen, 0, 5000000);
    std::printf("cycle %d: asked %.2f a second, delivered %.2f (%zu samples)\n", cycle, rate, pace.Rate, seen.size());
    ASSERT_GE(seen.size(), std::size_t(rate)) << "samples in 3 s of running";
    EXPECT_EQ(seen.front().Start, 0);
    EXPECT_EQ(CheckStamps(seen, interval, std::nullopt), "");
    EXPECT_NEAR(pace.Rate, rate, rate * 0.05)
        << seen.size() << " samples, " << pace.CountedRate << " a second between the first and the last";
  }
  EXPECT_EQ(client.Call("stop").substr(0, 10), "0x00000000");
  EXPECT_EQ(client.Call("close"), "ok");
}

INSTANTIATE_TEST_SUITE_P(KivoSrcClient, KivoSrcRateCycles, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "GraphClock" : "NoClock");
                         });

// A capture program without a clock, run, showing `frame` from KivoApp's writer. The writer's connect
// frees the section's lock without owning it (the shared protocol): it connects before anyone reads,
// as KivoApp's writer normally has.
void StartShowing(TClient& client, TWriter& writer, int frame) {
  ASSERT_EQ(client.Call("open noclock"), "ok");
  ASSERT_EQ(writer.Connect(), "0");
  ASSERT_EQ(client.Call("run").substr(0, 9), "0x0000000");
  ASSERT_EQ(writer.Write(frame), "230400");
  ASSERT_TRUE(client.WaitForSample(0, [frame](const TSeenSample& s) { return s.Frame == frame; }));
}

TEST_F(KivoSrcClient, SecondClientAndPassingFiltersKeepThePictureTillTheNextFrame) {
  TWriter writer;
  TClient first;
  ASSERT_NO_FATAL_FAILURE(StartShowing(first, writer, 3));

  // A viewer opened while the writer is idle: its pin finds the section laid out and keeps the
  // picture, so both show it and nobody turns black.
  TClient second;
  ASSERT_EQ(second.Call("open noclock"), "ok");
  std::size_t mark = first.Dump().size();
  ASSERT_EQ(second.Call("run").substr(0, 9), "0x0000000");
  EXPECT_TRUE(second.WaitForSample(0, [](const TSeenSample& s) { return s.Frame == 3; }));
  ::Sleep(300);
  for (TClient* c : {&first, &second}) {
    auto seen = c->Dump();
    for (std::size_t i = c == &first ? mark : 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].Frame, 3) << "sample " << i;
  }

  ASSERT_EQ(writer.Write(5), "230400");
  EXPECT_TRUE(first.WaitForSample(0, [](const TSeenSample& s) { return s.Frame == 5; }));
  EXPECT_TRUE(second.WaitForSample(0, [](const TSeenSample& s) { return s.Frame == 5; }));

  // Clients that create and drop the filter while others stream disturb nothing.
  for (int i = 0; i < 10; ++i) {
    auto device = FindVideoInputDevice(kKivoSrcName);
    ASSERT_TRUE(device);
    TComPtr<IBaseFilter> filter;
    ASSERT_EQ(device->Bind(filter), S_OK);
  }
  std::size_t firstMark = first.Dump().size(), secondMark = second.Dump().size();
  ASSERT_EQ(writer.Write(6), "230400");
  EXPECT_TRUE(first.WaitForSample(firstMark, [](const TSeenSample& s) { return s.Frame == 6; }));
  EXPECT_TRUE(second.WaitForSample(secondMark, [](const TSeenSample& s) { return s.Frame == 6; }));
  for (TClient* c : {&first, &second}) {
    auto seen = c->Dump();
    ExpectWholePictures(seen);
    ExpectRunTimes(seen);
    for (std::size_t i = c == &first ? mark : 0; i < seen.size(); ++i) EXPECT_FALSE(seen[i].AllZero) << "sample " << i;
  }
  EXPECT_EQ(second.Call("close"), "ok");
  EXPECT_EQ(first.Call("close"), "ok");
}

// KivoApp's writer can end in the middle of a frame's copy into the section (killed, or faulting on
// a source buffer that went away under it): the section then holds the new frame up to the cut and
// the old one after it. A capture program goes on with the last frame a writer finished, never the
// cut one, until a whole new frame is written, and that one reaches it; a client opened after the
// cut, which never had a whole frame, shows black until then. Twenty writers end so in turn.
TEST_F(KivoSrcClient, AWriterThatEndsInItsCopyLeavesEveryClientTheLastWholeFrame) {
  constexpr int kEnds = 20;
  constexpr std::size_t kAhead = 3;  // writers started ahead: a process takes seconds under the emulator
  TWriter writer;
  TClient client;
  ASSERT_NO_FATAL_FAILURE(StartShowing(client, writer, 1));

  std::deque<std::unique_ptr<TChildProcess>> ahead;
  int started = 0;
  std::unique_ptr<TClient> late;  // opened after the last cut
  std::size_t afterEnds = 0, notLastWhole = 0, lateSamples = 0, lateNotBlack = 0;
  for (int end = 1; end <= kEnds; ++end) {
    SCOPED_TRACE("writer end " + std::to_string(end));
    for (; ahead.size() < kAhead && started < kEnds; ++started)
      ahead.push_back(std::make_unique<TChildProcess>(HelperPath(L"kivosrc_writer")));
    const std::unique_ptr<TChildProcess> ending = std::move(ahead.front());
    ahead.pop_front();
    ASSERT_EQ(ending->Call("init"), "ok");
    const int whole = end, cut = end + 1;
    ending->Send("fault " + std::to_string(cut) + " 115200");
    ASSERT_EQ(ending->Finish(), std::optional<DWORD>(kDiedAtStepCode))
        << "it did not end in its copy into the section (0: it wrote the frame whole, 4: it faulted elsewhere)";
    const std::size_t from = client.Dump().size();
    if (end == kEnds) {
      late = std::make_unique<TClient>();
      ASSERT_EQ(late->Call("open noclock"), "ok");
      ASSERT_EQ(late->Call("run").substr(0, 9), "0x0000000");
      ASSERT_TRUE(late->WaitForSample(0, [](const TSeenSample& s) { return s.HasTime; }, Slackened(3000)))
          << "the client opened after the cut delivers nothing";
    }
    ::Sleep(400);  // the clients go on meanwhile
    ASSERT_EQ(writer.Write(cut), "230400");
    ASSERT_TRUE(client.WaitForSample(from, [&](const TSeenSample& s) { return s.Frame == cut; }))
        << "the whole frame written after the cut did not reach the client";
    const std::vector<TSeenSample> seen = client.Dump();
    for (std::size_t i = from; i < seen.size() && seen[i].Frame != cut; ++i, ++afterEnds) {
      if (seen[i].Frame == whole || notLastWhole++) continue;
      ADD_FAILURE() << "sample " << i << ", the first after the cut that is not the last whole frame, holds "
                    << (seen[i].AllZero ? "black" : seen[i].Frame >= 0 ? "another frame" : "no whole frame");
    }
  }
  ASSERT_TRUE(late);
  ASSERT_TRUE(late->WaitForSample(0, [](const TSeenSample& s) { return s.Frame == kEnds + 1; }))
      << "the whole frame did not reach the client opened after the cut";
  for (const TSeenSample& s : late->Dump()) {
    if (s.Frame == kEnds + 1) break;
    ++lateSamples;
    if (s.AllZero || lateNotBlack++) continue;
    ADD_FAILURE() << "the client opened after the cut shows " << (s.Frame >= 0 ? "a frame" : "no whole frame")
                  << " before the whole one came";
  }
  EXPECT_EQ(notLastWhole, 0u) << notLastWhole << " of the " << afterEnds << " samples delivered after " << kEnds
                              << " cut copies were not the last whole frame";
  EXPECT_EQ(lateNotBlack, 0u) << lateNotBlack << " of the " << lateSamples
                              << " samples of the client opened after the cut were not black";
  const std::vector<TSeenSample> seen = client.Dump();
  ExpectWholePictures(seen);
  ExpectRunTimes(seen);
  std::cout << "[ measured ] " << afterEnds << " samples delivered after " << kEnds
            << " writers ended in their copy, " << notLastWhole << " of them not the last whole frame; "
            << lateSamples << " of a client opened after the cut, " << lateNotBlack << " of them not black"
            << std::endl;
  EXPECT_EQ(late->Call("close"), "ok");
  EXPECT_EQ(client.Call("close"), "ok");
}

}  // namespace
