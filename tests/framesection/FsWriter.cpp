// Test helper: KivoApp's frame writer in its own process, driven one command a line on stdin.
//   init | done | connected | reconnect [clobber] | output | capture <0|1> | source <index> |
//   write <frame> <size|-> <force> [source] | die <step> <frame> | fault <frame> <cut> |
//   play <first> <count> <ms> <moving> | quit
// source makes a source the capture source; write with a source writes the frame as that source's.
// die writes the frame until the process ends (exit code 3) at the step of the lock or the write
// (StepDeath.h); answers only when it wrote on for ten seconds, or up to a frame written, without coming
// to the step.
// fault connects, then writes the frame until the process ends in the copy into the section: the
// frame's bytes from `cut` on lie on pages taken away once the writer is inside the section's lock,
// so the copy faults there, as on a source buffer that went away under it. The fault ends the
// process (exit code 3 when it came in that copy, 4 anywhere else); answers only when it did not.
// play writes `count` frames one every `ms` milliseconds (forced), from frame `first` on: each the next
// one when moving is 1, else frame `first` again and again (a still picture); answers the frames
// the section took, the longest time (ms) it took none, from the start to the end, and when (ms
// after the start) that time began.
// reconnect with a clobber changes the section's header right after the writer has read it:
//   zero (header and format area cleared, as a new reader's clearing leaves them), sizes (the area
//   sizes 0), format (the format says 640 x 480); or, with die, the process ends there (exit code
//   3), inside its connect, holding the section's lock.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "KVProcs.h"
#include "KVSection.h"
#include "StepDeath.h"
#include "TestSupport.h"

using namespace kivo;

namespace {

std::string g_clobber;

// The fault command's frame: its pages from the cut on, taken away by the writing thread's entry
// into the section's lock.
constexpr UINT kFaultedElsewhereCode = 4;
struct TCutFrame {
  DWORD Thread = 0;      // the thread that writes it
  BYTE* Tail = nullptr;  // the first page past the cut
  std::size_t TailBytes = 0;
  std::atomic<bool> Cut{false};
} g_cut;

void CutOnEntry(const char* step) {
  const std::string s = step;
  if ((s == "record" || s == "takeover") && ::GetCurrentThreadId() == g_cut.Thread && !g_cut.Cut) {
    if (!::VirtualFree(g_cut.Tail, g_cut.TailBytes, MEM_DECOMMIT)) std::abort();
    g_cut.Cut = true;
  }
}

LONG WINAPI EndAtFault(EXCEPTION_POINTERS*) {
  ::TerminateProcess(::GetCurrentProcess(), g_cut.Cut ? test::kDiedAtStepCode : kFaultedElsewhereCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void Clobber(BYTE* view) {
  if (g_clobber == "zero") {
    std::memset(view, 0, kPixelAreaOffset);
  } else if (g_clobber == "sizes") {
    std::memset(view + 4, 0, 12);
  } else if (g_clobber == "die") {
    ::TerminateProcess(::GetCurrentProcess(), test::kDiedAtStepCode);
  } else if (g_clobber == "format") {
    const std::int32_t w = 640, h = 480;
    std::memcpy(view + kFormatAreaOffset + kFormatWidthOffset, &w, 4);
    std::memcpy(view + kFormatAreaOffset + kFormatHeightOffset, &h, 4);
  }
}

}  // namespace

int main() {
  std::vector<BYTE> frame(kMaxFrameBytes * 2);
  // The test frame of this number at the output size; answers its size.
  auto fill = [&](int number) {
    const int w = OutputWidth, h = OutputHeight;
    test::FillPattern(frame.data(), w, h, number);
    return long(test::FrameBytes(w, h));
  };
  test::ServeCommands([&](const std::string& cmd, std::istream& in, std::ostream& out) {
    if (cmd == "init") {
      InitFrameWriter();
      out << "ok";
    } else if (cmd == "done") {
      DoneFrameWriter();
      out << "ok";
    } else if (cmd == "connected") {
      out << (FrameSectionConnected() ? 1 : 0);
    } else if (cmd == "reconnect") {
      g_clobber.clear();
      in >> g_clobber;
      AfterFrameHeaderRead = g_clobber.empty() ? nullptr : &Clobber;
      out << (ConnectFrameSection() ? 1 : 0);
      AfterFrameHeaderRead = nullptr;
    } else if (cmd == "output") {
      out << OutputWidth << ' ' << OutputHeight << ' ' << OutputFormat.bmiHeader.biSizeImage;
    } else if (cmd == "capture") {
      int v = 0;
      in >> v;
      out << (SetCaptureActive(v != 0) ? 1 : 0);
    } else if (cmd == "source") {
      int index = kAnySource;
      in >> index;
      SetCaptureSourceIndex(index);
      out << "ok";
    } else if (cmd == "write") {
      int number = 0, force = 0, source = kAnySource;
      std::string sizeText;
      in >> number >> sizeText >> force;
      if (!(in >> source)) source = kAnySource;
      const long whole = fill(number);
      const long size = sizeText == "-" ? whole : std::strtol(sizeText.c_str(), nullptr, 10);
      out << WriteFrame(frame.data(), static_cast<std::int32_t>(size), force != 0, source);
    } else if (cmd == "play") {
      int first = 0, count = 0, ms = 0, moving = 0;
      in >> first >> count >> ms >> moving;
      long size = fill(first);
      const double start = test::NowMs();
      double lastTaken = start, longest = 0, longestFrom = 0;
      int taken = 0;
      auto note = [&](double now) {
        if (now - lastTaken > longest) {
          longest = now - lastTaken;
          longestFrom = lastTaken - start;
        }
      };
      for (int i = 0; i < count; ++i) {
        for (double left; (left = start + double(i) * ms - test::NowMs()) > 0;) ::Sleep(DWORD(left) + 1);
        if (moving) size = fill(first + i);
        if (!WriteFrame(frame.data(), static_cast<std::int32_t>(size), true)) continue;
        ++taken;
        note(test::NowMs());
        lastTaken = test::NowMs();
      }
      note(test::NowMs());
      out << taken << ' ' << long(longest) << ' ' << long(longestFrom);
    } else if (cmd == "die") {
      std::string step;
      int number = 0;
      in >> step >> number;
      const auto size = static_cast<std::int32_t>(fill(number));
      test::TDieAtStep dieAt(step);
      const double deadline = test::NowMs() + 10000;
      std::int32_t written = 0;
      while (!written && test::NowMs() < deadline) {
        written = WriteFrame(frame.data(), size, false);
        if (!written) ::Sleep(10);
      }
      out << "alive: " << written;
    } else if (cmd == "fault") {
      int number = 0;
      std::size_t cut = 0;
      in >> number >> cut;
      const auto size = static_cast<std::size_t>(fill(number));
      EnsureFrameSection();
      if (cut == 0 || cut >= size) {
        out << "no cut inside the frame";
      } else if (!FrameSectionConnected()) {
        out << "not connected";
      } else {
        // The frame placed so that the cut falls on a page's start.
        SYSTEM_INFO si;
        ::GetSystemInfo(&si);
        const std::size_t page = si.dwPageSize, lead = (page - cut % page) % page;
        const std::size_t span = (lead + size + page - 1) / page * page;
        BYTE* base = static_cast<BYTE*>(::VirtualAlloc(nullptr, span, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!base) std::abort();
        BYTE* data = base + lead;
        std::memcpy(data, frame.data(), size);
        g_cut.Thread = ::GetCurrentThreadId();
        g_cut.Tail = data + cut;
        g_cut.TailBytes = span - (lead + cut);
        ::SetUnhandledExceptionFilter(&EndAtFault);
        SectionLockStep = &CutOnEntry;
        // A write that finds the lock held parks the whole frame and tries again.
        const double deadline = test::NowMs() + 10000;
        std::int32_t written = 0;
        while (!written && test::NowMs() < deadline) {
          written = WriteFrame(data, static_cast<std::int32_t>(size), false);
          if (!written) ::Sleep(10);
        }
        SectionLockStep = nullptr;
        out << "alive: " << written;
      }
    } else {
      return false;
    }
    return true;
  });
  return 0;
}
