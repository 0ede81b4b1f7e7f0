// The source base: the worker's command handshake and a pushing source in Wine's filter graph.
#include <gtest/gtest.h>

#include <optional>

#include "BaseSource.h"
#include "GraphSupport.h"
#include "TestFilters.h"
#include "TestSupport.h"

using namespace kivo;
using namespace kivo::test;

namespace {

// A worker that answers every command with the command code plus 100 and ends on command 4.
struct TEcho {
  // Set after TBCAMThread is built, because the thread needs `&echo` first.
  TBCAMThread* Thread = nullptr;
  bool AnswerExit = true;
  // Answers each command with its code plus 100. With AnswerExit false, command 4 ends the thread
  // with 7 and gives no answer.
  static DWORD Work(void* self) {
    auto* e = static_cast<TEcho*>(self);
    for (;;) {
      DWORD cmd = e->Thread->WaitCommand();
      if (cmd == 4 && !e->AnswerExit) return 7;
      e->Thread->AnswerCommand(HRESULT(cmd + 100));
      if (cmd == 4) return 0;
    }
  }
};

TEST(SourceBase, ThreadHandshake) {
  TEcho echo;
  TBCAMThread thread(&TEcho::Work, &echo);
  echo.Thread = &thread;
  // Before StartThread there is no worker to answer, so SendCommand returns E_FAIL.
  EXPECT_EQ(thread.SendCommand(1), E_FAIL) << "no thread";
  ASSERT_TRUE(thread.StartThread());
  EXPECT_FALSE(thread.StartThread()) << "one thread at a time";
  EXPECT_TRUE(thread.ThreadRunning());
  EXPECT_EQ(thread.SendCommand(1), HRESULT(101));
  EXPECT_EQ(thread.SendCommand(2), HRESULT(102));
  DWORD code = 0;
  // Every command so far was answered, so nothing is left queued.
  EXPECT_FALSE(thread.PeekCommand(code)) << "nothing waits";
  // Command 4 is answered 104 before the worker returns, and JoinThread then waits for it to end.
  EXPECT_EQ(thread.SendCommand(4), HRESULT(104));
  thread.JoinThread();
  EXPECT_FALSE(thread.ThreadRunning());

  // A worker that ends without answering does not leave the sender waiting.
  echo.AnswerExit = false;
  ASSERT_TRUE(thread.StartThread());
  // The worker ends on command 4 without answering, and the sender gets E_FAIL rather than
  // blocking.
  EXPECT_EQ(thread.SendCommand(4), E_FAIL);
  thread.JoinThread();
}

class SourceGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    TComPtr<IClassFactory> factory;
    // The filter is made through the plug-in's own class factory, not through the registry.
    ASSERT_EQ(DllGetClassObject(CLSID_TestPush, IID_IClassFactory, factory.PutVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, Filter.PutVoid()), S_OK);
    // The cast goes through TBCBaseFilter, the class behind the IBaseFilter pointer, down to
    // TTestPush.
    Push = static_cast<TTestPush*>(static_cast<TBCBaseFilter*>(Filter.Get()));
    ASSERT_EQ(MakeGrabberAndRenderer(Grabber, Null, &Sink), S_OK);
    G.emplace();
    ASSERT_EQ(G->Add(Filter.Get(), L"push"), S_OK);
    ASSERT_EQ(G->Add(Grabber.Get(), L"grabber"), S_OK);
    ASSERT_EQ(G->Add(Null.Get(), L"null"), S_OK);
  }
  void Connect() {
    ASSERT_EQ(G->Link(Filter.Get(), Grabber.Get()), S_OK);
    // Makes the chain push → grabber → null. The live test below links only the first step.
    ASSERT_EQ(G->Link(Grabber.Get(), Null.Get()), S_OK);
  }
  // Graph events within the time, as (code, param1) pairs.
  std::vector<std::pair<long, LONG_PTR>> EventsFor(DWORD ms) {
    std::vector<std::pair<long, LONG_PTR>> out;
    // Polls in 50 ms waits until the deadline, so it always takes the full `ms` even when no
    // events come.
    const double deadline = NowMs() + ms;
    while (NowMs() < deadline) {
      long code;
      LONG_PTR p1, p2;
      if (G->Events->GetEvent(&code, &p1, &p2, 50) == S_OK) {
        out.emplace_back(code, p1);
        G->Events->FreeEventParams(code, p1, p2);
      }
    }
    return out;
  }
  void TearDown() override {
    // The graph goes first, so it stops and releases the filters it holds. ObjectCount of 0 then
    // shows that every object of the plug-in was freed.
    G.reset();
    Null.Reset();
    Grabber.Reset();
    Filter.Reset();
    EXPECT_EQ(ObjectCount.load(), 0);
  }

  TComInit Com;
  TGrabberSink Sink{kTestWidth, kTestHeight};
  TComPtr<IBaseFilter> Filter, Grabber, Null;
  TTestPush* Push = nullptr;
  std::optional<TGraph> G;
};

TEST_F(SourceGraph, WorkerPushesFromPauseUntilStopAndStartsAgain) {
  LPWSTR id = nullptr;
  ASSERT_EQ(Push->Pin->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"1");
  ::CoTaskMemFree(id);
  TComPtr<IPin> pin;
  EXPECT_EQ(Filter->FindPin(L"1", pin.Put()), S_OK);
  EXPECT_EQ(Filter->FindPin(L"0", pin.Put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(Filter->FindPin(L"Out", pin.Put()), S_OK);

  // Unconnected: pausing starts no worker.
  ASSERT_EQ(Filter->Pause(), S_OK);
  EXPECT_EQ(Push->Pin->Starts.load(), 0);
  ASSERT_EQ(Filter->Stop(), S_OK);

  Connect();
  // Two runs on the same graph: Starts and Ends must reach the run number, which shows the worker
  // ends on each stop and starts again on the next run.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Sink.Clear();
    // Filled is reset so that the samples of each run are numbered from 0.
    Push->Pin->Filled = 0;
    ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
    ASSERT_TRUE(Sink.WaitFor(10, 5000));
    EXPECT_EQ(Push->Pin->Starts.load(), run);
    // Pausing a running graph keeps the worker pushing.
    ASSERT_TRUE(SUCCEEDED(G->Control->Pause()));
    ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
    const double t0 = NowMs();
    ASSERT_EQ(G->Control->Stop(), S_OK);
    EXPECT_LT(NowMs() - t0, 2000);
    EXPECT_EQ(Push->Pin->Ends.load(), run) << "the worker ended with the stop";
    auto seen = Sink.Samples();
    // The pattern number wraps at 256, so sample i carries frame i % 256.
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].Frame, int(i % 256)) << "sample " << i;
  }
}

// Downstream takes every sample at once (no renderer holds the pin back while paused): a pin that
// is not live pushes from the pause on, a live one only while its filter runs, and its paused
// filter says it cannot cue.
class SourceGraphLive : public SourceGraph, public ::testing::WithParamInterface<bool> {};

TEST_P(SourceGraphLive, PushesWhilePausedUnlessLive) {
  const bool live = GetParam();
  // Only push → grabber is linked, with no renderer holding samples back while the graph is
  // paused.
  Push->Pin->Live = live;
  ASSERT_EQ(G->Link(Filter.Get(), Grabber.Get()), S_OK);
  const HRESULT paused = live ? VFW_S_CANT_CUE : S_OK;
  FILTER_STATE fs = State_Stopped;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "paused after running" : "paused from stopped");
    const int before = Push->Pin->Filled.load();
    ASSERT_TRUE(SUCCEEDED(G->Control->Pause()));
    ::Sleep(300);
    const int filled = Push->Pin->Filled.load() - before;
    if (live) {
      // Live: none from a stopped pause, and at most one that was in flight when it paused after
      // running.
      EXPECT_LE(filled, round ? 1 : 0) << "samples filled in 300 ms of pause";
    } else {
      EXPECT_GE(filled, 5) << "samples filled in 300 ms of pause";
    }
    EXPECT_EQ(Hex(Filter->GetState(0, &fs)), Hex(paused));
    EXPECT_EQ(fs, State_Paused);
    const std::size_t seen = Sink.Count();
    ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
    EXPECT_TRUE(Sink.WaitFor(seen + 10, 5000)) << "pushes while running";
    EXPECT_EQ(Filter->GetState(0, &fs), S_OK);
    EXPECT_EQ(fs, State_Running);
  }
  const double t0 = NowMs();
  ASSERT_EQ(G->Control->Stop(), S_OK);
  EXPECT_LT(NowMs() - t0, 2000);
  EXPECT_EQ(Push->Pin->Ends.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(SourceBase, SourceGraphLive, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Live" : "NotLive");
                         });

TEST_F(SourceGraph, FillSampleEndsTheStreamOrAbortsIt) {
  Connect();
  // S_FALSE: end of stream downstream, the renderer completes the graph, no error.
  Push->Pin->FillLimit = 3;
  Push->Pin->AfterLimit = S_FALSE;
  ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
  long code = 0;
  EXPECT_EQ(G->Events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(Sink.Count(), 3u);
  ASSERT_EQ(G->Control->Stop(), S_OK);
  // Drains the events left from the first part, so the search below sees only the second part's
  // events.
  EventsFor(100);

  // A failure: end of stream and an error-abort event carrying it.
  Push->Pin->Filled = 0;
  Push->Pin->AfterLimit = E_FAIL;
  ASSERT_TRUE(SUCCEEDED(G->Control->Run()));
  auto events = EventsFor(1500);
  bool aborted = false;
  for (auto [c, p1] : events)
    if (c == EC_ERRORABORT && HRESULT(p1) == E_FAIL) aborted = true;
  EXPECT_TRUE(aborted);
  ASSERT_EQ(G->Control->Stop(), S_OK);
}

TEST_F(SourceGraph, AFailingWorkerStartFailsThePause) {
  Connect();
  // Pause must return the worker's start failure unchanged, leave the filter stopped, end the
  // worker once and decommit the allocator.
  Push->Pin->StartResult = E_ACCESSDENIED;
  EXPECT_EQ(Filter->Pause(), E_ACCESSDENIED);
  FILTER_STATE fs;
  Filter->GetState(0, &fs);
  EXPECT_EQ(fs, State_Stopped);
  EXPECT_EQ(Push->Pin->Ends.load(), 1);
  TComPtr<IMediaSample> sample;
  EXPECT_EQ(Push->Pin->CurrentAllocator()->GetBuffer(sample.Put(), nullptr, nullptr, AM_GBF_NOWAIT),
            VFW_E_NOT_COMMITTED)
      << "the buffers were given back";
  Push->Pin->StartResult = S_OK;
  EXPECT_EQ(Filter->Pause(), S_OK);
  EXPECT_EQ(Filter->Stop(), S_OK);
}

}  // namespace
