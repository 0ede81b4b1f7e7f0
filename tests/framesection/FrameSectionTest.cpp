// The frame section between a reader (KivoSrc's pin role, in this process) and KivoApp's writer
// (fs_writer, a separate Windows process), as they meet in use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KVSection.h"
#include "StepDeath.h"
#include "TestSupport.h"
#include "Threads.h"

using namespace kivo;
using kivo::test::TChildProcess;

namespace {

constexpr int kW = 320, kH = 240;
constexpr std::size_t kFrame = 230400;

class FrameSection : public ::testing::Test {
 protected:
  std::unique_ptr<TChildProcess> StartWriter() {
    auto w = std::make_unique<TChildProcess>(test::HelperPath(L"fs_writer"));
    EXPECT_EQ(w->Call("init"), "ok");
    return w;
  }
  // One read into a fresh buffer; answers the outcome and leaves the bytes in `buf`.
  TReadResult ReadInto(TFrameSectionReader& r, std::vector<BYTE>& buf, std::size_t* copied = nullptr) {
    std::size_t n = 0;
    TReadResult res = r.Read([&](const BYTE* pixels, std::size_t bytes) {
      n = std::min(bytes, buf.size());
      std::memcpy(buf.data(), pixels, n);
    });
    if (copied) *copied = n;
    return res;
  }
  // A viewer's reader in another process (fs_reader), its section laid out.
  std::unique_ptr<TChildProcess> StartReader() {
    auto r = std::make_unique<TChildProcess>(test::HelperPath(L"fs_reader"));
    EXPECT_NE(r->Call("read"), "noview");
    return r;
  }
  // A viewer in another process (fs_reader) and KivoApp's writer beside `reader`: frame 1 written,
  // and read by both viewers.
  void StartWithFrameOne(TFrameSectionReader& reader, std::unique_ptr<TChildProcess>& other,
                         std::unique_ptr<TChildProcess>& writer) {
    other = StartReader();
    writer = StartWriter();
    ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));
    ASSERT_EQ(ReadOne(reader), "frame 1");
    ASSERT_EQ(other->Call("read"), "frame 1");
  }
  // One read, described as fs_reader answers it.
  std::string ReadOne(TFrameSectionReader& r) {
    std::vector<BYTE> buf(kFrame);
    switch (ReadInto(r, buf)) {
      case TReadResult::Copied: return test::DescribeFrame(buf.data(), kW, kH);
      case TReadResult::NoAccess: return "noaccess";
      case TReadResult::NoNewData: return "nonewdata";
      case TReadResult::Unfinished: return "unfinished";
      case TReadResult::NoView: break;
    }
    return "noview";
  }
  // Reads until the frame with this number arrives or the time is up (at least one read).
  bool ReadUntilPattern(TFrameSectionReader& r, int number, double withinMs = 0) {
    std::vector<BYTE> buf(kFrame);
    const double deadline = test::NowMs() + withinMs;
    do {
      if (ReadInto(r, buf) == TReadResult::Copied && test::CheckPattern(buf.data(), kW, kH, number).empty())
        return true;
    } while (test::NowMs() < deadline);
    return false;
  }
};

TEST_F(FrameSection, ReaderLaysOutHeaderFormatAndZeroedPixels) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  ASSERT_TRUE(reader.HasView());

  // Look at it through an independent view of the named mapping, as another process would.
  THandleOwner mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, kFrameSectionName));
  ASSERT_TRUE(mapping);
  TViewOwner view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(view);
  const BYTE* base = static_cast<const BYTE*>(view.Get());
  std::uint32_t header[5];
  std::memcpy(header, base, sizeof(header));
  EXPECT_EQ(header[0], 32u);
  EXPECT_EQ(header[1], 1024u);
  EXPECT_EQ(header[2], 64u);
  EXPECT_EQ(header[3], 64u);
  EXPECT_EQ(header[4], 230400u);

  VIDEOINFOHEADER vih;
  std::memcpy(&vih, base + 20, sizeof(vih));
  EXPECT_EQ(vih.AvgTimePerFrame, 400000);
  EXPECT_TRUE(::IsRectEmpty(&vih.rcSource) && ::IsRectEmpty(&vih.rcTarget));
  EXPECT_EQ(vih.bmiHeader.biSize, 40u);
  EXPECT_EQ(vih.bmiHeader.biWidth, 320);
  EXPECT_EQ(vih.bmiHeader.biHeight, 240);
  EXPECT_EQ(vih.bmiHeader.biPlanes, 1);
  EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
  EXPECT_EQ(vih.bmiHeader.biCompression, DWORD(BI_RGB));
  EXPECT_EQ(vih.bmiHeader.biSizeImage, 230400u);
  EXPECT_TRUE(test::AllZero(base + 20 + 88, 1024 - 88));
  EXPECT_TRUE(test::AllZero(base + 1044, 128));
  EXPECT_TRUE(test::AllZero(base + 1172, kFrameSectionSize - 1172));

  // The writer finds the same areas through the header.
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 3 - 0"), std::to_string(kFrame));
  EXPECT_EQ(test::CheckPattern(base + 1172, kW, kH, 3), "");
}

TEST_F(FrameSection, WithoutWriterReadsCopyNothingAndReturnWithinTheWait) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  std::vector<BYTE> buf(kFrame, 0xAB);
  for (int i = 0; i < 3; ++i) {
    double t0 = test::NowMs();
    EXPECT_EQ(ReadInto(reader, buf), TReadResult::NoNewData);
    double took = test::NowMs() - t0;
    EXPECT_GE(took, 200.0);  // the 200 ms wait for new data; never near a second
    EXPECT_LT(took, 800.0);
  }
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[kFrame - 1], 0xAB);
}

TEST_F(FrameSection, ConnectShowsBlackThenEachWrittenFrameExactly) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto writer = StartWriter();
  EXPECT_EQ(writer->Call("connected"), "0");
  // A frame of size 0 connects without writing pixels: readers see the zeroed section.
  ASSERT_EQ(writer->Call("write 0 0 0"), "0");
  ASSERT_EQ(writer->Call("connected"), "1");
  std::vector<BYTE> buf(kFrame, 0xCD);
  ASSERT_EQ(ReadInto(reader, buf), TReadResult::Copied);
  EXPECT_TRUE(test::AllZero(buf.data(), kFrame));

  for (int number : {1, 2, 250}) {
    ASSERT_EQ(writer->Call("write " + std::to_string(number) + " - 0"), std::to_string(kFrame));
    ASSERT_EQ(ReadInto(reader, buf), TReadResult::Copied);
    EXPECT_EQ(test::CheckPattern(buf.data(), kW, kH, number), "");
  }
  // The last frame repeats, also after the writer's process has gone.
  ASSERT_EQ(writer->Finish(), DWORD(0));
  for (int i = 0; i < 2; ++i) {
    std::fill(buf.begin(), buf.end(), 0);
    ASSERT_EQ(ReadInto(reader, buf), TReadResult::Copied);
    EXPECT_EQ(test::CheckPattern(buf.data(), kW, kH, 250), "");
  }
}

TEST_F(FrameSection, ParkedFrameReachesASectionCreatedLaterEvenWithCaptureOff) {
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 5 - 0"), "0");  // no section: parked
  ASSERT_EQ(writer->Call("write 7 - 0"), "0");  // a newer frame replaces it
  EXPECT_EQ(writer->Call("capture 0"), "1");   // the retry writes with force
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  double t0 = test::NowMs();
  EXPECT_TRUE(ReadUntilPattern(reader, 7, 4000));
  EXPECT_LT(test::NowMs() - t0, 4000.0);
  EXPECT_EQ(writer->Call("connected"), "1");
}

// A parked frame is offered again only while it is the newest: once a newer frame has gone into the
// section, the retry (due within a second) never puts the older one back over it.
TEST_F(FrameSection, AParkedFrameNeverComesBackOverANewerOne) {
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 5 - 0"), "0");  // no section: parked, offered again each second
  ::Sleep(1500);
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  ASSERT_EQ(writer->Call("write 6 - 0"), std::to_string(kFrame));
  std::string seen, last;  // what the reads copy in turn, repeats once
  const double until = test::NowMs() + 3000;
  while (test::NowMs() < until) {
    const std::string r = ReadOne(reader);
    if (r != last) seen += (seen.empty() ? "" : ", ") + r;
    last = r;
  }
  EXPECT_EQ(seen, "frame 6");
}

// A source's frame goes in only while that source is the capture source: one made before the capture
// source moved on is refused when it comes to be written, and one parked before is dropped instead of
// being offered again over the new source's picture. Frames of no source go in whatever the source.
TEST_F(FrameSection, OnlyTheCaptureSourcesFramesGoInAndAParkedOneOfTheSourceBeforeIsDropped) {
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("source 2"), "ok");
  ASSERT_EQ(writer->Call("write 5 - 0 2"), "0");  // no section: parked, offered again each second
  ASSERT_EQ(writer->Call("source 1"), "ok");
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  ::Sleep(2500);  // two of the parked frame's retries
  EXPECT_EQ(ReadOne(reader), "nonewdata") << "the parked frame of the source before came in";
  EXPECT_EQ(writer->Call("write 6 - 0 2"), "0");
  EXPECT_EQ(ReadOne(reader), "nonewdata") << "a frame of the source before came in";
  EXPECT_EQ(writer->Call("write 7 - 0 1"), std::to_string(kFrame));
  EXPECT_TRUE(ReadUntilPattern(reader, 7, 1000));
  EXPECT_EQ(writer->Call("write 8 - 1"), std::to_string(kFrame));  // no source's (the idle picture's)
  EXPECT_TRUE(ReadUntilPattern(reader, 8, 1000));
}

TEST_F(FrameSection, CaptureOffWritesOnlyForcedFrames) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));
  ASSERT_EQ(writer->Call("capture 0"), "1");
  // Not forced: answers the size, touches nothing.
  EXPECT_EQ(writer->Call("write 2 - 0"), std::to_string(kFrame));
  EXPECT_EQ(writer->Call("write 2 999999999 0"), "999999999");
  EXPECT_TRUE(ReadUntilPattern(reader, 1, 0));
  // Forced (idle picture, pending retry): written.
  EXPECT_EQ(writer->Call("write 3 - 1"), std::to_string(kFrame));
  EXPECT_TRUE(ReadUntilPattern(reader, 3, 0));
  EXPECT_EQ(writer->Call("capture 1"), "0");
}

// A frame written while a viewer holds the lock past the writer's wait is not written into the
// viewer's copy: it is parked and follows once the lock is free, since it may be the source's last
// (a still picture is written once). A frame written meanwhile is newer: the parked one never
// comes back over it.
TEST_F(FrameSection, AFrameWrittenWhileAViewerHoldsTheLockFollowsOnceItLetsGoUnlessANewerCame) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));
  THandleOwner access(::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kAccessEventName));
  ASSERT_TRUE(access);
  auto holdWhileWriting = [&](const char* write) {
    ASSERT_EQ(::WaitForSingleObject(access.Get(), 1000), WAIT_OBJECT_0);
    writer->Send(write);
    ::Sleep(150);
    ::SetEvent(access.Get());
    const auto reply = writer->ReadLine();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "0") << "the frame went in while the lock was held";
  };

  ASSERT_NO_FATAL_FAILURE(holdWhileWriting("write 2 - 0"));
  EXPECT_TRUE(ReadUntilPattern(reader, 2, 10000)) << "the frame written while the lock was held never came";

  ASSERT_NO_FATAL_FAILURE(holdWhileWriting("write 3 - 0"));
  ASSERT_EQ(writer->Call("write 4 - 0"), std::to_string(kFrame));
  ::Sleep(3000);  // the parked frame's retries are a second apart
  EXPECT_EQ(ReadOne(reader), "frame 4") << "the parked frame came back over a newer one";
}

// Copies the pixel area by halves with a pause between them, as a slow reader does.
std::vector<BYTE> SlowCopy(const BYTE* pixels, DWORD pauseMs) {
  std::vector<BYTE> copy(kFrame);
  const std::size_t half = kFrame / 2;
  std::memcpy(copy.data(), pixels, half);
  ::Sleep(pauseMs);
  std::memcpy(copy.data() + half, pixels + half, kFrame - half);
  return copy;
}

// Until the writer's first connect a reader holds the lock while it waits for the flag; the connect
// raises the flag. A reader then copying (slowly here: half, a pause, the rest) must get one whole
// frame: the writer's first frame comes after the copy, never into it.
TEST_F(FrameSection, AReaderCopyingWhileTheWriterConnectsGetsOneWholeFrame) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());  // reads without a pause: it holds the lock nearly always
  std::atomic<bool> stop{false};
  std::vector<std::string> copies;  // what each copy held: "black", "frame 5" or how it was torn
  std::thread readerThread([&] {
    while (!stop) {
      std::vector<BYTE> buf;
      const TReadResult r = reader.Read([&](const BYTE* pixels, std::size_t bytes) {
        ASSERT_EQ(bytes, kFrame);
        buf = SlowCopy(pixels, 300);
      });
      if (r == TReadResult::Copied) copies.push_back(test::DescribeFrame(buf.data(), kW, kH));
    }
  });
  ::Sleep(100);  // the reader waits for the flag, holding the lock
  auto writer = StartWriter();
  const std::string written = writer->Call("write 5 - 0");  // connects, then writes
  // a copy of 300 ms may make the writer's own wait of 100 ms drop the frame
  EXPECT_TRUE(written == std::to_string(kFrame) || written == "0") << written;
  ::Sleep(700);
  stop = true;
  readerThread.join();
  ASSERT_FALSE(copies.empty());
  for (const std::string& c : copies) EXPECT_TRUE(c == "black" || c == "frame 5") << c;

  // it goes on as usual
  ASSERT_EQ(writer->Call("write 6 - 0"), std::to_string(kFrame));
  EXPECT_TRUE(ReadUntilPattern(reader, 6, 0));
}

// A reader that is alive and slow holds the lock for several hundred milliseconds, far longer than
// a frame's write takes, while KivoApp's writer connects: the writer waits for it, and writes its
// first frame once the reader has let go, never into the reader's copy.
TEST_F(FrameSection, AConnectingWriterWaitsForASlowReaderAndNeverWritesIntoItsCopy) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  THandleOwner access(::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kAccessEventName));
  ASSERT_TRUE(access);
  int shown = 0;  // the frame the section holds (0: the black of a fresh section)
  for (DWORD holdMs : {300u, 700u}) {
    SCOPED_TRACE("held " + std::to_string(holdMs) + " ms");
    auto writer = StartWriter();  // not connected yet
    ASSERT_EQ(::WaitForSingleObject(access.Get(), 2000), WAIT_OBJECT_0);
    const int number = shown + 1;
    writer->Send("write " + std::to_string(number) + " - 0");  // connects, then writes
    const std::vector<BYTE> copy = SlowCopy(reader.Pixels(), holdMs);
    ::SetEvent(access.Get());
    const std::string held = shown ? "frame " + std::to_string(shown) : "black";
    EXPECT_EQ(test::DescribeFrame(copy.data(), kW, kH), held) << "the writer wrote into the reader's copy";
    const auto reply = writer->ReadLine();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, std::to_string(kFrame)) << "the first frame was not written once the reader let go";
    EXPECT_TRUE(ReadUntilPattern(reader, number, 0)) << "the reader does not get the first frame whole";
    shown = number;
    ASSERT_EQ(writer->Finish(), DWORD(0));
  }
}

// A lock left taken (its holder gone without giving it back) does not keep the writer out for good:
// after waiting longer than any reader holds it, the connecting writer takes it over.
TEST_F(FrameSection, ALockLeftTakenIsTakenOverByTheConnectingWriter) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  THandleOwner access(::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kAccessEventName));
  ASSERT_TRUE(access);
  ASSERT_EQ(::WaitForSingleObject(access.Get(), 1000), WAIT_OBJECT_0);  // never given back
  auto writer = StartWriter();
  EXPECT_EQ(writer->Call("write 7 - 0"), std::to_string(kFrame));
  EXPECT_TRUE(ReadUntilPattern(reader, 7, 0));
}

// A viewer that is alive keeps the lock as long as its copy takes, however slow: meanwhile the
// writer's frames are dropped or parked, a connecting writer and a viewer opening do not break in,
// other reads get no access. Its copy is whole, and afterwards the frames flow to every viewer.
TEST_F(FrameSection, ALiveSlowHolderKeepsTheLockFromEveryone) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto slow = StartReader();
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));
  slow->Send("hold");
  const auto in = slow->ReadLine();
  ASSERT_TRUE(in && *in == "in") << (in ? *in : "no answer");

  std::vector<BYTE> buf(kFrame);
  EXPECT_EQ(writer->Call("write 2 - 0"), "0") << "a frame written while the viewer copies";
  EXPECT_EQ(ReadInto(reader, buf), TReadResult::NoAccess);
  auto arriving = std::make_unique<TFrameSectionReader>(MakeOfferedVideoInfo());
  EXPECT_EQ(writer->Call("reconnect"), "0") << "a connecting writer took the lock";
  EXPECT_EQ(writer->Call("write 3 - 0"), "0") << "a frame written while the viewer copies";  // parked
  EXPECT_EQ(ReadInto(reader, buf), TReadResult::NoAccess) << "the lock was given away";
  slow->Send("go on");
  const auto copied = slow->ReadLine();
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, "frame 1") << "the slow viewer's copy";

  EXPECT_TRUE(ReadUntilPattern(reader, 3, 5000)) << "the parked frame did not follow";
  ASSERT_EQ(writer->Call("write 4 - 0"), std::to_string(kFrame));
  EXPECT_EQ(ReadOne(reader), "frame 4");
  EXPECT_EQ(ReadOne(*arriving), "frame 4");
  EXPECT_EQ(slow->Call("read"), "frame 4");
}

// A thread of its own that runs `Body` once started; created suspended, so that its id is known
// before it runs.
class TBodyThread : public TThread {
 public:
  TBodyThread() : TThread(true) {}
  std::function<void()> Body;

 protected:
  void Execute() override {
    if (Body) Body();
  }
};

// A viewer's streaming thread is new at each start of its graph, and the system hands the id of an
// ended thread out again. A thread under an id its reader has seen before holds the lock as itself:
// while it copies, however slowly, the writer's frame is dropped and another viewer gets no access,
// and its copy is whole.
TEST_F(FrameSection, AThreadUnderTheIdOfAnEndedOneHoldsTheLockAsItself) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto other = StartReader();
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));

  // A streaming thread reads once and ends; threads then start and end until one has its id. Should
  // another program's thread take that id meanwhile, a new first thread reads.
  THandleOwner in(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  THandleOwner goOn(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(in && goOn);
  std::string copied;
  std::unique_ptr<TBodyThread> second;
  int started = 0;
  const double t0 = test::NowMs(), deadline = t0 + 150000;
  for (int attempt = 0; attempt < 5 && !second && test::NowMs() < deadline; ++attempt) {
    std::string firstRead;
    DWORD firstId = 0;
    {
      TBodyThread first;
      firstId = first.ThreadID();
      first.Body = [&] { firstRead = ReadOne(reader); };
      first.Start();
      first.WaitFor();
    }
    ASSERT_EQ(firstRead, "frame 1");
    ::Sleep(50);  // a later creation time, also where the system's clock moves in coarse steps
    for (int i = 1; !second && test::NowMs() < deadline; ++i) {
      auto t = std::make_unique<TBodyThread>();
      ++started;
      if (t->ThreadID() == firstId) second = std::move(t);  // else it ends unstarted
      if (i % 64 == 0 && THandleOwner(::OpenThread(SYNCHRONIZE, FALSE, firstId)).Valid()) break;  // taken
    }
  }
  ASSERT_TRUE(second) << "no first thread's id came again among " << started << " threads";
  std::cout << "[ measured ] " << started << " threads in " << test::NowMs() - t0 << " ms until the id came again"
            << std::endl;
  // That one reads, says when it has copied half the frame, and copies the rest once told to go on.
  second->Body = [&] {
    std::vector<BYTE> copy(kFrame);
    const TReadResult r = reader.Read([&](const BYTE* pixels, std::size_t) {
      std::memcpy(copy.data(), pixels, kFrame / 2);
      ::SetEvent(in.Get());
      ::WaitForSingleObject(goOn.Get(), 30000);
      std::memcpy(copy.data() + kFrame / 2, pixels + kFrame / 2, kFrame - kFrame / 2);
    });
    copied = r == TReadResult::Copied ? test::DescribeFrame(copy.data(), kW, kH) : "nothing copied";
  };
  second->Start();
  ASSERT_EQ(::WaitForSingleObject(in.Get(), 10000), WAIT_OBJECT_0) << "the thread under the old id did not copy";
  EXPECT_EQ(writer->Call("write 2 - 0"), "0") << "the writer took the lock from a viewer that copies";
  EXPECT_EQ(other->Call("read"), "noaccess") << "another viewer took the lock from a viewer that copies";
  ::SetEvent(goOn.Get());
  second->WaitFor();
  EXPECT_EQ(copied, "frame 1") << "the slow copy";

  ASSERT_EQ(writer->Call("write 3 - 0"), std::to_string(kFrame));
  EXPECT_EQ(ReadOne(reader), "frame 3");
  EXPECT_EQ(other->Call("read"), "frame 3");
}

// A viewer or the writer that ends (killed, crashed) while it holds the section's lock locks nobody
// out: the next party whose wait for the lock runs out finds the holder gone and takes the lock over,
// so the writer's next frame and each viewer's next read go through; a flag that a dead viewer took
// down comes up again, so the last frame is read again. No copy is torn.
struct DeathCase {
  const char* name;
  bool writerDies;    // the writer dies inside its connect; else a viewer inside its copy
  bool viewersFirst;  // after the death the viewers read before the writer writes
};

class FrameSectionDeath : public FrameSection, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(FrameSectionDeath, AHolderThatDiesInsideLocksNobodyOut) {
  const DeathCase& c = GetParam();
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto other = StartReader();
  auto dying = c.writerDies ? nullptr : StartReader();
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));
  ASSERT_EQ(ReadOne(reader), "frame 1");
  ASSERT_EQ(other->Call("read"), "frame 1");

  TChildProcess& dies = c.writerDies ? *writer : *dying;
  dies.Send(c.writerDies ? "reconnect die" : "die");
  ASSERT_EQ(::WaitForSingleObject(dies.Process(), 10000), WAIT_OBJECT_0) << "it did not end: " << dies.Call("");
  DWORD code = 0;
  ::GetExitCodeProcess(dies.Process(), &code);
  ASSERT_EQ(code, 3u) << "it did not end inside";
  const double died = test::NowMs();

  auto viewersRead = [&](const std::string& expected) {
    EXPECT_EQ(ReadOne(reader), expected) << "the viewer in this process";
    EXPECT_EQ(other->Call("read"), expected) << "the viewer in another process";
  };
  if (c.viewersFirst) viewersRead("frame 1");
  if (c.writerDies) writer = StartWriter();  // KivoApp started again
  EXPECT_EQ(writer->Call("write 2 - 0"), std::to_string(kFrame)) << "the writer is locked out";
  viewersRead("frame 2");
  std::cout << "[ measured ] " << test::NowMs() - died << " ms from the death to the next frame at every viewer"
            << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Holders, FrameSectionDeath,
                         ::testing::Values(DeathCase{"ViewerThenWriterWrites", false, false},
                                           DeathCase{"ViewerThenViewersRead", false, true},
                                           DeathCase{"WriterThenViewersRead", true, true},
                                           DeathCase{"WriterThenANewWriterWrites", true, false}),
                         [](const ::testing::TestParamInfo<DeathCase>& info) { return info.param.name; });

// A party that ends at any step on its way into the lock, inside it or on its way out (killed,
// crashed) leaves nobody locked out past one wait, no picture lost and the new-data flag not down:
// the viewers that were there go on, the first read after the death getting the lock (also where
// the party ended between the signal and its record, or between clearing its record and the
// signal: its passage slot names it), each of them and a viewer that opens afterwards reads the
// section's last frame again, and the
// writer's next frame arrives whole everywhere. A party can also end while it takes the lock over
// from one that ended before it.
struct TStepDeath {
  bool writer;       // the writer, writing the next frame; else a viewer in a process of its own, reading
  const char* step;  // StepDeath.h
};

struct StepDeathCase {
  const char* name;
  std::vector<TStepDeath> deaths;  // in turn
  int last;                        // the frame the section holds afterwards
};

class FrameSectionStepDeath : public FrameSection, public ::testing::WithParamInterface<StepDeathCase> {
 protected:
  // Reads again while a read gets no access, for up to ten seconds; answers the first that got it.
  static std::string ReadWithAccess(const std::function<std::string()>& read) {
    const double until = test::NowMs() + 10000;
    std::string r;
    do {
      r = read();
    } while (r == "noaccess" && test::NowMs() < until);
    return r;
  }
};

TEST_P(FrameSectionStepDeath, LeavesNobodyOutNoPictureLostNoFlagDown) {
  const StepDeathCase& c = GetParam();
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto other = StartReader();
  // The viewers to die open before any death, so that their own opening takes nothing over.
  std::vector<std::unique_ptr<TChildProcess>> dyingViewers;
  for (const TStepDeath& d : c.deaths)
    if (!d.writer) dyingViewers.push_back(StartReader());
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));
  ASSERT_EQ(ReadOne(reader), "frame 1");
  ASSERT_EQ(other->Call("read"), "frame 1");

  auto nextViewer = dyingViewers.begin();
  for (const TStepDeath& d : c.deaths) {
    SCOPED_TRACE(std::string(d.writer ? "the writer" : "a viewer") + " ending at " + d.step);
    const std::unique_ptr<TChildProcess> dying = d.writer ? std::move(writer) : std::move(*nextViewer++);
    dying->Send(std::string("die ") + d.step + (d.writer ? " 2" : ""));
    ASSERT_EQ(::WaitForSingleObject(dying->Process(), 15000), WAIT_OBJECT_0)
        << "it did not end: " << dying->ReadLine(1000).value_or("no answer");
    DWORD code = 0;
    ::GetExitCodeProcess(dying->Process(), &code);
    ASSERT_EQ(code, test::kDiedAtStepCode) << "it did not end at the step";
  }

  const std::string last = "frame " + std::to_string(c.last);
  // The first read after the death gets the lock: its wait (two looks at the record and the passage
  // slots) outlasts the dead party's hold, wherever it ended, as it does one that ended inside.
  const double died = test::NowMs();
  const std::string first = ReadOne(reader);
  EXPECT_NE(first, "noaccess") << "the viewer in this process was locked out past its first wait";
  EXPECT_EQ(first == "noaccess" ? ReadWithAccess([&] { return ReadOne(reader); }) : first, last)
      << "the viewer in this process";
  std::cout << "[ measured ] " << test::NowMs() - died << " ms from the death to the first read that got the lock"
            << std::endl;
  EXPECT_EQ(ReadWithAccess([&] { return other->Call("read"); }), last) << "the viewer in another process";
  TChildProcess opened(test::HelperPath(L"fs_reader"));
  EXPECT_EQ(ReadWithAccess([&] { return opened.Call("read"); }), last) << "a viewer that opened afterwards";

  if (!writer) writer = StartWriter();  // KivoApp started again
  const int next = c.last + 1;
  const double until = test::NowMs() + 10000;
  std::string written;
  do {
    written = writer->Call("write " + std::to_string(next) + " - 0");
  } while (written == "0" && test::NowMs() < until);
  EXPECT_EQ(written, std::to_string(kFrame)) << "the writer is locked out";
  const std::string nextFrame = "frame " + std::to_string(next);
  EXPECT_EQ(ReadOne(reader), nextFrame) << "the viewer in this process";
  EXPECT_EQ(other->Call("read"), nextFrame) << "the viewer in another process";
  EXPECT_EQ(opened.Call("read"), nextFrame) << "the viewer that opened afterwards";
}

constexpr bool kViewer = false, kWriter = true;

INSTANTIATE_TEST_SUITE_P(
    Steps, FrameSectionStepDeath,
    ::testing::Values(StepDeathCase{"ViewerAtAccess", {{kViewer, "access"}}, 1},
                      StepDeathCase{"ViewerAtRecord", {{kViewer, "record"}}, 1},
                      StepDeathCase{"ViewerAtFlag", {{kViewer, "flag"}}, 1},
                      StepDeathCase{"ViewerAtCopy", {{kViewer, "copy"}}, 1},
                      StepDeathCase{"ViewerAtRaised", {{kViewer, "raised"}}, 1},
                      StepDeathCase{"ViewerAtCleared", {{kViewer, "cleared"}}, 1},
                      StepDeathCase{"ViewerTakingOverADeadViewer", {{kViewer, "copy"}, {kViewer, "takeover"}}, 1},
                      StepDeathCase{"WriterAtAccess", {{kWriter, "access"}}, 1},
                      StepDeathCase{"WriterAtRecord", {{kWriter, "record"}}, 1},
                      StepDeathCase{"WriterAtWritten", {{kWriter, "written"}}, 2},
                      StepDeathCase{"WriterAtRaised", {{kWriter, "raised"}}, 2},
                      StepDeathCase{"WriterAtCleared", {{kWriter, "cleared"}}, 2},
                      StepDeathCase{"WriterTakingOverADeadViewer", {{kViewer, "copy"}, {kWriter, "takeover"}}, 1}),
    [](const ::testing::TestParamInfo<StepDeathCase>& info) { return info.param.name; });

// The section's events and a view of it, as a party that keeps the original handshake alone opens
// them. The view is writable: an interlocked read writes the value it finds back.
struct TRawSection {
  THandleOwner Access{::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kAccessEventName)};
  THandleOwner NewData{::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kNewDataEventName)};
  THandleOwner Mapping{::OpenFileMappingA(FILE_MAP_WRITE, FALSE, kFrameSectionName)};
  TViewOwner View{Mapping ? ::MapViewOfFile(Mapping.Get(), FILE_MAP_WRITE, 0, 0, 0) : nullptr};
  bool Valid() const { return Access && NewData && View; }
  BYTE* Base() const { return static_cast<BYTE*>(View.Get()); }
};

// KivoApp's writer can end in the middle of a frame's copy into the section (killed, or faulting on
// a source buffer that went away under it): the pixel area then holds the new frame up to the cut
// and the old one after it. No viewer copies that frame, not one that was there nor one that opens
// afterwards, also when a second writer ends the same way over it; the next whole frame reaches
// every viewer, whether KivoApp's writer or one of an older build (without the writer's mark)
// writes it.
TEST_F(FrameSection, AWriterThatEndsInItsCopyLeavesNoViewerATornFrame) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  std::unique_ptr<TChildProcess> other, writer;
  ASSERT_NO_FATAL_FAILURE(StartWithFrameOne(reader, other, writer));

  for (int cut : {2, 3}) {
    SCOPED_TRACE("a writer ending in its copy of frame " + std::to_string(cut));
    auto ending = StartWriter();
    ending->Send("fault " + std::to_string(cut) + " " + std::to_string(kFrame / 2));
    ASSERT_EQ(ending->Finish(), std::optional<DWORD>(test::kDiedAtStepCode))
        << "it did not end in its copy into the section (0: it wrote the frame whole, 4: it faulted elsewhere)";
    // Cut at the middle: the copy may leave a few bytes before the cut unwritten when it faults.
    const std::string pixels = test::DescribeFrame(reader.Pixels(), kW, kH);
    ASSERT_TRUE(pixels.rfind("torn: ", 0) == 0 && pixels.find("second half of frame 1") != std::string::npos)
        << "the copy was not cut where its source frame was: " << pixels;
    ASSERT_EQ(test::CheckPattern(reader.Pixels(), kW, kH / 2 - 1, cut), "") << "the copy stopped short of the cut";
    EXPECT_EQ(ReadOne(reader), "unfinished") << "the viewer in this process";
    EXPECT_EQ(other->Call("read"), "unfinished") << "the viewer in another process";
  }
  TChildProcess opened(test::HelperPath(L"fs_reader"));
  EXPECT_EQ(opened.Call("read"), "unfinished") << "a viewer that opened afterwards";

  // A writer of an older build, which keeps the original handshake alone, writes a frame over it.
  TRawSection older;
  ASSERT_TRUE(older.Valid());
  ASSERT_EQ(::WaitForSingleObject(older.Access.Get(), 1000), WAIT_OBJECT_0);
  test::FillPattern(older.Base() + kPixelAreaOffset, kW, kH, 4);
  ::SetEvent(older.NewData.Get());
  ::SetEvent(older.Access.Get());
  EXPECT_EQ(ReadOne(reader), "frame 4") << "the viewer in this process, after an older writer's frame";
  EXPECT_EQ(other->Call("read"), "frame 4") << "the viewer in another process, after an older writer's frame";
  EXPECT_EQ(opened.Call("read"), "frame 4") << "the viewer that opened afterwards, after an older writer's frame";

  ASSERT_EQ(writer->Call("write 5 - 0"), std::to_string(kFrame)) << "the next writer is kept out";
  EXPECT_EQ(ReadOne(reader), "frame 5") << "the viewer in this process";
  EXPECT_EQ(other->Call("read"), "frame 5") << "the viewer in another process";
  EXPECT_EQ(opened.Call("read"), "frame 5") << "the viewer that opened afterwards";
}

// The lock's passage slots as they stand in the section.
std::vector<LONG64> PassageSlots(BYTE* base) {
  std::vector<LONG64> slots;
  auto* first = reinterpret_cast<volatile LONG64*>(base + kLockPassageOffset);
  for (std::size_t i = 0; i < kLockPassages; ++i) slots.push_back(::InterlockedCompareExchange64(first + i, 0, 0));
  return slots;
}

// A party that waits for the lock holds nothing. Killed in its wait (a viewer opening, KivoApp's
// writer connecting), it must neither keep the others out nor let one of them break in on the party
// that holds the access, here one that keeps only the section's original handshake (the event
// alone, no record in the section), to which the lock promises a second: the writer's frame and the
// viewers' reads wait for it and its copy stays whole. Once it lets go, the lock is free to all.
struct KilledWaiterCase {
  const char* name;
  bool writer;  // KivoApp's writer connecting; else a viewer opening
};

class FrameSectionKilledWaiter : public FrameSection, public ::testing::WithParamInterface<KilledWaiterCase> {};

TEST_P(FrameSectionKilledWaiter, NeitherKeepsOthersOutNorLetsThemBreakIn) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  std::unique_ptr<TChildProcess> other, writer;
  ASSERT_NO_FATAL_FAILURE(StartWithFrameOne(reader, other, writer));
  TRawSection section;
  ASSERT_TRUE(section.Valid());
  const HANDLE access = section.Access.Get();
  BYTE* base = section.Base();
  std::unique_ptr<TChildProcess> waiter;
  if (GetParam().writer) waiter = StartWriter();  // not connected yet

  const std::vector<LONG64> before = PassageSlots(base);
  // The original handshake: the event taken, then a copy; nothing in the record.
  ASSERT_EQ(::WaitForSingleObject(access, 1000), WAIT_OBJECT_0);
  std::vector<BYTE> copy(kFrame);
  std::memcpy(copy.data(), reader.Pixels(), kFrame / 2);
  if (waiter)
    waiter->Send("write 5 - 0");  // connects: a wait of a second for the lock
  else
    waiter = std::make_unique<TChildProcess>(test::HelperPath(L"fs_reader"));  // lays out: the same wait
  // It waits once it has named itself in a passage slot: killed there.
  LONG64 named = 0;
  for (const double until = test::NowMs() + test::Slackened(20000); !named && test::NowMs() < until;) {
    const std::vector<LONG64> now = PassageSlots(base);
    for (std::size_t i = 0; i < now.size() && !named; ++i)
      if (now[i] && now[i] != before[i]) named = now[i];
    if (!named) ::Sleep(1);
  }
  if (!named) ::SetEvent(access);
  ASSERT_TRUE(named) << "the waiter never waited for the lock";
  ASSERT_TRUE(::TerminateProcess(waiter->Process(), 9));
  ASSERT_EQ(waiter->Finish(), std::optional<DWORD>(9));

  const std::string written = writer->Call("write 2 - 0");
  const std::string read = ReadOne(reader);
  std::memcpy(copy.data() + kFrame / 2, reader.Pixels() + kFrame / 2, kFrame - kFrame / 2);
  ::SetEvent(access);  // the handshake's end
  EXPECT_EQ(written, "0") << "KivoApp's writer broke in on the party that holds the access";
  EXPECT_EQ(read, "noaccess") << "a viewer broke in on the party that holds the access";
  EXPECT_EQ(test::DescribeFrame(copy.data(), kW, kH), "frame 1") << "the copy of the party that holds the access";

  const std::string first = ReadOne(reader);
  EXPECT_TRUE(first == "frame 1" || first == "frame 2") << "the first read after the holder let go: " << first;
  EXPECT_TRUE(ReadUntilPattern(reader, 2, test::Slackened(5000))) << "the frame parked meanwhile did not follow";
  ASSERT_EQ(writer->Call("write 3 - 0"), std::to_string(kFrame)) << "KivoApp's writer is kept out";
  EXPECT_EQ(ReadOne(reader), "frame 3") << "the viewer in this process";
  EXPECT_EQ(other->Call("read"), "frame 3") << "the viewer in another process";
  TChildProcess opened(test::HelperPath(L"fs_reader"));
  EXPECT_EQ(opened.Call("read"), "frame 3") << "a viewer that opened afterwards";
}

INSTANTIATE_TEST_SUITE_P(Waiters, FrameSectionKilledWaiter,
                         ::testing::Values(KilledWaiterCase{"AViewerOpening", false},
                                           KilledWaiterCase{"TheWriterConnecting", true}),
                         [](const ::testing::TestParamInfo<KilledWaiterCase>& info) { return info.param.name; });

TEST_F(FrameSection, SizeZeroTakesAndGivesBackTheLockWithoutRaisingNewData) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 0 0 0"), "0");
  ASSERT_EQ(writer->Call("connected"), "1");
  THandleOwner access(::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kAccessEventName));
  THandleOwner newData(::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kNewDataEventName));
  ASSERT_TRUE(access && newData);
  // The connect raised the flag; take it down, then write nothing.
  ASSERT_EQ(::WaitForSingleObject(newData.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(writer->Call("write 9 0 0"), "0");
  EXPECT_EQ(::WaitForSingleObject(newData.Get(), 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(::WaitForSingleObject(access.Get(), 0), WAIT_OBJECT_0);  // given back
  ::SetEvent(access.Get());
  // A real frame raises it.
  EXPECT_EQ(writer->Call("write 9 - 0"), std::to_string(kFrame));
  EXPECT_EQ(::WaitForSingleObject(newData.Get(), 0), WAIT_OBJECT_0);
  ::SetEvent(newData.Get());
}

struct OutputCase {
  int width, height;
  const char* expected;  // "W H SizeImage"
};

class FrameSectionOutput : public FrameSection, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(FrameSectionOutput, OutputSizeComesFromTheSectionFormat) {
  const OutputCase& c = GetParam();
  VIDEOINFOHEADER vih = MakeOfferedVideoInfo();
  vih.bmiHeader.biWidth = c.width;
  vih.bmiHeader.biHeight = c.height;
  vih.bmiHeader.biSizeImage = DWORD(c.width * c.height * 3);
  TFrameSectionReader reader(vih);
  auto writer = StartWriter();
  EXPECT_EQ(writer->Call("output"), "320 240 230400");
  ASSERT_EQ(writer->Call("write 0 0 0"), "0");
  EXPECT_EQ(writer->Call("output"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameSectionOutput,
                         ::testing::Values(OutputCase{640, 480, "640 480 921600"},
                                           OutputCase{160, 120, "320 240 57600"},
                                           OutputCase{320, 240, "320 240 230400"},
                                           // 921,588 bytes unpadded, but 3,780-byte rows make 922,320:
                                           // more than the frame buffers hold, so no connection
                                           OutputCase{1259, 244, "320 240 230400"}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The reader offers its copier the whole frame and never more, however large the destination;
// the pin's clamp to a shorter sample is shown in the KivoSrc tests.
TEST_F(FrameSection, ReadOffersTheWholeFrameAndNeverMore) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 4 - 0"), std::to_string(kFrame));
  EXPECT_EQ(reader.FrameBytes(), kFrame);

  std::vector<BYTE> large(kFrame + 5000, 0xEE);
  std::size_t copied = 0;
  ASSERT_EQ(ReadInto(reader, large, &copied), TReadResult::Copied);
  EXPECT_EQ(copied, kFrame);
  auto want = test::MakePattern(kW, kH, 4);
  EXPECT_EQ(std::memcmp(large.data(), want.data(), kFrame), 0);
  for (std::size_t i = kFrame; i < large.size(); ++i) ASSERT_EQ(large[i], 0xEE) << i;
}

TEST_F(FrameSection, OversizedOrNegativeFramesAreRefused) {
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));
  EXPECT_EQ(writer->Call("write 2 921601 0"), "0");
  EXPECT_EQ(writer->Call("write 2 -5 0"), "0");
  EXPECT_TRUE(ReadUntilPattern(reader, 1, 0));
  // The largest frame KivoApp handles is still accepted.
  EXPECT_EQ(writer->Call("write 3 921600 0"), "921600");
}

TEST_F(FrameSection, WriterWaitsForAValidHeaderInsteadOfTrustingZeros) {
  // A section that exists but whose header is still zero (a reader between zero-fill and header).
  THandleOwner access(::CreateEventA(nullptr, FALSE, TRUE, kAccessEventName));
  THandleOwner newData(::CreateEventA(nullptr, FALSE, FALSE, kNewDataEventName));
  THandleOwner mapping;
  TViewOwner view = OpenOrCreateFrameSection(kFrameSectionName, kFrameSectionSize, mapping);
  ASSERT_TRUE(view);
  auto writer = StartWriter();
  EXPECT_EQ(writer->Call("write 6 - 0"), "0");  // parked, not written at offset 20
  EXPECT_EQ(writer->Call("connected"), "0");
  EXPECT_TRUE(test::AllZero(static_cast<BYTE*>(view.Get()), kFrameSectionSize));

  // Once a reader has laid the section out, the retry delivers the parked frame.
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  EXPECT_TRUE(ReadUntilPattern(reader, 6, 4000));
  EXPECT_EQ(writer->Call("connected"), "1");
}

TEST_F(FrameSection, WriterLaysOutFromOneCheckedLookAtAChangingHeader) {
  // Another party changes the header and format (as each new reader's clearing does, or any other
  // program) right after the writer has looked at them: the connection it makes still puts the frame
  // at the reader's pixel area and takes the reader's output size.
  TFrameSectionReader reader(MakeOfferedVideoInfo());
  THandleOwner mapping(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, kFrameSectionName));
  ASSERT_TRUE(mapping);
  TViewOwner view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  BYTE* base = static_cast<BYTE*>(view.Get());
  const std::vector<BYTE> layout(base, base + kPixelAreaOffset);
  auto writer = StartWriter();
  int frame = 0;
  for (const char* clobber : {"zero", "sizes", "format"}) {
    SCOPED_TRACE(clobber);
    ASSERT_EQ(writer->Call(std::string("reconnect ") + clobber), "1");
    EXPECT_NE(std::memcmp(base, layout.data(), layout.size()), 0) << "the header was changed";
    EXPECT_EQ(writer->Call("output"), "320 240 230400");
    std::memcpy(base, layout.data(), layout.size());
    ASSERT_EQ(writer->Call("write " + std::to_string(++frame) + " - 0"), std::to_string(kFrame));
    EXPECT_EQ(test::CheckPattern(base + kPixelAreaOffset, kW, kH, frame), "");
  }
}

// Whether a view of this process still maps the address, and whether the section still exists.
bool Mapped(const void* address) {
  MEMORY_BASIC_INFORMATION mbi{};
  return ::VirtualQuery(address, &mbi, sizeof(mbi)) && mbi.State != MEM_FREE;
}
bool SectionExists() {
  THandleOwner mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, kFrameSectionName));
  return mapping.Valid();
}

TEST_F(FrameSection, ReaderGoneClosesItsViewUnlessAccessIsHeldThenKeepsItAndOthersGoOn) {
  // Released normally, the only reader takes the section with it: the next one makes a fresh one.
  {
    auto only = std::make_unique<TFrameSectionReader>(MakeOfferedVideoInfo());
    auto writer = StartWriter();
    ASSERT_EQ(writer->Call("write 8 - 0"), std::to_string(kFrame));
    ASSERT_TRUE(ReadUntilPattern(*only, 8));
    ASSERT_EQ(writer->Finish(), DWORD(0));
    const BYTE* pixels = only->Pixels();
    only.reset();
    EXPECT_FALSE(Mapped(pixels)) << "the view is unmapped";
    EXPECT_FALSE(SectionExists()) << "the mapping handle is closed";
    TFrameSectionReader fresh(MakeOfferedVideoInfo());
    EXPECT_TRUE(test::AllZero(fresh.Pixels(), kFrame)) << "a new section, cleared";
  }

  auto first = std::make_unique<TFrameSectionReader>(MakeOfferedVideoInfo());
  TFrameSectionReader second(MakeOfferedVideoInfo());
  auto writer = StartWriter();
  ASSERT_EQ(writer->Call("write 1 - 0"), std::to_string(kFrame));
  const BYTE* firstPixels = first->Pixels();

  // A party that is alive holds the lock, recorded in the section as every party is.
  THandleOwner access(::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kAccessEventName));
  THandleOwner mapping(::OpenFileMappingA(FILE_MAP_WRITE, FALSE, kFrameSectionName));
  ASSERT_TRUE(access && mapping);
  TViewOwner view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(view);
  TSectionLock holder;
  holder.Bind(access.Get(), nullptr, view.Get());
  ASSERT_TRUE(holder.Take(1000));
  double t0 = test::NowMs();
  first.reset();  // waits a second for the lock, then leaves its view mapped
  EXPECT_GE(test::NowMs() - t0, 950.0);
  holder.Release();

  ASSERT_TRUE(Mapped(firstPixels));
  EXPECT_EQ(test::CheckPattern(firstPixels, kW, kH, 1), "");  // still readable
  ASSERT_EQ(writer->Call("write 2 - 0"), std::to_string(kFrame));
  EXPECT_TRUE(ReadUntilPattern(second, 2, 0));
}

std::wstring g_lastMessage;
void RecordMessage(const std::wstring& text) { g_lastMessage = text; }

struct FailureCase {
  const char* occupiedName;  // a mutex takes this name first, so creating the object fails
  const wchar_t* step;
  TReadResult read;          // what every read answers
};

class FrameSectionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FrameSectionFailure, FailedCreationIsReportedAndReadsKeepThePaceAndTheSectionIsReleased) {
  const FailureCase& c = GetParam();
  THandleOwner squatter(::CreateMutexA(nullptr, FALSE, c.occupiedName));
  ASSERT_TRUE(squatter);
  g_lastMessage.clear();
  TSectionMessageHandler old = SetSectionMessageHandler(&RecordMessage);
  const BYTE* pixels = nullptr;
  {
    TFrameSectionReader reader(MakeOfferedVideoInfo());
    EXPECT_EQ(reader.HasView(), c.read != TReadResult::NoView);
    pixels = reader.Pixels();
    // Without an event a read waits as a timed-out one does: a camera without its lock or its flag
    // delivers unfilled samples at the paced rate, never as fast as the client takes them.
    const double t0 = test::NowMs();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(reader.Read([&](const BYTE*, std::size_t) { ADD_FAILURE() << "copied"; }), c.read);
    }
    if (c.read != TReadResult::NoView) {
      EXPECT_GE(test::NowMs() - t0, 3 * 190.0);
    }
  }
  SetSectionMessageHandler(old);
  const std::wstring prefix = std::wstring(c.step) + L" :6 ";  // ERROR_INVALID_HANDLE: the name is taken
  ASSERT_GE(g_lastMessage.size(), prefix.size() + 3);
  EXPECT_EQ(g_lastMessage.substr(0, prefix.size()), prefix);
  EXPECT_EQ(g_lastMessage.find(L'\n'), std::wstring::npos);
  // Gone with the reader: its view and the section (nobody held its lock through it).
  if (pixels) {
    EXPECT_FALSE(Mapped(pixels));
  }
  EXPECT_FALSE(SectionExists());
}

INSTANTIATE_TEST_SUITE_P(Steps, FrameSectionFailure,
                         ::testing::Values(FailureCase{kAccessEventName, L"access", TReadResult::NoAccess},
                                           FailureCase{kNewDataEventName, L"data", TReadResult::NoNewData},
                                           FailureCase{kFrameSectionName, L"alloc buf", TReadResult::NoView}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           std::string name;
                           for (const wchar_t* c = info.param.step; *c; ++c)
                             if (*c != L' ') name += char(*c);
                           return name;
                         });

TEST(FrameSectionForeign, SmallerMappingOfTheNameIsRefusedNotOverrun) {
  // Another program holds a one-page mapping under the section's name.
  THandleOwner squatter(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                             kFrameSectionName));
  ASSERT_TRUE(squatter);
  g_lastMessage.clear();
  TSectionMessageHandler old = SetSectionMessageHandler(&RecordMessage);
  {
    TFrameSectionReader reader(MakeOfferedVideoInfo());
    EXPECT_FALSE(reader.HasView());
    EXPECT_EQ(reader.Read([&](const BYTE*, std::size_t) { ADD_FAILURE() << "copied from a foreign mapping"; }),
              TReadResult::NoView);
  }
  SetSectionMessageHandler(old);
  EXPECT_EQ(g_lastMessage.substr(0, 14), L"alloc buf :13 ");  // ERROR_INVALID_DATA

  THandleOwner mapping;
  EXPECT_FALSE(OpenOrCreateFrameSection(kFrameSectionName, kFrameSectionSize, mapping));
  EXPECT_EQ(::GetLastError(), DWORD(ERROR_INVALID_DATA));
  EXPECT_FALSE(mapping);
}

}  // namespace
